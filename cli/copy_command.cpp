/*
 * Copies the contents of several source stores, one after another, into a single newly created
 * target store. A source that cannot be opened or copied is reported and counted, and the loop
 * goes on with the next, while failing to create or close the target ends the run with 1.
 */
#include <chrono>

#include "cli/write_commands.h"
#include "platform/files.h"
#include "pst/messaging/store_copy.h"

namespace zorvane::cli {

int RunCopy(const std::vector<std::string>& sources, const std::string& out_path, bool progress,
            std::ostream& out, std::ostream& err) {
  pst::PstCreateOptions create;
  create.display_name = "Copied mail";
  // No more open than the most restrictive source, as cp makes a copy.
  create.file_mode = platform::NewFileModeFor(sources);
  auto target = pst::PstWriter::Create(out_path, create);
  if (!target.ok()) {
    err << "error: " << target.message() << "\n";
    return 1;
  }
  auto started = std::chrono::steady_clock::now();
  auto last_report = started;
  std::uint64_t messages = 0, failures = 0;
  for (const std::string& path : sources) {
    auto store = pst::Store::Open(path);
    if (!store.ok()) {
      err << "error: " << store.message() << "\n";
      ++failures;
      continue;
    }
    pst::StoreCopyOptions options;
    if (progress) {
      // The time of the last report is shared by all sources, so the one-second spacing carries
      // over from one source to the next.
      options.progress = [&](const pst::StoreCopyResult& r) {
        auto now = std::chrono::steady_clock::now();
        if (now - last_report >= std::chrono::seconds(1)) {
          err << path << ": " << r.messages << " messages copied\n";
          last_report = now;
        }
        return true;
      };
    }
    auto copied = pst::CopyStoreContents(**store, **target, options);
    if (!copied.ok()) {
      err << "error: " << copied.message() << "\n";
      ++failures;
      continue;
    }
    for (const std::string& line : copied->failures) err << "error: " << line << "\n";
    // Items that failed inside a copy that otherwise succeeded count too, so a single one makes
    // the result 1.
    failures += copied->failures.size();
    messages += copied->messages;
    out << path << ": " << copied->messages << " messages in " << copied->folders
        << " folders copied\n";
  }
  // Closing comes before the clock is read, so the reported seconds include it.
  if (Status s = (*target)->Close(); !s.ok()) {
    err << "error: " << s.message() << "\n";
    return 1;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out << out_path << ": " << messages << " messages written in " << seconds << " s\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace zorvane::cli
