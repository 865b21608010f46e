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
}  // namespace heap_format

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
