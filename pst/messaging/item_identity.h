// What a merge needs to know of one message to filter it, find its duplicates and plan room
// for it, read straight from the source without copying it: the date it is filtered by, the
// bytes it takes in its file, and a fixed-size digest of what makes it the same item as another.
//
// The identity comes in two halves. The first 8 bytes digest the item's key, which only picks
// the items it may be the same as; it depends on the kind of item, told by its message class:
//   mail          the Internet Message-ID when there is one, else class, subject, sender and
//                 submit time;
//   contacts      display name, file-as name and the three e-mail addresses;
//   appointments  the global object ID when there is one, else subject, start, end, location;
//   tasks         class, subject, start and due date;
//   notes         the subject.
// The last 8 bytes digest the item's contents: every value of the item, its recipients and its
// attachments (data and embedded messages whole), named properties by their names, leaving out
// only what each store keeps for itself (entry IDs, change keys, read state and flags, sizes,
// last-modified time; see kStoreLocal in the source). Two items are the same only when both
// halves are: a contact with another phone number, or mail with one Message-ID and another
// body, is another item with the same key.
// Texts are compared as UTF-16 text and other values as plain bytes, whatever the file's string
// types and block encoding, so an ANSI and a Unicode copy of one item have one identity.
//
// The contents cost a reading of their own. An item whose key is new to a folder cannot be a
// duplicate there, so it can be copied at once, an IdentityRecorder digesting its large values
// (bodies, attachment data) as the copy reads them; only an item whose key is known needs its
// contents read first.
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

// The identity as far as it is told without reading the item's contents: its key, of which the
// first kIdentityKeySize bytes begin its identity (`whole` is false); a caller also accepts a
// whole identity (`whole` true).
struct QuickIdentity {
  ItemDigest digest{};
  bool whole = true;
};
Result<QuickIdentity> ItemQuickIdentity(const Message& message);

class ValueHasher;

// Watches a copy (CopyOptions::watcher) and digests the large values of the message and of its
// attachments (bodies, attachment data) as the copy reads them; Identity then gives the copied
// message's identity, the same as ItemIdentity's, without reading those values again. Meaningful
// only after a copy that worked.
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
  // The digest recorded for the value `id` of the message (`owner` 0) or of one of its
  // attachments; null when none.
  const ItemDigest* Find(Nid owner, std::uint16_t id) const;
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
  std::uint16_t current_id_ = 0;
  struct Recorded {
    Nid owner;
    std::uint16_t id;
    ItemDigest digest;
  };
  std::vector<Recorded> digests_;
};

// A FILETIME as "YYYY-MM-DDTHH:MM:SSZ" (UTC); empty for times before the year 1601 or after 9999.
std::string FileTimeToIsoText(std::int64_t filetime);

}  // namespace zorvane::pst
