// An append into a copy of a real Outlook file killed at random moments: whatever the moment,
// the file passes the check (and breaks no strict rule the original did not), every item it
// held is there as before, and the new items are ones a full run adds, each readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"
#include "tests/cli/merge/into/into_fixture.h"
#include "tests/support/kill_loop.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

bool ReadsWhole(const std::string& path) {
  auto store = pst::Store::Open(path);
  if (!store.ok()) return false;
  auto totals = pst::ReadEverything(**store);
  return totals.ok() && totals->damaged.empty();
}

// The lines of `all` left once each line of `part` is taken out once.
std::vector<std::string> Minus(std::vector<std::string> all, const std::vector<std::string>& part) {
  for (const std::string& line : part) {
    auto at = std::find(all.begin(), all.end(), line);
    if (at != all.end()) all.erase(at);
  }
  return all;
}

TEST(MergeIntoKillTest, AKilledAppendKeepsTheOldItemsAndACommittedPrefix) {
  if (!HavePypff()) GTEST_SKIP() << "pypff is not installed";
  const std::string sample = SamplePath("outlook-dist-list.pst");
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "sample PSTs not found";
  TestFolder folder;
  Generate({.out_path = folder / "b.pst",
            .messages = 150,
            .attachments_mb = 2,
            .contacts = 3,
            .seed = 2,
            .store_name = "B"});
  const auto original = PypffMessages(sample, folder.path());
  const auto strict_before = StrictProblems(sample);
  const std::vector<std::string> args = {"--mode", "merge", "--quiet", "--into", "t.pst", "b.pst"};
  auto fresh_copy = [&] {
    std::filesystem::remove(folder / "t.pst");
    std::filesystem::copy_file(sample, folder / "t.pst");
  };

  fresh_copy();
  KillLoop loop(kMerge, args, folder.path(), 20261217);
  ASSERT_EQ(loop.RunWhole(), 0);
  const auto added_by_full_run =
      Fields(Minus(PypffMessages(folder / "t.pst", folder.path()), original));
  ASSERT_EQ(added_by_full_run.size(), PypffMessages(folder / "b.pst", folder.path()).size());

  int with_new_items = 0;
  for (int kill = 0; kill < 300; ++kill) {
    fresh_copy();
    const Killed killed = loop.KillAtRandomMoment();
    ASSERT_TRUE(killed.started);
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " +
                 std::to_string(killed.moment.count()) + " us");
    const std::string target = folder / "t.pst";
    ASSERT_EQ(pst::CheckPst(target), std::vector<std::string>{});
    EXPECT_EQ(StrictProblems(target), strict_before);
    EXPECT_TRUE(ReadsWhole(target));
    const auto after = PypffMessages(target, folder.path());
    ASSERT_TRUE(ContainsAll(after, original));
    const auto added = Fields(Minus(after, original));
    EXPECT_TRUE(ContainsAll(added_by_full_run, added));
    if (!added.empty()) ++with_new_items;
  }
  // The moments spread over the whole run: some kills came after a commit.
  EXPECT_GT(with_new_items, 0);
}

}  // namespace
}  // namespace zorvane::testing
