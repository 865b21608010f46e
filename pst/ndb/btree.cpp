/*
 * Looks up and walks entries in an on-disk B-tree of pages, and converts leaf entries to and from
 * their bytes in both formats. Find goes down one path from the root, while ForEach visits the
 * leaves through the recursive Walk; both get their pages from LoadPage, which checks level and
 * counts before handing out a view. Find also keeps the last non-empty leaf it reached, in mutable
 * members, so even const lookups change shared state.
 */
#include "pst/ndb/btree.h"

#include <algorithm>

#include "pst/ndb/database.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"

namespace zorvane::pst {
namespace {
// Bounds the descent in Find and the recursion in Walk, whatever level the root page claims to
// have.
constexpr int kMaxDepth = 16;
}

namespace {

// Where each field of a leaf entry lies, per format: the one description both directions use.
// BIDs and file offsets are bid_size wide; NIDs are 32 bits, widened to a BID's width where
// they key the NBT (the upper half is zero); the rest of an entry is padding.
struct NodeEntryFields {
  std::uint32_t nid, data_bid, subnode_bid, parent_nid;
};
struct BlockEntryFields {
  std::uint32_t bid, ib, size, ref_count;
};
constexpr NodeEntryFields kAnsiNodeEntry{0, 4, 8, 12};
// The NID fills bytes 0 to 3 and the data BID starts at 8, so bytes 4 to 7 are padding that still
// falls within the 8-byte key.
constexpr NodeEntryFields kUnicodeNodeEntry{0, 8, 16, 24};
constexpr BlockEntryFields kAnsiBlockEntry{0, 4, 8, 10};
constexpr BlockEntryFields kUnicodeBlockEntry{0, 8, 16, 18};

const NodeEntryFields& NodeFieldsOf(const format::Layout& layout) {
  return layout.format == FileFormat::kAnsi ? kAnsiNodeEntry : kUnicodeNodeEntry;
}
const BlockEntryFields& BlockFieldsOf(const format::Layout& layout) {
  return layout.format == FileFormat::kAnsi ? kAnsiBlockEntry : kUnicodeBlockEntry;
}

std::uint64_t LoadBid(const std::uint8_t* p, const format::Layout& layout) {
  return layout.bid_size == 8 ? LoadU64(p) : LoadU32(p);
}
// With 4-byte BIDs the upper half of the value is dropped, so callers must pass BIDs and offsets
// that fit in 32 bits.
void StoreBid(std::uint8_t* p, std::uint64_t v, const format::Layout& layout) {
  if (layout.bid_size == 8) {
    StoreU64(p, v);
  } else {
    StoreU32(p, static_cast<std::uint32_t>(v));
  }
}

}  // namespace

NodeEntry ParseNodeEntry(std::span<const std::uint8_t> e, const format::Layout& layout) {
  const NodeEntryFields& f = NodeFieldsOf(layout);
  const std::uint8_t* p = e.data();
  NodeEntry n;
  n.nid = LoadU32(p + f.nid);
  n.data_bid = LoadBid(p + f.data_bid, layout);
  n.subnode_bid = LoadBid(p + f.subnode_bid, layout);
  n.parent_nid = LoadU32(p + f.parent_nid);
  return n;
}

void EncodeNodeEntry(const NodeEntry& n, const format::Layout& layout, std::span<std::uint8_t> e) {
  const NodeEntryFields& f = NodeFieldsOf(layout);
  std::uint8_t* p = e.data();
  // Clearing first gives the padding a fixed value. In the Unicode format this matters for lookups
  // too: PageBTreeWriter reads all eight leading bytes as the key, so stray bytes after the NID
  // would break its ordering.
  std::fill(e.begin(), e.begin() + layout.nbtentry_size, std::uint8_t{0});
  StoreU32(p + f.nid, n.nid);
  StoreBid(p + f.data_bid, n.data_bid, layout);
  StoreBid(p + f.subnode_bid, n.subnode_bid, layout);
  StoreU32(p + f.parent_nid, n.parent_nid);
}

BlockEntry ParseBlockEntry(std::span<const std::uint8_t> e, const format::Layout& layout) {
  const BlockEntryFields& f = BlockFieldsOf(layout);
  const std::uint8_t* p = e.data();
  BlockEntry b;
  b.ref = {LoadBid(p + f.bid, layout), LoadBid(p + f.ib, layout)};
  b.size = LoadU16(p + f.size);
  b.ref_count = LoadU16(p + f.ref_count);
  return b;
}

void EncodeBlockEntry(const BlockEntry& b, const format::Layout& layout,
                      std::span<std::uint8_t> e) {
  const BlockEntryFields& f = BlockFieldsOf(layout);
  std::uint8_t* p = e.data();
  std::fill(e.begin(), e.begin() + layout.bbtentry_size, std::uint8_t{0});
  StoreBid(p + f.bid, b.ref.bid, layout);
  StoreBid(p + f.ib, b.ref.ib, layout);
  StoreU16(p + f.size, b.size);
  StoreU16(p + f.ref_count, b.ref_count);
}

// Reads no page; the root is first loaded by a lookup or a walk. The database is held by reference
// and must outlive this object.
PageBTree::PageBTree(const NodeDatabase& db, BlockRef root, std::uint8_t page_type)
    : db_(db), root_(root), page_type_(page_type) {}

// Works for leaf and internal entries alike, since both begin with their key.
std::uint64_t PageBTree::KeyOf(std::span<const std::uint8_t> entry) const {
  if (db_.layout().format == FileFormat::kAnsi) return LoadU32(entry.data());
  // NBT keys are 32-bit node IDs widened to 8 bytes; the upper half is padding.
  std::uint64_t key = LoadU64(entry.data());
  return page_type_ == format::kPageNbt ? (key & 0xFFFFFFFFu) : key;
}

// Pass -1 as expected_level for the root, whose level isn't known beforehand; any other page must
// have exactly the level its parent implies. The returned view shares ownership of the page bytes,
// so its entries stay valid while the view or a copy of it lives.
Result<PageBTree::PageView> PageBTree::LoadPage(BlockRef ref, int expected_level) const {
  const format::Layout& layout = db_.layout();
  auto page = db_.ReadBTreePage(ref, page_type_);
  if (!page.ok()) return page.status();
  PageView view;
  view.page = std::move(*page);
  const BTreePageMeta meta = ParseBTreePageMeta(*view.page, layout);
  view.count = meta.count;
  view.entry_size = meta.entry_size;
  view.level = meta.level;
  if (expected_level >= 0 && view.level != expected_level) {
    return db_.Fail("B-tree page at offset " + std::to_string(ref.ib) +
                    " has the wrong level (a cycle or a damaged tree)");
  }
  // The count and entry size come from the page itself, so they are tested before they are used to
  // cut the entries span.
  if (!BTreePageMetaFits(meta, page_type_, layout, false)) {
    return db_.Fail("B-tree page at offset " + std::to_string(ref.ib) +
                    " has impossible entry counts");
  }
  view.entries = std::span(*view.page).first(std::size_t{view.count} * view.entry_size);
  return view;
}

// The search ends with lo at the first entry above the key, so the answer is the one before it.
// With keys 10, 20, 30 and target 25, mid 1 moves lo to 2, mid 2 moves hi to 2, and entry 1 (key
// 20) is returned.
std::optional<std::span<const std::uint8_t>> PageBTree::LastAtOrBelow(const PageView& view,
                                                                      std::uint64_t key) const {
  // Binary search for the last entry with key <= target.
  std::uint32_t lo = 0, hi = view.count;
  while (lo < hi) {
    const std::uint32_t mid = (lo + hi) / 2;
    if (KeyOf(view.entries.subspan(std::size_t{mid} * view.entry_size)) <= key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return std::nullopt;
  return view.entries.subspan(std::size_t{lo - 1} * view.entry_size, view.entry_size);
}

std::optional<LeafEntry> PageBTree::FindInLeaf(const PageView& leaf, std::uint64_t key) const {
  const auto entry = LastAtOrBelow(leaf, key);
  // A key that falls in a gap gives its lower neighbour, so equality has to be tested separately.
  if (!entry || KeyOf(*entry) != key) return std::nullopt;
  LeafEntry found;
  found.size = static_cast<std::uint32_t>(std::min(entry->size(), found.bytes.size()));
  std::copy_n(entry->begin(), found.size, found.bytes.begin());
  return found;
}

Result<std::optional<LeafEntry>> PageBTree::Find(std::uint64_t key) const {
  // Lookups mostly come in rising order of key (the blocks of one item, the items of one
  // folder), so most land in the leaf the last one ended in.
  if (last_leaf_.count > 0 && key >= last_leaf_first_ && key <= last_leaf_last_) {
    return FindInLeaf(last_leaf_, key);
  }
  const format::Layout& layout = db_.layout();
  BlockRef ref = root_;
  int expected = -1;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto view = LoadPage(ref, expected);
    if (!view.ok()) return view.status();
    const PageView& v = *view;
    if (v.level == 0) {
      // An empty leaf has no first or last key to record, so the previously cached leaf stays in
      // place.
      if (v.count > 0) {
        last_leaf_ = v;
        last_leaf_first_ = KeyOf(v.entries.first(v.entry_size));
        last_leaf_last_ = KeyOf(v.entries.last(v.entry_size));
      }
      return FindInLeaf(v, key);
    }
    const auto entry = LastAtOrBelow(v, key);
    // A key below the first child's key lies under no child, so it is absent rather than an error.
    if (!entry) return std::optional<LeafEntry>();
    ByteReader r(*entry, layout.bid_size);
    // An internal entry is a key, a BID and a file offset, each bid_size wide, and the reader
    // starts just past the key. Braced initialisation evaluates left to right, which guarantees
    // that the BID is read before the offset.
    BlockRef child{r.Wide(layout.bid_size == 8), r.Wide(layout.bid_size == 8)};
    ref = child;
    expected = v.level - 1;
  }
  return db_.Fail("B-tree is too deep");
}

// Visits entries depth first and from left to right. The stop flag and the visited set are shared
// by all levels of the recursion, so one false from the visitor ends every enclosing loop.
Status PageBTree::Walk(BlockRef ref, int expected_level, int depth,
                       const std::function<bool(std::span<const std::uint8_t>)>& visit, bool* stop,
                       std::unordered_set<std::uint64_t>* visited) const {
  if (depth > kMaxDepth) return db_.Fail("B-tree is too deep");
  if (!visited->insert(ref.ib).second) {
    return db_.Fail("B-tree page at offset " + std::to_string(ref.ib) + " is referenced twice");
  }
  auto view = LoadPage(ref, expected_level);
  if (!view.ok()) return view.status();
  const PageView v = *view;
  const format::Layout& layout = db_.layout();
  for (std::uint32_t i = 0; i < v.count && !*stop; ++i) {
    auto entry = v.entries.subspan(std::size_t{i} * v.entry_size, v.entry_size);
    if (v.level == 0) {
      if (!visit(entry)) *stop = true;
      continue;
    }
    ByteReader r(entry, layout.bid_size);
    BlockRef child{r.Wide(layout.bid_size == 8), r.Wide(layout.bid_size == 8)};
    Status s = Walk(child, v.level - 1, depth + 1, visit, stop, visited);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

// An early stop asked for by the visitor also returns Ok, so a caller that needs to tell it from a
// full walk must keep track itself.
Status PageBTree::ForEach(const std::function<bool(std::span<const std::uint8_t>)>& visit) const {
  // Levels fall by one per step, so the walk ends; refusing a page seen before also keeps a
  // tree whose pages are shared by many parents from taking exponential time.
  bool stop = false;
  std::unordered_set<std::uint64_t> visited;
  return Walk(root_, -1, 0, visit, &stop, &visited);
}

}  // namespace zorvane::pst
