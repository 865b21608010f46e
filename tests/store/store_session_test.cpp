/*
 * Drives CStoreSession against a fake store library and checks what its caller sees: the result,
 * the error text, the open state and the calls that reached the library. Stores are added to the
 * fake under a scratch path and then opened by that path. Failures are armed with FailCall before
 * the open that should meet them; one armed without Always() is spent by a single call. Live
 * object counts after a close show whether every reference was given back.
 */
#include "store/store_session.h"

#include <gtest/gtest.h>

#include "com/apartment.h"
#include "com/text.h"
#include "platform/files.h"
#include "store/dispids.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/support/scratch.h"

namespace zorvane::store {
namespace {

using com::InvokeKind;
using fakes::FakeKind;

// Members are destroyed in reverse order, so the apartment, declared first, outlives the folder
// here and whatever a derived fixture or a test body adds.
class StoreSessionTest : public ::testing::Test {
 protected:
  std::u16string PathIn(const std::string& name) { return com::Utf8ToUtf16(folder_ / name); }

  com::ApartmentScope apartment_;
  testing::TestFolder folder_;
};

// The fake library exists only in this fixture. Tests on the base class run without it, which is
// how they reach the "Class not registered" error.
class StoreSessionWithLibraryTest : public StoreSessionTest {
 protected:
  fakes::FakeStoreLibrary library_;
};

TEST_F(StoreSessionTest, WithoutTheLibraryTheErrorSaysToVerifyTheInstallation) {
  CStoreSession session;
  // Starts with a text so that the check below shows it was replaced, not added to.
  std::u16string error = u"earlier";
  EXPECT_FALSE(session.OpenStore(PathIn("a.pst"), u"A", u"", error, 0));
  EXPECT_EQ(error, u"Class not registered. Please Verify outlook installed or not");
  EXPECT_FALSE(session.is_open());
}

TEST_F(StoreSessionWithLibraryTest, EmptyPathChangesNothing) {
  library_.AddStore(PathIn("a.pst"), u"Store A");
  CStoreSession session;
  std::u16string error;
  ASSERT_TRUE(session.OpenStore(PathIn("a.pst"), u"", u"", error, 0));
  // Makes the total non-zero; otherwise the 0 expected at the end would prove nothing about a
  // reset.
  session.AddToFolderTotal(3);

  // The empty path is refused without touching the error text, so a caller can't rely on the text
  // alone to notice the refusal; the result says it.
  error = u"kept";
  EXPECT_FALSE(session.OpenStore(u"", u"", u"", error, 0));
  EXPECT_EQ(error, u"kept");
  EXPECT_TRUE(session.is_open());
  EXPECT_EQ(session.GetStoreText(), u"Store A");
  EXPECT_FALSE(session.GetRootFolder().empty());
  EXPECT_EQ(session.folder_total(), 0);  // reset even so, as every open does
}

TEST_F(StoreSessionWithLibraryTest, OpeningAMissingFileCreatesItUnderTheDisplayName) {
  CStoreSession session;
  std::u16string error;
  ASSERT_TRUE(session.OpenStore(PathIn("new.pst"), u"Merged Mail", u"", error, 0));
  EXPECT_EQ(error, u"");
  EXPECT_EQ(session.GetStoreText(), u"Merged Mail");
  const fakes::FakeStore* store = library_.FindStore(PathIn("new.pst"));
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->CreatedByOpen);
  EXPECT_TRUE(platform::PathExists(folder_ / "new.pst"));
}

TEST_F(StoreSessionWithLibraryTest, CallsTheLibraryInTheContractOrder) {
  library_.AddStore(PathIn("a.pst"), u"A");
  CStoreSession session;
  std::u16string error;
  ASSERT_TRUE(session.OpenStore(PathIn("a.pst"), u"", u"", error, 77));

  // Keeps only calls on the session object. Calls on stores and folders are left out, so the list
  // below need not change when those do.
  std::vector<std::pair<com::DispId, InvokeKind>> session_calls;
  for (const fakes::FakeCall& call : library_.Calls()) {
    if (call.Object == FakeKind::kSession) session_calls.emplace_back(call.Id, call.Kind);
  }
  // The comparison covers order and number: the owner window is set before the open, right after
  // it, and once more after the two switches, with switch B ahead of switch A. The list of stores
  // is read last.
  const std::vector<std::pair<com::DispId, InvokeKind>> expected = {
      {dispid::kSessionOwnerWindow, InvokeKind::kPropertyPut},
      {dispid::kSessionOpenOrCreateStore, InvokeKind::kMethod},
      {dispid::kSessionOwnerWindow, InvokeKind::kPropertyPut},
      {dispid::kSessionSwitchB, InvokeKind::kPropertyPut},
      {dispid::kSessionSwitchA, InvokeKind::kPropertyPut},
      {dispid::kSessionOwnerWindow, InvokeKind::kPropertyPut},
      {dispid::kSessionStores, InvokeKind::kPropertyGet},
  };
  EXPECT_EQ(session_calls, expected);

  session.CloseStore();
  EXPECT_EQ(library_.CountCalls(FakeKind::kSession, dispid::kSessionEnd, InvokeKind::kMethod), 1);
  EXPECT_FALSE(session.is_open());
  EXPECT_EQ(library_.LiveObjects(), 0);
}

TEST_F(StoreSessionWithLibraryTest, OpenFailureGivesTheLibraryTextOrNothing) {
  // The second round has an empty library text, which must reach the caller as it is, with no
  // general message put in its place.
  for (const std::u16string message : {u"Bad file.", u""}) {
    library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore)
                          .WithMessage(message));
    CStoreSession session;
    std::u16string error;
    EXPECT_FALSE(session.OpenStore(PathIn("a.pst"), u"", u"", error, 0));
    EXPECT_EQ(error, message);
  }
  // The owner window is still set after a failed open.
  const std::vector<fakes::FakeCall> calls = library_.Calls();
  // Finds the first open call. If there were none, open would equal the size and the assertion
  // would stop the test before calls[open + 1] is read.
  std::size_t open = 0;
  while (open < calls.size() && calls[open].Id != dispid::kSessionOpenOrCreateStore) ++open;
  ASSERT_LT(open + 1, calls.size());
  EXPECT_EQ(calls[open + 1].Id, dispid::kSessionOwnerWindow);
}

