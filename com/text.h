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

#include "platform/utf.h"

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

// UTF-8 and UTF-16 conversions (platform/utf.h: they never fail, U+FFFD stands for each invalid
// sequence), named here for the layers that work in UTF-16. PathToUtf16 and Utf16ToPath carry
// file paths, which are bytes, through UTF-16 texts without loss; shown to people, such a path
// reads with U+FFFD where its bytes were not UTF-8.
using platform::DecodeUtf8Sequence;
using platform::PathToUtf16;
using platform::Utf16ToPath;
using platform::Utf16ToUtf8;
using platform::Utf8Sequence;
using platform::Utf8ToUtf16;

}  // namespace zorvane::com
