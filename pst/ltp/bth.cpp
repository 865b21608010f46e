/*
 * Reads a B-tree whose nodes are heap allocations, each an array of fixed-size records. Open
 * checks the header and fixes the key and data sizes, from which ForEach and Find work out the
 * record size at each level. ForEach walks the whole tree in stored order, while Find goes down a
 * single path by binary search. Damage comes back as an error Status, apart from a key that is
 * merely absent.
 */
#include "pst/ltp/bth.h"

#include <unordered_set>

#include "pst/ndb/database.h"
#include "pst/util/endian.h"

namespace zorvane::pst {
namespace {

std::uint32_t LoadKey(const std::uint8_t* p, std::uint32_t size) {
  switch (size) {
    case 1:
      return p[0];
    case 2:
      return LoadU16(p);
    default:
      return LoadU32(p);
  }
}

constexpr std::uint32_t kTypeAt = 0, kKeySizeAt = 1, kDataSizeAt = 2, kLevelsAt = 3, kRootAt = 4;

}  // namespace

// Reads eight bytes without checking the span, so callers check the size first, as Open does.
BTreeHeader ParseBTreeHeader(std::span<const std::uint8_t> bytes) {
  return {bytes[kTypeAt], bytes[kKeySizeAt], bytes[kDataSizeAt], bytes[kLevelsAt],
          LoadU32(bytes.data() + kRootAt)};
}

void EncodeBTreeHeader(const BTreeHeader& h, std::span<std::uint8_t> bytes) {
  bytes[kTypeAt] = h.client;
  bytes[kKeySizeAt] = h.key_size;
  bytes[kDataSizeAt] = h.data_size;
  bytes[kLevelsAt] = h.levels;
  StoreU32(bytes.data() + kRootAt, h.root);
}

Result<BTreeOnHeap> BTreeOnHeap::Open(const Heap& heap, Hid header) {
  auto bytes = heap.Get(header);
  if (!bytes.ok()) return bytes.status();
  if (bytes->size() < kBTreeHeaderSize ||
      ParseBTreeHeader(*bytes).client != heap_format::kClientBTreeOnHeap) {
    return heap.node().db().Fail("a B-tree-on-heap header is damaged");
  }
  const BTreeHeader fields = ParseBTreeHeader(*bytes);
  BTreeOnHeap tree(heap);
  tree.key_size_ = fields.key_size;
  tree.data_size_ = fields.data_size;
  tree.levels_ = fields.levels;
  tree.root_ = fields.root;
  bool key_ok =
      tree.key_size_ == 2 || tree.key_size_ == 4 || tree.key_size_ == 8 || tree.key_size_ == 16;
  // The later walks divide by the record size and slice by these widths; the limits keep a leaf
  // record between 3 and 48 bytes.
  if (!key_ok || tree.data_size_ == 0 || tree.data_size_ > 32) {
    return heap.node().db().Fail("a B-tree-on-heap has impossible key or record sizes");
  }
  return tree;
}

Status BTreeOnHeap::ForEach(const std::function<bool(std::span<const std::uint8_t>,
                                                     std::span<const std::uint8_t>)>& visit) const {
  // A zero root means an empty tree: success, with nothing visited.
  if (root_ == 0) return Status::Ok();
  bool stop = false;
  // Only a tree with index levels can reach an allocation twice; most have none, and need no
  // record of what was walked.
  std::unordered_set<Hid> seen;
  std::function<Status(Hid, std::uint32_t)> walk = [&](Hid hid, std::uint32_t level) -> Status {
    // Without this, index records that all name one child would multiply the work at each level.
    if (levels_ != 0 && !seen.insert(hid).second) {
      return heap_->node().db().Fail("a B-tree-on-heap reaches the same allocation twice");
    }
    auto bytes = heap_->Get(hid);
    if (!bytes.ok()) return bytes.status();
    // A leaf record is key and data, an index record key and the child's 4-byte id: with 2-byte
    // keys and 6-byte data, 8 and 6 bytes.
    std::uint32_t record = key_size_ + (level == 0 ? data_size_ : 4);
    if (bytes->size() % record != 0) {
      return heap_->node().db().Fail("a B-tree-on-heap allocation has a partial record");
    }
    for (std::size_t off = 0; off < bytes->size() && !stop; off += record) {
      auto key = bytes->subspan(off, key_size_);
      if (level == 0) {
        // `stop` is shared by all the nested walks, so one false from `visit` ends every loop on
        // the way up, and the result is still Ok.
        if (!visit(key, bytes->subspan(off + key_size_, data_size_))) stop = true;
      } else {
        Status s = walk(LoadU32(bytes->data() + off + key_size_), level - 1);
        if (!s.ok()) return s;
      }
    }
    return Status::Ok();
  };
  return walk(root_, levels_);
}

// Relies on records sorted by ascending key in each allocation. An absent key gives an empty
// optional, not an error; the data found is a view, not a copy.
Result<std::optional<std::span<const std::uint8_t>>> BTreeOnHeap::Find(std::uint32_t key) const {
  using Found = std::optional<std::span<const std::uint8_t>>;
  if (root_ == 0) return Found();
  Hid hid = root_;
  for (std::uint32_t level = levels_;; --level) {
    auto bytes = heap_->Get(hid);
    if (!bytes.ok()) return bytes.status();
    std::uint32_t record = key_size_ + (level == 0 ? data_size_ : 4);
    if (bytes->size() % record != 0) {
      return heap_->node().db().Fail("a B-tree-on-heap allocation has a partial record");
    }
    std::size_t count = bytes->size() / record;
    std::size_t lo = 0, hi = count;
    // Finds the first record whose key is greater than `key`; the one before it is the candidate.
    // With keys 10, 20, 30 and key 25, lo ends at 2, so record 1 (20) is taken: in an index its
    // child covers 25, in a leaf it means absent.
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (LoadKey(bytes->data() + mid * record, key_size_) <= key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // Even the first key is greater, so no child or record here can hold `key`.
    if (lo == 0) return Found();
    const std::uint8_t* rec = bytes->data() + (lo - 1) * record;
    if (level == 0) {
      if (LoadKey(rec, key_size_) != key) return Found();
      return Found(bytes->subspan((lo - 1) * record + key_size_, data_size_));
    }
    hid = LoadU32(rec + key_size_);
    if (level == 0) break;
  }
  return Found();
}

}  // namespace zorvane::pst
