#include "pst/ndb/btree.h"

#include <algorithm>

#include "pst/ndb/database.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"

namespace zorvane::pst {
namespace {
constexpr int kMaxDepth = 16;
}

NodeEntry ParseNodeEntry(std::span<const std::uint8_t> e, const format::Layout& layout) {
  NodeEntry n;
  const std::uint8_t* p = e.data();
  if (layout.format == FileFormat::kUnicode) {
    n.nid = LoadU32(p);
    n.data_bid = LoadU64(p + 8);
    n.subnode_bid = LoadU64(p + 16);
    n.parent_nid = LoadU32(p + 24);
  } else {
    n.nid = LoadU32(p);
    n.data_bid = LoadU32(p + 4);
    n.subnode_bid = LoadU32(p + 8);
    n.parent_nid = LoadU32(p + 12);
  }
  return n;
}

BlockEntry ParseBlockEntry(std::span<const std::uint8_t> e, const format::Layout& layout) {
  BlockEntry b;
  const std::uint8_t* p = e.data();
  if (layout.format == FileFormat::kUnicode) {
    b.ref = {LoadU64(p), LoadU64(p + 8)};
    b.size = LoadU16(p + 16);
    b.ref_count = LoadU16(p + 18);
  } else {
    b.ref = {LoadU32(p), LoadU32(p + 4)};
    b.size = LoadU16(p + 8);
    b.ref_count = LoadU16(p + 10);
  }
  return b;
}

PageBTree::PageBTree(const NodeDatabase& db, BlockRef root, std::uint8_t page_type)
    : db_(db), root_(root), page_type_(page_type) {}

std::uint64_t PageBTree::KeyOf(std::span<const std::uint8_t> entry) const {
  if (db_.layout().format == FileFormat::kAnsi) return LoadU32(entry.data());
  // NBT keys are 32-bit node IDs widened to 8 bytes; the upper half is padding.
  std::uint64_t key = LoadU64(entry.data());
  return page_type_ == format::kPageNbt ? (key & 0xFFFFFFFFu) : key;
}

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
  if (!BTreePageMetaFits(meta, page_type_, layout, false)) {
    return db_.Fail("B-tree page at offset " + std::to_string(ref.ib) +
                    " has impossible entry counts");
  }
  view.entries = std::span(*view.page).first(std::size_t{view.count} * view.entry_size);
  return view;
}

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
      if (v.count > 0) {
        last_leaf_ = v;
        last_leaf_first_ = KeyOf(v.entries.first(v.entry_size));
        last_leaf_last_ = KeyOf(v.entries.last(v.entry_size));
      }
      return FindInLeaf(v, key);
    }
    const auto entry = LastAtOrBelow(v, key);
    if (!entry) return std::optional<LeafEntry>();
    ByteReader r(*entry, layout.bid_size);
    BlockRef child{r.Wide(layout.bid_size == 8), r.Wide(layout.bid_size == 8)};
    ref = child;
    expected = v.level - 1;
  }
  return db_.Fail("B-tree is too deep");
}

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

Status PageBTree::ForEach(const std::function<bool(std::span<const std::uint8_t>)>& visit) const {
  // Levels fall by one per step, so the walk ends; refusing a page seen before also keeps a
  // tree whose pages are shared by many parents from taking exponential time.
  bool stop = false;
  std::unordered_set<std::uint64_t> visited;
  return Walk(root_, -1, 0, visit, &stop, &visited);
}

}  // namespace zorvane::pst
