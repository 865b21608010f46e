// Handing out block and node IDs, and the node B-tree's entries.
#include <algorithm>
#include <array>

#include "pst/ndb/database_writer.h"

namespace zorvane::pst {

namespace {

// Hands out BIDs and NIDs from counters and replaces node entries. When appending, the trees are
// asked too; a failed lookup ends that search with failure_ set, which must be tested before the
// ID is used.
constexpr const format::Layout& kLayout = format::kUnicodeLayout;

}  // namespace

// With next_bid_ at 0x104, a data block gets 0x104 or an internal one 0x106, and the counter moves
// to 0x108 either way.
Bid NodeDatabaseWriter::NextBid(bool internal) {
  const Bid flag = internal ? format::kBidInternalBit : 0;
  Bid bid = next_bid_ | flag;
  next_bid_ += 4;
  // A file appended to may hold BIDs past its header's counter: those are never handed out again.
  while (appending_ && failure_.ok() && BidTaken(bid)) {
    bid = next_bid_ | flag;
    next_bid_ += 4;
  }
  return bid;
}

Nid NodeDatabaseWriter::AllocateNid(std::uint8_t type) {
  Nid nid = format::MakeNid(type, ++nid_counters_[type & 0x1F]);
  while (appending_ && failure_.ok() && NidTaken(nid)) {
    nid = format::MakeNid(type, ++nid_counters_[type & 0x1F]);
  }
  return nid;
}

void NodeDatabaseWriter::NoteNidUsed(Nid nid) {
  std::uint32_t& counter = nid_counters_[format::NidType(nid)];
  counter = std::max(counter, format::NidIndex(nid));
}

Result<std::optional<NodeEntry>> NodeDatabaseWriter::FindNode(Nid nid) {
  auto found = nbt_->Find(nid);
  if (!found.ok()) return Fail(found.message());
  if (!found->has_value()) return std::optional<NodeEntry>();
  return std::optional<NodeEntry>(ParseNodeEntry(**found, layout()));
}

// The new entry takes over references the caller holds, and the old entry's are released. An entry
// that keeps an old BID needs an AddRef first: at a count of 2, Release would free a block still
// in use.
Status NodeDatabaseWriter::PutNode(const NodeEntry& entry) {
  if (!failure_.ok()) return failure_;
  auto old = FindNode(entry.nid);
  if (!old.ok()) return old.status();
  std::array<std::uint8_t, kLayout.nbtentry_size> bytes;
  EncodeNodeEntry(entry, layout(), bytes);
  if (Status s = nbt_->Put(bytes); !s.ok()) return Fail(s.message());
  NoteNidUsed(entry.nid);
  if (old->has_value()) {
    if (Status s = Release((*old)->data_bid); !s.ok()) return s;
    if (Status s = Release((*old)->subnode_bid); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace zorvane::pst
