// The library as the merge drives it: target folders resolved through the store layer, items
// copied into them, and whole merges run by the engine, read back by the pypff oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/merge_job.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"
#include "store/store_session.h"
#include "store/target_folder.h"
#include "tests/fakes/recording_display.h"
#include "tests/rdo/rdo_test_support.h"

namespace zorvane::rdo {
namespace dispid = com::dispid;
namespace {

using com::Variant;
using store::kPathTag;
using testing::At;
using testing::Call;
using testing::ErrorOf;
using testing::Get;
using testing::GetObject;
using testing::SamplePath;

// Puts the tag after every name, the last one included. An empty name still leaves its tag, so a
// list of classes with a gap stays in step with the list of folders it is resolved with.
std::u16string Tagged(std::initializer_list<std::u16string_view> names) {
  std::u16string path;
  for (std::u16string_view name : names) path += std::u16string(name) + std::u16string(kPathTag);
  return path;
}

// The oracle's lines that start with `kind` ("F " or "M "), or skips the test without it.
std::vector<std::string> OracleLines(const std::string& path, const std::string& kind,
                                     std::string* why) {
  std::string listing;
  std::vector<std::string> lines;
  // Leaves the reason in `why` and returns no lines; the skip itself is up to the caller. Since
  // success clears `why`, callers must test that and not the size of the result, as an empty
  // result can also mean that the file has no such lines.
  if (!testing::RunPypff(path, &listing, why)) return lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kind, 0) == 0) lines.push_back(line);
  }
  why->clear();
  return lines;
}

// Compares whole lines, so a folder's class and item count have to match along with its path.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Supplies a damaged store for the loop test. The damage is made by changing child ids in a file
// the writer finished normally, and the reader itself decides which bytes were the right ones.
class MergeTest : public testing::RdoTest {
 protected:
  // A store whose hierarchy is damaged: folder A lists its child B twice, and B lists A, its own
  // parent, as a child. Written plain (no encoding) and patched where the reader finds the rows.
  std::string WriteLoopingStore() {
    // Starts from a sound tree: A holds B and C, and B holds D. C and D exist only to have rows
    // that can be changed: C's id in A's list becomes B, so A lists B, B; D's id in B's list
    // becomes A, so B lists its parent.
    const std::string path = folder_ / "loops.pst";
    pst::Nid a = 0, b = 0, c = 0, d = 0;
    {
      pst::PstCreateOptions options;
      options.display_name = "Loops";
      options.encoding = pst::BlockEncoding::kNone;
      auto writer = pst::PstWriter::Create(path, options);
      EXPECT_TRUE(writer.ok()) << writer.message();
      // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
      // and the path returned anyway. The caller has to look at HasFailure before it uses the
      // file.
      if (!writer.ok()) return path;
      a = *(*writer)->CreateFolder((*writer)->ipm_subtree(), "A");
      b = *(*writer)->CreateFolder(a, "B");
      c = *(*writer)->CreateFolder(a, "C");
      d = *(*writer)->CreateFolder(b, "D");
      EXPECT_TRUE((*writer)->Close().ok());
    }
    std::vector<char> bytes = testing::ReadBytes(path);
    // The order of work matters: `bytes` comes back holding the first change, and the second call
    // builds on it. Reading the file again isn't needed.
    PatchRowId(path, bytes, a, c, b, {b, b});
    PatchRowId(path, bytes, b, d, a, {a});
    return path;
  }

  // Replaces the one occurrence of `from` that makes `parent` list `expected`.
  static void PatchRowId(const std::string& path, std::vector<char>& bytes, pst::Nid parent,
                         pst::Nid from, pst::Nid to, const std::vector<pst::Nid>& expected) {
    // The same four bytes may occur in several places, so each one is tried in turn: change it,
    // write the whole file, open it and ask the reader for the parent's children. Each try starts
    // from a fresh copy of `bytes`, so a wrong place is undone by the next try.
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
      // Compares the id as it lies in memory with the file's bytes, which works on a little-endian
      // machine because PST files store ids that way.
      if (std::memcmp(bytes.data() + at, &from, 4) != 0) continue;
      std::vector<char> patched = bytes;
      std::memcpy(patched.data() + at, &to, 4);
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the store is opened below.
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(patched.data(), std::streamsize(patched.size()));
      auto store = pst::Store::Open(path);
      if (!store.ok()) continue;
      auto folder = (*store)->OpenFolder(parent);
      if (!folder.ok()) continue;
      auto ids = folder->SubfolderIds();
      // A change that hits some other structure may still leave a file that opens. Only the exact
      // list, in order, shows that the wanted row was hit.
      if (ids.ok() && *ids == expected) {
        bytes = std::move(patched);
        return;
      }
    }
    ADD_FAILURE() << "no row of folder " << parent << " holds " << from;
  }
};

