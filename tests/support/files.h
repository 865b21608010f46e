// Small file helpers the tests share: a file's bytes or text read or written whole, a file's
// permission bits, the umask set for one test, and bytes written out in hexadecimal. Test code
// only; one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::testing {

// The whole file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Writes `text` as the whole file; a failure fails the test.
void WriteText(const std::string& path, const std::string& text);

// The permission bits of what is at `path` (of a link itself, not what it leads to).
std::uint32_t ModeOf(const std::string& path);

// The bytes that pairs of hexadecimal digits stand for ("1800ec" is 0x18, 0x00, 0xec).
std::vector<std::uint8_t> BytesFromHex(std::string_view hex);

// Sets the umask for one test, and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace zorvane::testing
