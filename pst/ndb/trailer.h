// The tail that page and block trailers share: a CRC and a BID, whose order and widths differ
// between the two layouts (ANSI: a 4-byte BID, then the CRC; Unicode: the CRC, then an 8-byte
// BID). Both start four bytes into the trailer. Pure functions, safe from any thread.
#pragma once

#include <cstdint>

#include "pst/ndb/format.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

struct TrailerTail {
  std::uint32_t crc = 0;
  Bid bid = 0;
};

// `tail` points at the trailer's fifth byte, with layout.page_trailer_size - 4 bytes after it.
inline TrailerTail LoadTrailerTail(const std::uint8_t* tail, const format::Layout& layout) {
  if (layout.format == FileFormat::kUnicode) return {LoadU32(tail), LoadU64(tail + 4)};
  return {LoadU32(tail + 4), LoadU32(tail)};
}

inline void StoreTrailerTail(std::uint8_t* tail, std::uint32_t crc, Bid bid,
                             const format::Layout& layout) {
  if (layout.format == FileFormat::kUnicode) {
    StoreU32(tail, crc);
    StoreU64(tail + 4, bid);
  } else {
    StoreU32(tail, static_cast<std::uint32_t>(bid));
    StoreU32(tail + 4, crc);
  }
}

}  // namespace zorvane::pst
