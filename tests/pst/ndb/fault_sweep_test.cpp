// A full disk, a failing disk and a failing flush at every point of writing a small store: each
// run reports the fault with its code, and the file left behind opens, checks clean and holds
// exactly the messages of its last commit (or is not there, when no commit was made).
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fault_file_system.h"
#include "platform/memory_file_system.h"
#include "pst/messaging/pst_check.h"
#include "tests/pst/ndb/store_scenario.h"

namespace zorvane::pst {
namespace {

using platform::Fault;

constexpr const char* kTarget = "/t/target.pst";
constexpr const char* kSource = "/t/source.pst";

// The source store, written once, fault-free, into `memory`.
void WriteSource(platform::MemoryFileSystem* memory) {
  int committed = 0;
  Status failure;
  ASSERT_TRUE(testing::WriteScenario(kSource, "", &committed, &failure, nullptr, memory).ok());
}

TEST(FaultSweepTest, EveryFaultIsReportedAndLeavesTheLastCommit) {
  platform::MemoryFileSystem clean_memory;
  WriteSource(&clean_memory);
  const std::vector<std::uint8_t> source = *clean_memory.Contents(kSource);

  // A fault-free run counts the writes and flushes to sweep over.
  std::uint64_t writes = 0, syncs = 0;
  {
    platform::FaultInjectingFileSystem counting(&clean_memory);
    int committed = 0;
    Status failure;
    ASSERT_TRUE(
        testing::WriteScenario(kTarget, kSource, &committed, &failure, nullptr, &counting).ok());
    writes = counting.writes();
    syncs = counting.syncs();
  }
  ASSERT_GT(writes, 40u) << writes;  // the pages of a commit are gathered into few writes

  struct Kind {
    Fault::Kind kind;
    StatusCode code;
    std::uint64_t points;  // over how many operations
  } kinds[] = {{Fault::Kind::kNoSpace, StatusCode::kNoSpace, writes},
               {Fault::Kind::kIOError, StatusCode::kIOError, writes},
               {Fault::Kind::kShortWrite, StatusCode::kNoSpace, writes},
               {Fault::Kind::kSyncFailure, StatusCode::kIOError, syncs}};
  int cases = 0;
  for (const Kind& k : kinds) {
    for (std::uint64_t at = 1; at <= k.points; ++at) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(k.kind)) + " at operation " +
                   std::to_string(at));
      ++cases;
      platform::MemoryFileSystem memory;
      memory.SetContents(kSource, source);
      platform::FaultInjectingFileSystem faulty(&memory, {k.kind, at});
      int committed = 0;
      Status failure;
      Status run;
      run = testing::WriteScenario(kTarget, kSource, &committed, &failure, nullptr, &faulty);
      ASSERT_TRUE(faulty.fired());
      ASSERT_FALSE(run.ok()) << "a run with a failed write reported success";
      EXPECT_EQ(run.code(), k.code) << run.message();
      EXPECT_EQ(failure.code(), k.code) << failure.message();
      EXPECT_NE(run.message().find(kTarget), std::string::npos) << run.message();

      if (!memory.Contents(kTarget)) {
        EXPECT_EQ(committed, 0) << "a committed file is missing";
        EXPECT_EQ(memory.Contents("/t/.target.pst." + std::to_string(::getpid()) + ".partial"),
                  std::nullopt)
            << "the unnamed file was left behind";
        continue;
      }
      std::string error;
      const int held = testing::CountMessages(kTarget, &error, &memory);
      // A flush that fails after the header was written leaves it unknown whether the commit is
      // durable: the file may hold it, but never less than the last commit reported.
      if (k.kind == Fault::Kind::kSyncFailure) {
        EXPECT_GE(held, committed) << error;
      } else {
        EXPECT_EQ(held, committed) << error;
      }
      const CheckReport report = CheckPstReport(kTarget, {.file_system = &memory});
      for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
    }
  }
  RecordProperty("cases", cases);
  EXPECT_GE(cases, 150);
}

}  // namespace
}  // namespace zorvane::pst

namespace zorvane::pst {
namespace {

// Reading every block of a store whose file is cut while it is read: errors with the kChanged
// code, never a crash or a wrong success. (A file rewritten in place is the platform tests'.)
TEST(ChangingSourceTest, ASourceCutWhileReadGivesChanged) {
  platform::MemoryFileSystem memory;
  WriteSource(&memory);
  const std::uint64_t size = memory.Contents(kSource)->size();
  auto db = NodeDatabase::Open(kSource, &memory);
  ASSERT_TRUE(db.ok()) << db.message();
  std::vector<Bid> bids;
  ASSERT_TRUE((*db)
                  ->ForEachBlock([&](const BlockEntry& e) {
                    bids.push_back(e.ref.bid);
                    return true;
                  })
                  .ok());
  memory.Resize(kSource, size / 3);
  int changed = 0;
  for (Bid bid : bids) {
    auto block = (*db)->ReadBlock(bid);
    if (block.ok()) continue;
    EXPECT_EQ(block.status().code(), StatusCode::kChanged) << block.message();
    ++changed;
  }
  EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace zorvane::pst
