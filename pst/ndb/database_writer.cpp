#include "pst/ndb/database_writer.h"

#include <algorithm>
#include <cstring>

#include "pst/ndb/block.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

constexpr std::uint32_t kMaxData = format::kUnicodeLayout.max_block_data;  // 8176
constexpr std::uint32_t kXBlockCapacity = (kMaxData - 8) / 8;              // BIDs per XBLOCK
constexpr std::uint32_t kSlCapacity = (kMaxData - 8) / 24;                 // SLENTRYs per block
constexpr std::uint32_t kSiCapacity = (kMaxData - 8) / 16;                 // SIENTRYs per block

std::vector<std::uint8_t> EncodeBlockEntry(const BlockEntry& e) {
  std::vector<std::uint8_t> b(format::kUnicodeLayout.bbtentry_size, 0);
  StoreU64(b.data(), e.ref.bid);
  StoreU64(b.data() + 8, e.ref.ib);
  StoreU16(b.data() + 16, e.size);
  StoreU16(b.data() + 18, e.ref_count);
  return b;
}

std::vector<std::uint8_t> EncodeNodeEntry(const NodeEntry& e) {
  std::vector<std::uint8_t> b(format::kUnicodeLayout.nbtentry_size, 0);
  StoreU64(b.data(), e.nid);
  StoreU64(b.data() + 8, e.data_bid);
  StoreU64(b.data() + 16, e.subnode_bid);
  StoreU32(b.data() + 24, e.parent_nid);
  return b;
}

}  // namespace

NodeDatabaseWriter::NodeDatabaseWriter(platform::WritableFile file, BlockEncoding encoding)
    : file_(std::move(file)), encoding_(encoding), allocator_(&file_, format::kUnicodeLayout) {
  nid_counters_.fill(0x400);
  nid_counters_[format::kNidTypeSearchFolder] = 0x4000;
  nid_counters_[format::kNidTypeNormalMessage] = 0x10000;
  nid_counters_[format::kNidTypeAssocMessage] = 0x8000;
  auto reader = [this](BlockRef ref) { return ReadPage(ref); };
  nbt_ = std::make_unique<PageBTreeWriter>(format::kPageNbt, layout(), BlockRef{}, reader);
  bbt_ = std::make_unique<PageBTreeWriter>(format::kPageBbt, layout(), BlockRef{}, reader);
}

NodeDatabaseWriter::~NodeDatabaseWriter() = default;

Status NodeDatabaseWriter::Fail(const std::string& what) const {
  return Status::Error(path() + ": " + what);
}

Result<std::unique_ptr<NodeDatabaseWriter>> NodeDatabaseWriter::Create(const std::string& path,
                                                                       BlockEncoding encoding) {
  if (encoding != BlockEncoding::kNone && encoding != BlockEncoding::kPermute) {
    return Status::Error(path + ": only the \"none\" and \"compressible\" encodings are written");
  }
  auto file = platform::WritableFile::Create(path);
  if (!file.ok()) return file.status();
  std::unique_ptr<NodeDatabaseWriter> db(new NodeDatabaseWriter(std::move(*file), encoding));
  // An empty density list, as Outlook leaves in a new file; it lies in the header's reserved
  // area, outside every AMap.
  std::vector<std::uint8_t> dlist(format::kPageSize, 0);
  WritePageTrailer(dlist, format::kPageDlist, amap::kDListOffset, db->next_page_bid_++,
                   db->layout());
  if (Status s = db->file_.WriteAt(amap::kDListOffset, dlist); !s.ok()) return s;
  return db;
}

Result<std::vector<std::uint8_t>> NodeDatabaseWriter::ReadPage(BlockRef ref) {
  std::vector<std::uint8_t> page(format::kPageSize);
  if (Status s = file_.ReadAt(ref.ib, page); !s.ok()) return s;
  PageTrailer t = ParsePageTrailer(page, layout());
  std::uint32_t crc = ComputeCrc(std::span(page).first(format::kPageSize - 16));
  if (t.crc != crc || t.bid != ref.bid || t.type != t.type_repeat ||
      (t.type != format::kPageNbt && t.type != format::kPageBbt)) {
    return Fail("the B-tree page at offset " + HexNumber(ref.ib) + " is damaged");
  }
  return page;
}

