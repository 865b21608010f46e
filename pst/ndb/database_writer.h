// NodeDatabaseWriter: the node database of a new Unicode PST being written: blocks and data
// trees, subnode trees, the NBT and BBT, the allocation maps and the header.
//
// Everything new is appended; the B-trees are copy-on-write, and Commit() makes the work so far
// durable: new pages; the last header again, marking the maps as being changed (fAMapValid
// cleared), a flush; the maps (which live at fixed places and so are changed in place), a flush;
// the new header, a flush. A crash at any moment leaves the file as of the last commit, its maps
// either agreeing with its header or marked as not valid (some space may leak, none is handed
// out twice). Until the first commit the file is written under a temporary name beside the
// target (".<name>.<pid>.partial", created 0600 and carrying this program's mark in its header
// from the first bytes written) and only then takes its own name, with its final permissions set
// just before, so a file under the target's name always opens. A name is removed only while it
// still stands for the file the writer holds open: a run never deletes a file someone else put
// there. Once the file has its name, every commit checks that the name still stands for it, before
// writing and after: a file renamed over or removed meanwhile fails the commit, so that no run
// claims to have written a file it cannot be found under.
//
// The first failure of the file (a write, flush or resize the system refused) is sticky: every
// later call returns the same Status, code and all; Commit() then writes nothing, so no header
// can point at pages that did not land, and Close() only closes, leaving the file as of its last
// successful commit. Reference counts follow the format: a block held by n users has cRef n + 1.
//
// Blocks written one after another are gathered into runs of up to kWriteRun bytes, each written
// with one call; a run is written before anything reads the file back and at the start of every
// commit, so a commit still reaches only what is on disk. Where the allocator passes over free
// space (the end of a section too short for the next block, and the next section's map pages),
// the run takes it in rather than ending: the free bytes as zeros, which small blocks may still
// take while the run holds them, and the map pages as they stand when the run is written. A run
// that fails to be written fails the call that writes it (a later block's, or the commit) like
// any other write.
//
// Errors name the file. Not thread-safe: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/status.h"
#include "pst/ndb/allocation_writer.h"
#include "pst/ndb/block.h"
#include "pst/ndb/btree.h"
#include "pst/ndb/btree_writer.h"
#include "pst/ndb/data_tree_writer.h"
#include "pst/ndb/format.h"
#include "pst/ndb/header.h"
#include "pst/ndb/subnode_tree.h"

namespace zorvane::pst {

class NodeDatabaseWriter {
 public:
  NodeDatabaseWriter(const NodeDatabaseWriter&) = delete;
  NodeDatabaseWriter& operator=(const NodeDatabaseWriter&) = delete;
  ~NodeDatabaseWriter();

  // Creates the file (never replacing one) on `fs` (FileSystem::Default() when null). It takes
  // its name at the first Commit(), which fails if something else took the name meanwhile.
  static Result<std::unique_ptr<NodeDatabaseWriter>> Create(const std::string& path,
                                                            BlockEncoding encoding,
                                                            platform::FileSystem* fs = nullptr);

  // Opens an existing Unicode PST to append to it, locked against other processes while open.
  // Nothing is written until the first Commit(), which then follows the same protocol as for a
  // new file; new space comes from what the allocation maps mark free at the end of the last
  // section, then from new sections. NIDs and BIDs already in the file are never handed out,
  // whatever the header's counters say. Refuses an ANSI file, another encoding, maps marked
  // not valid, and a header or end of file that does not fit the format.
  static Result<std::unique_ptr<NodeDatabaseWriter>> OpenForAppend(
      const std::string& path, platform::FileSystem* fs = nullptr);

  const std::string& path() const { return path_; }
  // A path that opens the very file this writer holds, for reading it back while it is locked,
  // whatever its name stands for by then.
  std::string held_path() const { return file_->HeldPath(); }
  // The permission bits the new file gets when it takes its name (by default 0666 less the
  // umask, as for any new file). Of no effect on a file opened to append to, or once named.
  void set_final_mode(std::uint32_t mode) { final_mode_ = mode & 0777; }
  // The first failure of the file; Ok while there was none.
  const Status& failure() const { return failure_; }
  const format::Layout& layout() const { return format::kUnicodeLayout; }
  BlockEncoding encoding() const { return encoding_; }
  // An error whose message names the file: "<path>: <what>".
  Status Fail(const std::string& what) const;

  // One block of at most max_block_data bytes, held once (cRef 2). External blocks are encoded.
  Result<Bid> WriteBlock(std::span<const std::uint8_t> data, bool internal = false);
  // A data block read from another file, carried as it is when that file's encoding is this
  // one's (its CRC, already checked, is kept), else decoded and encoded again. Held once.
  Result<Bid> WriteEncodedBlock(const EncodedBlock& block);
  // Data of any size up to 4 GB: one block, or leaves under an XBLOCK or XXBLOCK.
  Result<Bid> WriteData(std::span<const std::uint8_t> data);
  // A subnode tree (SLBLOCK, or SIBLOCK over SLBLOCKs) over entries sorted by NID; the tree
  // takes over the entries' references. 0 for no entries.
  Result<Bid> WriteSubnodes(std::span<const SubnodeEntry> entries);

  Status AddRef(Bid bid);
  // Drops one reference; the last one frees the block (and what an internal block holds).
  Status Release(Bid bid);
  Result<BlockEntry> FindBlock(Bid bid);
  // The decoded contents of one block, as a caller that wrote it may want them back.
  Result<std::vector<std::uint8_t>> ReadBlock(Bid bid);

