// Copying messages between stores: a message read from any PST (ANSI or Unicode) becomes a new
// message in a folder of a PST being written, with everything it holds.
//
// The copy carries every property of every type, the recipient table, every attachment (by
// value with its data, by reference, and embedded messages with their own recipients and
// attachments, at any depth) and named properties, mapped by name into the target's
// name-to-ID map. Large values are streamed block by block, so memory stays bounded whatever
// the message's size. The target folder's contents table gains the message's row and its
// content and unread counts stay true. Properties that only make sense inside the source store
// (its entry ID, its place in the source's tables) are not carried: see kNotCarried.
//
// A copy never fails halfway into the target: on an error (a damaged source, a full disk) what
// it wrote is released and the target stays as it was.
//
// One thread at a time per writer; the source store must stay open during the call.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"

namespace zorvane::pst {

// Sees values of the copied message and of its attachments (not those of messages embedded in
// it) as the copy reads them, so that what is computed from their bytes costs no second reading:
// an identity of the item (see IdentityRecorder in item_identity.h). Called on the copying thread,
// in this order for each value it wants: BeginValue, its bytes in order (each piece either as a
// block stored in the source, still encoded, or as plain bytes), EndValue. A copy that fails part
// way leaves what it saw unfinished; the watcher's results are then meaningless.
class CopyWatcher {
 public:
  virtual ~CopyWatcher() = default;
  // An attachment of the copied message, in the order of its attachment table, before its
  // values are copied.
  virtual void BeginAttachment(Nid nid, const Attachment& attachment) = 0;
  // Whether the value (of the message when `attachment` is 0, else of that attachment) is wanted.
  virtual bool BeginValue(Nid attachment, const PropertyValue& value) = 0;
  virtual void StoredBlock(const EncodedBlock& block) = 0;
  virtual void PlainBytes(std::span<const std::uint8_t> bytes) = 0;
  virtual void EndValue() = 0;
};

struct CopyOptions {
  // Into the folder's associated (hidden) contents instead of its normal contents.
  bool associated = false;
  CopyWatcher* watcher = nullptr;  // none: nothing is watched
};

// Property IDs a copy leaves out of messages and attachments, sorted: they name the object
// inside its own store (entry IDs, record and instance keys, replication IDs and change
// numbers, the LTP row bookkeeping), so a copy carrying them would claim the identity of the
// original, or collide with another copy of it, in the target.
inline constexpr std::uint16_t kNotCarried[] = {
    0x0E09,  // PidTagParentEntryId
    0x0E30,  // PidTagReplItemid
    0x0E33,  // PidTagReplChangenum
    0x0E34,  // PidTagReplVersionHistory
    0x0FF6,  // PidTagInstanceKey
    0x0FF9,  // PidTagRecordKey
    0x0FFA,  // PidTagStoreRecordKey
    0x0FFB,  // PidTagStoreEntryId
    0x0FFF,  // PidTagEntryId
    0x67F1,  // PidTagLtpParentNid
    prop_id::kLtpRowId,
    prop_id::kLtpRowVersion,
};

// Copies `source` into a new message in `folder` of `target`; returns the new message's node.
Result<Nid> CopyMessage(const Message& source, PstWriter& target, Nid folder,
                        const CopyOptions& options = {});

// Replaces the contents of `message`, a message of `target` (as AddMessage gives), with a copy
// of `source`, keeping its node ID and folder: "add an item, then copy the source into it".
Status CopyMessageInto(const Message& source, PstWriter& target, Nid message);

// Adds a new, otherwise empty message of the given class to `folder` (what saving a new item
// without copying anything into it gives).
Result<Nid> AddMessage(PstWriter& target, Nid folder, std::string_view message_class);

}  // namespace zorvane::pst