Result<Bid> NodeDatabaseWriter::WriteBlock(std::span<const std::uint8_t> data, bool internal) {
  if (data.size() > kMaxData) return Fail("a block larger than 8176 bytes was asked for");
  Bid bid = next_bid_ | (internal ? format::kBidInternalBit : 0);
  next_bid_ += 4;
  auto size = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> image(format::BlockSizeOnDisk(layout(), size), 0);
  if (!data.empty()) std::memcpy(image.data(), data.data(), data.size());
  if (!internal) EncodeBlock(encoding_, bid, std::span(image).first(size));
  std::uint64_t ib = allocator_.AllocateBlock(static_cast<std::uint32_t>(image.size()));
  WriteBlockTrailer(image, size, ib, bid, layout());
  if (Status s = file_.WriteAt(ib, image); !s.ok()) return s;
  bytes_since_commit_ += image.size();
  BlockEntry entry;
  entry.ref = {bid, ib};
  entry.size = static_cast<std::uint16_t>(size);
  entry.ref_count = 2;
  if (Status s = PutBlockEntry(entry); !s.ok()) return s;
  return bid;
}

Status NodeDatabaseWriter::PutBlockEntry(const BlockEntry& entry) {
  return bbt_->Put(EncodeBlockEntry(entry));
}

Result<BlockEntry> NodeDatabaseWriter::FindBlock(Bid bid) {
  auto found = bbt_->Find(bid & ~format::kBidReservedBit);
  if (!found.ok()) return Fail(found.message());
  if (!found->has_value()) return Fail("block " + HexNumber(bid) + " is not in the block B-tree");
  return ParseBlockEntry(**found, layout());
}

Result<std::vector<std::uint8_t>> NodeDatabaseWriter::ReadBlock(Bid bid) {
  auto entry = FindBlock(bid);
  if (!entry.ok()) return entry.status();
  std::vector<std::uint8_t> data(entry->size);
  if (Status s = file_.ReadAt(entry->ref.ib, data); !s.ok()) return s;
  if ((bid & format::kBidInternalBit) == 0) DecodeBlock(encoding_, entry->ref.bid, data);
  return data;
}

Status NodeDatabaseWriter::AddRef(Bid bid) {
  if (bid == 0) return Status::Ok();
  auto entry = FindBlock(bid);
  if (!entry.ok()) return entry.status();
  if (entry->ref_count == 0xFFFF) return Fail("block " + HexNumber(bid) + " has too many users");
  ++entry->ref_count;
  return PutBlockEntry(*entry);
}

Status NodeDatabaseWriter::Release(Bid bid) {
  if (bid == 0) return Status::Ok();
  auto entry = FindBlock(bid);
  if (!entry.ok()) return entry.status();
  if (entry->ref_count > 2) {
    --entry->ref_count;
    return PutBlockEntry(*entry);
  }
  std::vector<Bid> held;
  if ((bid & format::kBidInternalBit) != 0) {
    auto data = ReadBlock(bid);
    if (!data.ok()) return data.status();
    const std::vector<std::uint8_t>& d = *data;
    if (d.size() < 8) return Fail("internal block " + HexNumber(bid) + " is too short");
    std::uint32_t count = LoadU16(d.data() + 2);
    std::uint32_t width = d[0] == format::kBlockTypeXBlock ? 8 : (d[1] == 0 ? 24 : 16);
    if (8 + std::uint64_t{count} * width > d.size()) {
      return Fail("internal block " + HexNumber(bid) + " has a bad entry count");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = d.data() + 8 + i * width;
      if (width == 8) {
        held.push_back(LoadU64(e));
      } else {
        held.push_back(LoadU64(e + 8));
        if (width == 24) held.push_back(LoadU64(e + 16));
      }
    }
  }
  if (Status s = bbt_->Erase(entry->ref.bid); !s.ok()) return Fail(s.message());
  allocator_.Free(entry->ref.ib,
                  static_cast<std::uint32_t>(format::BlockSizeOnDisk(layout(), entry->size)));
  for (Bid b : held) {
    if (Status s = Release(b); !s.ok()) return s;
  }
  return Status::Ok();
}

