/*
 * Edits a B-tree in memory and writes the changed pages to new places on commit. Pages are loaded
 * through the reader on first use and then owned by their parents, with root_ owning the whole
 * tree. Put and Erase mark the path from the root dirty, and Commit follows those marks, writing
 * children before parents so that each parent can store its children's new locations. Replaced
 * pages are handed to the sink's release, and pages that left the tree wait in released_ until
 * Commit. A caller must take the new root location from Commit's result.
 */
#include "pst/ndb/btree_writer.h"

#include <algorithm>
#include <cstring>

#include "pst/ndb/page.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

// A leaf uses just entries; an internal page uses keys, refs and kids, which run in parallel and
// must keep equal lengths.
struct PageBTreeWriter::Page {
  int level = 0;
  BlockRef ref;  // where the page lies on disk; bid 0 while it was never written
  bool dirty = false;
  std::vector<std::uint8_t> entries;  // leaf: count * entry size bytes, sorted by key
  std::vector<std::uint64_t> keys;    // internal: first key of each child
  std::vector<BlockRef> refs;
  // While a kid is null, keys[i] and refs[i] describe it fully. Once it is loaded, its own
  // location and first key take over, and CommitPage copies them back here.
  std::vector<std::unique_ptr<Page>> kids;  // loaded children (null when not read yet)
};

PageBTreeWriter::PageBTreeWriter(std::uint8_t page_type, const format::Layout& layout,
                                 BlockRef root, PageReader reader)
    : page_type_(page_type),
      layout_(layout),
      reader_(std::move(reader)),
      leaf_entry_size_(page_type == format::kPageNbt ? layout.nbtentry_size
                                                     : layout.bbtentry_size) {
  root_ = std::make_unique<Page>();
  if (root.bid != 0) {
    root_->ref = root;
    // Level -1 marks a root whose location is known but whose page hasn't been loaded. Find, Put
    // and Erase replace this placeholder before using it, and Commit returns its location
    // unchanged.
    root_->level = -1;  // read on first use
  } else {
    // A new tree starts as an empty leaf. Marking it dirty makes the first Commit write a page
    // even if nothing was inserted.
    root_->dirty = true;
  }
  cached_pages_ = 1;
}

PageBTreeWriter::~PageBTreeWriter() = default;

std::uint32_t PageBTreeWriter::max_entries(const Page& page) const {
  return layout_.btpage_entries_size / (page.level == 0 ? leaf_entry_size_ : layout_.btentry_size);
}

// Builds a clean page from its bytes, with no children loaded. An expected_level of -1 accepts any
// level and is used for the root.
Result<std::unique_ptr<PageBTreeWriter::Page>> PageBTreeWriter::Load(BlockRef ref,
                                                                     int expected_level) {
  auto bytes = reader_(ref);
  if (!bytes.ok()) return bytes.status();
  const std::vector<std::uint8_t>& b = *bytes;
  if (b.size() != format::kPageSize) return Status::Error("a B-tree page is short");
  const BTreePageMeta meta = ParseBTreePageMeta(b, layout_);
  const std::uint32_t count = meta.count;
  const std::uint32_t entry_size = meta.entry_size;
  const int level = meta.level;
  if (expected_level >= 0 && level != expected_level) {
    return Status::Error("a B-tree page has level " + std::to_string(level) + " where " +
                         std::to_string(expected_level) + " was expected");
  }
  std::uint32_t want = level == 0 ? leaf_entry_size_ : layout_.btentry_size;
  // Both numbers come from the page, and the copies below rely on them to stay within its entry
  // area. Requiring the exact entry size also lets the rest of the class step by leaf_entry_size_.
  if (entry_size != want || count * entry_size > layout_.btpage_entries_size) {
    return Status::Error("a B-tree page has a bad entry size or count");
  }
  auto page = std::make_unique<Page>();
  page->level = level;
  page->ref = ref;
  if (level == 0) {
    page->entries.reserve(layout_.btpage_entries_size +
                          leaf_entry_size_);  // full, and one more before a split
    page->entries.assign(b.begin(), b.begin() + count * entry_size);
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = b.data() + i * entry_size;
      page->keys.push_back(LoadU64(e));
      page->refs.push_back({LoadU64(e + 8), LoadU64(e + 16)});
    }
    page->kids.resize(count);
  }
  ++cached_pages_;
  return page;
}

// The parent keeps ownership. The returned pointer survives insertions into the parent's kids,
// because those move the unique_ptr and not the page, but it dies when the kid is erased or
// trimmed.
Result<PageBTreeWriter::Page*> PageBTreeWriter::Child(Page* parent, std::size_t index) {
  if (!parent->kids[index]) {
    auto page = Load(parent->refs[index], parent->level - 1);
    if (!page.ok()) return page.status();
    parent->kids[index] = std::move(*page);
  }
  return parent->kids[index].get();
}

