#include "pst/messaging/pst_check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include "pst/ltp/bth.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/property_context.h"
#include "pst/ltp/property_types.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/new_store_nodes.h"
#include "pst/messaging/property_ids.h"
#include "pst/ndb/allocation_writer.h"
#include "pst/ndb/block.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/database.h"
#include "pst/ndb/node.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

// Sorts `items` by `key` and keeps, of those with the same key, the one listed last.
template <typename T, typename Key>
void SortKeepingLast(std::vector<T>* items, Key T::*key) {
  std::stable_sort(items->begin(), items->end(),
                   [key](const T& a, const T& b) { return a.*key < b.*key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (kept > 0 && (*items)[kept - 1].*key == (*items)[i].*key) {
      (*items)[kept - 1] = (*items)[i];
    } else {
      (*items)[kept++] = (*items)[i];
    }
  }
  items->resize(kept);
}

class Checker {
 public:
  Checker(const NodeDatabase& db, CheckOptions options, std::vector<std::string>* problems,
          std::vector<std::string>* notes)
      : db_(db),
        file_(db.file()),
        layout_(db.layout()),
        options_(options),
        problems_(problems),
        notes_(notes) {}

  void Run() {
    for (const std::string& w : db_.warnings()) Problem(w);
    const Header& h = db_.header();
    // The roots in use: after a damaged header, those the reader found again (its warnings,
    // reported above, say so).
    CheckHeaderRoot(h.nbt_root, h.nbt_root.ib != db_.nbt_root().ib, format::kPageNbt);
    CheckHeaderRoot(h.bbt_root, db_.block_index_rebuilt() || h.bbt_root.ib != db_.bbt_root().ib,
                    format::kPageBbt);
    // The maps first: each page and block is then checked against them as it is met, so that
    // nothing is listed per block (files hold millions of them).
    CheckAllocationMaps();
    CheckTree(db_.nbt_root(), format::kPageNbt, [&](std::span<const std::uint8_t> e) {
      nodes_.push_back(ParseNodeEntry(e, layout_));
    });
    CheckBlocks();
    CheckNodes();
    CheckMessaging();
  }

 private:
  void Problem(std::string text) { problems_->push_back(std::move(text)); }
  // What is wrong with a B-tree page: reported by the first walk only.
  void TreeProblem(std::string text) {
    if (!quiet_) Problem(std::move(text));
  }
  // What Outlook's own files show too: a note for a user's file, a problem in strict mode.
  void Lapse(std::string text) {
    if (options_.strict) {
      Problem(std::move(text));
    } else {
      notes_->push_back(std::move(text) + " (as Outlook itself sometimes leaves it)");
    }
  }

  // What could not be read for a check: the check of `where` is incomplete, which is a problem.
  void NotRead(const std::string& where, const Status& why) {
    Problem(where + " could not be read to be checked: " + why.message());
  }

  // Data in use at [ib, ib + size): inside the space the maps map, off their pages, and marked
  // in use in them (once the maps could be read).
  void MarkUsed(std::uint64_t ib, std::uint64_t size) {
    if (quiet_ || !maps_read_) return;
    if (ib < amap::kFirstAMapOffset || ib + size > file_eof_ || ib + size < ib) {
      Problem("data at " + HexNumber(ib) + " lies outside the space the AMaps map");
      return;
    }
    for (std::uint64_t at = ib; at < ib + size; at += amap::kSlotSize) {
      std::uint64_t s = (at - amap::kFirstAMapOffset) / amap::kSectionSize;
      std::uint64_t slot = (at - amap::SectionStart(s)) / amap::kSlotSize;
      if (slot < amap::MapPagesSize(s) / amap::kSlotSize) {
        Problem("data at " + HexNumber(ib) + " overlaps the map pages at " +
                HexNumber(amap::SectionStart(s)));
        return;
      }
      const std::uint8_t* bits = MapBits(s);
      if (bits != nullptr && !amap::SlotInUse(bits, slot)) {
        Problem("data at " + HexNumber(ib) + " is in use but free in its AMap");
        return;
      }
    }
  }

  // The bytes of bits of a section's AMap, read again when needed: a few are kept, as the
  // data met one after another mostly lies in the same sections.
  const std::uint8_t* MapBits(std::uint64_t section) {
    MapCacheEntry& slot = map_cache_[section % map_cache_.size()];
    if (slot.section != section) {
      const std::uint64_t at = amap::SectionStart(section);
      auto page = file_.Bytes(at, format::kPageSize);
      if (page.empty()) {
        // A map the file holds but that could not be read leaves the check incomplete; one
        // outside the file is told where the file's end is checked.
        if (file_.Contains(at, format::kPageSize) && unreadable_maps_.insert(section).second) {
          NotRead("the AMap at " + HexNumber(at), file_.failure());
        }
        return nullptr;
      }
      // ANSI map pages start with four bytes of padding.
      const std::size_t pad = layout_.format == FileFormat::kAnsi ? 4 : 0;
      std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(pad), slot.bits.size(),
                  slot.bits.begin());
      slot.section = section;
    }
    return slot.bits.data();
  }

  // A BID or file offset inside an entry: 4 bytes in ANSI files, 8 in Unicode ones.
  std::uint64_t WideAt(const std::uint8_t* p) const {
    return layout_.bid_size == 8 ? LoadU64(p) : LoadU32(p);
  }

  // A root the header names that the reader could not use: what is wrong with its page.
  void CheckHeaderRoot(BlockRef named, bool replaced, std::uint8_t type) {
    if (!replaced) return;
    std::string where = std::string(type == format::kPageNbt ? "node" : "block") +
                        " B-tree root the header names, page " + HexNumber(named.bid) + " at " +
                        HexNumber(named.ib);
    auto page = file_.Bytes(named.ib, format::kPageSize);
    if (page.empty()) {
      Problem(where + ", lies outside the file");
      return;
    }
    PageTrailer t = ParsePageTrailer(page, layout_);
    if (t.type != type || t.type_repeat != type) {
      Problem(where + ", has page type " + HexNumber(t.type));
    } else if (ComputeCrc(page.first(format::PageBodySize(layout_))) != t.crc) {
      Problem(where + ", fails its CRC");
    } else if (t.bid != named.bid) {
      Problem(where + ", carries BID " + HexNumber(t.bid));
    }
  }

  using LeafVisit = std::function<void(std::span<const std::uint8_t> entry)>;

  // Walks one page B-tree, checking each page and the order of keys across the whole tree, and
  // hands each leaf entry to `visit` in the order listed.
  void CheckTree(BlockRef root, std::uint8_t type, const LeafVisit& visit) {
    const char* name = type == format::kPageNbt ? "node B-tree" : "block B-tree";
    std::optional<std::uint64_t> last_key;
    std::set<std::uint64_t> seen;
    WalkPage(root, type, -1, name, &last_key, &seen, nullptr, visit);
  }

  void WalkPage(BlockRef ref, std::uint8_t type, int expected_level, const char* name,
                std::optional<std::uint64_t>* last_key, std::set<std::uint64_t>* seen,
                const std::uint64_t* expected_first_key, const LeafVisit& visit) {
    std::string where =
        std::string(name) + " page " + HexNumber(ref.bid) + " at " + HexNumber(ref.ib);
    if (!seen->insert(ref.ib).second) {
      TreeProblem(where + " is reached twice");
      return;
    }
    auto page = file_.Bytes(ref.ib, format::kPageSize);
    if (page.empty() || ref.ib % format::kPageSize != 0) {
      TreeProblem(where + " lies outside the file or off a page boundary");
      return;
    }
    MarkUsed(ref.ib, format::kPageSize);
    PageTrailer t = ParsePageTrailer(page, layout_);
    if (t.type != type || t.type_repeat != type) {
      TreeProblem(where + " has page type " + HexNumber(t.type));
      return;
    }
    if (ComputeCrc(page.first(format::PageBodySize(layout_))) != t.crc) {
      TreeProblem(where + " fails its CRC");
    }
    if (t.signature != format::ComputeSignature(ref.ib, t.bid))
      TreeProblem(where + " has a bad signature");
    if (t.bid != ref.bid) TreeProblem(where + " carries BID " + HexNumber(t.bid));
    const BTreePageMeta meta = ParseBTreePageMeta(page, layout_);
    const std::uint32_t count = meta.count, size = meta.entry_size, level = meta.level;
    if (expected_level >= 0 && static_cast<int>(level) != expected_level) {
      TreeProblem(where + " is at level " + std::to_string(level) + ", expected " +
                  std::to_string(expected_level));
      return;
    }
    if (!BTreePageMetaFits(meta, type, layout_, true)) {
      TreeProblem(where + " has bad entry counts or sizes");
      return;
    }
    if (count == 0 && expected_level >= 0) TreeProblem(where + " is empty");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = page.data() + i * size;
      std::uint64_t key = WideAt(e);
      if (i == 0 && expected_first_key != nullptr && key != *expected_first_key) {
        TreeProblem(where + " starts with key " + HexNumber(key) + " but its parent says " +
                    HexNumber(*expected_first_key));
      }
      if (level > 0) {
        if (*last_key && key <= **last_key) TreeProblem(where + " has keys out of order");
        const std::uint32_t w = layout_.bid_size;
        WalkPage({WideAt(e + w), WideAt(e + 2 * w)}, type, static_cast<int>(level) - 1, name,
                 last_key, seen, &key, visit);
        continue;
      }
      if (*last_key && key <= **last_key)
        TreeProblem(where + " has keys out of order at " + HexNumber(key));
      *last_key = key;
      visit(std::span(e, size));
    }
  }

  // Every block is checked as the walk of the block B-tree meets it. Their users are counted a
  // window of keys at a time: the first kWindowBlocks blocks listed are kept from that walk; a
  // larger file is walked again for each further window. Each window then takes the references
  // of the nodes and of the internal blocks (a quiet walk that reads those again) that fall in
  // its range of keys, so memory stays the same at any size of file.
  void CheckBlocks() {
    std::vector<Bid> bounds;  // the first key of each window after the first
    std::uint64_t listed = 0;
    VisitBlocks(/*first=*/true, [&](const BlockEntry& b) {
      CheckBlockImage(b);
      const Bid key = b.ref.bid & ~format::kBidReservedBit;
      if (listed < kWindowBlocks) {
        window_.push_back({key, b.ref_count, 0});
      } else if (listed % kWindowBlocks == 0) {
        bounds.push_back(key);
      }
      ++listed;
    });
    if (listed > kWindowBlocks) {
      std::sort(bounds.begin(), bounds.end());
      bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
      if (!bounds.empty() && bounds.front() == 0) bounds.erase(bounds.begin());
    }
    for (std::size_t w = 0; w <= bounds.size(); ++w) {
      const Bid lo = w == 0 ? 0 : bounds[w - 1];
      const std::optional<Bid> hi = w < bounds.size() ? std::optional(bounds[w]) : std::nullopt;
      if (listed > kWindowBlocks) {
        window_.clear();
        VisitBlocks(/*first=*/false, [&](const BlockEntry& b) {
          const Bid key = b.ref.bid & ~format::kBidReservedBit;
          if (key >= lo && (!hi || key < *hi)) window_.push_back({key, b.ref_count, 0});
        });
      }
      CountUsers(lo, hi);
    }
    window_.clear();
    window_.shrink_to_fit();
  }

  // The blocks of the block B-tree (or of the index rebuilt in its place), in the order listed.
  // The first visit reports what is wrong with the tree; later ones only read it again.
  void VisitBlocks(bool first, const std::function<void(const BlockEntry&)>& visit) {
    if (db_.block_index_rebuilt()) {
      std::uint64_t count = 0;
      if (Status s = db_.ForEachBlock([&](const BlockEntry& b) {
            visit(b);
            ++count;
            return true;
          });
          !s.ok() && first) {
        Problem("the block index could not be read to its end, so the blocks after " +
                std::to_string(count) + " were not checked: " + s.message());
      }
      return;
    }
    quiet_ = !first;
    CheckTree(db_.bbt_root(), format::kPageBbt,
              [&](std::span<const std::uint8_t> e) { visit(ParseBlockEntry(e, layout_)); });
    quiet_ = false;
  }

  // One block's image: inside the file, its trailer and CRC, and for an internal block its
  // kind and count.
  void CheckBlockImage(const BlockEntry& b) {
    const Bid bid = b.ref.bid & ~format::kBidReservedBit;
    std::string where = "block " + HexNumber(bid) + " at " + HexNumber(b.ref.ib);
    auto image = BlockImage(b);
    if (image.empty()) {
      Problem(where + " lies outside the file or off a 64-byte boundary");
      return;
    }
    MarkUsed(b.ref.ib, image.size());
    const BlockTrailer t = ParseBlockTrailer(image, layout_);
    if (t.size != b.size) Problem(where + " has a trailer size unlike the block B-tree's");
    if (t.signature != format::ComputeSignature(b.ref.ib, t.bid)) {
      Problem(where + " has a bad signature");
    }
    if (t.crc != ComputeCrc(image.first(b.size))) Problem(where + " fails its CRC");
    if ((t.bid & ~format::kBidReservedBit) != bid) Problem(where + " carries another BID");
    if (!InternalRefs(b, image, nullptr)) {
      Problem(where + " is an internal block of unknown kind or with a bad count");
    }
  }

  platform::ByteBuffer BlockImage(const BlockEntry& b) const {
    if (b.ref.ib % format::kBlockAlignment != 0 || b.size > 8192) return {};
    return file_.Bytes(b.ref.ib, format::BlockSizeOnDisk(layout_, b.size));
  }

  // Hands the BIDs an internal block holds to `use` (when given): an XBLOCK or XXBLOCK a list
  // of BIDs, an SLBLOCK (node, data, subnodes) entries, an SIBLOCK (node, SLBLOCK) entries.
  // False for an internal block of unknown kind or with a bad count.
  bool InternalRefs(const BlockEntry& b, std::span<const std::uint8_t> image,
                    const std::function<void(Bid)>& use) const {
    if ((b.ref.bid & format::kBidInternalBit) == 0 || b.size < 8) return true;
    const std::uint32_t w = layout_.bid_size;
    std::uint8_t btype = image[0], level = image[1];
    std::uint32_t count = LoadU16(image.data() + 2);
    const bool xblock = btype == format::kBlockTypeXBlock;
    std::uint32_t header = xblock ? 8 : layout_.subnode_header_size;
    std::uint32_t width = xblock ? w : (level == 0 ? layout_.slentry_size : layout_.sientry_size);
    if ((!xblock && btype != format::kBlockTypeSubnode) ||
        header + std::uint64_t{count} * width > b.size) {
      return false;
    }
    if (!use) return true;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = image.data() + header + i * width;
      if (xblock) {
        use(WideAt(e));
      } else {
        use(WideAt(e + w));
        if (level == 0) use(WideAt(e + 2 * w));
      }
    }
    return true;
  }

  // Counts the users of the blocks of window_ (keys in [lo, hi)) and reports those whose count
  // is wrong, and references into that range to blocks that are not there.
  void CountUsers(Bid lo, std::optional<Bid> hi) {
    // By key, an entry listed twice (a damaged tree, reported by the walk) kept as listed last.
    SortKeepingLast(&window_, &BlockUse::bid);
    auto use = [&](Bid bid, const std::string& by) {
      if (bid == 0) return;
      bid &= ~format::kBidReservedBit;
      if (bid < lo || (hi && bid >= *hi)) return;
      auto it = std::lower_bound(window_.begin(), window_.end(), bid,
                                 [](const BlockUse& e, Bid key) { return e.bid < key; });
      if (it == window_.end() || it->bid != bid) {
        Problem(by + " refers to block " + HexNumber(bid) + ", which is not in the block B-tree");
        return;
      }
      ++it->users;
    };
    for (const NodeEntry& n : nodes_) {
      use(n.data_bid, "node " + HexNumber(n.nid));
      use(n.subnode_bid, "node " + HexNumber(n.nid));
    }
    VisitBlocks(/*first=*/false, [&](const BlockEntry& b) {
      if ((b.ref.bid & format::kBidInternalBit) == 0) return;
      auto image = BlockImage(b);
      if (image.empty()) return;
      const std::string where =
          "block " + HexNumber(b.ref.bid & ~format::kBidReservedBit) + " at " + HexNumber(b.ref.ib);
      InternalRefs(b, image, [&](Bid held) { use(held, where); });
    });
    for (const BlockUse& b : window_) {
      if (b.users == 0) {
        // Outlook leaves blocks whose last user went at cRef 1, to be freed later: that is no
        // fault, but a block that claims users it does not have is.
        if (b.ref_count > 1) {
          Problem("block " + HexNumber(b.bid) + " is in the block B-tree but nothing refers to it");
        }
      } else if (b.ref_count != b.users + 1) {
        Problem("block " + HexNumber(b.bid) + " has reference count " +
                std::to_string(b.ref_count) + " but " + std::to_string(b.users) + " user(s)");
      }
    }
  }

  void CheckAllocationMaps() {
    const Header& h = db_.header();
    if (h.file_eof > file_.size()) Problem("the header's end of file lies beyond the file");
    if (h.file_eof < amap::kFirstAMapOffset + amap::kSectionSize ||
        (h.file_eof - amap::kFirstAMapOffset) % amap::kSectionSize != 0) {
      std::string text = "the header's end of file " + HexNumber(h.file_eof) +
                         " is not at the end of an AMap section";
      if (layout_.format == FileFormat::kAnsi) {
        Lapse(text + "; the AMaps were not checked");
      } else {
        Problem(text);
      }
      return;
    }
    std::uint64_t sections = (h.file_eof - amap::kFirstAMapOffset) / amap::kSectionSize;
    if (h.amap_last != amap::SectionStart(sections - 1)) Problem("the header's last AMap is wrong");
    std::uint64_t free = 0;
    for (std::uint64_t s = 0; s < sections; ++s) {
      std::uint64_t start = amap::SectionStart(s);
      auto check_map = [&](std::uint64_t ib, std::uint8_t type, const char* name) {
        auto page = file_.Bytes(ib, format::kPageSize);
        if (page.empty()) {
          Problem(std::string(name) + " at " + HexNumber(ib) + " lies outside the file");
          return page;
        }
        PageTrailer t = ParsePageTrailer(page, layout_);
        if (t.type != type || t.type_repeat != type) {
          Problem(std::string("no ") + name + " at " + HexNumber(ib));
        } else if (ComputeCrc(page.first(format::PageBodySize(layout_))) != t.crc) {
          Problem(std::string(name) + " at " + HexNumber(ib) + " fails its CRC");
        }
        return page;
      };
      auto amap_page = check_map(start, format::kPageAmap, "AMap");
      if (amap_page.empty()) return;
      // ANSI map pages start with four bytes of padding.
      const std::uint8_t* bits = amap_page.data() + (layout_.format == FileFormat::kAnsi ? 4 : 0);
      if (amap::HasPMap(s)) check_map(start + format::kPageSize, format::kPagePmap, "PMap");
      if (amap::HasFMap(s)) check_map(start + 2 * format::kPageSize, format::kPageFmap, "FMap");
      if (amap::HasFPMap(s)) check_map(start + 2 * format::kPageSize, format::kPageFpmap, "FPMap");
      for (std::uint32_t slot = 0; slot < amap::kSlotsPerSection; ++slot) {
        if (!amap::SlotInUse(bits, slot)) free += amap::kSlotSize;
      }
      if (std::uint32_t reserved = amap::MapPagesSize(s); true) {
        for (std::uint32_t slot = 0; slot < reserved / amap::kSlotSize; ++slot) {
          if (!amap::SlotInUse(bits, slot)) {
            Problem("the AMap at " + HexNumber(start) + " does not mark its own map pages");
            break;
          }
        }
      }
    }
    // Maps marked as being changed (a write was interrupted while they were) need not agree
    // with the header's count; a writer rebuilds them before it uses them.
    if (h.amap_valid != kAMapInvalid && free != h.amap_free) {
      Lapse("the AMaps hold " + std::to_string(free) + " free bytes, the header says " +
            std::to_string(h.amap_free));
    }
    // The data found from here on is checked against these maps.
    file_eof_ = h.file_eof;
    maps_read_ = true;
  }

  void CheckNodes() {
    if (nodes_.empty()) {
      // A node B-tree the walk could not read: take the nodes the reader finds.
      if (Status s = db_.ForEachNode([&](const NodeEntry& n) {
            nodes_.push_back(n);
            return true;
          });
          !s.ok()) {
        Problem("the node index could not be read to its end, so the nodes after " +
                std::to_string(nodes_.size()) + " were not checked: " + s.message());
      }
    }
    // By NID, a node listed twice (a damaged tree, reported by the walk) kept as listed last.
    SortKeepingLast(&nodes_, &NodeEntry::nid);
    for (const NodeEntry& n : nodes_) {
      if (n.data_bid == 0) continue;
      auto node = db_.OpenNode(n.nid);
      if (!node.ok()) {
        Problem(node.message());
        continue;
      }
      auto data = node->OpenData();
      if (!data.ok()) {
        Problem("node " + HexNumber(n.nid) + ": " + data.message());
        continue;
      }
      if (n.subnode_bid != 0) {
        if (auto sub = node->Subnodes(); !sub.ok())
          Problem("node " + HexNumber(n.nid) + ": " + sub.message());
      }
      CheckHeapObject(*node, "node " + HexNumber(n.nid), 0);
    }
  }

  // A node's heap (a property or table context) and, in strict mode, its subnodes' heaps:
  // attachments, recipient and attachment tables and embedded messages are subnodes.
  void CheckHeapObject(const Node& node, const std::string& where, int nesting) {
    auto data = node.OpenData();
    if (!data.ok()) {
      // A node's own data is reported with the node; a subnode's here.
      if (nesting > 0) NotRead(where, data.status());
      return;
    }
    if (data->block_count() == 0) return;
    auto first = data->ReadBlock(0);
    if (!first.ok()) return NotRead(where, first.status());
    if (first->data.size() >= 4 && first->data[2] == heap_format::kSignature) {
      std::uint8_t client = first->data[3];
      if (client == heap_format::kClientPropertyContext) {
        auto pc = PropertyContext::Open(node);
        if (!pc.ok()) {
          Problem(where + ": " + pc.message());
        } else if (options_.strict) {
          CheckPropertyContextOrder(node, where);
        }
      } else if (client == heap_format::kClientTableContext) {
        auto tc = TableContext::Open(node);
        if (!tc.ok()) {
          Problem(where + ": " + tc.message());
          return;
        }
        for (std::size_t r = 0; r < tc->row_count(); ++r) {
          if (auto row = tc->ReadRow(r); !row.ok()) {
            Problem(where + " row " + std::to_string(r) + ": " + row.message());
            break;
          }
        }
        for (const ColumnDescription& c : tc->columns()) {
          if (!IsTableCellType(TagType(c.tag))) {
            Problem(where + " has a column " + HexNumber(c.tag) + " of type " +
                    HexNumber(TagType(c.tag)) + ", which readers reject in a table");
          }
        }
        if (options_.strict) CheckTableContextLayout(node, *tc, where);
      }
    }
    if (!options_.strict || node.subnode_bid() == 0) return;
    if (nesting >= format::limits::kMaxSubnodeNesting) return;
    auto subnodes = node.Subnodes();
    if (!subnodes.ok()) {
      if (nesting > 0) NotRead(where, subnodes.status());  // a node's own: reported with it
      return;
    }
    for (const SubnodeEntry& e : (*subnodes)->entries()) {
      auto sub = node.OpenSubnode(e.nid);
      if (!sub.ok()) {
        Problem(where + ": " + sub.message());
        continue;
      }
      CheckHeapObject(*sub, where + " subnode " + HexNumber(e.nid), nesting + 1);
    }
  }

  // Outlook's order: the BTree-on-heap's header at HID 0x20, its records (one allocation) at
  // 0x40, then the values.
  void CheckPropertyContextOrder(const Node& node, const std::string& where) {
    auto heap = Heap::Open(node, heap_format::kClientPropertyContext);
    if (!heap.ok()) return NotRead(where, heap.status());
    if (heap->user_root() != 0x20) {
      Problem(where + ": the property context's header is at HID " + HexNumber(heap->user_root()) +
              ", not at 0x20 where Outlook puts it");
      return;
    }
    auto header = heap->Get(heap->user_root());
    if (!header.ok()) return NotRead(where, header.status());
    if (header->size() < kBTreeHeaderSize) return;
    const BTreeHeader bth = ParseBTreeHeader(*header);
    const std::uint8_t levels = bth.levels;
    const Hid records = bth.root;
    if (levels == 0 && records != 0 && records != 0x40) {
      Problem(where + ": the property context's records are at HID " + HexNumber(records) +
              ", not at 0x40 where Outlook puts them");
    }
  }

  // Outlook's order: the row index's header at 0x20, the table description at 0x40, then the
  // row index's records and the row matrix; a row matrix in a subnode fills every block but the
  // last to the full block size.
  void CheckTableContextLayout(const Node& node, const TableContext& tc, const std::string& where) {
    auto heap = Heap::Open(node, heap_format::kClientTableContext);
    if (!heap.ok()) return NotRead(where, heap.status());
    auto info = heap->Get(heap->user_root());
    if (!info.ok()) return NotRead(where, info.status());
    auto description = ParseTableInfo(*info);
    if (!description.ok()) return;
    const Hid row_index = description->row_index;
    const std::uint32_t rows = description->rows;
    if (heap->user_root() != 0x40 || row_index != 0x20) {
      Problem(where + ": the table's description is at HID " + HexNumber(heap->user_root()) +
              " and its row index at " + HexNumber(row_index) +
              ", not at 0x40 and 0x20 where Outlook puts them");
      return;
    }
    auto header = heap->Get(row_index);
    if (!header.ok()) return NotRead(where, header.status());
    if (header->size() < kBTreeHeaderSize) return;
    const BTreeHeader bth = ParseBTreeHeader(*header);
    const std::uint8_t levels = bth.levels;
    const Hid records = bth.root;
    if (levels == 0 && records != 0 && records != 0x60) {
      Problem(where + ": the table's row index records are at HID " + HexNumber(records) +
              ", not at 0x60 where Outlook puts them");
    }
    if (rows != 0 && heap_format::IsHid(rows) && levels == 0 && records == 0x60 && rows != 0x80) {
      Problem(where + ": the table's row matrix is at HID " + HexNumber(rows) +
              ", not at 0x80 where Outlook puts it");
    }
    if (rows == 0 || heap_format::IsHid(rows) || tc.row_count() == 0) return;
    auto matrix = node.OpenSubnode(rows);
    if (!matrix.ok()) return NotRead(where, matrix.status());
    auto tree = matrix->OpenData();
    if (!tree.ok()) return NotRead(where, tree.status());
    for (std::size_t i = 0; i + 1 < tree->block_count(); ++i) {
      auto block = tree->ReadBlock(i);
      if (!block.ok()) return NotRead(where, block.status());
      if (block->data.size() != layout_.max_block_data) {
        Problem(where + ": row-matrix block " + std::to_string(i) + " holds " +
                std::to_string(block->data.size()) + " bytes; every block but the last must hold " +
                std::to_string(layout_.max_block_data));
        return;
      }
    }
  }

  // The node of this NID in the node B-tree, or null.
  const NodeEntry* NodeOf(Nid nid) const {
    auto it = std::lower_bound(nodes_.begin(), nodes_.end(), nid,
                               [](const NodeEntry& e, Nid key) { return e.nid < key; });
    return it != nodes_.end() && it->nid == nid ? &*it : nullptr;
  }

  std::optional<PropertyContext> OpenPc(Nid nid) {
    auto node = db_.OpenNode(nid);
    if (!node.ok()) return std::nullopt;
    auto pc = PropertyContext::Open(*node);
    if (!pc.ok()) return std::nullopt;
    return std::move(*pc);
  }

  std::optional<std::uint32_t> IntOf(const PropertyContext& pc, std::uint16_t id) {
    const PropertyValue* v = pc.Find(id);
    if (v == nullptr || v->data.size() < 1) return std::nullopt;
    if (v->data.size() >= 4) return LoadU32(v->data.data());
    return v->data[0];
  }

  void CheckMessaging() {
    static constexpr Nid kMandatory[] = {format::kNidMessageStore,
                                         format::kNidNameToIdMap,
                                         format::kNidRootFolder,
                                         0x12D,
                                         0x12E,
                                         0x12F,
                                         format::kNidSearchManagementQueue,
                                         format::kNidSearchActivityList,
                                         format::kNidHierarchyTableTemplate,
                                         format::kNidContentsTableTemplate,
                                         format::kNidAssocContentsTableTemplate,
                                         format::kNidSearchContentsTableTemplate,
                                         format::kNidRecipientTable,
                                         format::kNidAttachmentTable};
    for (Nid nid : kMandatory) {
      if (NodeOf(nid) == nullptr) Problem("the mandatory node " + HexNumber(nid) + " is missing");
    }
    if (options_.strict) {
      for (Nid nid : new_store::kInternalNodes) {
        if (NodeOf(nid) == nullptr) {
          Problem("the node " + HexNumber(nid) + " that every new Outlook store has is missing");
        }
      }
    }
    if (auto store = OpenPc(format::kNidMessageStore)) {
      for (std::uint16_t id :
           {prop_id::kRecordKey, prop_id::kDisplayName, prop_id::kIpmSubtreeEntryId,
            prop_id::kIpmWastebasketEntryId, prop_id::kFinderEntryId}) {
        if (store->Find(id) == nullptr) {
          Problem("the message store lacks the property " + HexNumber(id));
        }
      }
    } else {
      Problem("the message store cannot be read");
    }
    if (auto map = OpenPc(format::kNidNameToIdMap)) {
      if (!IntOf(*map, prop_id::kBucketCount)) Problem("the name-to-ID map has no bucket count");
    } else if (NodeOf(format::kNidNameToIdMap) != nullptr) {
      Problem("the name-to-ID map cannot be read");
    }
    CheckFolders();
  }

  void CheckFolders() {
    std::map<Nid, std::vector<Nid>> children;  // by NBT parent
    for (const NodeEntry& n : nodes_) {
      std::uint8_t type = format::NidType(n.nid);
      if (type != format::kNidTypeNormalFolder && type != format::kNidTypeSearchFolder) continue;
      if (n.nid == format::kNidRootFolder) continue;
      if (NodeOf(n.parent_nid) == nullptr) {
        Problem("folder " + HexNumber(n.nid) + " has a parent " + HexNumber(n.parent_nid) +
                " that does not exist");
        continue;
      }
      children[n.parent_nid].push_back(n.nid);
    }
    for (const NodeEntry& n : nodes_) {
      if (format::NidType(n.nid) != format::kNidTypeNormalFolder) continue;
      std::string where = "folder " + HexNumber(n.nid);
      auto pc = OpenPc(n.nid);
      if (!pc) {
        Problem(where + " cannot be read");
        continue;
      }
      std::set<Nid> rows;
      auto table = [&](std::uint8_t type) -> std::optional<TableContext> {
        auto node = db_.OpenNode(format::SiblingNid(n.nid, type));
        if (!node.ok()) return std::nullopt;
        auto tc = TableContext::Open(*node);
        if (!tc.ok()) return std::nullopt;
        return std::move(*tc);
      };
      auto hierarchy = table(format::kNidTypeHierarchyTable);
      auto contents = table(format::kNidTypeContentsTable);
      if (!hierarchy || !contents || !table(format::kNidTypeAssocContentsTable)) {
        Problem(where + " lacks a readable hierarchy, contents or associated contents table");
        continue;
      }
      for (std::size_t r = 0; r < hierarchy->row_count(); ++r) {
        auto id = hierarchy->RowId(r);
        if (!id.ok()) {
          Problem(where + "'s hierarchy table cannot be read from row " + std::to_string(r) +
                  ", so the folders it lists from there were not checked: " + id.message());
          break;
        }
        rows.insert(*id);
        const NodeEntry* it = NodeOf(*id);
        if (it == nullptr) {
          Problem(where + "'s hierarchy table lists folder " + HexNumber(*id) +
                  ", which does not exist");
        } else if (it->parent_nid != n.nid) {
          Problem(where + "'s hierarchy table lists folder " + HexNumber(*id) +
                  ", whose parent is " + HexNumber(it->parent_nid));
        }
      }
      for (Nid child : children[n.nid]) {
        if (rows.count(child) == 0) {
          Problem("folder " + HexNumber(child) + " is missing from its parent's hierarchy table");
        }
      }
      if (auto flag = IntOf(*pc, prop_id::kSubfolders); flag && (*flag != 0) != !rows.empty()) {
        Problem(where + " says it has " + (*flag ? "" : "no ") + "subfolders, its table has " +
                std::to_string(rows.size()));
      }
      if (auto count = IntOf(*pc, prop_id::kContentCount);
          count && *count != contents->row_count()) {
        Problem(where + " counts " + std::to_string(*count) + " items, its contents table has " +
                std::to_string(contents->row_count()));
      }
    }
  }

  const NodeDatabase& db_;
  const platform::ReadOnlyFile& file_;
  const format::Layout& layout_;
  const CheckOptions options_;
  std::vector<std::string>* problems_;
  std::vector<std::string>* notes_;
  // The blocks whose users are being counted, by key once CountUsers has sorted them.
  struct BlockUse {
    Bid bid;
    std::uint16_t ref_count;
    std::uint32_t users;
  };
  static constexpr std::size_t kWindowBlocks = std::size_t{1} << 20;  // 16 MB of BlockUse
  std::vector<BlockUse> window_;
  std::vector<NodeEntry> nodes_;  // by NID once CheckNodes has sorted them
  bool quiet_ = false;            // walking a tree again: its problems are already reported
  bool maps_read_ = false;
  std::uint64_t file_eof_ = 0;
  struct MapCacheEntry {
    std::uint64_t section = ~std::uint64_t{0};
    std::array<std::uint8_t, format::kMapPageBitmapSize> bits{};
  };
  std::array<MapCacheEntry, 64> map_cache_{};
  std::set<std::uint64_t> unreadable_maps_;  // sections whose AMap could not be read, told once
};

}  // namespace

CheckReport CheckPstReport(const std::string& path, CheckOptions options) {
  CheckReport report;
  auto db = NodeDatabase::Open(path, options.file_system);
  if (!db.ok()) {
    report.problems.push_back(db.message());
    return report;
  }
  Checker checker(**db, options, &report.problems, &report.notes);
  checker.Run();
  // Reads notice a file rewritten under them only every few megabytes: the verdict is given on
  // the file opened, or not at all.
  if (Status s = (*db)->file().CheckUnchanged(); !s.ok()) report.problems.push_back(s.message());
  for (auto* lines : {&report.problems, &report.notes}) {
    for (std::string& p : *lines) {
      if (p.rfind(path, 0) != 0) p = path + ": " + p;
    }
  }
  return report;
}

std::vector<std::string> CheckPst(const std::string& path, CheckOptions options) {
  return CheckPstReport(path, options).problems;
}

}  // namespace zorvane::pst
