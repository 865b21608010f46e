/*
 * Turns a root BID into a flat list of leaf BIDs and sizes, then serves leaf data from that list
 * without going back to the internal blocks. Open decodes the top block and, for level 2, the
 * blocks under it, and passes each leaf in order to AddLeaf, which asks the database for its size.
 * ReadBlock, ReadEncodedBlock and ReadAll work by leaf index over the list, and DataStream walks
 * the same indexes while keeping its place within the current block. EncodeXBlock is the inverse
 * of DecodeXBlock.
 */
#include "pst/ndb/data_tree.h"

#include <algorithm>
#include <cstring>

#include "pst/ndb/crc.h"
#include "pst/ndb/database.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

Result<XBlock> DecodeXBlock(std::span<const std::uint8_t> data, const format::Layout& layout) {
  ByteReader r(data);
  const std::uint8_t type = r.U8();
  XBlock x;
  x.level = r.U8();
  const std::uint16_t count = r.U16();
  x.total = r.U32();
  // The reader's state is tested once, after the whole 8-byte header is read, so a short block is
  // refused here before any of its values are used.
  if (!r.ok() || type != format::kBlockTypeXBlock || x.level < 1 || x.level > 2) {
    return Status::Corruption("a data tree block is damaged (wrong type or level)");
  }
  // The header was read in full, so the subtraction cannot wrap. With 8-byte BIDs, a count of 3
  // needs 24 bytes after the header; bytes beyond the listed entries are ignored.
  if (std::uint64_t{count} * layout.bid_size > data.size() - kXBlockHeaderSize) {
    return Status::Corruption("a data tree block lists more entries than it holds");
  }
  x.children.resize(count);
  for (Bid& child : x.children) child = r.Wide(layout.bid_size == 8);
  return x;
}

std::vector<std::uint8_t> EncodeXBlock(const XBlock& x, const format::Layout& layout) {
  std::vector<std::uint8_t> out(kXBlockHeaderSize + x.children.size() * layout.bid_size, 0);
  out[0] = format::kBlockTypeXBlock;
  out[1] = x.level;
  // The count field has 16 bits, so the caller must keep the children within XBlockCapacity.
  StoreU16(out.data() + 2, static_cast<std::uint16_t>(x.children.size()));
  StoreU32(out.data() + 4, x.total);
  std::uint8_t* at = out.data() + kXBlockHeaderSize;
  for (Bid child : x.children) {
    if (layout.bid_size == 8) {
      StoreU64(at, child);
    } else {
      StoreU32(at, static_cast<std::uint32_t>(child));
    }
    at += layout.bid_size;
  }
  return out;
}

Status DataTree::AddLeaf(Bid bid) {
  // Refusing internal blocks here keeps the depth fixed: whatever stands at the bottom must be
  // plain data, so a damaged tree cannot go deeper than its level says.
  if (bid & format::kBidInternalBit)
    return db_->Fail("a data tree has an internal block as a leaf");
  auto entry = db_->FindBlock(bid);
  if (!entry.ok()) return entry.status();
  if (count_ == 0) {
    first_bid_ = bid;
    first_size_ = entry->size;
  } else {
    bids_.push_back(bid);
    sizes_.push_back(entry->size);
  }
  ++count_;
  // The running sum is what Open later compares with the total in the top block.
  size_ += entry->size;
  return Status::Ok();
}

Result<DataTree> DataTree::Open(const NodeDatabase& db, Bid root) {
  DataTree tree;
  tree.db_ = &db;
  if (root == 0) return tree;
  // A root without the internal bit is itself the only leaf. There is no XBLOCK and so no stored
  // total to check against.
  if (!(root & format::kBidInternalBit)) {
    Status s = tree.AddLeaf(root);
    if (!s.ok()) return s;
    return tree;
  }
  const format::Layout& l = db.layout();
  // Reads an XBLOCK or XXBLOCK of the expected level and returns its child IDs.
  auto read_x = [&](Bid bid, int level, std::uint32_t* total) -> Result<std::vector<Bid>> {
    auto block = db.ReadBlock(bid);
    if (!block.ok()) return block.status();
    auto x = DecodeXBlock(block->data, l);
    if (!x.ok()) return db.Fail(x.message());
    if (x->level != level) return db.Fail("a data tree block is damaged (wrong type or level)");
    *total = x->total;
    return std::move(x->children);
  };
  std::uint32_t total = 0;
  // The root is read once just to learn its level from the second byte, because read_x must be
  // told which level to expect. It then reads the root again and decodes it fully.
  auto first = db.ReadBlock(root);
  if (!first.ok()) return first.status();
  if (first->data.size() < 2) return db.Fail("a data tree block is too small");
  int level = first->data[1];
  if (level != 1 && level != 2) return db.Fail("a data tree has an impossible depth");
  auto top = read_x(root, level, &total);
  if (!top.ok()) return top.status();
  // The leaves' count, known from the top block's for a tree of one level; a guess (from the
  // size) for two, so that a tree of many blocks does not grow its lists leaf by leaf.
  const std::size_t expected =
      level == 1 ? top->size() : std::min<std::size_t>(total / l.max_block_data + 1, 1 << 16);
  // One less than expected, since the first leaf lives outside the lists. For two levels the guess
  // is capped at 65536 leaves, so a damaged total cannot cause a huge reservation; the lists still
  // grow if there are more.
  if (expected > 1) {
    tree.bids_.reserve(expected - 1);
    tree.sizes_.reserve(expected - 1);
  }
  if (level == 1) {
    for (Bid bid : *top) {
      Status s = tree.AddLeaf(bid);
      if (!s.ok()) return s;
    }
  } else {
    for (Bid mid : *top) {
      std::uint32_t mid_total = 0;
      // Children of a level 2 block must be level 1, so a block that points back to the top one
      // fails the level check.
      auto leaves = read_x(mid, 1, &mid_total);
      if (!leaves.ok()) return leaves.status();
      for (Bid bid : *leaves) {
        Status s = tree.AddLeaf(bid);
        if (!s.ok()) return s;
      }
    }
  }
  if (tree.size_ != total) {
    return db.Fail("a data tree's size (" + std::to_string(total) +
                   ") does not match its blocks (" + std::to_string(tree.size_) + ")");
  }
  return tree;
}

