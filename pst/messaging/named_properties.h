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

// The GUID {a-b-c-d0d1-d2...d7} in its stored byte order.
constexpr Guid MakeGuid(std::uint32_t a, std::uint16_t b, std::uint16_t c,
                        std::array<std::uint8_t, 8> d) {
  Guid g;
  for (int i = 0; i < 4; ++i) g.bytes[i] = static_cast<std::uint8_t>(a >> (8 * i));
  g.bytes[4] = static_cast<std::uint8_t>(b);
  g.bytes[5] = static_cast<std::uint8_t>(b >> 8);
  g.bytes[6] = static_cast<std::uint8_t>(c);
  g.bytes[7] = static_cast<std::uint8_t>(c >> 8);
  for (int i = 0; i < 8; ++i) g.bytes[8 + i] = d[i];
  return g;
}

// Property sets that readers and writers name. PS_MAPI and PS_PUBLIC_STRINGS are named by
// index in the map rather than stored.
namespace property_set {
inline constexpr std::array<std::uint8_t, 8> kOutlookTail = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
inline constexpr Guid kMapi = MakeGuid(0x00020328, 0, 0, kOutlookTail);  // PS_MAPI
inline constexpr Guid kPublicStrings =
    MakeGuid(0x00020329, 0, 0, kOutlookTail);  // PS_PUBLIC_STRINGS
inline constexpr Guid kAppointment =
    MakeGuid(0x00062002, 0, 0, kOutlookTail);                               // PSETID_Appointment
inline constexpr Guid kTask = MakeGuid(0x00062003, 0, 0, kOutlookTail);     // PSETID_Task
inline constexpr Guid kAddress = MakeGuid(0x00062004, 0, 0, kOutlookTail);  // PSETID_Address
inline constexpr Guid kCommon = MakeGuid(0x00062008, 0, 0, kOutlookTail);   // PSETID_Common
inline constexpr Guid kInternetHeaders = MakeGuid(0x00020386, 0, 0, kOutlookTail);
inline constexpr Guid kMeeting =
    MakeGuid(0x6ED8DA90, 0x450B, 0x101B,
             {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05});  // PSETID_Meeting
}  // namespace property_set

// The name of a named property, the same in every store: a property set GUID with a numeric
// long ID or a string name.
struct PropertyName {
  Guid guid;
  bool is_string = false;
  std::uint32_t number = 0;  // the long ID, when !is_string
  std::string name;          // UTF-8, when is_string

  static PropertyName Numbered(const Guid& guid, std::uint32_t number) {
    return {guid, false, number, {}};
  }
  static PropertyName Named(const Guid& guid, std::string name) {
    return {guid, true, 0, std::move(name)};
  }
  // "{guid}:0x8233" or "{guid}:\"name\"", plus the canonical name when one is known.
  std::string Describe() const;
  bool operator==(const PropertyName&) const = default;
  auto operator<=>(const PropertyName&) const = default;
};

// A name as one store's map holds it, with the store-local ID (0x8000 + index).
struct NamedProperty : PropertyName {
  std::uint16_t id = 0;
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
