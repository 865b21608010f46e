// WriteTableContext: a table (folder hierarchy or contents, recipients, attachments) written as
// a table context: column descriptions, a row index, and a row matrix in the heap when it is
// small or in a subnode of the node when it is not. The pieces a table is written from (the
// schema, the packed rows) and the table that grows across commits have headers of their own,
// included here. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/growing_table.h"
#include "pst/ltp/packed_rows.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/property_types.h"
#include "pst/ltp/table_context.h"
#include "pst/ltp/table_schema.h"

namespace zorvane::pst {

// One row: its cells as (tag, stored bytes); its row ID (kTagLtpRowId) must be among them.
using TableRowCells = std::vector<std::pair<PropertyTag, std::vector<std::uint8_t>>>;

// Writes the table; rows keep the order given. Cells whose tag is not a column are an error.
Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const std::vector<TableRowCells>& rows);
Result<NodeContents> WriteTableContext(NodeDatabaseWriter* db, const TableSchema& schema,
                                       const PackedRows& rows);

}  // namespace zorvane::pst
