// A run that ends before it has walked everything (stopped, or its target failed) still accounts
// for every item of every source it opened, in exactly one count, and names the sources it never
// began with the reason.
#include <gtest/gtest.h>

#include "com/dispids.h"
#include "tests/engine/engine_test_support.h"

namespace zorvane::engine {
namespace {

namespace dispid = com::dispid;
using fakes::FakeKind;

class NotReachedTest : public EngineTest {
 protected:
  // a.pst: 3 + 2 + 1 items in three folders (one below another); b.pst: 2 items.
  void TwoSources() {
    fakes::FakeStore& a = AddSource("a.pst", u"A");
    a.Root->AddFolder(u"Inbox").AddItems(3, u"a-inbox").AddFolder(u"Old").AddItems(1, u"a-old");
    a.Root->AddFolder(u"Sent").AddItems(2, u"a-sent");
    AddSource("b.pst", u"B").Root->AddFolder(u"Inbox").AddItems(2, u"b-inbox");
  }
  static std::int64_t Counted(const SourceReport& source) {
    return source.ItemsCopied + source.ItemsNotCopied + source.ItemsFiltered +
           source.DuplicatesSkipped;
  }
};

struct Ending {
  const char* name;
  bool stop;  // else the disk is full
  int after;  // items copied before it happens
};

class NotReachedEndings : public NotReachedTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(NotReachedEndings, EveryItemOfAnOpenedSourceIsInExactlyOneCount) {
  const Ending& c = GetParam();
  TwoSources();
  int copies = 0;
  if (c.stop) {
    library_.OnCall([this, &copies, &c](const fakes::FakeCall& call) {
      if (call.Object == FakeKind::kItem && call.Id == dispid::kItemCopyInto &&
          ++copies == c.after + 1) {
        job_.RequestStop();
      }
    });
  } else {
    library_.FailCall(fakes::FailMethod(FakeKind::kItem, dispid::kSave)
                          .After(c.after)
                          .WithMessage(u"No space left on device")
                          .WithCode(com::ErrorCode::kDiskFull));
  }
  EXPECT_EQ(Run(), c.stop ? MergeOutcome::kStopped : MergeOutcome::kMergedWithErrors);
  const MergeReport& report = job_.Report();
  ASSERT_EQ(report.Sources.size(), 2u);
  const SourceReport& a = report.Sources[0];
  ASSERT_TRUE(a.Opened);
  // Not reached counts as not copied when the target failed; after a stop it is a count apart.
  const std::int64_t apart = c.stop ? a.ItemsNotReached : 0;
  EXPECT_EQ(Counted(a) + apart, 6);
  EXPECT_GT(a.ItemsNotReached, 0);
  EXPECT_NE(a.NotReached.find(c.stop ? u"stopped" : u"could not be written"), std::u16string::npos);
  // The second source was never begun: named with the reason, not as one that failed to open.
  const SourceReport& b = report.Sources[1];
  EXPECT_FALSE(b.Opened);
  EXPECT_TRUE(b.OpenError.empty());
  EXPECT_EQ(b.NotReached, a.NotReached);
  EXPECT_EQ(report.SourcesNotOpened(), 0);
  EXPECT_EQ(report.SourcesNotReached(), 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, NotReachedEndings,
                         ::testing::Values(Ending{"FullDiskAtTheFirstItem", false, 0},
                                           Ending{"FullDiskInTheFirstFolder", false, 2},
                                           Ending{"FullDiskInTheSubfolder", false, 3},
                                           Ending{"StopInTheFirstFolder", true, 1},
                                           Ending{"StopInTheLastFolder", true, 4}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorvane::engine
