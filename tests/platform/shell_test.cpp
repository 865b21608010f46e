/*
 * Checks how a target is handed to a desktop handler program, using a small script in place of the
 * real handler. The script writes its first argument to a file, and the tests poll for that file
 * because the handler may still be running when the call returns.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "tests/support/scratch.h"

namespace zorvane::platform {
namespace {

// A stand-in handler that records the one argument it was given.
std::string MakeRecordingHandler(const testing::TestFolder& folder) {
  const std::string script = folder / "handler.sh";
  // Writing to got.tmp and then renaming it makes the result appear complete, so a poller never
  // reads a half-written argument.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << folder.path()
                        << "/got.tmp' && mv '" << folder.path() << "/got.tmp' '" << folder.path()
                        << "/got'\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

// Polls up to 500 times at 10 ms, about five seconds. If the file never appears the result is
// empty, which fails the caller's comparison.
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !PathExists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OpenWithDesktopTest, PassesTargetAsOneArgumentWithoutShell) {
  testing::TestFolder folder;
  const std::string handler = MakeRecordingHandler(folder);
  // Passed through a shell, this would be split at the spaces and the semicolon, and touch would
  // create the file checked for below.
  const std::string target = "/tmp/a b; touch " + folder.path() + "/pwned $(id)";
  ASSERT_TRUE(OpenWithDesktop(target, handler).ok());
  EXPECT_EQ(WaitForFile(folder / "got"), target);
  EXPECT_FALSE(PathExists(folder / "pwned"));
}

TEST(OpenWithDesktopTest, OptionLikeTargetIsMadeAPath) {
  testing::TestFolder folder;
  ASSERT_TRUE(OpenWithDesktop("--help", MakeRecordingHandler(folder)).ok());
  // The leading ./ keeps a handler from reading the target as an option.
  EXPECT_EQ(WaitForFile(folder / "got"), "./--help");
}

TEST(OpenWithDesktopTest, MissingHandlerIsAnError) {
  const Status status = OpenWithDesktop("/tmp", "/nonexistent/xdg-open");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("No such file or directory"), std::string::npos);
  // This handler exists, so the failure comes from the empty target.
  EXPECT_FALSE(OpenWithDesktop("", "/bin/true").ok());
}

}  // namespace
}  // namespace zorvane::platform
