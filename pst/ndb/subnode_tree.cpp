/*
 * Loads a subnode tree from its blocks into one sorted list, and converts its headers and entries
 * to and from bytes. Open reads the root block and passes it, or the leaves it lists, to ReadLeaf,
 * which appends to entries_. Open sorts the list once all leaves are in, and Find depends on that
 * order. Parsers and encoders share the same offset tables, so a change there affects reading and
 * writing together.
 */
#include "pst/ndb/subnode_tree.h"

#include <algorithm>

#include "pst/ndb/database.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

namespace {

// Where each field lies: NIDs are widened to a BID's width, and every field is that wide.
struct SubnodeEntryFields {
  std::uint32_t nid, data_bid, subnode_bid;
};
struct SubnodeIndexFields {
  std::uint32_t first_nid, leaf_bid;
};
constexpr SubnodeEntryFields kAnsiSubnodeEntry{0, 4, 8};
constexpr SubnodeEntryFields kUnicodeSubnodeEntry{0, 8, 16};
constexpr SubnodeIndexFields kAnsiSubnodeIndex{0, 4};
constexpr SubnodeIndexFields kUnicodeSubnodeIndex{0, 8};
// These offsets hold for both formats; what differs is subnode_header_size, the distance to the
// first entry.
constexpr std::uint32_t kHeaderType = 0, kHeaderLevel = 1, kHeaderCount = 2;

const SubnodeEntryFields& EntryFieldsOf(const format::Layout& l) {
  return l.format == FileFormat::kAnsi ? kAnsiSubnodeEntry : kUnicodeSubnodeEntry;
}
const SubnodeIndexFields& IndexFieldsOf(const format::Layout& l) {
  return l.format == FileFormat::kAnsi ? kAnsiSubnodeIndex : kUnicodeSubnodeIndex;
}
std::uint64_t LoadWide(const std::uint8_t* p, const format::Layout& l) {
  return l.bid_size == 8 ? LoadU64(p) : LoadU32(p);
}
void StoreWide(std::uint8_t* p, std::uint64_t v, const format::Layout& l) {
  if (l.bid_size == 8) {
    StoreU64(p, v);
  } else {
    // An ANSI field is 4 bytes, so the upper half of the value is dropped; it must fit in 32 bits.
    StoreU32(p, static_cast<std::uint32_t>(v));
  }
}

}  // namespace

// Needs at least four bytes; both callers here check the block size first.
SubnodeBlockHeader ParseSubnodeBlockHeader(std::span<const std::uint8_t> bytes) {
  SubnodeBlockHeader h;
  h.type = bytes[kHeaderType];
  h.level = bytes[kHeaderLevel];
  h.count = LoadU16(bytes.data() + kHeaderCount);
  return h;
}

void EncodeSubnodeBlockHeader(const SubnodeBlockHeader& h, const format::Layout& l,
                              std::span<std::uint8_t> bytes) {
  // Clearing comes first, so that header bytes beyond the three fields are written as zero and not
  // left over from the buffer.
  std::fill(bytes.begin(), bytes.begin() + l.subnode_header_size, std::uint8_t{0});
  bytes[kHeaderType] = h.type;
  bytes[kHeaderLevel] = h.level;
  StoreU16(bytes.data() + kHeaderCount, h.count);
}

SubnodeEntry ParseSubnodeEntry(std::span<const std::uint8_t> bytes, const format::Layout& l) {
  const SubnodeEntryFields& f = EntryFieldsOf(l);
  SubnodeEntry e;
  // The NID is 32 bits even where its field is 8 bytes wide; the cast discards the upper half.
  e.nid = static_cast<Nid>(LoadWide(bytes.data() + f.nid, l));
  e.data_bid = LoadWide(bytes.data() + f.data_bid, l);
  e.subnode_bid = LoadWide(bytes.data() + f.subnode_bid, l);
  return e;
}

void EncodeSubnodeEntry(const SubnodeEntry& e, const format::Layout& l,
                        std::span<std::uint8_t> bytes) {
  const SubnodeEntryFields& f = EntryFieldsOf(l);
  std::fill(bytes.begin(), bytes.begin() + l.slentry_size, std::uint8_t{0});
  StoreWide(bytes.data() + f.nid, e.nid, l);
  StoreWide(bytes.data() + f.data_bid, e.data_bid, l);
  StoreWide(bytes.data() + f.subnode_bid, e.subnode_bid, l);
}

SubnodeIndexEntry ParseSubnodeIndexEntry(std::span<const std::uint8_t> bytes,
                                         const format::Layout& l) {
  const SubnodeIndexFields& f = IndexFieldsOf(l);
  return {static_cast<Nid>(LoadWide(bytes.data() + f.first_nid, l)),
          LoadWide(bytes.data() + f.leaf_bid, l)};
}

