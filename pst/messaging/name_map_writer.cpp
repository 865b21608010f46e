#include "pst/messaging/name_map_writer.h"

#include <algorithm>

#include "pst/ndb/crc.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {

std::optional<std::uint16_t> NameToIdMapWriter::Find(const PropertyName& name) const {
  auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

Result<std::uint16_t> NameToIdMapWriter::Add(const PropertyName& name) {
  if (auto found = Find(name)) return *found;
  if (entries_.size() >= 0x7FFF) return Status::Error("the store has no named property IDs left");
  std::uint16_t guid_index;
  if (name.guid == property_set::kMapi) {
    guid_index = 1;
  } else if (name.guid == property_set::kPublicStrings) {
    guid_index = 2;
  } else {
    auto it = std::find(guids_.begin(), guids_.end(), name.guid);
    if (it == guids_.end()) it = guids_.insert(guids_.end(), name.guid);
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
    e.property_id = static_cast<std::uint32_t>(strings_.size());
    e.hash_key =
        ComputeCrc(std::span(reinterpret_cast<const std::uint8_t*>(utf16.data()), utf16.size()));
    e.guid_field = static_cast<std::uint16_t>((guid_index << 1) | 1);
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
  bag.SetInt32(0x0001, kBucketCount);
  std::vector<std::uint8_t> guids;
  for (const Guid& g : guids_) guids.insert(guids.end(), g.bytes.begin(), g.bytes.end());
  bag.SetBinary(0x0002, guids);
  std::vector<std::uint8_t> stream;
  std::vector<std::vector<std::uint8_t>> buckets(kBucketCount);
  for (const Entry& e : entries_) {
    std::uint8_t r[8];
    StoreU32(r, e.property_id);
    StoreU16(r + 4, e.guid_field);
    StoreU16(r + 6, e.index);
    stream.insert(stream.end(), r, r + 8);
    StoreU32(r, e.hash_key);
    std::uint32_t bucket = (e.hash_key ^ e.guid_field) % kBucketCount;
    buckets[bucket].insert(buckets[bucket].end(), r, r + 8);
  }
  bag.SetBinary(0x0003, stream);
  bag.SetBinary(0x0004, strings_);
  for (std::uint32_t b = 0; b < kBucketCount; ++b) {
    if (!buckets[b].empty()) bag.SetBinary(static_cast<std::uint16_t>(0x1000 + b), buckets[b]);
  }
  return bag;
}

}  // namespace zorvane::pst
