// How fast a merge goes and how long it has left, as both front ends show it: the recent rate
// of a growing byte count, the item counter's share, and bytes and durations as text.
//
// The byte count a front end feeds in is an estimate: the sizes of the sources already merged,
// plus the share of the current source's size that its folders and items done so far stand for
// (EstimateBytesDone). Plain values; a RateMeter is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::engine {

// The rate of a growing byte count over the last few seconds, from samples taken as it grows.
// Memory stays bounded: samples older than the window are dropped.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(10);

  // `bytes` so far at `when`; times must not go backwards.
  void Add(Clock::time_point when, std::int64_t bytes);
  // Bytes a second over the samples kept; below 0 while they span less than a second.
  double Rate() const;
  std::size_t Samples() const { return samples_.size(); }

 private:
  struct Sample {
    Clock::time_point when;
    std::int64_t bytes;
  };
  std::deque<Sample> samples_;
};

// How far the item counter ("Process "5" Items From "20"") has come, 0..1; 0 without one.
double ItemCounterShare(std::string_view counter);

// The bytes done of a run over sources of `source_sizes`: the sources before the current one
// (`sources_started` counts the current one), plus the share of the current one that
// `folders_done` of `folder_total` folders (the last of them `item_share` done) stand for. A
// full sources bar means every byte is done.
std::int64_t EstimateBytesDone(const std::vector<std::int64_t>& source_sizes,
                               std::int64_t sources_started, std::int32_t sources_bar,
                               bool folder_begun, std::int32_t folder_total,
                               std::int32_t folders_done, double item_share);

// "812 B", "4.1 kB", "37.5 MB", "1.24 GB" (powers of 1000, as `pv` and `rsync` count).
std::string FormatBytes(std::int64_t bytes);
// "0:00:42", "1:02:03"; "99:59:59" at most.
std::string FormatDuration(double seconds);

}  // namespace zorvane::engine
