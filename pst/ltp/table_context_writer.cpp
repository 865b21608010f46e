#include "pst/ltp/table_context_writer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "pst/ltp/bth.h"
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

void PackedRows::Append(const PackedRows& other, std::size_t row) {
  const Row& from = other.rows_[row];
  Row to{from.id, from.mark, bytes_.size(), 0};
  bytes_.insert(bytes_.end(), other.bytes_.begin() + static_cast<std::ptrdiff_t>(from.start),
                other.bytes_.begin() + static_cast<std::ptrdiff_t>(from.end));
  to.end = bytes_.size();
  rows_.push_back(to);
}

void PackedRows::Clear() {
  std::vector<Row>().swap(rows_);
  std::vector<std::uint8_t>().swap(bytes_);
}

namespace {

// Lays out row `r` of `rows` in `row` (zeroed, schema.row_size() bytes): fixed values in their
// cells, others as an allocation from `allocate` (a Result<Hid>(span) callable) or, when too
// large for the heap, as a subnode added to `subnodes`. Returns the row's ID.
template <typename Allocate>
Result<std::uint32_t> LayOutRow(NodeDatabaseWriter* db, const TableSchema& schema,
                                const PackedRows& rows, std::size_t r, std::uint8_t* row,
                                Allocate&& allocate, std::vector<SubnodeEntry>* subnodes,
                                std::uint32_t* next_subnode) {
  Status failure = Status::Ok();
  std::optional<std::uint32_t> id;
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
      Nid nid = format::MakeNid(format::kNidTypeLtp, (*next_subnode)++);
      subnodes->push_back({nid, c.written, 0});
      StoreU32(cell, nid);
    } else if (IsStoredInCell(TagType(c.tag))) {
      if (!c.bytes.empty()) {
        std::memcpy(cell, c.bytes.data(), std::min<std::size_t>(c.bytes.size(), column->size));
      }
    } else if (c.bytes.empty()) {
      StoreU32(cell, 0);  // an empty value has no allocation, as Outlook writes it
    } else if (c.bytes.size() <= heap_format::kMaxHeapValue) {
      Result<Hid> hid = allocate(c.bytes);
      if (!hid.ok()) {
        failure = hid.status();
        return;
      }
      StoreU32(cell, *hid);
    } else {
      auto bid = db->WriteData(c.bytes);
      if (!bid.ok()) {
        failure = bid.status();
        return;
      }
      Nid nid = format::MakeNid(format::kNidTypeLtp, (*next_subnode)++);
      subnodes->push_back({nid, *bid, 0});
      StoreU32(cell, nid);
    }
    MarkCellExists(row + schema.end_1b(), column->cell_bit);
    if (c.tag == kTagLtpRowId && c.bytes.size() >= 4) id = LoadU32(c.bytes.data());
  });
  if (!failure.ok()) return failure;
  if (!id) return db->Fail("a table row has no row ID");
  return *id;
}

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

}  // namespace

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

bool GrowingTable::Contains(std::uint32_t row_id) const {
  auto it =
      std::lower_bound(index_.begin(), index_.end(), std::make_pair(row_id, std::uint32_t{0}));
  return it != index_.end() && it->first == row_id;
}

