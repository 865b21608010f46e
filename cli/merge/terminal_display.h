// TerminalDisplay: the merge job's display for the command-line merger.
//
// How much is printed is the verbosity's choice. By default only the log's errors (its red lines)
// and warnings (its lines that begin "Warning : ") are printed, on the error stream, and the
// summary is left to the caller. Verbose runs print every log line on the output, with the texts of
// the wizard's log, in green and red when the output is a terminal. Quiet runs print the errors
// alone and no progress display. On a terminal the error stream also carries a live two-line
// progress display under the log. The first line has both bars, the bytes of the sources done out
// of their total, the recent rate in MB/s, the time remaining and the items done, the way `pv` and
// `rsync
// --info=progress2` show a transfer (on a narrow terminal one bar, of the bytes done, stands for
// both); the second has the current source, folder and item counter. Neither line is ever wider
// than the terminal: what matters least is left out first. Redrawing is throttled, so a fast run
// spends its time merging, not drawing.
//
// The bytes done are an estimate: the sizes of the sources already merged, plus the share of
// the current source's size that its folders and items done so far stand for.
//
// Threads: the job calls the display on its worker; the main thread may print notices and end
// the display while a run is in progress. A lock keeps their output whole. The job's state is
// read on the worker only; a redraw from the main thread shows the figures last taken there.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "engine/merge_display.h"
#include "engine/transfer_rate.h"

namespace zorvane::engine {
class MergeJob;
}

namespace zorvane::cli {

struct Console;

using RateMeter = engine::RateMeter;

enum class Verbosity {
  kQuiet,    // errors only, no progress display
  kNormal,   // errors and warnings, the progress display
  kVerbose,  // the whole log on the output, the progress display
};

// The bytes a source takes: a file's size, or the sum of the regular files below a folder (a
// Maildir or a tree of mail files); 0 when it cannot be read.
std::int64_t SourceBytes(const std::string& path);

class TerminalDisplay : public engine::MergeDisplay {
 public:
  TerminalDisplay(Console& console, Verbosity verbosity);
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
  // The bytes all the job's sources take, looked up once for the run (a folder source is walked)
  // and shared by the progress display and the summary. Any thread.
  std::int64_t SourcesBytes();

  // One progress bar of `width` cells for a position 0..100 (beyond: full), e.g. "[###---]".
  static std::string Bar(std::int32_t position, int width);
  // `text` cut to `columns` characters (UTF-8 aware), with "..." in front when cut.
  static std::string FitLeft(const std::string& text, int columns);

  // What the first line of the progress display shows.
  struct Figures {
    std::int32_t sources_bar = 0;  // 0..100
    std::int32_t folder_bar = 0;   // 0..100
    std::int64_t items = 0;
    std::int64_t bytes_done = 0;
    std::int64_t bytes_total = 0;
    double bytes_per_second = -1;  // below 0: not known yet
  };
  // The first line for `figures`, at most `columns` characters wide. The rate and the time
  // remaining go last: first the items, then the two bars become one (of the bytes done), then
  // the byte counts and the bar go.
  static std::string StatusLine(const Figures& figures, int columns);
  // "812 B", "4.1 kB", "37.5 MB", "1.24 GB" (powers of 1000, as `pv` and `rsync` count).
  static std::string Bytes(std::int64_t bytes);
  // "0:00:42", "1:02:03"; "99:59:59" at most.
  static std::string Duration(double seconds);

 private:
  // With the lock held.
  void Changed(bool force);
  void Draw();
  void Erase();
  // On the worker, with the lock held: takes the figures from the job.
  void Refresh();
  // With the lock held: the sizes of the job's sources, looked up the first time.
  void TakeSourceSizes();

  Console& console_;
  const Verbosity verbosity_;
  const engine::MergeJob* job_ = nullptr;
  std::mutex mutex_;
  bool drawn_ = false;
  bool ended_ = false;
  std::string source_;
  std::string folder_;
  std::string item_count_;
  std::int32_t sources_bar_ = 0;
  std::int32_t folder_bar_ = 0;
  std::int64_t items_ = 0;
  std::vector<std::int64_t> source_sizes_;  // taken when the first source starts
  bool sizes_taken_ = false;
  std::int64_t sources_started_ = 0;
  bool folder_begun_ = false;  // a folder of the current source has begun
  std::int64_t bytes_done_ = 0;
  std::int64_t bytes_total_ = 0;
  RateMeter rate_;
  std::chrono::steady_clock::time_point last_sample_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace zorvane::cli
