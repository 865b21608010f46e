// The session: opening samples, creating stores, password rights, damaged files, read-only
// sources, and the end of a session.
#include "rdo/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "pst/messaging/store.h"
#include "tests/rdo/rdo_test_support.h"

namespace zorvane::rdo {
namespace dispid = com::dispid;
namespace {

using com::Variant;
using testing::Call;
using testing::ErrorOf;
using testing::Get;
using testing::GetObject;
using testing::GetText;
using testing::GetUtf8;
using testing::SamplePath;

// Tests compare this text whole, so its wording is pinned. The same message is expected for a
// missing password, a wrong one, an unanswered prompt and a prompt that throws.
constexpr const char* kPasswordText = "The PST file is protected by a password.";

// Adds to RdoTest's scratch folder and fresh registration a tree walk that survives damage, a byte
// writer, and the clearing of password prompts after each test.
class SessionTest : public testing::RdoTest {
 protected:
  // Reads every folder and item below a store's root, collecting the errors of single calls.
  static void Walk(const com::DispatchPtr& store, std::vector<std::string>& errors) {
    std::vector<com::DispatchPtr> pending;
    // When the root cannot be fetched nothing is pushed, so the loop below does not run and this
    // error is the only one the walk reports.
    const std::string error =
        ErrorOf([&] { pending.push_back(GetObject(store, dispid::kStoreFallbackTopFolder)); });
    if (error != "(no error)") errors.push_back(error);
    // No record of visited folders is kept. The cap of 10000 ends the walk even if a damaged
    // hierarchy leads back to a folder already read.
    for (int visited = 0; !pending.empty() && visited < 10000; ++visited) {
      const com::DispatchPtr folder = pending.back();
      pending.pop_back();
      // The outer ErrorOf catches a failing collection or count, the inner one a single failing
      // item, so one bad item does not stop the loop. Positions run from 1 to the count inclusive.
      const std::string items_error = ErrorOf([&] {
        const com::DispatchPtr items = GetObject(folder, dispid::kFolderItems);
        for (int i = 1; i <= Get(items, dispid::kCollectionCount).AsI4(); ++i) {
          const std::string item_error = ErrorOf([&] { testing::At(items, i); });
          if (item_error != "(no error)") errors.push_back(item_error);
        }
      });
      if (items_error != "(no error)") errors.push_back(items_error);
      const std::string folders_error = ErrorOf([&] {
        const com::DispatchPtr subfolders = GetObject(folder, dispid::kFolderSubfolders);
        for (int i = 1; i <= Get(subfolders, dispid::kCollectionCount).AsI4(); ++i) {
          // At runs before push_back, so a subfolder that fails to open leaves the stack as it was
          // and its siblings are still tried.
          const std::string folder_error =
              ErrorOf([&] { pending.push_back(testing::At(subfolders, i)); });
          if (folder_error != "(no error)") errors.push_back(folder_error);
        }
      });
      if (folders_error != "(no error)") errors.push_back(folders_error);
    }
  }

  // Prompts are registered outside the fixture and would outlive the test, and some capture its
  // local variables by reference. Both owner windows used here, 0 and 7, are therefore reset; a
  // test that uses another window must add it.
  void TearDown() override {
    SetPasswordPrompt(0, nullptr);
    SetPasswordPrompt(7, nullptr);
  }

  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before the path is returned. An empty vector gives a file of zero bytes.
  std::string WriteFile(const std::string& name, const std::vector<char>& bytes) {
    const std::string path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }
};

// Every sample opens through the library exactly when the reader opens it and it has no
// password; a protected one is refused, and any other failure carries the reader's text.
TEST_F(SessionTest, OpensEverySampleAsTheReaderDoesAndRefusesProtectedOnes) {
  ZORVANE_REQUIRE_SAMPLES();
  int opened = 0, refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZORVANE_SAMPLES_DIR)) {
    if (entry.path().extension() != ".pst") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    // The reader, opened directly on the same path, is the yardstick for what the session must do.
    // Each sample gets its own session, so the default store checked below cannot be left over
    // from an earlier one.
    auto reader = pst::Store::Open(path);
    const com::DispatchPtr session = NewSession();
    const std::string error = ErrorOf([&] { Open(session, path); });
    if (!reader.ok()) {
      EXPECT_EQ(error, reader.message());
      EXPECT_NE(error.find(path), std::string::npos);
    } else if ((*reader)->password_protected()) {
      EXPECT_EQ(error, kPasswordText);
      // A refused store must not have been added to the session on the way to the error, so there
      // is still no default store.
      EXPECT_EQ(GetObject(GetObject(session, dispid::kSessionStores), dispid::kStoresDefaultStore),
                nullptr);
      ++refused;
    } else {
      ASSERT_EQ(error, "(no error)");
      const com::DispatchPtr store = DefaultStore(session);
      EXPECT_EQ(GetUtf8(store, dispid::kStoreName), (*reader)->display_name());
      EXPECT_NE(GetObject(store, dispid::kStoreTopFolder), nullptr);
      EXPECT_NE(GetObject(store, dispid::kStoreFallbackTopFolder), nullptr);
      ++opened;
    }
    Call(session, dispid::kSessionEnd);
  }
  // Unprotected samples may be added freely, as this is a lower bound, but the protected ones are
  // counted exactly: adding one means changing the 4. Samples that the reader cannot open are in
  // neither count.
  EXPECT_GE(opened, 8);
  EXPECT_EQ(refused, 4);
}

