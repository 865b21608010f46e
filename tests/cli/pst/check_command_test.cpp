// zorvane-pst check and copy as a user runs them: exit statuses and the lines they print.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace {

// A status of -1 means that no exit code was obtained, because popen failed or the command did not
// exit normally. Exit codes run from 0 to 255, so no expected status can match it.
struct Output {
  int status = -1;
  std::string text;
};

// The command goes through a shell, so callers put single quotes around the sample paths in args.
// 2>&1 joins stderr to the pipe, which lets one search of text find error lines as well as normal
// output.
Output RunProgram(const std::string& args) {
  Output out;
  FILE* pipe = popen((std::string(ZORVANE_PST_PROGRAM) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // The pipe is drained until fread returns 0, before pclose waits for the command. A command
  // still writing when its pipe closes would be stopped by SIGPIPE and its status lost.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.text.append(buffer, n);
  int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

using zorvane::testing::SamplePath;

TEST(CheckCommand, ExitStatusAndLines) {
  ZORVANE_REQUIRE_SAMPLES();
  struct Case {
    std::string file;
    int status;
    std::vector<std::string> lines;  // each must appear
  };
  const Case cases[] = {
      {SamplePath("outlook-sample1.pst"), 0, {"no problems found"}},
      // ANSI files get the page, block and allocation checks too.
      {SamplePath("outlook-sample2-ansi.pst"), 0, {"no problems found"}},
      {SamplePath("outlook-test-ansi.pst"), 0, {"no problems found"}},
      // Read from the intact B-trees found in the file, but that is a problem to report.
      {SamplePath("thirdparty-bad-header-crc.pst"),
       1,
       {SamplePath("thirdparty-bad-header-crc.pst") + ": header checksum mismatch",
        "block index was rebuilt"}},
      // Not a file with problems: a file that cannot be checked at all.
      {"/nonexistent.pst", 2, {"/nonexistent.pst"}},
      {"/etc/hostname", 2, {"/etc/hostname: not a PST file"}},
  };
  for (const Case& c : cases) {
    Output out = RunProgram("check '" + c.file + "'");
    EXPECT_EQ(out.status, c.status) << c.file << "\n" << out.text;
    for (const std::string& line : c.lines) {
      EXPECT_NE(out.text.find(line), std::string::npos) << c.file << "\n" << out.text;
    }
    // This holds for the failing cases too: what they report must not be printed as a note.
    EXPECT_EQ(out.text.find("note:"), std::string::npos) << c.file << "\n" << out.text;
  }
}

TEST(CheckCommand, JsonCountsAndLocatesEachFinding) {
  ZORVANE_REQUIRE_SAMPLES();
  Output clean = RunProgram("check --json '" + SamplePath("outlook-sample1.pst") + "'");
  EXPECT_EQ(clean.status, 0);
  // The keys are searched for as one run of text, so their order and the empty findings array are
  // pinned along with the two zero counts.
  EXPECT_NE(clean.text.find("\"clean\":true,\"problems\":0,\"notes\":0,\"findings\":[]"),
            std::string::npos)
      << clean.text;
  Output damaged = RunProgram("check --json '" + SamplePath("thirdparty-chunk.pst") + "'");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.text.find("{\"kind\":\"problem\",\"location\":\"folder 0x8062\""),
            std::string::npos)
      << damaged.text;
}

TEST(Program, UsageErrorsExitTwoAndNameTheProgram) {
  struct Case {
    std::string args;
    std::string says;
  };
  // Status 2 is also what check gives for a file it cannot check, so the text is needed to tell a
  // usage error apart. Misspelt commands must get a suggestion; the last two cases need only the
  // program's name.
  const Case cases[] = {
      {"tre x.pst", "zorvane-pst: did you mean 'tree'?"},
      {"chek x.pst", "did you mean 'check'?"},
      {"info", "zorvane-pst: "},
      {"tree --no-such-flag x.pst", "zorvane-pst: "},
  };
  for (const Case& c : cases) {
    Output out = RunProgram(c.args);
    EXPECT_EQ(out.status, 2) << c.args << "\n" << out.text;
    EXPECT_NE(out.text.find(c.says), std::string::npos) << c.args << "\n" << out.text;
  }
  EXPECT_EQ(RunProgram("-V").status, 0);
}

TEST(CopyCommand, CopiesAndRefusesToReplaceAFile) {
  ZORVANE_REQUIRE_SAMPLES();
  const zorvane::testing::TestFolder folder;
  const std::string out = folder / "copy.pst";
  // The target comes before the source. The second copy below repeats these arguments, so what has
  // changed by then is that copy.pst exists, and that must turn status 0 into 1.
  Output first =
      RunProgram("copy --quiet '" + out + "' '" + SamplePath("outlook-sample1.pst") + "'");
  EXPECT_EQ(first.status, 0) << first.text;
  EXPECT_NE(first.text.find("1 messages in"), std::string::npos) << first.text;
  EXPECT_EQ(RunProgram("check '" + out + "'").status, 0);
  Output again =
      RunProgram("copy --quiet '" + out + "' '" + SamplePath("outlook-sample1.pst") + "'");
  EXPECT_EQ(again.status, 1) << again.text;
}

}  // namespace
