/*
 * Supplies the report's raw figures: numbers picked from the merge report's text, medians, and two
 * sizes from a PST header.
 */
#include "statistics.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace zorvane::bench_merge {

long long ReportNumber(const std::string& report, const std::string& key) {
  const std::size_t at = report.rfind("\"" + key + "\":");
  // The 3 skips both quotes and the colon; -1 means the key is absent.
  return at == std::string::npos ? -1 : std::atoll(report.c_str() + at + key.size() + 3);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

FreeSpace ReadFreeSpace(const std::string& path) {
  FreeSpace space;
  std::ifstream in(path, std::ios::binary);
  unsigned char header[0xD0] = {};
  // A file shorter than the header leaves both figures at zero.
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return space;
  const auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    // The bytes are little-endian, so the highest is taken first.
    for (int i = 7; i >= 0; --i) v = (v << 8) | header[at + static_cast<std::size_t>(i)];
    return static_cast<double>(v);
  };
  space.eof = u64(0xB8);
  space.free = u64(0xC8);
  return space;
}

}  // namespace zorvane::bench_merge
