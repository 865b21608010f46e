// Heap-on-node: the small-allocation heap stored in a node's data blocks, addressed by HID.
//
// The blocks are read when first addressed and kept for the heap's life, so the byte spans that
// Get() returns stay valid as long as the Heap does. Every HID is checked against the page map
// of its block. One thread at a time, like the NodeDatabase beneath.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/node.h"

namespace zorvane::pst {

using Hid = std::uint32_t;

namespace heap_format {
inline constexpr std::uint8_t kSignature = 0xEC;
inline constexpr std::uint8_t kClientTableContext = 0x7C;
inline constexpr std::uint8_t kClientBTreeOnHeap = 0xB5;
inline constexpr std::uint8_t kClientPropertyContext = 0xBC;
inline constexpr std::uint32_t kMaxAllocation = 3580;
// Where Outlook puts a variable-size value in a Unicode file: in the heap up to this size, in a
// subnode of its own above it (its files keep values of up to 816 bytes in the heap and move
// those of 1,220 bytes and more out); the same for a table's row matrix as a whole (up to 980
// bytes seen in the heap, from 1,116 in a subnode).
inline constexpr std::uint32_t kMaxHeapValue = 1024;
inline constexpr std::uint32_t kMaxHeapRowMatrix = 1024;
// An HNID is a HID when its NID type is 0, otherwise the NID of a subnode.
inline constexpr bool IsHid(std::uint32_t hnid) { return (hnid & 0x1F) == 0; }
inline constexpr Hid MakeHid(std::uint16_t block_index, std::uint16_t index) {
  return (Hid{block_index} << 16) | (Hid{index} << 5);
}
inline constexpr std::size_t HidBlock(Hid hid) { return hid >> 16; }
inline constexpr std::uint32_t HidIndex(Hid hid) { return (hid >> 5) & 0x7FF; }

// What each block starts with: block 0 an HNHDR, each block carrying fill levels an
// HNBITMAPHDR, the rest an HNPAGEHDR; all three start with the offset of the block's page map.
inline constexpr std::uint32_t kHeaderSize = 12;
inline constexpr std::uint32_t kBitmapHeaderSize = 66;
inline constexpr std::uint32_t kPageHeaderSize = 2;
// Fill levels, four bits each, low nibble first: block 0 keeps those of blocks 0-7, and every
// 128th block from block 8 on those of itself and the 127 after it.
inline constexpr std::uint32_t kHeaderFillLevelsAt = 8;
inline constexpr std::size_t kHeaderFillLevels = 8;
inline constexpr std::uint32_t kBitmapFillLevelsAt = 2;
inline constexpr std::size_t kBitmapFillLevels = 128;
inline constexpr bool IsBitmapBlock(std::size_t block_index) {
  return block_index >= kHeaderFillLevels &&
         (block_index - kHeaderFillLevels) % kBitmapFillLevels == 0;
}
// The first block after `block_index` that keeps fill levels (block 0 or a bitmap block keeps
// those of the blocks from itself up to this one).
inline constexpr std::size_t NextFillLevelsBlock(std::size_t block_index) {
  return block_index < kHeaderFillLevels
             ? kHeaderFillLevels
             : block_index - (block_index - kHeaderFillLevels) % kBitmapFillLevels +
                   kBitmapFillLevels;
}
// The page map (HNPAGEMAP): allocation count, freed count, then count + 1 offsets of where the
// allocations start (the last one where the last ends).
inline constexpr std::uint32_t kPageMapOffsetsAt = 4;
}  // namespace heap_format

// HNHDR: the start of a heap's first block.
struct HeapHeader {
  std::uint16_t page_map = 0;  // ibHnpm: where the block's page map starts
  std::uint8_t signature = heap_format::kSignature;
  std::uint8_t client = 0;  // bClientSig
  Hid user_root = 0;        // hidUserRoot
};
// `bytes` holds at least heap_format::kHeaderSize bytes. Encoding leaves the fill levels alone.
HeapHeader ParseHeapHeader(std::span<const std::uint8_t> bytes);
void EncodeHeapHeader(const HeapHeader& header, std::span<std::uint8_t> bytes);

// Allocation `index` (1-based) of one heap block, found through the block's page map; nullopt
// when the block has no such allocation or its page map does not fit it.
std::optional<std::span<const std::uint8_t>> HeapAllocation(std::span<const std::uint8_t> block,
                                                            std::uint32_t index);
// Writes a page map at `map_at` in `block` for allocations laid out from `start` on, each ending
// `ends[i]` bytes after it, with no freed ones.
void EncodeHeapPageMap(std::span<std::uint8_t> block, std::size_t map_at, std::size_t start,
                       std::span<const std::uint16_t> ends);
// The bytes a page map of `count` allocations takes.
inline constexpr std::size_t HeapPageMapSize(std::size_t count) {
  return heap_format::kPageMapOffsetsAt + 2 * (count + 1);
}

class Heap {
 public:
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  Heap(Heap&&) = default;

  // Opens the heap of `node`; fails when its first block is not a heap or, when `client` is not
  // zero, when the heap belongs to another kind of client.
  static Result<Heap> Open(const Node& node, std::uint8_t client);

  std::uint8_t client_signature() const { return client_; }
  Hid user_root() const { return user_root_; }
  const Node& node() const { return node_; }

  // The bytes of one allocation. HID 0 gives an empty span.
  Result<std::span<const std::uint8_t>> Get(Hid hid) const;

 private:
  Heap() = default;
  Result<const Block*> Page(std::size_t index) const;

  Node node_;
  DataTree data_;
  std::uint8_t client_ = 0;
  Hid user_root_ = 0;
  mutable std::vector<std::optional<Block>> pages_;
};

}  // namespace zorvane::pst
