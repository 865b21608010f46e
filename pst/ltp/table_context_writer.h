// TableSchema and WriteTableContext: a table (folder hierarchy or contents, recipients,
// attachments) written as a table context: column descriptions, a row index, and a row matrix
// in the heap when it is small or in a subnode of the node when it is not.
//
// A schema fixes where each column's cell lies in a row, so tables written from one schema
// share a layout with the templates they copy. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/status.h"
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

 private:
  std::vector<ColumnDescription> columns_;  // sorted by tag
  std::uint16_t end_4b_ = 0, end_2b_ = 0, end_1b_ = 0, end_bitmap_ = 0;
};

// One row: its cells as (tag, stored bytes); PidTagLtpRowId (0x67F2) must be among them.
using TableRowCells = std::vector<std::pair<PropertyTag, std::vector<std::uint8_t>>>;

inline constexpr PropertyTag kTagLtpRowId = 0x67F20003;
inline constexpr PropertyTag kTagLtpRowVersion = 0x67F30003;

// Writes the table; rows keep the order given. Cells whose tag is not a column are an error.
Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const std::vector<TableRowCells>& rows);

}  // namespace zorvane::pst
