#include "pst/ndb/database_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "pst/ndb/block.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

// Errors from the file name it; until the first commit that is the temporary name, which means
// nothing to the user, so it is replaced by the target's.
Status NamingTarget(const Status& s, const std::string& temporary, const std::string& path) {
  if (s.ok() || temporary.empty()) return s;
  std::string message = s.message();
  for (std::size_t at = message.find(temporary); at != std::string::npos;
       at = message.find(temporary, at + path.size())) {
    message.replace(at, temporary.size(), path);
  }
  return Status::Error(s.code(), message);
}

constexpr const format::Layout& kLayout = format::kUnicodeLayout;
constexpr std::uint32_t kMaxData = kLayout.max_block_data;
constexpr std::uint32_t kXBlockCapacity = (kMaxData - 8) / 8;  // BIDs per XBLOCK
constexpr std::uint32_t kSlCapacity =
    (kMaxData - kLayout.subnode_header_size) / kLayout.slentry_size;
constexpr std::uint32_t kSiCapacity =
    (kMaxData - kLayout.subnode_header_size) / kLayout.sientry_size;

}  // namespace

NodeDatabaseWriter::NodeDatabaseWriter(platform::FileSystem* fs,
                                       std::unique_ptr<platform::WritableTarget> file,
                                       std::string path, BlockEncoding encoding)
    : fs_(fs),
      file_(std::move(file)),
      path_(std::move(path)),
      temporary_path_(file_->path()),
      encoding_(encoding),
      allocator_(file_.get(), format::kUnicodeLayout) {
  nid_counters_.fill(0x400);
  nid_counters_[format::kNidTypeSearchFolder] = 0x4000;
  nid_counters_[format::kNidTypeNormalMessage] = 0x10000;
  nid_counters_[format::kNidTypeAssocMessage] = 0x8000;
  auto reader = [this](BlockRef ref) { return ReadPage(ref); };
  nbt_ = std::make_unique<PageBTreeWriter>(format::kPageNbt, layout(), BlockRef{}, reader);
  bbt_ = std::make_unique<PageBTreeWriter>(format::kPageBbt, layout(), BlockRef{}, reader);
}

NodeDatabaseWriter::~NodeDatabaseWriter() {
  // A file that never took its name holds no commit: nothing in it is worth keeping. Its name is
  // removed only while it still stands for this file (looked at before the file is let go).
  if (!named_) {
    auto ours = file_->NamedBy(temporary_path_);
    (void)file_->Close();
    if (ours.ok() && *ours) (void)fs_->RemoveFile(temporary_path_);
  }
}

Status NodeDatabaseWriter::Fail(const std::string& what) const {
  return Status::Error(path() + ": " + what);
}

Status NodeDatabaseWriter::Sticky(Status s) {
  if (!s.ok() && failure_.ok()) failure_ = NamingTarget(s, temporary_path_, path_);
  return s.ok() ? s : failure_;
}

Result<std::unique_ptr<NodeDatabaseWriter>> NodeDatabaseWriter::Create(const std::string& path,
                                                                       BlockEncoding encoding,
                                                                       platform::FileSystem* fs) {
  if (encoding != BlockEncoding::kNone && encoding != BlockEncoding::kPermute) {
    return Status::Error(path + ": only the \"none\" and \"compressible\" encodings are written");
  }
  if (fs == nullptr) fs = &platform::FileSystem::Default();
  const std::string temporary = platform::FileSystem::TemporaryNameFor(path);
  // Refuse an existing target now rather than after the first commit.
  if (auto existing = fs->OpenSource(path); existing.ok()) {
    return platform::SystemCallError("Cannot create", path, EEXIST);
  }
  // What a run killed before its first commit left under this name goes now.
  fs->RemoveStaleTemporaries(
      path, [](std::span<const std::uint8_t> head) { return IsWrittenByThisProgram(head); });
  auto file = fs->CreateTarget(temporary);
  if (!file.ok()) return NamingTarget(file.status(), temporary, path);
  std::unique_ptr<NodeDatabaseWriter> db(
      new NodeDatabaseWriter(fs, std::move(*file), path, encoding));
  db->final_mode_ = 0666 & ~platform::ProcessUmask();
  // A header from the first write on (its maps marked not valid, nothing reached from it), so
  // that a run killed before its first commit leaves a temporary the next run can prove its own.
  Header first;
  first.format = FileFormat::kUnicode;
  first.version = format::kVersionUnicode;
  first.client_version = format::kVersionClient;
  first.encoding = encoding;
  first.amap_valid = kAMapInvalid;
  first.unused_padding = kWriterMark;
  if (Status s = db->Sticky(db->file_->WriteAt(0, EncodeHeader(first))); !s.ok()) return s;
  // An empty density list, as Outlook leaves in a new file; it lies in the header's reserved
  // area, outside every AMap.
  std::vector<std::uint8_t> dlist(format::kPageSize, 0);
  WritePageTrailer(dlist, format::kPageDlist, amap::kDListOffset, db->next_page_bid_++,
                   db->layout());
  if (Status s = db->Sticky(db->file_->WriteAt(amap::kDListOffset, dlist)); !s.ok()) return s;
  return db;
}

