/*
 * Hashes the password's bytes as given with ComputeCrc, with no normalization and no terminator.
 */
#include "pst/messaging/password.h"

#include <span>

#include "pst/ndb/crc.h"

namespace zorvane::pst {

std::uint32_t PasswordCrc(std::string_view utf8_password) {
  return ComputeCrc(
      std::span(reinterpret_cast<const std::uint8_t*>(utf8_password.data()), utf8_password.size()));
}

}  // namespace zorvane::pst
