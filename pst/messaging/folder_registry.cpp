// The folders the writer knows: adding and finding them, their names and counts, and their
// property contexts.

#include "pst/messaging/new_store_nodes.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/store_writer.h"

namespace zorvane::pst {

// The pointer leads into folders_ itself, so a change made through it changes the registered
// folder. Null means the ID is not registered.
PstWriter::Folder* PstWriter::FindFolder(Nid nid) {
  auto it = folders_.find(nid);
  return it == folders_.end() ? nullptr : &it->second;
}

// The table nodes are put in the database first and the folder is registered after that, so a
// failure on the way leaves folders_ and the parent as they were. The parent must already be
// registered, unless the folder is its own parent. Properties and the parent's hierarchy row are
// left to FlushFolders, which works from dirty_.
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
    // Each node that points at a template's block holds a reference of its own, taken before the
    // node is put: three for a normal folder, one for a search folder.
    if (Status s = db_->AddRef(data); !s.ok()) return s;
    // A sibling ID keeps the folder's index and changes only the type in the low five bits, so
    // folder 0x8022 has its hierarchy table at 0x802D.
    if (Status s = db_->PutNode({format::SiblingNid(nid, type), data, 0, 0}); !s.ok()) return s;
  }
  Folder& stored = folders_[nid] = std::move(folder);
  dirty_.push_back(nid);
  // A root folder is its own parent; linking it would make it its own child.
  if (nid != parent) {
    Folder* p = FindFolder(parent);
    // The order of children is the order of the rows in the parent's hierarchy table.
    p->children.push_back(nid);
    p->hierarchy_dirty = true;
    p->pc_dirty = true;  // its subfolders flag may change
    // A folder may be listed more than once: FlushFolders clears each flag once the matching part
    // is written, so a repeat finds nothing left to do.
    dirty_.push_back(parent);
  }
  return &stored;
}

Result<Nid> PstWriter::CreateFolder(Nid parent, std::string_view name,
                                    std::string_view container_class) {
  if (closed_) return db_->Fail("the file is already closed");
  Folder* p = FindFolder(parent);
  // A search folder is refused as a parent because AddFolder gives it a search contents table
  // only, with no hierarchy table to list subfolders in.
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

// Replaces both counts without comparing them with the table's rows. PutMessage steps on from the
// values left here: after 10 and 4, a new unread message makes 11 and 5.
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

// The span views the folder's own list, so adding a subfolder to it may leave the span dangling.
// An unknown ID gives the same empty span as a folder without subfolders.
std::span<const Nid> PstWriter::Subfolders(Nid nid) const {
  auto it = folders_.find(nid);
  if (it == folders_.end()) return {};
  return it->second.children;
}

// Looks at direct children only and compares names exactly, case included. CreateFolder does not
// refuse a name already in use, so among equal names the one added first is found.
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
    // A count of zero is written only over a stored one: a folder that held 2 and now has none
    // gets 0, while one that never had the property is not given it.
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
  // This bag is built anew at each write, so leaving the property out is enough to drop it when
  // the count returns to zero.
  if (folder.assoc_count > 0) bag.SetInt32(prop_id::kAssocContentCount, folder.assoc_count);
  // HierarchyRow leaves out an empty class as well, so the folder and its row agree.
  if (!folder.container_class.empty()) {
    bag.SetString(prop_id::kContainerClass, folder.container_class);
  }
  auto contents = WritePropertyContext(db_.get(), bag);
  if (!contents.ok()) return contents.status();
  return db_->PutNode({folder.nid, contents->data, contents->subnodes, folder.parent});
}

}  // namespace zorvane::pst