TEST_F(MergeTest, ADeepPathIsCreatedWithContainerClassesAndFoundAgain) {
  const std::string path = folder_ / "target.pst";
  {
    store::CStoreSession target;
    std::u16string error;
    ASSERT_TRUE(target.OpenStore(com::Utf8ToUtf16(path), u"Merged", u"", error, 0))
        << com::Utf16ToUtf8(error);
    const std::u16string folders = Tagged({u"Archive", u"Clients", u"People"});
    // Matches the folders by position. Clients has no class and becomes IPF.Note, and the item
    // class IPM.Contact becomes the container class IPF.Contact, as the checks below expect.
    const std::u16string classes = Tagged({u"IPF.Note", u"", u"IPM.Contact"});
    ASSERT_TRUE(target.ResolveTargetFolder(folders, classes, error)) << com::Utf16ToUtf8(error);
    const com::DispatchPtr people = target.cursor().current_folder().object();
    EXPECT_EQ(testing::GetText(people, dispid::kFolderClass), u"IPF.Contact");

    // Resolving again enters what is there (letter case ignored), adding nothing.
    ASSERT_TRUE(
        target.ResolveTargetFolder(Tagged({u"ARCHIVE", u"clients", u"People"}), classes, error));
    // Each path is resolved from the top folder, not from where the last one ended: Calendar must
    // turn up beside Archive, not below People.
    ASSERT_TRUE(
        target.ResolveTargetFolder(Tagged({u"Calendar"}), Tagged({u"IPF.Appointment"}), error));
    // A new store already has this folder, so resolving it must enter the existing one. The count
    // of 1 at the end checks that no second one was made.
    ASSERT_TRUE(target.ResolveTargetFolder(Tagged({u"Deleted Items"}), Tagged({u""}), error));
    target.CloseStore();
  }

  std::string why;
  const std::vector<std::string> folders = OracleLines(path, "F ", &why);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string top = "F Top of Personal Folders";
  EXPECT_TRUE(Contains(folders, top + "/Archive\tIPF.Note\t0"));
  EXPECT_TRUE(Contains(folders, top + "/Archive/Clients\tIPF.Note\t0"));
  EXPECT_TRUE(Contains(folders, top + "/Archive/Clients/People\tIPF.Contact\t0"));
  EXPECT_TRUE(Contains(folders, top + "/Calendar\tIPF.Appointment\t0"));
  // The lines of Clients and People contain "/Archive" too, so a single tree gives three matches.
  EXPECT_EQ(std::count_if(folders.begin(), folders.end(),
                          [&](const std::string& line) {
                            return line.find("/Archive") != std::string::npos;
                          }),
            3);
  EXPECT_EQ(std::count_if(folders.begin(), folders.end(),
                          [&](const std::string& line) {
                            return line.find("Deleted Items") != std::string::npos;
                          }),
            1);
}

TEST_F(MergeTest, ANewItemSavedWithoutACopyIsAnEmptyNote) {
  const std::string path = folder_ / "target.pst";
  {
    const com::DispatchPtr session = NewSession();
    const com::DispatchPtr top = GetObject(Open(session, path, u"T"), dispid::kStoreTopFolder);
    const com::DispatchPtr items =
        GetObject(AddFolder(top, u"Notes", u"IPF.Note"), dispid::kFolderItems);
    const com::DispatchPtr item =
        Call(items, dispid::kItemsAdd, {Variant::BStr(u"IPM.Note")}).AsObject();
    EXPECT_EQ(Get(items, dispid::kCollectionCount).AsI4(), 0);  // not there until saved
    Call(item, dispid::kSave);
    EXPECT_EQ(Get(items, dispid::kCollectionCount).AsI4(), 1);
    // Position 1 is in range now that the count is 1, so this error is about reading a saved item
    // back while the store is being written, not about a bad position.
    EXPECT_NE(ErrorOf([&] { At(items, 1); }).find("cannot be read back"), std::string::npos);
    // Ends the session before the oracle opens the file. The expected line closes with a tab
    // because the subject after it is empty.
    Call(session, dispid::kSessionEnd);
  }
  std::string why;
  const std::vector<std::string> messages = OracleLines(path, "M ", &why);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(messages, std::vector<std::string>{"M Top of Personal Folders/Notes\tIPM.Note\t"});
}

