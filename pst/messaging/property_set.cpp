/*
 * Wraps the values of a property context or a table row in one bag with typed lookups. Each getter
 * goes through Find and then checks the stored type; strings in subnodes and binaries are fetched
 * through Read, which resolves them against the owner node. A failed read looks the same to a
 * getter's caller as a missing property, so code that needs the reason must call Read or
 * OpenStream.
 */
#include "pst/messaging/property_set.h"

#include <algorithm>

#include "pst/ndb/database.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {
namespace {
// Strings and binaries read through the typed getters are metadata; anything larger goes
// through OpenStream.
constexpr std::uint64_t kGetterLimit = 64 << 20;
}  // namespace

std::string DecodeString(std::uint16_t type, std::span<const std::uint8_t> bytes) {
  // Any type other than kString is decoded as code page 1252, so callers check the type first.
  return type == prop_type::kString ? Utf16LeToUtf8(bytes) : Cp1252ToUtf8(bytes);
}

PropertySet::PropertySet(Node owner, std::vector<PropertyValue> values,
                         std::shared_ptr<const Heap> heap, Block block,
                         const NamedPropertyMap* names)
    : owner_(std::move(owner)),
      values_(std::move(values)),
      heap_(std::move(heap)),
      block_(std::move(block)),
      names_(names) {
  // Checks the member, since the parameter has been moved from. The result picks Find's search
  // method for the life of the bag, so values_ must not be reordered or extended afterwards.
  sorted_ =
      std::is_sorted(values_.begin(), values_.end(),
                     [](const PropertyValue& a, const PropertyValue& b) { return a.id < b.id; });
}

PropertySet PropertySet::FromContext(const PropertyContext& pc, const NamedPropertyMap* names) {
  return PropertySet(pc.node(), pc.values(), pc.storage(), Block(), names);
}

PropertySet PropertySet::FromRow(TableRow row, const Node& owner, const NamedPropertyMap* names) {
  return PropertySet(owner, std::move(row.values), std::move(row.heap), std::move(row.block),
                     names);
}

// Binary search when the IDs ascend, otherwise a scan in stored order. The pointer refers into
// values_ and is valid only as long as that vector is.
const PropertyValue* PropertySet::Find(std::uint16_t id) const {
  if (sorted_) {
    auto it = LowerBoundById(values_.begin(), values_.end(), id,
                             [](const PropertyValue& v) { return v.id; });
    return (it != values_.end() && it->id == id) ? &*it : nullptr;
  }
  for (const PropertyValue& v : values_) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

const NamedProperty* PropertySet::NameOf(std::uint16_t id) const {
  // IDs below 0x8000 are never looked up, and a bag built without a name map gives null for every
  // ID.
  return (names_ && id >= 0x8000) ? names_->Find(id) : nullptr;
}

std::optional<std::string> PropertySet::GetString(std::uint16_t id) const {
  const PropertyValue* v = Find(id);
  if (!v || (v->type != prop_type::kString && v->type != prop_type::kString8)) return {};
  // Data held outside a subnode is decoded in place, so kGetterLimit applies only to strings that
  // must be read from one.
  if (!v->in_subnode()) return DecodeString(v->type, v->data);
  auto bytes = Read(*v, kGetterLimit);
  if (!bytes.ok()) return {};
  return DecodeString(v->type, *bytes);
}

std::optional<std::int32_t> PropertySet::GetInt32(std::uint16_t id) const {
  const PropertyValue* v = Find(id);
  return v ? StoredInt32(v->type, v->data) : std::nullopt;
}

std::optional<std::int64_t> PropertySet::GetInt64(std::uint16_t id) const {
  const PropertyValue* v = Find(id);
  return v ? StoredInt64(v->type, v->data) : std::nullopt;
}

std::optional<bool> PropertySet::GetBool(std::uint16_t id) const {
  const PropertyValue* v = Find(id);
  return v ? StoredBool(v->type, v->data) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> PropertySet::GetBinary(std::uint16_t id) const {
  const PropertyValue* v = Find(id);
  if (!v || v->type != prop_type::kBinary) return {};
  auto bytes = Read(*v, kGetterLimit);
  if (!bytes.ok()) return {};
  return std::move(*bytes);
}

Result<std::vector<std::uint8_t>> PropertySet::Read(const PropertyValue& value,
                                                    std::uint64_t limit) const {
  return ReadValue(owner_, value, limit);
}

Result<ValueStream> PropertySet::OpenStream(const PropertyValue& value) const {
  return ValueStream::Open(owner_, value);
}

}  // namespace zorvane::pst
