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

Result<TableSchema> TableSchema::FromTags(std::vector<PropertyTag> tags) {
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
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

void PackedRows::Append(std::span<const TableCell> cells, std::uint8_t mark) {
  Row row{0, mark, bytes_.size(), 0};
  for (const TableCell& cell : cells) {
    std::uint8_t head[8];
    std::uint32_t size =
        cell.written != 0 ? kWritten : static_cast<std::uint32_t>(cell.bytes.size());
    std::memcpy(head, &cell.tag, 4);
    std::memcpy(head + 4, &size, 4);
    bytes_.insert(bytes_.end(), head, head + 8);
    if (cell.written != 0) {
      std::uint8_t bid[8];
      std::memcpy(bid, &cell.written, 8);
      bytes_.insert(bytes_.end(), bid, bid + 8);
    } else {
      bytes_.insert(bytes_.end(), cell.bytes.begin(), cell.bytes.end());
    }
    if (cell.tag == kTagLtpRowId && cell.bytes.size() >= 4) row.id = LoadU32(cell.bytes.data());
  }
  row.end = bytes_.size();
  rows_.push_back(row);
}

std::optional<std::uint8_t> PackedRows::Remove(std::uint32_t row_id) {
  for (std::size_t i = rows_.size(); i-- > 0;) {
    if (rows_[i].id != row_id) continue;
    Row gone = rows_[i];
    std::size_t length = gone.end - gone.start;
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(gone.start),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(gone.end));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    for (std::size_t j = i; j < rows_.size(); ++j) {
      rows_[j].start -= length;
      rows_[j].end -= length;
    }
    return gone.mark;
  }
  return std::nullopt;
}

