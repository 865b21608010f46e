// A process writing a store is killed at random moments, the first commit included: whatever is
// left under the target's name opens, checks clean (maps and header agreeing, or the maps marked
// as being changed) and holds a prefix of what was written, at least up to the last commit the
// writer reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "pst/messaging/pst_check.h"
#include "tests/pst/ndb/store_scenario.h"
#include "tests/support/kill_loop.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::Killed;
using zorvane::testing::KillLoop;
using zorvane::testing::TestFolder;

// The message count of the driver's last "committed N" line, or -1 before its first commit.
int LastCommit(const std::string& output) {
  int committed = -1;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("committed ", 0) == 0) committed = std::atoi(line.c_str() + 10);
  }
  return committed;
}

TEST(KillTest, EveryKilledWriterLeavesACommittedPrefix) {
  constexpr int kKills = 300;
  TestFolder folder;
  const std::string path = folder / "k.pst";
  KillLoop loop(SCENARIO_DRIVER, {path}, folder.path(), 12345);
  // A fault-free run to learn how long a whole write takes here.
  {
    std::string err;
    ASSERT_EQ(loop.RunWhole(&err), 0) << err;
    std::filesystem::remove(path);
  }
  int absent = 0;
  for (int kill_point = 0; kill_point < kKills; ++kill_point) {
    // Anywhere from the creation of the file (a fifth of the points fall in the first commit's
    // time) to just past the end of the write.
    const Killed killed = loop.KillAtRandomMoment(kill_point % 5 == 0);
    ASSERT_TRUE(killed.started);
    const int committed = LastCommit(killed.out);

    SCOPED_TRACE("kill " + std::to_string(kill_point) + " after " +
                 std::to_string(killed.moment.count()) +
                 " us, last commit reported: " + std::to_string(committed));
    if (!std::filesystem::exists(path)) {
      EXPECT_LT(committed, 0) << "a reported commit is missing";
      ++absent;
      continue;
    }
    std::string error;
    const int held = testing::CountMessages(path, &error);
    ASSERT_GE(held, 0) << error;
    EXPECT_GE(held, std::max(committed, 0));
    EXPECT_EQ(held % 2, 0) << "messages outside a commit";
    const CheckReport report = CheckPstReport(path);
    for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
    std::filesystem::remove(path);
  }
  // Some kills must have landed before the first commit and some after it.
  EXPECT_GT(absent, 0);
  EXPECT_LT(absent, kKills);
}

}  // namespace
}  // namespace zorvane::pst