void EncodeSubnodeIndexEntry(const SubnodeIndexEntry& e, const format::Layout& l,
                             std::span<std::uint8_t> bytes) {
  const SubnodeIndexFields& f = IndexFieldsOf(l);
  std::fill(bytes.begin(), bytes.begin() + l.sientry_size, std::uint8_t{0});
  StoreWide(bytes.data() + f.first_nid, e.first_nid, l);
  StoreWide(bytes.data() + f.leaf_bid, e.leaf_bid, l);
}

// Appends without sorting. A failure leaves earlier entries in place, but Open then returns the
// error and drops the whole tree.
Status SubnodeTree::ReadLeaf(const NodeDatabase& db, Bid bid) {
  const format::Layout& l = db.layout();
  auto block = db.ReadBlock(bid);
  if (!block.ok()) return block.status();
  const std::span<const std::uint8_t> data = block->data;
  // Enough for the type, level and count; the full header size is tested after the type, so a
  // wrong kind of block is reported as such.
  if (data.size() < kHeaderCount + 2) {
    return db.Fail("a subnode block is damaged (wrong type or level)");
  }
  const SubnodeBlockHeader h = ParseSubnodeBlockHeader(data);
  // Requiring level 0 also stops an index block from listing another index block, which limits the
  // tree to two levels.
  if (h.type != format::kBlockTypeSubnode || h.level != 0) {
    return db.Fail("a subnode block is damaged (wrong type or level)");
  }
  // The first test keeps the subtraction in the second from wrapping. In Unicode, with an 8-byte
  // header and 24-byte entries, a count of 3 needs at least 80 bytes.
  if (data.size() < l.subnode_header_size ||
      std::uint64_t{h.count} * l.slentry_size > data.size() - l.subnode_header_size) {
    return db.Fail("a subnode block lists more entries than it holds");
  }
  for (std::uint16_t i = 0; i < h.count; ++i) {
    entries_.push_back(ParseSubnodeEntry(
        data.subspan(l.subnode_header_size + std::size_t{i} * l.slentry_size), l));
  }
  return Status::Ok();
}

Result<SubnodeTree> SubnodeTree::Open(const NodeDatabase& db, Bid root) {
  SubnodeTree tree;
  // A BID of 0 means no subnodes: the result is an empty tree, in which Find returns null, and not
  // an error.
  if (root == 0) return tree;
  const format::Layout& l = db.layout();
  auto block = db.ReadBlock(root);
  if (!block.ok()) return block.status();
  const std::span<const std::uint8_t> data = block->data;
  if (data.size() < l.subnode_header_size) return db.Fail("a subnode block is too small");
  const SubnodeBlockHeader h = ParseSubnodeBlockHeader(data);
  if (h.level == 0) {
    // The block type has not been tested yet on this path; ReadLeaf does that.
    Status s = tree.ReadLeaf(db, root);
    if (!s.ok()) return s;
  } else if (h.level == 1) {
    if (h.type != format::kBlockTypeSubnode ||
        std::uint64_t{h.count} * l.sientry_size > data.size() - l.subnode_header_size) {
      return db.Fail("a subnode index block is damaged");
    }
    for (std::uint16_t i = 0; i < h.count; ++i) {
      const SubnodeIndexEntry child = ParseSubnodeIndexEntry(
          data.subspan(l.subnode_header_size + std::size_t{i} * l.sientry_size), l);
      // The index entry's first_nid is not used for loading, since every listed leaf is read. One
      // bad leaf fails the whole tree, so its subnodes are not mistaken for absent ones.
      Status s = tree.ReadLeaf(db, child.leaf_bid);
      if (!s.ok()) return s;
    }
  } else {
    return db.Fail("a subnode tree has an impossible depth");
  }
  // Find's binary search needs this order, and nothing above checks that the leaves or their
  // entries came sorted.
  std::sort(tree.entries_.begin(), tree.entries_.end(),
            [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  return tree;
}

// Finds the first entry not below `nid`, then tests for equality: among 0x21, 0x41 and 0x61, a
// search for 0x50 stops at 0x61 and returns null. The pointer refers into entries_, so it must not
// outlive the tree.
const SubnodeEntry* SubnodeTree::Find(Nid nid) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), nid,
                             [](const SubnodeEntry& e, Nid n) { return e.nid < n; });
  return (it != entries_.end() && it->nid == nid) ? &*it : nullptr;
}

}  // namespace zorvane::pst
