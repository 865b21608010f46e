// Programs run as child processes by the tests: arguments, a working folder, standard output and
// error caught in files there, a signal sent while the program runs, and its exit status. Every
// test that starts a process (the programs themselves, the independent readers, the drivers
// killed at random moments) starts it through here. Test code only; one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zorvane::testing {

class ChildProcess {
 public:
  // Starts `program` with `args` in `folder`; standard input is /dev/null (no terminal), and
  // standard output and error go to the files child.out and child.err in `folder`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& folder);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  void Signal(int number);

  // Waits until `ready` holds for the output so far (true) or the child has ended (false).
  bool WaitForOutput(const std::function<bool(const std::string&)>& ready,
                     std::chrono::seconds limit = std::chrono::seconds(60));

  // The exit status, or 128 + the signal that ended it; -1 when the program never started.
  int Wait();

  std::string Out() const;
  std::string Err() const;

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool started_ = false;
  bool waited_ = false;
};

// A program run to its end: its exit status (-1 when it did not start) and what it wrote.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

Ran RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::string& folder);

// The same, for callers that want the status alone or only one of the outputs.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& folder, std::string* out = nullptr, std::string* err = nullptr);

}  // namespace zorvane::testing
