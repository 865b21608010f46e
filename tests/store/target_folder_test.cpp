/*
 * Resolves tagged folder paths in an open target store and checks where the session's cursor ends
 * up, which folders were created and with which class. A path is walked level by level from the
 * root: a level that exists is entered, a missing one is created, and the class path gives the
 * class for the same position. The cursor then serves as the destination for copied items. Most
 * tests look at the fake's folder tree directly, while the cursor's folder is read through the
 * library, so both sides have to agree.
 */
#include "store/target_folder.h"

#include <gtest/gtest.h>

#include "com/apartment.h"
#include "com/text.h"
#include "store/dispids.h"
#include "store/store_session.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/support/scratch.h"

namespace zorvane::store {
namespace {

using com::InvokeKind;
using fakes::FakeKind;

// Puts the tag after every entry, the last one too. An empty list therefore gives an empty path,
// while a list with one empty name gives a single tag, and the two are treated differently by the
// walk.
std::u16string Tagged(std::initializer_list<std::u16string_view> entries) {
  std::u16string path;
  for (std::u16string_view entry : entries) {
    path += entry;
    path += kPathTag;
  }
  return path;
}

// A target store holding Inbox (with Projects), "Archive " (name ending in a space) and
// Contacts, opened in a session.
class TargetFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = com::Utf8ToUtf16(folder_ / "target.pst");
    // The store is added before the open, so OpenStore finds it instead of creating one. store_
    // and root_ point into the library's own objects and must not be used after it.
    store_ = &library_.AddStore(path_, u"Target");
    root_ = store_->Root.get();
    // AddFolder answers the new folder, so Projects lands inside INBOX and the root gets three
    // subfolders in all. Several tests count on that number.
    root_->AddFolder(u"INBOX").AddFolder(u"Projects");
    root_->AddFolder(u"Archive ");
    root_->AddFolder(u"Contacts", u"IPF.Contact");
    std::u16string error;
    ASSERT_TRUE(session_.OpenStore(path_, u"", u"", error, 0));
  }

  bool Resolve(const std::u16string& folders, const std::u16string& classes) {
    // Clears the text of an earlier call, so that what a test reads afterwards was set by this
    // one.
    error_.clear();
    return session_.ResolveTargetFolder(folders, classes, error_);
  }

  // Name of the cursor's folder, read through the library.
  std::u16string CurrentName() {
    const DispatchHandle& folder = session_.cursor().current_folder();
    return folder.empty() ? u"<none>" : folder.GetText(dispid::kFolderName);
  }

  // The order matters: session_ comes after library_ and apartment_ and is destroyed before them,
  // so its handles are released while both still exist.
  com::ApartmentScope apartment_;
  testing::TestFolder folder_;
  fakes::FakeStoreLibrary library_;
  std::u16string path_;
  fakes::FakeStore* store_ = nullptr;
  fakes::FakeFolder* root_ = nullptr;
  CStoreSession session_;
  std::u16string error_;
};

TEST_F(TargetFolderTest, MissingFolderIsCreatedWithTheContainerClassAndSaved) {
  // The class path may name an item class; the folder is created with the folder class that goes
  // with it.
  ASSERT_TRUE(Resolve(Tagged({u"Calendar"}), Tagged({u"IPM.Appointment"})));
  const fakes::FakeFolder* created = root_->Find(u"Calendar");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->ClassText, u"IPF.Appointment");
  EXPECT_TRUE(created->Saved);
  EXPECT_EQ(CurrentName(), u"Calendar");
}

TEST_F(TargetFolderTest, ExistingLevelsAreEnteredIgnoringCaseAndMissingOnesCreatedInside) {
  // Inbox matches INBOX and projects matches Projects, so only 2024 is created, and it takes the
  // third class because it is the third level.
  ASSERT_TRUE(Resolve(Tagged({u"Inbox", u"projects", u"2024"}),
                      Tagged({u"IPF.Note", u"IPF.Note", u"IPF.Task"})));
  EXPECT_EQ(CurrentName(), u"2024");
  EXPECT_EQ(root_->Tree(),
            (std::vector<std::u16string>{u"INBOX", u"INBOX/Projects", u"INBOX/Projects/2024",
                                         u"Archive ", u"Contacts"}));
  EXPECT_EQ(root_->Find(u"INBOX/Projects/2024")->ClassText, u"IPF.Task");
}

TEST_F(TargetFolderTest, FolderWhoseNameEndsInWhiteSpaceIsEnteredNotLost) {
  // The path lacks the final space that the stored name has. A strict comparison would miss the
  // folder and create a second Archive beside it.
  ASSERT_TRUE(Resolve(Tagged({u"Archive"}), Tagged({u"IPF.Note"})));
  EXPECT_EQ(CurrentName(), u"Archive ");
  EXPECT_EQ(root_->Subfolders.size(), 3u);  // nothing created
}

