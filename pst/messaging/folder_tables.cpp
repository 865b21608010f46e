// A folder's hierarchy and contents tables: their rows, the messages put in them, and writing
// the tables of the folders that changed.
#include <algorithm>

#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/folder_tables_writer.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/store_values.h"
#include "pst/messaging/store_writer.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

// Whether a contents-table row (as the table stores it) is of an unread message: its flags lack
// the read flag. A row without flags counts as read, as when a table is read back.
bool UnreadRow(const TableSchema& schema, std::span<const std::uint8_t> row) {
  const ColumnDescription* flags =
      schema.Find(MakeTag(prop_id::kMessageFlags, prop_type::kInteger32));
  if (flags == nullptr || flags->size < 4 || row.size() < schema.row_size()) return false;
  if (!CellExists(row.data() + schema.end_1b(), flags->cell_bit)) return false;
  return (LoadU32(row.data() + flags->offset) & 0x1) == 0;
}

}  // namespace

TableRowCells PstWriter::HierarchyRow(const Folder& child) const {
  TableRowCells row;
  if (child.existing && !child.stored_row.empty()) {
    // The row as the file held it; counts that changed since are brought up to date.
    row = child.stored_row;
    if (child.row_stale) {
      for (auto& [tag, bytes] : row) {
        if (tag == kTagLtpRowVersion) {
          bytes = U32Bytes(child.row_version);
        } else if (tag == MakeTag(prop_id::kContentCount, prop_type::kInteger32)) {
          bytes = U32Bytes(child.content_count);
        } else if (tag == MakeTag(prop_id::kContentUnreadCount, prop_type::kInteger32)) {
          bytes = U32Bytes(child.unread_count);
        } else if (tag == MakeTag(prop_id::kSubfolders, prop_type::kBoolean)) {
          bytes = {static_cast<std::uint8_t>(child.children.empty() ? 0 : 1)};
        } else if (tag == MakeTag(prop_id::kAssocContentCount, prop_type::kInteger32)) {
          bytes = U32Bytes(child.assoc_count);
        }
      }
    }
    return row;
  }
  row.emplace_back(kTagLtpRowId, U32Bytes(child.nid));
  row.emplace_back(kTagLtpRowVersion, U32Bytes(child.row_version));
  row.emplace_back(MakeTag(prop_id::kDisplayName, prop_type::kString), Utf16Bytes(child.name));
  row.emplace_back(MakeTag(prop_id::kContentCount, prop_type::kInteger32),
                   U32Bytes(child.content_count));
  row.emplace_back(MakeTag(prop_id::kContentUnreadCount, prop_type::kInteger32),
                   U32Bytes(child.unread_count));
  row.emplace_back(
      MakeTag(prop_id::kSubfolders, prop_type::kBoolean),
      std::vector<std::uint8_t>{static_cast<std::uint8_t>(child.children.empty() ? 0 : 1)});
  if (!child.container_class.empty()) {
    row.emplace_back(MakeTag(prop_id::kContainerClass, prop_type::kString),
                     Utf16Bytes(child.container_class));
  }
  return row;
}

Status PstWriter::WriteHierarchyTable(const Folder& folder) {
  static const TableSchema ours = [] {
    auto s = TableSchema::FromColumns(
        {std::begin(folder_tables::kHierarchyColumns), std::end(folder_tables::kHierarchyColumns)});
    return s.ok() ? *s : TableSchema();
  }();
  // An opened file's folder keeps the columns its table has; new rows fill those they share.
  const TableSchema& schema = folder.hierarchy_schema ? *folder.hierarchy_schema : ours;
  std::vector<TableRowCells> rows;
  rows.reserve(folder.children.size());
  for (Nid child_nid : folder.children) {
    TableRowCells row = HierarchyRow(folders_.at(child_nid));
    if (folder.hierarchy_schema) {
      std::erase_if(row,
                    [&schema](const auto& cell) { return schema.Find(cell.first) == nullptr; });
    }
    rows.push_back(std::move(row));
  }
  auto contents = WriteTableContext(db_.get(), schema, rows);
  if (!contents.ok()) return contents.status();
  Nid table = format::SiblingNid(folder.nid, format::kNidTypeHierarchyTable);
  return db_->PutNode({table, contents->data, contents->subnodes, 0});
}

const TableSchema& PstWriter::ContentsSchema(bool associated) {
  static const TableSchema contents = [] {
    auto s = TableSchema::FromColumns(
        {std::begin(folder_tables::kContentsColumns), std::end(folder_tables::kContentsColumns)});
    return s.ok() ? *s : TableSchema();
  }();
  static const TableSchema assoc = [] {
    auto s = TableSchema::FromColumns({std::begin(folder_tables::kAssocContentsColumns),
                                       std::end(folder_tables::kAssocContentsColumns)});
    return s.ok() ? *s : TableSchema();
  }();
  return associated ? assoc : contents;
}

