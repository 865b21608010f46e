// The merge benchmark: zorvane-merge set beside the physical limit (`cat` of the same sources)
// and beside an extraction tool that reads the same sources (`readpst`, Debian's pst-utils), at
// one or more sizes, every figure a median of several paired runs.
//
//   build/bench/merge/bench_merge [--size-mb SIZE[,SIZE...]] [--sizes SIZE,SIZE...]
//                                 [--mode join|merge|contacts] [--runs N]
//
// For each SIZE (megabytes, 1024 by default) two PSTs of about SIZE megabytes each are generated
// with `zorvane-pst generate` (about 20 messages and 0.8 MB of attachments per megabyte) into a
// scratch folder under $TMPDIR (default /tmp), which is removed afterwards, also when the run is
// stopped with Ctrl-C. Each run then times, in this order, with the two sources as S1 and S2 and
// a fresh empty output folder OUT:
//   cat S1 S2 > /dev/null                       reading the sources, nothing written
//   cat S1 S2 > OUT/cat.out; sync OUT...        reading them and writing as many bytes, on disk
//   zorvane-merge ... S1 S2; sync OUT...        the merge, its target on disk
//   zorvane-merge --skip-duplicates ... S1 S2; sync OUT...   the same merge, finding duplicates
//   zorvane-merge --into OUT/Archive.pst S1 S2; sync OUT...   the same sources added to a copy
//                                               of a generated store (a quarter of a source's
//                                               size), copied and flushed before the clock starts
//   zorvane-pst check OUT/Merged.pst            validating the merged file
//   readpst -q -o OUT/1 S1; readpst -q -o OUT/2 S2; sync OUT...   every message out as mbox
// "sync OUT..." is coreutils `sync` given every file and folder under OUT: it flushes what that
// contender wrote and nothing else, so other work on the machine does not add its own writes to
// the figure. Wall time runs from the start of the first program to the end of the last (the
// "+sync" column; the "process" column stops before sync); CPU is user+sys of all of them; peak
// RSS is the kernel's high-water mark of the largest program (it counts pages of the sources
// that a program maps), and "own" is the most anonymous memory seen, sampled every 20 ms.
//
// No contender starts with a cold cache: dropping the page cache needs root. The sources are
// read once before the first run, so every contender alike reads them from the page cache (on
// a machine with enough memory for them); the ratios compare work done, not disk speed. The
// outputs are written to the same file system as the sources and flushed to disk.
//
// Besides, the time of the merge with --skip-duplicates beside the plain one (the generated mail
// has no Message-ID, so every mail is told by its contents: the costliest case) and the speed of
// adding to an existing store beside that of a new file.
//
// The figures printed are those of the targets of the merge performance work: merge/cat and
// readpst/merge (both from the "+sync" times), the merge's peak RSS and cost per GB of source
// (wall and CPU seconds per 2^30 bytes) at every size and their ratio between the largest and
// the smallest size, the time and peak RSS of `check` on the merged file, and the free space
// left inside the merged file and by the append (the header's count of free bytes). How long the
// wizard's UI thread is blocked during a merge is not measured here.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kMB = 1024.0 * 1024.0;
constexpr double kGB = 1024.0 * kMB;

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// The scratch folder, removed on every way out.
std::string g_scratch;

void RemoveScratch() {
  if (g_scratch.empty()) return;
  std::error_code ignored;
  fs::remove_all(g_scratch, ignored);
  g_scratch.clear();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_merge: %s\n", what.c_str());
  RemoveScratch();
  std::exit(1);
}

[[noreturn]] void BadOption(const std::string& what) {
  std::fprintf(stderr, "bench_merge: %s\n", what.c_str());
  std::exit(2);
}

[[noreturn]] void Stopped() {
  std::fprintf(stderr, "bench_merge: stopped\n");
  RemoveScratch();
  std::exit(130);
}

// One program to run: its words and where its standard output goes.
struct Step {
  std::vector<std::string> argv;
  std::string out = "/dev/null";
};

// What one program (or a chain of them) cost.
struct Cost {
  int status = 0;         // of the first program that failed, else 0
  std::string failed;     // that program's name
  double process_s = 0;   // wall time of the programs themselves
  double total_s = 0;     // wall time including the sync of what they wrote
  double cpu_s = 0;       // user + sys of every program, sync included
  long peak_kb = 0;       // the largest peak resident set among the programs
  long peak_anon_kb = 0;  // the most anonymous memory seen in any of them
};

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

