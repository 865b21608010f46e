/*
 * Starts a program as a child process and kills it, either after a random time or once its output
 * meets a condition. RunWhole measures a full run, and that length sets the range for
 * KillAtRandomMoment, so it has to run first.
 */
#include "tests/support/kill_loop.h"

#include <signal.h>

#include <thread>

#include "tests/support/process.h"

namespace zorvane::testing {

namespace {

Killed KillNow(ChildProcess& child, std::chrono::microseconds moment) {
  child.Signal(SIGKILL);
  // Waits before the output is read, so that the process has ended by then.
  child.Wait();
  return {true, moment, child.Out(), child.Err()};
}

}  // namespace

KillLoop::KillLoop(std::string program, std::vector<std::string> args, std::string folder,
                   std::uint32_t seed)
    : program_(std::move(program)),
      args_(std::move(args)),
      folder_(std::move(folder)),
      random_(seed) {}

std::uint64_t KillLoop::Random(std::uint64_t bound) {
  // Without this, bound - 1 would wrap to the largest value.
  if (bound == 0) return 0;
  return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_);
}

int KillLoop::RunWhole(std::string* err) {
  const auto start = std::chrono::steady_clock::now();
  const int status = RunProgram(program_, args_, folder_, nullptr, err);
  whole_run_ = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  return status;
}

Killed KillLoop::KillAtRandomMoment(bool early) {
  const auto span = static_cast<std::uint64_t>(whole_run_.count());
  // For a whole run of 800 microseconds the early range is 0 to 99 and the other 0 to 880, so some
  // kills come after the program has ended.
  const std::chrono::microseconds moment(early ? Random(std::max<std::uint64_t>(1, span / 8))
                                               : Random(span + span / 10 + 1));
  ChildProcess child(program_, args_, folder_);
  if (!child.started()) return {false, moment, "", ""};
  std::this_thread::sleep_for(moment);
  return KillNow(child, moment);
}

Killed KillLoop::KillAfterOutput(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::microseconds jitter, bool* reached) {
  // Taken before the child starts, so the reported moment includes its start-up.
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child(program_, args_, folder_);
  *reached = false;
  if (!child.started()) return {};
  *reached = child.WaitForOutput(ready);
  std::this_thread::sleep_for(
      std::chrono::microseconds(Random(static_cast<std::uint64_t>(jitter.count()))));
  return KillNow(child, std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start));
}

}  // namespace zorvane::testing