TEST_F(SessionTest, AProtectedSampleNeedsItsPasswordFromTheCallerOrThePrompt) {
  ZORVANE_REQUIRE_SAMPLES();
  const std::string path = SamplePath("outlook-passworded.pst");
  std::vector<std::pair<std::int32_t, std::u16string>> asked;
  // Builds a prompt that notes its window and the file asked about, then gives a fixed answer. The
  // record is shared by reference, while answer and window are copied because they are gone once
  // this factory returns.
  auto prompt_answering = [&](std::optional<std::u16string> answer, std::int32_t window) {
    return [&asked, answer, window](const std::u16string& file) {
      asked.emplace_back(window, file);
      return answer;
    };
  };

  const com::DispatchPtr session = NewSession();
  // No prompt registered for the owner window.
  EXPECT_EQ(ErrorOf([&] { Open(session, path); }), kPasswordText);

  // The prompt of the owner window set before the call is asked, and its answer is checked.
  SetPasswordPrompt(0, prompt_answering(u"wrong", 0));
  // The prompt for window 7 gives no answer and the one for window 0 a wrong one; both must end in
  // the same error.
  SetPasswordPrompt(7, prompt_answering(std::nullopt, 7));
  session->Put(dispid::kSessionOwnerWindow, Variant::I4(7));
  EXPECT_EQ(ErrorOf([&] { Open(session, path); }), kPasswordText);
  session->Put(dispid::kSessionOwnerWindow, Variant::I4(0));
  EXPECT_EQ(ErrorOf([&] { Open(session, path); }), kPasswordText);
  // The exact list shows that each call asked only the prompt of its current window, and asked it
  // once: a wrong answer is not followed by a second question.
  EXPECT_EQ(asked, (std::vector<std::pair<std::int32_t, std::u16string>>{
                       {7, com::Utf8ToUtf16(path)}, {0, com::Utf8ToUtf16(path)}}));

  // A password given by the caller is checked without asking anyone.
  asked.clear();
  EXPECT_EQ(ErrorOf([&] { Open(session, path, u"", u"not it"); }), kPasswordText);
  EXPECT_TRUE(asked.empty());
  // The session stays usable.
  EXPECT_NO_THROW(Open(session, SamplePath("outlook-sample1.pst")));
}

TEST_F(SessionTest, AStoreCreatedWithAPasswordOpensOnlyWithIt) {
  const std::string path = folder_ / "locked.pst";
  {
    const com::DispatchPtr session = NewSession();
    Open(session, path, u"Locked", u"s\u00e9cret");
    Call(session, dispid::kSessionEnd);
  }
  auto reader = pst::Store::Open(path);
  ASSERT_TRUE(reader.ok()) << reader.message();
  // The literal is split because a hex escape takes every hex digit that follows, and the c of
  // "cret" is one. C3 A9 is the UTF-8 form of the accented letter given as U+00E9 above.
  EXPECT_TRUE(
      (*reader)->PasswordMatches("s\xC3\xA9"
                                 "cret"));
  EXPECT_FALSE((*reader)->PasswordMatches("secret"));

  const com::DispatchPtr session = NewSession();
  EXPECT_EQ(ErrorOf([&] { Open(session, path); }), kPasswordText);
  EXPECT_EQ(ErrorOf([&] { Open(session, path, u"", u"secret"); }), kPasswordText);
  EXPECT_EQ(ErrorOf([&] { Open(session, path, u"", u"s\u00e9cret"); }), "(no error)");
  EXPECT_EQ(GetText(DefaultStore(session), dispid::kStoreName), u"Locked");

  // The store is already open in this session by now, yet that does not waive the check: a right
  // answer opens it again, and the failing prompt below is still refused.
  SetPasswordPrompt(0, [](const std::u16string&) { return std::u16string(u"s\u00e9cret"); });
  EXPECT_EQ(ErrorOf([&] { Open(session, path); }), "(no error)");
  // The return type is spelled out because a body that only throws would be deduced as void.
  // ErrorOf catches only DispatchError, so the runtime_error would fail the test if it came
  // through unconverted.
  SetPasswordPrompt(0, [](const std::u16string&) -> std::optional<std::u16string> {
    throw std::runtime_error("the prompt failed");
  });
  EXPECT_EQ(ErrorOf([&] { Open(session, path); }), kPasswordText);
}

