/*
 * Starts a program with its output redirected into two files, which can be read both while it runs
 * and after it has ended. The child is reaped either by the polling in WaitForOutput or by the
 * blocking Wait; whichever does it sets waited_, after which no signal is sent and no second
 * waitpid is made, since the system may reuse the pid. RunToEnd joins the steps for a single run,
 * and RunProgram hands out the parts of its result.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tests/support/files.h"

namespace zorvane::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder)
    : out_path_(folder + "/child.out"), err_path_(folder + "/child.err") {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The child works in the test's folder, so relative paths mean what they say there.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings held by words, so words must stay unchanged until the spawn call
  // returns.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (started_ && !waited_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void ChildProcess::Signal(int number) {
  if (started_ && !waited_) ::kill(pid_, number);
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(Out())) return true;
    if (!started_ || waited_) return false;
    int status = 0;
    // WNOHANG makes this a poll, returning 0 while the child runs. Once it returns the pid the
    // child is gone from the process table, so the status has to be kept here for a later Wait.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      waited_ = true;
      status_ = status;
      // The child may have written its last output after the check above, so the file is read once
      // more.
      return ready(Out());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int ChildProcess::Wait() {
  if (!started_) return -1;
  if (!waited_) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
  }
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

std::string ChildProcess::Out() const { return ReadWholeFile(out_path_); }
std::string ChildProcess::Err() const { return ReadWholeFile(err_path_); }

Ran RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::string& folder) {
  ChildProcess child(program, args, folder);
  Ran ran;
  // Waiting comes first, so that the files hold everything the child wrote.
  ran.status = child.Wait();
  ran.out = child.Out();
  ran.err = child.Err();
  return ran;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& folder, std::string* out, std::string* err) {
  Ran ran = RunToEnd(program, args, folder);
  if (out != nullptr) *out = std::move(ran.out);
  if (err != nullptr) *err = std::move(ran.err);
  return ran.status;
}

}  // namespace zorvane::testing
