// PstWriter over an existing Unicode PST: the refusals made before anything is written, and the
// loading of what the writer must know to append to the store without losing anything of it (the
// folder tree with each folder's properties and hierarchy rows, the named-property map, the
// table templates; a folder's contents rows when it first gains a message).
#include <algorithm>
#include <deque>

#include "pst/ltp/property_value.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/folder_tables_writer.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"
#include "pst/ndb/database.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

// Values of folders and table cells are names, counts and short binaries; anything larger is a
// damaged file rather than something to hold in memory.
constexpr std::uint64_t kValueLimit = 16u << 20;

// The NID an entry-ID property of the store names, or 0.
Nid EntryIdNid(const Store& store, std::uint16_t id) {
  auto entry_id = store.properties().GetBinary(id);
  return entry_id.has_value() ? store.NidFromEntryId(*entry_id) : 0;
}

// The bytes of a value: read from its subnode when it lives in one.
Result<std::vector<std::uint8_t>> ValueBytes(const Node& owner, const PropertyValue& v) {
  if (v.in_subnode()) return ReadValue(owner, v, kValueLimit);
  return std::vector<std::uint8_t>(v.data.begin(), v.data.end());
}

}  // namespace

Result<std::unique_ptr<PstWriter>> PstWriter::OpenForAppend(const std::string& path,
                                                            const PstAppendOptions& options) {
  // The lock first, so that nobody changes the file between the checks and the writes.
  auto db = NodeDatabaseWriter::OpenForAppend(path, options.file_system);
  if (!db.ok()) return db.status();
  // The checks read the file the lock holds, not whatever has its name by then.
  const std::string held = (*db)->held_path();
  CheckReport report = CheckPstReport(held, {.file_system = options.file_system});
  if (!report.problems.empty()) {
    std::string text = path + ": the file has errors (" + report.problems.front();
    if (report.problems.size() > 1) {
      text += ", and " + std::to_string(report.problems.size() - 1) + " more";
    }
    return Status::Corruption(text + "); repair it or merge it into a new file instead");
  }
  auto store = Store::Open(held, options.file_system);
  if (!store.ok()) return store.status();
  if ((*store)->password_protected() &&
      !(options.password.has_value() && (*store)->PasswordMatches(*options.password))) {
    return Status::Error(
        StatusCode::kWrongPassword,
        path + ": the store is protected by a password, and " +
            (options.password.has_value() ? "the password given is wrong" : "none was given"));
  }
  PstCreateOptions settings;
  settings.display_name = (*store)->display_name();
  settings.encoding = (*db)->encoding();
  settings.commit_interval = options.commit_interval;
  settings.commit_bytes = options.commit_bytes;
  settings.file_system = options.file_system;
  std::unique_ptr<PstWriter> writer(new PstWriter(std::move(*db), std::move(settings)));
  writer->appending_ = true;
  writer->password_crc_ = (*store)->password_crc();
  if (Status s = writer->LoadStore(**store); !s.ok()) return s;
  writer->opened_commit_count_ = writer->db_->commit_count();
  writer->last_commit_ = std::chrono::steady_clock::now();
  return writer;
}

Status PstWriter::LoadStore(const Store& store) {
  const std::vector<std::uint8_t> key = store.record_key();
  if (key.size() == sizeof record_key_) std::copy(key.begin(), key.end(), record_key_);
  ipm_subtree_ = EntryIdNid(store, prop_id::kIpmSubtreeEntryId);
  deleted_items_ = EntryIdNid(store, prop_id::kIpmWastebasketEntryId);
  search_root_ = EntryIdNid(store, prop_id::kFinderEntryId);
  common_views_ = EntryIdNid(store, prop_id::kCommonViewsEntryId);
  if (Status s = LoadFolderTree(store); !s.ok()) return s;
  if (!folders_.contains(ipm_subtree_)) {
    return Status::NotSupported(path() + ": the store names no top folder among its folders");
  }
  if (Status s = LoadNameMap(store); !s.ok()) return s;
  return LoadTemplates();
}

