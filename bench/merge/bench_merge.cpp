// The merge benchmark: two generated PSTs of about SIZE megabytes each (1024 by default) are
// merged by zorvane-merge into a new PST, and the run's throughput (MB/s of source, messages/s)
// and peak memory (resident set of the merging process) are set beside the time `cp` takes to
// copy the same source bytes on the same machine. Inputs are generated into a scratch folder
// under $TMPDIR (default /tmp), removed afterwards.
//
//   build/bench/merge/bench_merge [--size-mb SIZE] [--mode join|merge|contacts]
//
// Both the merge and cp read sources that generation has just written, so both find them in
// the page cache; the ratio compares work done, not disk speed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  int status = -1;
  double seconds = 0;
  long peak_kb = 0;       // the child's peak resident set, mapped source files included
  long peak_anon_kb = 0;  // the most the child's own (anonymous) memory was seen at
};

// A "Name:   123 kB" line of /proc/PID/status, in kB; 0 when absent.
long StatusKb(pid_t pid, const char* name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
  }
  return 0;
}

// Runs a program to its end, its output to /dev/null, and measures it.
Run Measure(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // Sampled while it runs: the resident set counts the pages of mapped source files, which the
  // system may drop at any time, so the process's own memory is watched apart.
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    run.peak_anon_kb = std::max(run.peak_anon_kb, StatusKb(pid, "RssAnon:"));
    ::usleep(20'000);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A number field of the merge report, e.g. "items_copied" (its last occurrence: the totals).
long long ReportNumber(const std::string& report, const std::string& key) {
  const std::size_t at = report.rfind("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoll(report.c_str() + at + key.size() + 3);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_merge: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  long size_mb = 1024;
  std::string mode = "join";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc) {
      size_mb = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
      mode = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_merge [--size-mb SIZE] [--mode join|merge|contacts]\n");
      return 2;
    }
  }
  if (size_mb < 1) Fail("--size-mb must be at least 1");

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp ? tmp : "/tmp") + "/zorvane-bench-merge-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder");
  const std::string folder = pattern;

  // About four fifths of a generated file is attachment data, the rest messages and their bodies.
  std::vector<std::string> sources;
  for (int k = 1; k <= 2; ++k) {
    const std::string path = folder + "/source" + std::to_string(k) + ".pst";
    const Run generate =
        Measure({ZORVANE_PST_PROGRAM, "generate", path, "--messages", std::to_string(size_mb * 20),
                 "--attachments-mb", std::to_string(size_mb * 4 / 5), "--contacts",
                 std::to_string(size_mb * 2), "--appointments", std::to_string(size_mb * 2),
                 "--folders", "12", "--seed", std::to_string(k), "--store-name",
                 "Source " + std::to_string(k), "--quiet"});
    if (generate.status != 0) Fail("cannot generate " + path);
    sources.push_back(path);
  }
  double source_bytes = 0;
  for (const std::string& source : sources) {
    source_bytes += static_cast<double>(std::filesystem::file_size(source));
  }

  std::filesystem::create_directory(folder + "/copies");
  const Run cp = Measure({"cp", sources[0], sources[1], folder + "/copies/"});
  if (cp.status != 0) Fail("cp failed");
  const double cp_seconds = cp.seconds;

  std::vector<std::string> command = {ZORVANE_MERGE_PROGRAM,
                                      "--mode",
                                      mode,
                                      "--target-folder",
                                      folder,
                                      "--pst-name",
                                      "Merged",
                                      "--store-name",
                                      "Merged",
                                      "--json",
                                      folder + "/report.json",
                                      "--quiet"};
  command.insert(command.end(), sources.begin(), sources.end());
  const Run merge = Measure(command);
  if (merge.status != 0) Fail("zorvane-merge ended with status " + std::to_string(merge.status));
  const std::string report = ReadFile(folder + "/report.json");
  const long long items = ReportNumber(report, "items_copied");
  const double target_bytes =
      static_cast<double>(std::filesystem::file_size(folder + "/Merged.pst"));

  const double mb = source_bytes / (1024.0 * 1024.0);
  std::printf("sources           2 x %.0f MB (%.1f MB), %lld items, mode %s\n", mb / 2, mb, items,
              mode.c_str());
  std::printf("merge             %.2f s  %.1f MB/s  %.0f messages/s\n", merge.seconds,
              mb / merge.seconds, static_cast<double>(items) / merge.seconds);
  std::printf(
      "merge memory      peak %.1f MB own (anonymous), %.1f MB resident with mapped sources\n",
      static_cast<double>(merge.peak_anon_kb) / 1024.0,
      static_cast<double>(merge.peak_kb) / 1024.0);
  std::printf("target            %.1f MB\n", target_bytes / (1024.0 * 1024.0));
  std::printf("cp of the sources %.2f s  %.1f MB/s\n", cp_seconds, mb / cp_seconds);
  std::printf("merge / cp        %.1f x the time of cp\n", merge.seconds / cp_seconds);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
