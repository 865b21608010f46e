// RdoItems, RdoMessage and RdoNewItem: a folder's items, an item of a store being read, and a
// new item of a store being written.
//
// The items of a folder of a read-only store are its normal (not associated) messages in
// contents-table order; the list is read once per collection, so walking it by position costs
// one lookup per item however long the folder is. A folder of a store the session created
// counts the items added to it and can add more; its items cannot be read back.
//
// A new item comes from "add" and is not in its folder until saved. Copying a read item into it
// makes it stand for a copy of that item, written when it is saved; a new item saved without a
// copy becomes an empty message of the class it was added with. A copy that fails raises its
// error at save, so the item is known not to be copied. A copy whose source blocks failed their
// checksums is written as it could be read, and save answers a text saying so (otherwise an
// empty value), so that the damage is reported rather than hidden in a clean-looking copy. Asked
// before the save, the copy also digests its source on the way: the new item's identity is then
// the source's, told without reading the source twice.
//
// Created by folders and collections; used on the session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "pst/messaging/item_identity.h"
#include "pst/messaging/store.h"
#include "rdo/store_file.h"

namespace zorvane::rdo {

class RdoItems : public com::Dispatch {
 public:
  // The items of `folder`; for a read-only file `ids` is its message list as read.
  RdoItems(std::shared_ptr<StoreFile> file, pst::Nid folder, std::vector<pst::Nid> ids);

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  std::shared_ptr<StoreFile> file_;
  pst::Nid folder_;
  std::vector<pst::Nid> ids_;
};

class RdoMessage : public com::Dispatch {
 public:
  // `inconsistencies` is the file's count of them before the message was read.
  RdoMessage(std::shared_ptr<StoreFile> file, std::shared_ptr<const pst::Message> message,
             std::size_t inconsistencies);

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  std::shared_ptr<StoreFile> file_;
  std::shared_ptr<const pst::Message> message_;
  std::size_t inconsistencies_before_;
  // The key its quick identity answered, handed on to a copy that digests it.
  std::optional<pst::ItemDigest> key_;
};

class RdoNewItem : public com::Dispatch {
 public:
  RdoNewItem(std::shared_ptr<StoreFile> file, pst::Nid folder, std::string message_class);

  // Makes the item a copy of `message`, a message of `source`, to be written at save; `key` is
  // the message's key when it is known already.
  void SetSource(std::shared_ptr<StoreFile> source, std::shared_ptr<const pst::Message> message,
                 std::size_t inconsistencies_before, std::optional<pst::ItemDigest> key = {});

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  // Empty, or what was wrong with the source as it was read.
  std::u16string Save();

  std::shared_ptr<StoreFile> file_;
  pst::Nid folder_;
  std::string message_class_;
  std::shared_ptr<StoreFile> source_file_;
  std::shared_ptr<const pst::Message> source_;
  std::size_t source_inconsistencies_ = 0;
  bool saved_ = false;
  // Whether the copy digests its source on the way, and the identity it found (hex digits).
  bool record_identity_ = false;
  std::optional<pst::ItemDigest> source_key_;
  std::u16string source_identity_;
};

}  // namespace zorvane::rdo
