/*
 * Reads tables out of a node's heap and converts their descriptions to and from bytes. Open parses
 * the description, checks the row layout, counts the row index's entries and locates the row
 * matrix in the heap or a subnode. RowBytes then finds one row by its position, and both RowId and
 * ReadRow build on it. ReadRow relies on the bounds Open has checked when it slices cells and
 * tests the bitmap. The last matrix block read is cached in mutable members, so even the const
 * methods change shared state.
 */
#include "pst/ltp/table_context.h"

#include "pst/ltp/bth.h"
#include "pst/ndb/database.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

namespace {
// TCINFO's fields; the column descriptions (TCOLDESC) follow them.
constexpr std::uint32_t kTypeAt = 0, kColumnCountAt = 1, kEndsAt = 2, kRowIndexAt = 10,
                        kRowsAt = 14, kDeprecatedIndexAt = 18, kColumnsAt = 22;
constexpr std::uint32_t kColumnSize = 8;
constexpr std::uint32_t kColumnTagAt = 0, kColumnOffsetAt = 4, kColumnSizeAt = 6, kColumnBitAt = 7;
}  // namespace

Result<TableInfo> ParseTableInfo(std::span<const std::uint8_t> b) {
  // The length is tested first, so the fixed fields below can be read without further checks; the
  // columns get their own check once their count is known.
  if (b.size() < kColumnsAt || b[kTypeAt] != heap_format::kClientTableContext) {
    return Status::Corruption("a table header is damaged");
  }
  TableInfo info;
  info.client = b[kTypeAt];
  const std::uint32_t column_count = b[kColumnCountAt];
  info.end_4b = LoadU16(b.data() + kEndsAt);
  info.end_2b = LoadU16(b.data() + kEndsAt + 2);
  info.end_1b = LoadU16(b.data() + kEndsAt + 4);
  info.row_size = LoadU16(b.data() + kEndsAt + 6);
  info.row_index = LoadU32(b.data() + kRowIndexAt);
  info.rows = LoadU32(b.data() + kRowsAt);
  if (b.size() < TableInfoSize(column_count)) {
    return Status::Corruption("a table header is truncated");
  }
  info.columns.reserve(column_count);
  for (std::uint32_t i = 0; i < column_count; ++i) {
    const std::uint8_t* c = b.data() + kColumnsAt + kColumnSize * i;
    info.columns.push_back({LoadU32(c + kColumnTagAt), LoadU16(c + kColumnOffsetAt),
                            c[kColumnSizeAt], c[kColumnBitAt]});
  }
  return info;
}

std::vector<std::uint8_t> EncodeTableInfo(const TableInfo& info) {
  std::vector<std::uint8_t> b(TableInfoSize(info.columns.size()), 0);
  b[kTypeAt] = info.client;
  // The count has a single byte, so a description can carry at most 255 columns.
  b[kColumnCountAt] = static_cast<std::uint8_t>(info.columns.size());
  StoreU16(b.data() + kEndsAt, info.end_4b);
  StoreU16(b.data() + kEndsAt + 2, info.end_2b);
  StoreU16(b.data() + kEndsAt + 4, info.end_1b);
  StoreU16(b.data() + kEndsAt + 6, info.row_size);
  StoreU32(b.data() + kRowIndexAt, info.row_index);
  StoreU32(b.data() + kRowsAt, info.rows);
  StoreU32(b.data() + kDeprecatedIndexAt, 0);  // hidIndex: no longer used
  for (std::size_t i = 0; i < info.columns.size(); ++i) {
    const ColumnDescription& col = info.columns[i];
    std::uint8_t* c = b.data() + kColumnsAt + kColumnSize * i;
    StoreU32(c + kColumnTagAt, col.tag);
    StoreU16(c + kColumnOffsetAt, col.offset);
    c[kColumnSizeAt] = col.size;
    c[kColumnBitAt] = col.cell_bit;
  }
  return b;
}

