#include "cli/merge/terminal_display.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cli/merge/merge_command.h"
#include "com/text.h"
#include "engine/merge_job.h"

namespace zorvane::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr const char* kGreen = "\033[32m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kPlain = "\033[0m";
constexpr const char* kEraseLine = "\r\033[K";
constexpr const char* kLineUp = "\033[1A";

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

}  // namespace

TerminalDisplay::TerminalDisplay(Console& console, bool quiet)
    : console_(console), quiet_(quiet), started_(std::chrono::steady_clock::now()) {}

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
  Changed(true);
}

void TerminalDisplay::SetFolderLabel(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  folder_ = Clean(text);
  Changed(false);
}

void TerminalDisplay::SetItemCountLabel(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  item_count_ = Clean(text);
  Changed(false);
}

void TerminalDisplay::SetSourcesBar(std::int32_t position) {
  std::lock_guard lock(mutex_);
  sources_bar_ = position;
  Changed(false);
}

void TerminalDisplay::SetFolderBar(std::int32_t position) {
  std::lock_guard lock(mutex_);
  folder_bar_ = position;
  Changed(false);
}

void TerminalDisplay::AppendLog(std::u16string text, std::uint32_t colour) {
  std::lock_guard lock(mutex_);
  const std::string line = LogText(text);
  if (quiet_) {
    if (colour == engine::kLogRed) *console_.err << line << "\n" << std::flush;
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

std::int64_t TerminalDisplay::ItemsDone() const {
  if (job_ == nullptr) return 0;
  return job_->Report().ItemsCopied() + job_->Report().ItemsNotCopied();
}

void TerminalDisplay::Changed(bool force) {
  if (!console_.progress || quiet_ || ended_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw();
}

void TerminalDisplay::Draw() {
  const int width = std::max(console_.width, 20) - 1;
  const std::int64_t items = ItemsDone();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "  %lld items  %.0f/s", static_cast<long long>(items),
                seconds > 0.5 ? static_cast<double>(items) / seconds : 0.0);
  // What the first line holds besides its two bars: "Sources [] 100%  Folders [] 100%".
  constexpr int kFixed = 33;
  const int bar_width = std::clamp((width - Characters(numbers) - kFixed) / 2, 5, 30);
  std::string first = "Sources " + Bar(sources_bar_, bar_width) + " " +
                      std::to_string(std::clamp(sources_bar_, 0, 100)) + "%  Folders " +
                      Bar(folder_bar_, bar_width) + " " +
                      std::to_string(std::clamp(folder_bar_, 0, 100)) + "%" + numbers;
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
