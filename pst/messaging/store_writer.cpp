#include "pst/messaging/store_writer.h"

#include <algorithm>
#include <random>

#include "pst/ltp/heap_writer.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/folder_tables_writer.h"
#include "pst/messaging/new_store_nodes.h"
#include "pst/messaging/password.h"
#include "pst/messaging/property_ids.h"
#include "pst/ndb/crc.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

// FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_WASTEBASKET_VALID | FOLDER_COMMON_VIEWS_VALID |
// FOLDER_FINDER_VALID: the special folders this store has.
constexpr std::uint32_t kValidFolders = 0x01 | 0x08 | 0x40 | 0x80;
constexpr Nid kSpamSearchFolder = 0x2223;

std::vector<std::uint8_t> U32Bytes(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  StoreU32(b.data(), v);
  return b;
}

// Whether a contents-table row (as the table stores it) is of an unread message: its flags lack
// the read flag. A row without flags counts as read, as when a table is read back.
bool UnreadRow(const TableSchema& schema, std::span<const std::uint8_t> row) {
  const ColumnDescription* flags =
      schema.Find(MakeTag(prop_id::kMessageFlags, prop_type::kInteger32));
  if (flags == nullptr || flags->size < 4 || row.size() < schema.row_size()) return false;
  if (!CellExists(row.data() + schema.end_1b(), flags->cell_bit)) return false;
  return (LoadU32(row.data() + flags->offset) & 0x1) == 0;
}

