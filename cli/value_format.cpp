/*
 * Turns one property value into display text, with failures returned as text in angle brackets
 * instead of as errors. FormatValue settles objects and large binaries first, because neither
 * needs the whole value in memory, then obtains the bytes and hands them on by type to the scalar,
 * list or binary formatter. Lists go through the same scalar and binary formatters element by
 * element. PropertyName is independent of the value's bytes and uses just its id.
 */
#include "cli/value_format.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "cli/json_writer.h"
#include "cli/sha1.h"
#include "pst/messaging/property_names.h"
#include "pst/util/text.h"

namespace zorvane::cli {
namespace {

namespace prop_type = pst::prop_type;

// A fixed-size value (or one element of a multi-valued one) of at least its type's size.
std::string FormatScalar(std::uint16_t type, std::span<const std::uint8_t> d) {
  // GUIDs are taken out first because their 16 bytes do not fit the 64-bit integer that the other
  // cases start from.
  if (type == prop_type::kGuid) {
    pst::Guid g;
    std::memcpy(g.bytes.data(), d.data(), g.bytes.size());
    return "{" + g.ToString() + "}";
  }
  const std::optional<std::uint64_t> bits = pst::StoredBits(type, d);
  if (!bits) return pst::HexString(d);
  char buf[64];
  switch (type) {
    case prop_type::kInteger16:
      return std::to_string(static_cast<std::int16_t>(*bits));
    case prop_type::kInteger32:
      return std::to_string(static_cast<std::int32_t>(*bits));
    case prop_type::kErrorCode:
      std::snprintf(buf, sizeof buf, "0x%08x", static_cast<std::uint32_t>(*bits));
      return buf;
    // Any nonzero stored value counts as true, not just 1.
    case prop_type::kBoolean:
      return *bits != 0 ? "true" : "false";
    case prop_type::kInteger64:
      return std::to_string(static_cast<std::int64_t>(*bits));
    // Currency is an integer count of ten-thousandths, so a stored 12345 prints as 1.2345.
    case prop_type::kCurrency:
      std::snprintf(buf, sizeof buf, "%.4f",
                    static_cast<double>(static_cast<std::int64_t>(*bits)) / 10000.0);
      return buf;
    // Nine significant digits identify a float exactly, and the 17 used below do the same for a
    // double, so the printed text can be read back to the same value.
    case prop_type::kFloating32:
      std::snprintf(buf, sizeof buf, "%.9g",
                    static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits))));
      return buf;
    case prop_type::kFloating64:
    case prop_type::kFloatingTime:
      std::snprintf(buf, sizeof buf, "%.17g", std::bit_cast<double>(*bits));
      return buf;
    case prop_type::kTime:
      return FormatFileTime(*bits);
    default:
      return pst::HexString(d);
  }
}

std::string FormatBinary(std::span<const std::uint8_t> d) {
  if (d.size() <= kInlineBinaryLimit) return pst::HexString(d);
  Sha1 sha;
  sha.Update(d);
  return "<" + std::to_string(d.size()) + " bytes, sha1 " + sha.FinishHex() + ">";
}

std::string FormatMulti(std::uint16_t type, std::span<const std::uint8_t> d) {
  const auto elements = pst::MultiValueElements(type, d);
  if (!elements) return "<damaged list>";
  // Clearing the flag leaves the element type, which decides the formatter below.
  const std::uint16_t base = type & ~prop_type::kMultipleFlag;
  std::string out = "[";
  for (std::span<const std::uint8_t> element : *elements) {
    // The text starts as the bracket alone, so a length above 1 means an element has already been
    // written.
    if (out.size() > 1) out += ", ";
    if (pst::FixedSizeOf(base) != 0) {
      out += FormatScalar(base, element);
    } else if (base == prop_type::kString || base == prop_type::kString8) {
      // List strings are escaped, unlike a single string, which FormatValue returns just as
      // decoded.
      out += JsonWriter::Escape(pst::DecodeString(base, element));
    } else {
      out += FormatBinary(element);
    }
  }
  return out + "]";
}

}  // namespace

std::string FormatFileTime(std::uint64_t filetime) {
  // Days from 1601-01-01 to 1970-01-01.
  constexpr std::int64_t kEpochDelta = 11644473600LL;
  // The division turns 100 ns units into whole seconds and drops the fraction. The delta is in
  // seconds too: 134774 days of 86400 seconds.
  std::int64_t secs = static_cast<std::int64_t>(filetime / 10000000ULL) - kEpochDelta;
  // Rounds down for times before 1970, where plain division would round towards zero. One second
  // before the epoch gives day -1 and a remainder of 86399, which is 23:59:59 on 1969-12-31.
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  std::int64_t rem = secs - days * 86400;
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days. Years here begin on 1 March, which puts the leap day
  // last. A filetime of 0 gives z 584694, era 4 and day 306 of the era, which ends as 1601-01-01.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February, which belong to the next calendar
  // year.
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return buf;
}

std::string PropertyName(const pst::PropertySet& bag, const pst::PropertyValue& value) {
  // The bag's own mapping comes first. Ids from 0x8000 up are assigned per store, so the fixed tag
  // table is consulted just for those below.
  if (const pst::NamedProperty* named = bag.NameOf(value.id)) return named->Describe();
  if (value.id < 0x8000) {
    std::string_view name = pst::TagName(value.id);
    if (!name.empty()) return std::string(name);
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", value.id);
  return buf;
}

std::string FormatValue(const pst::PropertySet& bag, const pst::PropertyValue& value) {
  const std::uint16_t type = value.type;
  if (type == prop_type::kObject) {
    if (const auto object = pst::StoredObject(value)) {
      return "<object in subnode " + std::to_string(object->subnode) + ", " +
             std::to_string(object->size) + " bytes>";
    }
    return "<object>";
  }
  if (type == prop_type::kBinary && value.size > kInlineBinaryLimit) {
    // Streamed so a large attachment is fingerprinted without being loaded whole.
    auto stream = bag.OpenStream(value);
    if (!stream.ok()) return "<unreadable: " + stream.message() + ">";
    Sha1 sha;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
      auto n = stream->Read(buffer);
      if (!n.ok()) return "<unreadable: " + n.message() + ">";
      if (*n == 0) break;
      // The size shown is the number of bytes actually read, not the size the value declares.
      total += *n;
      sha.Update(std::span(buffer.data(), *n));
    }
    return "<" + std::to_string(total) + " bytes, sha1 " + sha.FinishHex() + ">";
  }
  std::vector<std::uint8_t> loaded;
  std::span<const std::uint8_t> d = value.data;
  if (value.in_subnode()) {
    // Values other than large binaries are loaded whole, up to 256 MiB. The vector declared
    // outside this block keeps the bytes alive while the span points at them.
    auto bytes = bag.Read(value, 256ull << 20);
    if (!bytes.ok()) return "<unreadable: " + bytes.message() + ">";
    loaded = std::move(*bytes);
    d = loaded;
  }
  if (type == prop_type::kString || type == prop_type::kString8) {
    return pst::DecodeString(type, d);
  }
  if (type == prop_type::kBinary) return FormatBinary(d);
  if (pst::IsMultiValued(type)) return FormatMulti(type, d);
  std::uint32_t fixed = pst::FixedSizeOf(type);
  if (fixed != 0) {
    // FormatScalar reads the full width of its type without checking, so short data has to be
    // stopped here.
    if (d.size() < fixed) return "<damaged value>";
    return FormatScalar(type, d);
  }
  return FormatBinary(d);
}

}  // namespace zorvane::cli
