// Opening an existing Unicode PST to append to it: the header's trees, counters and maps become
// the writer's starting point, and everything after follows the new-file commit protocol.
#include <algorithm>

#include "pst/ndb/database_writer.h"
#include "pst/util/text.h"

namespace zorvane::pst {

// Turns a file already on disk into a writer's starting state. The header is checked first, and a
// file that cannot be appended to is turned away before the writer object exists; then counters,
// tree roots and allocation maps are taken over from it. The two lookups at the end let NextBid
// and AllocateNid step over IDs that the trees already hold.
Result<std::unique_ptr<NodeDatabaseWriter>> NodeDatabaseWriter::OpenForAppend(
    const std::string& path, platform::FileSystem* fs) {
  if (fs == nullptr) fs = &platform::FileSystem::Default();
  auto file = fs->OpenTargetForAppend(path);
  if (!file.ok()) return file.status();
  auto size = (*file)->Size();
  if (!size.ok()) return size.status();
  auto fail = [&path](StatusCode code, const std::string& what) {
    return Status::Error(code, path + ": " + what);
  };
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::uint64_t>(*size, format::kHeaderSize)));
  if (Status s = (*file)->ReadAt(0, bytes); !s.ok()) return s;
  std::vector<std::string> warnings;
  auto header = ParseHeader(bytes, &warnings);
  if (!header.ok()) return fail(StatusCode::kCorruption, header.message());
  if (!warnings.empty()) return fail(StatusCode::kCorruption, warnings.front());
  if (header->format != FileFormat::kUnicode) {
    return fail(StatusCode::kNotSupported,
                "the file is an ANSI (Outlook 97-2002) PST, which cannot be added to; convert "
                "it to a Unicode PST first (merge it into a new file)");
  }
  if (header->encoding != BlockEncoding::kNone && header->encoding != BlockEncoding::kPermute) {
    return fail(StatusCode::kNotSupported,
                "files with this encoding cannot be added to (only \"none\" and "
                "\"compressible\")");
  }
  // CommitFiles marks the maps invalid while it changes them, so a file cut off in that stretch is
  // turned away here: allocating from such maps could hand out space in use.
  if (header->amap_valid != kAMapValid2 && header->amap_valid != kAMapValid1) {
    return fail(StatusCode::kNotSupported,
                "the file's allocation maps are marked as not valid (the last program that "
                "wrote it stopped midway); open it once in Outlook, or merge it into a new file");
  }
  if (*size < header->file_eof) {
    return fail(StatusCode::kCorruption, "the file is shorter than its header says");
  }
  std::unique_ptr<NodeDatabaseWriter> db(
      new NodeDatabaseWriter(fs, std::move(*file), path, header->encoding));
  db->appending_ = true;
  db->named_ = true;  // the file is the user's: never removed, whatever happens
  db->temporary_path_.clear();
  // The first commit writes this header again with its maps marked invalid before it changes them,
  // and WriteHeader carries over its unused_padding.
  db->committed_ = *header;
  db->unique_ = header->unique;
  // NextBid adds the internal flag and steps by 4, so the low two bits must be clear: 0x107
  // becomes 0x104. The floor of 4 keeps out BID 0, which stands for no block.
  db->next_bid_ = std::max<Bid>(header->next_bid & ~Bid{3}, 4);
  db->next_page_bid_ = std::max<Bid>(header->next_page_bid, 1);
  for (int i = 0; i < 32; ++i) {
    db->nid_counters_[i] = std::max(db->nid_counters_[i], header->nid_high_water[i]);
  }
  db->nbt_root_ = header->nbt_root;
  db->bbt_root_ = header->bbt_root;
  auto reader = [raw = db.get()](BlockRef ref) { return raw->ReadPage(ref); };
  db->nbt_ =
      std::make_unique<PageBTreeWriter>(format::kPageNbt, db->layout(), db->nbt_root_, reader);
  db->bbt_ =
      std::make_unique<PageBTreeWriter>(format::kPageBbt, db->layout(), db->bbt_root_, reader);
  if (Status s = db->allocator_.LoadForAppend(header->file_eof); !s.ok()) {
    return s.code() == StatusCode::kCorruption ? fail(s.code(), s.message()) : s;
  }
  return db;
}

// What still waits in the run or in the trees is not written by this call. An earlier failure is
// returned ahead of one from Close.
Status NodeDatabaseWriter::CloseWithoutCommit() {
  if (closed_) return failure_;
  closed_ = true;
  Status c = file_->Close();
  return failure_.ok() ? c : failure_;
}

// A failed lookup answers false but is recorded, which ends AllocateNid's loop through its
// failure_ test.
bool NodeDatabaseWriter::NidTaken(Nid nid) {
  auto found = nbt_->Find(nid);
  if (!found.ok()) {
    (void)Sticky(Fail(found.message()));
    return false;
  }
  return found->has_value();
}

// Data and internal blocks draw on one counter, so both forms of the number are looked up, and
// either one makes it taken.
bool NodeDatabaseWriter::BidTaken(Bid bid) {
  const Bid base = bid & ~Bid{3};
  for (Bid key : {base, base | format::kBidInternalBit}) {
    auto found = bbt_->Find(key);
    if (!found.ok()) {
      (void)Sticky(Fail(found.message()));
      return false;
    }
    if (found->has_value()) return true;
  }
  return false;
}

}  // namespace zorvane::pst
