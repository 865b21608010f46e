/*
 * Reads, checks and writes the trailer of a page and the four count bytes of a B-tree page. Both
 * directions take their positions from the layout, so reader and writer agree for either format.
 * When building a B-tree page, store the entries and the counts first and call WritePageTrailer
 * last, because its CRC covers them.
 */
#include "pst/ndb/page.h"

#include <cstdio>
#include <string>

#include "pst/ndb/crc.h"
#include "pst/ndb/trailer.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

PageTrailer ParsePageTrailer(std::span<const std::uint8_t> page, const format::Layout& layout) {
  const std::uint8_t* t = page.data() + format::PageBodySize(layout);
  PageTrailer trailer;
  trailer.type = t[0];
  trailer.type_repeat = t[1];
  trailer.signature = LoadU16(t + 2);
  // The CRC and BID come in a different order in ANSI and Unicode trailers, so the layout decides
  // how this part is read.
  const TrailerTail tail = LoadTrailerTail(t + 4, layout);
  trailer.crc = tail.crc;
  trailer.bid = tail.bid;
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
  std::uint32_t crc = ComputeCrc(page.first(format::PageBodySize(layout)));
  // Empty after a successful check means nothing to report. If both soft tests fail, the page ID
  // text replaces the checksum text.
  soft_problem->clear();
  if (crc != t.crc) *soft_problem = "checksum mismatch";
  bool btree = expected_type == format::kPageBbt || expected_type == format::kPageNbt;
  if (btree) {
    // Computed from the trailer's own BID, not the one expected, so that a differing page ID
    // remains a soft problem below.
    if (t.signature != format::ComputeSignature(ib, t.bid)) {
      return Status::Error(std::string("page signature mismatch") + where);
    }
    if ((t.bid & ~format::kBidReservedBit) != (bid & ~format::kBidReservedBit)) {
      *soft_problem = "page ID does not match its reference";
    }
  }
  return Status::Ok();
}

BTreePageMeta ParseBTreePageMeta(std::span<const std::uint8_t> page, const format::Layout& layout) {
  const std::uint8_t* m = page.data() + layout.btpage_entries_size;
  // The braces fill BTreePageMeta in declaration order, which must therefore match the byte order
  // on disk.
  return {m[0], m[1], m[2], m[3]};
}

void StoreBTreePageMeta(std::span<std::uint8_t> page, const BTreePageMeta& meta,
                        const format::Layout& layout) {
  std::uint8_t* m = page.data() + layout.btpage_entries_size;
  m[0] = meta.count;
  m[1] = meta.max_count;
  m[2] = meta.entry_size;
  m[3] = meta.level;
}

std::uint32_t BTreeEntrySize(std::uint8_t page_type, std::uint8_t level,
                             const format::Layout& layout) {
  if (level > 0) return layout.btentry_size;
  return page_type == format::kPageNbt ? layout.nbtentry_size : layout.bbtentry_size;
}

bool BTreePageMetaFits(const BTreePageMeta& meta, std::uint8_t page_type,
                       const format::Layout& layout, bool exact) {
  const std::uint32_t want = BTreeEntrySize(page_type, meta.level, layout);
  // The counts are single bytes, so the widened product cannot overflow. With 24-byte entries in a
  // 488-byte area, 20 entries (480 bytes) fit and 21 (504) do not; `exact` then demands a cEntMax
  // of 488 / 24 = 20.
  if (meta.entry_size < want || meta.count > meta.max_count ||
      std::uint32_t{meta.count} * meta.entry_size > layout.btpage_entries_size) {
    return false;
  }
  return !exact || (meta.entry_size == want && meta.max_count == layout.btpage_entries_size / want);
}

void WritePageTrailer(std::span<std::uint8_t> page, std::uint8_t type, std::uint64_t ib, Bid bid,
                      const format::Layout& layout) {
  std::uint8_t* t = page.data() + format::PageBodySize(layout);
  t[0] = type;
  t[1] = type;
  bool btree = type == format::kPageBbt || type == format::kPageNbt;
  StoreU16(t + 2, btree ? format::ComputeSignature(ib, bid) : 0);
  StoreTrailerTail(t + 4, ComputeCrc(page.first(format::PageBodySize(layout))), bid, layout);
}

}  // namespace zorvane::pst
