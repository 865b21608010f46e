// Folders, folder lists and item lists, of samples and of new stores.
#include "rdo/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/rdo/rdo_test_support.h"

namespace zorvane::rdo {
namespace dispid = com::dispid;
namespace {

using com::Variant;
using testing::At;
using testing::Call;
using testing::ErrorOf;
using testing::Get;
using testing::GetObject;
using testing::GetText;
using testing::GetUtf8;
using testing::SamplePath;

// Shares one recursive helper among the tests that read folders through the dispatch interface.
// The tests treat a collection as positions from 1 to its count, and read every name, class and
// item count through dispatch ids rather than through the C++ classes behind them.
class FolderTest : public testing::RdoTest {
 protected:
  // "F path\tclass\tcount" for every folder below `folder`, as the oracle script lists them.
  static void List(const com::DispatchPtr& folder, const std::string& path,
                   std::vector<std::string>& out) {
    // Goes depth first and writes a folder's line before those of its children, in store order. An
    // empty `path` adds no slash, so a folder "Inbox" directly below the start gives "F Inbox" and
    // its child "Old" gives "F Inbox/Old". The start folder itself gets no line.
    const com::DispatchPtr subfolders = GetObject(folder, dispid::kFolderSubfolders);
    const std::int32_t count = Get(subfolders, dispid::kCollectionCount).AsI4();
    for (std::int32_t i = 1; i <= count; ++i) {
      const com::DispatchPtr sub = At(subfolders, i);
      const std::string sub_path =
          path + (path.empty() ? "" : "/") + GetUtf8(sub, dispid::kFolderName);
      const std::int32_t items =
          Get(GetObject(sub, dispid::kFolderItems), dispid::kCollectionCount).AsI4();
      out.push_back("F " + sub_path + "\t" + GetUtf8(sub, dispid::kFolderClass) + "\t" +
                    std::to_string(items));
      List(sub, sub_path, out);
    }
  }
};

// The folder tree below the root, with classes and item counts, is the one pypff sees.
TEST_F(FolderTest, SampleFolderTreesMatchTheOracle) {
  ZORVANE_REQUIRE_SAMPLES();
  for (const char* name : {"outlook-dist-list.pst", "outlook-sample2-ansi.pst",
                           "thirdparty-chunk.pst", "thirdparty-inbox.pst"}) {
    SCOPED_TRACE(name);
    std::string listing, why;
    // GTEST_SKIP returns from the whole test, so when the oracle can't run for one sample the
    // samples after it aren't compared either.
    if (!testing::RunPypff(SamplePath(name), &listing, &why)) GTEST_SKIP() << why;
    std::vector<std::string> expected;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("F ", 0) != 0) continue;
      // A folder without a container class reads as a mail folder.
      std::size_t tab = line.find('\t');
      // An empty class shows as two tabs in a row: "F Inbox\t\t3" becomes "F Inbox\tIPF.Note\t3".
      // In a line with no tab at all, npos + 1 wraps to 0 and the test looks at the 'F', so
      // nothing is inserted.
      if (line[tab + 1] == '\t') line.insert(tab + 1, "IPF.Note");
      expected.push_back(line);
    }