Result<TableContext> TableContext::Open(const Node& node) {
  const NodeDatabase& db = node.db();
  auto heap = Heap::Open(node, heap_format::kClientTableContext);
  if (!heap.ok()) return heap.status();
  TableContext tc;
  tc.node_ = node;
  tc.heap_ = std::make_shared<const Heap>(std::move(*heap));
  auto bytes = tc.heap_->Get(tc.heap_->user_root());
  if (!bytes.ok()) return bytes.status();
  auto info = ParseTableInfo(*bytes);
  // ParseTableInfo knows no database, so its message is reported again through the one being read.
  if (!info.ok()) return db.Fail(info.message());
  const std::size_t column_count = info->columns.size();
  tc.end_4b_ = info->end_4b;
  tc.end_2b_ = info->end_2b;
  tc.end_1b_ = info->end_1b;
  tc.row_size_ = info->row_size;
  const Hid row_index = info->row_index;
  const std::uint32_t rows_hnid = info->rows;
  // The cell groups must end in ascending order, and the row must have room after them for one
  // bitmap bit per column: 10 columns need (10 + 7) / 8 = 2 bytes.
  if (!(tc.end_4b_ <= tc.end_2b_ && tc.end_2b_ <= tc.end_1b_ && tc.end_1b_ <= tc.row_size_) ||
      tc.row_size_ < tc.end_1b_ + (column_count + 7) / 8) {
    return db.Fail("a table has an impossible row layout");
  }
  for (const ColumnDescription& col : info->columns) {
    // This keeps cells clear of the bitmap and each cell_bit inside it, so ReadRow can slice and
    // test bits without checking again.
    if (std::uint32_t{col.offset} + col.size > tc.end_1b_ || col.cell_bit >= column_count) {
      return db.Fail("a table column lies outside its row");
    }
  }
  tc.columns_ = std::move(info->columns);

  // The index is walked only to count its entries; rows are later read by their position in the
  // matrix, not looked up by ID.
  std::size_t indexed = 0;
  if (row_index != 0) {
    auto bth = BTreeOnHeap::Open(*tc.heap_, row_index);
    if (!bth.ok()) return bth.status();
    Status s = bth->ForEach([&](auto, auto) {
      ++indexed;
      return true;
    });
    if (!s.ok()) return s;
  }

  std::size_t capacity = 0;
  if (rows_hnid != 0 && tc.row_size_ > 0) {
    if (heap_format::IsHid(rows_hnid)) {
      auto rows = tc.heap_->Get(rows_hnid);
      if (!rows.ok()) return rows.status();
      tc.rows_in_heap_ = *rows;
      capacity = rows->size() / tc.row_size_;
    } else {
      auto sub = node.OpenSubnode(rows_hnid);
      if (!sub.ok()) return sub.status();
      auto tree = sub->OpenData();
      if (!tree.ok()) return tree.status();
      tc.rows_tree_ = std::make_shared<DataTree>(std::move(*tree));
      // Rows do not straddle blocks, so space left at a block's end goes unused: with 1000-byte
      // blocks and 300-byte rows, 3 rows fit. Zero must be refused because RowBytes divides by
      // this number.
      tc.rows_per_block_ = db.layout().max_block_data / tc.row_size_;
      if (tc.rows_per_block_ == 0) return db.Fail("a table row is larger than a block");
      for (std::size_t i = 0; i < tc.rows_tree_->block_count(); ++i) {
        // Whole rows are counted block by block, since leftovers of two blocks cannot form a row.
        capacity += tc.rows_tree_->block_size(i) / tc.row_size_;
      }
    }
  }
  // A mismatch is not fatal. With 5 rows indexed and room for 3, a warning is added and the table
  // reports 3.
  if (indexed > capacity) {
    db.AddWarning("a table lists " + std::to_string(indexed) + " rows but holds " +
                  std::to_string(capacity));
  }
  tc.row_count_ = std::min(indexed, capacity);
  return tc;
}

Result<std::span<const std::uint8_t>> TableContext::RowBytes(std::size_t index,
                                                             Block* block) const {
  if (index >= row_count_) return node_.db().Fail("table row index out of range");
  if (!rows_tree_) return rows_in_heap_.subspan(index * row_size_, row_size_);
  // With 3 rows per block, row 7 is in block 2 at place 1.
  std::size_t block_index = index / rows_per_block_;
  std::size_t in_block = index % rows_per_block_;
  // Rows are mostly read in order, many to a block: the last block read serves the next rows
  // without reading and decoding it again.
  if (block_index != cached_index_) {
    auto read = rows_tree_->ReadBlock(block_index);
    if (!read.ok()) return read.status();
    // The cache changes only after a successful read, and block and index change together, so a
    // failed read leaves the earlier pair usable.
    cached_block_ = std::move(*read);
    cached_index_ = block_index;
  }
  *block = cached_block_;
  // The total capacity does not prove that this block is long enough. If two blocks with room for
  // 3 rows hold 2 and 3, the capacity is 5, yet row 2 maps to the missing third place of block 0.
  if ((in_block + 1) * row_size_ > block->data.size()) {
    return node_.db().Fail("a table row lies outside its block");
  }
  return block->data.subspan(in_block * row_size_, row_size_);
}

Result<std::uint32_t> TableContext::RowId(std::size_t index) const {
  // Keeps the row's bytes alive until the ID has been loaded from them.
  Block block;
  auto row = RowBytes(index, &block);
  if (!row.ok()) return row.status();
  if (row->size() < 4) return node_.db().Fail("a table row is too short");
  return LoadU32(row->data());
}

Result<TableRow> TableContext::ReadRow(std::size_t index) const {
  TableRow out;
  // The block goes into the result because fixed-size values point into it; values in the heap
  // depend on out.heap instead.
  auto row = RowBytes(index, &out.block);
  if (!row.ok()) return row.status();
  const auto bytes = *row;
  out.heap = heap_;
  if (bytes.size() >= 4) out.row_id = LoadU32(bytes.data());
  const std::uint8_t* bitmap = bytes.data() + end_1b_;
  out.values.reserve(columns_.size());
  for (const ColumnDescription& col : columns_) {
    // Absent cells are skipped, so values can be shorter than the column list and must not be
    // indexed by column.
    if (!CellExists(bitmap, col.cell_bit)) continue;
    PropertyValue v;
    v.id = TagId(col.tag);
    v.type = TagType(col.tag);
    auto cell = bytes.subspan(col.offset, col.size);
    if (IsStoredInCell(v.type)) {
      // The type, not the column, sets the length: a 4-byte type in an 8-byte cell yields the
      // first 4 bytes.
      std::uint32_t size = FixedSizeOf(v.type);
      if (size > cell.size()) return node_.db().Fail("a table cell is too small for its type");
      v.data = cell.first(size);
      v.size = size;
    } else {
      if (cell.size() < 4) return node_.db().Fail("a table cell is too small for a reference");
      std::uint32_t hnid = LoadU32(cell.data());
      if (heap_format::IsHid(hnid)) {
        auto value = heap_->Get(hnid);
        if (!value.ok()) return value.status();
        v.data = *value;
        v.size = v.data.size();
      } else {
        // Only the size is fetched here. The data span stays empty, and the content is read later
        // through ReadValue or ValueStream with this table's node as owner.
        v.subnode = hnid;
        auto size = SubnodeValueSize(node_, hnid);
        if (!size.ok()) return size.status();
        v.size = *size;
      }
    }
    out.values.push_back(v);
  }
  return out;
}

}  // namespace zorvane::pst
