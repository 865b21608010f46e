#include "pst/ndb/database.h"

#include <algorithm>

#include "pst/ndb/crc.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/index_recovery.h"
#include "pst/ndb/node.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {
Status NodeDatabase::Fail(const std::string& what, StatusCode code) const {
  // What looks damaged in a file rewritten while it is read is the rewrite's doing: said so,
  // as the reads check for that only from time to time.
  if (file_ && code == StatusCode::kCorruption) {
    if (Status changed = file_->CheckUnchanged(); !changed.ok()) return changed;
  }
  if (header_damaged_) {
    return Status::Error(code, path() + ": " + what +
                                   " (the file header's checksum does not match: the header is "
                                   "damaged)");
  }
  return Status::Error(code, path() + ": " + what);
}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> NodeDatabase::ReadBTreePage(
    BlockRef ref, std::uint8_t page_type) const {
  RecentPage& recent = recent_pages_[(ref.ib / format::kPageSize) % kRecentPages];
  if (recent.page && recent.ib == ref.ib) return recent.page;
  if (auto it = page_cache_.find(ref.ib); it != page_cache_.end()) {
    recent = {ref.ib, it->second};
    return it->second;
  }
  if (auto it = older_pages_.find(ref.ib); it != older_pages_.end()) {
    auto page = it->second;
    KeepPage(ref.ib, page);
    recent = {ref.ib, page};
    return page;
  }
  if (!file_->Contains(ref.ib, format::kPageSize)) {
    return Fail("a B-tree page lies outside the file (offset " + std::to_string(ref.ib) + ")");
  }
  auto page = std::make_shared<std::vector<std::uint8_t>>(format::kPageSize);
  // Pages lie apart from the blocks read around them: read alone, they neither fetch bytes no
  // one wants nor push a run of blocks out of the read-ahead windows.
  if (Status s = file_->ReadScattered(ref.ib, *page); !s.ok()) return s;
  std::string problem;
  Status s = CheckPage(*page, ref.ib, ref.bid, page_type, layout(), &problem);
  if (!s.ok()) return Fail(s.message());
  if (!problem.empty() && noted_pages_.insert(ref.ib).second) {
    NoteInconsistency(problem + " in the B-tree page at offset " + std::to_string(ref.ib));
  }
  KeepPage(ref.ib, page);
  recent = {ref.ib, page};
  return std::shared_ptr<const std::vector<std::uint8_t>>(std::move(page));
}

std::shared_ptr<std::vector<std::uint8_t>> NodeDatabase::BlockStorage(std::size_t size) const {
#if defined(__SANITIZE_ADDRESS__)
  // Each block in storage of its own, so that a use after its last holder let go is caught.
  return std::make_shared<std::vector<std::uint8_t>>(size);
#else
  for (auto& storage : block_storage_) {
    // Held here only: no Block refers to it any more. (Blocks are used by this thread only.)
    if (storage && storage.use_count() == 1) {
      storage->resize(size);
      return storage;
    }
  }
  auto storage = std::make_shared<std::vector<std::uint8_t>>();
  storage->reserve(format::kMaxBlockSize);
  storage->resize(size);
  block_storage_[next_storage_++ % kSpareBlocks] = storage;
  return storage;
#endif
}

