/*
 * Runs whole merge jobs against the fake store library and checks what copying the folders leaves
 * behind: the target's tree and items, the log lines, the bar positions and the report. A test
 * lists its sources with AddSource, arms failures with FailCall and then calls Run, because the
 * job meets both while it runs. The target is looked up after Run, since the run itself creates
 * it. Indexes into the log count from the green line that opens a source, so the first folder's
 * start line is at index 1.
 */
#include "engine/folder_copy.h"

#include <gtest/gtest.h>

#include "store/dispids.h"
#include "tests/engine/engine_test_support.h"

namespace zorvane::engine {
namespace {

using fakes::FakeKind;
namespace dispid = store::dispid;

// Expected black line at the start of a folder. It opens with a line feed and a carriage return,
// while End has the line feed alone. Paths here are joined with backslashes, unlike the slashes
// that Tree and Find use.
LogLine Start(std::u16string_view path) {
  return {u"\n\rProcess Start Folder : " + std::u16string(path), kLogBlack};
}
LogLine End(std::u16string_view path) {
  return {u"\nProcess End Folder : " + std::u16string(path), kLogBlack};
}

// Negative and very large values go through unchanged, so the formatting neither clamps nor checks
// the range.
TEST(FormatItemCountTest, FillsBothNumbersIntoTheTemplate) {
  EXPECT_EQ(FormatItemCount(5, 120), u"Process \"5\" Items From \"120\"");
  EXPECT_EQ(FormatItemCount(0, 0), u"Process \"0\" Items From \"0\"");
  EXPECT_EQ(FormatItemCount(-1, 2147483647), u"Process \"-1\" Items From \"2147483647\"");
}

TEST_F(EngineTest, FoldersAreWalkedDepthFirstWithTheirLogLines) {
  fakes::FakeFolder& root = *AddSource("a.pst", u"A").Root;
  // AddFolder returns the new folder and AddItems the folder it filled, so this chain nests
  // Projects inside Inbox, while Contacts hangs from the root.
  root.AddFolder(u"Inbox").AddItems(2).AddFolder(u"Projects").AddItems(1);
  root.AddFolder(u"Contacts", u"IPF.Contact").AddItems(1);

  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  // Inbox ends before its subfolder Projects starts: the end line closes a folder's own items, and
  // its subfolders follow.
  EXPECT_EQ(display_.Log(),
            (std::vector<LogLine>{{u"Start Process : " + PathOf("a.pst"), kLogGreen},
                                  Start(u"Inbox"),
                                  End(u"Inbox"),
                                  Start(u"Inbox\\Projects"),
                                  End(u"Inbox\\Projects"),
                                  Start(u"Contacts"),
                                  End(u"Contacts")}));
  EXPECT_EQ(TargetRoot().Tree(),
            (std::vector<std::u16string>{u"Inbox", u"Inbox/Projects", u"Contacts"}));
  EXPECT_EQ(TargetRoot().Find(u"Contacts")->ClassText, u"IPF.Contact");
  EXPECT_EQ(TargetRoot().Find(u"Inbox")->Items.size(), 2u);
  // After the opening 0, three folders give 100/3 = 33, 200/3 = 66 and 300/3 = 100, each cut down
  // to a whole number.
  EXPECT_EQ(display_.Positions(Element::kFolderBar), (std::vector<std::int32_t>{0, 33, 66, 100}));
  EXPECT_EQ(display_.Texts(Element::kFolderLabel),
            (std::vector<std::u16string>{u"Inbox", u"Inbox\\Projects", u"Contacts"}));
  EXPECT_EQ(job_.Report().Sources[0].Folders, 3);
  EXPECT_EQ(job_.Report().ItemsCopied(), 4);
}

struct TopFolderCase {
  std::int32_t mode;
  std::u16string target_folder;  // where the top folder's items land ("" = the target's top)
  std::size_t copied;
};

// Runs the same source once per mode, with two items lying directly in its top folder, where a
// walk over subfolders alone would miss them.
class TopFolderItemsTest : public EngineTest,
                           public ::testing::WithParamInterface<TopFolderCase> {};

TEST_P(TopFolderItemsTest, ItemsKeptInTheSourcesTopFolderAreNotLost) {
  const TopFolderCase& c = GetParam();
  options_.Mode = c.mode;
  fakes::FakeFolder& root = *AddSource("a.pst", u"Archive").Root;
  root.Name = u"Top of Personal Folders";
  root.AddItems(2, u"Loose");
  root.AddFolder(u"Inbox").AddItems(1);

  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  const fakes::FakeFolder* landed =
      c.target_folder.empty() ? &TargetRoot() : TargetRoot().Find(c.target_folder);
  ASSERT_NE(landed, nullptr);
  EXPECT_EQ(landed->Items.size(), c.copied);
  // The 2 loose items and the 1 in Inbox make 3. Contacts mode takes neither folder, so it copies
  // nothing.
  EXPECT_EQ(job_.Report().ItemsCopied(), c.mode == MergeModeContacts ? 0 : 3);
  if (c.copied > 0) {
    EXPECT_EQ(landed->Subjects(), (std::vector<std::u16string>{u"Loose 1", u"Loose 2"}));
    // Index 0 is the source's green line. The top folder is handled before Inbox, so its own two
    // lines follow at 1 and 2.
    EXPECT_EQ(display_.Log()[1], Start(u"Top of Personal Folders"));
    EXPECT_EQ(display_.Log()[2], End(u"Top of Personal Folders"));
  }
}

// Join mode puts the loose items into a folder named after the store, merge mode into the target's
// own top folder, and contacts mode leaves them out while still ending in success.
INSTANTIATE_TEST_SUITE_P(Modes, TopFolderItemsTest,
                         ::testing::Values(TopFolderCase{MergeModeJoin, u"Archive", 2},
                                           TopFolderCase{MergeModeMerge, u"", 2},
                                           TopFolderCase{MergeModeContacts, u"", 0}));

// Folder names match without regard to case at both levels, and the first source's spelling stays.
// Items are appended in source order with their repeated subjects, as this test does not ask for
// duplicates to be skipped.
TEST_F(EngineTest, MergeModePoursSameNamedFoldersTogether) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Inbox").AddFolder(u"Projects").AddItems(2, u"A");
  AddSource("b.pst", u"B").Root->AddFolder(u"INBOX").AddFolder(u"projects").AddItems(2, u"A");
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(TargetRoot().Tree(), (std::vector<std::u16string>{u"Inbox", u"Inbox/Projects"}));
  EXPECT_EQ(TargetRoot().Find(u"Inbox/Projects")->Subjects(),
            (std::vector<std::u16string>{u"A 1", u"A 2", u"A 1", u"A 2"}));
}

// The store's name becomes a folder between the target's top and the source's folders. That extra
// level shows in the target's tree but not in the labels or the log, which keep to the path within
// the source.
TEST_F(EngineTest, JoinModePutsEachSourceUnderItsOwnTopFolder) {
  options_.Mode = MergeModeJoin;
  AddSource("a.pst", u"Archive").Root->AddFolder(u"Inbox").AddFolder(u"Projects").AddItems(1);
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(TargetRoot().Tree(),
            (std::vector<std::u16string>{u"Archive", u"Archive/Inbox", u"Archive/Inbox/Projects"}));
  EXPECT_EQ(TargetRoot().Find(u"Archive")->ClassText, u"IPF.Note");
  EXPECT_EQ(TargetRoot().Find(u"Archive/Inbox/Projects")->Items.size(), 1u);
  EXPECT_EQ(display_.Texts(Element::kFolderLabel),
            (std::vector<std::u16string>{u"Inbox", u"Inbox\\Projects"}));
  EXPECT_EQ(display_.Log().back(), End(u"Inbox\\Projects"));
}

// Clients is a contacts folder but lies below Inbox, which is not taken, so it is lost along with
// its parent. Old shows that the class IPM.Contact qualifies just as IPF.Contact does.
TEST_F(EngineTest, MergeContactsTakesOnlyContactsFoldersAndSkipsWholeSubtrees) {
  options_.Mode = MergeModeContacts;
  fakes::FakeFolder& root = *AddSource("a.pst", u"A").Root;
  root.AddFolder(u"Inbox", u"IPF.Note").AddItems(1).AddFolder(u"Clients", u"IPF.Contact");
  root.AddFolder(u"Contacts", u"IPF.Contact").AddItems(2).AddFolder(u"Old", u"IPM.Contact");
  root.AddFolder(u"Calendar", u"IPF.Appointment");
  // A class that cannot be read leaves Calendar out in this mode, and the run still counts as a
  // success.
  library_.FailCall(fakes::FailGet(FakeKind::kFolder, dispid::kFolderClass).On(u"Calendar"));

  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(TargetRoot().Tree(), (std::vector<std::u16string>{u"Contacts", u"Contacts/Old"}));
  EXPECT_EQ(display_.Log(),
            (std::vector<LogLine>{{u"Start Process : " + PathOf("a.pst"), kLogGreen},
                                  Start(u"Contacts"),
                                  End(u"Contacts"),
                                  Start(u"Contacts\\Old"),
                                  End(u"Contacts\\Old")}));
  // Five folders counted, two merged: the bar stays low until the front end fills it.
  EXPECT_EQ(display_.Positions(Element::kFolderBar), (std::vector<std::int32_t>{0, 20, 40}));
}

// The counter text is shown once before the first item, so an empty folder gets exactly one. The
// bar still moves on by a whole folder, and the three log lines are the source's start and the
// folder's start and end.
TEST_F(EngineTest, EmptyFolderStillGetsItsLinesCounterAndBar) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Empty");
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(display_.Texts(Element::kItemCountLabel),
            std::vector<std::u16string>{u"Process \"0\" Items From \"0\""});
  EXPECT_EQ(display_.Positions(Element::kFolderBar), (std::vector<std::int32_t>{0, 100}));
  EXPECT_EQ(display_.Log().size(), 3u);
}

