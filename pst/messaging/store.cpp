/*
 * Reads the store, folder, message and attachment layers of a PST file on top of its node
 * database. Store::Open must come first: it owns the database and the named-property map, and
 * folders, messages and attachments keep a pointer back to their Store, so it must outlive them. A
 * folder turns its tables into node IDs, which go back to the Store to be opened; a message
 * instead finds recipients and attachments in subnodes of its own node. Failures travel up as a
 * Status, while absent properties become defaults.
 */
#include "pst/messaging/store.h"

#include <unordered_set>

#include "pst/ltp/table_context.h"
#include "pst/messaging/password.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {
// The database comes first because every later step reads through it, and the names come before
// the properties, which are built with them. The Store is on the heap from the start, so the
// address of names_ stays the same when the unique_ptr is returned.
Result<std::unique_ptr<Store>> Store::Open(const std::string& path, platform::FileSystem* fs) {
  auto db = NodeDatabase::Open(path, fs);
  if (!db.ok()) return db.status();
  std::unique_ptr<Store> store(new Store());
  store->db_ = std::move(*db);
  auto names = NamedPropertyMap::Load(*store->db_);
  // An unreadable name map costs only a warning: names_ stays as constructed and the store still
  // opens. A missing message-store node or a bad property context, below, does fail the open.
  if (!names.ok()) {
    store->db_->AddWarning("the named-property map cannot be read: " + names.message());
  } else {
    store->names_ = std::move(*names);
  }
  auto node = store->db_->OpenNode(format::kNidMessageStore);
  if (!node.ok()) return node.status();
  auto pc = PropertyContext::Open(*node);
  if (!pc.ok()) return pc.status();
  store->properties_ = PropertySet::FromContext(*pc, &store->names_);
  if (store->db_->index_rebuilt()) {
    store->db_->AddWarning(
        "messages that no contents table lists are read with the folders their nodes name");
  }
  return store;
}

std::string Store::display_name() const {
  return properties_.GetString(prop_id::kDisplayName).value_or("");
}

std::vector<std::uint8_t> Store::record_key() const {
  return properties_.GetBinary(prop_id::kRecordKey).value_or(std::vector<std::uint8_t>());
}

// The property is a signed 32-bit integer; the cast keeps its bits, so -1 becomes 0xFFFFFFFF. A
// store without the property gives 0, which PasswordMatches takes to mean that no password is set.
std::uint32_t Store::password_crc() const {
  return static_cast<std::uint32_t>(properties_.GetInt32(prop_id::kPstPassword).value_or(0));
}

bool Store::PasswordMatches(std::string_view utf8_password) const {
  const std::uint32_t kept = password_crc();
  return kept == 0 || PasswordCrc(utf8_password) == kept;
}

// Empty when the store lacks the property. NidFromEntryId turns the bytes into a node ID that
// OpenFolder can take.
std::optional<std::vector<std::uint8_t>> Store::ipm_subtree_entry_id() const {
  return properties_.GetBinary(prop_id::kIpmSubtreeEntryId);
}

std::optional<std::vector<std::uint8_t>> Store::wastebasket_entry_id() const {
  return properties_.GetBinary(prop_id::kIpmWastebasketEntryId);
}

// Returns 0 for an ID of any other length, so callers must test for 0 before using the result. The
// node ID starts at offset 4 + 16 = 20.
Nid Store::NidFromEntryId(std::span<const std::uint8_t> entry_id) const {
  // rgbFlags (4), the store's record key (16), then the node ID (4).
  if (entry_id.size() != 24) return 0;
  return LoadU32(entry_id.data() + 20);
}

Result<Folder> Store::OpenRootFolder() const { return OpenFolder(format::kNidRootFolder); }

// The type is taken from the node ID itself, so a wrong kind of ID is refused before anything is
// looked up. Search folders open the same way as normal ones.
Result<Folder> Store::OpenFolder(Nid nid) const {
  std::uint8_t type = format::NidType(nid);
  if (type != format::kNidTypeNormalFolder && type != format::kNidTypeSearchFolder) {
    return db_->Fail("node " + HexNumber(nid) + " is not a folder");
  }
  auto node = db_->OpenNode(nid);
  if (!node.ok()) return node.status();
  auto pc = PropertyContext::Open(*node);
  if (!pc.ok()) return pc.status();
  return Folder(this, nid, PropertySet::FromContext(*pc, &names_));
}

Result<Message> Store::OpenMessage(Nid nid) const {
  std::uint8_t type = format::NidType(nid);
  if (type != format::kNidTypeNormalMessage && type != format::kNidTypeAssocMessage) {
    return db_->Fail("node " + HexNumber(nid) + " is not a message");
  }
  auto node = db_->OpenNode(nid);
  if (!node.ok()) return node.status();
  return Message::Open(this, *node);
}

