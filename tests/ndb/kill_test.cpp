// A process writing a store is killed at random moments, the first commit included: whatever is
// left under the target's name opens, checks clean (maps and header agreeing, or the maps marked
// as being changed) and holds a prefix of what was written, at least up to the last commit the
// writer reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "pst/messaging/pst_check.h"
#include "tests/ndb/store_scenario.h"

namespace zorvane::pst {
namespace {

int g_report_fd = -1;

void ReportCommit(int messages) {
  const char byte = static_cast<char>(messages);
  (void)!::write(g_report_fd, &byte, 1);
}

TEST(KillTest, EveryKilledWriterLeavesACommittedPrefix) {
  constexpr int kKills = 300;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("zorvane-kill-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(folder);
  std::mt19937 random(12345);
  // A fault-free run to learn how long a whole write takes here.
  const auto start = std::chrono::steady_clock::now();
  {
    int committed = 0;
    Status failure;
    ASSERT_TRUE(testing::WriteScenario(folder + "/timing.pst", "", &committed, &failure).ok());
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  int absent = 0;
  for (int kill_point = 0; kill_point < kKills; ++kill_point) {
    const std::string path = folder + "/k" + std::to_string(kill_point) + ".pst";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      g_report_fd = fds[1];
      int committed = 0;
      Status failure;
      Status s = testing::WriteScenario(path, "", &committed, &failure, ReportCommit);
      ::_exit(s.ok() ? 0 : 1);
    }
    ::close(fds[1]);
    // Anywhere from the creation of the file (a fifth of the points fall in the first commit's
    // time) to just past the end of the write.
    const long delay = kill_point % 5 == 0
                           ? static_cast<long>(random() % std::max<long>(1, whole / 8))
                           : static_cast<long>(random() % (whole + whole / 10 + 1));
    ::usleep(static_cast<useconds_t>(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    int committed = -1;
    char byte;
    while (::read(fds[0], &byte, 1) == 1) committed = byte;
    ::close(fds[0]);

    SCOPED_TRACE("kill " + std::to_string(kill_point) + " after " + std::to_string(delay) +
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
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorvane::pst
