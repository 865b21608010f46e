// TableSchema: where each column's cell lies in a table's rows, either copied from an existing
// table or laid out for a set of tags (row ID and version first, then by size, as the format
// wants). Tables written from one schema share a layout with the templates they copy. Plain
// value; one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/status.h"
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

}  // namespace zorvane::pst
