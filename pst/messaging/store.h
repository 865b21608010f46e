// Store, Folder, Message and Attachment: the plain C++ API for reading a PST.
//
//   auto store = Store::Open(path);            // read-only; never writes to the file
//   auto root = (*store)->OpenRootFolder();
//   for (Nid id : *root->SubfolderIds()) ...   // hierarchy-table order
//   for (Nid id : *folder.MessageIds(false)) { auto m = folder.store().OpenMessage(id); ... }
//
// Everything returns Result/Status; every error names the file. A damaged folder or message
// fails alone: the caller reports it and reads on. A Store and the objects read from it are
// used by one thread at a time; the Store must outlive them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "pst/messaging/named_properties.h"
#include "pst/messaging/property_set.h"
#include "pst/ndb/database.h"

namespace zorvane::pst {

class Folder;
class Message;
class Attachment;

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens `path` read-only on `fs` (null: the real file system).
  static Result<std::unique_ptr<Store>> Open(const std::string& path,
                                             platform::FileSystem* fs = nullptr);

  const NodeDatabase& database() const { return *db_; }
  const std::string& path() const { return db_->path(); }
  FileFormat format() const { return db_->header().format; }
  BlockEncoding encoding() const { return db_->header().encoding; }
  std::uint64_t file_size() const { return db_->file().size(); }
  const std::vector<std::string>& warnings() const { return db_->warnings(); }

  const PropertySet& properties() const { return properties_; }
  const NamedPropertyMap& named_properties() const { return names_; }
  std::string display_name() const;
  std::vector<std::uint8_t> record_key() const;
  // The CRC-32 of the store password as Outlook keeps it; 0 when there is no password.
  std::uint32_t password_crc() const;
  bool password_protected() const { return password_crc() != 0; }
  // Whether `utf8_password` opens this store: always for a store without a password.
  bool PasswordMatches(std::string_view utf8_password) const;
  std::optional<std::vector<std::uint8_t>> ipm_subtree_entry_id() const;
  std::optional<std::vector<std::uint8_t>> wastebasket_entry_id() const;
  // The node an entry ID of this store points at (its last four bytes); 0 when it is not one.
  Nid NidFromEntryId(std::span<const std::uint8_t> entry_id) const;

  Result<Folder> OpenRootFolder() const;
  Result<Folder> OpenFolder(Nid nid) const;
  Result<Message> OpenMessage(Nid nid) const;

  // Messages (or associated ones) whose nodes name `folder` as their parent, in node order.
  // Looked at only for a store whose index had to be rebuilt: the write that damaged it may
  // have added a message without listing it in its folder's contents table. The node index is
  // walked once and kept; a walk that fails is an error, and is tried again on the next call.
  Result<const std::vector<Nid>*> MessagesByParent(Nid folder, bool associated) const;

 private:
  Store() = default;
  std::unique_ptr<NodeDatabase> db_;
  PropertySet properties_;
  NamedPropertyMap names_;
  mutable std::optional<std::unordered_map<std::uint64_t, std::vector<Nid>>> by_parent_;
};

class Folder {
 public:
  Folder(const Store* store, Nid nid, PropertySet properties)
      : store_(store), nid_(nid), properties_(std::move(properties)) {}

  const Store& store() const { return *store_; }
  Nid nid() const { return nid_; }
  const PropertySet& properties() const { return properties_; }
  std::string name() const;
  std::string container_class() const;
  std::int32_t content_count() const;
  std::int32_t unread_count() const;
  bool has_subfolders() const;

  // Node IDs of the subfolders, in hierarchy-table order.
  Result<std::vector<Nid>> SubfolderIds() const;
  // Node IDs of the messages, in contents-table order; `associated` gives the hidden items.
  Result<std::vector<Nid>> MessageIds(bool associated) const;

 private:
  Result<std::vector<Nid>> RowIds(std::uint8_t table_type) const;
  const Store* store_;
  Nid nid_;
  PropertySet properties_;
};

class Message {
 public:
  Message(const Store* store, Node node, PropertySet properties)
      : store_(store), node_(std::move(node)), properties_(std::move(properties)) {}
  static Result<Message> Open(const Store* store, const Node& node);

  const Store& store() const { return *store_; }
  Nid nid() const { return node_.nid(); }
  const Node& node() const { return node_; }
  const PropertySet& properties() const { return properties_; }
  // The subject as shown to users, without the stored prefix-length marker; the raw value is
  // in properties().
  std::string subject() const;
  std::string message_class() const;

  // Each recipient's properties, in recipient-table order.
  Result<std::vector<PropertySet>> Recipients() const;
  // Attachment subnode IDs in attachment-table order.
  Result<std::vector<Nid>> AttachmentIds() const;
  Result<Attachment> OpenAttachment(Nid id) const;

 private:
  const Store* store_;
  Node node_;
  PropertySet properties_;
};

namespace attach_method {
inline constexpr std::int32_t kNone = 0;
inline constexpr std::int32_t kByValue = 1;
inline constexpr std::int32_t kByReference = 2;
inline constexpr std::int32_t kByRefResolve = 3;
inline constexpr std::int32_t kByRefOnly = 4;
inline constexpr std::int32_t kEmbeddedMessage = 5;
inline constexpr std::int32_t kOle = 6;
}  // namespace attach_method

class Attachment {
 public:
  Attachment(const Store* store, Node node, PropertySet properties)
      : store_(store), node_(std::move(node)), properties_(std::move(properties)) {}

  Nid nid() const { return node_.nid(); }
  const Node& node() const { return node_; }
  const PropertySet& properties() const { return properties_; }
  std::int32_t method() const;
  // The long file name, else the short one, else the display name.
  std::string filename() const;
  // The attached file's bytes (PidTagAttachDataBinary), or null for other kinds.
  const PropertyValue* data() const;
  bool is_embedded_message() const;
  Result<Message> OpenEmbeddedMessage() const;

 private:
  const Store* store_;
  Node node_;
  PropertySet properties_;
};

}  // namespace zorvane::pst
