// The commit: the B-trees' new pages, the maps and the header, each flushed in its turn, so that
// a crash at any moment leaves the file as of one commit or the next.
#include "pst/ndb/database_writer.h"
#include "pst/ndb/page.h"

namespace zorvane::pst {

Header NodeDatabaseWriter::NewHeader(BlockEncoding encoding) {
  Header h;
  h.format = FileFormat::kUnicode;
  h.version = format::kVersionUnicode;
  h.client_version = format::kVersionClient;
  h.encoding = encoding;
  return h;
}

Status NodeDatabaseWriter::WriteHeader(std::uint8_t amap_valid) {
  Header h = NewHeader(encoding_);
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
  // A file appended to keeps what it had there; one made here carries the writer's mark.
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
  // The file is on disk: what lay in it at the last commit leaves the cache, but for its last
  // kCachedTail bytes, so that a file of many gigabytes does not crowd the sources (and everything
  // else) out of memory. What came since, and the tail before it, stay: later commits read some
  // of it back (a growing table's last blocks, the blocks of a table written again, the maps of
  // the space they free), and after many small commits that reaches back further than the last.
  if (cached_from_ > kCachedTail) file_->ReleaseCache(0, cached_from_ - kCachedTail);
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

}  // namespace zorvane::pst
