// UTF-8 and UTF-16 conversion: the program's one converter, for every layer above.
//
// Conversions never fail. Invalid input becomes U+FFFD, one per invalid sequence: bad UTF-8 is
// replaced per maximal invalid prefix (the reader then resynchronises on the next byte, so the
// text after a broken sequence is kept), and a lone surrogate in UTF-16 becomes one U+FFFD.
// Overlong forms, encoded surrogates and code points past U+10FFFF are invalid UTF-8.
//
// File paths are bytes and must survive a trip through UTF-16 unchanged: PathToUtf16 carries
// each byte of an invalid sequence as a lone surrogate U+DC80..U+DCFF and Utf16ToPath turns it
// back (Python's "surrogateescape"). Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The UTF-8 sequence at the start of non-empty `text`: its code point and length when it is a
// valid one (length 0 when not), and how many bytes a reader skips over before resynchronising
// (the maximal invalid prefix, at least 1).
struct Utf8Sequence {
  char32_t code = 0;
  std::size_t length = 0;
  std::size_t covered = 1;
};
Utf8Sequence DecodeUtf8Sequence(std::string_view text);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8 or UTF-16.
void AppendUtf8(std::string& out, char32_t code);
void AppendUtf16(std::u16string& out, char32_t code);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

std::u16string PathToUtf16(std::string_view bytes);
std::string Utf16ToPath(std::u16string_view text);

}  // namespace zorvane::platform
