/*
 * Reads a node's data blocks as a heap and turns a HID into the bytes of its allocation. Opening
 * checks the first block's header and keeps its client and user root; lookups then load blocks on
 * demand into a cache and find the allocation through the block's page map. The functions that
 * parse and encode headers and page maps work on plain bytes, so code that writes heaps can use
 * them too.
 */
#include "pst/ltp/heap.h"

#include "pst/ndb/database.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

Result<Heap> Heap::Open(const Node& node, std::uint8_t client) {
  Heap heap;
  heap.node_ = node;
  auto data = node.OpenData();
  if (!data.ok()) return data.status();
  heap.data_ = std::move(*data);
  if (heap.data_.block_count() == 0) return node.db().Fail("a heap node has no data");
  // Sized once and not resized by the lookups, so pointers into the cache hold while other blocks
  // are loaded.
  heap.pages_.resize(heap.data_.block_count());
  auto first = heap.Page(0);
  if (!first.ok()) return first.status();
  auto bytes = (*first)->data;
  if (bytes.size() < heap_format::kHeaderSize ||
      ParseHeapHeader(bytes).signature != heap_format::kSignature) {
    return node.db().Fail("node " + std::to_string(node.nid()) + " is not a heap");
  }
  const HeapHeader header = ParseHeapHeader(bytes);
  heap.client_ = header.client;
  heap.user_root_ = header.user_root;
  if (client != 0 && heap.client_ != client) {
    return node.db().Fail("node " + std::to_string(node.nid()) + " holds the wrong kind of heap");
  }
  return heap;
}

Result<const Block*> Heap::Page(std::size_t index) const {
  if (index >= pages_.size()) return node_.db().Fail("a heap reference points past its node");
  // A failed read stores nothing, so a later call for the same block tries again.
  if (!pages_[index]) {
    auto block = data_.ReadBlock(index);
    if (!block.ok()) return block.status();
    pages_[index] = std::move(*block);
  }
  return &*pages_[index];
}

// HID 0x00020060 means block 2, allocation 3: the upper 16 bits give the block, and 0x60 >> 5 is
// 3.
Result<std::span<const std::uint8_t>> Heap::Get(Hid hid) const {
  if (hid == 0) return std::span<const std::uint8_t>();
  if (!heap_format::IsHid(hid)) return node_.db().Fail("a heap reference is not a HID");
  auto page = Page(heap_format::HidBlock(hid));
  if (!page.ok()) return page.status();
  auto allocation = HeapAllocation((*page)->data, heap_format::HidIndex(hid));
  if (!allocation) return node_.db().Fail("a heap reference is out of range");
  return *allocation;
}

namespace {
// HNHDR's fields.
constexpr std::uint32_t kPageMapAt = 0, kSignatureAt = 2, kClientAt = 3, kUserRootAt = 4;
// HNPAGEMAP's fields.
constexpr std::uint32_t kAllocCountAt = 0, kFreedCountAt = 2;
}  // namespace

HeapHeader ParseHeapHeader(std::span<const std::uint8_t> bytes) {
  HeapHeader h;
  h.page_map = LoadU16(bytes.data() + kPageMapAt);
  h.signature = bytes[kSignatureAt];
  h.client = bytes[kClientAt];
  h.user_root = LoadU32(bytes.data() + kUserRootAt);
  return h;
}

void EncodeHeapHeader(const HeapHeader& h, std::span<std::uint8_t> bytes) {
  StoreU16(bytes.data() + kPageMapAt, h.page_map);
  bytes[kSignatureAt] = h.signature;
  bytes[kClientAt] = h.client;
  StoreU32(bytes.data() + kUserRootAt, h.user_root);
}

std::optional<std::span<const std::uint8_t>> HeapAllocation(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t index) {
  if (bytes.size() < 2) return std::nullopt;
  std::uint32_t map = LoadU16(bytes.data() + kPageMapAt);
  if (std::uint64_t{map} + heap_format::kPageMapOffsetsAt > bytes.size()) return std::nullopt;
  std::uint32_t count = LoadU16(bytes.data() + map + kAllocCountAt);
  // Allocations count from 1, and index 0 would read before the first offset.
  if (index == 0 || index > count) return std::nullopt;
  if (std::uint64_t{map} + HeapPageMapSize(count) > bytes.size()) return std::nullopt;
  const std::uint8_t* offsets = bytes.data() + map + heap_format::kPageMapOffsetsAt;
  std::uint32_t begin = LoadU16(offsets + 2 * (index - 1));
  std::uint32_t end = LoadU16(offsets + 2 * index);
  // Allocations must end at or before the page map. Offsets 12, 20 and 52 give allocation 2 the
  // bytes 20 to 51; equal offsets give an empty span, which is not a failure.
  if (begin > end || end > map) return std::nullopt;
  return bytes.subspan(begin, end - begin);
}

// A start of 12 with ends 8 and 40 stores the offsets 12, 20 and 52, one more than there are
// allocations, so that each has both a begin and an end. Positions are stored in 16 bits and must
// fit them.
void EncodeHeapPageMap(std::span<std::uint8_t> block, std::size_t map_at, std::size_t start,
                       std::span<const std::uint16_t> ends) {
  StoreU16(block.data() + kPageMapAt, static_cast<std::uint16_t>(map_at));
  std::uint8_t* map = block.data() + map_at;
  StoreU16(map + kAllocCountAt, static_cast<std::uint16_t>(ends.size()));
  StoreU16(map + kFreedCountAt, 0);
  std::uint8_t* offsets = map + heap_format::kPageMapOffsetsAt;
  StoreU16(offsets, static_cast<std::uint16_t>(start));
  for (std::size_t a = 0; a < ends.size(); ++a) {
    StoreU16(offsets + 2 * (a + 1), static_cast<std::uint16_t>(start + ends[a]));
  }
}

}  // namespace zorvane::pst