TEST_F(MergeTest, ACopyWhoseSourceHasGoneFailsAtSaveAndAddsNothing) {
  ZORVANE_REQUIRE_SAMPLES();
  const std::string source_path = SamplePath("outlook-sample1.pst");
  // Sources and targets get a session each, so that the source can be ended below while the target
  // stays open.
  const com::DispatchPtr sources = NewSession();
  const com::DispatchPtr top = GetObject(Open(sources, source_path), dispid::kStoreTopFolder);
  // The sample keeps its one message in a folder of its own, or in the top folder itself.
  com::DispatchPtr sample = top;
  const com::DispatchPtr subfolders = GetObject(top, dispid::kFolderSubfolders);
  for (std::int32_t i = 1; i <= Get(subfolders, dispid::kCollectionCount).AsI4(); ++i) {
    const com::DispatchPtr folder = At(subfolders, i);
    if (Get(GetObject(folder, dispid::kFolderItems), dispid::kCollectionCount).AsI4() > 0)
      sample = folder;
  }
  const com::DispatchPtr source_item = At(GetObject(sample, dispid::kFolderItems), 1);

  const com::DispatchPtr targets = NewSession();
  const com::DispatchPtr target_top =
      GetObject(Open(targets, folder_ / "target.pst", u"T"), dispid::kStoreTopFolder);
  const com::DispatchPtr items = GetObject(target_top, dispid::kFolderItems);
  const com::DispatchPtr item =
      Call(items, dispid::kItemsAdd, {Variant::BStr(u"IPM.Note")}).AsObject();
  // Only a new item of a store being written can be copied into.
  EXPECT_NE(ErrorOf([&] {
              Call(source_item, dispid::kItemCopyInto, {Variant::Object(sample)});
            }).find("new item"),
            std::string::npos);
  // This call succeeds, and the missing source only shows at the save. The error must name the
  // source file, not the target, and the count must stay at 0.
  Call(source_item, dispid::kItemCopyInto, {Variant::Object(item)});
  Call(sources, dispid::kSessionEnd);
  const std::string error = ErrorOf([&] { Call(item, dispid::kSave); });
  EXPECT_NE(error.find(source_path), std::string::npos) << error;
  EXPECT_EQ(Get(items, dispid::kCollectionCount).AsI4(), 0);
}

// Copies every item of the source into a target through the store layer, as the merge does.
TEST_F(MergeTest, ItemsCopiedThroughTheCursorReadBackWithTheirClassesAndSubjects) {
  ZORVANE_REQUIRE_SAMPLES();
  const std::string source_path = SamplePath("thirdparty-contacts.pst");
  const std::string path = folder_ / "target.pst";
  int copied = 0, offered = 0;
  {
    store::CStoreSession source, target;
    std::u16string error;
    ASSERT_TRUE(source.OpenStore(com::Utf8ToUtf16(source_path), u"", u"", error, 0))
        << com::Utf16ToUtf8(error);
    ASSERT_TRUE(target.OpenStore(com::Utf8ToUtf16(path), u"Merged", u"", error, 0))
        << com::Utf16ToUtf8(error);
    // Walks only the direct subfolders of the source's root folder, while the comparison at the
    // end takes in every message the oracle finds. A sample with messages deeper down would need a
    // recursive walk here.
    const com::DispatchPtr folders =
        GetObject(source.GetRootFolder().object(), dispid::kFolderSubfolders);
    for (std::int32_t i = 1; i <= Get(folders, dispid::kCollectionCount).AsI4(); ++i) {
      const com::DispatchPtr folder = At(folders, i);
      ASSERT_TRUE(target.ResolveTargetFolder(
          Tagged({testing::GetText(folder, dispid::kFolderName)}),
          Tagged({testing::GetText(folder, dispid::kFolderClass)}), error));
      const com::DispatchPtr items = GetObject(folder, dispid::kFolderItems);
      for (std::int32_t k = 1; k <= Get(items, dispid::kCollectionCount).AsI4(); ++k) {
        // Counted before the copy, so that an item that fails to copy shows as a difference
        // between the two totals.
        ++offered;
        copied += target.cursor().CopyItemToTarget(store::DispatchHandle(At(items, k)));
      }
    }
    target.cursor().Clear();
    target.CloseStore();
  }
  // Without this, a sample with nothing to copy would pass as 0 equal to 0.
  ASSERT_GT(offered, 0);
  EXPECT_EQ(copied, offered);

  std::string why;
  std::vector<std::string> expected = OracleLines(source_path, "M ", &why);
  if (!why.empty()) GTEST_SKIP() << why;
  // The reason isn't looked at again after this second run; if the oracle failed here, the empty
  // list would show as a mismatch and not as a skip.
  std::vector<std::string> actual = OracleLines(path, "M ", &why);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual, expected);
}

