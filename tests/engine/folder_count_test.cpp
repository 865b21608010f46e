/*
 * Checks that counting a source's folders fills the session's folder total and carries on past
 * parts of the tree it cannot read. A store has to be opened in the session before
 * CountSourceFolders is called, and the result is read back from the session.
 */
#include "engine/folder_count.h"

#include <gtest/gtest.h>

#include <optional>

#include "com/apartment.h"
#include "com/text.h"
#include "store/dispids.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/support/scratch.h"

namespace zorvane::engine {
namespace {

using fakes::FakeKind;
namespace dispid = store::dispid;

TEST(CountSourceFoldersTest, CountsEveryFolderBelowTheRootPassingOverFailures) {
  struct Case {
    const char* what;
    std::optional<fakes::FakeFailure> failure;
    std::int32_t total;
  };
  // The tree has A, A1, A2 and B, which makes 4. Losing A's subfolders leaves 2. The total is
  // still 2 when A cannot be fetched, because the root's own count already includes A and just A1
  // and A2 are missed.
  const Case cases[] = {
      {"whole tree", std::nullopt, 4},
      {"subfolders of A unreadable",
       fakes::FailGet(FakeKind::kFolder, dispid::kFolderSubfolders).On(u"A"), 2},
      {"A cannot be fetched",
       fakes::FailMethod(FakeKind::kFolderCollection, dispid::kCollectionItemAt)
           .On(u"Top of Personal Folders"),
       2},
      {"root count unreadable",
       fakes::FailGet(FakeKind::kFolderCollection, dispid::kCollectionCount)
           .On(u"Top of Personal Folders"),
       0},
      {"store name unreadable", fakes::FailGet(FakeKind::kStore, dispid::kStoreName).Always(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own set. The session is declared last, so it is destroyed before the
    // library and the apartment it relies on.
    com::ApartmentScope apartment;
    testing::TestFolder folder;
    fakes::FakeStoreLibrary library;
    fakes::FakeStore& source = library.AddStore(com::Utf8ToUtf16(folder / "s.pst"), u"S");
    fakes::FakeFolder& a = source.Root->AddFolder(u"A");
    a.AddFolder(u"A1");
    a.AddFolder(u"A2");
    source.Root->AddFolder(u"B");
    if (c.failure) library.FailCall(*c.failure);

    store::CStoreSession session;
    std::u16string error;
    session.OpenStore(source.Path, u"", u"", error, 0);
    CountSourceFolders(session);
    EXPECT_EQ(session.folder_total(), c.total);
    // Counting must not read item lists, in the failing cases as well.
    EXPECT_EQ(
        library.CountCalls(FakeKind::kFolder, dispid::kFolderItems, com::InvokeKind::kPropertyGet),
        0);
  }
}

TEST(CountSourceFoldersTest, EmptyRootCountsNothing) {
  com::ApartmentScope apartment;
  testing::TestFolder folder;
  fakes::FakeStoreLibrary library;
  fakes::FakeStore& source = library.AddStore(com::Utf8ToUtf16(folder / "s.pst"), u"S");
  store::CStoreSession session;
  std::u16string error;
  ASSERT_TRUE(session.OpenStore(source.Path, u"", u"", error, 0));
  CountSourceFolders(session);
  EXPECT_EQ(session.folder_total(), 0);
}

}  // namespace
}  // namespace zorvane::engine
