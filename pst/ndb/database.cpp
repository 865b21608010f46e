#include "pst/ndb/database.h"

#include <cstdio>

#include "pst/ndb/crc.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/node.h"
#include "pst/util/endian.h"

namespace zorvane::pst {
namespace {

std::string HexId(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

Status NodeDatabase::Fail(const std::string& what) const {
  if (header_damaged_) {
    return Status::Error(path() + ": " + what +
                         " (the file header's checksum does not match: the header is damaged)");
  }
  return Status::Error(path() + ": " + what);
}

void NodeDatabase::NoteInconsistency(const std::string& what) const {
  constexpr std::size_t kNamed = 5;
  if (inconsistencies_ < kNamed) {
    warnings_.push_back(what);
  } else if (inconsistencies_ == kNamed) {
    warnings_.push_back("further inconsistencies are not listed");
  }
  ++inconsistencies_;
}

Result<std::unique_ptr<NodeDatabase>> NodeDatabase::Open(const std::string& path) {
  auto mapped = platform::MappedFile::Open(path);
  if (!mapped.ok()) return mapped.status();
  std::unique_ptr<NodeDatabase> db(new NodeDatabase());
  db->file_ = std::move(*mapped);
  const auto size = db->file_.size();
  auto head = db->file_.Bytes(0, std::min<std::uint64_t>(size, format::kHeaderSize));
  auto header = ParseHeader(head, &db->warnings_);
  if (!header.ok()) return db->Fail(header.message());
  db->header_ = *header;
  db->header_damaged_ = !db->warnings_.empty();
  if (db->header_.file_eof > size) {
    db->warnings_.push_back("the file is shorter than its header says (" + std::to_string(size) +
                            " of " + std::to_string(db->header_.file_eof) +
                            " bytes): it may be truncated");
  }
  db->nbt_.emplace(*db, db->header_.nbt_root, format::kPageNbt);
  db->bbt_.emplace(*db, db->header_.bbt_root, format::kPageBbt);
  // Touch both roots now so that a file with unusable B-trees fails at open, not later.
  auto nbt_probe = db->nbt_->Find(format::kNidMessageStore);
  if (!nbt_probe.ok()) return nbt_probe.status();
  auto bbt_probe = db->bbt_->Find(0);
  if (!bbt_probe.ok()) return bbt_probe.status();
  return db;
}

Result<NodeEntry> NodeDatabase::FindNode(Nid nid) const {
  auto found = nbt_->Find(nid);
  if (!found.ok()) return found.status();
  if (!found->has_value()) return Fail("node " + HexId(nid) + " is missing");
  return ParseNodeEntry(**found, layout());
}

Result<Node> NodeDatabase::OpenNode(Nid nid) const {
  auto entry = FindNode(nid);
  if (!entry.ok()) return entry.status();
  return Node(this, entry->nid, entry->data_bid, entry->subnode_bid);
}

Status NodeDatabase::ForEachNode(const std::function<bool(const NodeEntry&)>& visit) const {
  return nbt_->ForEach(
      [&](std::span<const std::uint8_t> e) { return visit(ParseNodeEntry(e, layout())); });
}

Status NodeDatabase::ForEachBlock(const std::function<bool(const BlockEntry&)>& visit) const {
  return bbt_->ForEach(
      [&](std::span<const std::uint8_t> e) { return visit(ParseBlockEntry(e, layout())); });
}

Result<BlockEntry> NodeDatabase::FindBlock(Bid bid) const {
  Bid key = bid & ~format::kBidReservedBit;
  auto found = bbt_->Find(key);
  if (!found.ok()) return found.status();
  if (!found->has_value()) return Fail("block " + HexId(key) + " is missing");
  return ParseBlockEntry(**found, layout());
}

Result<Block> NodeDatabase::ReadBlock(Bid bid) const {
  auto entry = FindBlock(bid);
  if (!entry.ok()) return entry.status();
  const format::Layout& l = layout();
  const BlockEntry& e = *entry;
  const std::string which = "block " + HexId(bid & ~format::kBidReservedBit);
  if (e.size > format::kMaxBlockSize - l.block_trailer_size) {
    return Fail(which + " has an impossible size (" + std::to_string(e.size) + " bytes)");
  }
  std::uint64_t disk = format::BlockSizeOnDisk(l, e.size);
  auto image = file_.Bytes(e.ref.ib, disk);
  if (image.size() != disk) return Fail(which + " lies outside the file");
  const std::uint8_t* t = image.data() + disk - l.block_trailer_size;
  std::uint16_t cb = LoadU16(t);
  std::uint16_t sig = LoadU16(t + 2);
  std::uint32_t crc;
  Bid trailer_bid;
  if (l.format == FileFormat::kUnicode) {
    crc = LoadU32(t + 4);
    trailer_bid = LoadU64(t + 8);
  } else {
    trailer_bid = LoadU32(t + 4);
    crc = LoadU32(t + 8);
  }
  if (cb != e.size) return Fail(which + ": its trailer gives a different size");
  if ((trailer_bid & ~format::kBidReservedBit) != (e.ref.bid & ~format::kBidReservedBit)) {
    return Fail(which + ": its trailer names another block");
  }
  if (sig != format::ComputeSignature(e.ref.ib, trailer_bid)) {
    return Fail(which + ": signature mismatch");
  }
  auto data = image.first(cb);
  if (ComputeCrc(data) != crc) NoteInconsistency("checksum mismatch in " + which);

  Block block;
  block.bid = e.ref.bid;
  bool internal = (e.ref.bid & format::kBidInternalBit) != 0;
  if (internal || header_.encoding == BlockEncoding::kNone) {
    block.data = data;
    return block;
  }
  auto copy = std::make_shared<std::vector<std::uint8_t>>(data.begin(), data.end());
  DecodeBlock(header_.encoding, e.ref.bid, *copy);
  block.data = *copy;
  block.storage = std::move(copy);
  return block;
}

}  // namespace zorvane::pst
