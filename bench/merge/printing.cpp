/*
 * Turns finished measurements into text: a shell-like line for a chain of steps, a report for one
 * source size and a comparison across sizes. The two report functions print to standard output and
 * leave the results unchanged, while ShellLine only returns its string. The time and memory
 * figures are medians taken through SizeResult, and verdicts go through Mark. A target stands
 * twice, in the format text and in the comparison, so both must change together.
 */
#include "printing.h"

#include <algorithm>
#include <cstdio>

namespace zorvane::bench_merge {
namespace {

// A word of a command as a shell would need it, the data folder written as $D.
std::string ShellWord(const std::string& word, const std::string& data) {
  std::string prefix, rest = word;
  if (!data.empty() && word.rfind(data, 0) == 0) {
    // $D stays outside the quotes added below, so a shell still expands it: with data /tmp/b, the
    // word "/tmp/b/my file" becomes $D'/my file'.
    prefix = "$D";
    rest = word.substr(data.size());
  }
  const bool plain = !rest.empty() && rest.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./=,:+-") == std::string::npos;
  // A word equal to the data folder gives $D alone. An empty word has no prefix and goes on to
  // become '', without which a shell would drop the argument.
  if (plain || (rest.empty() && !prefix.empty())) return prefix + rest;
  std::string quoted = "'";
  // A single-quoted string cannot hold a single quote, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : rest) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return prefix + quoted + "'";
}

std::string Mark(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

std::string ShellLine(const std::vector<Step>& steps, const std::string& sync_root,
                      const std::string& data) {
  std::string line;
  for (const Step& step : steps) {
    if (!line.empty()) line += " && ";
    for (std::size_t i = 0; i < step.argv.size(); ++i) {
      line += (i ? " " : "") + ShellWord(step.argv[i], data);
    }
    if (step.out != "/dev/null") line += " > " + ShellWord(step.out, data);
  }
  if (!sync_root.empty()) {
    // The part in angle brackets is a note for the reader, not shell syntax; RunChain passes the
    // real paths from Written, at most 256 to each sync.
    line += " && sync " + ShellWord(sync_root, data) + " <every file and folder under it>";
  }
  return line;
}

// Prints the table first, then the ratios. The median of no runs is 0, so the merge and the
// contenders it is divided by need at least one run for the ratios to mean anything; readpst may
// be absent.
void PrintSize(const SizeResult& r, const Options& options) {
  const double source_mb = r.source_bytes / kMB;
  std::printf("\n== 2 sources of about %ld MB each: %.1f MB in all, %lld items copied, mode %s\n",
              r.size_mb, source_mb, r.items, options.mode.c_str());
  std::printf("   merged file %.1f MB\n", r.target_bytes / kMB);
  if (options.mode == "contacts") {
    std::printf(
        "   NOTE: contacts mode copies contact folders only, so the ratios to cat and readpst "
        "do not compare like with like\n");
  }
  if (r.beyond_memory) {
    std::printf(
        "   NOTE: the sources were larger than the memory available; every contender read "
        "them partly from disk\n");
  }
  std::printf("   %-24s %10s %10s %9s %10s %9s %9s\n", "", "process s", "+sync s", "CPU s",
              "peak RSS", "own MB", "MB/s");
  for (int c = 0; c < kContenders; ++c) {
    const Contender contender = static_cast<Contender>(c);
    // No recorded cost means there is nothing to take a median of, so the row gives a reason
    // instead of zeros.
    if (r.costs[c].empty()) {
      const std::string why = contender == kReadpst && !r.readpst_failure.empty()
                                  ? "failed: " + r.readpst_failure
                                  : "not run (readpst not found: Debian package pst-utils)";
      std::printf("   %-24s %s\n", kNames[c], why.c_str());
      continue;
    }
    // Each column is its own median, so the figures of one row may come from different runs.
    const double process = r.MedianOf(contender, &Cost::process_s);
    const double total = r.MedianOf(contender, &Cost::total_s);
    // The check reads the merged file rather than the sources, so its MB/s is based on that size.
    const double read_mb = contender == kCheck ? r.target_bytes / kMB : source_mb;
    const bool synced = contender != kCatNull && contender != kCheck;
    // The column is built as text so that a dash can stand, at the same width, where no sync
    // applies.
    char total_text[32] = "-";
    if (synced) std::snprintf(total_text, sizeof total_text, "%.2f", total);
    std::printf("   %-24s %10.2f %10s %9.2f %7.1f MB %9.1f %9.1f\n", kNames[c], process, total_text,
                r.MedianOf(contender, &Cost::cpu_s), r.MedianKb(contender, &Cost::peak_kb) / 1024,
                r.MedianKb(contender, &Cost::peak_anon_kb) / 1024, read_mb / total);
  }
  if (r.check_status != 0) std::printf("   check FOUND PROBLEMS in the merged file\n");
  if (!r.costs[kReadpst].empty() && !r.readpst_failure.empty()) {
    std::printf("   readpst failed in a later run (%s); its figures are of the runs before\n",
                r.readpst_failure.c_str());
  }

  const double merge = r.MedianOf(kMerge, &Cost::total_s);
  const double merge_process = r.MedianOf(kMerge, &Cost::process_s);
  const double cat_file = r.MedianOf(kCatFile, &Cost::total_s);
  const double cat_null = r.MedianOf(kCatNull, &Cost::total_s);
  // At 3.6 s against 2.0 s for cat the ratio is 1.8, which meets the target and misses the
  // stretch.
  const double merge_over_cat = merge / cat_file;
  std::printf("   merge / (cat > file + sync)   %5.2f  (target at most 2.0: %s; stretch 1.5: %s)\n",
              merge_over_cat, Mark(merge_over_cat <= 2.0).c_str(),
              Mark(merge_over_cat <= 1.5).c_str());
  std::printf("   merge / (cat > /dev/null)     %5.2f  (reading alone, for reference)\n",
              merge / cat_null);
  if (!r.costs[kReadpst].empty()) {
    const double readpst = r.MedianOf(kReadpst, &Cost::total_s);
    // Here the merge is the divisor, so a larger ratio is better for it, unlike the ratios above.
    const double ratio = readpst / merge;
    std::printf(
        "   readpst / merge               %5.2f  (target at least 2.0: %s); %.2f before "
        "the sync (the merge flushes its target itself)\n",
        ratio, Mark(ratio >= 2.0).c_str(), r.MedianOf(kReadpst, &Cost::process_s) / merge_process);
  }
  const double dedup = r.MedianOf(kMergeDedup, &Cost::total_s) / merge;
  const double dedup_cpu = r.MedianOf(kMergeDedup, &Cost::cpu_s) / r.MedianOf(kMerge, &Cost::cpu_s);
  std::printf(
      "   --skip-duplicates / merge     %5.2f  (target at most 1.10: %s); CPU %.2f; sources "
      "without Message-IDs\n",
      dedup, Mark(dedup <= 1.10).c_str(), dedup_cpu);
  const double append = r.MedianOf(kAppend, &Cost::total_s);
  std::printf(
      "   append speed beside new file  %5.1f MB/s adding to a %.1f MB store, %.1f MB/s into a "
      "new file (append / new %.2f)\n",
      source_mb / append, r.base_bytes / kMB, source_mb / merge, append / merge);
  const double peak_mb = r.MedianKb(kMerge, &Cost::peak_kb) / 1024;
  std::printf("   merge peak RSS                %5.1f MB (target at most 32 MB: %s)\n", peak_mb,
              Mark(peak_mb <= 32).c_str());
  const double check_mb = r.MedianKb(kCheck, &Cost::peak_kb) / 1024;
  std::printf("   check peak RSS                %5.1f MB (target at most 64 MB: %s)\n", check_mb,
              Mark(check_mb <= 64).c_str());
  const double gb = r.source_bytes / kGB;
  const double cpu_per_gb = r.MedianOf(kMerge, &Cost::cpu_s) / gb;
  std::printf(
      "   merge cost per GB of source   %5.2f s wall, %.2f s CPU (CPU target at most 1.5 s: %s); "
      "%.0f items/s\n",
      merge / gb, cpu_per_gb, Mark(cpu_per_gb <= 1.5).c_str(),
      static_cast<double>(r.items) / merge);
  // Free space: at most 5 % of the file, or 1 MB for a small one; an append adds at most 5 % of
  // what it wrote to what it found.
  const FreeSpace& m = r.merged_space;
  // The 1 MB floor decides below 20 MB: a 10 MB file may hold 1 MB free, a 100 MB file 5 MB.
  std::printf(
      "   merged file free space        %5.2f %% (%.1f of %.1f MB; target at most 5 %%: %s)\n",
      m.Percent(), m.free / kMB, m.eof / kMB, Mark(m.free <= std::max(m.eof / 20, kMB)).c_str());
  const FreeSpace& b = r.base_space;
  const FreeSpace& a = r.appended_space;
  // Only the growth is judged, not space that was already free: from 100 MB with 2 free to 150 MB
  // with 4 free, 2 of 50 MB is 4 %, within the 2.5 MB allowed.
  const double added = a.eof - b.eof;
  const double extra = a.free - b.free;
  std::printf(
      "   --into free space             %5.2f %% of what it added (%.1f MB free before, %.1f MB "
      "after, %.1f MB added; target at most 5 %%: %s)\n",
      added > 0 ? 100.0 * extra / added : 0.0, b.free / kMB, a.free / kMB, added / kMB,
      Mark(extra <= added / 20).c_str());
  const double check = r.MedianOf(kCheck, &Cost::total_s);
  // The verdict appears only for files of 4 to 5.5 GB. The temporary string behind c_str() lives
  // until the printf call is over.
  std::printf(
      "   check of the merged file      %5.2f s, %.2f s per GB (target: at most 30 s for a "
      "4-5 GB file%s)\n",
      check, check / (r.target_bytes / kGB),
      r.target_bytes >= 4 * kGB && r.target_bytes <= 5.5 * kGB
          ? std::string(": " + Mark(check <= 30)).c_str()
          : "; this file is not that size");
}

void PrintAcross(const std::vector<SizeResult>& results) {
  std::printf("\n== Across sizes (merge + sync)\n");
  std::printf("   %12s %10s %12s %12s %12s\n", "source MB", "peak RSS", "own MB", "wall s/GB",
              "CPU s/GB");
  for (const SizeResult& r : results) {
    const double gb = r.source_bytes / kGB;
    std::printf("   %12.1f %7.1f MB %12.1f %12.2f %12.2f\n", r.source_bytes / kMB,
                r.MedianKb(kMerge, &Cost::peak_kb) / 1024,
                r.MedianKb(kMerge, &Cost::peak_anon_kb) / 1024,
                r.MedianOf(kMerge, &Cost::total_s) / gb, r.MedianOf(kMerge, &Cost::cpu_s) / gb);
  }
  // A comparison needs two sizes. The first and last entries are taken as smallest and largest, so
  // the caller must pass the results in ascending order.
  if (results.size() < 2) return;
  const SizeResult& small = results.front();
  const SizeResult& large = results.back();
  const double rss_ratio =
      large.MedianKb(kMerge, &Cost::peak_kb) / small.MedianKb(kMerge, &Cost::peak_kb);
  // Dividing by the bytes makes the sizes comparable: 100 MB in 1 s against 1000 MB in 11 s gives
  // 1.10, which meets the target.
  const double cost_ratio = (large.MedianOf(kMerge, &Cost::total_s) / large.source_bytes) /
                            (small.MedianOf(kMerge, &Cost::total_s) / small.source_bytes);
  const double cpu_ratio = (large.MedianOf(kMerge, &Cost::cpu_s) / large.source_bytes) /
                           (small.MedianOf(kMerge, &Cost::cpu_s) / small.source_bytes);
  std::printf(
      "   largest / smallest: peak RSS %.2f (flat: 1.0), wall per GB %.2f (target at most "
      "1.15: %s), CPU per GB %.2f\n",
      rss_ratio, cost_ratio, Mark(cost_ratio <= 1.15).c_str(), cpu_ratio);
}

}  // namespace zorvane::bench_merge