std::string Folder::name() const {
  return properties_.GetString(prop_id::kDisplayName).value_or("");
}
std::string Folder::container_class() const {
  return properties_.GetString(prop_id::kContainerClass).value_or("");
}
// This is the count stored in the folder's properties, not one taken from its contents table, so
// it can differ from the number of IDs that MessageIds returns.
std::int32_t Folder::content_count() const {
  return properties_.GetInt32(prop_id::kContentCount).value_or(0);
}
std::int32_t Folder::unread_count() const {
  return properties_.GetInt32(prop_id::kContentUnreadCount).value_or(0);
}
bool Folder::has_subfolders() const {
  return properties_.GetBool(prop_id::kSubfolders).value_or(false);
}

// The table is a separate node whose ID has the folder's index and another type: for folder 0x122
// the hierarchy table is 0x12D. Each row's ID is the node ID of the item it lists. One unreadable
// row fails the whole call, so a caller never gets a partial list as if it were complete.
Result<std::vector<Nid>> Folder::RowIds(std::uint8_t table_type) const {
  const NodeDatabase& db = store_->database();
  Nid table_nid = format::SiblingNid(nid_, table_type);
  // Looking up before opening keeps an absent table, which gives an empty list, apart from a
  // failed lookup, which gives an error.
  auto entry = db.LookupNode(table_nid);
  if (!entry.ok()) return entry.status();
  // A folder without the table has no such items; some writers omit empty tables.
  if (!entry->has_value()) return std::vector<Nid>();
  auto node = db.OpenNode(table_nid);
  if (!node.ok()) return node.status();
  auto table = TableContext::Open(*node);
  if (!table.ok()) return table.status();
  std::vector<Nid> ids;
  ids.reserve(table->row_count());
  for (std::size_t i = 0; i < table->row_count(); ++i) {
    auto id = table->RowId(i);
    if (!id.ok()) return id.status();
    ids.push_back(*id);
  }
  return ids;
}

Result<std::vector<Nid>> Folder::SubfolderIds() const {
  return RowIds(format::kNidTypeHierarchyTable);
}

// With an intact index the table alone decides. After a rebuild, messages whose nodes name this
// folder as parent are added behind the table's rows: rows A, B and children B, C give A, B, C.
Result<std::vector<Nid>> Folder::MessageIds(bool associated) const {
  auto ids =
      RowIds(associated ? format::kNidTypeAssocContentsTable : format::kNidTypeContentsTable);
  if (!ids.ok() || !store_->database().index_rebuilt()) return ids;
  auto children = store_->MessagesByParent(nid_, associated);
  if (!children.ok()) return children.status();
  if ((*children)->empty()) return ids;
  std::unordered_set<Nid> listed(ids->begin(), ids->end());
  for (Nid nid : **children) {
    // insert reports false for an ID already present, so a message that the table lists is not
    // added twice.
    if (listed.insert(nid).second) ids->push_back(nid);
  }
  return ids;
}

// The first call walks every node once and groups the messages by parent; later calls for any
// folder use that map. The returned pointer refers into by_parent_ or to kNone, so it must not be
// used after the Store is gone.
Result<const std::vector<Nid>*> Store::MessagesByParent(Nid folder, bool associated) const {
  static const std::vector<Nid> kNone;
  // One key holds the parent and the kind: parent 0x122 gives 0x244 for normal messages and 0x245
  // for associated ones. Widening before the shift keeps the parent's top bit.
  auto key = [](Nid parent, bool assoc) { return (std::uint64_t{parent} << 1) | (assoc ? 1 : 0); };
  if (!by_parent_) {
    std::unordered_map<std::uint64_t, std::vector<Nid>> walked;
    const Status status = db_->ForEachNode([&](const NodeEntry& n) {
      const std::uint8_t type = format::NidType(n.nid);
      if (type == format::kNidTypeNormalMessage || type == format::kNidTypeAssocMessage) {
        walked[key(n.parent_nid, type == format::kNidTypeAssocMessage)].push_back(n.nid);
      }
      return true;
    });
    // A walk that failed part-way is not kept: the next call walks again.
    if (!status.ok()) return status;
    by_parent_ = std::move(walked);
  }
  auto it = by_parent_->find(key(folder, associated));
  return it == by_parent_->end() ? &kNone : &it->second;
}

// Takes an already opened node, so it serves both messages found in the database and those
// embedded in an attachment.
Result<Message> Message::Open(const Store* store, const Node& node) {
  auto pc = PropertyContext::Open(node);
  if (!pc.ok()) return pc.status();
  return Message(store, node, PropertySet::FromContext(*pc, &store->named_properties()));
}