    const com::DispatchPtr session = NewSession();
    // Starts at the root, not at the top folder the user sees, because the oracle's listing also
    // holds the folders beside that one.
    const com::DispatchPtr root =
        GetObject(Open(session, SamplePath(name)), dispid::kStoreFallbackTopFolder);
    std::vector<std::string> actual;
    List(root, "", actual);
    // List gives store order, parents first. Only this side is sorted, so the comparison also
    // relies on the oracle's folder lines arriving in sorted order.
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(FolderTest, PositionsFirstAndNextWalkTheSameList) {
  ZORVANE_REQUIRE_SAMPLES();
  const com::DispatchPtr session = NewSession();
  const std::string path = SamplePath("outlook-dist-list.pst");
  const com::DispatchPtr top = GetObject(Open(session, path), dispid::kStoreTopFolder);
  const com::DispatchPtr subfolders = GetObject(top, dispid::kFolderSubfolders);
  const std::int32_t count = Get(subfolders, dispid::kCollectionCount).AsI4();
  // Several folders are needed for the two walks to say anything about order; with none, both
  // lists would be empty and equal.
  ASSERT_GT(count, 3);

  std::vector<std::u16string> by_position, by_walk;
  for (std::int32_t i = 1; i <= count; ++i) {
    by_position.push_back(GetText(At(subfolders, i), dispid::kFolderName));
  }
  // Next takes no position, so the loop has to keep calling the same collection object that First
  // was called on. The end of the list is a null object, not an error.
  for (com::DispatchPtr folder = Call(subfolders, dispid::kFoldersFirst).AsObject();
       folder != nullptr; folder = Call(subfolders, dispid::kFoldersNext).AsObject()) {
    by_walk.push_back(GetText(folder, dispid::kFolderName));
  }
  EXPECT_EQ(by_walk, by_position);
  EXPECT_NE(std::find(by_position.begin(), by_position.end(), u"Contacts"), by_position.end());

  // Valid positions run from 1 to count, so these are the neighbours on both sides and a negative
  // one. The error has to name the store's file, which tells a user with several stores open where
  // it came from.
  for (std::int32_t bad : {0, -1, count + 1}) {
    EXPECT_NE(ErrorOf([&] { At(subfolders, bad); }).find(path), std::string::npos);
  }
  // A string is refused even when it spells a valid position; it isn't converted to the number 1.
  EXPECT_EQ(ErrorOf([&] { Call(subfolders, dispid::kCollectionItemAt, {Variant::BStr(u"1")}); }),
            "Type mismatch.");
}

TEST_F(FolderTest, ItemsOfASampleFolderAreItsNormalMessagesInOrder) {
  ZORVANE_REQUIRE_SAMPLES();
  const std::string path = SamplePath("thirdparty-chunk.pst");
  // Opens the sample with the store library alone first, so that a file the library can't open
  // stops the test here, before the session layer is involved.
  auto reader = pst::Store::Open(path);
  ASSERT_TRUE(reader.ok());
  const com::DispatchPtr session = NewSession();
  const com::DispatchPtr top = GetObject(Open(session, path), dispid::kStoreTopFolder);
  const com::DispatchPtr subfolders = GetObject(top, dispid::kFolderSubfolders);
  std::int32_t total = 0;
  for (std::int32_t i = 1; i <= Get(subfolders, dispid::kCollectionCount).AsI4(); ++i) {
    const com::DispatchPtr items = GetObject(At(subfolders, i), dispid::kFolderItems);
    const std::int32_t count = Get(items, dispid::kCollectionCount).AsI4();
    for (std::int32_t k = 1; k <= count; ++k) EXPECT_NE(At(items, k), nullptr);
    // One past the end must fail in every folder. For an empty folder count is 0, so this asks for
    // position 1.
    EXPECT_NE(ErrorOf([&] { At(items, count + 1); }).find(path), std::string::npos);
    total += count;
  }
  // Keeps the loops above from passing on empty folders. Only the folders directly below the top
  // folder add to the total.
  EXPECT_GE(total, 50);
}

TEST_F(FolderTest, NewFoldersKeepTheirNamesAndClassesInOrder) {
  const com::DispatchPtr session = NewSession();
  const com::DispatchPtr store = Open(session, folder_ / "new.pst", u"New");
  const com::DispatchPtr top = GetObject(store, dispid::kStoreTopFolder);
  AddFolder(top, u"Inbox", u"IPF.Note");
  AddFolder(top, u"Kontakte \u00e4", u"IPF.Contact");
  const com::DispatchPtr calendar = AddFolder(top, u"Calendar", u"IPF.Appointment");
  AddFolder(calendar, u"Holidays", u"");
  // Calls Add with the name alone, where Holidays above passes an empty class. Leaving the class
  // out and leaving it empty must both read back as IPF.Note.
  const com::DispatchPtr no_class = Call(GetObject(top, dispid::kFolderSubfolders),
                                         dispid::kFoldersAdd, {Variant::BStr(u"Plain")})
                                        .AsObject();

  const com::DispatchPtr subfolders = GetObject(top, dispid::kFolderSubfolders);
  std::vector<std::pair<std::u16string, std::u16string>> seen;
  for (std::int32_t i = 1; i <= Get(subfolders, dispid::kCollectionCount).AsI4(); ++i) {
    const com::DispatchPtr f = At(subfolders, i);
    seen.emplace_back(GetText(f, dispid::kFolderName), GetText(f, dispid::kFolderClass));
  }
  // Deleted Items comes first because a new store already has it; the others follow in the order
  // they were added. Holidays is missing since it lies below Calendar, and this list holds direct
  // children only.
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, std::u16string>>{
                      {u"Deleted Items", u"IPF.Note"},
                      {u"Inbox", u"IPF.Note"},
                      {u"Kontakte \u00e4", u"IPF.Contact"},
                      {u"Calendar", u"IPF.Appointment"},
                      {u"Plain", u"IPF.Note"}}));
  const com::DispatchPtr holidays = At(GetObject(calendar, dispid::kFolderSubfolders), 1);
  EXPECT_EQ(GetText(holidays, dispid::kFolderName), u"Holidays");
  EXPECT_EQ(GetText(holidays, dispid::kFolderClass), u"IPF.Note");
  EXPECT_EQ(Get(GetObject(no_class, dispid::kFolderItems), dispid::kCollectionCount).AsI4(), 0);
  EXPECT_NE(ErrorOf([&] { AddFolder(top, u"  ", u"IPF.Note"); }).find("needs a name"),
            std::string::npos);

