/*
 * Writes a message bottom up: a parent refers to its children's blocks, so the recipient table,
 * the attachments and the attachment table are written first and gathered as subnodes of the
 * message's property context. An embedded message goes through the same steps by recursion and
 * becomes a subnode of its attachment. For the outermost message, the finished contents are then
 * stored under a new node ID, together with a summary row for the folder's contents table. The
 * first failure ends the work and is returned.
 */
#include "pst/messaging/message_writer.h"

#include "pst/messaging/folder_tables_writer.h"
#include "pst/messaging/property_set.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {
namespace {

// A table whose columns are the template's plus whatever the rows hold.
Result<NodeContents> WriteRows(NodeDatabaseWriter* db,
                               std::span<const ColumnDescription> template_columns,
                               const std::vector<const PropertyBag*>& rows,
                               const std::vector<std::uint32_t>& row_ids) {
  // A tag can enter this list several times, from the template and from each row that holds the
  // property; the list goes to FromTags as it is.
  std::vector<PropertyTag> tags;
  for (const ColumnDescription& c : template_columns) tags.push_back(c.tag);
  // Readers reject a table with a column of a type like PtypNull: such values stay out of it.
  for (const PropertyBag* row : rows) {
    for (const auto& [id, value] : row->values()) {
      if (IsTableCellType(value.type)) tags.push_back(MakeTag(id, value.type));
    }
  }
  auto schema = TableSchema::FromTags(std::move(tags));
  if (!schema.ok()) return db->Fail(schema.message());
  PackedRows packed;
  std::vector<TableCell> cells;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first two cells point into these arrays, which last for one pass of the loop, so the row
    // has to be appended within the same pass. Versions count from 1: the row at index 0 gets
    // version 1.
    std::uint8_t id[4], version[4];
    StoreU32(id, row_ids[i]);
    StoreU32(version, static_cast<std::uint32_t>(i + 1));
    cells = {{kTagLtpRowId, id, 0}, {kTagLtpRowVersion, version, 0}};
    for (const auto& [pid, value] : rows[i]->values()) {
      if (!IsTableCellType(value.type)) continue;
      cells.push_back({MakeTag(pid, value.type), value.data(), value.written});
    }
    packed.Append(cells);
  }
  return WriteTableContext(db, *schema, packed);
}

// Returns the written contents without storing them under a node ID: the caller either puts them
// in a folder or hangs them under an attachment. `depth` is 0 for the outermost message and grows
// by one with each embedding.
Result<NodeContents> WriteMessageNode(PstWriter& target, const NewMessage& message, int depth) {
  NodeDatabaseWriter* db = &target.database();
  // This bounds the recursion; a message exactly at the limit is still written.
  if (depth > format::limits::kMaxEmbeddingDepth) {
    return db->Fail("embedded messages nested too deeply");
  }
  std::vector<SubnodeEntry> subnodes;
  std::vector<const PropertyBag*> recipients;
  std::vector<std::uint32_t> recipient_ids;
  for (std::size_t i = 0; i < message.recipients.size(); ++i) {
    recipients.push_back(&message.recipients[i]);
    recipient_ids.push_back(static_cast<std::uint32_t>(i));
  }
  // Written even when there are no recipients, as a table without rows, whereas the attachment
  // table exists only when there are attachments.
  auto table = WriteRows(db, folder_tables::kRecipientColumns, recipients, recipient_ids);
  if (!table.ok()) return table.status();
  subnodes.push_back({format::kNidRecipientTable, table->data, table->subnodes});

  if (!message.attachments.empty()) {
    std::vector<const PropertyBag*> rows;
    std::vector<std::uint32_t> row_ids;
    // Sized up front because `rows` keeps pointers to the elements, which growing the vector would
    // invalidate.
    std::vector<PropertyBag> summaries(message.attachments.size());
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
      const NewAttachment& a = message.attachments[i];
      // Counts from 1 and serves both as the attachment's subnode ID and as its row ID in the
      // attachment table, which ties the row to the subnode.
      const Nid nid =
          format::MakeNid(format::kNidTypeAttachment, static_cast<std::uint32_t>(i + 1));
      // A copy, because `message` is const and an embedded message sets its data property here.
      PropertyBag bag = a.properties;
      std::vector<SubnodeEntry> attachment_subnodes;
      if (a.embedded) {
        auto inner = WriteMessageNode(target, *a.embedded, depth + 1);
        if (!inner.ok()) return inner.status();
        // Unique in the store: some readers look embedded messages up in the whole store.
        const Nid inner_nid = target.NewMessageNid(false);
        attachment_subnodes.push_back({inner_nid, inner->data, inner->subnodes});
        // The object value is eight bytes: the embedded message's node ID in the first four, its
        // data size in the last four.
        std::vector<std::uint8_t> object(8);
        StoreU32(object.data(), inner_nid);
        StoreU32(object.data() + 4, static_cast<std::uint32_t>(inner->data_size));
        bag.Set(MakeTag(prop_id::kAttachDataBinary, prop_type::kObject), std::move(object));
      }
      auto contents = WritePropertyContext(db, bag, attachment_subnodes);
      if (!contents.ok()) return contents.status();
      subnodes.push_back({nid, contents->data, contents->subnodes});
      // The row summarises the attachment with the template's columns.
      for (const ColumnDescription& c : folder_tables::kAttachmentColumns) {
        const PropertyBag::Value* v = bag.Find(TagId(c.tag));
        // A value of another type, or one written as a data tree, stays out of the row but remains
        // in the attachment's own property context.
        if (v != nullptr && v->type == TagType(c.tag) && v->written == 0) {
          // Owned: `bag` goes away before the table is written.
          summaries[i].Set(c.tag, {v->data().begin(), v->data().end()});
        }
      }
      rows.push_back(&summaries[i]);
      row_ids.push_back(nid);
    }
    auto attachments = WriteRows(db, folder_tables::kAttachmentColumns, rows, row_ids);
    if (!attachments.ok()) return attachments.status();
    subnodes.push_back({format::kNidAttachmentTable, attachments->data, attachments->subnodes});
  }
  return WritePropertyContext(db, message.properties, subnodes);
}

}  // namespace