// A number field of the merge report, e.g. "items_copied" (its last occurrence: the totals).
long long ReportNumber(const std::string& report, const std::string& key) {
  const std::size_t at = report.rfind("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoll(report.c_str() + at + key.size() + 3);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// A word of a command as a shell would need it, the data folder written as $D.
std::string ShellWord(const std::string& word, const std::string& data) {
  std::string prefix, rest = word;
  if (!data.empty() && word.rfind(data, 0) == 0) {
    prefix = "$D";
    rest = word.substr(data.size());
  }
  const bool plain = !rest.empty() && rest.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./=,:+-") == std::string::npos;
  if (plain || (rest.empty() && !prefix.empty())) return prefix + rest;
  std::string quoted = "'";
  for (char c : rest) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return prefix + quoted + "'";
}

std::string ShellLine(const std::vector<Step>& steps, const std::string& sync_root,
                      const std::string& data) {
  std::string line;
  for (const Step& step : steps) {
    if (!line.empty()) line += " && ";
    for (std::size_t i = 0; i < step.argv.size(); ++i) {
      line += (i ? " " : "") + ShellWord(step.argv[i], data);
    }
    if (step.out != "/dev/null") line += " > " + ShellWord(step.out, data);
  }
  if (!sync_root.empty()) {
    line += " && sync " + ShellWord(sync_root, data) + " <every file and folder under it>";
  }
  return line;
}

// The contenders, in the order of a run.
enum Contender { kCatNull, kCatFile, kMerge, kMergeDedup, kAppend, kCheck, kReadpst, kContenders };
constexpr const char* kNames[kContenders] = {
    "cat > /dev/null", "cat > file + sync", "zorvane-merge + sync", "--skip-duplicates + sync",
    "--into + sync",   "zorvane-pst check", "readpst + sync"};

// A PST's end of file and the free bytes its allocation maps hold, as its header says (Unicode
// layout: ibFileEof at 0xB8, cbAMapFree at 0xC8); zeros when the file cannot be read.
struct FreeSpace {
  double eof = 0;
  double free = 0;
  double Percent() const { return eof > 0 ? 100.0 * free / eof : 0; }
};

FreeSpace ReadFreeSpace(const std::string& path) {
  FreeSpace space;
  std::ifstream in(path, std::ios::binary);
  unsigned char header[0xD0] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return space;
  const auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | header[at + static_cast<std::size_t>(i)];
    return static_cast<double>(v);
  };
  space.eof = u64(0xB8);
  space.free = u64(0xC8);
  return space;
}

struct SizeResult {
  long size_mb = 0;
  double source_bytes = 0;
  double target_bytes = 0;
  double base_bytes = 0;  // the store the append adds to
  // Free space inside the files (the header's cbAMapFree) and their ends, from the first run:
  // the merged file, the store added to before and after the append.
  FreeSpace merged_space, base_space, appended_space;
  long long items = -1;
  int check_status = 0;
  bool beyond_memory = false;  // the sources did not fit in the memory available for the cache
  bool readpst_ok = true;
  std::string readpst_failure;
  std::vector<Cost> costs[kContenders];
  std::vector<std::string> commands;  // one line per contender, in the order of kNames

  double MedianOf(Contender c, double Cost::*field) const {
    std::vector<double> values;
    for (const Cost& cost : costs[c]) values.push_back(cost.*field);
    return Median(values);
  }
  double MedianKb(Contender c, long Cost::*field) const {
    std::vector<double> values;
    for (const Cost& cost : costs[c]) values.push_back(static_cast<double>(cost.*field));
    return Median(values);
  }
};

struct Options {
  std::vector<long> sizes_mb;
  std::string mode = "join";
  int runs = 3;
};

bool ParseSizes(const std::string& text, std::vector<long>& sizes) {
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < 1 || value > 1'000'000) return false;
    sizes.push_back(value);
  }
  return !sizes.empty();
}