// Sees changes not yet committed, because it searches the same pages that Put and Erase edit. The
// result is a copy, so later edits don't affect it.
Result<std::optional<std::vector<std::uint8_t>>> PageBTreeWriter::Find(std::uint64_t key) {
  if (root_->level < 0) {
    auto page = Load(root_->ref, -1);
    if (!page.ok()) return page.status();
    root_ = std::move(*page);
  }
  Page* p = root_.get();
  while (p->level > 0) {
    auto it = std::upper_bound(p->keys.begin(), p->keys.end(), key);
    if (it == p->keys.begin()) return std::optional<std::vector<std::uint8_t>>();
    auto child = Child(p, static_cast<std::size_t>(it - p->keys.begin()) - 1);
    if (!child.ok()) return child.status();
    p = *child;
  }
  bool found = false;
  const std::size_t slot = LeafSlot(*p, key, &found);
  if (!found) return std::optional<std::vector<std::uint8_t>>();
  const std::uint8_t* e = p->entries.data() + slot * leaf_entry_size_;
  return std::optional<std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>(e, e + leaf_entry_size_));
}

// Returns the entry's index when found, otherwise the index where the key would have to be
// inserted to keep the order. For keys 10, 20, 30, key 5 gives 0 and key 25 gives 2.
std::size_t PageBTreeWriter::LeafSlot(const Page& leaf, std::uint64_t key, bool* found) const {
  std::size_t lo = 0, hi = leaf.entries.size() / leaf_entry_size_;
  *found = false;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    std::uint64_t k = LoadU64(leaf.entries.data() + mid * leaf_entry_size_);
    if (k == key) {
      *found = true;
      return mid;
    }
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Inserts an entry, or overwrites the one with the same key. The descent records its path so that
// Split can work back up from the leaf.
Status PageBTreeWriter::Put(std::span<const std::uint8_t> entry) {
  if (entry.size() != leaf_entry_size_) return Status::Error("a B-tree entry has the wrong size");
  if (root_->level < 0) {
    auto page = Load(root_->ref, -1);
    if (!page.ok()) return page.status();
    root_ = std::move(*page);
  }
  std::uint64_t key = LoadU64(entry.data());
  // Every block and node written comes through here: the path is kept between calls rather
  // than allocated for each.
  std::vector<Page*>& path = put_path_;
  // path[i + 1] is the child at slots[i] of path[i], so slots is one shorter than path.
  std::vector<std::size_t>& slots = put_slots_;
  path.assign(1, root_.get());
  slots.clear();
  bool appending = true;
  Page* p = root_.get();
  while (p->level > 0) {
    // CommitPage returns at once on a clean page, so a change below an unmarked ancestor would
    // never be written.
    p->dirty = true;
    auto it = std::upper_bound(p->keys.begin(), p->keys.end(), key);
    // Picks the last child whose first key is at most the new key. With keys 20 and 40, key 30
    // goes to slot 0 and key 50 to slot 1; key 15 is below both, so it also takes slot 0.
    std::size_t slot =
        it == p->keys.begin() ? 0 : static_cast<std::size_t>(it - p->keys.begin()) - 1;
    // A new smallest key lowers the separator, keeping it no greater than any key in its subtree;
    // otherwise later lookups of that key would miss it.
    if (key < p->keys[slot]) p->keys[slot] = key;
    // The insert counts as an append only if it takes the last child at each level and lands after
    // the last entry of the leaf.
    if (slot + 1 != p->keys.size()) appending = false;
    auto child = Child(p, slot);
    if (!child.ok()) return child.status();
    slots.push_back(slot);
    p = *child;
    path.push_back(p);
  }
  p->dirty = true;
  const std::size_t n = p->entries.size() / leaf_entry_size_;
  bool found = false;
  const std::size_t lo = LeafSlot(*p, key, &found);
  // Overwriting leaves the number of entries unchanged, so no split can be needed.
  if (found) {
    std::memcpy(p->entries.data() + lo * leaf_entry_size_, entry.data(), entry.size());
    return Status::Ok();
  }
  if (lo != n) appending = false;
  // The leaf may now hold one entry more than fits on disk, which Split puts right before Put
  // returns.
  p->entries.insert(p->entries.begin() + static_cast<std::ptrdiff_t>(lo * leaf_entry_size_),
                    entry.begin(), entry.end());
  return Split(path, slots, appending);
}

// Works from the leaf towards the root. Each split adds one child to the parent, which may
// overfill it in turn, and the loop ends at the first page that fits.
Status PageBTreeWriter::Split(std::vector<Page*>& path, std::vector<std::size_t>& slots,
                              bool appending) {
  for (std::size_t depth = path.size(); depth-- > 0;) {
    Page* p = path[depth];
    std::size_t count = p->level == 0 ? p->entries.size() / leaf_entry_size_ : p->keys.size();
    std::size_t max = max_entries(*p);
    if (count <= max) return Status::Ok();
    // Keys mostly arrive in rising order (new BIDs, new NIDs): then the left page stays full
    // and only the newest entry moves, so pages end up full rather than half empty.
    std::size_t keep = appending ? max : count / 2;
    auto right = std::make_unique<Page>();
    right->level = p->level;
    right->dirty = true;
    std::uint64_t right_key;
    if (p->level == 0) {
      auto cut = p->entries.begin() + static_cast<std::ptrdiff_t>(keep * leaf_entry_size_);
      right->entries.reserve(layout_.btpage_entries_size + leaf_entry_size_);
      right->entries.assign(cut, p->entries.end());
      p->entries.erase(cut, p->entries.end());
      right_key = LoadU64(right->entries.data());
    } else {
      auto k = static_cast<std::ptrdiff_t>(keep);
      right->keys.assign(p->keys.begin() + k, p->keys.end());
      right->refs.assign(p->refs.begin() + k, p->refs.end());
      // Loaded children move along with their keys and refs, so unsaved changes below them are
      // kept.
      for (auto it = p->kids.begin() + k; it != p->kids.end(); ++it)
        right->kids.push_back(std::move(*it));
      p->keys.resize(keep);
      p->refs.resize(keep);
      p->kids.resize(keep);
      right_key = right->keys.front();
    }
    ++cached_pages_;
    // The root has no parent to take the new page, so the tree grows by one level here. The old
    // root page itself stays at the same address and only its owner changes.
    if (depth == 0) {
      auto new_root = std::make_unique<Page>();
      new_root->level = p->level + 1;
      new_root->dirty = true;
      std::uint64_t left_key = p->level == 0 ? LoadU64(p->entries.data()) : p->keys.front();
      new_root->keys = {left_key, right_key};
      // The right half has no place on disk yet. Its empty ref is filled in by CommitPage, which
      // takes the location from the loaded kid after writing it.
      new_root->refs = {p->ref, BlockRef{}};
      new_root->kids.push_back(std::move(root_));
      new_root->kids.push_back(std::move(right));
      root_ = std::move(new_root);
      ++cached_pages_;
      return Status::Ok();
    }
    Page* parent = path[depth - 1];
    // The right half goes directly after the page it was cut from, which keeps the parent's keys
    // in order.
    std::size_t slot = slots[depth - 1] + 1;
    auto s = static_cast<std::ptrdiff_t>(slot);
    parent->keys.insert(parent->keys.begin() + s, right_key);
    parent->refs.insert(parent->refs.begin() + s, BlockRef{});
    parent->kids.insert(parent->kids.begin() + s, std::move(right));
  }
  return Status::Ok();
}

// Removes one entry, drops the pages this empties and shortens the tree when the root is left with
// a single child. Pages that are merely underfull aren't merged with their neighbours.
Status PageBTreeWriter::Erase(std::uint64_t key) {
  if (root_->level < 0) {
    auto page = Load(root_->ref, -1);
    if (!page.ok()) return page.status();
    root_ = std::move(*page);
  }
  std::vector<Page*> path{root_.get()};
  std::vector<std::size_t> slots;
  Page* p = root_.get();
  while (p->level > 0) {
    auto it = std::upper_bound(p->keys.begin(), p->keys.end(), key);
    if (it == p->keys.begin()) return Status::Error("no B-tree entry to remove");
    std::size_t slot = static_cast<std::size_t>(it - p->keys.begin()) - 1;
    auto child = Child(p, slot);
    if (!child.ok()) return child.status();
    slots.push_back(slot);
    p = *child;
    path.push_back(p);
  }
  std::size_t n = p->entries.size() / leaf_entry_size_;
  std::size_t found = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (LoadU64(p->entries.data() + i * leaf_entry_size_) == key) {
      found = i;
      break;
    }
  }
  if (found == n) return Status::Error("no B-tree entry to remove");
  auto at = p->entries.begin() + static_cast<std::ptrdiff_t>(found * leaf_entry_size_);
  p->entries.erase(at, at + leaf_entry_size_);
  // Marking waits until the entry is known to exist, so a failed removal doesn't cause any page to
  // be rewritten.
  for (Page* q : path) q->dirty = true;
  // An emptied page leaves its parent; the parent's first key is refreshed at commit.
  for (std::size_t depth = path.size() - 1; depth > 0; --depth) {
    Page* q = path[depth];
    bool empty = q->level == 0 ? q->entries.empty() : q->keys.empty();
    if (!empty) break;
    Page* parent = path[depth - 1];
    auto s = static_cast<std::ptrdiff_t>(slots[depth - 1]);
    // Once unlinked, the page can't be reached by CommitPage, so its place on disk is remembered
    // here for Commit to release. A bid of 0 means it was never written and has nothing to
    // release.
    if (q->ref.bid != 0) released_.push_back(q->ref);
    parent->keys.erase(parent->keys.begin() + s);
    parent->refs.erase(parent->refs.begin() + s);
    // This destroys q, so its ref has to be saved beforehand.
    parent->kids.erase(parent->kids.begin() + s);
  }
  // A root with one child only adds a step to each lookup, so the child takes its place,
  // repeatedly if needed. For example, a level 2 root above a single level 1 page that has two
  // leaves becomes that level 1 page.
  while (root_->level > 0 && root_->keys.size() == 1) {
    auto child = Child(root_.get(), 0);
    if (!child.ok()) return child.status();
    if (root_->ref.bid != 0) released_.push_back(root_->ref);
    // The child is detached first, because assigning root_ destroys the old root and everything it
    // still owns.
    std::unique_ptr<Page> next = std::move(root_->kids[0]);
    next->dirty = true;
    root_ = std::move(next);
  }
  return Status::Ok();
}