Result<Nid> WriteNewMessage(PstWriter& target, Nid folder, const NewMessage& message,
                            bool associated) {
  // Checked first, so that an unusable folder is reported before any of the message's blocks are
  // written.
  if (!target.CanHoldMessages(folder)) {
    return target.database().Fail("there is no folder to write a message into");
  }
  auto contents = WriteMessageNode(target, message, 0);
  if (!contents.ok()) return contents.status();
  const Nid nid = target.NewMessageNid(associated);
  std::vector<TableCell> cells;
  // Owns the converted text that `cells` points into, so it has to live until PutMessage has run.
  std::deque<std::vector<std::uint8_t>> converted;
  ContentsRowCells(message.properties, associated, &cells, &converted);
  const bool unread = IsUnreadMessage(message.properties);
  if (Status s = target.PutMessage(folder, nid, *contents, unread, cells); !s.ok()) return s;
  return nid;
}

void ContentsRowCells(const PropertyBag& properties, bool associated, std::vector<TableCell>* cells,
                      std::deque<std::vector<std::uint8_t>>* converted) {
  const auto& columns = PstWriter::ContentsSchema(associated).columns();
  cells->reserve(cells->size() + columns.size());
  for (const ColumnDescription& column : columns) {
    // These two columns describe the row, not the message, so they are not looked up in its
    // properties.
    if (column.tag == kTagLtpRowId || column.tag == kTagLtpRowVersion) continue;
    const PropertyBag::Value* v = properties.Find(TagId(column.tag));
    // A value held only as a data tree is too large for a summary row: the row leaves it out,
    // the message keeps it.
    if (v == nullptr || v->written != 0) continue;
    if (v->type == TagType(column.tag)) {
      cells->push_back({column.tag, v->data(), 0});
    } else if (v->type == prop_type::kString8 && TagType(column.tag) == prop_type::kString) {
      // Each single-byte character becomes two bytes: 52 65 ("Re") turns into 52 00 65 00. Any
      // other type mismatch leaves the column without a cell.
      converted->push_back(Cp1252ToUtf16Le(v->data()));
      cells->push_back({column.tag, converted->back(), 0});
    }
  }
}

bool IsUnreadMessage(const PropertyBag& properties) {
  constexpr std::int32_t kMsgFlagRead = 0x01;
  auto flags = properties.GetInt32(prop_id::kMessageFlags);
  // Flags of 0 mean unread and 0x11 means read; a message without the property counts as read.
  return flags && (*flags & kMsgFlagRead) == 0;
}

}  // namespace zorvane::pst