Status PstWriter::LoadFolderTree(const Store& store) {
  const NodeDatabase& db = store.database();
  struct Pending {
    Nid nid;
    Nid parent;
    int depth;
  };
  std::deque<Pending> pending = {{format::kNidRootFolder, format::kNidRootFolder, 0}};
  std::uint32_t max_version = 0;
  while (!pending.empty()) {
    const Pending at = pending.front();
    pending.pop_front();
    if (folders_.contains(at.nid)) {
      return Status::NotSupported(path() + ": folder " + HexNumber(at.nid) +
                                  " is listed twice in the folder tree");
    }
    auto folder = store.OpenFolder(at.nid);
    if (!folder.ok()) return folder.status();
    auto entry = db.FindNode(at.nid);
    if (!entry.ok()) return entry.status();
    Folder& f = folders_[at.nid];
    f.nid = at.nid;
    f.parent = at.parent;
    f.nbt_parent = entry->parent_nid;
    f.existing = true;
    f.contents_loaded = false;
    f.assoc_loaded = false;
    f.pc_dirty = false;
    f.search = format::NidType(at.nid) == format::kNidTypeSearchFolder;
    f.name = folder->name();
    f.container_class = folder->container_class();
    f.content_count = static_cast<std::uint32_t>(std::max(folder->content_count(), 0));
    f.unread_count = static_cast<std::uint32_t>(std::max(folder->unread_count(), 0));
    f.assoc_count = static_cast<std::uint32_t>(
        std::max(folder->properties().GetInt32(prop_id::kAssocContentCount).value_or(0), 0));
    const PropertySet& properties = folder->properties();
    for (const PropertyValue& v : properties.values()) {
      if (v.type == prop_type::kObject) {
        return Status::NotSupported(path() + ": folder \"" + f.name +
                                    "\" holds an object property, which cannot be carried over");
      }
      auto bytes = ValueBytes(properties.owner(), v);
      if (!bytes.ok()) return bytes.status();
      f.stored_properties.Set(v.tag(), std::move(*bytes));
    }
    if (f.search) continue;
    // The hierarchy table: its columns, and each child's row as it stands.
    const Nid table_nid = format::SiblingNid(at.nid, format::kNidTypeHierarchyTable);
    auto listed = db.LookupNode(table_nid);
    if (!listed.ok()) return listed.status();
    if (!listed->has_value()) continue;  // no subfolders ever: written afresh if needed
    auto node = db.OpenNode(table_nid);
    if (!node.ok()) return node.status();
    auto table = TableContext::Open(*node);
    if (!table.ok()) return table.status();
    auto schema = TableSchema::FromColumns(table->columns());
    if (!schema.ok()) return Status::NotSupported(path() + ": " + schema.message());
    folders_[at.nid].hierarchy_schema = std::move(*schema);
    for (std::size_t i = 0; i < table->row_count(); ++i) {
      auto row = table->ReadRow(i);
      if (!row.ok()) return row.status();
      const Nid child = row->row_id;
      if (at.depth + 1 > format::limits::kMaxFolderDepth) {
        return Status::NotSupported(path() + ": the folders are nested too deeply");
      }
      TableRowCells cells;
      for (const PropertyValue& v : row->values) {
        auto bytes = ValueBytes(*node, v);
        if (!bytes.ok()) return bytes.status();
        if (v.tag() == kTagLtpRowVersion && bytes->size() >= 4) {
          max_version = std::max(max_version, LoadU32(bytes->data()));
        }
        cells.emplace_back(v.tag(), std::move(*bytes));
      }
      folders_[at.nid].children.push_back(child);
      pending.push_back({child, at.nid, at.depth + 1});
      // The child's record is made when it is reached; its row waits here until then.
      pending_rows_[child] = std::move(cells);
    }
  }
  for (auto& [nid, cells] : pending_rows_) {
    if (Folder* f = FindFolder(nid)) f->stored_row = std::move(cells);
  }
  pending_rows_.clear();
  next_row_version_ = std::max<std::uint32_t>(next_row_version_, max_version + 1);
  return Status::Ok();
}

