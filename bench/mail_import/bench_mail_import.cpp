// Imports a generated mbox of ordinary mail (plain, HTML alternatives, base64 attachments) with
// zorvane-merge and exports the PST it made with readpst, timing both and taking each one's peak
// memory, so the import can be held against an independent reader of the same data on the same
// machine. The mbox and the outputs live in a scratch folder that is removed at the end.
//
//   build/bench/mail_import/bench_mail_import [--mb SIZE] [--runs N] [--folder DIR]
//                                             [--keep FILE] [--merge PROGRAM]
//
// Everything written is flushed to disk before each clock starts (the mbox, the last run's
// outputs), so that no run shares the disk with the write-back of an earlier one. Each
// of the N runs (3 by default) imports, then exports; the figures are the medians (peak memory
// the largest), so a change in the machine's speed during the runs touches both alike.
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
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, all threads: what counts on a busy machine
  long peak_kb = 0;
  int status = -1;
};

Run Measure(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Base64(const std::vector<unsigned char>& data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const unsigned v = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                       (i + 2 < data.size() ? data[i + 2] : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < data.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
    if ((i / 3 + 1) % 19 == 0) out += '\n';
  }
  return out + "\n";
}

// Writes about `megabytes` of mbox; returns the number of messages.
long WriteMbox(const std::string& path, long megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(7);
  const char* words[] = {"meeting", "report",   "budget",  "project", "update",   "review",
                         "plan",    "customer", "invoice", "draft",   "schedule", "team"};
  long count = 0;
  for (std::uint64_t written = 0; written < static_cast<std::uint64_t>(megabytes) << 20; ++count) {
    std::string text;
    for (int w = 0, n = 50 + static_cast<int>(random() % 400); w < n; ++w) {
      text += words[random() % 12];
      text += (w % 12 == 11) ? ".\n" : " ";
    }
    std::string m = "From sender@example.com Mon Mar  8 10:00:00 2021\n";
    m += "From: Sender " + std::to_string(count % 50) + " <s" + std::to_string(count % 50) +
         "@example.com>\nTo: bob@example.com\nSubject: " + words[count % 12] + " " +
         std::to_string(count) + "\nDate: Mon, 8 Mar 2021 10:00:00 +0000\nMessage-ID: <bench-" +
         std::to_string(count) + "@example.com>\nMIME-Version: 1.0\n";
    const bool html = count % 2 == 0, attach = count % 5 == 0;
    if (attach) m += "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\n";
    if (html) {
      m += "Content-Type: multipart/alternative; boundary=\"a\"\n\n--a\nContent-Type: text/plain; "
           "charset=utf-8\n\n" +
           text +
           "\n--a\nContent-Type: text/html; charset=utf-8\n\n<html>"
           "<body><p>" +
           text + "</p></body></html>\n--a--\n";
    } else {
      m += "Content-Type: text/plain; charset=utf-8\n\n" + text + "\n";
    }
    if (attach) {
      std::vector<unsigned char> data(4096 + random() % (256 * 1024));
      for (auto& b : data) b = static_cast<unsigned char>(random());
      m += "--m\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
           "filename=\"data" +
           std::to_string(count) +
           ".bin\"\nContent-Transfer-Encoding: "
           "base64\n\n" +
           Base64(data) + "--m--\n";
    }
    m += "\n";
    out << m;
    written += m.size();
  }
  return count;
}

}  // namespace

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> seconds, cpu_seconds;
  long peak_kb = 0;
  bool ok = true;
  void Add(const Run& run) {
    seconds.push_back(run.seconds);
    cpu_seconds.push_back(run.cpu_seconds);
    peak_kb = std::max(peak_kb, run.peak_kb);
    ok = ok && run.status == 0;
  }
  void Print(const char* name, double size_mb) const {
    const double wall = Median(seconds);
    std::printf("%-22s %.2f s, %.1f MB/s, %.2f s of CPU, peak %ld MB%s\n", name, wall,
                size_mb / wall, Median(cpu_seconds), peak_kb / 1024, ok ? "" : ", FAILED");
  }
};

int main(int argc, char** argv) {
  long megabytes = 1024;
  long runs = 3;
  std::string folder = std::filesystem::temp_directory_path().string();
  std::string keep;  // --keep FILE: the generated mbox is kept there (for profiling)
  std::string program = ZORVANE_MERGE_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0) megabytes = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1L, std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    // Another build of zorvane-merge, to hold two against each other on the same data.
    if (std::strcmp(argv[i], "--merge") == 0) program = argv[i + 1];
  }
  const std::string scratch = folder + "/zorvane-bench-mail";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  const std::string mbox = scratch + "/bench.mbox", pst = scratch + "/bench.pst";
  const long messages = WriteMbox(mbox, megabytes);
  const double size_mb = static_cast<double>(std::filesystem::file_size(mbox)) / (1 << 20);
  std::printf("mbox: %.0f MB, %ld messages; medians of %ld paired runs\n", size_mb, messages, runs);
  if (!keep.empty()) std::filesystem::copy_file(mbox, keep);

  // Each run imports into a new PST and exports that PST with readpst, one after the other, so
  // that a change in the machine's speed during the runs touches both alike.
  Figures import, export_figures;
  for (long run = 0; run < runs; ++run) {
    std::filesystem::remove(pst);
    std::filesystem::remove_all(scratch + "/export");
    std::filesystem::create_directories(scratch + "/export");
    ::sync();  // the last run's outputs, written back before the clock starts
    import.Add(Measure({program, "--quiet", mbox, "-o", pst}));
    ::sync();
    export_figures.Add(Measure({"/usr/bin/readpst", "-q", "-o", scratch + "/export", pst}));
  }
  import.Print("zorvane-merge import:", size_mb);
  export_figures.Print("readpst export:", size_mb);
  std::printf("import / export:       %.2f (target at most 1.0)\n",
              Median(import.seconds) / Median(export_figures.seconds));
  std::filesystem::remove_all(scratch);
  return import.ok && export_figures.ok ? 0 : 1;
}
