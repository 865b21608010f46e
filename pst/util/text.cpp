/*
 * Converts string bytes between UTF-16LE, Windows-1252 and UTF-8, and formats numbers and bytes as
 * hexadecimal. Both decoders cut trailing NULs first and then build UTF-8 through the platform
 * helpers. Cp1252ToUtf16Le chains two of the other functions, so the same trimming and replacement
 * characters show in its result. No function keeps state or returns an error.
 */
#include "pst/util/text.h"

#include <cstdio>

#include "platform/utf.h"

namespace zorvane::pst {
namespace {

// Windows-1252 positions 0x80-0x9F; the rest of the page matches Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
  // An odd last byte falls out of the division, and all trailing zero units are dropped, not just
  // one: 41 00 00 00 7F is two units, then one, giving "A". Zero units inside the text stay.
  std::size_t units = bytes.size() / 2;
  while (units > 0 && bytes[2 * units - 2] == 0 && bytes[2 * units - 1] == 0) --units;
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return platform::Utf16ToUtf8(text);
}

std::string Cp1252ToUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = bytes[i];
    // 0x80 becomes U+20AC through the table, while 0xE9 is already its own code point; the five
    // positions without a character give U+FFFD.
    char32_t c = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
    platform::AppendUtf8(out, c);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  const std::u16string text = platform::Utf8ToUtf16(utf8);
  std::string out(2 * text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

std::vector<std::uint8_t> Cp1252ToUtf16Le(std::span<const std::uint8_t> bytes) {
  std::string utf16 = Utf8ToUtf16Le(Cp1252ToUtf8(bytes));
  return std::vector<std::uint8_t>(utf16.begin(), utf16.end());
}

std::string HexNumber(std::uint64_t value) {
  // The longest result is "0x", 16 digits and the NUL, 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string HexString(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace zorvane::pst
