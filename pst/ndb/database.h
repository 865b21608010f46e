// NodeDatabase: the lowest layer of a PST opened for reading. It owns the file (opened
// read-only through the file seam), the parsed header and the two B-trees, and hands out nodes
// and blocks.
//
// Bytes are read with pread into buffers this class owns (platform::ReadOnlyFile's read-ahead
// windows, a cache of B-tree pages) or into each Block's own storage, so memory is bounded by
// design: the windows (about 1 MB), at most kPageCacheSize B-tree pages (about 2 MB), and the
// blocks callers hold. A Block's storage is taken from a few kept for reuse once no caller holds
// them, as most blocks are read, used and let go one after the other. A file that shrinks or is
// rewritten while it is read gives kChanged errors, never a signal.
//
// Every error it (and the layers above it) produce goes through Fail(), which names the file.
// A NodeDatabase is not thread-safe: one thread at a time may use it and everything read from
// it. Nothing it does can write to the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_system.h"
#include "platform/read_only_file.h"
#include "platform/status.h"
#include "pst/ndb/block.h"
#include "pst/ndb/btree.h"
#include "pst/ndb/header.h"

namespace zorvane::pst {

class Node;

class NodeDatabase {
 public:
  NodeDatabase(const NodeDatabase&) = delete;
  NodeDatabase& operator=(const NodeDatabase&) = delete;

  // `fs` is the file system to open `path` on; FileSystem::Default() when null.
  static Result<std::unique_ptr<NodeDatabase>> Open(const std::string& path,
                                                    platform::FileSystem* fs = nullptr);

  const std::string& path() const { return file_->path(); }
  const platform::ReadOnlyFile& file() const { return *file_; }
  const Header& header() const { return header_; }
  const format::Layout& layout() const { return header_.layout(); }
  // Problems found that did not stop reading (a bad header CRC, a damaged item skipped).
  const std::vector<std::string>& warnings() const { return warnings_; }
  void AddWarning(std::string text) const { warnings_.push_back(std::move(text)); }

  // Records a checksum mismatch or a similar inconsistency as a warning (the first few by name,
  // then only a count): the structure's own checks still guard the parsing, so reading goes on.
  void NoteInconsistency(const std::string& what) const;
  std::size_t inconsistencies() const { return inconsistencies_; }

  // An error whose message names the file: "<path>: <what>". When the header's checksum did not
  // match, the message says so too, as that is the likely cause.
  Status Fail(const std::string& what, StatusCode code = StatusCode::kCorruption) const;

  // One B-tree page of the given type, its type and signature checked (a CRC mismatch is noted
  // as an inconsistency, once per page), from the page cache or the file.
  Result<std::shared_ptr<const std::vector<std::uint8_t>>> ReadBTreePage(
      BlockRef ref, std::uint8_t page_type) const;

  // NBT lookup: nothing when the node does not exist, an error when the index could not be
  // read. A caller for whom a missing node is normal (an optional table) asks this, so that a
  // failed read is never taken for "not there".
  Result<std::optional<NodeEntry>> LookupNode(Nid nid) const;
  // NBT lookup of a node that must exist: an error when it does not.
  Result<NodeEntry> FindNode(Nid nid) const;
  Result<Node> OpenNode(Nid nid) const;
  Status ForEachNode(const std::function<bool(const NodeEntry&)>& visit) const;
  Status ForEachBlock(const std::function<bool(const BlockEntry&)>& visit) const;

  Result<BlockEntry> FindBlock(Bid bid) const;
  // Reads, checks and decodes one block.
  Result<Block> ReadBlock(Bid bid) const;

  // The roots in use: the header's, or those found again when the header's were damaged. The
  // block index is a list rebuilt from the blocks themselves when no block B-tree was left.
  BlockRef nbt_root() const { return nbt_root_; }
  BlockRef bbt_root() const { return bbt_root_; }
  bool block_index_rebuilt() const { return !bbt_; }
  // Whether the header's roots were replaced by ones found in the file.
  bool index_rebuilt() const { return index_rebuilt_; }

  static constexpr std::size_t kPageCacheSize = 4096;
  static constexpr std::size_t kSpareBlocks = 8;
  static constexpr std::size_t kRecentPages = 256;

 private:
  NodeDatabase() = default;
  // Reads the message store's node and its data block: cheap, and it needs both B-trees sound.
  Status ProbeIndex() const;
  // Called when the header's roots fail the probe: tries the newest intact trees in the file,
  // then a block index rebuilt from the blocks. `failure` is returned when nothing works.
  Status RecoverIndex(const Status& failure);
  void UseRoots(BlockRef nbt, std::optional<BlockRef> bbt);
  void KeepPage(std::uint64_t ib, std::shared_ptr<const std::vector<std::uint8_t>> page) const;
  // Storage of `size` bytes for a block: one no caller holds any more, else a new one.
  std::shared_ptr<std::vector<std::uint8_t>> BlockStorage(std::size_t size) const;

  std::optional<platform::ReadOnlyFile> file_;
  Header header_;
  std::optional<PageBTree> nbt_;
  std::optional<PageBTree> bbt_;
  BlockRef nbt_root_;
  BlockRef bbt_root_;
  std::vector<BlockEntry> scanned_blocks_;  // sorted by BID; used when bbt_ is empty
  mutable std::vector<std::string> warnings_;
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>>
      page_cache_;  // the young generation
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>>
      older_pages_;
  mutable std::unordered_set<std::uint64_t> noted_pages_;  // pages whose problem was noted
  // The pages used last, by offset: every lookup walks down from the same few pages near the
  // roots, found here without a search of the cache.
  struct RecentPage {
    std::uint64_t ib = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> page;
  };
  mutable std::array<RecentPage, kRecentPages> recent_pages_;
  mutable std::array<std::shared_ptr<std::vector<std::uint8_t>>, kSpareBlocks> block_storage_;
  mutable std::size_t next_storage_ = 0;
  mutable std::size_t inconsistencies_ = 0;
  bool header_damaged_ = false;
  bool index_rebuilt_ = false;
};

}  // namespace zorvane::pst
