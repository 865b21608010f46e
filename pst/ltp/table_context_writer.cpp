#include "pst/ltp/table_context_writer.h"

#include <algorithm>
#include <cstring>

#include "pst/ltp/heap_writer.h"
#include "pst/util/endian.h"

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
    if (c.cell_bit >= columns.size() || bits[c.cell_bit]) {
      return Status::Error("a table schema has a bad cell existence bit");
    }
    bits[c.cell_bit] = true;
  }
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

Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const std::vector<TableRowCells>& rows) {
  HeapWriter heap(heap_format::kClientTableContext);
  std::vector<SubnodeEntry> subnodes;
  std::uint32_t next_subnode = 1;
  const std::size_t row_size = schema.row_size();
  std::vector<std::uint8_t> matrix(rows.size() * row_size, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;  // row ID, row number

  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::uint8_t* row = matrix.data() + r * row_size;
    bool has_id = false;
    for (const auto& [tag, bytes] : rows[r]) {
      const ColumnDescription* column = schema.Find(tag);
      if (column == nullptr) {
        return db->Fail("a table row has a value for a column the table lacks");
      }
      std::uint8_t* cell = row + column->offset;
      if (IsStoredInCell(TagType(tag))) {
        if (!bytes.empty()) {
          std::memcpy(cell, bytes.data(), std::min<std::size_t>(bytes.size(), column->size));
        }
      } else if (bytes.size() <= heap_format::kMaxAllocation) {
        auto hid = heap.Allocate(bytes);
        if (!hid.ok()) return db->Fail(hid.message());
        StoreU32(cell, *hid);
      } else {
        auto bid = db->WriteData(bytes);
        if (!bid.ok()) return bid.status();
        Nid nid = format::MakeNid(format::kNidTypeLtp, next_subnode++);
        subnodes.push_back({nid, *bid, 0});
        StoreU32(cell, nid);
      }
      row[schema.end_1b() + column->cell_bit / 8] |=
          static_cast<std::uint8_t>(0x80 >> (column->cell_bit % 8));
      if (tag == kTagLtpRowId) {
        has_id = true;
        index.emplace_back(LoadU32(bytes.data()), static_cast<std::uint32_t>(r));
      }
    }
    if (!has_id) return db->Fail("a table row has no row ID");
  }

  std::sort(index.begin(), index.end());
  std::vector<std::uint8_t> records;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (i > 0 && index[i].first == index[i - 1].first) {
      return db->Fail("two rows of a table have the same row ID");
    }
    std::uint8_t rec[8];
    StoreU32(rec, index[i].first);
    StoreU32(rec + 4, index[i].second);
    records.insert(records.end(), rec, rec + 8);
  }
  auto row_index = WriteBTreeOnHeap(&heap, 4, 4, records);
  if (!row_index.ok()) return db->Fail(row_index.message());

  std::uint32_t hnid_rows = 0;
  if (!matrix.empty() && matrix.size() <= heap_format::kMaxAllocation) {
    auto hid = heap.Allocate(matrix);
    if (!hid.ok()) return db->Fail(hid.message());
    hnid_rows = *hid;
  } else if (!matrix.empty()) {
    // Rows never straddle two blocks of the row matrix.
    std::size_t per_block = db->layout().max_block_data / row_size;
    DataTreeWriter tree(db);
    for (std::size_t start = 0; start < rows.size(); start += per_block) {
      std::size_t n = std::min(per_block, rows.size() - start);
      if (Status s = tree.Append(std::span(matrix).subspan(start * row_size, n * row_size));
          !s.ok()) {
        return s;
      }
      if (Status s = tree.EndBlock(); !s.ok()) return s;
    }
    auto bid = tree.Finish();
    if (!bid.ok()) return bid.status();
    Nid nid = format::MakeNid(format::kNidTypeLtp, next_subnode++);
    subnodes.push_back({nid, *bid, 0});
    hnid_rows = nid;
  }

  const auto& columns = schema.columns();
  std::vector<std::uint8_t> info(22 + 8 * columns.size(), 0);
  info[0] = heap_format::kClientTableContext;
  info[1] = static_cast<std::uint8_t>(columns.size());
  StoreU16(info.data() + 2, schema.end_4b());
  StoreU16(info.data() + 4, schema.end_2b());
  StoreU16(info.data() + 6, schema.end_1b());
  StoreU16(info.data() + 8, schema.row_size());
  StoreU32(info.data() + 10, *row_index);
  StoreU32(info.data() + 14, hnid_rows);
  StoreU32(info.data() + 18, 0);  // hidIndex: deprecated
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::uint8_t* c = info.data() + 22 + 8 * i;
    StoreU32(c, columns[i].tag);
    StoreU16(c + 4, columns[i].offset);
    c[6] = columns[i].size;
    c[7] = columns[i].cell_bit;
  }
  auto info_hid = heap.Allocate(info);
  if (!info_hid.ok()) return db->Fail(info_hid.message());
  heap.set_user_root(*info_hid);

  std::sort(subnodes.begin(), subnodes.end(),
            [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  NodeContents out;
  auto data = WriteHeapBlocks(db, heap.Finish());
  if (!data.ok()) return data.status();
  out.data = *data;
  auto sub = db->WriteSubnodes(subnodes);
  if (!sub.ok()) return sub.status();
  out.subnodes = *sub;
  return out;
}

}  // namespace zorvane::pst
