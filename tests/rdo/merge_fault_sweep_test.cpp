// A whole merge, engine and library together, with the disk made to fail at one write or flush
// after another (full, failing, a short write, a failing flush): in every case the run reports
// the fault and does not claim success, the new file (when one was committed) passes the strict
// check, and the items the report counts as copied are exactly those pypff finds in it (after a
// failing flush, at most those: what no flush confirmed is not claimed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "engine/merge_job.h"
#include "platform/fault_file_system.h"
#include "pst/messaging/pst_check.h"
#include "tests/fakes/recording_display.h"
#include "tests/rdo/rdo_test_support.h"
#include "tests/support/generate.h"
#include "tests/support/readers.h"

namespace zorvane::rdo {
namespace {

using platform::Fault;

using zorvane::testing::kPython;
const std::string kCount = ZORVANE_SOURCE_DIR "/tests/cli/merge/pypff_count.py";

long PypffCount(const std::string& file) {
  const std::string command = kPython + " '" + kCount + "' '" + file + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  return read && status == 0 ? std::atol(line) : -1;
}

class MergeFaultSweepTest : public testing::RdoTest {
 protected:
  void Generate(const std::string& name, std::uint64_t seed) {
    zorvane::testing::Generate({.out_path = folder_ / name, .messages = 40, .seed = seed});
  }

  // Runs one merge into `name`.pst over `fs`; answers the outcome.
  engine::MergeOutcome Merge(platform::FileSystem* fs, const std::u16string& name,
                             std::int64_t* copied) {
    testing::ScopedStoreLibraryOn library(fs);
    fakes::RecordingDisplay display;
    engine::MergeOptions options;
    options.Files = fs;
    options.TargetFolder = com::Utf8ToUtf16(folder_.path());
    options.PstName = name;
    options.StoreName = u"Sweep";
    options.Mode = engine::MergeModeMerge;
    engine::MergeJob job(display);
    job.Options = &options;
    job.SourceList = {com::Utf8ToUtf16(folder_ / "a.pst"), com::Utf8ToUtf16(folder_ / "b.pst")};
    EXPECT_TRUE(job.Start());
    job.Finish();
    *copied = job.Report().ItemsCopied();
    return job.Outcome();
  }
};

TEST_F(MergeFaultSweepTest, EveryWriteAndFlushFailingInTurnIsToldTruthfully) {
  if (!zorvane::testing::HavePypff()) GTEST_SKIP() << "pypff is not installed";
  Generate("a.pst", 1);
  Generate("b.pst", 2);
  platform::FaultInjectingFileSystem counting(&platform::FileSystem::Default());
  std::int64_t copied = 0;
  ASSERT_EQ(Merge(&counting, u"clean", &copied), engine::MergeOutcome::kSuccess);
  ASSERT_EQ(PypffCount(folder_ / "clean.pst"), copied);
  const std::uint64_t writes = counting.writes();
  const std::uint64_t syncs = counting.syncs();
  ASSERT_GT(writes, 10u);

  std::vector<Fault> faults;
  const std::uint64_t step = std::max<std::uint64_t>(1, writes / 70);
  for (std::uint64_t at = 1; at <= writes; at += step) {
    for (Fault::Kind kind :
         {Fault::Kind::kNoSpace, Fault::Kind::kIOError, Fault::Kind::kShortWrite}) {
      faults.push_back({kind, at});
    }
  }
  for (std::uint64_t at = 1; at <= syncs; ++at) faults.push_back({Fault::Kind::kSyncFailure, at});
  // Every write and flush of the run, or 70 writes spread over it when there are more. A commit's
  // pages go down in few writes, so a small run makes few.
  ASSERT_GE(faults.size(), 60u) << writes << " writes, " << syncs << " flushes";

  int index = 0;
  for (const Fault& fault : faults) {
    const std::string name = "t" + std::to_string(index++);
    SCOPED_TRACE(name + ": fault kind " + std::to_string(static_cast<int>(fault.kind)) + " at " +
                 std::to_string(fault.at));
    platform::FaultInjectingFileSystem failing(&platform::FileSystem::Default(), fault);
    const engine::MergeOutcome outcome = Merge(&failing, com::Utf8ToUtf16(name), &copied);
    if (!failing.fired()) continue;
    EXPECT_NE(outcome, engine::MergeOutcome::kSuccess);
    const std::string target = folder_ / (name + ".pst");
    if (!std::filesystem::exists(target)) {
      EXPECT_EQ(copied, 0);
      continue;
    }
    EXPECT_EQ(pst::CheckPst(target, {.strict = true}), std::vector<std::string>{});
    if (fault.kind == Fault::Kind::kSyncFailure) {
      // A failing flush after a commit's header was written leaves that commit's durability
      // unknown: the report counts only what a flush confirmed, so it may say less, never more.
      EXPECT_GE(PypffCount(target), copied);
    } else {
      EXPECT_EQ(PypffCount(target), copied);
    }
    std::filesystem::remove(target);
  }
}

}  // namespace
}  // namespace zorvane::rdo