std::string Message::subject() const {
  std::string subject = properties_.GetString(prop_id::kSubject).value_or("");
  // A stored subject may start with 0x01 and one character giving the length of its prefix
  // ("RE: "); the marker is not part of the text.
  if (subject.size() >= 2 && subject[0] == '\x01') {
    std::size_t skip = 1;
    auto lead = static_cast<unsigned char>(subject[1]);
    // The string is UTF-8, so the length character can take one to four bytes, as its lead byte
    // tells. The bytes 01 05 before "RE: Hi" give a skip of 2 and leave "RE: Hi": the prefix
    // itself stays. A lead byte of 0xC2 gives a skip of 3.
    skip += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    subject.erase(0, std::min(skip, subject.size()));
  }
  return subject;
}

std::string Message::message_class() const {
  return properties_.GetString(prop_id::kMessageClass).value_or("");
}

// A message without a recipient table gives an empty list, not an error. A row that cannot be read
// fails the whole call.
Result<std::vector<PropertySet>> Message::Recipients() const {
  std::vector<PropertySet> out;
  auto has = node_.HasSubnode(format::kNidRecipientTable);
  if (!has.ok()) return has.status();
  if (!*has) return out;
  auto sub = node_.OpenSubnode(format::kNidRecipientTable);
  if (!sub.ok()) return sub.status();
  auto table = TableContext::Open(*sub);
  if (!table.ok()) return table.status();
  out.reserve(table->row_count());
  for (std::size_t i = 0; i < table->row_count(); ++i) {
    auto row = table->ReadRow(i);
    if (!row.ok()) return row.status();
    // Large cells live in subnodes of the table's own node, not of the message's.
    out.push_back(PropertySet::FromRow(std::move(*row), *sub, &store_->named_properties()));
  }
  return out;
}

// The IDs name subnodes of this message's node, so they are meant for OpenAttachment on the same
// message, not for Store::OpenMessage.
Result<std::vector<Nid>> Message::AttachmentIds() const {
  std::vector<Nid> out;
  auto has = node_.HasSubnode(format::kNidAttachmentTable);
  if (!has.ok()) return has.status();
  if (!*has) return out;
  auto sub = node_.OpenSubnode(format::kNidAttachmentTable);
  if (!sub.ok()) return sub.status();
  auto table = TableContext::Open(*sub);
  if (!table.ok()) return table.status();
  for (std::size_t i = 0; i < table->row_count(); ++i) {
    auto id = table->RowId(i);
    if (!id.ok()) return id.status();
    out.push_back(*id);
  }
  return out;
}

Result<Attachment> Message::OpenAttachment(Nid id) const {
  auto sub = node_.OpenSubnode(id);
  if (!sub.ok()) return sub.status();
  auto pc = PropertyContext::Open(*sub);
  if (!pc.ok()) return pc.status();
  return Attachment(store_, *sub, PropertySet::FromContext(*pc, &store_->named_properties()));
}

std::int32_t Attachment::method() const {
  return properties_.GetInt32(prop_id::kAttachMethod).value_or(attach_method::kNone);
}

// Takes the first name that is not empty, so a long name that is present but blank still falls
// through to the short one and then to the display name.
std::string Attachment::filename() const {
  for (std::uint16_t id :
       {prop_id::kAttachLongFilename, prop_id::kAttachFilename, prop_id::kDisplayNameAttach}) {
    auto name = properties_.GetString(id);
    if (name && !name->empty()) return *name;
  }
  return "";
}

// The same property holds either bytes or an embedded message, and its type tells which. Null
// therefore means no binary data here, which includes the case where is_embedded_message is true.
const PropertyValue* Attachment::data() const {
  const PropertyValue* v = properties_.Find(prop_id::kAttachDataBinary);
  return (v && v->type == prop_type::kBinary) ? v : nullptr;
}

bool Attachment::is_embedded_message() const {
  const PropertyValue* v = properties_.Find(prop_id::kAttachDataBinary);
  return v && v->type == prop_type::kObject;
}

Result<Message> Attachment::OpenEmbeddedMessage() const {
  const PropertyValue* v = properties_.Find(prop_id::kAttachDataBinary);
  const NodeDatabase& db = store_->database();
  if (!v || v->type != prop_type::kObject) return db.Fail("the attachment is not a message");
  // The value names the subnode that holds the message, followed by its size.
  if (v->in_subnode() || v->data.size() < 4) return db.Fail("an embedded message is damaged");
  Nid nid = LoadU32(v->data.data());
  // The embedded message lives under the attachment's own node, so it is opened from there and not
  // through Store::OpenMessage, which searches the database's nodes.
  auto sub = node_.OpenSubnode(nid);
  if (!sub.ok()) return sub.status();
  return Message::Open(store_, *sub);
}

}  // namespace zorvane::pst
