#include "pst/ndb/crc.h"

#include <libdeflate.h>

namespace zorvane::pst {

std::uint32_t ComputeCrc(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
  // libdeflate_crc32 inverts the register before and after; the format's CRC does neither.
  // Given no buffer it returns its initial value instead, whatever the seed.
  if (bytes.empty()) return seed;
  return ~libdeflate_crc32(~seed, bytes.data(), bytes.size());
}

}  // namespace zorvane::pst
