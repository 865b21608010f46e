// Blocks: where each goes in the file (gathered into runs of writes), its BBT entry, and the
// reference counts that free it when its last user lets it go.
#include <array>
#include <cstring>

#include "pst/ndb/block.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/database_writer.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

// Puts blocks into the file and keeps count of their users. A write takes a BID, has StartBlock
// allocate space and claim it in run_, and copies and encodes the data there; PlaceBlock then adds
// the trailer and the BBT entry. run_ is one buffer for a stretch of consecutive file offsets, and
// FlushRun writes it out, so ReadPage and ReadBlock flush before they read. AddRef and Release
// move the count in the BBT entry; releasing the last user frees the block and lets go of the
// blocks it lists.
constexpr const format::Layout& kLayout = format::kUnicodeLayout;
constexpr std::uint32_t kMaxData = kLayout.max_block_data;

}  // namespace

Result<std::vector<std::uint8_t>> NodeDatabaseWriter::ReadPage(BlockRef ref) {
  if (Status s = FlushRun(); !s.ok()) return s;
  std::vector<std::uint8_t> page(format::kPageSize);
  if (Status s = Sticky(file_->ReadAt(ref.ib, page)); !s.ok()) return s;
  PageTrailer t = ParsePageTrailer(page, layout());
  std::uint32_t crc = ComputeCrc(std::span(page).first(format::PageBodySize(layout())));
  // The BID must match the reference as well as the CRC: an intact page that is not the one
  // referred to would pass the checksum alone.
  if (t.crc != crc || t.bid != ref.bid || t.type != t.type_repeat ||
      (t.type != format::kPageNbt && t.type != format::kPageBbt)) {
    return Fail("the B-tree page at offset " + HexNumber(ref.ib) + " is damaged");
  }
  return page;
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
  // Internal blocks are stored as they are; ReadBlock tests the same property before it decodes.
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
  // The checksum that came with the block holds while its bytes are copied unchanged. Once they
  // are encoded anew it is dropped, and PlaceBlock gets none, as from WriteBlock.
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
  // The allocation covers data, padding and trailer: 100 bytes of data and the 16-byte trailer,
  // rounded up to a multiple of 64, take 128.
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
  // A count of 2 means one user besides the BBT entry itself: AddRef makes it 3, one Release
  // brings it back to 2, and the next frees the block.
  entry.ref_count = 2;
  if (Status s = PutBlockEntry(entry); !s.ok()) return s;
  return bid;
}

// Returns room in the run for bytes that belong at ib. The span must be filled before anything
// that may flush: FlushRun empties the run, and later claims reuse the same memory.
Result<std::span<std::uint8_t>> NodeDatabaseWriter::ClaimInRun(std::uint64_t ib, std::size_t size) {
  if (size > kWriteRun) return Fail("a write larger than a run was asked for");
  if (run_size_ > 0 && ib >= run_ib_ && ib + size <= run_ib_ + run_size_) {
    // Free space the run passed over (see below), taken while the run still holds it.
    return std::span<std::uint8_t>(run_.get() + (ib - run_ib_), size);
  }
  if (run_size_ > 0 && ib != run_ib_ + run_size_) {
    const std::uint64_t end = run_ib_ + run_size_;
    const AllocationMapWriter::Skip skip = allocator_.last_skip();
    // With a run of 200 bytes at 1000 and a claim at 1264, a skip from 1200 to 1264 that
    // kFilledGap allows adds 64 zero bytes, so the run ends just where the claim begins. Any other
    // jump starts a new run.
    if (skip.from == end && skip.to == ib && ib - end <= kFilledGap) {
      // Free space the allocation passed over, and the map pages of a new section, go out with
      // the run rather than cutting it: nothing else is put there before the commit but small
      // blocks taken while the run holds it.
      auto gap = ClaimInRun(end, static_cast<std::size_t>(ib - end));
      if (!gap.ok()) return gap;
      // The buffer starts uninitialised and keeps bytes of earlier runs, which would otherwise
      // reach the file.
      std::memset(gap->data(), 0, gap->size());
    } else if (Status s = FlushRun(); !s.ok()) {
      return s;
    }
  }
  if (run_size_ + size > kWriteRun) {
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
  allocator_.PlaceMapPages(run_ib_, std::span(run_.get(), run_size_));
  Status s = Sticky(file_->WriteAt(run_ib_, std::span(run_.get(), run_size_)));
  // The run is emptied even when the write failed; the recorded failure then stops later block
  // writes.
  run_size_ = 0;
  return s;
}

Status NodeDatabaseWriter::PutBlockEntry(const BlockEntry& entry) {
  std::array<std::uint8_t, kLayout.bbtentry_size> bytes;
  EncodeBlockEntry(entry, layout(), bytes);
  return bbt_->Put(bytes);
}

Result<BlockEntry> NodeDatabaseWriter::FindBlock(Bid bid) {
  // The reserved bit is not part of the key, so a BID carrying it finds the same entry.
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
  // One more would wrap a 16-bit count to 0.
  if (entry->ref_count == 0xFFFF) return Fail("block " + HexNumber(bid) + " has too many users");
  ++entry->ref_count;
  return PutBlockEntry(*entry);
}

// Drops one user. The blocks an internal block lists are let go only with its last user: a count
// of 3 just becomes 2, and the list is not read.
Status NodeDatabaseWriter::Release(Bid bid) {
  if (!failure_.ok()) return failure_;
  if (bid == 0) return Status::Ok();
  auto entry = FindBlock(bid);
  if (!entry.ok()) return entry.status();
  if (entry->ref_count > 2) {
    --entry->ref_count;
    return PutBlockEntry(*entry);
  }
  // The list is gathered before the entry is erased, as ReadBlock finds the block through that
  // entry, and a bad list returns with nothing freed.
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
    // Checked in 64 bits before an entry is read: an XBLOCK of 1000 BIDs needs 8 + 1000 * 8 = 8008
    // bytes.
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
  // Each mention gives up one reference, so a block with other users stays. Internal blocks among
  // them let go of their own lists in turn, and a BID of 0 is passed over.
  for (Bid b : held) {
    if (Status s = Release(b); !s.ok()) return s;
  }
  return Status::Ok();
}

// Returns BID 0 for no data, which AddRef and Release accept. Exactly kMaxData bytes still fit one
// block; one byte more goes through DataTreeWriter.
Result<Bid> NodeDatabaseWriter::WriteData(std::span<const std::uint8_t> data) {
  if (data.empty()) return Bid{0};
  if (data.size() <= kMaxData) return WriteBlock(data);
  DataTreeWriter tree(this);
  if (Status s = tree.Append(data); !s.ok()) return s;
  return tree.Finish();
}

}  // namespace zorvane::pst