// The root's flag speaks for the whole tree, since Put and Erase mark each page on the path from
// the root.
bool PageBTreeWriter::dirty() const { return root_->dirty || !released_.empty(); }

// Writes a dirty subtree from the bottom up and skips clean pages along with everything below
// them. A written page gets a new location, so its parent must be written after it.
Status PageBTreeWriter::CommitPage(Page* page, const PageSink& sink) {
  if (!page->dirty) return Status::Ok();
  std::vector<std::uint8_t> bytes(format::kPageSize, 0);
  std::uint32_t entry_size;
  std::size_t count;
  if (page->level == 0) {
    entry_size = leaf_entry_size_;
    count = page->entries.size() / entry_size;
    if (!page->entries.empty()) {
      std::memcpy(bytes.data(), page->entries.data(), page->entries.size());
    }
  } else {
    entry_size = layout_.btentry_size;
    count = page->keys.size();
    for (std::size_t i = 0; i < count; ++i) {
      Page* kid = page->kids[i].get();
      // A child that was never loaded can't have changed, so its stored key and ref are written
      // back as they are.
      if (kid != nullptr) {
        if (Status s = CommitPage(kid, sink); !s.ok()) return s;
        page->refs[i] = kid->ref;
        // Erase can remove a child's first entry without touching the parent's key, so the
        // separator is refreshed here.
        page->keys[i] = kid->level == 0 ? LoadU64(kid->entries.data()) : kid->keys.front();
      }
      std::uint8_t* e = bytes.data() + i * entry_size;
      StoreU64(e, page->keys[i]);
      StoreU64(e + 8, page->refs[i].bid);
      StoreU64(e + 16, page->refs[i].ib);
    }
  }
  StoreBTreePageMeta(
      bytes,
      {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(max_entries(*page)),
       static_cast<std::uint8_t>(entry_size), static_cast<std::uint8_t>(page->level)},
      layout_);
  auto ref = sink.write(bytes);
  if (!ref.ok()) return ref.status();
  // The old copy is given up only after the new one has been written successfully, so a failed
  // write leaves the page's ref pointing at the old copy.
  if (page->ref.bid != 0) sink.release(page->ref);
  page->ref = *ref;
  page->dirty = false;
  return Status::Ok();
}

Result<BlockRef> PageBTreeWriter::Commit(const PageSink& sink) {
  if (root_->level < 0) return root_->ref;  // never read, so never changed
  if (Status s = CommitPage(root_.get(), sink); !s.ok()) return s;
  // These are released only once the new tree has been written, and the list is then cleared so
  // that a later Commit doesn't release them again.
  for (const BlockRef& ref : released_) sink.release(ref);
  released_.clear();
  return root_->ref;
}

// Drops every page below the root once the count exceeds max_pages; Child loads them again from
// refs when needed. Pointers left in put_path_ are then stale, but Put resets that list before
// using it.
void PageBTreeWriter::TrimCache(std::size_t max_pages) {
  // A dirty root means there may be unsaved pages below it, which must not be discarded. A leaf
  // root or an unread one has no children to drop.
  if (cached_pages_ <= max_pages || root_->dirty || root_->level <= 0) return;
  for (auto& kid : root_->kids) kid.reset();
  cached_pages_ = 1;
}

}  // namespace zorvane::pst
