// NameToIdMapWriter: the store's map of named properties (property set GUID plus a number or a
// string) to the store-local property IDs from 0x8000 up, kept in memory and written as the
// name-to-ID map's property context: GUID, entry and string streams, and the 251 hash buckets.
//
// Adding a name that is already present returns its ID. Plain value; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/messaging/named_properties.h"

namespace zorvane::pst {

class NameToIdMapWriter {
 public:
  inline static constexpr std::uint32_t kBucketCount = 251;

  // The store-local ID of the name, added when new; an error once all 32,767 IDs are used.
  Result<std::uint16_t> Add(const PropertyName& name);
  std::optional<std::uint16_t> Find(const PropertyName& name) const;
  std::size_t size() const { return entries_.size(); }
  bool dirty() const { return dirty_; }
  void set_clean() { dirty_ = false; }

  // Adds the names a new Outlook store's map holds, in Outlook's order (IDs 0x8000 to 0x8022):
  // readers expect a map with GUIDs and strings in it, and a new store should look like one.
  Status SeedAsNewOutlookStore();

  // The whole map as the properties of its node.
  PropertyBag ToPropertyBag() const;

 private:
  struct Entry {
    std::uint32_t property_id;  // the number, or the offset of the name in the string stream
    std::uint16_t guid_field;   // N bit and GUID index
    std::uint16_t index;        // ID - 0x8000
    std::uint32_t hash_key;     // the number, or the CRC of the name
  };
  std::vector<Guid> guids_;
  std::vector<Entry> entries_;
  std::vector<std::uint8_t> strings_;
  std::map<PropertyName, std::uint16_t> ids_;
  bool dirty_ = true;
};

}  // namespace zorvane::pst
