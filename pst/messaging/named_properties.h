// NamedPropertyMap: the store's name-to-ID map, which gives each property ID from 0x8000 up
// its name: a property set GUID with a numeric long ID or a string name.
//
// A copy into another store must map named properties by name, never by the local ID, which
// differs from store to store. Loaded once per store; read-only afterwards, so it may be read
// from any thread once loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/property_context.h"

namespace zorvane::pst {

class NodeDatabase;

struct Guid {
  std::array<std::uint8_t, 16> bytes{};  // as stored: the first three fields little-endian
  // "00062004-0000-0000-C000-000000000046"
  std::string ToString() const;
  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;
};

namespace property_set {
extern const Guid kMapi;           // PS_MAPI
extern const Guid kPublicStrings;  // PS_PUBLIC_STRINGS
}  // namespace property_set

struct NamedProperty {
  std::uint16_t id = 0;  // the store-local property ID (0x8000 + index)
  Guid guid;
  bool is_string = false;
  std::uint32_t number = 0;  // the long ID, when !is_string
  std::string name;          // UTF-8, when is_string

  // "{guid}:0x8233" or "{guid}:\"name\"", plus the canonical name when one is known.
  std::string Describe() const;
};

class NamedPropertyMap {
 public:
  NamedPropertyMap() = default;
  // Reads the map node; a store without one gives an empty map.
  static Result<NamedPropertyMap> Load(const NodeDatabase& db);

  const NamedProperty* Find(std::uint16_t id) const;
  const std::vector<NamedProperty>& entries() const { return entries_; }

 private:
  std::vector<NamedProperty> entries_;  // sorted by id
};

}  // namespace zorvane::pst
