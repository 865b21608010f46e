// PageBTreeWriter: one of the two page B-trees (NBT or BBT) of a PST being written, updated in
// place in memory and written copy-on-write.
//
// Pages are read from the file when a lookup or an update first reaches them and stay cached
// until the cache is trimmed after a commit. An update marks its page and the pages above it
// dirty; Commit writes only those, each to a newly allocated page, so the tree the previous
// header points at is never touched and a commit costs what it changed, not the tree's size.
// The pages it replaces are handed to the allocator to be freed later. Used by
// NodeDatabaseWriter; one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ndb/format.h"
#include "pst/ndb/header.h"

namespace zorvane::pst {

class PageBTreeWriter {
 public:
  // Reads the 512 bytes of a page (checked by the caller's reader, see NodeDatabaseWriter).
  using PageReader = std::function<Result<std::vector<std::uint8_t>>(BlockRef ref)>;
  // Allocates a page, writes it and returns where; frees a page that is no longer used.
  struct PageSink {
    std::function<Result<BlockRef>(std::span<std::uint8_t> page)> write;
    std::function<void(BlockRef ref)> release;
  };

  PageBTreeWriter(const PageBTreeWriter&) = delete;
  PageBTreeWriter& operator=(const PageBTreeWriter&) = delete;

  // `page_type` is format::kPageNbt or format::kPageBbt; an empty tree when `root` has no BID.
  PageBTreeWriter(std::uint8_t page_type, const format::Layout& layout, BlockRef root,
                  PageReader reader);
  ~PageBTreeWriter();

  std::uint32_t entry_size() const { return leaf_entry_size_; }

  // The leaf entry with this key (its first 8 bytes hold the key), or none.
  Result<std::optional<std::vector<std::uint8_t>>> Find(std::uint64_t key);
  // Inserts the entry or replaces the one with the same key.
  Status Put(std::span<const std::uint8_t> entry);
  // Removes the entry; an error when there is none.
  Status Erase(std::uint64_t key);

  bool dirty() const;
  // Writes the dirty pages and returns the new root.
  Result<BlockRef> Commit(const PageSink& sink);
  // Drops clean cached pages when more than `max_pages` are held.
  void TrimCache(std::size_t max_pages);
  // Pages held in memory, dirty or cached (an upper bound: pages that leave the tree count until
  // the next trim).
  std::size_t cached_pages() const { return cached_pages_; }

 private:
  struct Page;
  Result<Page*> Child(Page* parent, std::size_t index);
  // Where `key` is in a leaf, or where it would go; `*found` says which.
  std::size_t LeafSlot(const Page& leaf, std::uint64_t key, bool* found) const;
  Result<std::unique_ptr<Page>> Load(BlockRef ref, int expected_level);
  Status Split(std::vector<Page*>& path, std::vector<std::size_t>& slots, bool appending);
  Status CommitPage(Page* page, const PageSink& sink);
  std::uint32_t max_entries(const Page& page) const;

  std::uint8_t page_type_;
  const format::Layout& layout_;
  PageReader reader_;
  std::uint32_t leaf_entry_size_;
  std::unique_ptr<Page> root_;
  std::size_t cached_pages_ = 0;
  std::vector<BlockRef> released_;  // pages of the last commit that left the tree
  std::vector<Page*> put_path_;     // Put's way down from the root, reused
  std::vector<std::size_t> put_slots_;
};

}  // namespace zorvane::pst
