// The whole merge process killed at random moments: whatever the moment, the new file is either
// not there yet (nothing was committed) or whole as of its last commit: it passes the strict
// check, every item in it reads, and it holds no more than a full run copies.
#include <gtest/gtest.h>

#include <filesystem>

#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"
#include "tests/support/generate.h"
#include "tests/support/kill_loop.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";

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
  Generate({.out_path = folder / "a.pst", .messages = 150, .attachments_mb = 2, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 150, .attachments_mb = 2, .seed = 2});
  const std::vector<std::string> args = {
      "--mode",     "merge", "--target-folder", folder.path(), "--store-name", "Kill",
      "--pst-name", "t",     "--quiet",         "a.pst",       "b.pst"};
  KillLoop loop(kMerge, args, folder.path(), 20261216);
  std::string err;
  ASSERT_EQ(loop.RunWhole(&err), 0) << err;
  const std::uint64_t all = MessagesIn(folder / "t.pst");
  ASSERT_GT(all, 0u);
  std::filesystem::remove(folder / "t.pst");

  int with_file = 0;
  for (int kill = 0; kill < 300; ++kill) {
    const Killed killed = loop.KillAtRandomMoment();
    ASSERT_TRUE(killed.started);
    const std::string target = folder / "t.pst";
    if (std::filesystem::exists(target)) {
      ++with_file;
      SCOPED_TRACE("kill " + std::to_string(kill) + " after " +
                   std::to_string(killed.moment.count()) + " us");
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
