// UTF-16 text helpers for the automation, store and engine layers.
//
// Texts above pst/ are UTF-16 (std::u16string) and their lengths count UTF-16 code units.
// Letter case is folded for A to Z only: other letters are left as they are, on purpose, so
// that comparisons match what the rest of the program does. All functions are pure and may be
// called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvane::com {

// White space here is space, tab, line feed, vertical tab, form feed and carriage return.
bool IsBlank(char16_t c);

std::u16string Trim(std::u16string_view text);
std::u16string TrimLeft(std::u16string_view text);
std::u16string TrimRight(std::u16string_view text);

std::u16string ToUpperAscii(std::u16string_view text);
std::u16string ToLowerAscii(std::u16string_view text);
bool EqualsFolded(std::u16string_view a, std::u16string_view b);

// Position of `needle` in `text` at or after `start`, or npos. An empty needle is never found.
std::size_t Find(std::u16string_view text, std::u16string_view needle, std::size_t start = 0);
// Occurrences counted left to right without overlap ("aaa" holds "aa" once).
std::size_t CountOccurrences(std::u16string_view text, std::u16string_view needle);
// Replaces every occurrence, left to right without overlap; an empty `from` changes nothing.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from,
                          std::u16string_view to);

// Conversions never fail: invalid sequences (bad UTF-8, lone surrogates) become U+FFFD.
// The UTF-8 sequence at the start of non-empty `text`: its code point and length when it is a
// valid one (length 0 when not), and how many bytes a reader skips over before resynchronising
// (the maximal invalid prefix, at least 1).
struct Utf8Sequence {
  char32_t code = 0;
  std::size_t length = 0;
  std::size_t covered = 1;
};
Utf8Sequence DecodeUtf8Sequence(std::string_view text);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// File paths are bytes; these carry them through UTF-16 texts without loss. Valid UTF-8 converts
// as usual; every byte of an invalid sequence becomes a lone surrogate U+DC80..U+DCFF, and back
// (as Python's "surrogateescape" does). Shown to people, such a path reads with U+FFFD where the
// bytes were invalid: Utf16ToUtf8 turns lone surrogates into U+FFFD.
std::u16string PathToUtf16(std::string_view bytes);
std::string Utf16ToPath(std::u16string_view text);

}  // namespace zorvane::com
