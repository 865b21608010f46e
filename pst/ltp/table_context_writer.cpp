#include "pst/ltp/table_context_writer.h"

#include <algorithm>

#include "pst/ltp/heap_writer.h"
#include "pst/ltp/table_row_layout.h"

namespace zorvane::pst {

using table_writing::LayOutRow;
using table_writing::TableInfoFor;

namespace table_writing {

// A table's description (TCINFO) for `schema`, its row index at `row_index` and rows at `rows`.
std::vector<std::uint8_t> TableInfoFor(const TableSchema& schema, Hid row_index,
                                       std::uint32_t rows) {
  TableInfo info;
  info.end_4b = schema.end_4b();
  info.end_2b = schema.end_2b();
  info.end_1b = schema.end_1b();
  info.row_size = schema.row_size();
  info.row_index = row_index;
  info.rows = rows;
  info.columns = schema.columns();
  return EncodeTableInfo(info);
}

}  // namespace table_writing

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
  auto info_slot = heap.Reserve(TableInfoSize(columns.size()));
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

  auto allocate = [&](std::span<const std::uint8_t> bytes) -> Result<Hid> {
    auto hid = heap.Allocate(bytes);
    if (!hid.ok()) return db->Fail(hid.message());
    return hid;
  };
  for (std::size_t r = 0; r < row_count; ++r) {
    if (!matrix_in_heap && r > 0 && r % per_block == 0) {
      matrix.resize(block_size, 0);
      if (Status s = tree->Append(matrix); !s.ok()) return s;
      if (Status s = tree->EndBlock(); !s.ok()) return s;
      matrix.clear();
    }
    matrix.resize(matrix.size() + row_size, 0);
    std::uint8_t* row = matrix.data() + matrix.size() - row_size;
    auto id = LayOutRow(db, schema, rows, r, row, allocate, &subnodes, &next_subnode);
    if (!id.ok()) return id.status();
    index.emplace_back(*id, static_cast<std::uint32_t>(r));
  }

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
  std::vector<std::uint8_t> info = TableInfoFor(schema, *row_index, hnid_rows);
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