constexpr const char* kUsage =
    "usage: bench_merge [--size-mb SIZE[,SIZE...]] [--sizes SIZE,SIZE...]\n"
    "                   [--mode join|merge|contacts] [--runs N]\n"
    "  SIZE  megabytes of each of the two generated sources (default 1024)\n"
    "  N     runs of each contender; every figure is the median (default 3)\n";

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if ((arg == "--size-mb" || arg == "--sizes") && has_value) {
      if (!ParseSizes(argv[++i], options.sizes_mb)) {
        BadOption(arg + " wants whole megabytes from 1, separated by commas: '" + argv[i] + "'");
      }
    } else if (arg == "--mode" && has_value) {
      options.mode = argv[++i];
      if (options.mode != "join" && options.mode != "merge" && options.mode != "contacts") {
        BadOption("--mode is join, merge or contacts, not '" + options.mode + "'");
      }
    } else if (arg == "--runs" && has_value) {
      char* end = nullptr;
      const long runs = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || runs < 1 || runs > 100) BadOption("--runs wants a number from 1 to 100");
      options.runs = static_cast<int>(runs);
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      std::fputs(kUsage, stderr);
      std::exit(2);
    }
  }
  if (options.sizes_mb.empty()) options.sizes_mb = {1024};
  std::sort(options.sizes_mb.begin(), options.sizes_mb.end());
  options.sizes_mb.erase(std::unique(options.sizes_mb.begin(), options.sizes_mb.end()),
                         options.sizes_mb.end());
  return options;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// MemAvailable of /proc/meminfo, in kB: about what the page cache can hold for the sources.
long AvailableKb() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind("MemAvailable:", 0) == 0) return std::atol(line.c_str() + 13);
  }
  return 0;
}

void Progress(long size_mb, const std::string& what) {
  std::fprintf(stderr, "[%ld MB] %s\n", size_mb, what.c_str());
}

void CheckStop() {
  if (g_stop) Stopped();
}

