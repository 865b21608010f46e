// The merge benchmark's process runner: runs the programs it times one after the other, its
// standard error to a file, and measures what they cost (wall time with and without the sync
// of what they wrote, user+sys CPU, peak resident and anonymous memory). A stop asked for by a
// signal (g_stop) ends the program being run. One thread.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace zorvane::bench_merge {

// Set by the signal handler when the run is to stop.
extern volatile std::sig_atomic_t g_stop;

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

// Runs one program to its end, its standard error to `err`, and adds what it cost to `cost`.
// Returns false when it could not start or did not end with status 0.
bool RunStep(const Step& step, const std::string& err, Cost& cost);

// Every file and folder under `root`, the root first: what `sync` is given.
std::vector<std::string> Written(const std::string& root);

// Runs the programs one after the other and then, when `sync_root` is set, `sync` of everything
// under it. Stops at the first program that fails.
Cost RunChain(const std::vector<Step>& steps, const std::string& sync_root, const std::string& err);

std::string ReadFile(const std::string& path);

// The last lines of a program's error output, for a failure message.
std::string Tail(const std::string& path);

}  // namespace zorvane::bench_merge
