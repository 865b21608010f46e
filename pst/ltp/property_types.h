// Property types and tags: the type codes of MAPI properties as stored in a PST, their fixed
// sizes, and the split of a 32-bit property tag into ID and type.
//
// Shared by the reader and the writer. Constants and pure functions, usable from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvane::pst {

using PropertyTag = std::uint32_t;

namespace prop_type {
inline constexpr std::uint16_t kUnspecified = 0x0000;
inline constexpr std::uint16_t kNull = 0x0001;
inline constexpr std::uint16_t kInteger16 = 0x0002;
inline constexpr std::uint16_t kInteger32 = 0x0003;
inline constexpr std::uint16_t kFloating32 = 0x0004;
inline constexpr std::uint16_t kFloating64 = 0x0005;
inline constexpr std::uint16_t kCurrency = 0x0006;
inline constexpr std::uint16_t kFloatingTime = 0x0007;
inline constexpr std::uint16_t kErrorCode = 0x000A;
inline constexpr std::uint16_t kBoolean = 0x000B;
inline constexpr std::uint16_t kObject = 0x000D;
inline constexpr std::uint16_t kInteger64 = 0x0014;
inline constexpr std::uint16_t kString8 = 0x001E;
inline constexpr std::uint16_t kString = 0x001F;
inline constexpr std::uint16_t kTime = 0x0040;
inline constexpr std::uint16_t kGuid = 0x0048;
inline constexpr std::uint16_t kServerId = 0x00FB;
inline constexpr std::uint16_t kRestriction = 0x00FD;
inline constexpr std::uint16_t kRuleAction = 0x00FE;
inline constexpr std::uint16_t kBinary = 0x0102;
inline constexpr std::uint16_t kMultipleFlag = 0x1000;
inline constexpr std::uint16_t kMultipleInteger16 = 0x1002;
inline constexpr std::uint16_t kMultipleInteger32 = 0x1003;
inline constexpr std::uint16_t kMultipleFloating32 = 0x1004;
inline constexpr std::uint16_t kMultipleFloating64 = 0x1005;
inline constexpr std::uint16_t kMultipleCurrency = 0x1006;
inline constexpr std::uint16_t kMultipleFloatingTime = 0x1007;
inline constexpr std::uint16_t kMultipleInteger64 = 0x1014;
inline constexpr std::uint16_t kMultipleString8 = 0x101E;
inline constexpr std::uint16_t kMultipleString = 0x101F;
inline constexpr std::uint16_t kMultipleTime = 0x1040;
inline constexpr std::uint16_t kMultipleGuid = 0x1048;
inline constexpr std::uint16_t kMultipleBinary = 0x1102;
}  // namespace prop_type

inline constexpr std::uint16_t TagId(PropertyTag tag) {
  return static_cast<std::uint16_t>(tag >> 16);
}
inline constexpr std::uint16_t TagType(PropertyTag tag) { return static_cast<std::uint16_t>(tag); }
inline constexpr PropertyTag MakeTag(std::uint16_t id, std::uint16_t type) {
  return (PropertyTag{id} << 16) | type;
}

// The two columns every table has: the row's ID (its key in the row index) and its version.
// Property lists name them by these, as prop_id::kLtpRowId and kLtpRowVersion.
inline constexpr PropertyTag kTagLtpRowId = MakeTag(0x67F2, prop_type::kInteger32);
inline constexpr PropertyTag kTagLtpRowVersion = MakeTag(0x67F3, prop_type::kInteger32);

inline constexpr bool IsMultiValued(std::uint16_t type) {
  return (type & prop_type::kMultipleFlag) != 0;
}

// Bytes of one value of a fixed-size type (the element size for multi-valued types); 0 for
// variable-size types (strings, binaries, objects) and unknown ones.
inline constexpr std::uint32_t FixedSizeOf(std::uint16_t type) {
  switch (type & ~prop_type::kMultipleFlag) {
    case prop_type::kBoolean:
      return 1;
    case prop_type::kInteger16:
      return 2;
    case prop_type::kInteger32:
    case prop_type::kFloating32:
    case prop_type::kErrorCode:
      return 4;
    case prop_type::kFloating64:
    case prop_type::kCurrency:
    case prop_type::kFloatingTime:
    case prop_type::kInteger64:
    case prop_type::kTime:
      return 8;
    case prop_type::kGuid:
      return 16;
    default:
      return 0;
  }
}

// Whether a property context stores the value in its 4-byte slot rather than through an HNID.
inline constexpr bool IsStoredInline(std::uint16_t type) {
  std::uint32_t size = FixedSizeOf(type);
  return !IsMultiValued(type) && size != 0 && size <= 4;
}
// The same for a table context, whose cells hold up to 8 bytes.
inline constexpr bool IsStoredInCell(std::uint16_t type) {
  std::uint32_t size = FixedSizeOf(type);
  return !IsMultiValued(type) && size != 0 && size <= 8;
}

// Typed readings of a value's bytes as the format stores them, for the reader's PropertySet and
// the writer's PropertyBag alike: empty when the type or the size does not fit.
std::optional<std::int32_t> StoredInt32(std::uint16_t type, std::span<const std::uint8_t> bytes);
// PtypInteger64, PtypTime and PtypCurrency.
std::optional<std::int64_t> StoredInt64(std::uint16_t type, std::span<const std::uint8_t> bytes);
std::optional<bool> StoredBool(std::uint16_t type, std::span<const std::uint8_t> bytes);
// The bits of a fixed-size value of at most 8 bytes (every fixed-size type but PtypGuid; for a
// multi-valued type, of one element), little-endian as stored and zero-extended: what a caller
// casts to the type's integer, floating-point or FILETIME reading. Empty for other types and for
// fewer bytes than the type's size; bytes past that size are not read.
std::optional<std::uint64_t> StoredBits(std::uint16_t type, std::span<const std::uint8_t> bytes);

// The elements of a multi-valued value, in order, as spans into `bytes`. Fixed-size elements
// stand one after the other (a short remainder is not an element); variable-size ones (strings,
// binaries) follow a 4-byte count and one 4-byte offset each from the start of the value. Empty
// when the type is not multi-valued or the count and offsets do not fit the bytes.
std::optional<std::vector<std::span<const std::uint8_t>>> MultiValueElements(
    std::uint16_t type, std::span<const std::uint8_t> bytes);
// The stored layout of a multi-valued variable-size value from its elements' bytes: the
// inverse of MultiValueElements.
std::vector<std::uint8_t> EncodeMultiValue(std::span<const std::span<const std::uint8_t>> elements);

// The first entry of a range sorted by property ID whose ID is not below `id` (`id_of` gives an
// entry's ID): where that ID is, or would go. Both sides keep their values sorted this way.
template <typename It, typename IdOf>
It LowerBoundById(It begin, It end, std::uint16_t id, IdOf id_of) {
  return std::lower_bound(begin, end, id,
                          [&](const auto& entry, std::uint16_t key) { return id_of(entry) < key; });
}

// Whether the type is one this reader knows how to interpret.
bool IsKnownType(std::uint16_t type);
// Whether a table may have a column of this type: readers reject a table with a PtypNull,
// PtypUnspecified or unknown column, so copies leave such cells out.
inline bool IsTableCellType(std::uint16_t type) {
  return type != prop_type::kNull && type != prop_type::kUnspecified && IsKnownType(type);
}
// "PtypString", "PtypMultipleInteger32", or "0x1234" for an unknown type.
const char* TypeName(std::uint16_t type);

}  // namespace zorvane::pst