TEST_F(TargetFolderTest, BlankNameIsLookedForAsSCUnknownAndCreatedAsUnknown) {
  // A name of spaces is not an empty name: it does not end the walk but leads to a folder called
  // Unknown. Its empty class gives a note folder.
  ASSERT_TRUE(Resolve(Tagged({u"   "}), Tagged({u""})));
  EXPECT_EQ(CurrentName(), u"Unknown");
  EXPECT_EQ(root_->Find(u"Unknown")->ClassText, u"IPF.Note");
}

TEST_F(TargetFolderTest, AnEmptyNameEndsTheWalk) {
  // The walk stops at the empty name, so Deeper is neither looked for nor created, and the levels
  // entered before it count as success.
  ASSERT_TRUE(Resolve(Tagged({u"Inbox", u"", u"Deeper"}), Tagged({})));
  EXPECT_EQ(CurrentName(), u"INBOX");

  // Here the walk ends before any level is entered. That is a failure, and it also drops the INBOX
  // that the cursor held from the call above.
  EXPECT_FALSE(Resolve(Tagged({u"", u"Inbox"}), Tagged({})));
  EXPECT_EQ(error_, u"Folder was rename or deleted");
  EXPECT_TRUE(session_.cursor().current_folder().empty());
}

TEST_F(TargetFolderTest, StoreTextPathIsTheRootWithoutAWalk) {
  // Drops the calls made by SetUp, so the count of 0 below speaks for this resolve alone.
  library_.ClearCalls();
  ASSERT_TRUE(Resolve(Tagged({u"Target"}), Tagged({u"IPM.Note"})));
  EXPECT_EQ(CurrentName(), u"Top of Personal Folders");
  EXPECT_EQ(
      library_.CountCalls(FakeKind::kFolder, dispid::kFolderSubfolders, InvokeKind::kPropertyGet),
      0);
  // The comparison is exact: another letter case walks and creates a folder.
  ASSERT_TRUE(Resolve(Tagged({u"TARGET"}), Tagged({u"IPM.Note"})));
  EXPECT_NE(root_->Find(u"TARGET"), nullptr);
}

TEST_F(TargetFolderTest, ShortOrEmptyClassPathGivesNoteFolders) {
  // Contacts exists and uses up the only class entry; the two levels created below it have none
  // and fall back to notes. The parent's class is not inherited.
  ASSERT_TRUE(Resolve(Tagged({u"Contacts", u"Friends", u"Close"}), Tagged({u"IPF.Contact"})));
  EXPECT_EQ(root_->Find(u"Contacts/Friends")->ClassText, u"IPF.Note");
  EXPECT_EQ(root_->Find(u"Contacts/Friends/Close")->ClassText, u"IPF.Note");
  ASSERT_TRUE(Resolve(Tagged({u"Tasks"}), u""));
  EXPECT_EQ(root_->Find(u"Tasks")->ClassText, u"IPF.Note");
}

TEST_F(TargetFolderTest, EmptyPathOrUnreachableRootLeavesTheCursorAlone) {
  ASSERT_TRUE(Resolve(Tagged({u"Inbox"}), Tagged({})));
  // These two failures come before the walk starts, so the cursor keeps its folder, unlike a
  // failure during the walk, which empties it.
  EXPECT_FALSE(Resolve(u"", u""));
  EXPECT_EQ(CurrentName(), u"INBOX");

  session_.CloseStore();  // no session: the root cannot be resolved
  EXPECT_FALSE(Resolve(Tagged({u"Contacts"}), Tagged({})));
  EXPECT_FALSE(session_.cursor().current_folder().empty());
}

