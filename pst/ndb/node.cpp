/*
 * Gives access to a node's subnodes; OpenSubnode and HasSubnode both go through Subnodes, which
 * loads the tree on demand.
 */
#include "pst/ndb/node.h"

#include <cstdio>

#include "pst/ndb/database.h"

namespace zorvane::pst {

// A failed read is not kept, so the next call tries again. The returned pointer is valid while
// some Node copy still shares the tree.
Result<const SubnodeTree*> Node::Subnodes() const {
  if (!subnodes_) {
    auto tree = SubnodeTree::Open(*db_, subnode_bid_);
    if (!tree.ok()) return tree.status();
    subnodes_ = std::make_shared<SubnodeTree>(std::move(*tree));
  }
  return static_cast<const SubnodeTree*>(subnodes_.get());
}

Result<Node> Node::OpenSubnode(Nid nid) const {
  auto tree = Subnodes();
  if (!tree.ok()) return tree.status();
  const SubnodeEntry* e = (*tree)->Find(nid);
  if (!e) {
    char text[80];
    std::snprintf(text, sizeof text, "subnode 0x%x of node 0x%x is missing", nid, nid_);
    return db_->Fail(text);
  }
  return Node(db_, e->nid, e->data_bid, e->subnode_bid);
}

Result<bool> Node::HasSubnode(Nid nid) const {
  auto tree = Subnodes();
  if (!tree.ok()) return tree.status();
  return (*tree)->Find(nid) != nullptr;
}

}  // namespace zorvane::pst
