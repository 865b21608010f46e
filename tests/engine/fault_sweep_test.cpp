// Every library call of a small merge, made to fail in its turn, one at a time: the run always
// ends, releases every library object before it reports completion, counts exactly the items
// the target holds as of its last commit, and reports success only when every item arrived.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

#include "store/dispids.h"
#include "tests/engine/engine_test_support.h"

namespace zorvane::engine {
namespace {

struct SweepResult {
  MergeOutcome outcome = MergeOutcome::kSuccess;
  std::int64_t reported_copied = 0;
  std::size_t items_in_target = 0;
  int live_at_completion = -1;
  std::vector<fakes::FakeCall> calls;
};

// Items the target holds as of its last commit.
std::size_t CountItems(const fakes::FakeFolder& folder) {
  std::size_t count = 0;
  for (const auto& item : folder.Items) count += item->Committed ? 1 : 0;
  for (const auto& sub : folder.Subfolders) count += CountItems(*sub);
  return count;
}

constexpr std::size_t kSourceItems = 6;

SweepResult RunScenario(std::int32_t mode, const std::optional<fakes::FakeFailure>& failure) {
  testing::TestFolder folder;
  fakes::FakeStoreLibrary library;
  fakes::RecordingDisplay display;
  MergeOptions options;
  options.TargetFolder = com::Utf8ToUtf16(folder.path());
  options.PstName = u"Merged";
  options.StoreName = u"Merged";
  options.Mode = mode;
  MergeJob job(display);
  job.Options = &options;

  fakes::FakeStore& a = library.AddStore(com::Utf8ToUtf16(folder / "a.pst"), u"A");
  a.Root->AddFolder(u"Inbox").AddItems(2, u"a-inbox").AddFolder(u"Projects").AddItems(1, u"a-p");
  a.Root->AddFolder(u"Contacts", u"IPF.Contact").AddItems(1, u"a-c");
  fakes::FakeStore& b = library.AddStore(com::Utf8ToUtf16(folder / "b.pst"), u"B");
  b.Root->AddFolder(u"Contacts", u"IPM.Contact").AddItems(2, u"b-c");
  job.SourceList = {a.Path, b.Path};
  if (failure) library.FailCall(*failure);

  SweepResult result;
  job.SetCompletionCallback([&](MergeJob&) { result.live_at_completion = library.LiveObjects(); });
  EXPECT_TRUE(job.Start());
  job.Finish();
  result.outcome = job.Outcome();
  result.reported_copied = job.Report().ItemsCopied();
  if (const fakes::FakeStore* target = library.FindStore(com::Utf8ToUtf16(folder / "Merged.pst"))) {
    result.items_in_target = CountItems(*target->Root);
  }
  result.calls = library.Calls();
  return result;
}

// Calls whose answer is an object that may also come back empty. An empty subfolder or item
// collection is the library's way of saying there is nothing, so those are left out.
bool AnswersAnObject(const fakes::FakeCall& call) {
  using fakes::FakeKind;
  namespace dispid = store::dispid;
  switch (call.Object) {
    case FakeKind::kSession:
      return call.Id == dispid::kSessionStores;
    case FakeKind::kStoreCollection:
      return call.Id == dispid::kStoresDefaultStore;
    case FakeKind::kStore:
      return call.Id == dispid::kStoreTopFolder || call.Id == dispid::kStoreFallbackTopFolder;
    case FakeKind::kFolderCollection:
    case FakeKind::kItemCollection:
      return call.Id != dispid::kCollectionCount;
    default:
      return false;
  }
}

TEST(FaultSweepTest, AnySingleFailingCallIsContained) {
  for (const std::int32_t mode : {MergeModeJoin, MergeModeMerge}) {
    const SweepResult baseline = RunScenario(mode, std::nullopt);
    ASSERT_EQ(baseline.outcome, MergeOutcome::kSuccess);
    ASSERT_EQ(baseline.items_in_target, kSourceItems);

    std::map<std::tuple<fakes::FakeKind, com::DispId, com::InvokeKind>, int> seen;
    for (const fakes::FakeCall& call : baseline.calls) {
      const int earlier = seen[{call.Object, call.Id, call.Kind}]++;
      for (const bool empty : {false, true}) {
        if (empty && !AnswersAnObject(call)) continue;
        fakes::FakeFailure failure =
            fakes::FakeFailure(call.Object, call.Id, call.Kind).After(earlier);
        if (empty) failure.ReturningEmpty();
        const SweepResult result = RunScenario(mode, failure);
        SCOPED_TRACE(::testing::Message()
                     << "mode " << mode << ", call 0x" << std::hex << call.Id << std::dec << " on "
                     << com::Utf16ToUtf8(call.Owner) << " #" << earlier
                     << (empty ? " answering empty" : " failing"));
        EXPECT_EQ(result.live_at_completion, 0);
        EXPECT_EQ(static_cast<std::size_t>(result.reported_copied), result.items_in_target);
        if (result.outcome == MergeOutcome::kSuccess) {
          EXPECT_EQ(result.items_in_target, kSourceItems);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zorvane::engine