Status GrowingTable::ReplaceRowBlock(NodeDatabaseWriter* db, std::size_t at,
                                     std::vector<std::uint8_t> bytes) {
  const Block old = matrix_[at];
  if (bytes.empty()) {
    matrix_.erase(matrix_.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    auto bid = db->WriteBlock(bytes);
    if (!bid.ok()) return bid.status();
    matrix_[at] = {*bid, static_cast<std::uint16_t>(bytes.size()), true};
  }
  // A block no tree holds yet has only the reference its writing gave it.
  return old.fresh ? db->Release(old.bid) : Status::Ok();
}

Result<std::vector<std::uint8_t>> GrowingTable::Remove(NodeDatabaseWriter* db,
                                                       const TableSchema& schema,
                                                       std::uint32_t row_id) {
  if (broken_) return db->Fail("a table that failed to be written was changed again");
  auto it =
      std::lower_bound(index_.begin(), index_.end(), std::make_pair(row_id, std::uint32_t{0}));
  if (it == index_.end() || it->first != row_id) return std::vector<std::uint8_t>();
  const std::size_t row_size = schema.row_size();
  const std::size_t per_block = row_size == 0 ? 0 : db->layout().max_block_data / row_size;
  const ColumnDescription* id_column = schema.Find(kTagLtpRowId);
  if (per_block == 0 || id_column == nullptr || id_column->size < 4 || row_count_ == 0 ||
      matrix_.size() != (row_count_ + per_block - 1) / per_block) {
    return db->Fail("a growing table's rows are not as they were written");
  }
  broken_ = true;  // until this call has gone through
  const std::size_t at = it->second, last = row_count_ - 1;
  const std::size_t at_block = at / per_block, last_block = last / per_block;
  auto read = [&](std::size_t b) -> Result<std::vector<std::uint8_t>> {
    auto bytes = db->ReadBlock(matrix_[b].bid);
    if (!bytes.ok()) return bytes.status();
    const std::size_t rows_in = b == last_block ? last % per_block + 1 : per_block;
    if (bytes->size() < rows_in * row_size) {
      return db->Fail("a growing table's row block is shorter than its rows");
    }
    return bytes;
  };
  auto tail = read(last_block);
  if (!tail.ok()) return tail.status();
  std::vector<std::uint8_t> moved(
      tail->begin() + static_cast<std::ptrdiff_t>((last % per_block) * row_size),
      tail->begin() + static_cast<std::ptrdiff_t>((last % per_block + 1) * row_size));
  std::vector<std::uint8_t> removed;
  const std::size_t slot = (at % per_block) * row_size;
  if (at_block == last_block) {
    removed.assign(tail->begin() + static_cast<std::ptrdiff_t>(slot),
                   tail->begin() + static_cast<std::ptrdiff_t>(slot + row_size));
    std::copy(moved.begin(), moved.end(), tail->begin() + static_cast<std::ptrdiff_t>(slot));
  } else {
    auto block = read(at_block);
    if (!block.ok()) return block.status();
    removed.assign(block->begin() + static_cast<std::ptrdiff_t>(slot),
                   block->begin() + static_cast<std::ptrdiff_t>(slot + row_size));
    std::copy(moved.begin(), moved.end(), block->begin() + static_cast<std::ptrdiff_t>(slot));
    if (Status s = ReplaceRowBlock(db, at_block, std::move(*block)); !s.ok()) return s;
  }
  // The last block loses its last row (a full block is cut to its rows first).
  tail->resize((last % per_block) * row_size);
  if (Status s = ReplaceRowBlock(db, last_block, std::move(*tail)); !s.ok()) return s;
  const std::uint32_t moved_id = LoadU32(moved.data() + id_column->offset);
  index_.erase(it);
  if (at != last) {
    auto m =
        std::lower_bound(index_.begin(), index_.end(), std::make_pair(moved_id, std::uint32_t{0}));
    if (m == index_.end() || m->first != moved_id) {
      return db->Fail("a growing table's last row is missing from its index");
    }
    m->second = static_cast<std::uint32_t>(at);
  }
  --row_count_;
  broken_ = false;
  return removed;
}

std::size_t GrowingTable::memory_bytes() const {
  return index_.capacity() * sizeof(index_[0]) + heap_.capacity() * sizeof(Block) +
         fill_levels_.capacity() + matrix_.capacity() * sizeof(Block) +
         value_subnodes_.capacity() * sizeof(SubnodeEntry);
}

Result<NodeContents> GrowingTable::Append(NodeDatabaseWriter* db, const TableSchema& schema,
                                          const PackedRows& rows) {
  if (broken_) return db->Fail("a table that failed to be written was written again");
  const bool first = heap_.empty();
  const std::size_t row_size = schema.row_size();
  const std::size_t block_size = db->layout().max_block_data;
  const std::size_t per_block = row_size == 0 ? 0 : block_size / row_size;
  if (per_block == 0) return db->Fail("a table row is larger than a block");
  if (row_count_ + rows.size() <= kMinRows) {
    return db->Fail("a growing table was given too few rows");
  }
  if (row_count_ + rows.size() > 0xFFFFFFFFull) return db->Fail("a table with too many rows");
  // Every check that can refuse the rows comes before anything is written.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> added;
  added.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    added.emplace_back(rows.row_id(r), static_cast<std::uint32_t>(row_count_ + r));
  }
  std::sort(added.begin(), added.end());
  for (std::size_t i = 0; i < added.size(); ++i) {
    if ((i > 0 && added[i].first == added[i - 1].first) || Contains(added[i].first)) {
      return db->Fail("two rows of a table have the same row ID");
    }
  }
  broken_ = true;  // until this call has gone through

  const std::size_t old_heap_blocks = heap_.size();
  heap_.resize(value_blocks_);
  fill_levels_.resize(value_blocks_);
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> held;  // block 0, bitmap blocks
  HeapBlockBuilder block(value_blocks_);
  auto finish_block = [&]() -> Status {
    const std::size_t at = block.index();
    std::vector<std::uint8_t> bytes = block.Finish();
    fill_levels_.push_back(HeapFillLevel(bytes.size()));
    const auto size = static_cast<std::uint16_t>(bytes.size());
    if (at == 0 || heap_format::IsBitmapBlock(at)) {
      // Its header names the fill levels of blocks not written yet: it goes last.
      held.emplace_back(at, std::move(bytes));
      heap_.push_back({0, size, true});
    } else {
      auto bid = db->WriteBlock(bytes);
      if (!bid.ok()) return bid.status();
      heap_.push_back({*bid, size, true});
    }
    block = HeapBlockBuilder(at + 1);
    return Status::Ok();
  };
  auto allocate = [&](std::span<const std::uint8_t> bytes) -> Result<Hid> {
    if (bytes.size() > heap_format::kMaxAllocation) {
      return db->Fail("a heap allocation larger than 3580 bytes was asked for");
    }
    if (!block.Fits(bytes.size())) {
      if (Status s = finish_block(); !s.ok()) return s;
      if (block.index() > 0xFFFF) return db->Fail("a table's heap grew past 65535 blocks");
    }
    return block.Add(bytes);
  };
  if (first) {
    // Outlook's order: the row index's header (HID 0x20), then the table's description (0x40).
    matrix_nid_ = format::MakeNid(format::kNidTypeLtp, next_subnode_++);
    const std::uint8_t header[8] = {};
    block.Add(header);
    block.Add(TableInfoFor(schema, heap_format::MakeHid(0, 1), matrix_nid_));
  }

  // The rows: the last row-matrix block, unless full, is read back and extended.
  std::vector<SubnodeEntry> new_subnodes;
  std::vector<std::uint8_t> matrix;
  matrix.reserve(block_size);
  if (const std::size_t in_last = row_count_ % per_block; in_last != 0) {
    if (matrix_.empty()) return db->Fail("a growing table lost its row blocks");
    auto bytes = db->ReadBlock(matrix_.back().bid);
    if (!bytes.ok()) return bytes.status();
    if (bytes->size() != in_last * row_size) {
      return db->Fail("a table's last row block is not as it was written");
    }
    matrix = std::move(*bytes);
    if (matrix_.back().fresh) {
      // Written since the last Append (a row taken out): no tree holds it yet.
      if (Status s = db->Release(matrix_.back().bid); !s.ok()) return s;
    }
    matrix_.pop_back();
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    matrix.resize(matrix.size() + row_size, 0);
    std::uint8_t* row = matrix.data() + matrix.size() - row_size;
    auto id = LayOutRow(db, schema, rows, r, row, allocate, &new_subnodes, &next_subnode_);
    if (!id.ok()) return id.status();
    if (matrix.size() == per_block * row_size) {
      matrix.resize(block_size, 0);
      auto bid = db->WriteBlock(matrix);
      if (!bid.ok()) return bid.status();
      matrix_.push_back({*bid, static_cast<std::uint16_t>(block_size), true});
      matrix.clear();
    }
  }
  if (!matrix.empty()) {
    auto bid = db->WriteBlock(matrix);
    if (!bid.ok()) return bid.status();
    matrix_.push_back({*bid, static_cast<std::uint16_t>(matrix.size()), true});
  }
  // The row index starts a block of its own, so the next call can drop it.
  if (block.count() > 0) {
    if (Status s = finish_block(); !s.ok()) return s;
  }
  const std::size_t first_changed = value_blocks_;
  value_blocks_ = heap_.size();

  // The row index, written whole: leaves of sorted (row ID, row number) records, then levels of
  // (first row ID, HID) over them until one allocation holds a level.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  merged.reserve(index_.size() + added.size());
  std::merge(index_.begin(), index_.end(), added.begin(), added.end(), std::back_inserter(merged));
  index_ = std::move(merged);
  added = {};
  // One level: its records, as many to an allocation as fit, and for each allocation its first
  // key and where it went, which are the records of the level above.
  const std::size_t per_allocation = heap_format::kMaxAllocation / 8;
  std::vector<std::uint8_t> bytes;
  auto write_level = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records)
      -> Result<std::vector<std::pair<std::uint32_t, Hid>>> {
    std::vector<std::pair<std::uint32_t, Hid>> above;
    for (std::size_t start = 0; start < records.size(); start += per_allocation) {
      const std::size_t n = std::min(per_allocation, records.size() - start);
      bytes.resize(8 * n);
      for (std::size_t i = 0; i < n; ++i) {
        StoreU32(bytes.data() + 8 * i, records[start + i].first);
        StoreU32(bytes.data() + 8 * i + 4, records[start + i].second);
      }
      auto hid = allocate(bytes);
      if (!hid.ok()) return hid.status();
      above.emplace_back(records[start].first, *hid);
    }
    return above;
  };
  auto leaves = write_level(index_);
  if (!leaves.ok()) return leaves.status();
  std::vector<std::pair<std::uint32_t, Hid>> level = std::move(*leaves);
  std::uint8_t levels = 0;
  while (level.size() > 1) {
    auto above = write_level(level);
    if (!above.ok()) return above.status();
    level = std::move(*above);
    ++levels;
  }
  const Hid root = level.empty() ? 0 : level.front().second;
  if (block.count() > 0) {
    if (Status s = finish_block(); !s.ok()) return s;
  }

  // Block 0 and the bitmap blocks whose groups changed carry new fill levels; block 0 also the
  // row index's new root.
  for (std::size_t at = 0; at < heap_.size(); at = heap_format::NextFillLevelsBlock(at)) {
    const std::size_t group_end = heap_format::NextFillLevelsBlock(at);
    const bool changed = group_end > first_changed && at < std::max(old_heap_blocks, heap_.size());
    if (!changed && at != 0) continue;
    std::vector<std::uint8_t> image;
    auto it = std::find_if(held.begin(), held.end(), [at](const auto& h) { return h.first == at; });
    if (it != held.end()) {
      image = std::move(it->second);
    } else {
      auto read = db->ReadBlock(heap_[at].bid);
      if (!read.ok()) return read.status();
      image = std::move(*read);
    }
    if (at == 0) {
      if (image.size() < heap_format::kHeaderSize) {
        return db->Fail("a table's first heap block is damaged");
      }
      // The row index's header is the block's first allocation (HID 0x20).
      const auto slot = HeapAllocation(image, 1);
      if (!slot) return db->Fail("a table's first heap block is damaged");
      if (slot->size() != kBTreeHeaderSize) {
        return db->Fail("a table's row index header is not where it was written");
      }
      HeapHeader header = ParseHeapHeader(image);
      header.signature = heap_format::kSignature;
      header.client = heap_format::kClientTableContext;
      header.user_root = heap_format::MakeHid(0, 2);
      EncodeHeapHeader(header, image);
      const auto offset = static_cast<std::size_t>(slot->data() - image.data());
      EncodeBTreeHeader({heap_format::kClientBTreeOnHeap, 4, 4, levels, root},
                        std::span(image).subspan(offset, kBTreeHeaderSize));
    }
    SetHeapFillLevels(image, at, fill_levels_);
    auto bid = db->WriteBlock(image);
    if (!bid.ok()) return bid.status();
    heap_[at] = {*bid, static_cast<std::uint16_t>(image.size()), true};
  }

  // The trees over the blocks: kept blocks gain the new tree's reference, and the old tree's
  // goes when the node is replaced.
  auto tree_over = [db](std::vector<Block>* blocks) -> Result<Bid> {
    DataTreeWriter tree(db);
    for (Block& b : *blocks) {
      if (!b.fresh) {
        if (Status s = db->AddRef(b.bid); !s.ok()) return s;
      }
      if (Status s = tree.AppendWrittenBlock(b.bid, b.size); !s.ok()) return s;
      b.fresh = false;
    }
    return tree.Finish();
  };
  NodeContents out;
  for (const Block& b : heap_) out.data_size += b.size;
  auto data = tree_over(&heap_);
  if (!data.ok()) return data.status();
  out.data = *data;
  auto rows_tree = tree_over(&matrix_);
  if (!rows_tree.ok()) return rows_tree.status();
  for (const SubnodeEntry& e : value_subnodes_) {
    if (Status s = db->AddRef(e.data_bid); !s.ok()) return s;
    if (e.subnode_bid != 0) {
      if (Status s = db->AddRef(e.subnode_bid); !s.ok()) return s;
    }
  }
  value_subnodes_.insert(value_subnodes_.end(), new_subnodes.begin(), new_subnodes.end());
  std::vector<SubnodeEntry> subnodes = value_subnodes_;
  subnodes.push_back({matrix_nid_, *rows_tree, 0});
  std::sort(subnodes.begin(), subnodes.end(),
            [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  auto sub = db->WriteSubnodes(subnodes);
  if (!sub.ok()) return sub.status();
  out.subnodes = *sub;
  row_count_ += rows.size();
  broken_ = false;
  return out;
}

}  // namespace zorvane::pst