// Measures every contender at one size: generates the sources, runs, removes them.
SizeResult MeasureSize(long size_mb, const Options& options, bool have_readpst) {
  SizeResult result;
  result.size_mb = size_mb;
  const std::string data = g_scratch + "/" + std::to_string(size_mb);
  const std::string err = g_scratch + "/stderr.txt";
  fs::create_directory(data);

  std::vector<std::string> sources;
  for (int k = 1; k <= 2; ++k) {
    const std::string path = data + "/source" + std::to_string(k) + ".pst";
    Progress(size_mb, "generating source " + std::to_string(k) + " of 2");
    Cost generate;
    fs::remove(err);
    const bool ok =
        RunStep({{ZORVANE_PST_PROGRAM, "generate", path, "--messages", std::to_string(size_mb * 20),
                  "--attachments-mb", std::to_string(size_mb * 4 / 5), "--contacts",
                  std::to_string(size_mb * 2), "--appointments", std::to_string(size_mb * 2),
                  "--folders", "12", "--seed", std::to_string(k), "--store-name",
                  "Source " + std::to_string(k), "--quiet"}},
                err, generate);
    CheckStop();
    if (!ok) Fail("cannot generate " + path + ": " + Tail(err));
    sources.push_back(path);
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(path, error);
    if (error) Fail("cannot read the size of " + path + ": " + error.message());
    result.source_bytes += static_cast<double>(bytes);
  }

  // The store the append adds to: a quarter of a source's size, copied afresh for every run.
  const std::string base = data + "/base.pst";
  {
    Progress(size_mb, "generating the store to add to");
    Cost generate;
    const long quarter = std::max(1L, size_mb / 4);
    const bool ok =
        RunStep({{ZORVANE_PST_PROGRAM, "generate", base, "--messages", std::to_string(quarter * 20),
                  "--attachments-mb", std::to_string(quarter * 4 / 5), "--contacts",
                  std::to_string(quarter * 2), "--appointments", std::to_string(quarter * 2),
                  "--folders", "12", "--seed", "3", "--store-name", "Archive", "--quiet"}},
                err, generate);
    CheckStop();
    if (!ok) Fail("cannot generate " + base + ": " + Tail(err));
  }

  {
    std::error_code error;
    result.base_bytes = static_cast<double>(fs::file_size(base, error));
  }
  const std::string out = data + "/out";
  const auto fresh_out = [&] {
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::create_directory(out);
    fs::remove(err, ignored);
  };

  Step cat_null{{"cat"}};
  cat_null.argv.insert(cat_null.argv.end(), sources.begin(), sources.end());
  Step cat_file = cat_null;
  cat_file.out = out + "/cat.out";
  std::vector<std::string> merge_argv = {
      ZORVANE_MERGE_PROGRAM, "--mode", options.mode,   "--target-folder", out,
      "--pst-name",          "Merged", "--store-name", "Merged",          "--json",
      out + "/report.json",  "--quiet"};
  merge_argv.insert(merge_argv.end(), sources.begin(), sources.end());
  const std::vector<Step> merge = {{merge_argv}};
  // The same merge, looking for duplicates: the generated mail has no Message-ID, so every mail
  // is told by its contents (the costliest case).
  std::vector<std::string> dedup_argv = merge_argv;
  dedup_argv.insert(dedup_argv.end() - static_cast<std::ptrdiff_t>(sources.size()),
                    "--skip-duplicates");
  const std::vector<Step> merge_dedup = {{dedup_argv}};
  // The same sources added to a copy of the generated store.
  std::vector<std::string> append_argv = {
      ZORVANE_MERGE_PROGRAM, "--mode", options.mode,         "--into",
      out + "/Archive.pst",  "--json", out + "/report.json", "--quiet"};
  append_argv.insert(append_argv.end(), sources.begin(), sources.end());
  const std::vector<Step> append = {{append_argv}};
  // The copy to add to, written and flushed before the clock starts.
  const auto fresh_archive = [&] {
    fs::copy_file(base, out + "/Archive.pst");
    Cost untimed;
    if (!RunStep({{"sync", out + "/Archive.pst"}}, err, untimed)) Fail("cannot sync the copy");
  };
  const std::vector<Step> check = {
      {{ZORVANE_PST_PROGRAM, "check", out + "/Merged.pst"}, data + "/check.txt"}};
  std::vector<Step> readpst;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    readpst.push_back({{"readpst", "-q", "-o", out + "/" + std::to_string(k + 1), sources[k]}});
  }
  result.commands = {
      ShellLine({cat_null}, "", data),
      ShellLine({cat_file}, out, data),
      ShellLine(merge, out, data),
      ShellLine(merge_dedup, out, data),
      "cp $D/base.pst $D/out/Archive.pst && sync it (untimed) && " + ShellLine(append, out, data),
      ShellLine(check, "", data),
      ShellLine(readpst, out, data)};

  result.beyond_memory = result.source_bytes > static_cast<double>(AvailableKb()) * 1024;
  // Brings the sources into the page cache, where every contender then finds them alike.
  Progress(size_mb, "reading the sources once before the runs");
  Cost warm = RunChain({cat_null}, "", err);
  CheckStop();
  if (warm.status != 0) Fail("cannot read the sources: " + Tail(err));

  for (int run = 1; run <= options.runs; ++run) {
    Progress(size_mb, "run " + std::to_string(run) + " of " + std::to_string(options.runs));
    fresh_out();
    Cost cost = RunChain({cat_null}, "", err);
    CheckStop();
    if (cost.status != 0) Fail("cat failed: " + Tail(err));
    result.costs[kCatNull].push_back(cost);

    cost = RunChain({cat_file}, out, err);
    CheckStop();
    if (cost.status != 0) Fail("cat to a file failed: " + cost.failed + ": " + Tail(err));
    result.costs[kCatFile].push_back(cost);

    fresh_out();
    cost = RunChain(merge, out, err);
    CheckStop();
    if (cost.status != 0) {
      Fail(cost.failed + " ended with status " + std::to_string(cost.status) + ": " + Tail(err));
    }
    result.costs[kMerge].push_back(cost);
    if (run == 1) {
      result.items = ReportNumber(ReadFile(out + "/report.json"), "items_copied");
      std::error_code error;
      const std::uintmax_t bytes = fs::file_size(out + "/Merged.pst", error);
      if (error) Fail("zorvane-merge left no " + out + "/Merged.pst: " + error.message());
      result.target_bytes = static_cast<double>(bytes);
      result.merged_space = ReadFreeSpace(out + "/Merged.pst");
    }

    // Exit status 1 is a clean run that found problems: timed all the same, and reported.
    cost = RunChain(check, "", err);
    CheckStop();
    if (cost.status != 0 && cost.status != 1) {
      Fail("check ended with status " + std::to_string(cost.status) + ": " + Tail(err));
    }
    if (cost.status == 1) {
      result.check_status = 1;
      cost.status = 0;
    }
    result.costs[kCheck].push_back(cost);

    fresh_out();
    cost = RunChain(merge_dedup, out, err);
    CheckStop();
    if (cost.status != 0) {
      Fail("--skip-duplicates: " + cost.failed + " ended with status " +
           std::to_string(cost.status) + ": " + Tail(err));
    }
    result.costs[kMergeDedup].push_back(cost);

    fresh_out();
    fresh_archive();
    cost = RunChain(append, out, err);
    CheckStop();
    if (cost.status != 0) {
      Fail("--into: " + cost.failed + " ended with status " + std::to_string(cost.status) + ": " +
           Tail(err));
    }
    result.costs[kAppend].push_back(cost);
    if (run == 1) {
      result.base_space = ReadFreeSpace(base);
      result.appended_space = ReadFreeSpace(out + "/Archive.pst");
    }

    if (have_readpst && result.readpst_ok) {
      fresh_out();
      for (std::size_t k = 0; k < sources.size(); ++k) {
        fs::create_directory(out + "/" + std::to_string(k + 1));
      }
      cost = RunChain(readpst, out, err);
      CheckStop();
      if (cost.status != 0) {
        // The peer's failure does not void the other figures; it is reported in its row.
        result.readpst_ok = false;
        result.readpst_failure =
            cost.failed + " ended with status " + std::to_string(cost.status) + ": " + Tail(err);
      } else {
        result.costs[kReadpst].push_back(cost);
      }
    }
  }
  if (result.check_status != 0) {
    std::string first = ReadFile(data + "/check.txt");
    if (first.size() > 600) first = first.substr(0, 600) + "...";
    std::fprintf(stderr, "bench_merge: check found problems in the merged file:\n%s\n",
                 first.c_str());
  }
  std::error_code ignored;
  fs::remove_all(data, ignored);
  return result;
}

