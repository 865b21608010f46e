// Copies a generated store whole into a new PST and reports messages per second, megabytes per
// second and peak memory. The source (ZORVANE_BENCH_COPY_MB megabytes of attachments, 1024 by
// default, about 20 messages per megabyte) is generated once into the working directory and
// reused. Run: build/bench/pst_copy/bench_pst_copy
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/write_commands.h"
#include "pst/messaging/store_copy.h"

namespace {

// A field of /proc/self/status in kilobytes ("VmHWM", "RssAnon").
long StatusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

std::string SourcePath(std::uint64_t mb) {
  std::string path = "bench-copy-source-" + std::to_string(mb) + "mb.pst";
  if (!std::filesystem::exists(path)) {
    zorvane::cli::GenerateOptions options;
    options.out_path = path;
    options.attachments_mb = mb;
    options.messages = mb * 20;
    options.folders = 20;
    options.contacts = 500;
    options.appointments = 500;
    std::ostringstream out, err;
    if (zorvane::cli::RunGenerate(options, false, out, err) != 0) return "";
  }
  return path;
}

void BM_CopyWholeStore(benchmark::State& state) {
  const char* env = std::getenv("ZORVANE_BENCH_COPY_MB");
  const std::uint64_t mb = env ? std::strtoull(env, nullptr, 10) : 1024;
  const std::string source_path = SourcePath(mb);
  if (source_path.empty()) {
    state.SkipWithError("cannot generate the source");
    return;
  }
  const double source_mb = static_cast<double>(std::filesystem::file_size(source_path)) / (1 << 20);
  std::uint64_t messages = 0;
  long peak_anon = 0;
  for (auto _ : state) {
    const std::string target_path = "bench-copy-target.pst";
    std::filesystem::remove(target_path);
    auto source = zorvane::pst::Store::Open(source_path);
    zorvane::pst::PstCreateOptions create;
    create.display_name = "Copy";
    auto target = zorvane::pst::PstWriter::Create(target_path, create);
    if (!source.ok() || !target.ok()) {
      state.SkipWithError("cannot open the stores");
      return;
    }
    zorvane::pst::StoreCopyOptions options;
    options.progress = [&](const zorvane::pst::StoreCopyResult& r) {
      if (r.messages % 256 == 0) peak_anon = std::max(peak_anon, StatusKb("RssAnon"));
      return true;
    };
    auto copied = zorvane::pst::CopyStoreContents(**source, **target, options);
    if (!copied.ok() || !(*target)->Close().ok() || !copied->failures.empty()) {
      state.SkipWithError("the copy failed");
      return;
    }
    messages = copied->messages;
    std::filesystem::remove(target_path);
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["MB_per_s"] = benchmark::Counter(source_mb, benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["source_MB"] = source_mb;
  // Peak resident set, which also counts the pages of the memory-mapped source that are mapped
  // at the time (the reader drops them after every 32 MB it reads), and peak anonymous memory,
  // the program's own.
  state.counters["peak_rss_MB"] = static_cast<double>(StatusKb("VmHWM")) / 1024;
  state.counters["peak_anon_MB"] = static_cast<double>(peak_anon) / 1024;
}
BENCHMARK(BM_CopyWholeStore)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
