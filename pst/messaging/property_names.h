// Names of MAPI properties for display: "PidTagSubject" for a tag ID, "PidLidLocation" for a
// named property given by property set and long ID. Compiled-in table; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvane::pst {

// The canonical name of a tagged property ID (below 0x8000), or empty when unknown.
std::string_view TagName(std::uint16_t id);
// The canonical name of a named property by long ID; `guid` in the form
// "00062004-0000-0000-C000-000000000046" (any letter case). Empty when unknown.
std::string_view LongIdName(std::string_view guid, std::uint32_t lid);

}  // namespace zorvane::pst