std::string Mark(bool met) { return met ? "met" : "MISSED"; }

void PrintSize(const SizeResult& r, const Options& options) {
  const double source_mb = r.source_bytes / kMB;
  std::printf("\n== 2 sources of about %ld MB each: %.1f MB in all, %lld items copied, mode %s\n",
              r.size_mb, source_mb, r.items, options.mode.c_str());
  std::printf("   merged file %.1f MB\n", r.target_bytes / kMB);
  if (options.mode == "contacts") {
    std::printf(
        "   NOTE: contacts mode copies contact folders only, so the ratios to cat and readpst "
        "do not compare like with like\n");
  }
  if (r.beyond_memory) {
    std::printf(
        "   NOTE: the sources were larger than the memory available; every contender read "
        "them partly from disk\n");
  }
  std::printf("   %-24s %10s %10s %9s %10s %9s %9s\n", "", "process s", "+sync s", "CPU s",
              "peak RSS", "own MB", "MB/s");
  for (int c = 0; c < kContenders; ++c) {
    const Contender contender = static_cast<Contender>(c);
    if (r.costs[c].empty()) {
      const std::string why = contender == kReadpst && !r.readpst_failure.empty()
                                  ? "failed: " + r.readpst_failure
                                  : "not run (readpst not found: Debian package pst-utils)";
      std::printf("   %-24s %s\n", kNames[c], why.c_str());
      continue;
    }
    const double process = r.MedianOf(contender, &Cost::process_s);
    const double total = r.MedianOf(contender, &Cost::total_s);
    const double read_mb = contender == kCheck ? r.target_bytes / kMB : source_mb;
    const bool synced = contender != kCatNull && contender != kCheck;
    char total_text[32] = "-";
    if (synced) std::snprintf(total_text, sizeof total_text, "%.2f", total);
    std::printf("   %-24s %10.2f %10s %9.2f %7.1f MB %9.1f %9.1f\n", kNames[c], process, total_text,
                r.MedianOf(contender, &Cost::cpu_s), r.MedianKb(contender, &Cost::peak_kb) / 1024,
                r.MedianKb(contender, &Cost::peak_anon_kb) / 1024, read_mb / total);
  }
  if (r.check_status != 0) std::printf("   check FOUND PROBLEMS in the merged file\n");
  if (!r.costs[kReadpst].empty() && !r.readpst_failure.empty()) {
    std::printf("   readpst failed in a later run (%s); its figures are of the runs before\n",
                r.readpst_failure.c_str());
  }

  const double merge = r.MedianOf(kMerge, &Cost::total_s);
  const double merge_process = r.MedianOf(kMerge, &Cost::process_s);
  const double cat_file = r.MedianOf(kCatFile, &Cost::total_s);
  const double cat_null = r.MedianOf(kCatNull, &Cost::total_s);
  const double merge_over_cat = merge / cat_file;
  std::printf("   merge / (cat > file + sync)   %5.2f  (target at most 2.0: %s; stretch 1.5: %s)\n",
              merge_over_cat, Mark(merge_over_cat <= 2.0).c_str(),
              Mark(merge_over_cat <= 1.5).c_str());
  std::printf("   merge / (cat > /dev/null)     %5.2f  (reading alone, for reference)\n",
              merge / cat_null);
  if (!r.costs[kReadpst].empty()) {
    const double readpst = r.MedianOf(kReadpst, &Cost::total_s);
    const double ratio = readpst / merge;
    std::printf(
        "   readpst / merge               %5.2f  (target at least 2.0: %s); %.2f before "
        "the sync (the merge flushes its target itself)\n",
        ratio, Mark(ratio >= 2.0).c_str(), r.MedianOf(kReadpst, &Cost::process_s) / merge_process);
  }
  const double dedup = r.MedianOf(kMergeDedup, &Cost::total_s) / merge;
  const double dedup_cpu = r.MedianOf(kMergeDedup, &Cost::cpu_s) / r.MedianOf(kMerge, &Cost::cpu_s);
  std::printf(
      "   --skip-duplicates / merge     %5.2f  (target at most 1.10: %s); CPU %.2f; sources "
      "without Message-IDs\n",
      dedup, Mark(dedup <= 1.10).c_str(), dedup_cpu);
  const double append = r.MedianOf(kAppend, &Cost::total_s);
  std::printf(
      "   append speed beside new file  %5.1f MB/s adding to a %.1f MB store, %.1f MB/s into a "
      "new file (append / new %.2f)\n",
      source_mb / append, r.base_bytes / kMB, source_mb / merge, append / merge);
  const double peak_mb = r.MedianKb(kMerge, &Cost::peak_kb) / 1024;
  std::printf("   merge peak RSS                %5.1f MB (target at most 32 MB: %s)\n", peak_mb,
              Mark(peak_mb <= 32).c_str());
  const double check_mb = r.MedianKb(kCheck, &Cost::peak_kb) / 1024;
  std::printf("   check peak RSS                %5.1f MB (target at most 64 MB: %s)\n", check_mb,
              Mark(check_mb <= 64).c_str());
  const double gb = r.source_bytes / kGB;
  const double cpu_per_gb = r.MedianOf(kMerge, &Cost::cpu_s) / gb;
  std::printf(
      "   merge cost per GB of source   %5.2f s wall, %.2f s CPU (CPU target at most 1.5 s: %s); "
      "%.0f items/s\n",
      merge / gb, cpu_per_gb, Mark(cpu_per_gb <= 1.5).c_str(),
      static_cast<double>(r.items) / merge);
  // Free space: at most 5 % of the file, or 1 MB for a small one; an append adds at most 5 % of
  // what it wrote to what it found.
  const FreeSpace& m = r.merged_space;
  std::printf(
      "   merged file free space        %5.2f %% (%.1f of %.1f MB; target at most 5 %%: %s)\n",
      m.Percent(), m.free / kMB, m.eof / kMB, Mark(m.free <= std::max(m.eof / 20, kMB)).c_str());
  const FreeSpace& b = r.base_space;
  const FreeSpace& a = r.appended_space;
  const double added = a.eof - b.eof;
  const double extra = a.free - b.free;
  std::printf(
      "   --into free space             %5.2f %% of what it added (%.1f MB free before, %.1f MB "
      "after, %.1f MB added; target at most 5 %%: %s)\n",
      added > 0 ? 100.0 * extra / added : 0.0, b.free / kMB, a.free / kMB, added / kMB,
      Mark(extra <= added / 20).c_str());
  const double check = r.MedianOf(kCheck, &Cost::total_s);
  std::printf(
      "   check of the merged file      %5.2f s, %.2f s per GB (target: at most 30 s for a "
      "4-5 GB file%s)\n",
      check, check / (r.target_bytes / kGB),
      r.target_bytes >= 4 * kGB && r.target_bytes <= 5.5 * kGB
          ? std::string(": " + Mark(check <= 30)).c_str()
          : "; this file is not that size");
}

