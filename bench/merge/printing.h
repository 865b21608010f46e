// The merge benchmark's report: the commands timed as a shell would run them, and the figures
// of each size and across sizes set against their targets, on standard output.
#pragma once

#include <string>
#include <vector>

#include "process_runner.h"
#include "statistics.h"

namespace zorvane::bench_merge {

// The programs of a contender as one shell line, the data folder written as $D.
std::string ShellLine(const std::vector<Step>& steps, const std::string& sync_root,
                      const std::string& data);

void PrintSize(const SizeResult& r, const Options& options);
void PrintAcross(const std::vector<SizeResult>& results);

}  // namespace zorvane::bench_merge
