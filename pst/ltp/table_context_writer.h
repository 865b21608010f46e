// TableSchema and WriteTableContext: a table (folder hierarchy or contents, recipients,
// attachments) written as a table context: column descriptions, a row index, and a row matrix
// in the heap when it is small or in a subnode of the node when it is not.
//
// A schema fixes where each column's cell lies in a row, so tables written from one schema
// share a layout with the templates they copy. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/property_types.h"
#include "pst/ltp/table_context.h"

namespace zorvane::pst {

class TableSchema {
 public:
  TableSchema() = default;
  // Columns with their cells already placed (as copied from an existing table).
  static Result<TableSchema> FromColumns(std::vector<ColumnDescription> columns);

  const std::vector<ColumnDescription>& columns() const { return columns_; }
  std::uint16_t row_size() const { return end_bitmap_; }
  std::uint16_t end_4b() const { return end_4b_; }
  std::uint16_t end_2b() const { return end_2b_; }
  std::uint16_t end_1b() const { return end_1b_; }
  const ColumnDescription* Find(PropertyTag tag) const;
  // Lays out columns for these tags (row ID and version first, then by size, as the format
  // wants): for tables whose columns are those of their source rather than of a template.
  static Result<TableSchema> FromTags(std::vector<PropertyTag> tags);

 private:
  std::vector<ColumnDescription> columns_;  // sorted by tag
  std::uint16_t end_4b_ = 0, end_2b_ = 0, end_1b_ = 0, end_bitmap_ = 0;
};

// One row: its cells as (tag, stored bytes); its row ID (kTagLtpRowId) must be among them.
using TableRowCells = std::vector<std::pair<PropertyTag, std::vector<std::uint8_t>>>;

// One cell handed to a table: its stored bytes, or a value already written as a data tree
// (`written`, for values too large to hold), of which the table takes its own reference.
struct TableCell {
  PropertyTag tag = 0;
  std::span<const std::uint8_t> bytes;
  Bid written = 0;
};

// Rows kept for a table that is written again and again (a folder's contents, rewritten at
// every commit): all cells of all rows in one buffer, a few dozen bytes of overhead per row and
// no allocation per cell. Each row carries a byte of its owner's (`mark`). Plain value.
class PackedRows {
 public:
  // Appends a row; its cells must include PidTagLtpRowId.
  void Append(std::span<const TableCell> cells, std::uint8_t mark = 0);
  // Removes the row with this ID (the newest rows are searched first) and returns its mark.
  std::optional<std::uint8_t> Remove(std::uint32_t row_id);
  // Appends row `row` of `other` as it stands.
  void Append(const PackedRows& other, std::size_t row);
  // Empties the rows and gives their memory back.
  void Clear();

  std::size_t size() const { return rows_.size(); }
  std::uint32_t row_id(std::size_t row) const { return rows_[row].id; }
  std::uint8_t mark(std::size_t row) const { return rows_[row].mark; }
  std::size_t memory_bytes() const { return bytes_.capacity() + rows_.capacity() * sizeof(Row); }
  // Calls visit(const TableCell&) for each cell of the row, in the order given.
  template <typename Visit>
  void ForEachCell(std::size_t row, Visit&& visit) const;

 private:
  struct Row {
    std::uint32_t id;
    std::uint8_t mark;
    std::size_t start, end;  // in bytes_
  };
  // Each cell: tag (4), size (4; kWritten for a data tree) and the bytes or the BID (8).
  static constexpr std::uint32_t kWritten = 0xFFFFFFFF;
  std::vector<Row> rows_;
  std::vector<std::uint8_t> bytes_;
};

// Writes the table; rows keep the order given. Cells whose tag is not a column are an error.
Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const std::vector<TableRowCells>& rows);
Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const PackedRows& rows);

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

template <typename Visit>
void PackedRows::ForEachCell(std::size_t row, Visit&& visit) const {
  const std::uint8_t* p = bytes_.data() + rows_[row].start;
  const std::uint8_t* end = bytes_.data() + rows_[row].end;
  while (p < end) {
    TableCell cell;
    std::uint32_t size;
    std::memcpy(&cell.tag, p, 4);
    std::memcpy(&size, p + 4, 4);
    p += 8;
    if (size == kWritten) {
      std::memcpy(&cell.written, p, 8);
      p += 8;
    } else {
      cell.bytes = std::span(p, size);
      p += size;
    }
    visit(cell);
  }
}

}  // namespace zorvane::pst