void PrintAcross(const std::vector<SizeResult>& results) {
  std::printf("\n== Across sizes (merge + sync)\n");
  std::printf("   %12s %10s %12s %12s %12s\n", "source MB", "peak RSS", "own MB", "wall s/GB",
              "CPU s/GB");
  for (const SizeResult& r : results) {
    const double gb = r.source_bytes / kGB;
    std::printf("   %12.1f %7.1f MB %12.1f %12.2f %12.2f\n", r.source_bytes / kMB,
                r.MedianKb(kMerge, &Cost::peak_kb) / 1024,
                r.MedianKb(kMerge, &Cost::peak_anon_kb) / 1024,
                r.MedianOf(kMerge, &Cost::total_s) / gb, r.MedianOf(kMerge, &Cost::cpu_s) / gb);
  }
  if (results.size() < 2) return;
  const SizeResult& small = results.front();
  const SizeResult& large = results.back();
  const double rss_ratio =
      large.MedianKb(kMerge, &Cost::peak_kb) / small.MedianKb(kMerge, &Cost::peak_kb);
  const double cost_ratio = (large.MedianOf(kMerge, &Cost::total_s) / large.source_bytes) /
                            (small.MedianOf(kMerge, &Cost::total_s) / small.source_bytes);
  const double cpu_ratio = (large.MedianOf(kMerge, &Cost::cpu_s) / large.source_bytes) /
                           (small.MedianOf(kMerge, &Cost::cpu_s) / small.source_bytes);
  std::printf(
      "   largest / smallest: peak RSS %.2f (flat: 1.0), wall per GB %.2f (target at most "
      "1.15: %s), CPU per GB %.2f\n",
      rss_ratio, cost_ratio, Mark(cost_ratio <= 1.15).c_str(), cpu_ratio);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

}  // namespace