Status PstWriter::WriteContentsTable(Folder* folder, bool associated) {
  const std::optional<TableSchema>& own =
      associated ? folder->assoc_schema : folder->contents_schema;
  const TableSchema& schema = own ? *own : ContentsSchema(associated);
  PackedRows& rows = associated ? folder->assoc_contents : folder->contents;
  std::unique_ptr<GrowingTable>& growing =
      associated ? folder->assoc_table : folder->contents_table;
  Result<NodeContents> contents = NodeContents();
  if (growing != nullptr || rows.size() > GrowingTable::kMinRows) {
    // A large table grows in the file: only what changed is written, and its rows leave memory.
    if (growing == nullptr) growing = std::make_unique<GrowingTable>();
    contents = growing->Append(db_.get(), schema, rows);
  } else {
    // A small one is written whole.
    contents = WriteTableContext(db_.get(), schema, rows);
  }
  if (!contents.ok()) return contents.status();
  // A small table's rows stay for its next change, within kKeptRowBytes for all such tables
  // (TrimKeptRows): a merge adds to the same folders source after source, and reading them back
  // would read the whole file's index again each time. A growing table's are in the file.
  if (growing != nullptr) rows.Clear();
  std::size_t& counted = associated ? folder->assoc_kept_bytes : folder->contents_kept_bytes;
  kept_row_bytes_ = kept_row_bytes_ - counted + rows.memory_bytes();
  counted = rows.memory_bytes();
  (associated ? folder->assoc_written_at : folder->contents_written_at) = ++tables_written_;
  Nid table = format::SiblingNid(
      folder->nid, associated ? format::kNidTypeAssocContentsTable : format::kNidTypeContentsTable);
  return db_->PutNode({table, contents->data, contents->subnodes, 0});
}

Nid PstWriter::NewMessageNid(bool associated) {
  return db_->AllocateNid(associated ? format::kNidTypeAssocMessage
                                     : format::kNidTypeNormalMessage);
}

bool PstWriter::CanHoldMessages(Nid nid) const {
  auto it = folders_.find(nid);
  return it != folders_.end() && !it->second.search;
}

Status PstWriter::PutMessage(Nid folder_nid, Nid nid, const NodeContents& contents, bool unread,
                             std::span<const TableCell> cells) {
  if (closed_) return db_->Fail("the file is already closed");
  Folder* folder = FindFolder(folder_nid);
  if (folder == nullptr || folder->search) {
    char text[80];
    std::snprintf(text, sizeof text, "there is no folder 0x%x to put a message in", folder_nid);
    return db_->Fail(text);
  }
  const bool associated = format::NidType(nid) == format::kNidTypeAssocMessage;
  if (!associated && format::NidType(nid) != format::kNidTypeNormalMessage) {
    return db_->Fail("a message needs a message node ID");
  }
  if (!db_->failure().ok()) return db_->failure();
  std::unique_ptr<GrowingTable>& growing =
      associated ? folder->assoc_table : folder->contents_table;
  bool& loaded = associated ? folder->assoc_loaded : folder->contents_loaded;
  if (growing == nullptr && !loaded) {
    if (Status s = LoadContents(folder, associated); !s.ok()) return s;
  }
  loaded = true;
  const std::optional<TableSchema>& own =
      associated ? folder->assoc_schema : folder->contents_schema;
  const TableSchema& schema = own ? *own : ContentsSchema(associated);
  PackedRows& rows = associated ? folder->assoc_contents : folder->contents;
  // Every folder with something to write is listed in dirty_ once.
  const bool listed =
      folder->pc_dirty || folder->hierarchy_dirty || folder->contents_dirty || folder->assoc_dirty;
  std::optional<std::uint8_t> old = rows.Remove(nid);
  if (!old && growing != nullptr && growing->Contains(nid)) {
    // The message it replaces has its row in the file's table: the row comes out there.
    auto row = growing->Remove(db_.get(), schema, nid);
    if (!row.ok()) return row.status();
    old = UnreadRow(schema, *row) ? 1 : 0;
  }
  if (old) {
    if (associated) {
      --folder->assoc_count;
    } else {
      --folder->content_count;
      if (*old != 0) --folder->unread_count;
    }
  }
  if (Status s = db_->PutNode({nid, contents.data, contents.subnodes, folder_nid}); !s.ok()) {
    return s;
  }
  std::uint8_t id_bytes[4], version_bytes[4];
  StoreU32(id_bytes, nid);
  StoreU32(version_bytes, next_row_version_++);
  row_cells_.clear();
  row_cells_.push_back({kTagLtpRowId, id_bytes, 0});
  row_cells_.push_back({kTagLtpRowVersion, version_bytes, 0});
  for (const TableCell& cell : cells) {
    // A table of an opened file keeps its columns: cells it has no column for are left out.
    if (!own || own->Find(cell.tag) != nullptr) row_cells_.push_back(cell);
  }
  rows.Append(row_cells_, unread ? 1 : 0);
  if ((growing != nullptr || rows.size() > GrowingTable::kMinRows) &&
      rows.memory_bytes() >= options_.held_rows_limit) {
    // A large folder's rows go to its table before the commit, so they never pile up in memory;
    // the commit then finds the table as it is.
    if (Status s = WriteContentsTable(folder, associated); !s.ok()) return s;
    (associated ? folder->assoc_dirty : folder->contents_dirty) = false;
  }
  if (associated) {
    ++folder->assoc_count;
    folder->assoc_dirty = true;
  } else {
    ++folder->content_count;
    if (unread) ++folder->unread_count;
    folder->contents_dirty = true;
  }
  folder->pc_dirty = true;
  if (!listed) dirty_.push_back(folder_nid);
  return MaybeCommit();
}

