/*
 * Converts between calendar dates and day counts, fills one item's property bag, and loads a
 * source file into memory under a size cap. The setters for numbered names go through Id, which
 * gets a numeric ID from the target store and caches it, then write to the current bag. The first
 * failed registration stays in status_, after which Id and IdNamed return 0 and the named setters
 * write nothing, so a caller can set many properties and check status() once.
 */
#include "sources/pim/pim_item.h"

#include <algorithm>
#include <cstring>

#include "pst/ltp/property_types.h"

namespace zorvane::sources::pim {

// Years are counted from March, so the leap day comes last and month starts follow (153 * mp + 2)
// / 5. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
// 719468 gives 0.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Subtracting 399 first makes the division round down for negative years, which keeps yoe in
  // 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days passed so far before dividing by 365. The last term counts only on an
  // era's final day: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp 10 and 11 are January and February of the next civil year. *month has to be set before
  // *year, which reads it.
  const std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

std::uint16_t ItemBuilder::Id(const pst::Guid& set, std::uint32_t long_id) {
  if (!status_.ok()) return 0;
  auto key = std::make_pair(set, long_id);
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  auto id = target_.RegisterName(pst::PropertyName::Numbered(set, long_id));
  if (!id.ok()) {
    status_ = id.status();
    return 0;
  }
  // The cache stays valid across Retarget, because IDs belong to the store and not to a bag.
  ids_[key] = *id;
  return *id;
}

// Not cached: ids_ is keyed by number, so each call asks the store.
std::uint16_t ItemBuilder::IdNamed(const pst::Guid& set, const std::string& name) {
  if (!status_.ok()) return 0;
  auto id = target_.RegisterName(pst::PropertyName::Named(set, name));
  if (!id.ok()) {
    status_ = id.status();
    return 0;
  }
  return *id;
}

void ItemBuilder::String(std::uint16_t id, std::string_view utf8) {
  if (id != 0 && !utf8.empty()) bag_->SetString(id, utf8);
}

void ItemBuilder::Time(std::uint16_t id, std::uint64_t filetime) {
  if (id != 0) bag_->SetInt64(id, pst::prop_type::kTime, filetime);
}

void ItemBuilder::NamedString(const pst::Guid& set, std::uint32_t long_id, std::string_view utf8) {
  // Tested before Id, so that an empty value does not register a name in the store.
  if (utf8.empty()) return;
  if (std::uint16_t id = Id(set, long_id)) bag_->SetString(id, utf8);
}

void ItemBuilder::NamedInt32(const pst::Guid& set, std::uint32_t long_id, std::uint32_t value) {
  if (std::uint16_t id = Id(set, long_id)) bag_->SetInt32(id, value);
}

void ItemBuilder::NamedBool(const pst::Guid& set, std::uint32_t long_id, bool value) {
  if (std::uint16_t id = Id(set, long_id)) bag_->SetBool(id, value);
}

void ItemBuilder::NamedTime(const pst::Guid& set, std::uint32_t long_id, std::uint64_t filetime) {
  if (std::uint16_t id = Id(set, long_id)) Time(id, filetime);
}

void ItemBuilder::NamedDouble(const pst::Guid& set, std::uint32_t long_id, double value) {
  // The bag takes the double as its raw 64 bits: 0.5 goes in as 0x3FE0000000000000.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::uint16_t id = Id(set, long_id)) bag_->SetInt64(id, pst::prop_type::kFloating64, bits);
}

void ItemBuilder::NamedBinary(const pst::Guid& set, std::uint32_t long_id,
                              std::span<const std::uint8_t> bytes) {
  if (std::uint16_t id = Id(set, long_id)) bag_->SetBinary(id, bytes);
}

void ItemBuilder::NamedInt32s(const pst::Guid& set, std::uint32_t long_id,
                              const std::vector<std::uint32_t>& values) {
  std::uint16_t id = Id(set, long_id);
  if (id == 0) return;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v : values) {
    // Low byte first: 0x0102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  bag_->Set(pst::MakeTag(id, pst::prop_type::kMultipleInteger32), std::move(bytes));
}

void ItemBuilder::Categories(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::uint16_t id = IdNamed(pst::property_set::kPublicStrings, "Keywords");
  if (id == 0) return;
  // The views point into `names`, which must stay unchanged until SetStrings returns.
  std::vector<std::string_view> views(names.begin(), names.end());
  bag_->SetStrings(id, views);
}

void ItemBuilder::Basics(std::string_view message_class, std::string_view subject,
                         std::uint64_t created, std::uint64_t modified) {
  // These go straight to the bag, so they are set even after a failed registration, and an empty
  // subject is still written.
  bag_->SetString(tag::kMessageClass, message_class);
  bag_->SetString(tag::kSubject, subject);
  bag_->SetString(tag::kNormalizedSubject, subject);
  bag_->SetString(tag::kConversationTopic, subject);
  bag_->SetInt32(tag::kMessageFlags, 1);  // read
  bag_->SetInt32(tag::kImportance, 1);
  bag_->SetInt32(tag::kSensitivity, 0);
  bag_->SetInt32(tag::kPriority, 0);
  Time(tag::kCreationTime, created);
  Time(tag::kLastModificationTime, modified);
}

}  // namespace zorvane::sources::pim

#include "platform/file_system.h"

namespace zorvane::sources::pim {

Result<std::string> ReadSourceFile(const std::string& path, std::uint64_t limit,
                                   platform::FileSystem* fs) {
  auto source = platform::FileSystemOr(fs).OpenSource(path);
  if (!source.ok()) return source.status();
  const std::uint64_t size = (*source)->size();
  // Checked before the buffer is allocated; a file of exactly `limit` bytes is accepted.
  if (size > limit) {
    return Status::NotSupported(path + ": " + std::to_string(size) + " bytes is larger than the " +
                                std::to_string(limit >> 20) +
                                " MB a contact or calendar file may be");
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  constexpr std::size_t kChunk = 1 << 20;
  // Reads at most 1 MiB at a time: 2.5 MiB takes three reads, the last of half a MiB. An empty
  // file takes none.
  for (std::uint64_t offset = 0; offset < size; offset += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
    Status s =
        (*source)->ReadAt(offset, {reinterpret_cast<std::uint8_t*>(data.data()) + offset, n});
    if (!s.ok()) return s;
  }
  return data;
}

}  // namespace zorvane::sources::pim
