// Kills a writing process at random moments and checks that every file left behind opens, with
// our reader and with pffinfo, and holds a prefix of what was written: at least everything up to
// the last commit the writer reported. ZORVANE_KILL_POINTS sets how many kills (default 24).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>

#include "pst/messaging/pst_check.h"
#include "tests/pst_writer/writer_fixture.h"

namespace zorvane::pst {
namespace {

using testing::ScratchFolder;

// Starts the driver; returns its pid and the read end of its stdout.
pid_t Spawn(const std::string& path, int* out_fd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(PST_WRITE_DRIVER, PST_WRITE_DRIVER, path.c_str(), "--folders", "100000", "--commit-every",
          "3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  *out_fd = fds[0];
  return pid;
}

// Folder names below `folder`, recursively.
void Names(const NodeDatabase& db, Nid folder, std::set<std::string>* names, std::string* error) {
  auto node = db.OpenNode(format::SiblingNid(folder, format::kNidTypeHierarchyTable));
  if (!node.ok()) {
    *error = node.message();
    return;
  }
  auto table = TableContext::Open(*node);
  if (!table.ok()) {
    *error = table.message();
    return;
  }
  for (std::size_t r = 0; r < table->row_count(); ++r) {
    auto row = table->ReadRow(r);
    if (!row.ok()) {
      *error = row.message();
      return;
    }
    for (const PropertyValue& v : row->values) {
      if (v.id == 0x3001) names->insert(Utf16LeToUtf8(v.data));
    }
    Names(db, row->row_id, names, error);
  }
}

TEST(KillTest, EveryKilledFileOpensAndHoldsAPrefix) {
  int points = 24;
  if (const char* env = std::getenv("ZORVANE_KILL_POINTS")) points = std::max(1, std::atoi(env));
  bool pffinfo = testing::HaveTool("pffinfo");
  ScratchFolder dir;
  std::mt19937 random(std::random_device{}());
  for (int point = 0; point < points; ++point) {
    std::string path = dir.File("kill" + std::to_string(point) + ".pst");
    int fd = -1;
    pid_t pid = Spawn(path, &fd);
    ASSERT_GT(pid, 0);
    // Wait for a random number of commits, then a random fraction of one more.
    long wanted = 1 + static_cast<long>(random() % 40);
    long committed = -1;
    std::string pending;
    char buffer[256];
    while (committed < wanted) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (line.rfind("committed ", 0) == 0) committed = std::atol(line.c_str() + 10);
      }
    }
    usleep(static_cast<useconds_t>(random() % 4000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Commits reported after the last read may also have happened; never fewer.
    close(fd);
    ASSERT_GE(committed, 0) << "the driver never committed";

    SCOPED_TRACE("kill point " + std::to_string(point) + " after commit " +
                 std::to_string(committed));
    auto db = NodeDatabase::Open(path);
    ASSERT_TRUE(db.ok()) << db.message();
    std::set<std::string> names;
    std::string error;
    Names(**db, 0x8022, &names, &error);
    ASSERT_EQ(error, "");
    names.erase("Deleted Items");
    long held = static_cast<long>(names.size());
    EXPECT_GE(held, committed);
    for (long i = 1; i <= held; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Folder %05ld", i);
      EXPECT_TRUE(names.count(name)) << name << " missing from a file holding " << held;
    }
    // Whatever the moment of the kill, maps and header agree and nothing else is wrong.
    EXPECT_EQ(CheckPst(path, {.strict = true}), std::vector<std::string>{});
    if (pffinfo) {
      auto r = testing::Run("pffinfo '" + path + "'");
      EXPECT_EQ(r.status, 0) << r.output;
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace zorvane::pst