TEST_F(TargetFolderTest, AFailingLibraryCallLeavesTheCursorEmpty) {
  struct Case {
    const char* what;
    fakes::FakeFailure failure;
    std::u16string folders;
  };
  // Inbox is the first subfolder and Contacts the last, so reaching Contacts needs the "next"
  // call. On() limits a failure to the folder of that name, which lets the root be read and INBOX
  // fail.
  const Case cases[] = {
      {"add folder",
       fakes::FailMethod(FakeKind::kFolderCollection, dispid::kFoldersAdd)
           .WithMessage(u"disk full"),
       Tagged({u"New"})},
      {"first folder", fakes::FailMethod(FakeKind::kFolderCollection, dispid::kFoldersFirst),
       Tagged({u"Inbox"})},
      {"next folder", fakes::FailMethod(FakeKind::kFolderCollection, dispid::kFoldersNext),
       Tagged({u"Contacts"})},
      {"subfolders of the entered folder",
       fakes::FailGet(FakeKind::kFolder, dispid::kFolderSubfolders).On(u"INBOX"),
       Tagged({u"Inbox", u"Projects"})},
      {"subfolders of the root",
       fakes::FailGet(FakeKind::kFolder, dispid::kFolderSubfolders).On(u"Top of Personal Folders"),
       Tagged({u"Inbox"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the cursor on a folder in every round; otherwise an empty cursor at the end could
    // simply be left from the round before.
    ASSERT_TRUE(Resolve(Tagged({u"Contacts"}), Tagged({})));
    library_.FailCall(c.failure);
    EXPECT_FALSE(Resolve(c.folders, Tagged({})));
    // The library's own text, such as "disk full", is replaced by this fixed one.
    EXPECT_EQ(error_, u"Folder was rename or deleted");
    EXPECT_TRUE(session_.cursor().current_folder().empty());
  }
}

TEST_F(TargetFolderTest, UnreadableNamesDoNotMatchAndTheWalkGoesOn) {
  // HasSubfolder cannot read the count: the folder is created rather than entered.
  library_.FailCall(fakes::FailGet(FakeKind::kFolderCollection, dispid::kCollectionCount));
  ASSERT_TRUE(Resolve(Tagged({u"Inbox"}), Tagged({})));
  // Three folders from SetUp plus the new Inbox, which now stands beside INBOX.
  EXPECT_EQ(root_->Subfolders.size(), 4u);
  EXPECT_EQ(root_->Subfolders.back()->Name, u"Inbox");
}

TEST_F(TargetFolderTest, StepsTreatAnEmptyCollectionAsNothingToDo) {
  CFolderCursor cursor;
  // An empty handle stands for a collection that could not be had. Each step then answers false or
  // an empty handle and leaves the cursor and the store as they were.
  EXPECT_FALSE(HasSubfolder(u"Inbox", DispatchHandle()));
  EXPECT_TRUE(EnterSubfolder(cursor, u"Inbox", DispatchHandle()).empty());
  EXPECT_TRUE(CreateSubfolder(u"Inbox", cursor, DispatchHandle(), u"IPF.Note").empty());
  EXPECT_TRUE(cursor.current_folder().empty());
  EXPECT_EQ(root_->Subfolders.size(), 3u);
}

TEST_F(TargetFolderTest, CopyItemToTargetAddsCopiesAndReusesTheItemCollection) {
  fakes::FakeStore& source = library_.AddStore(com::Utf8ToUtf16(folder_ / "s.pst"), u"S");
  source.Root->AddFolder(u"Inbox").AddItems(3, u"Mail", u"IPM.Note.Custom");
  CStoreSession source_session;
  std::u16string error;
  ASSERT_TRUE(source_session.OpenStore(source.Path, u"", u"", error, 0));
  // Collections count from 1, so index 1 is the first subfolder, the Inbox added above.
  DispatchHandle inbox =
      source_session.GetRootFolder()
          .GetObject(dispid::kFolderSubfolders)
          .CallObject(dispid::kCollectionItemAt, std::vector<com::Variant>{com::Variant::I4(1)});
  DispatchHandle items = inbox.GetObject(dispid::kFolderItems);
  auto item_at = [&](int i) {
    const com::Variant args[] = {com::Variant::I4(i)};
    return items.CallObject(dispid::kCollectionItemAt, args);
  };

  EXPECT_FALSE(session_.cursor().CopyItemToTarget(item_at(1)));  // no current folder yet
  ASSERT_TRUE(Resolve(Tagged({u"Inbox"}), Tagged({u"IPF.Note"})));
  EXPECT_FALSE(session_.cursor().CopyItemToTarget(DispatchHandle()));

  library_.ClearCalls();
  // Only the item with the subject Mail 2 fails, which shows that one failed copy does not stop
  // the next.
  library_.FailCall(fakes::FailMethod(FakeKind::kItem, dispid::kItemCopyInto).On(u"Mail 2"));
  EXPECT_TRUE(session_.cursor().CopyItemToTarget(item_at(1)));
  EXPECT_FALSE(session_.cursor().CopyItemToTarget(item_at(2)));
  EXPECT_TRUE(session_.cursor().CopyItemToTarget(item_at(3)));
  EXPECT_EQ(root_->Find(u"INBOX")->Subjects(), (std::vector<std::u16string>{u"Mail 1", u"Mail 3"}));
  EXPECT_EQ(root_->Find(u"INBOX")->Items[0]->MessageClass, u"IPM.Note.Custom");
  // Two copies and one failed attempt read the target's item collection once: it is kept between
  // copies.
  EXPECT_EQ(library_.CountCalls(FakeKind::kFolder, dispid::kFolderItems, InvokeKind::kPropertyGet),
            1);

  // Adding succeeds but gives no item, which has to count as a failed copy.
  library_.FailCall(
      fakes::FailMethod(FakeKind::kItemCollection, dispid::kItemsAdd).ReturningEmpty());
  EXPECT_FALSE(session_.cursor().CopyItemToTarget(item_at(1)));

  // A copy that cannot be saved is not in the target, so it does not count as made.
  library_.FailCall(fakes::FailMethod(FakeKind::kItem, dispid::kSave));
  EXPECT_FALSE(session_.cursor().CopyItemToTarget(item_at(1)));
  // The save failure was spent by the call before, so the same item now goes through. The list
  // gains one Mail 1, not two.
  EXPECT_TRUE(session_.cursor().CopyItemToTarget(item_at(1)));
  EXPECT_EQ(root_->Find(u"INBOX")->Subjects(),
            (std::vector<std::u16string>{u"Mail 1", u"Mail 3", u"Mail 1"}));
}

}  // namespace
}  // namespace zorvane::store