TEST_F(EngineTest, ItemsThatCannotBeCopiedAreCountedAndReported) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Inbox").AddItems(3, u"Mail");
  library_.FailCall(
      fakes::FailMethod(FakeKind::kItem, dispid::kItemCopyInto).On(u"Mail 2").WithMessage(u"x"));

  EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
  // The counter follows the items handled, failed or not, so it reaches 3 although 2 arrive.
  EXPECT_EQ(display_.Texts(Element::kItemCountLabel),
            (std::vector<std::u16string>{
                u"Process \"0\" Items From \"3\"", u"Process \"1\" Items From \"3\"",
                u"Process \"2\" Items From \"3\"", u"Process \"3\" Items From \"3\""}));
  const std::vector<LogLine> log = display_.Log();
  ASSERT_EQ(log.size(), 5u);
  // The summary comes first, then the line with the folder, subject and reason, and both stand
  // before the folder's end line.
  EXPECT_EQ(log[2], (LogLine{u"\nItems Not Copied : 1 of 3", kLogRed}));
  EXPECT_EQ(log[3], (LogLine{u"\nItem Not Copied : Inbox : \"Mail 2\" : x", kLogRed}));
  EXPECT_EQ(log[4], End(u"Inbox"));
  EXPECT_EQ(TargetRoot().Find(u"Inbox")->Subjects(),
            (std::vector<std::u16string>{u"Mail 1", u"Mail 3"}));
  EXPECT_EQ(job_.Report().Sources[0].ItemsNotCopied, 1);
  EXPECT_EQ(job_.Report().Sources[0].ItemsCopied, 2);
}

