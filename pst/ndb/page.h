// The 512-byte pages of the node database and their trailers.
//
// A page is trusted only after CheckPage has matched its type, its CRC and its signature
// against where it was found. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/status.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

struct PageTrailer {
  std::uint8_t type = 0;
  std::uint8_t type_repeat = 0;
  std::uint16_t signature = 0;
  std::uint32_t crc = 0;
  Bid bid = 0;
};

// `page` must be exactly format::kPageSize bytes.
PageTrailer ParsePageTrailer(std::span<const std::uint8_t> page, const format::Layout& layout);

// Checks a page read at offset `ib` that a B-tree reference expects to have `bid`. Errors do not
// name the file. Signatures are checked for B-tree pages only (map pages carry none). A CRC
// mismatch, or a page ID that differs from the reference, is not an error by itself: it is
// described in `*soft_problem` for the caller to report (both are seen in files whose
// structures are otherwise sound, and the type, signature and level checks still hold).
Status CheckPage(std::span<const std::uint8_t> page, std::uint64_t ib, Bid bid,
                 std::uint8_t expected_type, const format::Layout& layout,
                 std::string* soft_problem);

// Writes a trailer (type, signature, CRC, BID) into the last bytes of `page`.
void WritePageTrailer(std::span<std::uint8_t> page, std::uint8_t type, std::uint64_t ib, Bid bid,
                      const format::Layout& layout);

}  // namespace zorvane::pst
