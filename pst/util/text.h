// Text conversions for property values: UTF-16LE and 8-bit code pages to UTF-8, and back.
//
// PST strings are UTF-16LE (Unicode files) or 8-bit text in the store's code page (ANSI files,
// taken here as Windows-1252, which is what Western Outlook writes). Broken UTF-16 (a lone
// surrogate) becomes U+FFFD rather than an error: a damaged name must still be shown.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::pst {

// Decodes UTF-16LE bytes (an odd trailing byte is ignored) and drops a trailing NUL.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes);
// Decodes Windows-1252 bytes and drops a trailing NUL.
std::string Cp1252ToUtf8(std::span<const std::uint8_t> bytes);
// Encodes UTF-8 as UTF-16LE (one U+FFFD for each invalid sequence, as platform/utf.h says); no
// terminator is added.
std::string Utf8ToUtf16Le(std::string_view utf8);
// Windows-1252 bytes as UTF-16LE bytes: an 8-bit string value as a Unicode one.
std::vector<std::uint8_t> Cp1252ToUtf16Le(std::span<const std::uint8_t> bytes);

// A number for messages, e.g. "0x8022" (node and block IDs, offsets).
std::string HexNumber(std::uint64_t value);

// Lowercase hexadecimal of bytes, e.g. "00ff1a".
std::string HexString(std::span<const std::uint8_t> bytes);

}  // namespace zorvane::pst
