// Writing PSTs: creating folders (10,000 in one store, committed at the end or every 100) and
// bare commits per second. Files go to $TMPDIR (default /tmp) and are removed afterwards.
// Run: build/bench/pst_write/bench_pst_write
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pst/messaging/store_writer.h"

namespace {

using zorvane::pst::PstCreateOptions;
using zorvane::pst::PstWriter;

std::string ScratchPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/zorvane_bench_" + std::to_string(getpid()) + "_" +
         name + ".pst";
}

std::unique_ptr<PstWriter> NewStore(const std::string& path) {
  std::remove(path.c_str());
  PstCreateOptions options;
  options.display_name = "Bench";
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  auto writer = PstWriter::Create(path, options);
  if (!writer.ok()) std::abort();
  return std::move(*writer);
}

// 10,000 folders, a tenth of them top-level and the rest spread one level below those.
void BM_Create10000Folders(benchmark::State& state) {
  const int commit_every = static_cast<int>(state.range(0));
  std::string path = ScratchPath("folders");
  for (auto _ : state) {
    auto writer = NewStore(path);
    std::vector<zorvane::pst::Nid> tops;
    for (int i = 0; i < 10000; ++i) {
      zorvane::pst::Nid parent =
          i % 10 == 0 || tops.empty() ? writer->ipm_subtree() : tops[i % tops.size()];
      auto nid = writer->CreateFolder(parent, "Folder " + std::to_string(i));
      if (!nid.ok()) std::abort();
      if (i % 10 == 0) tops.push_back(*nid);
      if (commit_every > 0 && i % commit_every == commit_every - 1 && !writer->Commit().ok()) {
        std::abort();
      }
    }
    if (!writer->Close().ok()) std::abort();
  }
  state.counters["folders/s"] = benchmark::Counter(
      10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}
BENCHMARK(BM_Create10000Folders)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One folder created and committed per iteration: the cost of a durable commit (two flushes).
void BM_CommitOneFolder(benchmark::State& state) {
  std::string path = ScratchPath("commits");
  auto writer = NewStore(path);
  int i = 0;
  for (auto _ : state) {
    if (!writer->CreateFolder(writer->ipm_subtree(), "F" + std::to_string(i++)).ok()) std::abort();
    if (!writer->Commit().ok()) std::abort();
  }
  state.counters["commits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (!writer->Close().ok()) std::abort();
  std::remove(path.c_str());
}
BENCHMARK(BM_CommitOneFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