std::size_t PstWriter::pending_row_bytes() const {
  std::size_t total = 0;
  for (const auto& [nid, folder] : folders_) {
    total += folder.contents.memory_bytes() + folder.assoc_contents.memory_bytes();
    for (const auto* table : {folder.contents_table.get(), folder.assoc_table.get()}) {
      if (table != nullptr) total += table->memory_bytes();
    }
  }
  return total;
}

Status PstWriter::FlushFolders() {
  // A folder whose properties change also changes its row in the parent's hierarchy table.
  std::vector<Nid> order;
  for (Nid nid : dirty_) {
    Folder* f = FindFolder(nid);
    if (f == nullptr) continue;
    if (f->pc_dirty && f->nid != f->parent) {
      Folder* parent = FindFolder(f->parent);
      parent->hierarchy_dirty = true;
      order.push_back(parent->nid);
    }
    order.push_back(nid);
  }
  dirty_.clear();
  for (Nid nid : order) {
    Folder* f = FindFolder(nid);
    if (f->pc_dirty) {
      f->row_version = next_row_version_++;
      f->row_stale = true;
      if (Status s = WriteFolderProperties(*f); !s.ok()) return s;
      f->pc_dirty = false;
    }
  }
  for (Nid nid : order) {
    Folder* f = FindFolder(nid);
    if (f->contents_dirty) {
      if (Status s = WriteContentsTable(f, false); !s.ok()) return s;
      f->contents_dirty = false;
    }
    if (f->assoc_dirty) {
      if (Status s = WriteContentsTable(f, true); !s.ok()) return s;
      f->assoc_dirty = false;
    }
    if (f->hierarchy_dirty) {
      if (Status s = WriteHierarchyTable(*f); !s.ok()) return s;
      f->hierarchy_dirty = false;
    }
  }
  TrimKeptRows();
  return Status::Ok();
}

void PstWriter::TrimKeptRows() {
  if (kept_row_bytes_ <= kKeptRowBytes) return;
  // Every table's rows are in the file by now: the rows written longest ago leave memory first,
  // to be read back should their table change again. Down to half the bound, so that this walk
  // of every folder is not made at every commit.
  struct Kept {
    std::uint64_t written_at;
    Folder* folder;
    bool associated;
  };
  std::vector<Kept> kept;
  for (auto& [nid, folder] : folders_) {
    if (folder.contents_kept_bytes > 0)
      kept.push_back({folder.contents_written_at, &folder, false});
    if (folder.assoc_kept_bytes > 0) kept.push_back({folder.assoc_written_at, &folder, true});
  }
  std::sort(kept.begin(), kept.end(),
            [](const Kept& a, const Kept& b) { return a.written_at < b.written_at; });
  for (const Kept& k : kept) {
    if (kept_row_bytes_ <= kKeptRowBytes / 2) break;
    std::size_t& counted =
        k.associated ? k.folder->assoc_kept_bytes : k.folder->contents_kept_bytes;
    (k.associated ? k.folder->assoc_contents : k.folder->contents).Clear();
    (k.associated ? k.folder->assoc_loaded : k.folder->contents_loaded) = false;
    kept_row_bytes_ -= counted;
    counted = 0;
  }
}

}  // namespace zorvane::pst
