/*
 * Turns the raw bytes of contact and calendar values into checked UTF-8 and undoes or applies
 * their transfer encodings. SequenceLength holds the UTF-8 rules for both the validity test and
 * the repairing copy, and ConvertToUtf8 runs its result through the same test. The
 * quoted-printable and base64 decoders yield plain bytes that may still be in another charset, so
 * charset conversion comes after them. No state is kept between calls.
 */
#include "sources/pim/pim_text.h"

#include <iconv.h>

#include <cerrno>

namespace zorvane::sources::pim {
namespace {

// The length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  // `i` must be below s.size(), since the first byte is read without a check.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  std::uint32_t min;
  std::uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Written as a subtraction so it cannot overflow; a sequence cut off by the end of the text
  // counts as invalid.
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must
  // reach. Surrogates, such as ED A0 80 for U+D800, are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = SequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text right after a bad lead byte survives: C3 41
      // becomes U+FFFD and "A". A cut-off E2 82 gives two replacements.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  const std::string from = Upper(Trim(charset));
  if (from == "UTF-8" || from == "UTF8") {
    // Bytes labelled UTF-8 are checked and not repaired; a caller that wants repair uses
    // ValidUtf8.
    if (!IsValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  // Only names made of the characters charset names use reach iconv.
  if (from.empty() || from.size() > 40) return std::nullopt;
  // `from` is already upper case, so a to z need no test. The slash is refused, which keeps out
  // iconv suffixes such as //IGNORE that would drop characters silently.
  for (char c : from) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
          c == ':')) {
      return std::nullopt;
    }
  }
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // iconv wants a pointer to non-const input, hence the copy.
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buffer[4096];
  bool ok = true;
  while (in_left > 0) {
    char* outp = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t r = iconv(cd, &in, &in_left, &outp, &out_left);
    out.append(buffer, sizeof buffer - out_left);
    // E2BIG only means the buffer filled up; iconv has advanced `in` and the loop goes on with an
    // empty buffer. Other errors mean invalid or cut-off input.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    char* outp = buffer;
    std::size_t out_left = sizeof buffer;
    // Null input makes iconv write out what its conversion state still holds. Without this call,
    // text in a stateful charset could lose its end.
    if (iconv(cd, nullptr, nullptr, &outp, &out_left) == static_cast<std::size_t>(-1)) ok = false;
    out.append(buffer, sizeof buffer - out_left);
  }
  iconv_close(cd);
  if (!ok || !IsValidUtf8(out)) return std::nullopt;
  return out;
}

// `clean` is only ever set to false, so the caller must start it at true. It may be null.
std::string DecodeQuotedPrintable(std::string_view text, bool* clean) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '=') {
      out.push_back(c);
      continue;
    }
    // A soft line break: "=" then optional blanks then the end of a line.
    std::size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
      // Steps onto the LF of a CR LF pair so that both are dropped as one line end.
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      i = j;
      continue;
    }
    if (j == text.size()) {  // "=" at the very end: a soft break with nothing after it
      i = j;
      continue;
    }
    if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // "=C3" gives 12 * 16 + 3 = 195. Lower-case digits are accepted as well.
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
      continue;
    }
    if (clean != nullptr) *clean = false;
    // Only the "=" is copied here; the characters after it go through the loop as usual, so "=4G"
    // comes out unchanged.
    out.push_back(c);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      // "-" and "_" are the URL-safe alphabet's forms of "+" and "/"; both alphabets are accepted,
      // even mixed.
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One leftover character holds just six bits, too few for a byte. Missing padding is accepted.
  if (count == 1 || padding > 2) return std::nullopt;
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  // Three characters hold 18 bits, of which the low two are dropped: "TWE" gives 79236, and the
  // shifts by 10 and 2 yield 77 and 97, "Ma".
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes of the last group count as zero bits and their places become "=": the single
    // byte 0x4D gives "TQ==".
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside a to z stay as they are, whatever the locale, so UTF-8 text is not damaged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
  // Stopping at `b` makes all-blank text come out empty.
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' ||
                   text[e - 1] == '\n')) {
    --e;
  }
  return std::string(text.substr(b, e - b));
}

}  // namespace zorvane::sources::pim
