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
#include "pst/messaging/property_ids.h"

namespace zorvane::pst {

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
