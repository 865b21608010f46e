// Writing a node's subnode tree: SLBLOCKs, and an SIBLOCK over them when one is not enough.
#include <algorithm>

#include "pst/ndb/database_writer.h"
#include "pst/ndb/subnode_tree.h"

namespace zorvane::pst {

namespace {

constexpr const format::Layout& kLayout = format::kUnicodeLayout;
// The division drops the remainder, so a block holds whole entries only.
constexpr std::uint32_t kSlCapacity =
    (kLayout.max_block_data - kLayout.subnode_header_size) / kLayout.slentry_size;
constexpr std::uint32_t kSiCapacity =
    (kLayout.max_block_data - kLayout.subnode_header_size) / kLayout.sientry_size;

}  // namespace

// Cuts the entries into leaf blocks in the order given and returns the root BID: 0 for no entries,
// the leaf itself when one is enough, otherwise an index block over the leaves. Nothing here
// sorts, and each index entry takes the NID of its leaf's first entry, so the caller must pass the
// entries in ascending NID order.
Result<Bid> NodeDatabaseWriter::WriteSubnodes(std::span<const SubnodeEntry> entries) {
  if (entries.empty()) return Bid{0};
  std::vector<SubnodeIndexEntry> leaves;
  for (std::size_t start = 0; start < entries.size(); start += kSlCapacity) {
    // The last leaf takes what is left: kSlCapacity + 1 entries give one full leaf and one with a
    // single entry.
    std::size_t count = std::min<std::size_t>(kSlCapacity, entries.size() - start);
    const format::Layout& l = layout();
    std::vector<std::uint8_t> block(l.subnode_header_size + count * l.slentry_size, 0);
    EncodeSubnodeBlockHeader({format::kBlockTypeSubnode, 0, static_cast<std::uint16_t>(count)}, l,
                             block);
    for (std::size_t i = 0; i < count; ++i) {
      EncodeSubnodeEntry(entries[start + i], l,
                         std::span(block).subspan(l.subnode_header_size + i * l.slentry_size));
    }
    auto bid = WriteBlock(block, true);
    if (!bid.ok()) return bid.status();
    leaves.push_back({entries[start].nid, *bid});
  }
  if (leaves.size() == 1) return leaves[0].leaf_bid;
  // Only one index level is written, so a single index block has to hold an entry for every leaf.
  if (leaves.size() > kSiCapacity) return Fail("too many subnodes for one node");
  const format::Layout& l = layout();
  std::vector<std::uint8_t> block(l.subnode_header_size + leaves.size() * l.sientry_size, 0);
  EncodeSubnodeBlockHeader(
      {format::kBlockTypeSubnode, 1, static_cast<std::uint16_t>(leaves.size())}, l, block);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    EncodeSubnodeIndexEntry(leaves[i], l,
                            std::span(block).subspan(l.subnode_header_size + i * l.sientry_size));
  }
  return WriteBlock(block, true);
}

}  // namespace zorvane::pst