void NodeDatabase::KeepPage(std::uint64_t ib,
                            std::shared_ptr<const std::vector<std::uint8_t>> page) const {
  // Two generations of half the cache each: when the young one is full it becomes the old one
  // and the old one's pages go, but for those used meanwhile, which moved to the young one. The
  // pages near the roots, used by every lookup, so never leave.
  if (page_cache_.size() >= kPageCacheSize / 2) {
    older_pages_ = std::move(page_cache_);
    page_cache_.clear();
    page_cache_.reserve(kPageCacheSize / 2);  // filled again at once: no growing step by step
  }
  older_pages_.erase(ib);
  page_cache_.emplace(ib, std::move(page));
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

Result<std::unique_ptr<NodeDatabase>> NodeDatabase::Open(const std::string& path,
                                                         platform::FileSystem* fs) {
  auto opened = platform::ReadOnlyFile::Open(path, fs);
  if (!opened.ok()) return opened.status();
  std::unique_ptr<NodeDatabase> db(new NodeDatabase());
  db->file_.emplace(std::move(*opened));
  const auto size = db->file_->size();
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(size, format::kHeaderSize));
  if (Status s = db->file_->Read(0, head); !s.ok()) return s;
  auto header = ParseHeader(head, &db->warnings_);
  if (!header.ok()) return db->Fail(header.message(), header.status().code());
  db->header_ = *header;
  db->header_damaged_ = !db->warnings_.empty();
  if (db->header_.file_eof > size) {
    db->warnings_.push_back("the file is shorter than its header says (" + std::to_string(size) +
                            " of " + std::to_string(db->header_.file_eof) +
                            " bytes): it may be truncated");
  }
  db->UseRoots(db->header_.nbt_root, db->header_.bbt_root);
  // Check both B-trees now so that a file with unusable ones is repaired or fails at open, not
  // later.
  const std::size_t warnings_before = db->warnings_.size();
  Status probe = db->ProbeIndex();
  if (!probe.ok()) {
    db->warnings_.resize(warnings_before);
    db->inconsistencies_ = 0;
    Status recovered = db->RecoverIndex(probe);
    if (!recovered.ok()) return recovered;
  }
  return db;
}

void NodeDatabase::UseRoots(BlockRef nbt, std::optional<BlockRef> bbt) {
  nbt_root_ = nbt;
  nbt_.emplace(*this, nbt, format::kPageNbt);
  if (bbt) {
    bbt_root_ = *bbt;
    bbt_.emplace(*this, *bbt, format::kPageBbt);
  } else {
    bbt_root_ = {};
    bbt_.reset();
  }
}

Status NodeDatabase::ProbeIndex() const {
  auto store = nbt_->Find(format::kNidMessageStore);
  if (!store.ok()) return store.status();
  if (!store->has_value()) return Fail("the message store's node is missing");
  auto block = ReadBlock(ParseNodeEntry((*store)->span(), layout()).data_bid);
  return block.ok() ? Status::Ok() : block.status();
}

Status NodeDatabase::RecoverIndex(const Status& failure) {
  BTreePageScan scan(*file_, layout());
  // A header whose checksum fails is likely stale as a whole, so the newest trees go first. A
  // sound header's roots are the last committed state (newer pages are writes never
  // committed), so they go first and a newer tree only stands in for a damaged one.
  auto candidates = [&](BlockRef from_header, std::uint8_t type) {
    std::vector<BlockRef> refs{from_header};
    if (auto newest = scan.NewestTree(type); newest && newest->ib != from_header.ib) {
      refs.insert(header_damaged_ ? refs.begin() : refs.end(), *newest);
    }
    return refs;
  };
  const std::vector<BlockRef> nbts = candidates(header_.nbt_root, format::kPageNbt);
  std::vector<std::optional<BlockRef>> bbts;
  for (BlockRef ref : candidates(header_.bbt_root, format::kPageBbt)) bbts.emplace_back(ref);
  bbts.emplace_back(std::nullopt);  // the blocks themselves, scanned only if it comes to that

  const std::size_t warnings_before = warnings_.size();
  std::size_t duplicates = 0;
  bool blocks_scanned = false;
  for (BlockRef nbt : nbts) {
    for (const std::optional<BlockRef>& bbt : bbts) {
      if (nbt.ib == header_.nbt_root.ib && bbt && bbt->ib == header_.bbt_root.ib) continue;
      if (!bbt && !blocks_scanned) {
        scanned_blocks_ = ScanBlocks(*file_, layout(), &duplicates);
        blocks_scanned = true;
      }
      UseRoots(nbt, bbt);
      Status probe = ProbeIndex();
      warnings_.resize(warnings_before);
      inconsistencies_ = 0;
      if (!probe.ok()) continue;
      std::string reason = failure.message();
      if (reason.rfind(path() + ": ", 0) == 0) reason.erase(0, path().size() + 2);
      warnings_.push_back("the index the header names cannot be used (" + reason + ")");
      if (nbt.ib != header_.nbt_root.ib) {
        warnings_.push_back(
            "the node index was rebuilt from the newest intact B-tree in the file"
            " (root page at offset " +
            HexNumber(nbt.ib) + ")");
      }
      if (!bbt) {
        warnings_.push_back("the block index was rebuilt by scanning the file for intact blocks (" +
                            std::to_string(scanned_blocks_.size()) + " found, " +
                            std::to_string(duplicates) + " duplicate copies left out)");
      } else if (bbt->ib != header_.bbt_root.ib) {
        warnings_.push_back(
            "the block index was rebuilt from the newest intact B-tree in the file"
            " (root page at offset " +
            HexNumber(bbt->ib) + ")");
      }
      if (bbt) std::vector<BlockEntry>().swap(scanned_blocks_);
      index_rebuilt_ = true;
      return Status::Ok();
    }
  }
  std::vector<BlockEntry>().swap(scanned_blocks_);
  UseRoots(header_.nbt_root, header_.bbt_root);
  return failure;
}

