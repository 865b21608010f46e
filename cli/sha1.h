// SHA-1, for fingerprinting large property values in dumps so two files can be compared
// without printing megabytes. Not used for anything security-related. One object per thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zorvane::cli {

class Sha1 {
 public:
  Sha1();
  void Update(std::span<const std::uint8_t> bytes);
  // Lowercase hex of the 20-byte digest; the object must not be updated afterwards.
  std::string FinishHex();

 private:
  void Block(const std::uint8_t* p);
  std::array<std::uint32_t, 5> h_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace zorvane::cli
