// HeapWriter: builds a heap-on-node in memory (allocations packed into blocks of at most a block's
// payload, each with its page map and the fill levels the format keeps), and WriteBTreeOnHeap,
// which lays a sorted map of fixed-size records out as a BTree-on-heap inside such a heap.
//
// The caller writes the finished blocks as the node's data tree. Values in memory, used by one
// thread at a time; copying is allowed (a heap is plain data).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/heap.h"

namespace zorvane::pst {

// The layout rules every heap block follows, for writers that build a heap block by block.
std::size_t HeapBlockHeaderSize(std::size_t block_index);
// The bytes a block takes with `used` bytes of allocations in `count` allocations.
std::size_t HeapBlockSize(std::size_t block_index, std::size_t used, std::size_t count);
// Whether a block holding `count` allocations of `used` bytes takes one more of `size` bytes.
bool HeapBlockFits(std::size_t block_index, std::size_t used, std::size_t count, std::size_t size);
// The 4-bit fill level of a block that takes `block_size` bytes.
std::uint8_t HeapFillLevel(std::size_t block_size);
// Sets the fill levels a finished block 0 or bitmap block carries, from `levels` (one per block
// of the heap; blocks past its end count as empty). Other blocks are left as they are.
void SetHeapFillLevels(std::span<std::uint8_t> block, std::size_t block_index,
                       std::span<const std::uint8_t> levels);

// One block of a heap written block by block (a table too large to hold): allocations appended
// until the block is full, then laid out with its page map. Block 0's header and the fill levels
// are left for the caller to set. Plain value; one thread at a time.
class HeapBlockBuilder {
 public:
  explicit HeapBlockBuilder(std::size_t block_index) : index_(block_index) {}
  std::size_t index() const { return index_; }
  std::size_t count() const { return ends_.size(); }
  // Whether one more allocation of `size` bytes fits.
  bool Fits(std::size_t size) const;
  // Appends an allocation (the caller checked Fits) and returns its HID.
  Hid Add(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> Finish() const;

 private:
  std::size_t index_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint16_t> ends_;
};

class HeapWriter {
 public:
  explicit HeapWriter(std::uint8_t client_signature) : client_(client_signature) {}

  // Places `bytes` (at most heap_format::kMaxAllocation) and returns its HID.
  Result<Hid> Allocate(std::span<const std::uint8_t> bytes);
  // Takes a slot of `size` zero bytes now, to be filled by Fill once its contents are known:
  // Outlook keeps a heap's headers at its first HIDs, before the values they point to.
  Result<Hid> Reserve(std::size_t size) { return Place(size); }
  // Writes `bytes` into a slot given by Reserve; the sizes must match.
  Status Fill(Hid hid, std::span<const std::uint8_t> bytes);
  void set_user_root(Hid hid) { user_root_ = hid; }

  // The block payloads, first block first.
  std::vector<std::vector<std::uint8_t>> Finish() const;

 private:
  // The allocations of one block, back to back, with where each ends: one buffer per block
  // rather than one per allocation.
  struct HeapBlock {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> ends;
    std::size_t used() const { return bytes.size(); }
    std::size_t count() const { return ends.size(); }
  };
  // Takes a slot of `size` zero bytes at the end of the last block (or a new one).
  Result<Hid> Place(std::size_t size);

  static constexpr std::size_t kBlockReserve = 2048;
  std::uint8_t client_;
  Hid user_root_ = 0;
  std::vector<HeapBlock> blocks_;
};

// Writes records (each key_size + data_size bytes, sorted by key, keys little-endian) as a
// BTree-on-heap and returns the HID of its header. When given, `header_slot` (8 bytes) receives
// the header and `records_slot` (exactly the records' size, which must fit one allocation) the
// records, so both can sit at the heap's first HIDs as Outlook places them.
Result<Hid> WriteBTreeOnHeap(HeapWriter* heap, std::uint8_t key_size, std::uint8_t data_size,
                             std::span<const std::uint8_t> records, Hid header_slot = 0,
                             Hid records_slot = 0);

}  // namespace zorvane::pst
