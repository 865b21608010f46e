// Kills a writing process at random moments and checks that every file left behind opens, with
// our reader and with pffinfo, and holds a prefix of what was written: at least everything up to
// the last commit the writer reported. ZORVANE_KILL_POINTS sets how many kills (default 24).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "pst/messaging/pst_check.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/support/kill_loop.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::Killed;
using zorvane::testing::KillLoop;
using zorvane::testing::TestFolder;

// The folder count of the driver's last "committed N" line, or -1 before its first commit.
long LastCommit(const std::string& output) {
  long committed = -1;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("committed ", 0) == 0) committed = std::atol(line.c_str() + 10);
  }
  return committed;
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
  TestFolder dir;
  const std::string path = dir / "kill.pst";
  KillLoop loop(PST_WRITE_DRIVER, {path, "--folders", "100000", "--commit-every", "3"}, dir.path(),
                std::random_device{}());
  for (int point = 0; point < points; ++point) {
    // Wait for a random number of commits, then a random fraction of one more.
    const long wanted = 1 + static_cast<long>(loop.Random(40));
    bool reached = false;
    const Killed killed =
        loop.KillAfterOutput([wanted](const std::string& out) { return LastCommit(out) >= wanted; },
                             std::chrono::microseconds(4000), &reached);
    ASSERT_TRUE(killed.started);
    // Every commit the driver reported before it died is durable.
    const long committed = LastCommit(killed.out);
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