Result<std::optional<NodeEntry>> NodeDatabase::LookupNode(Nid nid) const {
  auto found = nbt_->Find(nid);
  if (!found.ok()) return found.status();
  if (!found->has_value()) return std::optional<NodeEntry>();
  return std::optional<NodeEntry>(ParseNodeEntry((*found)->span(), layout()));
}

Result<NodeEntry> NodeDatabase::FindNode(Nid nid) const {
  auto found = LookupNode(nid);
  if (!found.ok()) return found.status();
  if (!found->has_value()) return Fail("node " + HexNumber(nid) + " is missing");
  return **found;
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
  if (!bbt_) {
    for (const BlockEntry& e : scanned_blocks_) {
      if (!visit(e)) break;
    }
    return Status::Ok();
  }
  return bbt_->ForEach(
      [&](std::span<const std::uint8_t> e) { return visit(ParseBlockEntry(e, layout())); });
}

Result<BlockEntry> NodeDatabase::FindBlock(Bid bid) const {
  Bid key = bid & ~format::kBidReservedBit;
  if (!bbt_) {
    auto it = std::lower_bound(scanned_blocks_.begin(), scanned_blocks_.end(), key,
                               [](const BlockEntry& e, Bid k) { return e.ref.bid < k; });
    if (it == scanned_blocks_.end() || it->ref.bid != key) {
      return Fail("block " + HexNumber(key) + " is missing");
    }
    return *it;
  }
  auto found = bbt_->Find(key);
  if (!found.ok()) return found.status();
  if (!found->has_value()) return Fail("block " + HexNumber(key) + " is missing");
  return ParseBlockEntry((*found)->span(), layout());
}

Result<Block> NodeDatabase::ReadBlock(Bid bid) const {
  auto entry = FindBlock(bid);
  if (!entry.ok()) return entry.status();
  const format::Layout& l = layout();
  const BlockEntry& e = *entry;
  // Named only when something is wrong: most blocks are read without a word said of them.
  const auto which = [bid] { return "block " + HexNumber(bid & ~format::kBidReservedBit); };
  if (e.size > format::kMaxBlockSize - l.block_trailer_size) {
    return Fail(which() + " has an impossible size (" + std::to_string(e.size) + " bytes)");
  }
  const std::uint64_t disk = format::BlockSizeOnDisk(l, e.size);
  if (!file_->Contains(e.ref.ib, disk)) return Fail(which() + " lies outside the file");
  auto storage = BlockStorage(static_cast<std::size_t>(disk));
  if (Status s = file_->Read(e.ref.ib, *storage); !s.ok()) return s;
  const BlockTrailer trailer = ParseBlockTrailer(*storage, l);
  const std::uint16_t cb = trailer.size;
  const Bid trailer_bid = trailer.bid;
  if (cb != e.size) return Fail(which() + ": its trailer gives a different size");
  if ((trailer_bid & ~format::kBidReservedBit) != (e.ref.bid & ~format::kBidReservedBit)) {
    return Fail(which() + ": its trailer names another block");
  }
  if (trailer.signature != format::ComputeSignature(e.ref.ib, trailer_bid)) {
    return Fail(which() + ": signature mismatch");
  }
  std::span<std::uint8_t> data = std::span(*storage).first(cb);
  if (ComputeCrc(data) != trailer.crc) NoteInconsistency("checksum mismatch in " + which());

  Block block;
  block.bid = e.ref.bid;
  const bool internal = (e.ref.bid & format::kBidInternalBit) != 0;
  if (!internal && header_.encoding != BlockEncoding::kNone) {
    DecodeBlock(header_.encoding, e.ref.bid, data);
  }
  block.data = data;
  block.storage = std::move(storage);
  return block;
}

}  // namespace zorvane::pst
