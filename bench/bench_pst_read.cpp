// Reading speed of the PST engine: open a store and read every property value of every
// folder, message, recipient and attachment (large values streamed). The file is
// $ZORVANE_BENCH_PST, or the largest PST in the samples folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"

namespace {

// The environment variable wins and its path is not checked here. Otherwise the largest .pst is
// taken, the first found on a tie, and the result is empty if there is none.
std::string BenchFile() {
  if (const char* env = std::getenv("ZORVANE_BENCH_PST")) return env;
  std::string best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened gives an empty range instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(ZORVANE_SAMPLES_DIR, ec)) {
    if (e.path().extension() == ".pst" && e.file_size() > best_size) {
      best_size = e.file_size();
      best = e.path().string();
    }
  }
  return best;
}

void BM_ReadEveryProperty(benchmark::State& state) {
  const std::string path = BenchFile();
  if (path.empty()) {
    state.SkipWithError("no PST: set ZORVANE_BENCH_PST");
    return;
  }
  std::uint64_t bytes = 0, properties = 0, messages = 0;
  for (auto _ : state) {
    // Opened anew in each iteration, so the time includes opening the store as well as reading it.
    auto store = zorvane::pst::Store::Open(path);
    if (!store.ok()) {
      state.SkipWithError(store.message().c_str());
      return;
    }
    auto totals = zorvane::pst::ReadEverything(**store);
    if (!totals.ok()) {
      state.SkipWithError(totals.message().c_str());
      return;
    }
    // Summed over all iterations, as the rates below need totals.
    bytes += totals->value_bytes;
    properties += totals->properties;
    messages += totals->messages;
  }
  // Counts the bytes of property values read, not the size of the file.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // kIsRate divides the total by the measured time: 3 iterations of 1000 properties in 2 s show as
  // 1500/s.
  state.counters["properties/s"] =
      benchmark::Counter(static_cast<double>(properties), benchmark::Counter::kIsRate);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.SetLabel(std::filesystem::path(path).filename().string());
}
BENCHMARK(BM_ReadEveryProperty)->Unit(benchmark::kMillisecond);

void BM_OpenStore(benchmark::State& state) {
  const std::string path = BenchFile();
  for (auto _ : state) {
    auto store = zorvane::pst::Store::Open(path);
    // Keeps the compiler from discarding the result.
    benchmark::DoNotOptimize(store.ok());
  }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
