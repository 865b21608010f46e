#include "cli/merge/terminal_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "cli/merge/merge_command.h"
#include "com/text.h"
#include "engine/merge_job.h"

namespace zorvane::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kSampleInterval = std::chrono::milliseconds(100);
constexpr int kMinBar = 5;
constexpr int kMaxBar = 30;
constexpr const char* kGreen = "\033[32m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kPlain = "\033[0m";
constexpr const char* kEraseLine = "\r\033[K";
constexpr const char* kLineUp = "\033[1A";
constexpr const char* kWarningPrefix = "Warning : ";

// The line as a reader wants it: the separators the job puts in front of a line (a line feed
// before every line but the first, a carriage return before a folder's start) are dropped.
std::string LogText(const std::u16string& text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == u'\n' || text[start] == u'\r')) ++start;
  std::string line = com::Utf16ToUtf8(std::u16string_view(text).substr(start));
  // A name with a control character must not move the cursor or change the terminal's state.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return line;
}

std::string Clean(const std::u16string& text) {
  std::string line = com::Utf16ToUtf8(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return line;
}

// Characters of UTF-8 text (continuation bytes do not count).
int Characters(const std::string& text) {
  int count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// `text` with spaces in front up to `width` characters.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string line;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!line.empty()) line += "  ";
    line += part;
  }
  return line;
}

}  // namespace

std::int64_t SourceBytes(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return 0;
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
  }
  if (!fs::is_directory(status)) return 0;
  // Links are not followed: a tree that links back into itself is walked once.
  std::int64_t total = 0;
  for (fs::recursive_directory_iterator
           it(path, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      const std::uintmax_t size = it->file_size(ignored);
      if (!ignored) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

TerminalDisplay::TerminalDisplay(Console& console, Verbosity verbosity)
    : console_(console), verbosity_(verbosity) {}

std::string TerminalDisplay::Bytes(std::int64_t bytes) { return engine::FormatBytes(bytes); }

std::string TerminalDisplay::Duration(double seconds) { return engine::FormatDuration(seconds); }

std::string TerminalDisplay::StatusLine(const Figures& figures, int columns) {
  const bool sized = figures.bytes_total > 0;
  const std::int64_t done = std::clamp<std::int64_t>(figures.bytes_done, 0, figures.bytes_total);
  std::string bytes;
  std::string percent;
  if (sized) {
    bytes = Padded(Bytes(done), 8) + " / " + Bytes(figures.bytes_total);
    percent = std::to_string(done * 100 / figures.bytes_total) + "%";
  }
  // Fixed widths, so that the bars do not jump as the figures change.
  std::string rate = " --.- MB/s";
  std::string left = "ETA --:--:--";
  if (figures.bytes_per_second >= 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f MB/s", figures.bytes_per_second / 1e6);
    rate = text;
    if (sized && figures.bytes_per_second > 0) {
      left = Padded("ETA " + Duration(static_cast<double>(figures.bytes_total - done) /
                                      figures.bytes_per_second),
                    12);
    }
  }
  const std::string items = Padded(std::to_string(figures.items) + " items", 12);

  // Both bars of the wizard; or, where only one fits, the share of the bytes done (as `pv`
  // draws it), which moves more smoothly than the sources bar.
  auto bars = [&](int count, int bar_width) {
    if (count < 2 && sized) {
      const auto share = static_cast<std::int32_t>(done * 100 / figures.bytes_total);
      return Bar(share, bar_width) + " " + Padded(std::to_string(share) + "%", 4);
    }
    std::string text = "Sources " + Bar(figures.sources_bar, bar_width) + " " +
                       std::to_string(std::clamp(figures.sources_bar, 0, 100)) + "%";
    if (count < 2) return text;
    return text + "  Folders " + Bar(figures.folder_bar, bar_width) + " " +
           std::to_string(std::clamp(figures.folder_bar, 0, 100)) + "%";
  };
  // Richest first; the first that fits wins. The bars take the room left, within bounds.
  const struct {
    int bars;
    std::vector<std::string> tail;
  } layouts[] = {{2, {bytes, rate, left, items}},
                 {2, {bytes, rate, left}},
                 {1, {bytes, rate, left}},
                 {2, {rate, left}},
                 {1, {rate, left}}};
  for (const auto& layout : layouts) {
    const std::string rest = Join(layout.tail);
    const int fixed = static_cast<int>(bars(layout.bars, 0).size() + 2 + rest.size());
    if (fixed + layout.bars * kMinBar > columns) continue;
    const int bar_width = std::min((columns - fixed) / layout.bars, kMaxBar);
    return Join({bars(layout.bars, bar_width), rest});
  }
  for (const std::string& line : {Join({percent, rate, left}), Join({rate, left}), left, percent}) {
    if (static_cast<int>(line.size()) <= columns) return line;
  }
  return std::string();
}

std::string TerminalDisplay::Bar(std::int32_t position, int width) {
  const int filled = std::clamp(position, 0, 100) * width / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '-') + "]";
}

std::string TerminalDisplay::FitLeft(const std::string& text, int columns) {
  const int length = Characters(text);
  if (length <= columns) return text;
  if (columns <= 3) return std::string(static_cast<std::size_t>(std::max(columns, 0)), '.');
  // Keep the end, which names the file or folder.
  int drop = length - (columns - 3);
  std::size_t at = 0;
  while (at < text.size() && drop > 0) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    --drop;
  }
  return "..." + text.substr(at);
}

