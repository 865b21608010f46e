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

// The four bytes after a B-tree page's entries: how many entries it holds and may hold, how long
// each is, and its level (0 for leaves). Read by the reader, the checker and index recovery
// alike; the writer fills the same four bytes.
struct BTreePageMeta {
  std::uint8_t count = 0;       // cEnt
  std::uint8_t max_count = 0;   // cEntMax
  std::uint8_t entry_size = 0;  // cbEnt
  std::uint8_t level = 0;       // cLevel
};

// `page` must be exactly format::kPageSize bytes.
BTreePageMeta ParseBTreePageMeta(std::span<const std::uint8_t> page, const format::Layout& layout);
void StoreBTreePageMeta(std::span<std::uint8_t> page, const BTreePageMeta& meta,
                        const format::Layout& layout);

// The entry size a B-tree page of `page_type` (format::kPageNbt or kPageBbt) at `level` holds.
std::uint32_t BTreeEntrySize(std::uint8_t page_type, std::uint8_t level,
                             const format::Layout& layout);

// Whether the counts fit the page: cEnt no more than cEntMax, the entries within the page, and
// an entry no smaller than the page's kind needs (larger ones are tolerated, as some writers
// pad them). `exact` also asks for the entry size and cEntMax a writer must use.
bool BTreePageMetaFits(const BTreePageMeta& meta, std::uint8_t page_type,
                       const format::Layout& layout, bool exact);

// Writes a trailer (type, signature, CRC, BID) into the last bytes of `page`.
void WritePageTrailer(std::span<std::uint8_t> page, std::uint8_t type, std::uint64_t ib, Bid bid,
                      const format::Layout& layout);

}  // namespace zorvane::pst
