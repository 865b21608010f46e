/*
 * Both readers of UTF-8 share one loop, DecodeUtf8, which takes sequences one at a time from
 * DecodeUtf8Sequence and leaves it to a callback what invalid bytes turn into. The way back joins
 * surrogate pairs in Utf16ToUtf8; Utf16ToPath builds on it, cutting out the units that stand for
 * raw bytes and converting the stretches between them. No state outlives a call.
 */
#include "platform/utf.h"

namespace zorvane::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes `text`; each invalid stretch is handed to `invalid` with the bytes it covers.
template <typename Invalid>
std::u16string DecodeUtf8(std::string_view text, Invalid invalid) {
  std::u16string out;
  // Enough for any input: one to three bytes give one unit, four give two, and either callback
  // adds at most one unit per invalid byte.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // most text is ASCII: the short way
      out += static_cast<char16_t>(text[i++]);
      continue;
    }
    const Utf8Sequence sequence = DecodeUtf8Sequence(text.substr(i));
    if (sequence.length != 0) {
      AppendUtf16(out, sequence.code);
    } else {
      invalid(out, text.substr(i, sequence.covered));
    }
    i += sequence.covered;
  }
  return out;
}

}  // namespace

Utf8Sequence DecodeUtf8Sequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  }
  // `used` counts the bytes accepted so far, so on a break it is the length of the bad prefix: E2
  // 82 41 stops at 41 with used = 2, and the 41 is then read afresh as "A". A lead that fits no
  // range skips the loop and covers one byte.
  std::size_t used = 1;
  bool valid = length != 0;
  for (; valid && used < length; ++used) {
    if (used >= text.size()) {
      valid = false;
      break;
    }
    const auto next = static_cast<unsigned char>(text[used]);
    if ((next & 0xC0) != 0x80) {
      valid = false;
      break;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms and surrogates show only once all bits are joined, so the whole form is
  // covered: ED A0 80 gives D800 and covers 3.
  if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
    valid = false;
  }
  if (valid) return {code, length, length};
  return {0, 0, used > 1 ? used : 1};
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // The 20 bits left are split in two halves of ten: U+1F600 leaves F600, giving D83D and DE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (code >> 10));
    out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return DecodeUtf8(text, [](std::u16string& out, std::string_view) { out += kReplacement; });
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string PathToUtf16(std::string_view bytes) {
  return DecodeUtf8(bytes, [](std::u16string& out, std::string_view invalid) {
    // Bytes in an invalid stretch are all 80 or above, so the units fall in DC80..DCFF: E2 82
    // becomes DCE2 DC82. Without the unsigned cast a signed char would subtract instead.
    for (const char byte : invalid) {
      out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(byte));
    }
  });
}

std::string Utf16ToPath(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the ordinary text not yet converted
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A low surrogate after a high one is half of a real character, not a carried byte: D83D DC80
    // is U+1F480 and must stay whole in the run.
    const bool paired = i > 0 && IsHighSurrogate(text[i - 1]);
    if (unit >= 0xDC80 && unit <= 0xDCFF && !paired) {
      out += Utf16ToUtf8(text.substr(run, i - run));
      out += static_cast<char>(unit - 0xDC00);
      run = i + 1;
    }
  }
  // Converts what follows the last carried byte, or the whole text when there was none.
  out += Utf16ToUtf8(text.substr(run));
  return out;
}

}  // namespace zorvane::platform