TEST_F(StoreSessionWithLibraryTest, RootComesFromTheFallbackWhenTheTopFolderIsMissing) {
  library_.AddStore(PathIn("a.pst"), u"A");
  // First way to lose the top folder: the property fails with an error. The root still comes from
  // the fallback, and "no top" must not leak into the caller's error text.
  library_.FailCall(
      fakes::FailGet(FakeKind::kStore, dispid::kStoreTopFolder).WithMessage(u"no top"));
  CStoreSession session;
  std::u16string error;
  EXPECT_TRUE(session.OpenStore(PathIn("a.pst"), u"", u"", error, 0));
  EXPECT_EQ(error, u"");

  // Second way: the call succeeds but hands back no object. That has to lead to the fallback just
  // as an error does.
  library_.FailCall(fakes::FailGet(FakeKind::kStore, dispid::kStoreTopFolder).ReturningEmpty());
  CStoreSession second;
  error.clear();
  EXPECT_TRUE(second.OpenStore(PathIn("a.pst"), u"", u"", error, 0));
  EXPECT_EQ(error, u"");
}

TEST_F(StoreSessionWithLibraryTest, NoRootGivesFalseWithTheLastRootFailure) {
  library_.AddStore(PathIn("a.pst"), u"A");
  // With both sources failing for good, the caller gets the text of the one that failed last,
  // "second", and not "first".
  library_.FailCall(
      fakes::FailGet(FakeKind::kStore, dispid::kStoreTopFolder).Always().WithMessage(u"first"));
  library_.FailCall(fakes::FailGet(FakeKind::kStore, dispid::kStoreFallbackTopFolder)
                        .Always()
                        .WithMessage(u"second"));
  CStoreSession session;
  std::u16string error;
  EXPECT_FALSE(session.OpenStore(PathIn("a.pst"), u"", u"", error, 0));
  EXPECT_EQ(error, u"second");
  EXPECT_TRUE(session.GetRootFolder().empty());
}

TEST_F(StoreSessionWithLibraryTest, FailuresOfSideCallsAreSwallowed) {
  library_.AddStore(PathIn("a.pst"), u"A");
  const std::pair<com::DispId, InvokeKind> side_calls[] = {
      {dispid::kSessionOwnerWindow, InvokeKind::kPropertyPut},
      {dispid::kSessionSwitchA, InvokeKind::kPropertyPut},
      {dispid::kSessionSwitchB, InvokeKind::kPropertyPut},
  };
  for (const auto& [id, kind] : side_calls) {
    // Always() is needed because one open sets the owner window three times; a failure spent by
    // the first would leave the other two untested.
    library_.FailCall(fakes::FakeFailure(FakeKind::kSession, id, kind).Always());
  }
  // Ending the session fails too, yet CloseStore must still leave the session closed and release
  // every object.
  library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionEnd).Always());
  CStoreSession session;
  std::u16string error;
  EXPECT_TRUE(session.OpenStore(PathIn("a.pst"), u"", u"", error, 5));
  EXPECT_EQ(error, u"");
  session.CloseStore();
  EXPECT_FALSE(session.is_open());
  EXPECT_EQ(library_.LiveObjects(), 0);
}

