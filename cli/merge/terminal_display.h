// TerminalDisplay: the merge job's display for the command-line merger.
//
// Log lines are printed one per line, with the texts of the wizard's log, in green and red when
// the output is a terminal. On a terminal the error stream also carries a live two-line
// progress display under the log: both bars, the items done and their rate on the first line,
// the current source, folder and item counter on the second. Redrawing is throttled, so a fast
// run spends its time merging, not drawing. In quiet mode only the red lines are printed, on the
// error stream.
//
// Threads: the job calls the display on its worker; the main thread may print notices and end
// the display while a run is in progress. A lock keeps their output whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

#include "engine/merge_display.h"

namespace zorvane::engine {
class MergeJob;
}

namespace zorvane::cli {

struct Console;

class TerminalDisplay : public engine::MergeDisplay {
 public:
  TerminalDisplay(Console& console, bool quiet);
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // The job whose report gives the item numbers; read on the worker only, during its calls.
  void SetJob(const engine::MergeJob* job) { job_ = job; }

  void SetSourceLabel(const std::u16string& text) override;
  void SetFolderLabel(const std::u16string& text) override;
  void SetItemCountLabel(const std::u16string& text) override;
  void SetSourcesBar(std::int32_t position) override;
  void SetFolderBar(std::int32_t position) override;
  void AppendLog(std::u16string text, std::uint32_t colour) override;

  // A line of the program's own on the error stream, above the progress display. Any thread.
  void Notice(const std::string& text);
  // Removes the progress display for good. Any thread.
  void End();

  // One progress bar of `width` cells for a position 0..100 (beyond: full), e.g. "[###---]".
  static std::string Bar(std::int32_t position, int width);
  // `text` cut to `columns` characters (UTF-8 aware), with "..." in front when cut.
  static std::string FitLeft(const std::string& text, int columns);

 private:
  // With the lock held.
  void Changed(bool force);
  void Draw();
  void Erase();
  std::int64_t ItemsDone() const;

  Console& console_;
  const bool quiet_;
  const engine::MergeJob* job_ = nullptr;
  std::mutex mutex_;
  bool drawn_ = false;
  bool ended_ = false;
  std::string source_;
  std::string folder_;
  std::string item_count_;
  std::int32_t sources_bar_ = 0;
  std::int32_t folder_bar_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace zorvane::cli
