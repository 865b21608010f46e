#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zorvane::bench_merge {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_stop = 0;

namespace {

// A "Name:   123 kB" line of /proc/PID/status, in kB; 0 when absent.
long StatusKb(pid_t pid, const char* name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
  }
  return 0;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

// Runs one program to its end, its standard error to `err`, and adds what it cost to `cost`.
// Returns false when it could not start or did not end with status 0.
bool RunStep(const Step& step, const std::string& err, Cost& cost) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, step.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> words = step.argv;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    cost.status = 127;
    cost.failed = step.argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  // A process descriptor becomes readable the moment the program ends, so the wall time is not
  // rounded up to the sampling period; without one (old kernels) the loop polls.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (bool signalled = false;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    if (g_stop && !signalled) {
      ::kill(pid, SIGTERM);
      signalled = true;
    }
    cost.peak_anon_kb = std::max(cost.peak_anon_kb, StatusKb(pid, "RssAnon:"));
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      ::poll(&ended, 1, 20);
    } else {
      ::usleep(2'000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  cost.cpu_s += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (step.argv[0] != "sync") {
    cost.peak_kb = std::max(cost.peak_kb, usage.ru_maxrss);
  }
  if (code != 0) {
    cost.status = code;
    cost.failed = step.argv[0];
    return false;
  }
  return true;
}

// Every file and folder under `root`, the root first: what `sync` is given.
std::vector<std::string> Written(const std::string& root) {
  std::vector<std::string> paths = {root};
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    paths.push_back(it->path().string());
  }
  return paths;
}

// Runs the programs one after the other and then, when `sync_root` is set, `sync` of everything
// under it. Stops at the first program that fails.
Cost RunChain(const std::vector<Step>& steps, const std::string& sync_root,
              const std::string& err) {
  Cost cost;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (const Step& step : steps) {
    if (!RunStep(step, err, cost)) return cost;
  }
  cost.process_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!sync_root.empty()) {
    // A few hundred paths at a time keep far below the limit of a command line.
    const std::vector<std::string> paths = Written(sync_root);
    for (std::size_t at = 0; at < paths.size(); at += 256) {
      Step sync{{"sync"}};
      const std::size_t end = std::min(paths.size(), at + 256);
      sync.argv.insert(sync.argv.end(), paths.begin() + static_cast<std::ptrdiff_t>(at),
                       paths.begin() + static_cast<std::ptrdiff_t>(end));
      if (!RunStep(sync, err, cost)) return cost;
    }
  }
  cost.total_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (sync_root.empty()) cost.total_s = cost.process_s;
  return cost;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The last lines of a program's error output, for a failure message.
std::string Tail(const std::string& path) {
  std::string text = ReadFile(path);
  if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
  return text;
}

}  // namespace zorvane::bench_merge
