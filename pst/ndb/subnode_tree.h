// SubnodeTree: the private nodes of a node (recipient and attachment tables, attachments, large
// property values), read from its SLBLOCK or SIBLOCK tree.
//
// The tree is read whole when opened (it is small next to the data it indexes) and kept sorted
// for lookups. Used from one thread at a time, like its NodeDatabase.
#pragma once

#include <cstdint>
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