Result<std::vector<std::uint8_t>> NodeDatabaseWriter::ReadPage(BlockRef ref) {
  if (Status s = FlushRun(); !s.ok()) return s;
  std::vector<std::uint8_t> page(format::kPageSize);
  if (Status s = Sticky(file_->ReadAt(ref.ib, page)); !s.ok()) return s;
  PageTrailer t = ParsePageTrailer(page, layout());
  std::uint32_t crc = ComputeCrc(std::span(page).first(format::PageBodySize(layout())));
  if (t.crc != crc || t.bid != ref.bid || t.type != t.type_repeat ||
      (t.type != format::kPageNbt && t.type != format::kPageBbt)) {
    return Fail("the B-tree page at offset " + HexNumber(ref.ib) + " is damaged");
  }
  return page;
}

Bid NodeDatabaseWriter::NextBid(bool internal) {
  const Bid flag = internal ? format::kBidInternalBit : 0;
  Bid bid = next_bid_ | flag;
  next_bid_ += 4;
  // A file added to may hold BIDs past its header's counter: those are never handed out again.
  while (appending_ && failure_.ok() && BidTaken(bid)) {
    bid = next_bid_ | flag;
    next_bid_ += 4;
  }
  return bid;
}

Result<Bid> NodeDatabaseWriter::WriteBlock(std::span<const std::uint8_t> data, bool internal) {
  if (!failure_.ok()) return failure_;
  if (data.size() > kMaxData)
    return Fail("a block larger than " + std::to_string(kMaxData) + " bytes was asked for");
  const Bid bid = NextBid(internal);
  if (!failure_.ok()) return failure_;
  auto size = static_cast<std::uint32_t>(data.size());
  std::uint64_t ib = 0;
  auto image = StartBlock(size, &ib);
  if (!image.ok()) return image.status();
  if (!data.empty()) std::memcpy(image->data(), data.data(), data.size());
  if (!internal) EncodeBlock(encoding_, bid, image->first(size));
  return PlaceBlock(bid, ib, *image, size, std::nullopt);
}

Result<Bid> NodeDatabaseWriter::WriteEncodedBlock(const EncodedBlock& block) {
  if (!failure_.ok()) return failure_;
  if (block.data.size() > kMaxData)
    return Fail("a block larger than " + std::to_string(kMaxData) + " bytes was asked for");
  if ((block.bid & format::kBidInternalBit) != 0)
    return Fail("an internal block cannot be carried");
  const Bid bid = NextBid(/*internal=*/false);
  if (!failure_.ok()) return failure_;
  auto size = static_cast<std::uint32_t>(block.data.size());
  std::uint64_t ib = 0;
  auto image = StartBlock(size, &ib);
  if (!image.ok()) return image.status();
  if (size > 0) std::memcpy(image->data(), block.data.data(), size);
  std::optional<std::uint32_t> crc = block.crc;
  // The cyclic encoding is keyed by the BID, which changes; the others depend on the bytes only.
  if (block.encoding != encoding_ || encoding_ == BlockEncoding::kCyclic) {
    std::span<std::uint8_t> data = image->first(size);
    DecodeBlock(block.encoding, block.bid, data);
    EncodeBlock(encoding_, bid, data);
    crc.reset();
  }
  return PlaceBlock(bid, ib, *image, size, crc);
}

Result<std::span<std::uint8_t>> NodeDatabaseWriter::StartBlock(std::uint32_t size,
                                                               std::uint64_t* ib) {
  const std::uint32_t on_disk = format::BlockSizeOnDisk(layout(), size);
  *ib = allocator_.AllocateBlock(on_disk);
  auto image = ClaimInRun(*ib, on_disk);
  if (!image.ok()) return image;
  // The padding before the trailer is zero; the data and the trailer are written over the rest.
  std::memset(image->data() + size, 0, on_disk - size);
  return image;
}

