// Text forms of property values for the inspector: integers in decimal, times in ISO 8601 UTC,
// strings as UTF-8, small binaries in hex and large ones as size and SHA-1, multi-valued
// properties as bracketed lists. Any thread (one bag per thread).
#pragma once

#include <string>

#include "pst/messaging/property_set.h"

namespace zorvane::cli {

// Binary values up to this many bytes are printed whole; larger ones as size + SHA-1.
inline constexpr std::size_t kInlineBinaryLimit = 64;

std::string FormatValue(const pst::PropertySet& bag, const pst::PropertyValue& value);
// "PidTagSubject", a named property's description, or "0x0037" when the name is unknown.
std::string PropertyName(const pst::PropertySet& bag, const pst::PropertyValue& value);
// "2009-05-21T12:34:56Z" for a FILETIME (100 ns units since 1601).
std::string FormatFileTime(std::uint64_t filetime);

}  // namespace zorvane::cli