std::vector<std::uint8_t> Utf16Bytes(std::string_view utf8) {
  std::string s = Utf8ToUtf16Le(utf8);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace

PstWriter::PstWriter(std::unique_ptr<NodeDatabaseWriter> db, PstCreateOptions options)
    : db_(std::move(db)), options_(std::move(options)) {}

PstWriter::~PstWriter() = default;

Result<std::unique_ptr<PstWriter>> PstWriter::Create(const std::string& path,
                                                     const PstCreateOptions& options) {
  auto db = NodeDatabaseWriter::Create(path, options.encoding, options.file_system);
  if (!db.ok()) return db.status();
  if (options.file_mode.has_value()) (*db)->set_final_mode(*options.file_mode);
  std::unique_ptr<PstWriter> writer(new PstWriter(std::move(*db), options));
  if (options.password.has_value() && !options.password->empty()) {
    writer->password_crc_ = PasswordCrc(*options.password);
  }
  if (Status s = writer->BuildMinimalStore(); !s.ok()) return s;
  if (Status s = writer->Commit(); !s.ok()) return s;
  return writer;
}

PstWriter::Folder* PstWriter::FindFolder(Nid nid) {
  auto it = folders_.find(nid);
  return it == folders_.end() ? nullptr : &it->second;
}

Status PstWriter::WriteTemplates() {
  for (const folder_tables::TableTemplate& t : folder_tables::kTemplates) {
    if (Status s = WriteEmptyTemplate(t); !s.ok()) return s;
  }
  return Status::Ok();
}

Status PstWriter::WriteEmptyTemplate(const folder_tables::TableTemplate& t) {
  auto schema = TableSchema::FromColumns({t.columns.begin(), t.columns.end()});
  if (!schema.ok()) return db_->Fail(schema.message());
  auto contents = WriteTableContext(db_.get(), *schema, PackedRows());
  if (!contents.ok()) return contents.status();
  if (Status s = db_->PutNode({t.nid, contents->data, contents->subnodes, 0}); !s.ok()) return s;
  template_data_[t.nid] = contents->data;
  return Status::Ok();
}

Status PstWriter::WriteStoreProperties() {
  auto entry_id = [this](Nid nid) {
    std::vector<std::uint8_t> id(24, 0);
    std::copy(std::begin(record_key_), std::end(record_key_), id.begin() + 4);
    StoreU32(id.data() + 20, nid);
    return id;
  };
  PropertyBag store;
  // As in a new Outlook store: a replication history naming this store's own GUID, no
  // replication flags, and the store's format stamp.
  std::vector<std::uint8_t> history(24, 0);
  StoreU32(history.data(), 1);
  std::copy(std::begin(store_guid_), std::end(store_guid_), history.begin() + 4);
  StoreU32(history.data() + 20, 1);
  store.SetBinary(prop_id::kReplVersionHistory, history);
  store.SetInt32(prop_id::kReplFlags, 0);
  store.SetBinary(prop_id::kRecordKey, record_key_);
  store.SetString(prop_id::kDisplayName, options_.display_name);
  store.SetInt32(prop_id::kValidFolderMask, kValidFolders);
  store.SetBinary(prop_id::kIpmSubtreeEntryId, entry_id(ipm_subtree_));
  store.SetBinary(prop_id::kIpmWastebasketEntryId, entry_id(deleted_items_));
  store.SetBinary(prop_id::kCommonViewsEntryId, entry_id(common_views_));
  store.SetBinary(prop_id::kFinderEntryId, entry_id(search_root_));
  store.SetBool(prop_id::kPstLrNoRestrictions, true);
  store.SetInt32(prop_id::kLatestPstEnsure, new_store::kLatestPstEnsure);
  // The format keeps only a CRC-32 of the password, which clients compare against; 0 is none.
  store.SetInt32(prop_id::kPstPassword, password_crc_);
  auto contents = WritePropertyContext(db_.get(), store);
  if (!contents.ok()) return contents.status();
  return db_->PutNode({format::kNidMessageStore, contents->data, contents->subnodes, 0});
}

Result<PstWriter::Folder*> PstWriter::AddFolder(Nid nid, Nid parent, std::string_view name,
                                                std::string_view container_class, bool search) {
  Folder folder;
  folder.nid = nid;
  folder.parent = parent;
  folder.name = std::string(name);
  folder.container_class = std::string(container_class);
  folder.search = search;
  folder.row_version = next_row_version_++;
  // New tables start as the empty templates, shared block and all.
  std::vector<std::pair<std::uint8_t, Nid>> tables;
  if (search) {
    tables = {{format::kNidTypeSearchContentsTable, format::kNidSearchContentsTableTemplate}};
  } else {
    tables = {{format::kNidTypeHierarchyTable, format::kNidHierarchyTableTemplate},
              {format::kNidTypeContentsTable, format::kNidContentsTableTemplate},
              {format::kNidTypeAssocContentsTable, format::kNidAssocContentsTableTemplate}};
  }
  for (const auto& [type, template_nid] : tables) {
    Bid data = template_data_[template_nid];
    if (Status s = db_->AddRef(data); !s.ok()) return s;
    if (Status s = db_->PutNode({format::SiblingNid(nid, type), data, 0, 0}); !s.ok()) return s;
  }
  Folder& stored = folders_[nid] = std::move(folder);
  dirty_.push_back(nid);
  if (nid != parent) {
    Folder* p = FindFolder(parent);
    p->children.push_back(nid);
    p->hierarchy_dirty = true;
    p->pc_dirty = true;  // its subfolders flag may change
    dirty_.push_back(parent);
  }
  return &stored;
}

Status PstWriter::BuildMinimalStore() {
  std::random_device random;
  for (std::size_t i = 0; i < sizeof record_key_; i += 4) {
    StoreU32(record_key_ + i, random());
    StoreU32(store_guid_ + i, random());
  }
  if (Status s = WriteTemplates(); !s.ok()) return s;
  ipm_subtree_ = db_->AllocateNid(format::kNidTypeNormalFolder);
  search_root_ = db_->AllocateNid(format::kNidTypeNormalFolder);
  deleted_items_ = db_->AllocateNid(format::kNidTypeNormalFolder);
  common_views_ = db_->AllocateNid(format::kNidTypeNormalFolder);
  if (Status s = WriteStoreProperties(); !s.ok()) return s;

  // The map starts with the names of a new Outlook store: readers refuse a map whose GUID or
  // string stream is empty, and IDs then match those of Outlook's files.
  if (Status s = names_.SeedAsNewOutlookStore(); !s.ok()) return db_->Fail(s.message());

  Nid root = format::kNidRootFolder;
  for (auto step : {AddFolder(root, root, "", "", false),
                    AddFolder(ipm_subtree_, root, kIpmSubtreeName, "", false),
                    AddFolder(search_root_, root, kSearchRootName, "", false),
                    AddFolder(kSpamSearchFolder, root, kSpamSearchFolderName, "", true),
                    AddFolder(common_views_, root, kCommonViewsName, "", false),
                    AddFolder(deleted_items_, ipm_subtree_, kDeletedItemsName, "", false)}) {
    if (!step.ok()) return step.status();
  }

  // The spam search folder's criteria and update queue, and the search bookkeeping nodes: empty
  // as in a new Outlook file, with the activity list naming the one search folder.
  PropertyBag criteria;
  criteria.SetInt32(prop_id::kSearchFolderCriteria, 0);
  auto criteria_pc = WritePropertyContext(db_.get(), criteria);
  if (!criteria_pc.ok()) return criteria_pc.status();
  Nid criteria_nid = format::SiblingNid(kSpamSearchFolder, format::kNidTypeSearchCriteriaObject);
  if (Status s = db_->PutNode({criteria_nid, criteria_pc->data, criteria_pc->subnodes, 0});
      !s.ok()) {
    return s;
  }
  Nid queue_nid = format::SiblingNid(kSpamSearchFolder, format::kNidTypeSearchUpdateQueue);
  for (Nid empty : {queue_nid, format::kNidSearchManagementQueue, format::kNidSearchDomainObject}) {
    if (Status s = db_->PutNode({empty, 0, 0, 0}); !s.ok()) return s;
  }
  auto activity = db_->WriteBlock(U32Bytes(kSpamSearchFolder));
  if (!activity.ok()) return activity.status();
  if (Status s = db_->PutNode({format::kNidSearchActivityList, *activity, 0, 0}); !s.ok()) {
    return s;
  }
  return WriteOutlookNodes();
}

Status PstWriter::WriteOutlookNodes() {
  // The receive-folder table: messages of any class ("") are delivered to the root folder.
  static const TableSchema receive_schema = [] {
    auto s = TableSchema::FromColumns(
        {std::begin(new_store::kReceiveFolderColumns), std::end(new_store::kReceiveFolderColumns)});
    return s.ok() ? *s : TableSchema();
  }();
  std::vector<TableRowCells> rows(1);
  rows[0].emplace_back(kTagLtpRowId, U32Bytes(1));
  rows[0].emplace_back(kTagLtpRowVersion, U32Bytes(2));
  rows[0].emplace_back(MakeTag(prop_id::kReceiveFolderNid, prop_type::kInteger32),
                       U32Bytes(format::kNidRootFolder));
  rows[0].emplace_back(MakeTag(prop_id::kMessageClass, prop_type::kString),
                       std::vector<std::uint8_t>());
  auto receive = WriteTableContext(db_.get(), receive_schema, rows);
  if (!receive.ok()) return receive.status();
  if (Status s =
          db_->PutNode({new_store::kNidReceiveFolderTable, receive->data, receive->subnodes, 0});
      !s.ok()) {
    return s;
  }

  // An empty map from 16-byte keys to folders, kept in a heap of its own kind whose root names
  // the map's BTree-on-heap.
  HeapWriter heap(new_store::kClientFolderMap);
  auto root = heap.Reserve(4);
  if (!root.ok()) return db_->Fail(root.message());
  auto map = WriteBTreeOnHeap(&heap, 16, 4, {});
  if (!map.ok()) return db_->Fail(map.message());
  if (Status s = heap.Fill(*root, U32Bytes(*map)); !s.ok()) return db_->Fail(s.message());
  heap.set_user_root(*root);
  auto blocks = WriteHeapBlocks(db_.get(), heap.Finish());
  if (!blocks.ok()) return blocks.status();
  if (Status s = db_->PutNode({new_store::kNidFolderMap, *blocks, 0, 0}); !s.ok()) return s;

  for (Nid empty : new_store::kEmptyNodes) {
    if (Status s = db_->PutNode({empty, 0, 0, 0}); !s.ok()) return s;
  }
  return Status::Ok();
}

Result<Nid> PstWriter::CreateFolder(Nid parent, std::string_view name,
                                    std::string_view container_class) {
  if (closed_) return db_->Fail("the file is already closed");
  Folder* p = FindFolder(parent);
  if (p == nullptr || p->search) {
    char text[64];
    std::snprintf(text, sizeof text, "there is no folder 0x%x to add a folder to", parent);
    return db_->Fail(text);
  }
  Nid nid = db_->AllocateNid(format::kNidTypeNormalFolder);
  auto folder = AddFolder(nid, parent, name, container_class, false);
  if (!folder.ok()) return folder.status();
  if (Status s = MaybeCommit(); !s.ok()) return s;
  return nid;
}

Status PstWriter::SetFolderCounts(Nid nid, std::uint32_t content_count,
                                  std::uint32_t unread_count) {
  Folder* folder = FindFolder(nid);
  if (folder == nullptr) return db_->Fail("there is no such folder to count");
  folder->content_count = content_count;
  folder->unread_count = unread_count;
  folder->pc_dirty = true;
  dirty_.push_back(nid);
  return MaybeCommit();
}

std::vector<Nid> PstWriter::Subfolders(Nid nid) const {
  auto it = folders_.find(nid);
  return it == folders_.end() ? std::vector<Nid>() : it->second.children;
}

std::optional<Nid> PstWriter::FindSubfolder(Nid parent, std::string_view name) const {
  auto it = folders_.find(parent);
  if (it == folders_.end()) return std::nullopt;
  for (Nid child : it->second.children) {
    if (folders_.at(child).name == name) return child;
  }
  return std::nullopt;
}

std::string PstWriter::FolderName(Nid nid) const {
  auto it = folders_.find(nid);
  return it == folders_.end() ? std::string() : it->second.name;
}

std::string PstWriter::FolderClass(Nid nid) const {
  auto it = folders_.find(nid);
  return it == folders_.end() ? std::string() : it->second.container_class;
}

std::uint32_t PstWriter::FolderContentCount(Nid nid) const {
  auto it = folders_.find(nid);
  return it == folders_.end() ? 0 : it->second.content_count;
}

std::uint32_t PstWriter::FolderUnreadCount(Nid nid) const {
  auto it = folders_.find(nid);
  return it == folders_.end() ? 0 : it->second.unread_count;
}

std::uint32_t PstWriter::FolderAssocCount(Nid nid) const {
  auto it = folders_.find(nid);
  return it == folders_.end() ? 0 : it->second.assoc_count;
}

Status PstWriter::WriteFolderProperties(const Folder& folder) {
  if (folder.existing) {
    // Everything the folder held stays; only what this writer keeps up to date changes.
    PropertyBag bag = folder.stored_properties;
    bag.SetInt32(prop_id::kContentCount, folder.content_count);
    bag.SetInt32(prop_id::kContentUnreadCount, folder.unread_count);
    bag.SetBool(prop_id::kSubfolders, !folder.children.empty());
    if (folder.assoc_count > 0 || bag.Find(prop_id::kAssocContentCount) != nullptr) {
      bag.SetInt32(prop_id::kAssocContentCount, folder.assoc_count);
    }
    auto contents = WritePropertyContext(db_.get(), bag);
    if (!contents.ok()) return contents.status();
    return db_->PutNode({folder.nid, contents->data, contents->subnodes, folder.nbt_parent});
  }
  PropertyBag bag;
  bag.SetString(prop_id::kDisplayName, folder.name);
  if (folder.nid == deleted_items_) {
    bag.SetString(prop_id::kComment, new_store::kDeletedItemsComment);
  } else if (folder.nid == common_views_) {
    bag.SetString(prop_id::kComment, "");
  }
  bag.SetInt32(prop_id::kContentCount, folder.content_count);
  bag.SetInt32(prop_id::kContentUnreadCount, folder.unread_count);
  bag.SetBool(prop_id::kSubfolders, !folder.children.empty());
  if (folder.assoc_count > 0) bag.SetInt32(prop_id::kAssocContentCount, folder.assoc_count);
  if (!folder.container_class.empty()) {
    bag.SetString(prop_id::kContainerClass, folder.container_class);
  }
  auto contents = WritePropertyContext(db_.get(), bag);
  if (!contents.ok()) return contents.status();
  return db_->PutNode({folder.nid, contents->data, contents->subnodes, folder.parent});
}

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
  // A small table's rows now live in the file only, and are read back when it next changes.
  if (growing == nullptr) (associated ? folder->assoc_loaded : folder->contents_loaded) = false;
  rows.Clear();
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
  return Status::Ok();
}

