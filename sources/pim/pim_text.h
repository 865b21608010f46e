// Text helpers shared by the contact and calendar readers: charsets through iconv, the
// transfer encodings of vCard values (quoted-printable, base64), and UTF-8 clean-up.
//
// Every decoder takes any input without failing on it: what it cannot decode it reports, and
// it never reads past the input. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::sources::pim {

// `text` with each byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

// `bytes` in `charset` (an IANA or iconv name) as UTF-8; nothing when the charset is unknown
// or the bytes are not valid text in it.
std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset);

// Quoted-printable: "=XX" escapes and soft line breaks ("=" at a line's end). A malformed
// escape is kept as it stands and makes `clean` false.
std::string DecodeQuotedPrintable(std::string_view text, bool* clean);

// Base64, ignoring white space; nothing when other characters or a bad length appear.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);
std::string EncodeBase64(const std::vector<std::uint8_t>& bytes);

// ASCII upper case, for names and parameters.
std::string Upper(std::string_view text);
std::string Trim(std::string_view text);

}  // namespace zorvane::sources::pim