TEST_F(StoreSessionWithLibraryTest, UnreadableStoreNameLeavesTheStoreUnopened) {
  library_.AddStore(PathIn("a.pst"), u"A");
  library_.AddStore(PathIn("b.pst"), u"B");
  CStoreSession session;
  std::u16string error;
  ASSERT_TRUE(session.OpenStore(PathIn("a.pst"), u"", u"", error, 0));
  // Armed after a.pst is open, so it strikes while b.pst is being opened. A name left over from
  // a.pst would then be reported for the wrong store.
  library_.FailCall(fakes::FailGet(FakeKind::kStore, dispid::kStoreName));
  EXPECT_FALSE(session.OpenStore(PathIn("b.pst"), u"", u"", error, 0));
  EXPECT_EQ(session.GetStoreText(), u"");  // not the name of the store opened before
}

TEST_F(StoreSessionWithLibraryTest, PasswordProtectedStoreOpensOnlyWithTheRightPassword) {
  library_.AddStore(PathIn("locked.pst"), u"Locked", u"secret");
  struct Case {
    std::u16string password;
    std::optional<std::u16string> prompt_answer;
    bool has_prompt;
    bool opens;
  };
  // has_prompt tells two cases apart that both have no answer: no prompt is installed at all, or
  // one is installed and returns nullopt.
  const Case cases[] = {
      {u"secret", std::nullopt, false, true},
      {u"wrong", std::nullopt, false, false},
      {u"", std::nullopt, false, false},
      {u"", u"secret", true, true},
      {u"", u"nope", true, false},
      {u"", std::nullopt, true, false},  // the prompt was cancelled
  };
  for (const Case& c : cases) {
    // The callback holds a reference to the table row, which stays valid for the open made in this
    // round. Passing nullptr removes the prompt of the round before.
    library_.SetPasswordPrompt(c.has_prompt ? fakes::FakeStoreLibrary::PasswordPrompt(
                                                  [&c](std::int32_t) { return c.prompt_answer; })
                                            : nullptr);
    CStoreSession session;
    std::u16string error;
    EXPECT_EQ(session.OpenStore(PathIn("locked.pst"), u"", c.password, error, 1234), c.opens);
    EXPECT_EQ(error, c.opens ? u"" : fakes::kFakePasswordError);
  }
  // Every prompt belonged to the caller's window.
  for (std::int32_t window : library_.PromptedWindows()) EXPECT_EQ(window, 1234);
}

TEST(DispatchErrorTextTest, KeepsAtMost499UnitsAndNeverHalfAPair) {
  const std::u16string long_text(600, u'x');
  EXPECT_EQ(CStoreSession::DispatchErrorText(com::DispatchError(long_text)).size(), 499u);
  // 498 units and a pair make 500. A plain cut at 499 would keep the first half of the pair, so
  // the whole pair goes and 498 units remain.
  std::u16string paired(498, u'x');
  paired += u"\U0001F600";  // a surrogate pair across the limit
  EXPECT_EQ(CStoreSession::DispatchErrorText(com::DispatchError(paired)),
            std::u16string(498, u'x'));
  EXPECT_EQ(CStoreSession::DispatchErrorText(com::DispatchError(u"short")), u"short");
}

TEST(SafeReleaseTest, EmptiesTheHandle) {
  com::ApartmentScope apartment;
  fakes::FakeStoreLibrary library;
  DispatchHandle handle(com::CreateObject(kSessionProgId));
  // Both handles refer to one object, so the live count is 1 after the first release and falls to
  // 0 only after the second.
  DispatchHandle copy = handle;
  CStoreSession::SafeRelease(handle);
  EXPECT_TRUE(handle.empty());
  EXPECT_EQ(library.LiveObjects(), 1);  // the copy still holds its reference
  CStoreSession::SafeRelease(copy);
  EXPECT_EQ(library.LiveObjects(), 0);
  CStoreSession::SafeRelease(copy);  // an empty handle is fine
}

}  // namespace
}  // namespace zorvane::store
