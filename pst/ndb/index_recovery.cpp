/*
 * Finds usable index pages and data blocks by their own trailers when the roots in the header lead
 * nowhere. The BTreePageScan constructor fills pages_ and by_offset_ once; NewestTree then works
 * from those records and goes back to the file through KeyAt and ChildAt for the entries. It gives
 * candidate roots to IsCompleteTree, which walks down from page to child by file offset. The scan
 * holds references to the file and the layout, so both must outlive it. ScanBlocks shares no state
 * with the class and builds its list from block trailers alone.
 */
#include "pst/ndb/index_recovery.h"

#include <algorithm>

#include "pst/ndb/block.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"

namespace zorvane::pst {
namespace {

// Old roots that are themselves complete trees are tried newest first; a file whose newest
// candidates are all broken is not worth a longer search.
constexpr std::size_t kMaxRootsTried = 64;
// Also bounds the recursion in IsCompleteTree: a child must lie one level below its parent, so a
// walk is at most nine pages deep (levels 8 to 0).
constexpr std::uint8_t kMaxLevel = 8;

}  // namespace

BTreePageScan::BTreePageScan(const platform::ReadOnlyFile& file, const format::Layout& layout)
    : file_(file), layout_(layout) {
  const std::uint32_t body = format::PageBodySize(layout);
  std::vector<std::uint8_t> bytes(format::kPageSize);
  // The header fills the first page; B-tree pages come after it.
  for (std::uint64_t ib = format::kPageSize; file.Contains(ib, format::kPageSize);
       ib += format::kPageSize) {
    // A failed read ends the scan, but the pages recorded so far stay usable.
    if (!file.Read(ib, bytes).ok()) break;
    PageTrailer t = ParsePageTrailer(bytes, layout);
    if (t.type != t.type_repeat || (t.type != format::kPageNbt && t.type != format::kPageBbt)) {
      continue;
    }
    // The signature depends on the offset as well as the page ID, so a stray copy of a page lying
    // elsewhere is normally rejected here.
    if (t.signature != format::ComputeSignature(ib, t.bid)) continue;
    const BTreePageMeta meta = ParseBTreePageMeta(bytes, layout);
    // BTreePageMetaFits with `exact` false lets larger entries through; the size comparison after
    // it rejects them here, while cEntMax may still differ from what a writer would use.
    if (meta.level > kMaxLevel || !BTreePageMetaFits(meta, t.type, layout, false) ||
        meta.entry_size != BTreeEntrySize(t.type, meta.level, layout)) {
      continue;
    }
    // The checksum runs over the whole body, so it comes last, after the cheap tests have dropped
    // most other data.
    if (ComputeCrc(std::span(bytes).first(body)) != t.crc) continue;
    // Taken before the push_back, so this is the index the new record is about to get. Indexes
    // stay valid when pages_ grows, where pointers would not.
    by_offset_[ib] = pages_.size();
    pages_.push_back({ib, t.bid, t.type, meta.level, meta.count, meta.entry_size});
  }
}

const BTreePageScan::Page* BTreePageScan::PageAt(std::uint64_t ib) const {
  auto it = by_offset_.find(ib);
  return it == by_offset_.end() ? nullptr : &pages_[it->second];
}

std::uint64_t BTreePageScan::KeyAt(const Page& page, std::uint32_t index) const {
  std::uint8_t bytes[8] = {};
  // The page was read whole once; a failure now leaves the key 0, which no sound tree has.
  (void)file_.Read(page.ib + std::uint64_t{index} * page.entry_size,
                   std::span(bytes, layout_.bid_size));
  if (layout_.bid_size == 4) return LoadU32(bytes);
  // Node keys are 32-bit IDs widened to 8 bytes; the upper half is padding.
  std::uint64_t key = LoadU64(bytes);
  return page.type == format::kPageNbt ? (key & 0xFFFFFFFFu) : key;
}

// An index entry holds its key, the child's BID and the child's offset, all bid_size wide, so the
// reader starts just past the key: in Unicode the BID is at byte 8 and the offset at 16. If a
// failed read leaves zeros, the offset is 0, which by_offset_ does not hold because the scan
// starts after the header; the tree then counts as incomplete.
BlockRef BTreePageScan::ChildAt(const Page& page, std::uint32_t index) const {
  std::uint8_t entry[32] = {};
  (void)file_.Read(page.ib + std::uint64_t{index} * page.entry_size,
                   std::span(entry, layout_.btentry_size));
  ByteReader r(std::span(entry, layout_.btentry_size), layout_.bid_size);
  const bool wide = layout_.bid_size == 8;
  BlockRef ref;
  ref.bid = r.Wide(wide);
  ref.ib = r.Wide(wide);
  return ref;
}

bool BTreePageScan::IsCompleteTree(BlockRef ref, std::uint8_t type, int expected_level,
                                   std::uint64_t lowest_key, std::size_t* budget) const {
  const Page* page = PageAt(ref.ib);
  if (page == nullptr || page->type != type || *budget == 0) return false;
  // One budget serves the whole walk. With three pages of the kind, a root and two leaves use it
  // up exactly; a damaged tree that reaches the same page repeatedly runs out instead of
  // multiplying the work.
  --*budget;
  if ((page->bid & ~format::kBidReservedBit) != (ref.bid & ~format::kBidReservedBit)) return false;
  // A root is passed -1 and may have any level; below it the level must drop by one per step,
  // which rules out cycles.
  if (expected_level >= 0 && page->level != expected_level) return false;
  if (page->level > 0 && page->count == 0) return false;
  for (std::uint32_t i = 0; i < page->count; ++i) {
    std::uint64_t key = KeyAt(*page, i);
    // `lowest_key` is the parent's key for this page. If it is 0x20, the first key here may be
    // 0x20 but not 0x1F; later keys must be strictly greater than the one before.
    if (key < lowest_key || (i > 0 && key <= KeyAt(*page, i - 1))) return false;
    if (page->level > 0 && !IsCompleteTree(ChildAt(*page, i), type, page->level - 1, key, budget)) {
      return false;
    }
  }
  return true;
}

std::optional<BlockRef> BTreePageScan::NewestTree(std::uint8_t page_type) const {
  std::vector<bool> referenced(pages_.size(), false);
  std::size_t of_type = 0;
  for (const Page& page : pages_) {
    if (page.type != page_type) continue;
    ++of_type;
    if (page.level == 0) continue;
    for (std::uint32_t i = 0; i < page.count; ++i) {
      auto it = by_offset_.find(ChildAt(page, i).ib);
      // The level test matters when an offset has been reused: if an old level 1 page points at
      // what is now another level 1 page, that page is not marked and can still be tried as a
      // root.
      if (it != by_offset_.end() && pages_[it->second].level + 1 == page.level) {
        referenced[it->second] = true;
      }
    }
  }
  std::vector<const Page*> roots;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].type == page_type && !referenced[i]) roots.push_back(&pages_[i]);
  }
  // Equal page IDs are ordered by offset, highest first, so the choice does not depend on the
  // sort. Sorting before the cut below means the oldest candidates are the ones dropped.
  std::sort(roots.begin(), roots.end(), [](const Page* a, const Page* b) {
    return a->bid != b->bid ? a->bid > b->bid : a->ib > b->ib;
  });
  if (roots.size() > kMaxRootsTried) roots.resize(kMaxRootsTried);
  for (const Page* root : roots) {
    std::size_t budget = of_type;
    BlockRef ref{root->bid, root->ib};
    if (IsCompleteTree(ref, page_type, -1, 0, &budget)) return ref;
  }
  return std::nullopt;
}

