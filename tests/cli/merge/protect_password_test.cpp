// Passwords around a merge, with the real store library: protected sources are named at the end
// of the run, a new file protected on request opens in the independent readers while our own
// asks for its password, and no password shows in the output or the report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pst/messaging/message_writer.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kPstTool = ZORVANE_BINARY_DIR "/cli/zorvane-pst";
const std::string kCount = ZORVANE_SOURCE_DIR "/tests/cli/merge/pypff_count.py";
const std::string kLister = ZORVANE_SOURCE_DIR "/tools/readers/pst_listing.js";
const std::string kExtractor = ZORVANE_SOURCE_DIR "/tools/readers/node_modules/pst-extractor";

void MakeStore(const std::string& path, std::optional<std::string> password, int messages) {
  pst::PstCreateOptions options;
  options.display_name = "Store";
  options.password = std::move(password);
  auto writer = pst::PstWriter::Create(path, options);
  ASSERT_TRUE(writer.ok()) << writer.message();
  auto folder = (*writer)->CreateFolder((*writer)->ipm_subtree(), "Vault");
  ASSERT_TRUE(folder.ok()) << folder.message();
  for (int i = 0; i < messages; ++i) {
    pst::NewMessage message;
    message.properties.SetString(pst::prop_id::kMessageClass, "IPM.Note");
    message.properties.SetString(pst::prop_id::kSubject, "Message " + std::to_string(i));
    message.properties.SetString(pst::prop_id::kBody, "Body " + std::to_string(i));
    auto written = pst::WriteNewMessage(**writer, *folder, message);
    ASSERT_TRUE(written.ok()) << written.message();
  }
  ASSERT_TRUE((*writer)->Close().ok());
}

