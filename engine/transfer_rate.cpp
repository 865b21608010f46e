/*
 * Turns a merge's progress counts into an estimate of bytes done, a recent rate and display text.
 * ItemCounterShare yields a fraction that fits EstimateBytesDone's item_share, and the resulting
 * byte count is what RateMeter::Add samples over time. Rate then reads the samples Add kept. That
 * queue is the only state held between calls; the other functions work from their arguments alone.
 */
#include "engine/transfer_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zorvane::engine {

void RateMeter::Add(Clock::time_point when, std::int64_t bytes) {
  // With samples at 0, 4 and 11 s, adding one at 15 s drops the first, since 4 is already outside
  // the window, and keeps 4, so the rate spans 11 s.
  samples_.push_back({when, bytes});
  // Keep one sample at or beyond the window's start, so the rate spans the whole window.
  while (samples_.size() > 2 && samples_[1].when <= when - kWindow) samples_.pop_front();
}

double RateMeter::Rate() const {
  // A negative result means no rate yet, which keeps it distinct from 0, a count that has stalled.
  if (samples_.size() < 2) return -1;
  const double seconds =
      std::chrono::duration<double>(samples_.back().when - samples_.front().when).count();
  if (seconds < 1.0) return -1;
  return std::max(0.0,
                  static_cast<double>(samples_.back().bytes - samples_.front().bytes) / seconds);
}

double ItemCounterShare(std::string_view counter) {
  std::int64_t numbers[2] = {0, 0};
  int found = 0;
  for (std::size_t at = 0; at < counter.size() && found < 2;) {
    if (counter[at] < '0' || counter[at] > '9') {
      ++at;
      continue;
    }
    std::int64_t value = 0;
    while (at < counter.size() && counter[at] >= '0' && counter[at] <= '9') {
      // Further digits are skipped once the value reaches 2^40, so a long run of digits cannot
      // overflow.
      if (value < (std::int64_t{1} << 40)) value = value * 10 + (counter[at] - '0');
      ++at;
    }
    numbers[found++] = value;
  }
  if (found < 2 || numbers[1] <= 0) return 0.0;
  return std::clamp(static_cast<double>(numbers[0]) / static_cast<double>(numbers[1]), 0.0, 1.0);
}

std::int64_t EstimateBytesDone(const std::vector<std::int64_t>& source_sizes,
                               std::int64_t sources_started, std::int32_t sources_bar,
                               bool folder_begun, std::int32_t folder_total,
                               std::int32_t folders_done, double item_share) {
  std::int64_t total = 0;
  for (const std::int64_t size : source_sizes) total += size;
  if (sources_bar >= 100) return total;
  std::int64_t done = 0;
  const auto current = static_cast<std::size_t>(std::max<std::int64_t>(sources_started - 1, 0));
  if (sources_started > 0 && current < source_sizes.size()) {
    for (std::size_t i = 0; i < current; ++i) done += source_sizes[i];
    double share = 0.0;
    // Until the source's first folder begins, the job's folder counts are the last source's.
    if (folder_begun && folder_total > 0 && folders_done > 0) {
      // folders_done includes the folder in progress, hence the minus one: 3 of 4 folders with
      // item_share 0.5 gives 2.5 / 4 = 0.625.
      share = (folders_done - 1 + item_share) / folder_total;
    }
    done += static_cast<std::int64_t>(static_cast<double>(source_sizes[current]) *
                                      std::clamp(share, 0.0, 1.0));
  }
  return std::min(done, total);
}

std::string FormatBytes(std::int64_t bytes) {
  const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  char text[32];
  if (value < 1000) {
    std::snprintf(text, sizeof text, "%.0f B", value);
  } else if (value < 1e6) {
    std::snprintf(text, sizeof text, "%.1f kB", value / 1e3);
  } else if (value < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
  } else if (value < 1e12) {
    std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.2f TB", value / 1e12);
  }
  return text;
}

std::string FormatDuration(double seconds) {
  constexpr double kMost = 99 * 3600 + 59 * 60 + 59;
  // Infinity and NaN are replaced before rounding, as lround has no defined result for them; both
  // show as the maximum.
  const long total = std::lround(std::isfinite(seconds) ? std::clamp(seconds, 0.0, kMost) : kMost);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

}  // namespace zorvane::engine