TEST_F(MergeTest, ADamagedHierarchyThatLoopsIsWalkedOnceAndMergedCompletely) {
  const std::string source = WriteLoopingStore();
  // WriteLoopingStore only records its failures, and merging a file without the loop would prove
  // nothing.
  if (HasFailure()) return;
  fakes::RecordingDisplay display;
  engine::MergeOptions options;
  options.TargetFolder = com::Utf8ToUtf16(folder_.path());
  options.PstName = u"merged";
  options.StoreName = u"Merged";
  options.Mode = engine::MergeModeMerge;
  engine::MergeJob job(display);
  job.Options = &options;
  job.SourceList = {com::Utf8ToUtf16(source)};
  ASSERT_TRUE(job.Start());
  job.Finish();  // a walk that followed the loop would never get here
  EXPECT_EQ(job.Outcome(), engine::MergeOutcome::kSuccess);

  std::string why;
  const std::vector<std::string> folders =
      OracleLines(com::Utf16ToUtf8(job.TargetPstPath), "F ", &why);
  if (!why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> merged;
  for (const std::string& line : folders) {
    // Picks out A and everything below it. A lists B twice but B may appear once, and B's entry
    // for A must be dropped, so two lines remain; following the loop even one step further would
    // add "/A/B/A".
    if (line.find("/A") != std::string::npos) merged.push_back(line);
  }
  EXPECT_EQ(merged, (std::vector<std::string>{"F Top of Personal Folders/A\tIPF.Note\t0",
                                              "F Top of Personal Folders/A/B\tIPF.Note\t0"}));
}

// The whole merge, engine and all, with the real library: two samples joined into one file.
TEST_F(MergeTest, TheEngineJoinsSamplesIntoANewStore) {
  ZORVANE_REQUIRE_SAMPLES();
  fakes::RecordingDisplay display;
  engine::MergeOptions options;
  options.TargetFolder = com::Utf8ToUtf16(folder_.path());
  options.PstName = u"joined";
  options.StoreName = u"Joined";
  options.Mode = engine::MergeModeJoin;
  engine::MergeJob job(display);
  job.Options = &options;
  // The protected store stands in the middle on purpose of the check: the source after it must
  // still be opened and copied.
  job.SourceList = {com::Utf8ToUtf16(SamplePath("outlook-sample1.pst")),
                    com::Utf8ToUtf16(SamplePath("outlook-passworded.pst")),
                    com::Utf8ToUtf16(SamplePath("thirdparty-inbox.pst"))};
  ASSERT_TRUE(job.Start());
  job.Finish();

  const engine::MergeReport& report = job.Report();
  ASSERT_TRUE(report.TargetCreated) << com::Utf16ToUtf8(report.TargetError);
  ASSERT_EQ(report.Sources.size(), 3u);
  EXPECT_TRUE(report.Sources[0].Opened);
  EXPECT_FALSE(report.Sources[1].Opened);
  EXPECT_EQ(report.Sources[1].OpenError, u"The PST file is protected by a password.");
  EXPECT_TRUE(report.Sources[2].Opened);
  // A source that can't be opened is reported through its own entry and adds nothing to these two
  // counts.
  EXPECT_EQ(report.FoldersNotRead(), 0);
  EXPECT_EQ(report.ItemsNotCopied(), 0);

  std::string why;
  const std::string target = com::Utf16ToUtf8(job.TargetPstPath);
  const std::vector<std::string> folders = OracleLines(target, "F ", &why);
  if (!why.empty()) GTEST_SKIP() << why;
  std::set<std::string> tops;
  for (const std::string& line : folders) {
    // The prefix ends in a slash, which leaves out the line of the top folder itself.
    if (line.rfind("F Top of Personal Folders/", 0) != 0) continue;
    const std::string rest = line.substr(std::string("F Top of Personal Folders/").size());
    // Cuts at the first slash or tab, so "Inbox/Old\tIPF.Note\t3" and "Inbox\tIPF.Note\t5" both
    // give "Inbox", and the set keeps it once.
    tops.insert(rest.substr(0, rest.find_first_of("/\t")));
  }
  EXPECT_EQ(tops.size(), 3u);  // "Deleted Items" and one top folder per source opened
  // Checks the report against the file: each message the oracle finds in the target must be one
  // the engine counted as copied, and the reverse in number.
  EXPECT_EQ(static_cast<std::int64_t>(OracleLines(target, "M ", &why).size()),
            report.ItemsCopied());
}

}  // namespace
}  // namespace zorvane::rdo
