// Node: one node of the database (from the NBT) or one subnode of another node, with its data
// tree and its own subnode tree.
//
// A Node is a cheap value that can be copied; it refers to its NodeDatabase, which must outlive
// it. The subnode tree is read on first use and shared between copies. One thread at a time.
#pragma once

#include <memory>

#include "platform/status.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/format.h"
#include "pst/ndb/subnode_tree.h"

namespace zorvane::pst {

class NodeDatabase;

class Node {
 public:
  Node() = default;
  Node(const NodeDatabase* db, Nid nid, Bid data_bid, Bid subnode_bid)
      : db_(db), nid_(nid), data_bid_(data_bid), subnode_bid_(subnode_bid) {}

  const NodeDatabase& db() const { return *db_; }
  Nid nid() const { return nid_; }
  Bid data_bid() const { return data_bid_; }
  Bid subnode_bid() const { return subnode_bid_; }

  Result<DataTree> OpenData() const { return DataTree::Open(*db_, data_bid_); }
  Result<const SubnodeTree*> Subnodes() const;
  // A node of this node's subnode tree; an error when there is none with that ID.
  Result<Node> OpenSubnode(Nid nid) const;
  // Whether a subnode exists; an error when the subnode tree cannot be read, which is not the
  // same as having no such subnode.
  Result<bool> HasSubnode(Nid nid) const;

 private:
  const NodeDatabase* db_ = nullptr;
  Nid nid_ = 0;
  Bid data_bid_ = 0;
  Bid subnode_bid_ = 0;
  mutable std::shared_ptr<SubnodeTree> subnodes_;
};

}  // namespace zorvane::pst
