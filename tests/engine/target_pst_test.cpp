/*
 * Checks how a merge target gets its name: cleaning a raw name, adding the extension, and building
 * a path that no file or folder occupies yet. The first two tests are tables of inputs and
 * expected results, and a mismatch prints its input as UTF-8. The path tests use the real file
 * system, mostly in the fixture's scratch folder, and the order of their statements matters,
 * because each file touched takes one more name from the calls after it.
 */
#include "engine/target_pst.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "com/text.h"
#include "platform/files.h"
#include "tests/support/scratch.h"

namespace zorvane::engine {
namespace {

std::u16string U(const std::string& text) { return com::Utf8ToUtf16(text); }
std::string U8(const std::u16string& text) { return com::Utf16ToUtf8(text); }

// Opening the stream creates an empty file, and the temporary closes it before the function
// returns.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary); }

TEST(CleanFileNameTest, DropsForbiddenAndControlCharactersAndTrims) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"My*Name?", u"MyName"},
      {u"***", u""},
      {u"a/b\\c:d|e\"f<g>h", u"abcdefgh"},
      {u"  spaced name \t", u"spaced name"},
      {u"line\nfeed\rreturn", u"linefeedreturn"},
      {u"bell\x07"
       u"end",
       u"bellend"},
      {u"\x01 inner \x02", u" inner "},  // control characters go after the trim
      {u"Ünïcødé", u"Ünïcødé"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanFileName(c.in), c.out) << U8(c.in);
}

TEST(TargetPstFileNameTest, KeepsTheLastLevelAndAddsTheExtension) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  // The extension check ignores case and surrounding spaces, so "Merged.PST" and "Merged. pst "
  // come back unchanged, while ".pst" alone gets a second extension.
  const Case cases[] = {
      {u"Merged", u"Merged.pst"},
      {u"Merged.PST", u"Merged.PST"},
      {u"Merged.txt", u"Merged.txt.pst"},
      {u".pst", u".pst.pst"},
      {u"/old/ Merged ", u"Merged.pst"},
      {u"/Merged", u"/Merged.pst"},  // a leading separator alone is not a level
      {u"Merged. pst ", u"Merged. pst "},
  };
  for (const Case& c : cases) EXPECT_EQ(TargetPstFileName(c.in), c.out) << U8(c.in);
}

class TargetPathTest : public ::testing::Test {
 protected:
  std::u16string Folder(const std::string& sub = "") {
    return U(sub.empty() ? folder_.path() : folder_ / sub);
  }
  testing::TestFolder folder_;
};

TEST_F(TargetPathTest, NeverNamesAnExistingFileOrFolder) {
  const std::u16string out = Folder("Out");
  ASSERT_EQ(MakeTargetPstPath(out, u"Merged.pst"), out + u"/Merged.pst");
  EXPECT_TRUE(platform::IsDirectory(U8(out)));  // the last level is created

  Touch(folder_ / "Out/Merged.pst");
  EXPECT_EQ(MakeTargetPstPath(out, u"Merged.pst"), out + u"/Merged1.pst");
  Touch(folder_ / "Out/Merged1.pst");
  EXPECT_EQ(MakeTargetPstPath(out, u"Merged.pst"), out + u"/Merged2.pst");
  // A directory occupies a name just as a file does.
  std::filesystem::create_directory(folder_ / "Out/Other.pst");
  EXPECT_EQ(MakeTargetPstPath(out, u"Other.pst"), out + u"/Other1.pst");
  EXPECT_EQ(MakeTargetPstPath(out + u"///", u"***.pst"), out + u"/Unknown.pst");
  EXPECT_EQ(MakeTargetPstPath(out, u"noext"), out + u"/noext");
}

TEST_F(TargetPathTest, OnlyTheLastLevelOfAnAbsoluteFolderIsCreated) {
  const std::u16string deep = Folder("missing/Out");
  EXPECT_EQ(MakeTargetPstPath(deep, u"M.pst"), deep + u"/M.pst");
  EXPECT_FALSE(platform::PathExists(folder_ / "missing"));
  // A top-level folder keeps its separator, as a drive root does.
  EXPECT_EQ(EnsureFolderPath(u"/"), u"/");
  EXPECT_EQ(EnsureFolderPath(u"/tmp"), u"/tmp/");
}

TEST_F(TargetPathTest, RelativeFolderBecomesOneCleanedFolderUnderTheProgram) {
  const std::u16string program = GetProgramFolder();
  ASSERT_FALSE(program.empty());
  const std::string made = U8(program) + "/zorvane-relativetest2020";
  // This folder lies outside the scratch folder, so leftovers are removed before the call and the
  // result after it.
  std::filesystem::remove_all(made);
  EXPECT_EQ(MakeTargetPstPath(u"zorvane-relative/test:2020", u"M.pst"), U(made) + u"/M.pst");
  EXPECT_TRUE(platform::IsDirectory(made));
  std::filesystem::remove_all(made);
}

TEST_F(TargetPathTest, LongPathsCutTheBaseName) {
  // A folder of exactly 200 units and a name of 60: 239 - 200 - 3 = 36 units of base remain.
  const std::size_t base_length = folder_.path().size() + 1;
  // The filler length below is an unsigned subtraction that would wrap if the scratch path were
  // too long. With a scratch path of 30 units, base_length is 31 and 169 filler letters give 30 +
  // 1 + 169 = 200.
  ASSERT_LT(base_length, 200u);
  const std::u16string folder = Folder(std::string(200 - base_length, 'f'));
  ASSERT_EQ(folder.size(), 200u);
  const std::u16string name(60, u'n');
  EXPECT_EQ(MakeTargetPstPath(folder, name + u".pst"),
            folder + u"/" + std::u16string(36, u'n') + u".pst");
}

TEST_F(TargetPathTest, FileExistsTrimsItsPartsAndNeedsAFolderAndABase) {
  Touch(folder_ / "x.pst");
  // Spaces around each part and a trailing separator on the folder do not hide the file.
  EXPECT_TRUE(FileExists(Folder() + u"/ ", u" x ", u" pst"));
  EXPECT_FALSE(FileExists(Folder(), u"x", u""));
  EXPECT_FALSE(FileExists(u"  ", u"x", u"pst"));
  EXPECT_FALSE(FileExists(Folder(), u" ", u"pst"));
}

}  // namespace
}  // namespace zorvane::engine
