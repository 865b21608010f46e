// A run tells the truth about faults: a target that cannot be written ends the run at once, with
// the library's reason in red and counts equal to what the target's last commit holds; a source
// that changes while it is read ends that source only; damaged and uncopied items are named with
// their folder, subject and cause; a run that could open no source leaves no target behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "com/dispids.h"
#include "tests/engine/engine_test_support.h"

namespace zorvane::engine {
namespace {

namespace dispid = com::dispid;
using fakes::FakeKind;

std::size_t Committed(const fakes::FakeFolder& folder) {
  std::size_t count = 0;
  for (const auto& item : folder.Items) count += item->Committed ? 1 : 0;
  for (const auto& sub : folder.Subfolders) count += Committed(*sub);
  return count;
}

class RunTruthTest : public EngineTest {
 protected:
  void TwoSources() {
    fakes::FakeStore& a = AddSource("a.pst", u"A");
    a.Root->AddFolder(u"Inbox").AddItems(3, u"a-inbox");
    a.Root->AddFolder(u"Sent").AddItems(2, u"a-sent");
    fakes::FakeStore& b = AddSource("b.pst", u"B");
    b.Root->AddFolder(u"Inbox").AddItems(2, u"b-inbox");
  }
  void ExpectTheRunEndedAtTheTarget() {
    EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
    EXPECT_TRUE(Logged(u"Can not write PST File " + TargetPath(), kLogRed));
    EXPECT_TRUE(Logged(u"No space left on device", kLogRed) ||
                Logged(u"Input/output error", kLogRed));
    EXPECT_FALSE(Logged(u"Start Process : " + PathOf("b.pst"), kLogGreen));
    EXPECT_EQ(static_cast<std::size_t>(job_.Report().ItemsCopied()), Committed(TargetRoot()));
    EXPECT_FALSE(job_.Report().TargetFailure.empty());
  }
  bool Logged(std::u16string_view part, std::uint32_t colour) {
    for (const LogLine& line : display_.Log()) {
      if (line.colour == colour && line.text.find(part) != std::u16string::npos) return true;
    }
    return false;
  }
};

TEST_F(RunTruthTest, ADiskFullOnAnItemEndsTheRunWithTrueCounts) {
  TwoSources();
  // The fourth item's copy finds the disk full.
  library_.FailCall(fakes::FailMethod(FakeKind::kItem, dispid::kSave)
                        .After(3)
                        .WithMessage(u"No space left on device")
                        .WithCode(com::ErrorCode::kDiskFull));
  ExpectTheRunEndedAtTheTarget();
  // The three copies before it were not committed yet, so the file does not hold them either;
  // the item that found the disk full and the one after it were never copied: all five of the
  // source's items are not copied, two of them not reached.
  EXPECT_EQ(job_.Report().ItemsCopied(), 0);
  EXPECT_EQ(job_.Report().ItemsNotCopied(), 5);
  EXPECT_EQ(job_.Report().ItemsNotReached(), 2);
}

TEST_F(RunTruthTest, AFailingCommitEndsTheRunWithTrueCounts) {
  TwoSources();
  // The commit at the end of the first source fails: its five copies are not in the file.
  library_.FailCall(fakes::FailMethod(FakeKind::kFolder, dispid::kSave)
                        .On(u"Top of Personal Folders")
                        .WithMessage(u"Input/output error")
                        .WithCode(com::ErrorCode::kIOError));
  ExpectTheRunEndedAtTheTarget();
  EXPECT_EQ(job_.Report().ItemsCopied(), 0);
  EXPECT_EQ(job_.Report().ItemsNotCopied(), 5);
}

TEST_F(RunTruthTest, ASourceThatChangesEndsThatSourceOnly) {
  TwoSources();
  library_.FailCall(fakes::FailMethod(FakeKind::kItemCollection, dispid::kCollectionItemAt)
                        .On(u"Inbox")
                        .After(1)
                        .WithMessage(u"The file changed while it was read")
                        .WithCode(com::ErrorCode::kChanged));
  EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
  EXPECT_TRUE(Logged(u"Can not read PST File " + PathOf("a.pst"), kLogRed));
  EXPECT_TRUE(Logged(u"The file changed while it was read", kLogRed));
  // a's first item was copied, a's Sent never begun; b whole.
  EXPECT_EQ(TargetRoot().Find(u"Inbox")->Subjects(),
            (std::vector<std::u16string>{u"a-inbox 1", u"b-inbox 1", u"b-inbox 2"}));
  EXPECT_EQ(TargetRoot().Find(u"Sent"), nullptr);
  EXPECT_EQ(job_.Report().ItemsCopied(), 3);
  EXPECT_EQ(job_.Report().SourcesNotRead(), 1);
}

TEST_F(RunTruthTest, DamagedAndUncopiedItemsAreNamed) {
  fakes::FakeStore& a = AddSource("a.pst", u"A");
  a.Root->AddFolder(u"Inbox").AddItems(3, u"mail");
  a.Root->Find(u"Inbox")->Items[1]->Damage = u"1 damaged block(s) read";
  library_.FailCall(fakes::FailMethod(FakeKind::kItem, dispid::kItemCopyInto)
                        .On(u"mail 3")
                        .WithMessage(u"a B-tree-on-heap has impossible key or record sizes")
                        .WithCode(com::ErrorCode::kCorruption));
  EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
  EXPECT_TRUE(Logged(u"Item Damaged : Inbox : \"mail 2\" : 1 damaged block(s) read", kLogRed));
  EXPECT_TRUE(Logged(u"Items Not Copied : 1 of 3", kLogRed));
  EXPECT_TRUE(Logged(
      u"Item Not Copied : Inbox : \"mail 3\" : a B-tree-on-heap has impossible key or record sizes",
      kLogRed));
  const SourceReport& source = job_.Report().Sources.at(0);
  EXPECT_EQ(source.ItemsCopied, 2);
  ASSERT_EQ(source.Damaged.size(), 1u);
  EXPECT_EQ(source.Damaged[0].Subject, u"mail 2");
  ASSERT_EQ(source.NotCopied.size(), 1u);
  EXPECT_EQ(source.NotCopied[0].Folder, u"Inbox");
}

TEST_F(RunTruthTest, AFolderNotReadNamesTheFolderAndWhy) {
  fakes::FakeStore& a = AddSource("a.pst", u"A");
  a.Root->AddFolder(u"Inbox").AddFolder(u"Deep").AddItems(1);
  library_.FailCall(fakes::FailGet(FakeKind::kFolder, dispid::kFolderSubfolders)
                        .On(u"Inbox")
                        .Always()
                        .WithMessage(u"a B-tree-on-heap has impossible key or record sizes")
                        .WithCode(com::ErrorCode::kCorruption));
  EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
  EXPECT_TRUE(Logged(
      u"Folder Not Read : Inbox : a B-tree-on-heap has impossible key or record sizes", kLogRed));
}

TEST_F(RunTruthTest, NoSourceOpenedLeavesNoTarget) {
  job_.SourceList = {PathOf("missing.pst")};
  EXPECT_EQ(Run(), MergeOutcome::kNotMerged);
  EXPECT_EQ(job_.CompletionText(), kNotMergedText);
  EXPECT_TRUE(job_.Report().TargetRemoved);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Merged.pst"));
  EXPECT_TRUE(Logged(u"was removed: " + TargetPath(), kLogRed));
}

}  // namespace
}  // namespace zorvane::engine
