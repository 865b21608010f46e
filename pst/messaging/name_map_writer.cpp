/*
 * Gives named properties their store-local IDs and turns the collected map into the properties of
 * its node. An entry's position in the list fixes its ID, so the order of adding matters and
 * entries are only ever appended. Adding a name updates the entries, the GUID list, the string
 * stream and the lookup map together; the hash buckets are worked out only when the property bag
 * is built.
 */
#include "pst/messaging/name_map_writer.h"

#include <algorithm>

#include "pst/messaging/property_ids.h"
#include "pst/ndb/crc.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

namespace {

// Two property sets that Outlook's new stores use and the library has no other use for.
constexpr Guid kSet62014 = MakeGuid(0x00062014, 0, 0, property_set::kOutlookTail);
constexpr Guid kSetMentions =
    MakeGuid(0x41F28F13, 0x83F4, 0x4114, {0xA5, 0x84, 0xEE, 0xDB, 0x5A, 0x6B, 0x0B, 0xFF});

}  // namespace

// Meant for an empty map: the first name then gets 0x8000, while names added earlier would shift
// the IDs of these. A failure partway leaves the names added so far in place.
Status NameToIdMapWriter::SeedAsNewOutlookStore() {
  using property_set::kAppointment;
  using property_set::kCommon;
  using property_set::kInternetHeaders;
  using property_set::kPublicStrings;
  using property_set::kTask;
  // The included list expands through the two macros into the array's elements, so its order
  // decides the IDs.
  const PropertyName names[] = {
#define NUMBERED(set, long_id) PropertyName::Numbered(set, long_id),
#define NAMED(set, name) PropertyName::Named(set, name),
#include "pst/messaging/new_store_names.inc"
#undef NUMBERED
#undef NAMED
  };
  for (const PropertyName& name : names) {
    if (auto id = Add(name); !id.ok()) return id.status();
  }
  return Status::Ok();
}

// The match is exact, with string names compared byte for byte: names differing only in case are
// different properties.
std::optional<std::uint16_t> NameToIdMapWriter::Find(const PropertyName& name) const {
  auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

Result<std::uint16_t> NameToIdMapWriter::Add(const PropertyName& name) {
  if (auto found = Find(name)) return *found;
  // The last index given out is 0x7FFE, ID 0xFFFE. The lookup comes first, so names already
  // present still resolve in a full map.
  if (entries_.size() >= 0x7FFF) return Status::Error("the store has no named property IDs left");
  std::uint16_t guid_index;
  if (name.guid == property_set::kMapi) {
    guid_index = 1;
  } else if (name.guid == property_set::kPublicStrings) {
    guid_index = 2;
  } else {
    auto it = std::find(guids_.begin(), guids_.end(), name.guid);
    if (it == guids_.end()) it = guids_.insert(guids_.end(), name.guid);
    // Indexes 1 and 2 stand for the two sets that are not stored, so the first stored GUID is 3.
    // The second is 4, which gives a GUID field of 8 for a number and 9 for a string.
    guid_index = static_cast<std::uint16_t>(3 + (it - guids_.begin()));
  }
  Entry e;
  e.index = static_cast<std::uint16_t>(entries_.size());
  if (!name.is_string) {
    e.property_id = name.number;
    e.hash_key = name.number;
    e.guid_field = static_cast<std::uint16_t>(guid_index << 1);
  } else {
    std::string utf16 = Utf8ToUtf16Le(name.name);
    // Taken before anything is appended, so the offset points at the name's length prefix.
    e.property_id = static_cast<std::uint32_t>(strings_.size());
    e.hash_key =
        ComputeCrc(std::span(reinterpret_cast<const std::uint8_t*>(utf16.data()), utf16.size()));
    e.guid_field = static_cast<std::uint16_t>((guid_index << 1) | 1);
    // The length counts UTF-16 bytes, without the padding. A three-letter name takes 4 + 6 bytes
    // and is padded to 12, which keeps the next offset a multiple of 4.
    std::uint8_t length[4];
    StoreU32(length, static_cast<std::uint32_t>(utf16.size()));
    strings_.insert(strings_.end(), length, length + 4);
    strings_.insert(strings_.end(), utf16.begin(), utf16.end());
    while (strings_.size() % 4 != 0) strings_.push_back(0);
  }
  entries_.push_back(e);
  std::uint16_t id = static_cast<std::uint16_t>(0x8000 + e.index);
  ids_[name] = id;
  dirty_ = true;
  return id;
}

PropertyBag NameToIdMapWriter::ToPropertyBag() const {
  PropertyBag bag;
  bag.SetInt32(prop_id::kBucketCount, kBucketCount);
  std::vector<std::uint8_t> guids;
  for (const Guid& g : guids_) guids.insert(guids.end(), g.bytes.begin(), g.bytes.end());
  bag.SetBinary(prop_id::kNameStreamGuid, guids);
  std::vector<std::uint8_t> stream;
  std::vector<std::vector<std::uint8_t>> buckets(kBucketCount);
  for (const Entry& e : entries_) {
    std::uint8_t r[8];
    StoreU32(r, e.property_id);
    StoreU16(r + 4, e.guid_field);
    StoreU16(r + 6, e.index);
    stream.insert(stream.end(), r, r + 8);
    // The bucket record is the entry record with its first four bytes replaced by the hash key;
    // for a numbered name the two are identical.
    StoreU32(r, e.hash_key);
    // Number 0x8233 with GUID field 6 gives 0x8235, or 33333, which modulo 251 is bucket 201,
    // stored as property 0x10C9. Empty buckets get no property.
    std::uint32_t bucket = (e.hash_key ^ e.guid_field) % kBucketCount;
    buckets[bucket].insert(buckets[bucket].end(), r, r + 8);
  }
  bag.SetBinary(prop_id::kNameStreamEntry, stream);
  bag.SetBinary(prop_id::kNameStreamString, strings_);
  for (std::uint32_t b = 0; b < kBucketCount; ++b) {
    if (!buckets[b].empty()) bag.SetBinary(static_cast<std::uint16_t>(0x1000 + b), buckets[b]);
  }
  return bag;
}

}  // namespace zorvane::pst
