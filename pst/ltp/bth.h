// BTree-on-heap: a sorted map of fixed-size keys to fixed-size records stored in a heap, the
// index of property contexts and of table row IDs.
//
// Any depth is read; each level must be one less than its parent and no index allocation may
// be reached twice, so a damaged tree cannot loop or blow up. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/status.h"
#include "pst/ltp/heap.h"

namespace zorvane::pst {

// BTHHEADER: what a BTree-on-heap is found by.
struct BTreeHeader {
  std::uint8_t client = heap_format::kClientBTreeOnHeap;  // bType
  std::uint8_t key_size = 0;                              // cbKey
  std::uint8_t data_size = 0;                             // cbEnt
  std::uint8_t levels = 0;                                // bIdxLevels
  Hid root = 0;                                           // hidRoot
};
inline constexpr std::size_t kBTreeHeaderSize = 8;
// `bytes` holds at least kBTreeHeaderSize bytes.
BTreeHeader ParseBTreeHeader(std::span<const std::uint8_t> bytes);
void EncodeBTreeHeader(const BTreeHeader& header, std::span<std::uint8_t> bytes);

class BTreeOnHeap {
 public:
  // Reads the BTHHEADER at `header` in `heap`, which must outlive this object.
  static Result<BTreeOnHeap> Open(const Heap& heap, Hid header);

  std::uint32_t key_size() const { return key_size_; }
  std::uint32_t data_size() const { return data_size_; }

  // Visits every record in key order; stops early when `visit` returns false.
  Status ForEach(const std::function<bool(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> data)>& visit) const;
  // The record whose key (little-endian, key_size() bytes) equals `key`.
  Result<std::optional<std::span<const std::uint8_t>>> Find(std::uint32_t key) const;

 private:
  BTreeOnHeap(const Heap& heap) : heap_(&heap) {}
  const Heap* heap_;
  std::uint32_t key_size_ = 0;
  std::uint32_t data_size_ = 0;
  std::uint32_t levels_ = 0;
  Hid root_ = 0;
};

}  // namespace zorvane::pst