Result<Bid> NodeDatabaseWriter::WriteData(std::span<const std::uint8_t> data) {
  if (data.empty()) return Bid{0};
  if (data.size() <= kMaxData) return WriteBlock(data);
  DataTreeWriter tree(this);
  if (Status s = tree.Append(data); !s.ok()) return s;
  return tree.Finish();
}

Result<Bid> NodeDatabaseWriter::WriteSubnodes(std::span<const SubnodeEntry> entries) {
  if (entries.empty()) return Bid{0};
  struct Leaf {
    Nid first;
    Bid bid;
  };
  std::vector<Leaf> leaves;
  for (std::size_t start = 0; start < entries.size(); start += kSlCapacity) {
    std::size_t count = std::min<std::size_t>(kSlCapacity, entries.size() - start);
    std::vector<std::uint8_t> block(8 + count * 24, 0);
    block[0] = format::kBlockTypeSubnode;
    block[1] = 0;
    StoreU16(block.data() + 2, static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      const SubnodeEntry& e = entries[start + i];
      std::uint8_t* p = block.data() + 8 + i * 24;
      StoreU64(p, e.nid);
      StoreU64(p + 8, e.data_bid);
      StoreU64(p + 16, e.subnode_bid);
    }
    auto bid = WriteBlock(block, true);
    if (!bid.ok()) return bid.status();
    leaves.push_back({entries[start].nid, *bid});
  }
  if (leaves.size() == 1) return leaves[0].bid;
  if (leaves.size() > kSiCapacity) return Fail("too many subnodes for one node");
  std::vector<std::uint8_t> block(8 + leaves.size() * 16, 0);
  block[0] = format::kBlockTypeSubnode;
  block[1] = 1;
  StoreU16(block.data() + 2, static_cast<std::uint16_t>(leaves.size()));
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    StoreU64(block.data() + 8 + i * 16, leaves[i].first);
    StoreU64(block.data() + 16 + i * 16, leaves[i].bid);
  }
  return WriteBlock(block, true);
}

Nid NodeDatabaseWriter::AllocateNid(std::uint8_t type) {
  std::uint32_t index = ++nid_counters_[type & 0x1F];
  return format::MakeNid(type, index);
}

void NodeDatabaseWriter::NoteNidUsed(Nid nid) {
  std::uint32_t& counter = nid_counters_[format::NidType(nid)];
  counter = std::max(counter, format::NidIndex(nid));
}

Result<std::optional<NodeEntry>> NodeDatabaseWriter::FindNode(Nid nid) {
  auto found = nbt_->Find(nid);
  if (!found.ok()) return Fail(found.message());
  if (!found->has_value()) return std::optional<NodeEntry>();
  return std::optional<NodeEntry>(ParseNodeEntry(**found, layout()));
}

Status NodeDatabaseWriter::PutNode(const NodeEntry& entry) {
  auto old = FindNode(entry.nid);
  if (!old.ok()) return old.status();
  if (Status s = nbt_->Put(EncodeNodeEntry(entry)); !s.ok()) return Fail(s.message());
  NoteNidUsed(entry.nid);
  if (old->has_value()) {
    if (Status s = Release((*old)->data_bid); !s.ok()) return s;
    if (Status s = Release((*old)->subnode_bid); !s.ok()) return s;
  }
  return Status::Ok();
}

