// A program run as a child process for the command-line tests: arguments, a working folder,
// its output captured in files, a signal sent while it runs, and its exit status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class ChildProcess {
 public:
  // Starts `program` with `args` in `folder`; standard input is /dev/null (no terminal), and
  // standard output and error go to files in `folder`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& folder)
      : out_path_(folder + "/child.out"), err_path_(folder + "/child.err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child works in the test's folder, so relative paths mean what they say there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (started_ && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  void Signal(int number) { ::kill(pid_, number); }

  // Waits until `ready` holds for the output so far (true) or the child has ended (false).
  bool WaitForOutput(const std::function<bool(const std::string&)>& ready,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready(Out())) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        status_ = status;
        return ready(Out());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    if (!waited_) {
      ::waitpid(pid_, &status_, 0);
      waited_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  std::string Out() const { return ReadWholeFile(out_path_); }
  std::string Err() const { return ReadWholeFile(err_path_); }

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool started_ = false;
  bool waited_ = false;
};

}  // namespace zorvane::testing