Status PstWriter::LoadNameMap(const Store& store) {
  // IDs are handed out in order, so adding the names in ID order gives each its own ID again;
  // a map with gaps or repeats cannot be continued that way and is refused.
  for (const NamedProperty& name : store.named_properties().entries()) {
    auto id = names_.Add(name);
    if (!id.ok() || *id != name.id) {
      return Status::NotSupported(path() +
                                  ": the store's named-property map has gaps or repeated names, "
                                  "which cannot be continued; merge it into a new file instead");
    }
  }
  names_.set_clean();
  return Status::Ok();
}

Status PstWriter::LoadTemplates() {
  // New folders share the store's own empty tables, as in a new file; a template the store
  // lacks is added, as a new store would have it.
  for (const folder_tables::TableTemplate& t : folder_tables::kTemplates) {
    auto entry = db_->FindNode(t.nid);
    if (!entry.ok()) return entry.status();
    if (entry->has_value()) {
      if ((*entry)->subnode_bid != 0) {
        return Status::NotSupported(path() + ": the table template " + HexNumber(t.nid) +
                                    " is not empty, which this writer cannot share");
      }
      template_data_[t.nid] = (*entry)->data_bid;
      continue;
    }
    if (Status s = WriteEmptyTemplate(t); !s.ok()) return s;
  }
  return Status::Ok();
}

Status PstWriter::LoadContents(Folder* folder, bool associated) {
  // A reader of the file as last committed: the folder's table is still the one the file holds,
  // since tables are written only at a commit. Rows held in memory came after those it holds.
  auto db = NodeDatabase::Open(path(), options_.file_system);
  if (!db.ok()) return db.status();
  PackedRows& rows = associated ? folder->assoc_contents : folder->contents;
  PackedRows held = std::move(rows);
  rows = PackedRows();
  if (Status s = LoadContentsTable(**db, folder, associated); !s.ok()) return s;
  for (std::size_t r = 0; r < held.size(); ++r) rows.Append(held, r);
  return Status::Ok();
}

Status PstWriter::LoadContentsTable(const NodeDatabase& db, Folder* folder, bool associated) {
  const Nid table_nid = format::SiblingNid(
      folder->nid, associated ? format::kNidTypeAssocContentsTable : format::kNidTypeContentsTable);
  auto listed = db.LookupNode(table_nid);
  if (!listed.ok()) return listed.status();
  if (!listed->has_value()) return Status::Ok();  // no such items ever
  auto node = db.OpenNode(table_nid);
  if (!node.ok()) return node.status();
  auto table = TableContext::Open(*node);
  if (!table.ok()) return table.status();
  auto schema = TableSchema::FromColumns(table->columns());
  if (!schema.ok()) return Status::NotSupported(path() + ": " + schema.message());
  // A table this writer wrote has the columns it already knows; one of an opened file keeps its
  // own.
  if (folder->existing) {
    (associated ? folder->assoc_schema : folder->contents_schema) = std::move(*schema);
  }
  PackedRows& rows = associated ? folder->assoc_contents : folder->contents;
  std::vector<std::vector<std::uint8_t>> values;
  std::vector<TableCell> cells;
  for (std::size_t i = 0; i < table->row_count(); ++i) {
    auto row = table->ReadRow(i);
    if (!row.ok()) return row.status();
    values.clear();
    values.reserve(row->values.size());
    bool unread = false;
    for (const PropertyValue& v : row->values) {
      auto bytes = ValueBytes(*node, v);
      if (!bytes.ok()) return bytes.status();
      if (v.tag() == kTagLtpRowVersion && bytes->size() >= 4) {
        next_row_version_ = std::max(next_row_version_, LoadU32(bytes->data()) + 1);
      }
      if (v.id == prop_id::kMessageFlags && bytes->size() >= 4) {
        unread = (LoadU32(bytes->data()) & 0x1) == 0;  // MSGFLAG_READ not set
      }
      values.push_back(std::move(*bytes));
    }
    cells.clear();
    for (std::size_t c = 0; c < row->values.size(); ++c) {
      cells.push_back({row->values[c].tag(), values[c], 0});
    }
    rows.Append(cells, unread ? 1 : 0);
  }
  return Status::Ok();
}

}  // namespace zorvane::pst
