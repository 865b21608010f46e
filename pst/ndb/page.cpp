#include "pst/ndb/page.h"

#include <cstdio>
#include <string>

#include "pst/ndb/crc.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

PageTrailer ParsePageTrailer(std::span<const std::uint8_t> page, const format::Layout& layout) {
  const std::uint8_t* t = page.data() + format::kPageSize - layout.page_trailer_size;
  PageTrailer trailer;
  trailer.type = t[0];
  trailer.type_repeat = t[1];
  trailer.signature = LoadU16(t + 2);
  if (layout.format == FileFormat::kUnicode) {
    trailer.crc = LoadU32(t + 4);
    trailer.bid = LoadU64(t + 8);
  } else {
    trailer.bid = LoadU32(t + 4);
    trailer.crc = LoadU32(t + 8);
  }
  return trailer;
}

Status CheckPage(std::span<const std::uint8_t> page, std::uint64_t ib, Bid bid,
                 std::uint8_t expected_type, const format::Layout& layout,
                 std::string* soft_problem) {
  char where[64];
  std::snprintf(where, sizeof where, " at offset %llu", static_cast<unsigned long long>(ib));
  if (page.size() != format::kPageSize) {
    return Status::Error(std::string("a page lies outside the file") + where);
  }
  PageTrailer t = ParsePageTrailer(page, layout);
  if (t.type != expected_type || t.type_repeat != expected_type) {
    return Status::Error(std::string("wrong page type") + where);
  }
  std::uint32_t crc = ComputeCrc(page.first(format::kPageSize - layout.page_trailer_size));
  soft_problem->clear();
  if (crc != t.crc) *soft_problem = "checksum mismatch";
  bool btree = expected_type == format::kPageBbt || expected_type == format::kPageNbt;
  if (btree) {
    if (t.signature != format::ComputeSignature(ib, t.bid)) {
      return Status::Error(std::string("page signature mismatch") + where);
    }
    if ((t.bid & ~format::kBidReservedBit) != (bid & ~format::kBidReservedBit)) {
      *soft_problem = "page ID does not match its reference";
    }
  }
  return Status::Ok();
}

void WritePageTrailer(std::span<std::uint8_t> page, std::uint8_t type, std::uint64_t ib, Bid bid,
                      const format::Layout& layout) {
  std::uint8_t* t = page.data() + format::kPageSize - layout.page_trailer_size;
  t[0] = type;
  t[1] = type;
  bool btree = type == format::kPageBbt || type == format::kPageNbt;
  StoreU16(t + 2, btree ? format::ComputeSignature(ib, bid) : 0);
  std::uint32_t crc = ComputeCrc(page.first(format::kPageSize - layout.page_trailer_size));
  if (layout.format == FileFormat::kUnicode) {
    StoreU32(t + 4, crc);
    StoreU64(t + 8, bid);
  } else {
    StoreU32(t + 4, static_cast<std::uint32_t>(bid));
    StoreU32(t + 8, crc);
  }
}

}  // namespace zorvane::pst
