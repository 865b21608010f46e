// Index recovery: finding the node and block indexes of a PST again when a B-tree root that the
// header names is damaged (a stale or overwritten header, a page reused since it was written).
//
// BTreePageScan reads every 512-byte page once and keeps the intact B-tree pages (type,
// signature, CRC and entry counts all sound). NewestTree then picks, for one kind of tree, the
// root of the newest complete tree: a page no intact page of its kind points at, whose whole
// tree is intact, with the highest page ID (page IDs only grow, so that is the last one written).
// ScanBlocks rebuilds the block index from the blocks themselves, for when no block B-tree is
// left. Both read the file front to back once and keep only what they find, so time and memory
// grow linearly with the file. They only read; one thread at a time per file.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/read_only_file.h"
#include "pst/ndb/btree.h"
#include "pst/ndb/format.h"
#include "pst/ndb/header.h"

namespace zorvane::pst {

class BTreePageScan {
 public:
  BTreePageScan(const platform::ReadOnlyFile& file, const format::Layout& layout);
  BTreePageScan(const BTreePageScan&) = delete;
  BTreePageScan& operator=(const BTreePageScan&) = delete;

  // `page_type` is format::kPageNbt or format::kPageBbt. Empty when no complete tree is left.
  std::optional<BlockRef> NewestTree(std::uint8_t page_type) const;

  std::size_t intact_pages() const { return pages_.size(); }

 private:
  struct Page {
    std::uint64_t ib = 0;
    Bid bid = 0;
    std::uint8_t type = 0;
    std::uint8_t level = 0;
    std::uint8_t count = 0;
    std::uint8_t entry_size = 0;
  };
  const Page* PageAt(std::uint64_t ib) const;
  std::uint64_t KeyAt(const Page& page, std::uint32_t index) const;
  BlockRef ChildAt(const Page& page, std::uint32_t index) const;
  // Whether the tree under `ref` is complete: every child an intact page of the same kind one
  // level down, keys rising. `budget` counts the pages a sound tree may still have.
  bool IsCompleteTree(BlockRef ref, std::uint8_t type, int expected_level, std::uint64_t lowest_key,
                      std::size_t* budget) const;

  const platform::ReadOnlyFile& file_;
  const format::Layout& layout_;
  std::vector<Page> pages_;
  std::unordered_map<std::uint64_t, std::size_t> by_offset_;
};

// Every intact block in the file (trailer size, signature and CRC matching where it lies),
// sorted by BID, one entry per BID; `*duplicates` counts further copies of a BID, which are
// left out. A read that fails ends the scan with what was found so far.
std::vector<BlockEntry> ScanBlocks(const platform::ReadOnlyFile& file, const format::Layout& layout,
                                   std::size_t* duplicates);

}  // namespace zorvane::pst