Result<std::uint16_t> PstWriter::RegisterName(const PropertyName& name) {
  auto id = names_.Add(name);
  if (!id.ok()) return db_->Fail(id.message());
  return *id;
}

Status PstWriter::WriteNameMap() {
  if (!names_.dirty()) return Status::Ok();
  auto map = WritePropertyContext(db_.get(), names_.ToPropertyBag());
  if (!map.ok()) return map.status();
  if (Status s = db_->PutNode({format::kNidNameToIdMap, map->data, map->subnodes, 0}); !s.ok()) {
    return s;
  }
  names_.set_clean();
  return Status::Ok();
}

bool PstWriter::CommitDue() const {
  // Rows wait only in folders changed since the last commit; a large folder sends its own to its
  // table at held_rows_limit, so this bounds the many small ones.
  constexpr std::size_t kHeldRowBytes = 4u << 20;
  if (db_->commit_due()) return true;
  std::size_t held = 0;
  for (Nid nid : dirty_) {
    auto it = folders_.find(nid);
    if (it == folders_.end()) continue;
    held += it->second.contents.memory_bytes() + it->second.assoc_contents.memory_bytes();
    if (held >= kHeldRowBytes) return true;
  }
  return false;
}

bool PstWriter::Untouched() const {
  return appending_ && db_->commit_count() == opened_commit_count_ && !db_->has_changes() &&
         dirty_.empty() && !names_.dirty();
}

Status PstWriter::Commit() {
  if (closed_) return db_->Fail("the file is already closed");
  // A file opened to add to and left as it was is not written at all, not even its header.
  if (Untouched()) return db_->failure();
  if (Status s = FlushFolders(); !s.ok()) return s;
  if (Status s = WriteNameMap(); !s.ok()) return s;
  if (Status s = db_->Commit(); !s.ok()) return s;
  last_commit_ = std::chrono::steady_clock::now();
  return Status::Ok();
}

Status PstWriter::MaybeCommit() {
  bool by_time = options_.commit_interval.count() > 0 &&
                 std::chrono::steady_clock::now() - last_commit_ >= options_.commit_interval;
  bool by_size = options_.commit_bytes > 0 && db_->bytes_since_commit() >= options_.commit_bytes;
  return by_time || by_size ? Commit() : Status::Ok();
}

Status PstWriter::Close() {
  if (closed_) return Status::Ok();
  if (Untouched()) {
    closed_ = true;
    return db_->CloseWithoutCommit();
  }
  Status s = FlushFolders();
  if (s.ok()) s = WriteNameMap();
  Status c = db_->Close();
  closed_ = true;
  return s.ok() ? c : s;
}

}  // namespace zorvane::pst
