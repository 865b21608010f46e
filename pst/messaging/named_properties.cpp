/*
 * Reads a store's named-property map into a list sorted by ID, and formats GUIDs and property
 * names as text. Loading fetches the GUID, entry and string streams, then resolves each entry
 * against the other two. An entry that points outside them is counted and skipped, so the rest of
 * the map stays usable, while a failure to read the node or a stream fails the whole load. Lookups
 * by ID are binary searches that depend on the final sort.
 */
#include "pst/messaging/named_properties.h"

#include <algorithm>
#include <cstdio>

#include "pst/messaging/property_names.h"
#include "pst/ndb/database.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {
namespace {

constexpr std::uint16_t kBucketCount = 0x0001;
// Property IDs inside the map's own node. Loading walks the entry stream from start to end and
// does not use the hash buckets.
constexpr std::uint16_t kStreamGuid = 0x0002;
constexpr std::uint16_t kStreamEntry = 0x0003;
constexpr std::uint16_t kStreamString = 0x0004;

}  // namespace

std::string Guid::ToString() const {
  char text[40];
  // The first three fields are loaded as integers and the last eight bytes print in stored order:
  // bytes 04 20 06 00 come out as 00062004. The text is 36 characters plus the terminator.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                LoadU32(bytes.data()), LoadU16(bytes.data() + 4), LoadU16(bytes.data() + 6),
                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return text;
}

std::string PropertyName::Describe() const {
  std::string guid_text = guid.ToString();
  std::string out = "{" + guid_text + "}:";
  if (is_string) {
    out += "\"" + name + "\"";
  } else {
    char number_text[16];
    // Four digits are the minimum, not the limit: a full 32-bit number takes ten characters with
    // its prefix, which still fits.
    std::snprintf(number_text, sizeof number_text, "0x%04X", number);
    out += number_text;
    std::string_view canonical = LongIdName(guid_text, number);
    if (!canonical.empty()) out += " " + std::string(canonical);
  }
  return out;
}

Result<NamedPropertyMap> NamedPropertyMap::Load(const NodeDatabase& db) {
  NamedPropertyMap map;
  // Looked up before opening, so that a store without the node is told apart from one whose node
  // cannot be read.
  auto entry = db.LookupNode(format::kNidNameToIdMap);
  if (!entry.ok()) return entry.status();
  if (!entry->has_value()) return map;  // a store without named properties
  auto node = db.OpenNode(format::kNidNameToIdMap);
  if (!node.ok()) return node.status();
  auto pc = PropertyContext::Open(*node);
  if (!pc.ok()) return pc.status();
  const std::uint64_t limit = db.file().size();
  auto stream = [&](std::uint16_t id) -> Result<std::vector<std::uint8_t>> {
    const PropertyValue* v = pc->Find(id);
    // A missing stream counts as empty: without entries the map is empty, and without strings each
    // string-named entry is skipped.
    if (!v) return std::vector<std::uint8_t>();
    return ReadValue(*node, *v, limit);
  };
  auto guids = stream(kStreamGuid);
  if (!guids.ok()) return guids.status();
  auto entries = stream(kStreamEntry);
  if (!entries.ok()) return entries.status();
  auto strings = stream(kStreamString);
  if (!strings.ok()) return strings.status();
  (void)kBucketCount;

  // Both divisions drop an incomplete record at the end: an entry stream of 20 bytes yields two
  // entries.
  const std::size_t guid_count = guids->size() / 16;
  const std::size_t count = entries->size() / 8;
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entries->data() + 8 * i;
    std::uint32_t value = LoadU32(e);
    std::uint16_t flags = LoadU16(e + 4);
    std::uint16_t index = LoadU16(e + 6);
    NamedProperty p;
    p.id = static_cast<std::uint16_t>(0x8000 + index);
    // Keeps IDs at 0xFFFE or below; from index 0x8000 on, the 16-bit ID would wrap round to 0.
    if (index >= 0x7FFF) {
      ++skipped;
      continue;
    }
    // The low bit marks a string name and the rest is the GUID index. Flags of 9 mean a string
    // name in the set at index 4, whose GUID starts at byte 16 of the stream. Index 0 is skipped
    // as damaged.
    std::uint16_t guid_index = flags >> 1;
    if (guid_index == 1) {
      p.guid = property_set::kMapi;
    } else if (guid_index == 2) {
      p.guid = property_set::kPublicStrings;
    } else if (guid_index >= 3 && guid_index - 3u < guid_count) {
      std::copy_n(guids->data() + 16 * (guid_index - 3), 16, p.guid.bytes.begin());
    } else {
      ++skipped;
      continue;
    }
    p.is_string = (flags & 1) != 0;
    if (p.is_string) {
      // Added in 64 bits so that an offset near the 32-bit limit cannot wrap. Passing this check
      // also keeps the subtraction in the length check from going below zero.
      if (std::uint64_t{value} + 4 > strings->size()) {
        ++skipped;
        continue;
      }
      std::uint32_t length = LoadU32(strings->data() + value);
      if (length > strings->size() - value - 4) {
        ++skipped;
        continue;
      }
      p.name = Utf16LeToUtf8(std::span(strings->data() + value + 4, length));
    } else {
      p.number = value;
    }
    map.entries_.push_back(std::move(p));
  }
  if (skipped > 0) {
    db.AddWarning(std::to_string(skipped) + " damaged entries of the named-property map skipped");
  }
  // Stable, so entries sharing an ID keep their stream order and Find returns the first of them.
  std::stable_sort(map.entries_.begin(), map.entries_.end(),
                   [](const NamedProperty& a, const NamedProperty& b) { return a.id < b.id; });
  return map;
}

// The pointer refers to an element of the map's own list, so it must not outlive the map.
const NamedProperty* NamedPropertyMap::Find(std::uint16_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const NamedProperty& p, std::uint16_t i) { return p.id < i; });
  return (it != entries_.end() && it->id == id) ? &*it : nullptr;
}

}  // namespace zorvane::pst
