// The whole merge process killed at random moments: whatever the moment, the new file is either
// not there yet (nothing was committed) or whole as of its last commit: it passes the strict
// check, every item in it reads, and it holds no more than a full run copies.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "cli/write_commands.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"
#include "tests/platform/test_folder.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";

void Generate(const std::string& path, std::uint64_t messages, std::uint64_t seed) {
  cli::GenerateOptions options;
  options.out_path = path;
  options.messages = messages;
  options.attachments_mb = 2;
  options.seed = seed;
  std::ostringstream out, err;
  ASSERT_EQ(cli::RunGenerate(options, false, out, err), 0) << err.str();
}

std::uint64_t MessagesIn(const std::string& path) {
  auto store = pst::Store::Open(path);
  EXPECT_TRUE(store.ok()) << store.message();
  if (!store.ok()) return 0;
  auto totals = pst::ReadEverything(**store);
  EXPECT_TRUE(totals.ok()) << totals.message();
  if (!totals.ok()) return 0;
  EXPECT_EQ(totals->damaged, std::vector<std::string>{}) << path;
  return totals->messages;
}

TEST(MergeKillTest, AKilledMergeLeavesNoFileOrAWholeCommittedOne) {
  TestFolder folder;
  Generate(folder / "a.pst", 150, 1);
  Generate(folder / "b.pst", 150, 2);
  const std::vector<std::string> args = {
      "--mode",     "merge", "--target-folder", folder.path(), "--store-name", "Kill",
      "--pst-name", "t",     "--quiet",         "a.pst",       "b.pst"};
  const auto start = std::chrono::steady_clock::now();
  {
    ChildProcess full(kMerge, args, folder.path());
    ASSERT_EQ(full.Wait(), 0) << full.Err();
  }
  const auto full_run = std::chrono::steady_clock::now() - start;
  const std::uint64_t all = MessagesIn(folder / "t.pst");
  ASSERT_GT(all, 0u);
  std::filesystem::remove(folder / "t.pst");

  std::mt19937 random(20261216);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(full_run).count();
  std::uniform_int_distribution<long> moment(0, span + span / 10);
  int with_file = 0;
  for (int kill = 0; kill < 300; ++kill) {
    {
      ChildProcess merge(kMerge, args, folder.path());
      ASSERT_TRUE(merge.started());
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      merge.Signal(SIGKILL);
      merge.Wait();
    }
    const std::string target = folder / "t.pst";
    if (std::filesystem::exists(target)) {
      ++with_file;
      SCOPED_TRACE("kill " + std::to_string(kill));
      EXPECT_EQ(pst::CheckPst(target, {.strict = true}), std::vector<std::string>{});
      EXPECT_LE(MessagesIn(target), all);
      std::filesystem::remove(target);
    }
    // A kill before the first commit may leave the hidden file being written; it never takes
    // the target's name.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().extension() == ".partial") std::filesystem::remove(entry.path());
    }
  }
  // The moments spread over the whole run: some kills came after a commit.
  EXPECT_GT(with_file, 0);
}

}  // namespace
}  // namespace zorvane::testing
