// Small file helpers the tests share: a file's bytes or text read or written whole, a file's
// permission bits, and the umask set for one test. Test code only; one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::testing {

// The whole file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Writes `text` as the whole file; a failure fails the test.
void WriteText(const std::string& path, const std::string& text);

// The permission bits of what is at `path` (of a link itself, not what it leads to).
std::uint32_t ModeOf(const std::string& path);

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