Status NodeDatabaseWriter::WriteHeader() {
  std::vector<std::uint8_t> h(format::kHeaderSize, 0);
  std::uint8_t* p = h.data();
  StoreU32(p, format::kHeaderMagic);
  StoreU16(p + 8, format::kMagicClientPst);
  StoreU16(p + 10, format::kVersionUnicode);
  StoreU16(p + 12, format::kVersionClient);
  p[14] = 0x01;  // bPlatformCreate
  p[15] = 0x01;  // bPlatformAccess
  StoreU64(p + 32, next_page_bid_);
  StoreU32(p + 40, unique_);
  for (int i = 0; i < 32; ++i) StoreU32(p + 44 + 4 * i, nid_counters_[i]);
  StoreU64(p + 184, allocator_.file_eof());
  StoreU64(p + 192, allocator_.last_amap());
  StoreU64(p + 200, allocator_.free_bytes());
  StoreU64(p + 208, 0);  // cbPMapFree: the PMap is deprecated
  StoreU64(p + 216, nbt_root_.bid);
  StoreU64(p + 224, nbt_root_.ib);
  StoreU64(p + 232, bbt_root_.bid);
  StoreU64(p + 240, bbt_root_.ib);
  p[248] = 0x02;                    // fAMapValid: VALID_AMAP2
  std::memset(p + 256, 0xFF, 256);  // the deprecated rgbFM and rgbFP
  p[512] = format::kSentinel;
  p[513] = static_cast<std::uint8_t>(encoding_);
  StoreU64(p + 516, next_bid_);
  StoreU32(p + 4,
           ComputeCrc(std::span(h).subspan(format::kCrcPartialOffset, format::kCrcPartialLength)));
  StoreU32(p + 524,
           ComputeCrc(std::span(h).subspan(format::kCrcPartialOffset, format::kCrcFullLength)));
  return file_.WriteAt(0, h);
}

Status NodeDatabaseWriter::Commit() {
  if (closed_) return Fail("the file is already closed");
  PageBTreeWriter::PageSink sink;
  sink.write = [this](std::span<std::uint8_t> page) -> Result<BlockRef> {
    BlockRef ref{next_page_bid_++, allocator_.AllocatePage()};
    WritePageTrailer(page, current_page_type_, ref.ib, ref.bid, layout());
    if (Status s = file_.WriteAt(ref.ib, page); !s.ok()) return s;
    return ref;
  };
  sink.release = [this](BlockRef ref) { allocator_.Free(ref.ib, format::kPageSize); };
  // The NBT first: committing it cannot touch the BBT, while releasing blocks (done before
  // commit by PutNode) only changes the BBT.
  current_page_type_ = format::kPageNbt;
  auto nbt = nbt_->Commit(sink);
  if (!nbt.ok()) return Fail(nbt.message());
  current_page_type_ = format::kPageBbt;
  auto bbt = bbt_->Commit(sink);
  if (!bbt.ok()) return Fail(bbt.message());
  nbt_root_ = *nbt;
  bbt_root_ = *bbt;
  if (Status s = allocator_.ApplyFrees(); !s.ok()) return s;
  if (Status s = allocator_.WriteMaps(); !s.ok()) return s;
  auto size = file_.Size();
  if (!size.ok()) return size.status();
  if (*size < allocator_.file_eof()) {
    if (Status s = file_.Truncate(allocator_.file_eof()); !s.ok()) return s;
  }
  // Everything the new header reaches is on disk before the header is; the header is on disk
  // before anything it replaced can be given out again.
  if (Status s = file_.Sync(); !s.ok()) return s;
  ++unique_;
  if (Status s = WriteHeader(); !s.ok()) return s;
  if (Status s = file_.Sync(); !s.ok()) return s;
  allocator_.EndCommit();
  nbt_->TrimCache(4096);
  bbt_->TrimCache(4096);
  bytes_since_commit_ = 0;
  return Status::Ok();
}

Status NodeDatabaseWriter::Close() {
  if (closed_) return Status::Ok();
  Status s = Commit();
  closed_ = true;
  Status c = file_.Close();
  return s.ok() ? c : s;
}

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
