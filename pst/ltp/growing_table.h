// GrowingTable: a table context that grows commit after commit, each Append writing only what
// changed (see below). One thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/packed_rows.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/table_schema.h"
#include "pst/ndb/subnode_tree.h"

namespace zorvane::pst {

// A table that grows commit after commit (a large folder's contents) without being held in
// memory or written whole each time. Rows are only ever added; each Append writes the table
// anew for its node while keeping, by reference, every block that did not change: the rows'
// values stay in the heap blocks they went to, the full blocks of the row matrix stay, and only
// the heap's first block, the bitmap block of each group of heap blocks that changed, the last
// row-matrix block and the row index are written again, besides the new rows. The row index
// (8 bytes a row) and a few bytes for each 8 KB block are held between calls: about 8.3 MB
// for a million rows. Values of new rows start a fresh heap block, so the row index, which
// follows them, can be dropped and written again behind the next ones.
//
// The state belongs to one table node; one thread at a time. After a failed Append the object
// refuses further calls.
class GrowingTable {
 public:
  // The first Append must bring the table past this many rows, so its row index has more than
  // one level, as a table of that size does in Outlook's files.
  static constexpr std::size_t kMinRows = heap_format::kMaxAllocation / 8;

  // Adds `rows` (none of whose IDs the table holds) after the rows it has, and returns the
  // node's new contents; the caller puts them in the node, which releases the old ones.
  Result<NodeContents> Append(NodeDatabaseWriter* db, const TableSchema& schema,
                              const PackedRows& rows);
  // Takes out the row with this ID at once and returns its bytes (empty when the table has no
  // such row): the last row moves into its place, so only one or two row blocks are written
  // again. Its values stay in the heap unused. The next Append writes the node.
  Result<std::vector<std::uint8_t>> Remove(NodeDatabaseWriter* db, const TableSchema& schema,
                                           std::uint32_t row_id);
  bool Contains(std::uint32_t row_id) const;
  std::size_t row_count() const { return row_count_; }
  std::size_t memory_bytes() const;

 private:
  struct Block {
    Bid bid = 0;
    std::uint16_t size = 0;
    bool fresh = false;  // written by the current Append (so its reference is new)
  };
  // Puts a row block in place of `at` (or drops it when `bytes` is empty), giving back the
  // reference of a block no tree holds yet.
  Status ReplaceRowBlock(NodeDatabaseWriter* db, std::size_t at, std::vector<std::uint8_t> bytes);

  bool broken_ = false;
  std::size_t row_count_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index_;  // row ID, row number; sorted
  std::vector<Block> heap_;                                     // heap block i
  std::vector<std::uint8_t> fill_levels_;                       // of heap block i
  std::size_t value_blocks_ = 0;  // heap blocks [0, this) hold values; the rest the row index
  std::vector<Block> matrix_;     // the row matrix's blocks, all but the last full
  std::vector<SubnodeEntry> value_subnodes_;  // values too large for the heap
  std::uint32_t next_subnode_ = 1;
  Nid matrix_nid_ = 0;
};

}  // namespace zorvane::pst
