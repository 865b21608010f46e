// The source reader's windows: several runs read in turns, each from a window of its own, every
// byte as the file holds it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/memory_file_system.h"
#include "platform/read_only_file.h"

namespace zorvane::platform {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(ReadWindows, InterleavedRunsReadEveryByteAsTheFileHoldsIt) {
  MemoryFileSystem fs;
  const auto bytes = Pattern(6 << 20);
  fs.SetContents("f", bytes);
  auto file = ReadOnlyFile::Open("f", &fs);
  ASSERT_TRUE(file.ok()) << file.message();
  // More runs than windows, read in turns with steps of several sizes (inside a window, just
  // past it, and jumps), so windows grow, give way and come back.
  constexpr std::size_t kRuns = ReadOnlyFile::kWindows + 2;
  const std::size_t steps[] = {512, 8192, 8192 + 64, ReadOnlyFile::kJumpSize + 4096, 100};
  std::uint64_t at[kRuns];
  for (std::size_t r = 0; r < kRuns; ++r) at[r] = r * (bytes.size() / kRuns) + r * 3;
  std::vector<std::uint8_t> out;
  for (int turn = 0; turn < 400; ++turn) {
    for (std::size_t r = 0; r < kRuns; ++r) {
      const std::size_t length = steps[(turn + r) % std::size(steps)] % 9000 + 1;
      if (!file->Contains(at[r], length)) continue;
      out.assign(length, 0);
      ASSERT_TRUE(file->Read(at[r], out).ok());
      ASSERT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<long>(at[r])))
          << "run " << r << " at " << at[r];
      at[r] += steps[(turn * 3 + r) % std::size(steps)];
    }
  }
  EXPECT_TRUE(file->failure().ok());
}

}  // namespace
}  // namespace zorvane::platform