TEST_F(SessionTest, DamagedFilesFailNamingTheFileAndTheSessionGoesOn) {
  ZORVANE_REQUIRE_SAMPLES();
  std::vector<char> sample = testing::ReadBytes(SamplePath("outlook-sample1.pst"));
  const struct {
    const char* name;
    std::vector<char> bytes;
    bool fails;  // a file cut short may still open, as far as what is left goes
  } cases[] = {
      {"empty.pst", {}, true},
      {"text.pst", std::vector<char>(4096, 'x'), true},
      {"header-only.pst", std::vector<char>(sample.begin(), sample.begin() + 600), true},
      {"half.pst", std::vector<char>(sample.begin(), sample.begin() + sample.size() / 2), false},
  };
  const com::DispatchPtr session = NewSession();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(c.name, c.bytes);
    std::vector<std::string> errors;
    // Damage may show at opening or only when a folder or item is read. Walk gathers the later
    // errors itself and a failing Open ends up in open_error, so both are joined before the
    // checks.
    const std::string open_error = ErrorOf([&] { Walk(Open(session, path), errors); });
    if (open_error != "(no error)") errors.push_back(open_error);
    if (c.fails) {
      EXPECT_FALSE(errors.empty());
    }
    for (const std::string& error : errors) EXPECT_NE(error.find(path), std::string::npos) << error;
    // Reading a damaged file must not repair, extend or otherwise rewrite it.
    EXPECT_EQ(testing::ReadBytes(path), c.bytes);
  }
  const com::DispatchPtr store = Open(session, SamplePath("outlook-sample1.pst"));
  EXPECT_NE(GetObject(store, dispid::kStoreTopFolder), nullptr);
}

