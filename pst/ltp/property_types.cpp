/*
 * Decodes the stored bytes of property values into integers, booleans and element spans, and lays
 * out multi-valued variable-size values for writing. A decoder answers with an empty optional when
 * type or length does not fit, so callers can tell that from a stored zero. FixedSizeOf from the
 * header decides how many bytes StoredBits gathers and which of two layouts MultiValueElements
 * splits. The switch in TypeName doubles as the list of known types, which IsKnownType consults.
 */
#include "pst/ltp/property_types.h"

#include "pst/util/endian.h"

namespace zorvane::pst {

std::optional<std::int32_t> StoredInt32(std::uint16_t type, std::span<const std::uint8_t> bytes) {
  // The length must be exactly four, while StoredBits tolerates extra bytes. PtypErrorCode is also
  // four bytes wide but is refused here.
  if (type != prop_type::kInteger32 || bytes.size() != 4) return {};
  return static_cast<std::int32_t>(LoadU32(bytes.data()));
}

std::optional<std::int64_t> StoredInt64(std::uint16_t type, std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 8) return {};
  // The floating-point types of eight bytes are left out because their bits are not an integer;
  // StoredBits serves those.
  if (type != prop_type::kInteger64 && type != prop_type::kTime && type != prop_type::kCurrency) {
    return {};
  }
  return static_cast<std::int64_t>(LoadU64(bytes.data()));
}

std::optional<bool> StoredBool(std::uint16_t type, std::span<const std::uint8_t> bytes) {
  // Only the first byte counts, so a longer value is accepted and any non-zero byte reads as true.
  if (type != prop_type::kBoolean || bytes.empty()) return {};
  return bytes[0] != 0;
}

std::optional<std::uint64_t> StoredBits(std::uint16_t type, std::span<const std::uint8_t> bytes) {
  const std::uint32_t size = FixedSizeOf(type);
  // A 16-byte PtypGuid is turned away here; its later bytes would need shifts of 64 or more, which
  // are undefined on a 64-bit integer.
  if (size == 0 || size > 8 || bytes.size() < size) return {};
  std::uint64_t bits = 0;
  // Each byte is widened before the shift, since shifting a promoted int by 32 or more is
  // undefined. Bytes 34 12 of a PtypInteger16 give 0x34 | 0x12 << 8 = 0x1234.
  for (std::uint32_t i = 0; i < size; ++i) bits |= std::uint64_t{bytes[i]} << (8 * i);
  return bits;
}

std::optional<std::vector<std::span<const std::uint8_t>>> MultiValueElements(
    std::uint16_t type, std::span<const std::uint8_t> bytes) {
  if (!IsMultiValued(type)) return {};
  std::vector<std::span<const std::uint8_t>> elements;
  if (const std::uint32_t fixed = FixedSizeOf(type); fixed != 0) {
    // Ten bytes of 4-byte elements yield those at 0 and 4; at 8 the test 12 <= 10 fails and the
    // last two bytes are dropped.
    for (std::size_t at = 0; at + fixed <= bytes.size(); at += fixed) {
      elements.push_back(bytes.subspan(at, fixed));
    }
    return elements;
  }
  if (bytes.size() < 4) return {};
  const std::uint32_t count = LoadU32(bytes.data());
  // Dividing the space left, instead of multiplying the count, cannot overflow, and it bounds the
  // reserve below. Twelve bytes allow at most (12 - 4) / 4 = 2 elements.
  if (count > (bytes.size() - 4) / 4) return {};
  elements.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t begin = LoadU32(bytes.data() + 4 + 4 * i);
    // An element ends where the next begins, and the last one runs to the end of the value. With
    // count 2, offsets 12 and 15 and 20 bytes in all, the elements are 3 and 5 bytes long.
    const std::size_t end = i + 1 < count ? LoadU32(bytes.data() + 8 + 4 * i) : bytes.size();
    // Checked before the subtraction, which would wrap if offsets ran backwards. Equal offsets are
    // fine and give an empty element.
    if (begin > end || end > bytes.size()) return {};
    elements.push_back(bytes.subspan(begin, end - begin));
  }
  return elements;
}

std::vector<std::uint8_t> EncodeMultiValue(
    std::span<const std::span<const std::uint8_t>> elements) {
  std::vector<std::uint8_t> out(4 + 4 * elements.size());
  StoreU32(out.data(), static_cast<std::uint32_t>(elements.size()));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // The current size is this element's offset, so it must be stored before the bytes are
    // appended. Elements of 3 and 2 bytes get offsets 12 and 15, for 17 bytes in total.
    StoreU32(out.data() + 4 + 4 * i, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), elements[i].begin(), elements[i].end());
  }
  return out;
}

const char* TypeName(std::uint16_t type) {
  switch (type) {
    case prop_type::kUnspecified:
      return "PtypUnspecified";
    case prop_type::kNull:
      return "PtypNull";
    case prop_type::kInteger16:
      return "PtypInteger16";
    case prop_type::kInteger32:
      return "PtypInteger32";
    case prop_type::kFloating32:
      return "PtypFloating32";
    case prop_type::kFloating64:
      return "PtypFloating64";
    case prop_type::kCurrency:
      return "PtypCurrency";
    case prop_type::kFloatingTime:
      return "PtypFloatingTime";
    case prop_type::kErrorCode:
      return "PtypErrorCode";
    case prop_type::kBoolean:
      return "PtypBoolean";
    case prop_type::kObject:
      return "PtypObject";
    case prop_type::kInteger64:
      return "PtypInteger64";
    case prop_type::kString8:
      return "PtypString8";
    case prop_type::kString:
      return "PtypString";
    case prop_type::kTime:
      return "PtypTime";
    case prop_type::kGuid:
      return "PtypGuid";
    case prop_type::kServerId:
      return "PtypServerId";
    case prop_type::kRestriction:
      return "PtypRestriction";
    case prop_type::kRuleAction:
      return "PtypRuleAction";
    case prop_type::kBinary:
      return "PtypBinary";
    case prop_type::kMultipleInteger16:
      return "PtypMultipleInteger16";
    case prop_type::kMultipleInteger32:
      return "PtypMultipleInteger32";
    case prop_type::kMultipleFloating32:
      return "PtypMultipleFloating32";
    case prop_type::kMultipleFloating64:
      return "PtypMultipleFloating64";
    case prop_type::kMultipleCurrency:
      return "PtypMultipleCurrency";
    case prop_type::kMultipleFloatingTime:
      return "PtypMultipleFloatingTime";
    case prop_type::kMultipleInteger64:
      return "PtypMultipleInteger64";
    case prop_type::kMultipleString8:
      return "PtypMultipleString8";
    case prop_type::kMultipleString:
      return "PtypMultipleString";
    case prop_type::kMultipleTime:
      return "PtypMultipleTime";
    case prop_type::kMultipleGuid:
      return "PtypMultipleGuid";
    case prop_type::kMultipleBinary:
      return "PtypMultipleBinary";
    default:
      // Null marks an unlisted type, and IsKnownType relies on it. Adding a case above therefore
      // also lets IsTableCellType accept that type.
      return nullptr;
  }
}

bool IsKnownType(std::uint16_t type) { return TypeName(type) != nullptr; }

}  // namespace zorvane::pst
