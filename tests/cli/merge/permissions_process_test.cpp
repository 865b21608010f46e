// The programs as a user on a shared machine runs them: what they write is no more open than
// what they were given, and a run that runs out of memory says so and leaves no empty file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pst/messaging/pst_check.h"
#include "tests/support/files.h"
#include "tests/support/generate.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kPst = ZORVANE_BINARY_DIR "/cli/zorvane-pst";

std::string Octal(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "0%03o", mode);
  return text;
}

// ls -l after a merge of sources readable by their owner alone shows -rw------- for the new
// file, every split part and the report; wider sources and umasks give what cp would.
TEST(PermissionsProcessTest, TheMergedFileItsPartsAndItsReportAreNoMoreOpenThanTheSources) {
  TestFolder folder;
  Generate({.out_path = folder / "a.pst", .messages = 10, .attachments_mb = 3, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 10, .attachments_mb = 3, .seed = 2});
  struct Case {
    std::uint32_t a, b;
    mode_t umask;
    std::uint32_t expected;
  } cases[] = {{0600, 0600, 022, 0600},
               {0640, 0644, 022, 0640},
               {0644, 0644, 022, 0644},
               {0644, 0644, 027, 0640}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Octal(c.a) + " " + Octal(c.b) + " umask " + Octal(c.umask));
    ASSERT_EQ(::chmod((folder / "a.pst").c_str(), c.a), 0);
    ASSERT_EQ(::chmod((folder / "b.pst").c_str(), c.b), 0);
    const std::string name = "all" + std::to_string(run++);
    std::string out, err;
    {
      ScopedUmask mask(c.umask);
      ASSERT_EQ(RunProgram(kMerge,
                           {"-q", "--max-size", "2M", "--json", name + ".json", "a.pst", "b.pst",
                            "-o", name + ".pst"},
                           folder.path(), &out, &err),
                0)
          << err;
    }
    EXPECT_EQ(ModeOf(folder / (name + ".pst")), c.expected);
    EXPECT_EQ(ModeOf(folder / (name + "1.pst")), c.expected);  // a split part
    EXPECT_EQ(ModeOf(folder / (name + ".json")), c.expected);
    std::ifstream in(folder / (name + ".json"));
    const std::string report((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(report.find("\"target_mode\":\"" + Octal(c.expected) + "\""), std::string::npos)
        << report;
  }
}

// zorvane-pst copy follows the rule over its sources; generate, which has none, gives what any
// new file gets.
TEST(PermissionsProcessTest, CopyAndGenerateFollowTheSameRule) {
  TestFolder folder;
  Generate({.out_path = folder / "a.pst", .messages = 3, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 3, .seed = 2});
  ASSERT_EQ(::chmod((folder / "a.pst").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((folder / "b.pst").c_str(), 0604), 0);
  ScopedUmask mask(002);
  std::string err;
  ASSERT_EQ(RunProgram(kPst, {"copy", "c.pst", "a.pst", "b.pst"}, folder.path(), nullptr, &err), 0)
      << err;
  EXPECT_EQ(ModeOf(folder / "c.pst"), 0600u);
  ASSERT_EQ(
      RunProgram(kPst, {"generate", "g.pst", "--messages", "2"}, folder.path(), nullptr, &err), 0)
      << err;
  EXPECT_EQ(ModeOf(folder / "g.pst"), 0664u);
}

// Two runs started at once for one -o name: whatever the timing, each run that says it made a
// file made it and it is there afterwards, no two claim the same file, and nothing is left
// behind: the loser never removes the winner's file.
TEST(NameRaceProcessTest, TwoRunsForOneNameNeverLoseTheWinnersFile) {
  TestFolder folder;
  Generate({.out_path = folder / "a.pst", .messages = 20, .attachments_mb = 1, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 20, .seed = 2});
  std::filesystem::create_directory(folder / "w1");
  std::filesystem::create_directory(folder / "w2");
  int successes = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::vector<std::string> args = {"-q", "../a.pst", "../b.pst", "-o", "../out.pst"};
    ChildProcess first(kMerge, args, folder / "w1");
    ChildProcess second(kMerge, args, folder / "w2");
    ASSERT_TRUE(first.started() && second.started());
    const int statuses[] = {first.Wait(), second.Wait()};
    const std::string errors[] = {first.Err(), second.Err()};
    int made = 0;
    for (int i = 0; i < 2; ++i) {
      // A run that finds the name taken before it starts, or when it creates its file, merges
      // nothing (2). One that loses the name at its first commit, after it began copying, ends
      // with its items counted as not copied (1). Either way it makes no file and removes none.
      EXPECT_TRUE(statuses[i] == 0 || statuses[i] == 1 || statuses[i] == 2)
          << statuses[i] << errors[i];
      if (statuses[i] == 2) {
        EXPECT_NE(errors[i].find("exists"), std::string::npos) << errors[i];
      }
      made += statuses[i] == 0 ? 1 : 0;
    }
    successes += made;
    // Each run that made a file named its own: out.pst, or out1.pst when the other's was there.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".partial")) << name;
      if (name.starts_with("out")) files.push_back(entry.path().string());
    }
    EXPECT_EQ(files.size(), static_cast<std::size_t>(made));
    for (const std::string& file : files) {
      EXPECT_EQ(pst::CheckPst(file, {.strict = true}), std::vector<std::string>{}) << file;
      std::filesystem::remove(file);
    }
  }
  EXPECT_GE(successes, 12);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A merge under address-space limits from too small to start up to enough: whatever the limit,
// it never shows a bare "std::bad_alloc", says "out of memory" when memory ran out, and never
// leaves an empty new file or a temporary behind when nothing was merged.
TEST(OutOfMemoryProcessTest, ARunThatRunsOutOfMemorySaysSoAndLeavesNoEmptyFile) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TestFolder folder;
  Generate({.out_path = folder / "a.pst", .messages = 40, .attachments_mb = 2, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 40, .seed = 2});
  int out_of_memory = 0;
  for (int megabytes = 8; megabytes <= 128; megabytes += 2) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    std::string out, err;
    const int status = RunProgram(
        "/usr/bin/prlimit",
        {"--as=" + std::to_string(megabytes << 20), kMerge, "a.pst", "b.pst", "-o", "out.pst"},
        folder.path(), &out, &err);
    const std::string said = out + err;
    // Too small for the program to reach its own code: the system's loader cannot map its
    // libraries, or GLib (which the MIME library needs) aborts in its start-up code, as it does
    // whenever an allocation fails. Nothing was made then.
    if ((status == 127 && said.find("error while loading shared libraries") != std::string::npos) ||
        (status == 134 && said.find("GLib") != std::string::npos)) {
      EXPECT_FALSE(std::filesystem::exists(folder / "out.pst")) << said;
      continue;
    }
    EXPECT_EQ(said.find("bad_alloc"), std::string::npos) << said;
    EXPECT_TRUE(status == 0 || status == 1 || status == 2) << status << said;
    const bool memory = said.find("out of memory") != std::string::npos ||
                        said.find("Out of memory") != std::string::npos;
    if (memory) {
      ++out_of_memory;
      EXPECT_NE(status, 0) << said;
    }
    if (status == 2) {
      EXPECT_FALSE(std::filesystem::exists(folder / "out.pst")) << said;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    }
    std::filesystem::remove(folder / "out.pst");
    if (status == 0) break;  // enough from here on
  }
  EXPECT_GT(out_of_memory, 0) << "no limit tried ran the merge out of memory";
}

}  // namespace
}  // namespace zorvane::testing