TEST_F(SessionTest, ASourceIsOpenedReadOnlyAndRefusesAdditions) {
  ZORVANE_REQUIRE_SAMPLES();
  const std::vector<char> bytes = testing::ReadBytes(SamplePath("outlook-sample1.pst"));
  const std::string path = WriteFile("source.pst", bytes);
  // Equal bytes alone would not reveal a rewrite with the same content; the modification time
  // does. It is taken before the session touches the file.
  const auto written = std::filesystem::last_write_time(path);

  const com::DispatchPtr session = NewSession();
  const com::DispatchPtr top =
      GetObject(Open(session, path, u"Ignored", u""), dispid::kStoreTopFolder);
  const std::string folder_error = ErrorOf([&] { AddFolder(top, u"New", u"IPF.Note"); });
  const std::string item_error = ErrorOf([&] {
    Call(GetObject(top, dispid::kFolderItems), dispid::kItemsAdd, {Variant::BStr(u"IPM.Note")});
  });
  for (const std::string& error : {folder_error, item_error}) {
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  }
  // The call stands outside ErrorOf, so saving a read-only folder after the refused additions must
  // pass without an exception.
  Call(top, dispid::kSave);
  Call(session, dispid::kSessionEnd);
  EXPECT_EQ(testing::ReadBytes(path), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
}

TEST_F(SessionTest, CreatesAMissingFileUnderTheDisplayNameAndEndingCommitsIt) {
  const std::string path = folder_ / "new.pst";
  const com::DispatchPtr session = NewSession();
  session->Put(dispid::kSessionOwnerWindow, Variant::I4(0));
  const com::DispatchPtr opened = Open(session, path, u"Merged \u00e9t\u00e9", u"");
  session->Put(dispid::kSessionSwitchB, Variant::Bool(false));
  session->Put(dispid::kSessionSwitchA, Variant::Bool(false));
  // The file has its name as soon as the open call returns, before any folder is added or the
  // session ended.
  ASSERT_TRUE(std::filesystem::exists(path));

  const com::DispatchPtr store = DefaultStore(session);
  EXPECT_EQ(GetText(store, dispid::kStoreName), u"Merged \u00e9t\u00e9");
  const com::DispatchPtr top = GetObject(store, dispid::kStoreTopFolder);
  EXPECT_EQ(GetText(top, dispid::kFolderName), u"Top of Personal Folders");
  const com::DispatchPtr inbox = AddFolder(top, u"Inbox", u"IPF.Note");
  AddFolder(inbox, u"People", u"IPF.Contact");
  Call(session, dispid::kSessionEnd);

  // Everything is on disk, and what was taken from the session is over with it.
  EXPECT_NE(ErrorOf([&] { GetText(inbox, dispid::kFolderName); }).find("ended"), std::string::npos);
  EXPECT_EQ(ErrorOf([&] { Open(session, folder_ / "other.pst"); }), "The session has ended.");
  auto reader = pst::Store::Open(path);
  ASSERT_TRUE(reader.ok()) << reader.message();
  EXPECT_EQ((*reader)->display_name(), "Merged \u00e9t\u00e9");
  // The empty password passed at creation means no password at all, not a protected store with an
  // empty one.
  EXPECT_FALSE((*reader)->password_protected());
}

TEST_F(SessionTest, ASessionDroppedWithoutEndingStillLeavesACompleteFile) {
  const std::string path = folder_ / "dropped.pst";
  {
    // The inner scope releases the session and the folder without calling kSessionEnd, so the file
    // must be completed by their release before the reader opens it.
    const com::DispatchPtr session = NewSession();
    const com::DispatchPtr top =
        GetObject(Open(session, path, u"Dropped"), dispid::kStoreTopFolder);
    AddFolder(top, u"Kept", u"IPF.Task");
  }
  auto reader = pst::Store::Open(path);
  ASSERT_TRUE(reader.ok()) << reader.message();
  auto top = (*reader)->OpenFolder((*reader)->NidFromEntryId(*(*reader)->ipm_subtree_entry_id()));
  ASSERT_TRUE(top.ok()) << top.message();
  std::vector<std::string> names;
  auto ids = top->SubfolderIds();
  ASSERT_TRUE(ids.ok()) << ids.message();
  for (pst::Nid id : *ids) names.push_back((*reader)->OpenFolder(id)->name());
  // "Deleted Items" was not added here: a new store comes with it, ahead of the folders a caller
  // adds.
  EXPECT_EQ(names, (std::vector<std::string>{"Deleted Items", "Kept"}));
}

TEST_F(SessionTest, AFileThatCannotBeCreatedIsAClearError) {
  const std::string path = folder_ / "no-such-folder/new.pst";
  const com::DispatchPtr session = NewSession();
  const std::string error = ErrorOf([&] { Open(session, path, u"New"); });
  // Searching backwards from position 0 can match only at the start, so this checks the prefix;
  // the cause and the path follow it.
  EXPECT_EQ(error.rfind("The PST file could not be created: ", 0), 0u) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(ErrorOf([&] { Open(session, ""); }), "No path was given for the PST file.");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zorvane::rdo

namespace zorvane::rdo {
namespace {

// What is at a source's path is opened and its fault told, never waited on or created over: a
// pipe, a looping link and a broken link each fail at once with the system's reason, and no
// file appears.
TEST_F(SessionTest, PathsThatAreNoRegularFileAreRefusedAtOnce) {
  const std::string pipe = folder_ / "pipe.pst";
  // Opening a pipe to read normally blocks until a writer appears, and none does here, so an open
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A link may be made before its target exists, which lets the two point at each other. The
  // relative targets are resolved from the scratch folder that holds the links.
  std::filesystem::create_symlink("loop2.pst", folder_ / "loop1.pst");
  std::filesystem::create_symlink("loop1.pst", folder_ / "loop2.pst");
  std::filesystem::create_symlink("nowhere.pst", folder_ / "broken.pst");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {pipe, "not a regular file"},
      {folder_ / "loop1.pst", "Too many levels of symbolic links"},
      {folder_ / "broken.pst", "No such file or directory"},
  };
  const com::DispatchPtr session = NewSession();
  for (const auto& c : cases) {
    const std::string error = ErrorOf([&] { Open(session, c.path); });
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // A missing path is normally created, so a broken link could be mistaken for one; creating
  // through it would make this file.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere.pst"));
}

}  // namespace
}  // namespace zorvane::rdo
