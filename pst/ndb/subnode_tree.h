// SubnodeTree: the private nodes of a node (recipient and attachment tables, attachments, large
// property values), read from its SLBLOCK or SIBLOCK tree.
//
// The tree is read whole when opened (it is small next to the data it indexes) and kept sorted
// for lookups. Used from one thread at a time, like its NodeDatabase.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

class NodeDatabase;

struct SubnodeEntry {
  Nid nid = 0;
  Bid data_bid = 0;
  Bid subnode_bid = 0;
};

// An SIBLOCK's entry: the first NID under one SLBLOCK, and that block.
struct SubnodeIndexEntry {
  Nid first_nid = 0;
  Bid leaf_bid = 0;
};

// The start of an SLBLOCK or SIBLOCK: btype (kBlockTypeSubnode), cLevel (0 leaf, 1 index) and
// the entry count; layout.subnode_header_size bytes with padding, the entries after it.
struct SubnodeBlockHeader {
  std::uint8_t type = format::kBlockTypeSubnode;
  std::uint8_t level = 0;
  std::uint16_t count = 0;
};

// Each structure read from and written to its bytes in either format; the spans hold at least
// the structure's size in `layout`, and encoding writes all of it, padding included.
SubnodeBlockHeader ParseSubnodeBlockHeader(std::span<const std::uint8_t> bytes);
void EncodeSubnodeBlockHeader(const SubnodeBlockHeader& header, const format::Layout& layout,
                              std::span<std::uint8_t> bytes);
SubnodeEntry ParseSubnodeEntry(std::span<const std::uint8_t> bytes, const format::Layout& layout);
void EncodeSubnodeEntry(const SubnodeEntry& entry, const format::Layout& layout,
                        std::span<std::uint8_t> bytes);
SubnodeIndexEntry ParseSubnodeIndexEntry(std::span<const std::uint8_t> bytes,
                                         const format::Layout& layout);
void EncodeSubnodeIndexEntry(const SubnodeIndexEntry& entry, const format::Layout& layout,
                             std::span<std::uint8_t> bytes);

class SubnodeTree {
 public:
  SubnodeTree() = default;
  // `root` 0 gives an empty tree.
  static Result<SubnodeTree> Open(const NodeDatabase& db, Bid root);

  const SubnodeEntry* Find(Nid nid) const;
  const std::vector<SubnodeEntry>& entries() const { return entries_; }

 private:
  Status ReadLeaf(const NodeDatabase& db, Bid bid);
  std::vector<SubnodeEntry> entries_;
};

}  // namespace zorvane::pst
