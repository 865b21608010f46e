// Ctrl-C for the command-line merger: turns SIGINT, SIGTERM and SIGHUP into a stop request.
//
// The signals are blocked in every thread (Block runs on the main thread before any other
// thread starts, and threads inherit the mask), and the main thread collects them while it
// waits for the run to end. So no signal handler runs at all: a stop is requested from ordinary
// code, and a thread blocked in a display call or a password prompt is never interrupted.
//
// Main thread only. One instance per process.
#pragma once

#include <functional>

namespace zorvane::cli {

class StopSignals {
 public:
  StopSignals() = default;
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks the signals in the calling thread and in the threads it starts from now on.
  void Block();
  // Calls `done` after each Wake(), at least every tenth of a second, and `on_signal` for each
  // signal that arrives, until `done` holds. `on_signal` gets how many signals have arrived so
  // far (1 for the first).
  void WaitUntil(const std::function<bool()>& done, const std::function<void(int)>& on_signal);
  // Has WaitUntil look at `done` now. From any thread, once Block() has run.
  void Wake();

 private:
  int received_ = 0;
  int wake_fd_ = -1;
};

}  // namespace zorvane::cli
