// What the two table writers (WriteTableContext and GrowingTable) share: laying out one row's
// cells, and the table's description. Internal to the table writers; one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/packed_rows.h"
#include "pst/ltp/table_context.h"
#include "pst/ltp/table_schema.h"
#include "pst/ndb/database_writer.h"
#include "pst/util/endian.h"

namespace zorvane::pst::table_writing {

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
                                       std::uint32_t rows);

}  // namespace zorvane::pst::table_writing