TEST_F(EngineTest, AFolderWithoutATargetCountsAllItsItemsAsNotCopied) {
  fakes::FakeFolder& root = *AddSource("a.pst", u"A").Root;
  root.AddFolder(u"A").AddItems(1, u"in A");
  root.AddFolder(u"B").AddItems(2, u"in B");
  // After(1) lets the first matching call through, which creates A, and fails the next one, which
  // would have created B.
  library_.FailCall(fakes::FailMethod(FakeKind::kFolderCollection, dispid::kFoldersAdd)
                        .After(1)
                        .WithMessage(u"disk full"));
  EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
  EXPECT_EQ(TargetRoot().Tree(), std::vector<std::u16string>{u"A"});
  EXPECT_EQ(TargetRoot().Find(u"A")->Subjects(), std::vector<std::u16string>{u"in A 1"});
  // Indexes 1 and 2 are A's lines and 3 is B's start. B's items are reported as one total, and the
  // counter still ends at 2 of 2.
  EXPECT_EQ(display_.Log()[4], (LogLine{u"\nItems Not Copied : 2 of 2", kLogRed}));
  EXPECT_EQ(display_.Texts(Element::kItemCountLabel).back(), u"Process \"2\" Items From \"2\"");
}

// A backslash also joins the levels in the log, so the log line looks like that of a nested
// folder. The target's tree is what proves that a single folder was made.
TEST_F(EngineTest, BackslashInANameStaysOneLevel) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Q1\\Q2").AddItems(1);
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(TargetRoot().Tree(), std::vector<std::u16string>{u"Q1\\Q2"});
  EXPECT_EQ(display_.Log()[1], Start(u"Q1\\Q2"));
}

TEST_F(EngineTest, NoFolderCountKeepsTheFolderBarAtZero) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Inbox").AddItems(1);
  // The count pass reads the root's count first; the merge reads it again afterwards.
  library_.FailCall(fakes::FailGet(FakeKind::kFolderCollection, dispid::kCollectionCount)
                        .On(u"Top of Personal Folders"));
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  // With a total of zero there is no share to work out, so the step after Inbox must leave the bar
  // at 0 and not divide by the total. The copy itself does not depend on the count.
  EXPECT_EQ(display_.Positions(Element::kFolderBar), (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(TargetRoot().Find(u"Inbox")->Items.size(), 1u);
}

TEST_F(EngineTest, UnreadableTopFolderNamesAndClassesTakeDefaults) {
  fakes::FakeFolder& root = *AddSource("a.pst", u"A").Root;
  root.AddFolder(u"Contacts", u"IPF.Contact").AddItems(1);
  library_.FailCall(fakes::FailGet(FakeKind::kFolder, dispid::kFolderClass).On(u"Contacts"));
  library_.FailCall(fakes::FailGet(FakeKind::kFolder, dispid::kFolderName).On(u"Contacts"));
  EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
  // An empty name leaves the folder without a target: its item is reported, not misplaced.
  EXPECT_EQ(TargetRoot().Tree(), std::vector<std::u16string>{});
  // The folder is still walked and logged, but under an empty path. Its one item has nowhere to
  // land, which makes the outcome one with errors.
  EXPECT_EQ(display_.Log()[1], Start(u""));
}

}  // namespace
}  // namespace zorvane::engine

