/*
 * Looks up property names by binary search in two constant tables, both expanded from
 * property_names.inc by redefining TAG and LID around each include. The searches need the tags
 * listed by ascending ID, and the long IDs by GUID text and then by number.
 */
#include "pst/messaging/property_names.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace zorvane::pst {
namespace {

struct TagEntry {
  std::uint16_t id;
  const char* name;
};
struct LidEntry {
  const char* guid;
  std::uint32_t lid;
  const char* name;
};

#define TAG(id, name) {id, name},
#define LID(guid, lid, name)
constexpr TagEntry kTags[] = {
#include "pst/messaging/property_names.inc"
};
#undef TAG
#undef LID
#define TAG(id, name)
#define LID(guid, lid, name) {guid, lid, name},
constexpr LidEntry kLids[] = {
#include "pst/messaging/property_names.inc"
};
#undef TAG
#undef LID

}  // namespace

std::string_view TagName(std::uint16_t id) {
  auto it = std::lower_bound(std::begin(kTags), std::end(kTags), id,
                             [](const TagEntry& e, std::uint16_t i) { return e.id < i; });
  // lower_bound stops at the first ID not below the one sought, so an unknown ID lands on a
  // neighbour or the end.
  return (it != std::end(kTags) && it->id == id) ? it->name : std::string_view();
}

std::string_view LongIdName(std::string_view guid, std::uint32_t lid) {
  if (guid.size() != 36) return {};
  char upper[36];
  for (std::size_t i = 0; i < 36; ++i) {
    // Table GUIDs are matched byte for byte, hence the folding; the cast keeps negative chars out
    // of toupper.
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(guid[i])));
  }
  std::string_view key(upper, 36);
  auto it =
      std::lower_bound(std::begin(kLids), std::end(kLids), std::pair(key, lid),
                       [](const LidEntry& e, const std::pair<std::string_view, std::uint32_t>& k) {
                         int c = std::string_view(e.guid).compare(k.first);
                         return c < 0 || (c == 0 && e.lid < k.second);
                       });
  if (it != std::end(kLids) && it->guid == key && it->lid == lid) return it->name;
  return {};
}

}  // namespace zorvane::pst