Result<Bid> NodeDatabaseWriter::PlaceBlock(Bid bid, std::uint64_t ib, std::span<std::uint8_t> image,
                                           std::uint32_t size, std::optional<std::uint32_t> crc) {
  // The image is complete before anything else is done: entering the block in the BBT may read
  // a page back, which writes the run first.
  WriteBlockTrailer(image, size, ib, bid, layout(), crc);
  bytes_since_commit_ += image.size();
  BlockEntry entry;
  entry.ref = {bid, ib};
  entry.size = static_cast<std::uint16_t>(size);
  entry.ref_count = 2;
  if (Status s = PutBlockEntry(entry); !s.ok()) return s;
  return bid;
}

Result<std::span<std::uint8_t>> NodeDatabaseWriter::ClaimInRun(std::uint64_t ib, std::size_t size) {
  if (size > kWriteRun) return Fail("a write larger than a run was asked for");
  if (run_size_ > 0 && (ib != run_ib_ + run_size_ || run_size_ + size > kWriteRun)) {
    if (Status s = FlushRun(); !s.ok()) return s;
  }
  if (!run_) run_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteRun);
  if (run_size_ == 0) run_ib_ = ib;
  std::span<std::uint8_t> claimed(run_.get() + run_size_, size);
  run_size_ += size;
  return claimed;
}

Status NodeDatabaseWriter::WriteInRun(std::uint64_t ib, std::span<const std::uint8_t> bytes) {
  auto claimed = ClaimInRun(ib, bytes.size());
  if (!claimed.ok()) return claimed.status();
  if (!bytes.empty()) std::memcpy(claimed->data(), bytes.data(), bytes.size());
  return Status::Ok();
}

Status NodeDatabaseWriter::FlushRun() {
  if (run_size_ == 0) return Status::Ok();
  Status s = Sticky(file_->WriteAt(run_ib_, std::span(run_.get(), run_size_)));
  run_size_ = 0;
  return s;
}

Status NodeDatabaseWriter::PutBlockEntry(const BlockEntry& entry) {
  std::array<std::uint8_t, kLayout.bbtentry_size> bytes;
  EncodeBlockEntry(entry, layout(), bytes);
  return bbt_->Put(bytes);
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
  if (Status s = FlushRun(); !s.ok()) return s;
  std::vector<std::uint8_t> data(entry->size);
  if (Status s = Sticky(file_->ReadAt(entry->ref.ib, data)); !s.ok()) return s;
  if ((bid & format::kBidInternalBit) == 0) DecodeBlock(encoding_, entry->ref.bid, data);
  return data;
}

Status NodeDatabaseWriter::AddRef(Bid bid) {
  if (!failure_.ok()) return failure_;
  if (bid == 0) return Status::Ok();
  auto entry = FindBlock(bid);
  if (!entry.ok()) return entry.status();
  if (entry->ref_count == 0xFFFF) return Fail("block " + HexNumber(bid) + " has too many users");
  ++entry->ref_count;
  return PutBlockEntry(*entry);
}