namespace zorvane::engine {
namespace {

TEST_F(EngineTest, FoldersThatCannotBeListedAreReportedNotSkippedSilently) {
  struct Case {
    const char* what;
    fakes::FakeFailure failure;
    std::u16string line;
  };
  // The count pass reads folder lists before the merge does, so a failure meant for the merge must
  // outlast that first read: the subfolder list fails always, and the top-level count lets one
  // read through with After(1). The item list needs neither, as counting does not read items.
  const Case cases[] = {
      {"items of Inbox",
       fakes::FailGet(fakes::FakeKind::kFolder, store::dispid::kFolderItems).On(u"Inbox"),
       u"\nFolder Not Read : Inbox : the store library gave no reason"},
      {"subfolders of Inbox",
       fakes::FailGet(fakes::FakeKind::kFolder, store::dispid::kFolderSubfolders)
           .On(u"Inbox")
           .Always(),
       u"\nFolder Not Read : Inbox : the store library gave no reason"},
      {"a subfolder of Inbox",
       fakes::FailMethod(fakes::FakeKind::kFolderCollection, store::dispid::kCollectionItemAt)
           .On(u"Inbox")
           .After(1),
       u"\nFolder Not Read : Inbox : the store library gave no reason"},
      {"top-level folders",
       fakes::FailGet(fakes::FakeKind::kFolderCollection, store::dispid::kCollectionCount)
           .On(u"Top of Personal Folders")
           .After(1),
       u"\nFolder Not Read : Top of Personal Folders : the store library gave no reason"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture. Without clearing, the earlier sources would be merged again and
    // their red lines would be compared with this case's single line.
    job_.SourceList.clear();
    display_.Clear();
    fakes::FakeStore& source = AddSource("a" + std::to_string(++run) + ".pst", u"A");
    source.Path = PathOf("a.pst");  // every run logs the same source path
    job_.SourceList.back() = PathOf("a" + std::to_string(run) + ".pst");
    source.Root->AddFolder(u"Inbox").AddItems(1).AddFolder(u"Sub").AddItems(1);
    library_.FailCall(c.failure);
    EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
    // Just the red lines are compared, because the black ones differ with how far each case gets.
    std::vector<std::u16string> red;
    for (const LogLine& line : display_.Log()) {
      if (line.colour == kLogRed) red.push_back(line.text);
    }
    EXPECT_EQ(red, std::vector<std::u16string>{c.line});
    // An unreadable list counts as one folder not read, whichever list it was, and that alone is
    // enough to turn the outcome into one with errors.
    EXPECT_EQ(job_.Report().Sources[0].FoldersNotRead, 1);
  }
}

}  // namespace
}  // namespace zorvane::engine

namespace zorvane::engine {
namespace {

// A library that cannot tell an item's class, time or identity leaves the item to the copy:
// the selections never drop an item on a doubt, and a dry run creates no target.
TEST_F(EngineTest, SelectionsThatCannotReadAnItemLeaveItToTheCopy) {
  fakes::FakeFolder& root = *AddSource("a.pst", u"A").Root;
  root.AddFolder(u"Inbox").AddItems(3);
  root.AddFolder(u"Old").AddItems(2);
  // Each selection is switched on at once, so an item dropped by one of them would show in the
  // numbers below. The excluded name is written in lower case and still has to match the folder
  // Old.
  options_.SkipDuplicates = true;
  options_.OnlyKinds = ItemKindContacts;
  options_.After = u"2024-01-01T00:00:00Z";
  options_.ExcludedFolders = {u"old"};
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(TargetRoot().Tree(), (std::vector<std::u16string>{u"Inbox"}));
  // IsKindSelected and IsInDateWindow turn down an empty class or date, so these three items
  // arrive because an unreadable value is not treated as an empty one.
  EXPECT_EQ(TargetRoot().Find(u"Inbox")->Items.size(), 3u);
  EXPECT_EQ(job_.Report().ItemsCopied(), 3);
  EXPECT_EQ(job_.Report().FoldersExcluded(), 1);
  // Old's two items are accounted for by the excluded folder and appear in neither of these
  // counts.
  EXPECT_EQ(job_.Report().DuplicatesSkipped() + job_.Report().ItemsFiltered(), 0);
}

}  // namespace
}  // namespace zorvane::engine
