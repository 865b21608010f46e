/*
 * Cuts incoming bytes into full leaves, writes each at once, and collects their BIDs until an
 * XBLOCK is due. Append fills the buffer and EndBlock writes it, while the two calls for
 * ready-made blocks add a leaf without buffering. All three ways share the same leaf list and byte
 * counts. Finish must come last and resets nothing, so one writer serves one value.
 */
#include "pst/ndb/data_tree_writer.h"

#include <algorithm>

#include "pst/ndb/data_tree.h"
#include "pst/ndb/database_writer.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

namespace {

constexpr std::uint32_t kMaxData = format::kUnicodeLayout.max_block_data;
constexpr std::size_t kXBlockCapacity = XBlockCapacity(format::kUnicodeLayout);

}  // namespace

DataTreeWriter::DataTreeWriter(NodeDatabaseWriter* db) : db_(db) { buffer_.reserve(kMaxData); }

Status DataTreeWriter::Append(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    std::size_t take = std::min<std::size_t>(kMaxData - buffer_.size(), data.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    total_ += take;
    // A full buffer is written at once, so it never outgrows its reservation. With 10 bytes of
    // room and 25 given, 10 complete this leaf and 15 begin the next.
    if (buffer_.size() == kMaxData) {
      if (Status s = EndBlock(); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status DataTreeWriter::EndBlock() {
  // Nothing pending means nothing written, so repeated calls create no empty leaves.
  if (buffer_.empty()) return Status::Ok();
  // The flush waits until another leaf arrives. Exactly kXBlockCapacity leaves therefore stay in
  // the list for Finish, which never has to write an empty XBLOCK.
  if (leaves_.size() == kXBlockCapacity) {
    if (Status s = FlushXBlock(); !s.ok()) return s;
  }
  auto bid = db_->WriteBlock(buffer_);
  if (!bid.ok()) return bid.status();
  leaves_.push_back(*bid);
  leaves_bytes_ += buffer_.size();
  buffer_.clear();
  return Status::Ok();
}

Status DataTreeWriter::AppendEncodedBlock(const EncodedBlock& block) {
  // Buffered bytes go out first, or they would land after this block.
  if (Status s = EndBlock(); !s.ok()) return s;
  if (leaves_.size() == kXBlockCapacity) {
    if (Status s = FlushXBlock(); !s.ok()) return s;
  }
  auto bid = db_->WriteEncodedBlock(block);
  if (!bid.ok()) return bid.status();
  leaves_.push_back(*bid);
  leaves_bytes_ += block.data.size();
  // These bytes bypass Append, so they are counted here.
  total_ += block.data.size();
  return Status::Ok();
}

Status DataTreeWriter::AppendWrittenBlock(Bid bid, std::uint32_t size) {
  if (Status s = EndBlock(); !s.ok()) return s;
  if (leaves_.size() == kXBlockCapacity) {
    if (Status s = FlushXBlock(); !s.ok()) return s;
  }
  leaves_.push_back(bid);
  leaves_bytes_ += size;
  total_ += size;
  return Status::Ok();
}

Status DataTreeWriter::FlushXBlock() {
  const std::vector<std::uint8_t> block = EncodeXBlock(
      {.level = 1, .total = static_cast<std::uint32_t>(leaves_bytes_), .children = leaves_},
      format::kUnicodeLayout);
  auto bid = db_->WriteBlock(block, true);
  if (!bid.ok()) return bid.status();
  xblocks_.push_back(*bid);
  xblock_bytes_.push_back(leaves_bytes_);
  leaves_.clear();
  leaves_bytes_ = 0;
  return Status::Ok();
}

Result<Bid> DataTreeWriter::Finish() {
  if (Status s = EndBlock(); !s.ok()) return s;
  // The stored total has 32 bits: 4294967295 bytes pass, one more is refused.
  if (total_ > 0xFFFFFFFFull) return db_->Fail("a value larger than 4 GB cannot be stored");
  if (xblocks_.empty()) {
    if (leaves_.empty()) return Bid{0};
    // A lone leaf is its own root, which DataTree::Open recognises by the missing internal bit.
    if (leaves_.size() == 1) return leaves_[0];
  }
  // One leaf beyond the capacity gives two XBLOCKs, the second with a single child, and so an
  // XXBLOCK above them.
  if (Status s = FlushXBlock(); !s.ok()) return s;
  if (xblocks_.size() == 1) return xblocks_[0];
  if (xblocks_.size() > kXBlockCapacity) return db_->Fail("a value too large for one node");
  const std::vector<std::uint8_t> block =
      EncodeXBlock({.level = 2, .total = static_cast<std::uint32_t>(total_), .children = xblocks_},
                   format::kUnicodeLayout);
  return db_->WriteBlock(block, true);
}

}  // namespace zorvane::pst
