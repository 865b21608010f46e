// The store password rule: a store keeps only a CRC-32 of its password's UTF-8 bytes, and a
// password fits a store when its CRC equals the one kept. The one place that rule is written
// down, for the writer that sets a password and everyone who checks one. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvane::pst {

std::uint32_t PasswordCrc(std::string_view utf8_password);

}  // namespace zorvane::pst
