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
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "printing.h"
#include "process_runner.h"
#include "statistics.h"

namespace zorvane::bench_merge {
namespace {

namespace fs = std::filesystem;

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

}  // namespace zorvane::bench_merge

int main(int argc, char** argv) {
  // A file system error (a full disk, a folder removed under the run) still removes the scratch.
  try {
    return zorvane::bench_merge::Run(argc, argv);
  } catch (const std::exception& error) {
    zorvane::bench_merge::Fail(error.what());
  }
}