  // The root lists the fixed folders of a new store.
  const com::DispatchPtr root_folders =
      GetObject(GetObject(store, dispid::kStoreFallbackTopFolder), dispid::kFolderSubfolders);
  std::vector<std::u16string> fixed;
  for (std::int32_t i = 1; i <= Get(root_folders, dispid::kCollectionCount).AsI4(); ++i) {
    fixed.push_back(GetText(At(root_folders, i), dispid::kFolderName));
  }
  // Looks for two names instead of comparing the whole list, so other fixed folders in the root
  // don't matter.
  EXPECT_NE(std::find(fixed.begin(), fixed.end(), u"Top of Personal Folders"), fixed.end());
  EXPECT_NE(std::find(fixed.begin(), fixed.end(), u"Search Root"), fixed.end());
}

// Callers walk folders depth first without a limit of their own.
TEST_F(FolderTest, FoldersNestedTooDeeplyGiveNoSubfolderList) {
  const std::string path = folder_ / "deep.pst";
  const com::DispatchPtr session = NewSession();
  com::DispatchPtr folder = GetObject(Open(session, path, u"Deep"), dispid::kStoreTopFolder);
  int depth = 0;
  std::string error;
  // The bound lies above the expected limit so that the loop ends even if no limit is enforced;
  // depth would then reach kMaxFolderDepth + 2 and the check below would fail.
  while (depth <= kMaxFolderDepth + 1) {
    // When AddFolder fails, the assignment doesn't take place and `folder` still holds the deepest
    // folder that was made. The name check at the end needs that.
    error = ErrorOf([&] { folder = AddFolder(folder, u"Level", u"IPF.Note"); });
    if (error != "(no error)") break;
    ++depth;
  }
  EXPECT_EQ(depth, kMaxFolderDepth);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  EXPECT_EQ(GetText(folder, dispid::kFolderName), u"Level");  // the folder itself still reads
}

// A damaged hierarchy may list a folder twice or below itself; the list drops such entries so
// that a depth-first walk ends.
TEST(VisibleSubfoldersTest, DropsRepeatsAndTheFoldersAboveInTheWalk) {
  // Builds the chain 0x122, 0x8022, 0x8042 from the top down, each link holding its parent and its
  // depth. The lists below are read as the children of 0x8042. In the third case 0x8062 keeps its
  // first place and its two later entries go, which leaves 0x8062 and 0x8082 in their original
  // order.
  auto top = std::make_shared<FolderLineage>(FolderLineage{0x122, nullptr, 0});
  auto mid = std::make_shared<FolderLineage>(FolderLineage{0x8022, top, 1});
  const FolderLineage here{0x8042, mid, 2};
  const struct {
    std::vector<pst::Nid> ids;
    std::vector<pst::Nid> visible;
  } cases[] = {
      {{}, {}},
      {{0x8062, 0x8082}, {0x8062, 0x8082}},
      {{0x8062, 0x8062, 0x8082, 0x8062}, {0x8062, 0x8082}},
      {{0x8042, 0x8062}, {0x8062}},         // the folder itself
      {{0x8022, 0x122, 0x80A2}, {0x80A2}},  // its ancestors
  };
  for (const auto& c : cases) EXPECT_EQ(VisibleSubfolders(c.ids, here), c.visible);
}

}  // namespace
}  // namespace zorvane::rdo
