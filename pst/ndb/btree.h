// The two page B-trees of the node database: the node B-tree (NBT, node ID to data and subnode
// blocks) and the block B-tree (BBT, block ID to file offset and size).
//
// Lookups descend from the root, checking each page once (the set of checked pages is kept by
// the database) and requiring the level to fall by exactly one per step, so a B-tree that
// points at itself is an error, not a loop. Used by NodeDatabase; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "platform/status.h"
#include "pst/ndb/format.h"
#include "pst/ndb/header.h"

namespace zorvane::pst {

class NodeDatabase;

struct NodeEntry {
  Nid nid = 0;
  Bid data_bid = 0;
  Bid subnode_bid = 0;
  Nid parent_nid = 0;
};

struct BlockEntry {
  BlockRef ref;
  std::uint16_t size = 0;  // cb: bytes of data, without trailer and padding
  std::uint16_t ref_count = 0;
};

// The leaf entries of the NBT and the BBT, read from and written to their bytes in either
// format. `entry` holds at least layout.nbtentry_size (bbtentry_size) bytes; encoding writes
// every one of them, padding included.
NodeEntry ParseNodeEntry(std::span<const std::uint8_t> entry, const format::Layout& layout);
void EncodeNodeEntry(const NodeEntry& node, const format::Layout& layout,
                     std::span<std::uint8_t> entry);
BlockEntry ParseBlockEntry(std::span<const std::uint8_t> entry, const format::Layout& layout);
void EncodeBlockEntry(const BlockEntry& block, const format::Layout& layout,
                      std::span<std::uint8_t> entry);

// A copy of one leaf entry (entries are at most 32 bytes in sound files; longer ones are cut to
// the bytes the parsers read).
struct LeafEntry {
  std::array<std::uint8_t, 32> bytes{};
  std::uint32_t size = 0;
  std::span<const std::uint8_t> span() const { return std::span(bytes).first(size); }
};

class PageBTree {
 public:
  // `page_type` is format::kPageNbt or format::kPageBbt.
  PageBTree(const NodeDatabase& db, BlockRef root, std::uint8_t page_type);

  // The leaf entry whose key equals `key`; empty optional when there is none.
  Result<std::optional<LeafEntry>> Find(std::uint64_t key) const;

  // Calls `visit` for every leaf entry in key order; stops early when it returns false.
  Status ForEach(const std::function<bool(std::span<const std::uint8_t>)>& visit) const;

 private:
  struct PageView {
    std::shared_ptr<const std::vector<std::uint8_t>> page;  // keeps `entries` alive
    std::span<const std::uint8_t> entries;                  // cEnt entries of cbEnt bytes
    std::uint32_t entry_size = 0;
    std::uint32_t count = 0;
    std::uint8_t level = 0;
  };
  Result<PageView> LoadPage(BlockRef ref, int expected_level) const;
  // The last entry of the page whose key is at most `key`; none when all are above it.
  std::optional<std::span<const std::uint8_t>> LastAtOrBelow(const PageView& view,
                                                             std::uint64_t key) const;
  std::optional<LeafEntry> FindInLeaf(const PageView& leaf, std::uint64_t key) const;
  Status Walk(BlockRef ref, int expected_level, int depth,
              const std::function<bool(std::span<const std::uint8_t>)>& visit, bool* stop,
              std::unordered_set<std::uint64_t>* visited) const;
  std::uint64_t KeyOf(std::span<const std::uint8_t> entry) const;

  const NodeDatabase& db_;
  BlockRef root_;
  std::uint8_t page_type_;
  // The leaf the last lookup went down to, and its lowest and highest keys.
  mutable PageView last_leaf_;
  mutable std::uint64_t last_leaf_first_ = 0;
  mutable std::uint64_t last_leaf_last_ = 0;
};

}  // namespace zorvane::pst