void TerminalDisplay::SetSourceLabel(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  source_ = Clean(text);
  folder_.clear();
  item_count_.clear();
  ++sources_started_;
  folder_begun_ = false;
  Refresh();
  Changed(true);
}

void TerminalDisplay::SetFolderLabel(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  folder_ = Clean(text);
  folder_begun_ = true;
  Refresh();
  Changed(false);
}

void TerminalDisplay::SetItemCountLabel(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  item_count_ = Clean(text);
  Refresh();
  Changed(false);
}

void TerminalDisplay::SetSourcesBar(std::int32_t position) {
  std::lock_guard lock(mutex_);
  sources_bar_ = position;
  Refresh();
  Changed(false);
}

void TerminalDisplay::SetFolderBar(std::int32_t position) {
  std::lock_guard lock(mutex_);
  folder_bar_ = position;
  Refresh();
  Changed(false);
}

void TerminalDisplay::AppendLog(std::u16string text, std::uint32_t colour) {
  std::lock_guard lock(mutex_);
  const std::string line = LogText(text);
  if (verbosity_ != Verbosity::kVerbose) {
    // The log's warnings are black like its other lines; they are told by their prefix.
    const bool warning = line.rfind(kWarningPrefix, 0) == 0;
    if (colour != engine::kLogRed && !(warning && verbosity_ == Verbosity::kNormal)) return;
    // Without the log's "Start Process" lines a line must say itself which source it is of.
    const std::string shown =
        source_.empty() || line.find(source_) != std::string::npos ? line : source_ + ": " + line;
    // Above the progress display, in red where the error stream is a terminal.
    Erase();
    if (console_.progress) {
      *console_.err << kRed << shown << kPlain << "\n" << std::flush;
    } else {
      *console_.err << shown << "\n" << std::flush;
    }
    Refresh();
    Changed(true);
    return;
  }
  Erase();
  std::ostream& out = *console_.out;
  const char* ink = colour == engine::kLogGreen ? kGreen : colour == engine::kLogRed ? kRed : "";
  if (console_.colour && *ink != '\0') {
    out << ink << line << kPlain << "\n";
  } else {
    out << line << "\n";
  }
  out.flush();
  Refresh();
  Changed(true);
}

void TerminalDisplay::Notice(const std::string& text) {
  std::lock_guard lock(mutex_);
  Erase();
  *console_.err << text << "\n" << std::flush;
  Changed(true);
}

void TerminalDisplay::End() {
  std::lock_guard lock(mutex_);
  Erase();
  ended_ = true;
}

std::int64_t TerminalDisplay::SourcesBytes() {
  std::lock_guard lock(mutex_);
  TakeSourceSizes();
  return bytes_total_;
}

void TerminalDisplay::TakeSourceSizes() {
  if (job_ == nullptr || sizes_taken_) return;
  sizes_taken_ = true;
  for (const std::u16string& path : job_->SourceList) {
    source_sizes_.push_back(SourceBytes(com::Utf16ToPath(path)));
    bytes_total_ += source_sizes_.back();
  }
}

void TerminalDisplay::Refresh() {
  if (job_ == nullptr || !console_.progress || verbosity_ == Verbosity::kQuiet || ended_) return;
  items_ = job_->Report().ItemsCopied() + job_->Report().ItemsNotCopied();
  TakeSourceSizes();
  // Until the source's first folder begins, the job's folder counts are the last source's.
  const std::int64_t done = engine::EstimateBytesDone(
      source_sizes_, sources_started_, sources_bar_, folder_begun_, job_->FolderTotal,
      job_->FoldersDone, engine::ItemCounterShare(item_count_));
  // An estimate that steps back (a folder total counted late) would show a negative rate.
  bytes_done_ = std::max(bytes_done_, std::min(done, bytes_total_));

  const auto now = std::chrono::steady_clock::now();
  if (rate_.Samples() == 0 || now - last_sample_ >= kSampleInterval) {
    rate_.Add(now, bytes_done_);
    last_sample_ = now;
  }
}

void TerminalDisplay::Changed(bool force) {
  if (!console_.progress || verbosity_ == Verbosity::kQuiet || ended_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw();
}

void TerminalDisplay::Draw() {
  const int width = std::max(console_.width, 2) - 1;
  Figures figures;
  figures.sources_bar = sources_bar_;
  figures.folder_bar = folder_bar_;
  figures.items = items_;
  figures.bytes_done = bytes_done_;
  figures.bytes_total = bytes_total_;
  figures.bytes_per_second = rate_.Rate();
  const std::string first = StatusLine(figures, width);
  std::string second = item_count_;
  std::string place = source_;
  if (!folder_.empty()) place += " > " + folder_;
  const int room = width - Characters(second) - 2;
  second = room > 10 ? FitLeft(place, room) + "  " + second : FitLeft(second, width);

  std::ostream& err = *console_.err;
  if (drawn_) err << kEraseLine << kLineUp;
  err << kEraseLine << FitLeft(first, width) << "\n" << kEraseLine << second << std::flush;
  drawn_ = true;
}

void TerminalDisplay::Erase() {
  if (!drawn_) return;
  *console_.err << kEraseLine << kLineUp << kEraseLine << std::flush;
  drawn_ = false;
}

}  // namespace zorvane::cli
