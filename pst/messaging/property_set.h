// PropertySet: the properties of one object as read from a file (store, folder, message, recipient,
// attachment) with typed getters, name resolution for named properties, and access to large values
// as streams.
//
// Values are exactly as stored (PropertyValue: ID, type, raw bytes). The bag keeps alive the
// storage its values point into and refers to the store's NamedPropertyMap and NodeDatabase,
// which must outlive it. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/property_context.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/named_properties.h"

namespace zorvane::pst {

namespace prop_id {
inline constexpr std::uint16_t kMessageClass = 0x001A;
inline constexpr std::uint16_t kSubject = 0x0037;
inline constexpr std::uint16_t kMessageFlags = 0x0E07;
inline constexpr std::uint16_t kMessageSize = 0x0E08;
inline constexpr std::uint16_t kMessageStatus = 0x0E17;
inline constexpr std::uint16_t kCreationTime = 0x3007;
inline constexpr std::uint16_t kLastModificationTime = 0x3008;
inline constexpr std::uint16_t kSearchKey = 0x300B;
inline constexpr std::uint16_t kRecordKey = 0x0FF9;
inline constexpr std::uint16_t kBody = 0x1000;
inline constexpr std::uint16_t kDisplayName = 0x3001;
inline constexpr std::uint16_t kEmailAddress = 0x3003;
inline constexpr std::uint16_t kRecipientType = 0x0C15;
inline constexpr std::uint16_t kIpmSubtreeEntryId = 0x35E0;
inline constexpr std::uint16_t kIpmWastebasketEntryId = 0x35E3;
inline constexpr std::uint16_t kFinderEntryId = 0x35E7;
inline constexpr std::uint16_t kContentCount = 0x3602;
inline constexpr std::uint16_t kContentUnreadCount = 0x3603;
inline constexpr std::uint16_t kSubfolders = 0x360A;
inline constexpr std::uint16_t kContainerClass = 0x3613;
inline constexpr std::uint16_t kAssocContentCount = 0x3617;
inline constexpr std::uint16_t kAttachDataBinary = 0x3701;  // also AttachDataObject (PtypObject)
inline constexpr std::uint16_t kAttachExtension = 0x3703;
inline constexpr std::uint16_t kAttachFilename = 0x3704;
inline constexpr std::uint16_t kAttachMethod = 0x3705;
inline constexpr std::uint16_t kAttachLongFilename = 0x3707;
inline constexpr std::uint16_t kAttachPathname = 0x3708;
inline constexpr std::uint16_t kAttachLongPathname = 0x370D;
inline constexpr std::uint16_t kAttachMimeTag = 0x370E;
inline constexpr std::uint16_t kAttachSize = 0x0E20;
inline constexpr std::uint16_t kDisplayNameAttach = 0x3001;
inline constexpr std::uint16_t kPstPassword = 0x67FF;
inline constexpr std::uint16_t kLtpRowId = 0x67F2;
inline constexpr std::uint16_t kLtpRowVersion = 0x67F3;
}  // namespace prop_id

class PropertySet {
 public:
  PropertySet() = default;
  PropertySet(Node owner, std::vector<PropertyValue> values, std::shared_ptr<const Heap> heap,
              Block block, const NamedPropertyMap* names);
  // The bag of a property context.
  static PropertySet FromContext(const PropertyContext& pc, const NamedPropertyMap* names);
  // The bag of a table row; subnode values are looked up in `owner`.
  static PropertySet FromRow(TableRow row, const Node& owner, const NamedPropertyMap* names);

  const std::vector<PropertyValue>& values() const { return values_; }
  const PropertyValue* Find(std::uint16_t id) const;
  const Node& owner() const { return owner_; }
  const NamedPropertyMap* names() const { return names_; }
  // The name of a named property (ID 0x8000 and up) of this bag's store, or null.
  const NamedProperty* NameOf(std::uint16_t id) const;

  // Typed getters; empty when the property is missing or of another type. Strings are UTF-8,
  // from either string type.
  std::optional<std::string> GetString(std::uint16_t id) const;
  std::optional<std::int32_t> GetInt32(std::uint16_t id) const;
  std::optional<std::int64_t> GetInt64(std::uint16_t id) const;
  std::optional<bool> GetBool(std::uint16_t id) const;
  std::optional<std::vector<std::uint8_t>> GetBinary(std::uint16_t id) const;

  // The whole value; fails when larger than `limit` bytes.
  Result<std::vector<std::uint8_t>> Read(const PropertyValue& value, std::uint64_t limit) const;
  Result<ValueStream> OpenStream(const PropertyValue& value) const;

 private:
  Node owner_;
  std::vector<PropertyValue> values_;
  std::shared_ptr<const Heap> heap_;
  Block block_;
  const NamedPropertyMap* names_ = nullptr;
  bool sorted_ = false;
};

// Converts a string value (PtypString or PtypString8) to UTF-8.
std::string DecodeString(std::uint16_t type, std::span<const std::uint8_t> bytes);

}  // namespace zorvane::pst
