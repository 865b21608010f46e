// DataTreeWriter: data of unknown length written block by block into a node database being
// written, with the XBLOCK (or XXBLOCK) tree above the blocks built at the end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ndb/block.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

class NodeDatabaseWriter;

// Writes data of unknown length block by block, keeping only the BIDs of one XBLOCK's worth of
// leaves in memory; Finish() builds the tree above them. For values that must not be held in
// memory whole. One thread at a time, and only while the NodeDatabaseWriter lives.
class DataTreeWriter {
 public:
  explicit DataTreeWriter(NodeDatabaseWriter* db);
  DataTreeWriter(const DataTreeWriter&) = delete;
  DataTreeWriter& operator=(const DataTreeWriter&) = delete;

  Status Append(std::span<const std::uint8_t> data);
  // Ends the current leaf and adds `block` as the next one, carried as it is where it can be.
  Status AppendEncodedBlock(const EncodedBlock& block);
  // Ends the current leaf and adds a block already written (`size` bytes of data) as the next
  // one; the tree takes over one reference to it, so a block kept from an older tree needs an
  // AddRef first.
  Status AppendWrittenBlock(Bid bid, std::uint32_t size);
  // Ends the current leaf early, so the next bytes start a new block (rows of a table never
  // straddle two blocks).
  Status EndBlock();
  // The root BID (0 when nothing was written).
  Result<Bid> Finish();
  std::uint64_t size() const { return total_; }

 private:
  Status FlushXBlock();
  NodeDatabaseWriter* db_;
  std::vector<std::uint8_t> buffer_;
  std::vector<Bid> leaves_;
  std::vector<Bid> xblocks_;
  std::uint64_t total_ = 0;
  std::uint64_t leaves_bytes_ = 0;  // bytes under leaves_
  std::vector<std::uint64_t> xblock_bytes_;
};

}  // namespace zorvane::pst
