// The nodes of a new store: its properties, the table templates, the top folders and the other
// nodes Outlook expects in a new file.
#include <random>

#include "pst/ltp/heap_writer.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/folder_tables_writer.h"
#include "pst/messaging/new_store_nodes.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/store_values.h"
#include "pst/messaging/store_writer.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

namespace {

// FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_WASTEBASKET_VALID | FOLDER_COMMON_VIEWS_VALID |
// FOLDER_FINDER_VALID: the special folders this store has.
constexpr std::uint32_t kValidFolders = 0x01 | 0x08 | 0x40 | 0x80;
constexpr Nid kSpamSearchFolder = 0x2223;

}  // namespace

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

}  // namespace zorvane::pst
