/*
 * Works on single UTF-16 code units. Surrogates lie outside the ranges tested, so characters made
 * of two units pass through case folding and trimming intact. Counting and replacing both advance
 * by repeated calls to Find.
 */
#include "com/text.h"

namespace zorvane::com {
namespace {

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }
char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

}  // namespace

// The range from tab to carriage return is the five codes 9 to 13.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string TrimLeft(std::u16string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  return std::u16string(text.substr(begin));
}

std::u16string TrimRight(std::u16string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return std::u16string(text.substr(0, end));
}

std::u16string Trim(std::u16string_view text) { return TrimLeft(TrimRight(text)); }

std::u16string ToUpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperAscii(c);
  return out;
}

std::u16string ToLowerAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsFolded(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so texts of different lengths can't be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::size_t Find(std::u16string_view text, std::u16string_view needle, std::size_t start) {
  // The library search would report an empty needle at the start position each time, and the loops
  // below would then never advance.
  if (needle.empty() || start > text.size()) return std::u16string_view::npos;
  return text.find(needle, start);
}

std::size_t CountOccurrences(std::u16string_view text, std::u16string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = Find(text, needle); at != std::u16string_view::npos;
       at = Find(text, needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from,
                          std::u16string_view to) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = Find(text, from); at != std::u16string_view::npos;
       at = Find(text, from, done)) {
    out.append(text.substr(done, at - done));
    out.append(to);
    // Searching resumes after the match in the source text, so inserted text is never searched,
    // even if it contains the pattern. Replacing "aa" by "b" in "aaa" gives "ba".
    done = at + from.size();
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace zorvane::com