int Run(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);

  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGHUP, &stop, nullptr);

  const char* tmp = std::getenv("TMPDIR");
  const std::string tmp_dir = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = tmp_dir + "/zorvane-bench-merge-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    Fail("cannot make a scratch folder in " + tmp_dir + ": " + std::strerror(errno));
  }
  g_scratch = pattern;

  // At any moment the folder holds one size's sources and one contender's output, of which
  // readpst's mbox files are the largest (attachments in base64): about 2.5 times the sources.
  const long largest = options.sizes_mb.back();
  struct statvfs space {};
  if (::statvfs(g_scratch.c_str(), &space) == 0) {
    const double free_mb =
        static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize) / kMB;
    const double needed_mb = 2.0 * static_cast<double>(largest) * 2.6;
    if (free_mb < needed_mb) {
      Fail("not enough free space in " + tmp_dir + " for sources of " + std::to_string(largest) +
           " MB: about " + std::to_string(static_cast<long>(needed_mb)) + " MB needed, " +
           std::to_string(static_cast<long>(free_mb)) + " MB free (set TMPDIR elsewhere)");
    }
  }

  const bool have_readpst = OnPath("readpst");
  if (!have_readpst) {
    std::fprintf(stderr,
                 "bench_merge: readpst not found (Debian package pst-utils); its row is "
                 "left out\n");
  }
  const std::string load_before = LoadAverage();
  std::vector<SizeResult> results;
  for (long size : options.sizes_mb) results.push_back(MeasureSize(size, options, have_readpst));

  std::printf(
      "Zorvane merge benchmark: medians of %d run%s; %ld cores; load average %s before, "
      "%s after\n",
      options.runs, options.runs == 1 ? "" : "s", ::sysconf(_SC_NPROCESSORS_ONLN),
      load_before.c_str(), LoadAverage().c_str());
  std::printf(
      "Sources are read from the page cache by every contender alike (no cache dropping). "
      "\"+sync\" adds\n`sync` of every file the contender wrote; CPU is user+sys; peak "
      "RSS is the high-water mark,\n\"own\" the most anonymous memory sampled.\n");
  std::printf("\nCommands timed, D being %s/SIZE (removed afterwards):\n", g_scratch.c_str());
  for (int c = 0; c < kContenders; ++c) {
    std::printf("   %-24s %s\n", kNames[c], results.front().commands[c].c_str());
  }
  for (const SizeResult& r : results) PrintSize(r, options);
  PrintAcross(results);
  std::printf("\nNot measured here: how long the wizard's UI thread is blocked during a merge.\n");
  RemoveScratch();
  return 0;
}

int main(int argc, char** argv) {
  // A file system error (a full disk, a folder removed under the run) still removes the scratch.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    Fail(error.what());
  }
}
