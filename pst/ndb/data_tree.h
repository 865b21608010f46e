// DataTree: the data of one node or subnode, stored in a single data block or spread over
// the leaves of an XBLOCK/XXBLOCK tree; and DataStream, which reads it in order.
//
// Opening a tree reads its internal blocks and looks up the size of every leaf, so the total
// is known and checked up front; leaf data is read only when asked. A tree of at most two
// levels below its root cannot loop. Used from one thread at a time, like its NodeDatabase.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ndb/block.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

class NodeDatabase;

// The internal blocks of a data tree: an XBLOCK (level 1) lists the leaves, an XXBLOCK (level 2)
// the XBLOCKs. Both are btype, cLevel, cEnt and lcbTotal, then cEnt BIDs of the layout's width.
struct XBlock {
  std::uint8_t level = 1;
  std::uint32_t total = 0;  // bytes of leaf data below the block
  std::vector<Bid> children;
};
inline constexpr std::size_t kXBlockHeaderSize = 8;
// How many children an XBLOCK of a full-sized block holds in this layout.
constexpr std::size_t XBlockCapacity(const format::Layout& layout) {
  return (layout.max_block_data - kXBlockHeaderSize) / layout.bid_size;
}
// The block's bytes, or a damage description (an empty message never occurs).
Result<XBlock> DecodeXBlock(std::span<const std::uint8_t> data, const format::Layout& layout);
// `x` as it is stored, in `layout`'s BID width.
std::vector<std::uint8_t> EncodeXBlock(const XBlock& x, const format::Layout& layout);

class DataTree {
 public:
  DataTree() = default;
  // `root` 0 gives an empty tree.
  static Result<DataTree> Open(const NodeDatabase& db, Bid root);

  std::uint64_t size() const { return size_; }
  std::size_t block_count() const { return count_; }
  Bid block_id(std::size_t index) const { return index == 0 ? first_bid_ : bids_[index - 1]; }
  std::uint32_t block_size(std::size_t index) const {
    return index == 0 ? first_size_ : sizes_[index - 1];
  }

  // The index-th leaf block, checked against the size the tree expects of it.
  Result<Block> ReadBlock(std::size_t index) const;
  // The index-th leaf as it lies in the file, still encoded, read into `image` (reused from call
  // to call), for a copy that carries it unchanged. Empty when anything about it is not as it
  // should be (its trailer, its CRC, the read): ReadBlock then reads it the checked way and
  // reports the problem as it always does.
  std::optional<EncodedBlock> ReadEncodedBlock(std::size_t index,
                                               std::vector<std::uint8_t>* image) const;
  // The whole data; fails when it is larger than `limit` bytes.
  Result<std::vector<std::uint8_t>> ReadAll(std::uint64_t limit) const;

 private:
  Status AddLeaf(Bid bid);

  const NodeDatabase* db_ = nullptr;
  // Ten bytes a leaf, whatever else a read needs being looked up again when it reads: a tree of
  // gigabytes holds no more than a few megabytes here. The first leaf is held apart, so that
  // the many trees of a single block allocate nothing.
  std::size_t count_ = 0;
  Bid first_bid_ = 0;
  std::uint16_t first_size_ = 0;
  std::vector<Bid> bids_;             // the leaves after the first
  std::vector<std::uint16_t> sizes_;  // a block's data is at most max_block_data bytes
  std::uint64_t size_ = 0;
};

// Sequential reader over a DataTree; one block is held at a time.
class DataStream {
 public:
  explicit DataStream(DataTree tree) : tree_(std::move(tree)) {}
  std::uint64_t size() const { return tree_.size(); }
  std::uint64_t position() const { return position_; }
  // Reads up to out.size() bytes; returns how many were read (0 at the end).
  Result<std::size_t> Read(std::span<std::uint8_t> out);

 private:
  DataTree tree_;
  std::size_t block_index_ = 0;
  Block current_;
  std::size_t in_block_ = 0;
  std::uint64_t position_ = 0;
  bool loaded_ = false;
};

}  // namespace zorvane::pst
