// The bytes of the small values the store writer puts in its tables and property contexts.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

inline std::vector<std::uint8_t> U32Bytes(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  StoreU32(b.data(), v);
  return b;
}

inline std::vector<std::uint8_t> Utf16Bytes(std::string_view utf8) {
  std::string s = Utf8ToUtf16Le(utf8);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace zorvane::pst