TEST(ProtectPasswordTest, ProtectedSourcesAreNamedAndTheNewFileIsProtectedOnRequest) {
  TestFolder folder;
  MakeStore(folder / "locked.pst", "s3cret", 3);
  // Mail as a mail program writes it, for the readers.
  ASSERT_EQ(
      RunToEnd(kPstTool, {"generate", "open.pst", "--messages", "6", "--folders", "2", "--quiet"},
               folder.path())
          .status,
      0);
  // Saved by a Windows editor: a byte-order mark and a CRLF line end.
  std::ofstream(folder / "sources.txt", std::ios::binary) << "\xEF\xBB\xBFs3cret\r\n";
  std::ofstream(folder / "new.txt", std::ios::binary) << "Fresh-Pa55\n";
  const std::string kNote = "some sources were protected by a password; the new PST file is not";

  // A protected source merged into a new file without a password: said at the end.
  const Ran plain = RunToEnd(kMerge,
                             {"--password-file", "sources.txt", "-o", "plain.pst", "--json",
                              "plain.json", "locked.pst", "open.pst"},
                             folder.path());
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_NE(plain.out.find(kNote), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("--protect-with-password-file"), std::string::npos);
  auto unprotected = pst::Store::Open(folder / "plain.pst");
  ASSERT_TRUE(unprotected.ok()) << unprotected.message();
  EXPECT_FALSE((*unprotected)->password_protected());
  // No note when no source had a password.
  const Ran open = RunToEnd(kMerge, {"-o", "open-only.pst", "open.pst"}, folder.path());
  ASSERT_EQ(open.status, 0) << open.err;
  EXPECT_EQ(open.out.find(kNote), std::string::npos) << open.out;

  // Protected on request: no note, and our own reader wants the password.
  const Ran guarded =
      RunToEnd(kMerge,
               {"--password-file", "sources.txt", "--protect-with-password-file", "new.txt", "-o",
                "guarded.pst", "--json", "guarded.json", "locked.pst", "open.pst"},
               folder.path());
  ASSERT_EQ(guarded.status, 0) << guarded.out << guarded.err;
  EXPECT_EQ(guarded.out.find(kNote), std::string::npos) << guarded.out;
  const std::string file = folder / "guarded.pst";
  {
    auto store = pst::Store::Open(file);
    ASSERT_TRUE(store.ok()) << store.message();
    EXPECT_TRUE((*store)->password_protected());
    EXPECT_TRUE((*store)->PasswordMatches("Fresh-Pa55"));
    EXPECT_FALSE((*store)->PasswordMatches("s3cret"));
  }
  EXPECT_EQ(pst::CheckPst(file), std::vector<std::string>{});
  const Ran refused = RunToEnd(kMerge, {"-o", "again.pst", "guarded.pst"}, folder.path());
  EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("protected by a password"), std::string::npos) << refused.err;
  std::ofstream(folder / "right.txt") << "Fresh-Pa55\n";
  const Ran reopened = RunToEnd(
      kMerge, {"--password-file", "right.txt", "-o", "again.pst", "guarded.pst"}, folder.path());
  EXPECT_EQ(reopened.status, 0) << reopened.out << reopened.err;

  // No password reaches the output or the report.
  for (const std::string& text :
       {plain.out, plain.err, guarded.out, guarded.err, refused.out, reopened.out,
        ReadWholeFile(folder / "plain.json"), ReadWholeFile(folder / "guarded.json")}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("Fresh-Pa55"), std::string::npos);
  }

  // The independent readers read the protected file as they read the plain one.
  std::vector<std::string> counted;
  for (const std::string name : {"plain.pst", "guarded.pst"}) {
    const Ran pypff = RunToEnd("/usr/bin/python3", {kCount, name}, folder.path());
    EXPECT_EQ(pypff.status, 0) << name << ": " << pypff.err;
    counted.push_back(pypff.out);
  }
  EXPECT_EQ(counted[0], "9\n");
  EXPECT_EQ(counted[1], counted[0]);
  // readpst writes the same messages from the protected file as from the plain one.
  if (::access("/usr/bin/readpst", X_OK) == 0) {
    std::vector<std::size_t> written;
    for (const std::string name : {"plain", "guarded"}) {
      std::filesystem::create_directory(folder / ("readpst-" + name));
      const Ran readpst = RunToEnd(
          "/usr/bin/readpst", {"-q", "-S", "-o", "readpst-" + name, name + ".pst"}, folder.path());
      EXPECT_EQ(readpst.status, 0) << name << ": " << readpst.err;
      written.push_back(0);
      for (const auto& entry :
           std::filesystem::recursive_directory_iterator(folder / ("readpst-" + name))) {
        if (entry.is_regular_file()) ++written.back();
      }
    }
    EXPECT_GT(written[0], 0u);
    EXPECT_EQ(written[1], written[0]);
  }
  if (std::filesystem::exists(kExtractor + "/package.json") &&
      ::access("/usr/bin/node", X_OK) == 0) {
    std::vector<std::string> listed;
    for (const std::string name : {"plain.pst", "guarded.pst"}) {
      const Ran listing = RunToEnd(
          "/usr/bin/timeout", {"120", "/usr/bin/node", kLister, name, "Top of Personal Folders"},
          folder.path());
      EXPECT_EQ(listing.status, 0) << name << ": " << listing.err;
      listed.push_back(listing.out);
    }
    EXPECT_NE(listed[0].find("\nM "), std::string::npos) << listed[0];
    EXPECT_EQ(listed[1], listed[0]);
  }
}

TEST(ProtectPasswordTest, ThePasswordFileMustHoldOnePassword) {
  TestFolder folder;
  MakeStore(folder / "open.pst", std::nullopt, 1);
  std::ofstream(folder / "empty.txt") << "\n\n";
  std::ofstream(folder / "two.txt") << "one\ntwo\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--protect-with-password-file", "empty.txt", "-o", "a.pst", "open.pst"}, "no password"},
      {{"--protect-with-password-file", "two.txt", "-o", "a.pst", "open.pst"},
       "more than one line"},
      {{"--protect-with-password-file", "none.txt", "-o", "a.pst", "open.pst"}, "none.txt"},
      {{"--protect-with-password-file", "two.txt", "--into", "open.pst", "open.pst"},
       "are for new ones"},
      {{"--protect-with-password-file", "two.txt", "--json", "two.txt", "-o", "a.pst", "open.pst"},
       "would replace the password file"},
  };
  for (const auto& c : cases) {
    const Ran ran = RunToEnd(kMerge, c.args, folder.path());
    EXPECT_EQ(ran.status, 2) << c.message;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "a.pst")) << c.message;
  }
}

}  // namespace
}  // namespace zorvane::testing
