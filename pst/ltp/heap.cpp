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
  heap.pages_.resize(heap.data_.block_count());
  auto first = heap.Page(0);
  if (!first.ok()) return first.status();
  auto bytes = (*first)->data;
  if (bytes.size() < 12 || bytes[2] != heap_format::kSignature) {
    return node.db().Fail("node " + std::to_string(node.nid()) + " is not a heap");
  }
  heap.client_ = bytes[3];
  heap.user_root_ = LoadU32(bytes.data() + 4);
  if (client != 0 && heap.client_ != client) {
    return node.db().Fail("node " + std::to_string(node.nid()) + " holds the wrong kind of heap");
  }
  return heap;
}

Result<const Block*> Heap::Page(std::size_t index) const {
  if (index >= pages_.size()) return node_.db().Fail("a heap reference points past its node");
  if (!pages_[index]) {
    auto block = data_.ReadBlock(index);
    if (!block.ok()) return block.status();
    pages_[index] = std::move(*block);
  }
  return &*pages_[index];
}

Result<std::span<const std::uint8_t>> Heap::Get(Hid hid) const {
  if (hid == 0) return std::span<const std::uint8_t>();
  if (!heap_format::IsHid(hid)) return node_.db().Fail("a heap reference is not a HID");
  std::size_t block_index = hid >> 16;
  std::uint32_t index = (hid >> 5) & 0x7FF;
  auto page = Page(block_index);
  if (!page.ok()) return page.status();
  auto bytes = (*page)->data;
  auto bad = [&] { return node_.db().Fail("a heap reference is out of range"); };
  if (bytes.size() < 2) return bad();
  std::uint32_t map = LoadU16(bytes.data());
  if (std::uint64_t{map} + 4 > bytes.size()) return bad();
  std::uint32_t count = LoadU16(bytes.data() + map);
  if (index == 0 || index > count) return bad();
  if (std::uint64_t{map} + 4 + 2ull * (count + 1) > bytes.size()) return bad();
  const std::uint8_t* offsets = bytes.data() + map + 4;
  std::uint32_t begin = LoadU16(offsets + 2 * (index - 1));
  std::uint32_t end = LoadU16(offsets + 2 * index);
  if (begin > end || end > map) return bad();
  return bytes.subspan(begin, end - begin);
}

}  // namespace zorvane::pst