void PackedRows::Clear() {
  rows_.clear();
  bytes_.clear();
}

Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const std::vector<TableRowCells>& rows) {
  PackedRows packed;
  std::vector<TableCell> cells;
  for (const TableRowCells& row : rows) {
    cells.clear();
    for (const auto& [tag, bytes] : row) cells.push_back({tag, bytes, 0});
    packed.Append(cells);
  }
  return WriteTableContext(db, schema, packed);
}

Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const PackedRows& rows) {
  HeapWriter heap(heap_format::kClientTableContext);
  std::vector<SubnodeEntry> subnodes;
  std::uint32_t next_subnode = 1;
  const std::size_t row_size = schema.row_size();
  const std::size_t row_count = rows.size();
  const auto& columns = schema.columns();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;  // row ID, row number
  index.reserve(row_count);

  // Outlook's order of a table's heap: the row index's header (HID 0x20), the table's own
  // description (0x40), the row index's records, the row matrix when it lives in the heap, and
  // then the values. Readers that find the table by those first HIDs need it; the slots are
  // taken now and filled once the rows are known.
  auto header_slot = heap.Reserve(8);
  if (!header_slot.ok()) return db->Fail(header_slot.message());
  auto info_slot = heap.Reserve(22 + 8 * columns.size());
  if (!info_slot.ok()) return db->Fail(info_slot.message());
  Hid records_slot = 0;
  if (row_count > 0 && row_count * 8 <= heap_format::kMaxAllocation) {
    auto slot = heap.Reserve(row_count * 8);
    if (!slot.ok()) return db->Fail(slot.message());
    records_slot = *slot;
  }

  // A small matrix lives in the heap; a large one goes to a subnode block by block, rows never
  // straddling two blocks, so only one block of rows is in memory at a time. Every block but the
  // last is filled up with zeros to the full block size: readers find row n in block
  // n / rows-per-block at that block's start, and take a shorter block for a damaged file.
  const bool matrix_in_heap = row_count * row_size <= heap_format::kMaxHeapRowMatrix;
  const std::size_t block_size = db->layout().max_block_data;
  const std::size_t per_block = block_size / row_size;
  Hid matrix_slot = 0;
  if (matrix_in_heap && row_count > 0) {
    auto slot = heap.Reserve(row_count * row_size);
    if (!slot.ok()) return db->Fail(slot.message());
    matrix_slot = *slot;
  }
  std::vector<std::uint8_t> matrix;
  matrix.reserve(matrix_in_heap ? row_count * row_size : block_size);
  std::optional<DataTreeWriter> tree;
  if (!matrix_in_heap) tree.emplace(db);

  Status failure = Status::Ok();
  for (std::size_t r = 0; r < row_count && failure.ok(); ++r) {
    if (!matrix_in_heap && r > 0 && r % per_block == 0) {
      matrix.resize(block_size, 0);
      if (Status s = tree->Append(matrix); !s.ok()) return s;
      if (Status s = tree->EndBlock(); !s.ok()) return s;
      matrix.clear();
    }
    matrix.resize(matrix.size() + row_size, 0);
    std::uint8_t* row = matrix.data() + matrix.size() - row_size;
    bool has_id = false;
    rows.ForEachCell(r, [&](const TableCell& c) {
      if (!failure.ok()) return;
      const ColumnDescription* column = schema.Find(c.tag);
      if (column == nullptr) {
        failure = db->Fail("a table row has a value for a column the table lacks");
        return;
      }
      std::uint8_t* cell = row + column->offset;
      if (c.written != 0) {
        if (Status s = db->AddRef(c.written); !s.ok()) {
          failure = s;
          return;
        }
        Nid nid = format::MakeNid(format::kNidTypeLtp, next_subnode++);
        subnodes.push_back({nid, c.written, 0});
        StoreU32(cell, nid);
      } else if (IsStoredInCell(TagType(c.tag))) {
        if (!c.bytes.empty()) {
          std::memcpy(cell, c.bytes.data(), std::min<std::size_t>(c.bytes.size(), column->size));
        }
      } else if (c.bytes.empty()) {
        StoreU32(cell, 0);  // an empty value has no allocation, as Outlook writes it
      } else if (c.bytes.size() <= heap_format::kMaxHeapValue) {
        auto hid = heap.Allocate(c.bytes);
        if (!hid.ok()) {
          failure = db->Fail(hid.message());
          return;
        }
        StoreU32(cell, *hid);
      } else {
        auto bid = db->WriteData(c.bytes);
        if (!bid.ok()) {
          failure = bid.status();
          return;
        }
        Nid nid = format::MakeNid(format::kNidTypeLtp, next_subnode++);
        subnodes.push_back({nid, *bid, 0});
        StoreU32(cell, nid);
      }
      row[schema.end_1b() + column->cell_bit / 8] |=
          static_cast<std::uint8_t>(0x80 >> (column->cell_bit % 8));
      if (c.tag == kTagLtpRowId && c.bytes.size() >= 4) {
        has_id = true;
        index.emplace_back(LoadU32(c.bytes.data()), static_cast<std::uint32_t>(r));
      }
    });
    if (failure.ok() && !has_id) failure = db->Fail("a table row has no row ID");
  }
  if (!failure.ok()) return failure;

  std::sort(index.begin(), index.end());
  std::vector<std::uint8_t> records(index.size() * 8);
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (i > 0 && index[i].first == index[i - 1].first) {
      return db->Fail("two rows of a table have the same row ID");
    }
    StoreU32(records.data() + 8 * i, index[i].first);
    StoreU32(records.data() + 8 * i + 4, index[i].second);
  }
  auto row_index = WriteBTreeOnHeap(&heap, 4, 4, records, *header_slot, records_slot);
  if (!row_index.ok()) return db->Fail(row_index.message());

  std::uint32_t hnid_rows = 0;
  if (matrix_slot != 0) {
    if (Status s = heap.Fill(matrix_slot, matrix); !s.ok()) return db->Fail(s.message());
    hnid_rows = matrix_slot;
  } else if (!matrix_in_heap) {
    if (Status s = tree->Append(matrix); !s.ok()) return s;
    auto bid = tree->Finish();
    if (!bid.ok()) return bid.status();
    Nid nid = format::MakeNid(format::kNidTypeLtp, next_subnode++);
    subnodes.push_back({nid, *bid, 0});
    hnid_rows = nid;
  }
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
  if (Status s = heap.Fill(*info_slot, info); !s.ok()) return db->Fail(s.message());
  heap.set_user_root(*info_slot);

  std::sort(subnodes.begin(), subnodes.end(),
            [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  NodeContents out;
  auto data = WriteHeapBlocks(db, heap.Finish(), &out.data_size);
  if (!data.ok()) return data.status();
  out.data = *data;
  auto sub = db->WriteSubnodes(subnodes);
  if (!sub.ok()) return sub.status();
  out.subnodes = *sub;
  return out;
}

}  // namespace zorvane::pst
