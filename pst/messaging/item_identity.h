// What a merge needs to know of one message to filter it, find its duplicates and plan room
// for it, read straight from the source without copying it: the date it is filtered by, the
// bytes it takes in its file, and a fixed-size digest of what makes it the same item as another.
//
// The identity depends on the kind of item, told by its message class:
//   mail          the Internet Message-ID when there is one, else class, subject, sender, submit
//                 time, body and the attachments' names and contents;
//   contacts      display name, file-as name and the three e-mail addresses;
//   appointments  the global object ID when there is one, else subject, start, end, location;
//   tasks         subject, start and due date, body;
//   notes         subject and body.
// Texts are compared as UTF-16 text and other values as plain bytes, whatever the file's string
// types and block encoding, so an ANSI and a Unicode copy of one item have one identity.
//
// Mail without a Message-ID is told by its contents, which cost a reading of their own. Its
// identity therefore comes in two halves: the first 8 bytes digest what its own properties say
// (class, subject, sender, submit time: its key), the last 8 everything. An item whose key is
// new to a folder cannot be a duplicate there, so it can be copied at once, an IdentityRecorder
// digesting its body and attachments as the copy reads them; only an item whose key is known
// needs its contents read first.
//
// Every function reads only; errors name the file. Same thread rule as the message.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "pst/messaging/message_copy.h"
#include "pst/messaging/store.h"

namespace zorvane::pst {

using ItemDigest = std::array<std::uint8_t, 16>;

// The time the item is filtered by, as a FILETIME: for appointments the start, else the
// delivery time, else the submit time. Empty when the item has none of them.
std::optional<std::int64_t> ItemFilterTime(const Message& message);

// The bytes the message's node takes in its file: its data and the data of every node below it
// (recipients, attachments, large values, embedded messages).
Result<std::uint64_t> ItemStoredSize(const Message& message);

Result<ItemDigest> ItemIdentity(const Message& message);

inline constexpr std::size_t kIdentityKeySize = 8;

// The identity as far as it is told without reading the item's contents: the whole identity
// (`whole`), or for mail told by its contents its key, of which the first kIdentityKeySize bytes
// begin its identity.
struct QuickIdentity {
  ItemDigest digest{};
  bool whole = true;
};
Result<QuickIdentity> ItemQuickIdentity(const Message& message);

class ValueHasher;

// Watches a copy (CopyOptions::watcher) and digests the message's body and its attachments' data
// as the copy reads them; Identity then gives the copied message's identity, the same as
// ItemIdentity's, without reading those values again. Meaningful only after a copy that worked.
class IdentityRecorder final : public CopyWatcher {
 public:
  IdentityRecorder();
  ~IdentityRecorder() override;
  IdentityRecorder(const IdentityRecorder&) = delete;
  IdentityRecorder& operator=(const IdentityRecorder&) = delete;

  void BeginAttachment(Nid nid, const Attachment& attachment) override;
  bool BeginValue(Nid attachment, const PropertyValue& value) override;
  void StoredBlock(const EncodedBlock& block) override;
  void PlainBytes(std::span<const std::uint8_t> bytes) override;
  void EndValue() override;

  Result<ItemDigest> Identity(const Message& copied) const;
  // The digest recorded for the body (`owner` 0) or the data of an attachment; null when none.
  const ItemDigest* Find(Nid owner) const;
  // The copied message's key (see ItemQuickIdentity), when the caller knows it already.
  void SetKey(const ItemDigest& key) { key_ = key; }
  const std::optional<ItemDigest>& key() const { return key_; }

  // What the identity needs of each attachment besides its data, as the copy met them.
  struct SeenAttachment {
    Nid nid = 0;
    std::string filename;
    std::int32_t method = 0;
    bool embedded = false;
    bool has_data = false;
  };
  const std::vector<SeenAttachment>& attachments() const { return attachments_; }

 private:
  std::optional<ItemDigest> key_;
  std::vector<SeenAttachment> attachments_;
  std::unique_ptr<ValueHasher> current_;
  Nid current_owner_ = 0;
  std::vector<std::pair<Nid, ItemDigest>> digests_;
};

// A FILETIME as "YYYY-MM-DDTHH:MM:SSZ" (UTC); empty for times before the year 1601 or after 9999.
std::string FileTimeToIsoText(std::int64_t filetime);

}  // namespace zorvane::pst
