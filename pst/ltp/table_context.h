// TableContext: a table stored in a heap-on-node (folder hierarchy and contents tables,
// recipient and attachment tables): column descriptions, a row index and a row matrix held in
// the heap or in a subnode.
//
// Rows are read one at a time; a TableRow keeps the storage its values point into, so rows
// can be held while others are read. Memory stays bounded by one row block per row held.
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/property_value.h"

namespace zorvane::pst {

struct ColumnDescription {
  PropertyTag tag = 0;
  std::uint16_t offset = 0;   // ibData: where the cell starts in a row
  std::uint8_t size = 0;      // cbData
  std::uint8_t cell_bit = 0;  // iBit: the column's bit in the cell existence bitmap
};

// TCINFO: a table's description, at its heap's user root.
struct TableInfo {
  std::uint8_t client = heap_format::kClientTableContext;  // bType
  // Where the cells of 8 and 4, 2 and 1 bytes end, and the row with its cell existence bitmap.
  std::uint16_t end_4b = 0, end_2b = 0, end_1b = 0, row_size = 0;
  Hid row_index = 0;       // hidRowIndex: a BTree-on-heap of (row ID, row number)
  std::uint32_t rows = 0;  // hnidRows: the row matrix, in the heap or in a subnode
  std::vector<ColumnDescription> columns;
};
inline constexpr std::size_t TableInfoSize(std::size_t columns) { return 22 + 8 * columns; }
// Fails when `bytes` is shorter than its column count says or is not a table's description.
Result<TableInfo> ParseTableInfo(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeTableInfo(const TableInfo& info);

// The cell existence bitmap that ends each row (at TableInfo::end_1b): one bit per column, by
// its cell_bit, the most significant bit of the first byte first.
inline bool CellExists(const std::uint8_t* bitmap, std::uint8_t cell_bit) {
  return (bitmap[cell_bit / 8] & (0x80 >> (cell_bit % 8))) != 0;
}
inline void MarkCellExists(std::uint8_t* bitmap, std::uint8_t cell_bit) {
  bitmap[cell_bit / 8] |= static_cast<std::uint8_t>(0x80 >> (cell_bit % 8));
}

struct TableRow {
  std::uint32_t row_id = 0;
  std::vector<PropertyValue> values;  // existing cells only, in column order
  std::shared_ptr<const Heap> heap;   // keeps value bytes alive
  Block block;                        // the row block the fixed cells point into
};

class TableContext {
 public:
  TableContext() = default;
  static Result<TableContext> Open(const Node& node);

  const Node& node() const { return node_; }
  const std::vector<ColumnDescription>& columns() const { return columns_; }
  std::size_t row_count() const { return row_count_; }
  // Row `index` in table order (0-based).
  Result<TableRow> ReadRow(std::size_t index) const;
  // Only the row ID (the first column) of row `index`; cheaper than ReadRow.
  Result<std::uint32_t> RowId(std::size_t index) const;

 private:
  Result<std::span<const std::uint8_t>> RowBytes(std::size_t index, Block* block) const;

  Node node_;
  std::shared_ptr<const Heap> heap_;
  std::vector<ColumnDescription> columns_;
  std::uint16_t end_4b_ = 0, end_2b_ = 0, end_1b_ = 0, row_size_ = 0;
  std::size_t row_count_ = 0;
  // Row matrix: in the heap (`rows_in_heap_`) or in a subnode's data tree.
  std::span<const std::uint8_t> rows_in_heap_;
  std::shared_ptr<DataTree> rows_tree_;
  std::size_t rows_per_block_ = 0;
  mutable Block cached_block_;  // the row-matrix block read last, shared with the rows read from it
  mutable std::size_t cached_index_ = static_cast<std::size_t>(-1);
};

}  // namespace zorvane::pst
