/*
 * Works out where each cell of a table row lies and how long the row is. FromTags places cells for
 * a bare set of tags and hands them to FromColumns, which takes columns already placed, checks
 * their existence bits and derives the end of each size group. Row writers then use Find to locate
 * a value's cell and end_1b to reach the existence bitmap behind the cells.
 */
#include "pst/ltp/table_schema.h"

#include <algorithm>

namespace zorvane::pst {

Result<TableSchema> TableSchema::FromColumns(std::vector<ColumnDescription> columns) {
  TableSchema schema;
  std::sort(columns.begin(), columns.end(),
            [](const ColumnDescription& a, const ColumnDescription& b) { return a.tag < b.tag; });
  std::vector<bool> bits(columns.size(), false);
  for (const ColumnDescription& c : columns) {
    std::uint16_t end = static_cast<std::uint16_t>(c.offset + c.size);
    if (c.size >= 4) {
      schema.end_4b_ = std::max(schema.end_4b_, end);
    } else if (c.size == 2) {
      schema.end_2b_ = std::max(schema.end_2b_, end);
    } else {
      schema.end_1b_ = std::max(schema.end_1b_, end);
    }
    // For n columns the bits must be 0 to n-1, each used once, or two cells would share a bit or
    // one would fall outside the bitmap.
    if (c.cell_bit >= columns.size() || bits[c.cell_bit]) {
      return Status::Error("a table schema has a bad cell existence bit");
    }
    bits[c.cell_bit] = true;
  }
  // An empty group ends where the one before it does: with four-byte cells up to 12, none of two
  // bytes and one flag, the ends are 12, 12 and 13.
  schema.end_2b_ = std::max(schema.end_2b_, schema.end_4b_);
  schema.end_1b_ = std::max(schema.end_1b_, schema.end_2b_);
  schema.end_bitmap_ = static_cast<std::uint16_t>(schema.end_1b_ + (columns.size() + 7) / 8);
  schema.columns_ = std::move(columns);
  return schema;
}

const ColumnDescription* TableSchema::Find(PropertyTag tag) const {
  for (const ColumnDescription& c : columns_) {
    if (c.tag == tag) return &c;
  }
  return nullptr;
}

Result<TableSchema> TableSchema::FromTags(std::vector<PropertyTag> tags) {
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  // These two are placed by hand below, so a caller's own copies must not give them a second cell.
  std::erase(tags, kTagLtpRowId);
  std::erase(tags, kTagLtpRowVersion);
  if (tags.size() + 2 > 255) return Status::Error("a table with more than 255 columns");
  auto cell_size = [](PropertyTag tag) -> std::uint8_t {
    std::uint16_t type = TagType(tag);
    if (!IsStoredInCell(type)) return 4;  // an HNID
    return static_cast<std::uint8_t>(FixedSizeOf(type));
  };
  std::vector<ColumnDescription> columns;
  columns.push_back({kTagLtpRowId, 0, 4, 0});
  columns.push_back({kTagLtpRowVersion, 4, 4, 1});
  std::uint16_t offset = 8;
  std::uint8_t bit = 2;
  // Eight- and four-byte cells first, then two-byte, then one-byte ones.
  for (std::uint8_t wanted : {std::uint8_t{8}, std::uint8_t{4}, std::uint8_t{2}, std::uint8_t{1}}) {
    for (PropertyTag tag : tags) {
      std::uint8_t size = cell_size(tag);
      if (size != wanted) continue;
      columns.push_back({tag, offset, size, bit++});
      offset = static_cast<std::uint16_t>(offset + size);
    }
  }
  return FromColumns(std::move(columns));
}

}  // namespace zorvane::pst
