#include "pst/ndb/data_tree_writer.h"

#include <algorithm>

#include "pst/ndb/database_writer.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

namespace {

constexpr std::uint32_t kMaxData = format::kUnicodeLayout.max_block_data;
constexpr std::uint32_t kXBlockCapacity = (kMaxData - 8) / 8;  // BIDs per XBLOCK

}  // namespace

DataTreeWriter::DataTreeWriter(NodeDatabaseWriter* db) : db_(db) { buffer_.reserve(kMaxData); }

Status DataTreeWriter::Append(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    std::size_t take = std::min<std::size_t>(kMaxData - buffer_.size(), data.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    total_ += take;
    if (buffer_.size() == kMaxData) {
      if (Status s = EndBlock(); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status DataTreeWriter::EndBlock() {
  if (buffer_.empty()) return Status::Ok();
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
  if (Status s = EndBlock(); !s.ok()) return s;
  if (leaves_.size() == kXBlockCapacity) {
    if (Status s = FlushXBlock(); !s.ok()) return s;
  }
  auto bid = db_->WriteEncodedBlock(block);
  if (!bid.ok()) return bid.status();
  leaves_.push_back(*bid);
  leaves_bytes_ += block.data.size();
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
  std::vector<std::uint8_t> block(8 + leaves_.size() * 8, 0);
  block[0] = format::kBlockTypeXBlock;
  block[1] = 1;
  StoreU16(block.data() + 2, static_cast<std::uint16_t>(leaves_.size()));
  StoreU32(block.data() + 4, static_cast<std::uint32_t>(leaves_bytes_));
  for (std::size_t i = 0; i < leaves_.size(); ++i) StoreU64(block.data() + 8 + i * 8, leaves_[i]);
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
  if (total_ > 0xFFFFFFFFull) return db_->Fail("a value larger than 4 GB cannot be stored");
  if (xblocks_.empty()) {
    if (leaves_.empty()) return Bid{0};
    if (leaves_.size() == 1) return leaves_[0];
  }
  if (Status s = FlushXBlock(); !s.ok()) return s;
  if (xblocks_.size() == 1) return xblocks_[0];
  if (xblocks_.size() > kXBlockCapacity) return db_->Fail("a value too large for one node");
  std::vector<std::uint8_t> block(8 + xblocks_.size() * 8, 0);
  block[0] = format::kBlockTypeXBlock;
  block[1] = 2;
  StoreU16(block.data() + 2, static_cast<std::uint16_t>(xblocks_.size()));
  StoreU32(block.data() + 4, static_cast<std::uint32_t>(total_));
  for (std::size_t i = 0; i < xblocks_.size(); ++i) {
    StoreU64(block.data() + 8 + i * 8, xblocks_[i]);
  }
  return db_->WriteBlock(block, true);
}

}  // namespace zorvane::pst
