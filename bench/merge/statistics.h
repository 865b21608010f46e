// The merge benchmark's figures: what each contender cost in each run at one size, the free
// space the merged files hold, and the medians the report is made of.
#pragma once

#include <string>
#include <vector>

#include "process_runner.h"

namespace zorvane::bench_merge {

constexpr double kMB = 1024.0 * 1024.0;
constexpr double kGB = 1024.0 * kMB;

// A number field of the merge report, e.g. "items_copied" (its last occurrence: the totals).
long long ReportNumber(const std::string& report, const std::string& key);

double Median(std::vector<double> values);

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

FreeSpace ReadFreeSpace(const std::string& path);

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

}  // namespace zorvane::bench_merge