Result<Block> DataTree::ReadBlock(std::size_t index) const {
  if (index >= count_) return db_->Fail("data block index out of range");
  auto block = db_->ReadBlock(block_id(index));
  if (!block.ok()) return block.status();
  if (block->data.size() != block_size(index)) return db_->Fail("a data block changed size");
  return block;
}

std::optional<EncodedBlock> DataTree::ReadEncodedBlock(std::size_t index,
                                                       std::vector<std::uint8_t>* image) const {
  if (index >= count_) return std::nullopt;
  const std::uint32_t size = block_size(index);
  const format::Layout& l = db_->layout();
  if (size > l.max_block_data) return std::nullopt;
  // Where its image lies, and its BID as the block B-tree holds it (the key of the cyclic
  // encoding).
  auto entry = db_->FindBlock(block_id(index));
  // The size recorded at Open must still match the block's entry, as it fixes how many bytes are
  // read and where the data ends.
  if (!entry.ok() || entry->size != size) return std::nullopt;
  const std::uint64_t ib = entry->ref.ib;
  const Bid stored_bid = entry->ref.bid;
  const std::uint64_t disk = format::BlockSizeOnDisk(l, size);
  if (!db_->file().Contains(ib, disk)) return std::nullopt;
  image->resize(static_cast<std::size_t>(disk));
  if (!db_->file().Read(ib, *image).ok()) return std::nullopt;
  const BlockTrailer trailer = ParseBlockTrailer(*image, l);
  // The reserved bit is masked on both sides because it may differ between the index and the
  // trailer. The signature, however, is computed over the trailer's BID exactly as stored.
  if (trailer.size != size ||
      (trailer.bid & ~format::kBidReservedBit) != (stored_bid & ~format::kBidReservedBit) ||
      trailer.signature != format::ComputeSignature(ib, trailer.bid)) {
    return std::nullopt;
  }
  std::span<std::uint8_t> data = std::span(*image).first(size);
  // The checksum covers the encoded bytes, so it is compared without decoding anything.
  if (ComputeCrc(data) != trailer.crc) return std::nullopt;
  // The returned data points into `image`, so it is valid only until the caller reuses or frees
  // that buffer.
  return EncodedBlock{stored_bid, db_->header().encoding, data, trailer.crc};
}

Result<std::vector<std::uint8_t>> DataTree::ReadAll(std::uint64_t limit) const {
  // Checked before the reservation, so an oversized value fails without allocating.
  if (size_ > limit) {
    return db_->Fail("a value of " + std::to_string(size_) + " bytes is too large to load whole");
  }
  std::vector<std::uint8_t> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < count_; ++i) {
    auto block = ReadBlock(i);
    if (!block.ok()) return block.status();
    out.insert(out.end(), block->data.begin(), block->data.end());
  }
  return out;
}

Result<std::size_t> DataStream::Read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // With leaves of 100 and 50 bytes, a read of 120 copies 100, comes back here, loads the second
    // leaf and copies 20, leaving in_block_ at 20. The index advances only once a block has been
    // loaded, so the first pass starts at leaf 0; an empty leaf is simply passed over.
    if (!loaded_ || in_block_ == current_.data.size()) {
      if (loaded_) ++block_index_;
      if (block_index_ >= tree_.block_count()) break;
      auto block = tree_.ReadBlock(block_index_);
      if (!block.ok()) return block.status();
      current_ = std::move(*block);
      in_block_ = 0;
      loaded_ = true;
      continue;
    }
    std::size_t n = std::min(out.size() - done, current_.data.size() - in_block_);
    std::memcpy(out.data() + done, current_.data.data() + in_block_, n);
    done += n;
    in_block_ += n;
  }
  position_ += done;
  return done;
}

}  // namespace zorvane::pst