std::vector<BlockEntry> ScanBlocks(const platform::ReadOnlyFile& file, const format::Layout& layout,
                                   std::size_t* duplicates) {
  std::vector<BlockEntry> blocks;
  *duplicates = 0;
  const std::uint32_t trailer = layout.block_trailer_size;
  std::vector<std::uint8_t> tail(trailer);
  std::vector<std::uint8_t> data(format::kMaxBlockSize);
  // Every 64-byte boundary may end a block; its trailer says how long the block is, and the
  // signature (over where the block must then start) and the CRC say whether it really is one.
  for (std::uint64_t end = format::kPageSize + format::kBlockAlignment;
       file.Contains(end - trailer, trailer); end += format::kBlockAlignment) {
    if (!file.Read(end - trailer, tail).ok()) break;
    BlockTrailer t = ParseBlockTrailer(tail, layout);
    // Ignoring the reserved bit, a BID of 0 marks no block, so zero-filled space is skipped here.
    if (t.size > layout.max_block_data || (t.bid & ~format::kBidReservedBit) == 0) continue;
    const std::uint64_t disk = format::BlockSizeOnDisk(layout, t.size);
    // Keeps the block clear of the header page and stops the subtraction below from wrapping. For
    // example, 100 data bytes and a 16-byte trailer take 128 bytes on disk, so a block ending at
    // 1024 starts at 896.
    if (disk > end - format::kPageSize) continue;
    const std::uint64_t ib = end - disk;
    if (t.signature != format::ComputeSignature(ib, t.bid)) continue;
    std::span<std::uint8_t> body = std::span(data).first(t.size);
    if (!file.Read(ib, body).ok()) break;
    if (ComputeCrc(body) != t.crc) continue;
    BlockEntry entry;
    entry.ref = {t.bid & ~format::kBidReservedBit, ib};
    entry.size = t.size;
    // A rebuilt index cannot know the users; two keeps every block alive for a writer.
    entry.ref_count = 2;
    blocks.push_back(entry);
  }
  // The stable sort keeps copies of a BID in file order, so std::unique retains the one at the
  // lowest offset.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const BlockEntry& a, const BlockEntry& b) { return a.ref.bid < b.ref.bid; });
  auto last =
      std::unique(blocks.begin(), blocks.end(),
                  [](const BlockEntry& a, const BlockEntry& b) { return a.ref.bid == b.ref.bid; });
  *duplicates = static_cast<std::size_t>(blocks.end() - last);
  blocks.erase(last, blocks.end());
  return blocks;
}

}  // namespace zorvane::pst