  Nid AllocateNid(std::uint8_t type);
  // Raises the counter of the NID's type so it is never handed out again.
  void NoteNidUsed(Nid nid);
  // Inserts or replaces the NBT entry. The node takes over the references of its new blocks;
  // those of the entry it replaces are released.
  Status PutNode(const NodeEntry& entry);
  Result<std::optional<NodeEntry>> FindNode(Nid nid);

  Status Commit();
  // Commits and closes; the object may only be destroyed afterwards.
  Status Close();
  // Closes without a commit: what was written since the last one is not part of the file.
  Status CloseWithoutCommit();

  std::uint64_t bytes_since_commit() const { return bytes_since_commit_; }
  // Whether what the writer holds in memory for the next commit (B-tree pages beyond those a
  // commit keeps cached, allocation map sections of the space written since) is as much as it
  // should hold: a caller that spaces commits itself commits when this says so, which keeps
  // memory the same at any size of file and any speed of copying.
  bool commit_due() const;
  // B-tree pages held in memory, dirty or cached, in the two trees.
  std::size_t held_pages() const { return nbt_->cached_pages() + bbt_->cached_pages(); }
  static constexpr std::size_t kWriteRun = 1 << 20;
  // The most free space passed over by the allocator that a run fills rather than ending there:
  // the end of a section too short for the largest block, and the next section's map pages.
  static constexpr std::uint64_t kFilledGap = 16 << 10;
  // B-tree pages each tree keeps cached after a commit (512 bytes each, and their records).
  static constexpr std::size_t kPagesKeptPerTree = 2048;
  // The bytes before the file's end at the last commit that the commit leaves in the system's
  // cache (see CommitFiles).
  static constexpr std::uint64_t kCachedTail = 32ull << 20;
  // Whether anything was written or changed since the last commit (or the open).
  bool has_changes() const { return bytes_since_commit_ > 0 || nbt_->dirty() || bbt_->dirty(); }
  std::uint64_t file_eof() const { return allocator_.file_eof(); }
  std::uint32_t commit_count() const { return unique_; }

 private:
  NodeDatabaseWriter(platform::FileSystem* fs, std::unique_ptr<platform::WritableTarget> file,
                     std::string path, BlockEncoding encoding);
  // A header of the format and versions this writer writes, in `encoding`; the rest is zero.
  static Header NewHeader(BlockEncoding encoding);
  Status WriteHeader(std::uint8_t amap_valid);
  Status CommitFiles();
  // Records the first failure of the file and returns it; Ok passes through.
  Status Sticky(Status s);
  // Fails (sticky) when the file's name no longer stands for the file held.
  Status CheckStillNamed();
  Status PutBlockEntry(const BlockEntry& entry);
  // The next unused BID, with the internal bit when `internal` (failure_ may be set meanwhile).
  Bid NextBid(bool internal);
  // Allocates the space of a block of `size` bytes of data and hands out its image, made in
  // place in the run being gathered: its padding zero, its data and trailer to be written.
  Result<std::span<std::uint8_t>> StartBlock(std::uint32_t size, std::uint64_t* ib);
  // Finishes the image (its first `size` bytes written, encoded where the block is external)
  // with its trailer (with `crc` when known) and enters the block in the BBT.
  Result<Bid> PlaceBlock(Bid bid, std::uint64_t ib, std::span<std::uint8_t> image,
                         std::uint32_t size, std::optional<std::uint32_t> crc);
  // `size` bytes at `ib` in the run being gathered, for the caller to fill before anything else
  // is written; the run is written first when `ib` does not follow it or it is full.
  Result<std::span<std::uint8_t>> ClaimInRun(std::uint64_t ib, std::size_t size);
  // Adds `bytes` at `ib` to the run being gathered.
  Status WriteInRun(std::uint64_t ib, std::span<const std::uint8_t> bytes);
  // Writes the run gathered so far.
  Status FlushRun();
  Result<std::vector<std::uint8_t>> ReadPage(BlockRef ref);

  // Whether an ID or BID is free in the trees (only looked at when appending).
  bool NidTaken(Nid nid);
  bool BidTaken(Bid bid);

  platform::FileSystem* fs_;
  std::unique_ptr<platform::WritableTarget> file_;
  bool appending_ = false;  // opened by OpenForAppend: the trees hold others' IDs
  std::string path_;
  std::string temporary_path_;  // the name until the first commit
  bool named_ = false;          // whether the file has taken its own name
  std::uint32_t final_mode_ = 0644;
  Status failure_;
  std::optional<Header> committed_;
  BlockEncoding encoding_;
  AllocationMapWriter allocator_;
  std::unique_ptr<PageBTreeWriter> nbt_;
  std::unique_ptr<PageBTreeWriter> bbt_;
  BlockRef nbt_root_, bbt_root_;
  Bid next_bid_ = 4;
  Bid next_page_bid_ = 1;
  std::uint32_t unique_ = 0;
  std::array<std::uint32_t, 32> nid_counters_{};
  std::uint64_t bytes_since_commit_ = 0;
  std::uint64_t cached_from_ = 0;  // the file's end at the last commit (see CommitFiles)
  bool closed_ = false;
  std::uint8_t current_page_type_ = format::kPageNbt;  // of the tree being committed
  std::unique_ptr<std::uint8_t[]> run_;                // blocks not written yet, at run_ib_
  std::size_t run_size_ = 0;                           // of kWriteRun bytes
  std::uint64_t run_ib_ = 0;
};

}  // namespace zorvane::pst