Status NodeDatabaseWriter::Release(Bid bid) {
  if (!failure_.ok()) return failure_;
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
    // XBLOCKs list BIDs; subnode blocks list SLENTRYs (two BIDs each) or SIENTRYs (one).
    std::uint32_t count = LoadU16(d.data() + 2);
    const bool xblock = d[0] == format::kBlockTypeXBlock;
    const bool sl = !xblock && d[1] == 0;
    const std::uint32_t width = xblock ? layout().bid_size
                                : sl   ? layout().slentry_size
                                       : layout().sientry_size;
    const std::uint32_t start = xblock ? 8 : layout().subnode_header_size;
    if (start + std::uint64_t{count} * width > d.size()) {
      return Fail("internal block " + HexNumber(bid) + " has a bad entry count");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto e = std::span(d).subspan(start + std::size_t{i} * width, width);
      if (xblock) {
        held.push_back(LoadU64(e.data()));
      } else if (sl) {
        const SubnodeEntry entry = ParseSubnodeEntry(e, layout());
        held.push_back(entry.data_bid);
        held.push_back(entry.subnode_bid);
      } else {
        held.push_back(ParseSubnodeIndexEntry(e, layout()).leaf_bid);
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
  std::vector<SubnodeIndexEntry> leaves;
  for (std::size_t start = 0; start < entries.size(); start += kSlCapacity) {
    std::size_t count = std::min<std::size_t>(kSlCapacity, entries.size() - start);
    const format::Layout& l = layout();
    std::vector<std::uint8_t> block(l.subnode_header_size + count * l.slentry_size, 0);
    EncodeSubnodeBlockHeader({format::kBlockTypeSubnode, 0, static_cast<std::uint16_t>(count)}, l,
                             block);
    for (std::size_t i = 0; i < count; ++i) {
      EncodeSubnodeEntry(entries[start + i], l,
                         std::span(block).subspan(l.subnode_header_size + i * l.slentry_size));
    }
    auto bid = WriteBlock(block, true);
    if (!bid.ok()) return bid.status();
    leaves.push_back({entries[start].nid, *bid});
  }
  if (leaves.size() == 1) return leaves[0].leaf_bid;
  if (leaves.size() > kSiCapacity) return Fail("too many subnodes for one node");
  const format::Layout& l = layout();
  std::vector<std::uint8_t> block(l.subnode_header_size + leaves.size() * l.sientry_size, 0);
  EncodeSubnodeBlockHeader(
      {format::kBlockTypeSubnode, 1, static_cast<std::uint16_t>(leaves.size())}, l, block);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    EncodeSubnodeIndexEntry(leaves[i], l,
                            std::span(block).subspan(l.subnode_header_size + i * l.sientry_size));
  }
  return WriteBlock(block, true);
}

Nid NodeDatabaseWriter::AllocateNid(std::uint8_t type) {
  Nid nid = format::MakeNid(type, ++nid_counters_[type & 0x1F]);
  while (appending_ && failure_.ok() && NidTaken(nid)) {
    nid = format::MakeNid(type, ++nid_counters_[type & 0x1F]);
  }
  return nid;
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
  if (!failure_.ok()) return failure_;
  auto old = FindNode(entry.nid);
  if (!old.ok()) return old.status();
  std::array<std::uint8_t, kLayout.nbtentry_size> bytes;
  EncodeNodeEntry(entry, layout(), bytes);
  if (Status s = nbt_->Put(bytes); !s.ok()) return Fail(s.message());
  NoteNidUsed(entry.nid);
  if (old->has_value()) {
    if (Status s = Release((*old)->data_bid); !s.ok()) return s;
    if (Status s = Release((*old)->subnode_bid); !s.ok()) return s;
  }
  return Status::Ok();
}

Status NodeDatabaseWriter::WriteHeader(std::uint8_t amap_valid) {
  Header h;
  h.format = FileFormat::kUnicode;
  h.version = format::kVersionUnicode;
  h.client_version = format::kVersionClient;
  h.encoding = encoding_;
  h.unique = unique_;
  h.next_bid = next_bid_;
  h.next_page_bid = next_page_bid_;
  for (int i = 0; i < 32; ++i) h.nid_high_water[i] = nid_counters_[i];
  h.file_eof = allocator_.file_eof();
  h.amap_last = allocator_.last_amap();
  h.amap_free = allocator_.free_bytes();
  h.pmap_free = 0;  // the PMap is deprecated
  h.nbt_root = nbt_root_;
  h.bbt_root = bbt_root_;
  h.amap_valid = amap_valid;
  // A file added to keeps what it had there; one made here carries the writer's mark.
  h.unused_padding = appending_ && committed_ ? committed_->unused_padding : kWriterMark;
  if (Status s = Sticky(file_->WriteAt(0, EncodeHeader(h))); !s.ok()) return s;
  committed_ = h;
  return Status::Ok();
}

Status NodeDatabaseWriter::Commit() {
  if (closed_) return Fail("the file is already closed");
  if (!failure_.ok()) return failure_;
  return CommitFiles();
}

Status NodeDatabaseWriter::CheckStillNamed() {
  if (!named_) return Status::Ok();
  auto named = file_->NamedBy(path_);
  if (!named.ok()) return Sticky(named.status());
  if (*named) return Status::Ok();
  return Sticky(Status::Error(
      StatusCode::kChanged,
      path_ + ": the file was replaced or removed while this program wrote to it (another file "
              "now has its name, or none does); what was added since it opened is not in the "
              "file of that name"));
}

Status NodeDatabaseWriter::CommitFiles() {
  // Nothing is written into a file that no longer has its name: the work would be lost unseen.
  if (Status s = CheckStillNamed(); !s.ok()) return s;
  if (Status s = FlushRun(); !s.ok()) return s;
  PageBTreeWriter::PageSink sink;
  sink.write = [this](std::span<std::uint8_t> page) -> Result<BlockRef> {
    BlockRef ref{next_page_bid_++, allocator_.AllocatePage()};
    WritePageTrailer(page, current_page_type_, ref.ib, ref.bid, layout());
    // The pages of a commit lie one after another: gathered, they take a few writes.
    if (Status s = WriteInRun(ref.ib, page); !s.ok()) return s;
    return ref;
  };
  sink.release = [this](BlockRef ref) { allocator_.Free(ref.ib, format::kPageSize); };
  // The NBT first: committing it cannot touch the BBT, while releasing blocks (done before
  // commit by PutNode) only changes the BBT.
  current_page_type_ = format::kPageNbt;
  auto nbt = nbt_->Commit(sink);
  if (!nbt.ok()) return failure_.ok() ? Fail(nbt.message()) : failure_;
  current_page_type_ = format::kPageBbt;
  auto bbt = bbt_->Commit(sink);
  if (!bbt.ok()) return failure_.ok() ? Fail(bbt.message()) : failure_;
  if (Status s = FlushRun(); !s.ok()) return s;
  // The maps live at fixed places and are changed in place, so the last header is first
  // written again saying they are being changed: a crash from here until the new header is
  // down leaves the last commit's trees with maps a reader knows not to trust.
  if (committed_) {
    Header changing = *committed_;
    changing.amap_valid = kAMapInvalid;
    if (Status s = Sticky(file_->WriteAt(0, EncodeHeader(changing))); !s.ok()) return s;
    if (Status s = Sticky(file_->Sync()); !s.ok()) return s;
  }
  nbt_root_ = *nbt;
  bbt_root_ = *bbt;
  if (Status s = Sticky(allocator_.ApplyFrees()); !s.ok()) return s;
  if (Status s = Sticky(allocator_.WriteMaps()); !s.ok()) return s;
  auto size = file_->Size();
  if (!size.ok()) return Sticky(size.status());
  if (*size < allocator_.file_eof()) {
    if (Status s = Sticky(file_->Truncate(allocator_.file_eof())); !s.ok()) return s;
  }
  // Everything the new header reaches is on disk before the header is; the header is on disk
  // before anything it replaced can be given out again.
  if (Status s = Sticky(file_->Sync()); !s.ok()) return s;
  ++unique_;
  if (Status s = WriteHeader(kAMapValid2); !s.ok()) return s;
  if (Status s = Sticky(file_->Sync()); !s.ok()) return s;
  if (!named_) {
    // The file has its final permissions before anyone can open it by its name.
    if (Status s = Sticky(file_->SetPermissions(final_mode_)); !s.ok()) return s;
    if (Status s = Sticky(fs_->RenameNoReplace(temporary_path_, path_)); !s.ok()) return s;
    named_ = true;
  }
  // And the name stood for this file as the commit ended: else the commit did not reach the file
  // the name stands for.
  if (Status s = CheckStillNamed(); !s.ok()) return s;
  allocator_.EndCommit();
  // The file is on disk: what lay in it at the last commit leaves the cache, so that a file of
  // many gigabytes does not crowd the sources (and everything else) out of memory; what came
  // since stays a commit longer, as the next commit reads some of it back.
  file_->ReleaseCache(0, cached_from_);
  cached_from_ = allocator_.file_eof();
  nbt_->TrimCache(kPagesKeptPerTree);
  bbt_->TrimCache(kPagesKeptPerTree);
  bytes_since_commit_ = 0;
  return Status::Ok();
}

bool NodeDatabaseWriter::commit_due() const {
  // As many pages again as the two trees keep, and a map section for each 248 KB written (about
  // 600 bytes each): some 4 MB of pages and 1 MB of sections at most between commits.
  constexpr std::size_t kHeldPages = 4 * kPagesKeptPerTree;
  constexpr std::uint64_t kHeldBytes = 512ull << 20;
  return held_pages() >= kHeldPages || bytes_since_commit_ >= kHeldBytes;
}

Status NodeDatabaseWriter::Close() {
  if (closed_) return failure_;
  Status s = failure_.ok() ? Commit() : failure_;
  closed_ = true;
  Status c = file_->Close();
  if (!s.ok()) return s;
  return Sticky(std::move(c));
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
