#include "pst/ndb/subnode_tree.h"

#include <algorithm>

#include "pst/ndb/database.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

Status SubnodeTree::ReadLeaf(const NodeDatabase& db, Bid bid) {
  const format::Layout& l = db.layout();
  auto block = db.ReadBlock(bid);
  if (!block.ok()) return block.status();
  ByteReader r(block->data);
  std::uint8_t type = r.U8();
  std::uint8_t level = r.U8();
  std::uint16_t count = r.U16();
  if (!r.ok() || type != format::kBlockTypeSubnode || level != 0) {
    return db.Fail("a subnode block is damaged (wrong type or level)");
  }
  if (block->data.size() < l.subnode_header_size ||
      std::uint64_t{count} * l.slentry_size > block->data.size() - l.subnode_header_size) {
    return db.Fail("a subnode block lists more entries than it holds");
  }
  const bool wide = l.bid_size == 8;
  ByteReader e(block->data, l.subnode_header_size);
  for (std::uint16_t i = 0; i < count; ++i) {
    SubnodeEntry s;
    s.nid = static_cast<Nid>(e.Wide(wide));
    s.data_bid = e.Wide(wide);
    s.subnode_bid = e.Wide(wide);
    entries_.push_back(s);
  }
  return Status::Ok();
}

Result<SubnodeTree> SubnodeTree::Open(const NodeDatabase& db, Bid root) {
  SubnodeTree tree;
  if (root == 0) return tree;
  const format::Layout& l = db.layout();
  auto block = db.ReadBlock(root);
  if (!block.ok()) return block.status();
  if (block->data.size() < l.subnode_header_size) return db.Fail("a subnode block is too small");
  std::uint8_t level = block->data[1];
  if (level == 0) {
    Status s = tree.ReadLeaf(db, root);
    if (!s.ok()) return s;
  } else if (level == 1) {
    ByteReader r(block->data);
    std::uint8_t type = r.U8();
    r.U8();
    std::uint16_t count = r.U16();
    if (type != format::kBlockTypeSubnode ||
        std::uint64_t{count} * l.sientry_size > block->data.size() - l.subnode_header_size) {
      return db.Fail("a subnode index block is damaged");
    }
    const bool wide = l.bid_size == 8;
    ByteReader e(block->data, l.subnode_header_size);
    for (std::uint16_t i = 0; i < count; ++i) {
      e.Wide(wide);  // first NID of the child
      Bid child = e.Wide(wide);
      Status s = tree.ReadLeaf(db, child);
      if (!s.ok()) return s;
    }
  } else {
    return db.Fail("a subnode tree has an impossible depth");
  }
  std::sort(tree.entries_.begin(), tree.entries_.end(),
            [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  return tree;
}

const SubnodeEntry* SubnodeTree::Find(Nid nid) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), nid,
                             [](const SubnodeEntry& e, Nid n) { return e.nid < n; });
  return (it != entries_.end() && it->nid == nid) ? &*it : nullptr;
}

}  // namespace zorvane::pst
