#include "platform/utf.h"

#include <gtest/gtest.h>

namespace zorvane::platform {
namespace {

TEST(Utf8Test, RoundTripsAllPlanes) {
  const std::u16string text = u"Posteingang – Überfällig 日本語 😀";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(u"😀"), "\xF0\x9F\x98\x80");
}

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                    // byte that never starts a sequence
      {"\xC3", u"\uFFFD"},              // truncated at the end
      {"\xC3(", u"\uFFFD("},            // bad continuation resynchronises
      {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong lead bytes are invalid
      {"\xE0\x80\xAF", u"\uFFFD"},      // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

// Paths are bytes: any byte string comes back exactly, and reads with U+FFFD where it is not
// UTF-8.
TEST(PathTextTest, BytesRoundTripThroughUtf16) {
  struct Case {
    std::string bytes;
    std::u16string shown;
  };
  const Case cases[] = {
      {"plain/a.pst", u"plain/a.pst"},
      {"bad\xff.pst", u"bad\uFFFD.pst"},
      {"tdir\xff\xfe", u"tdir\uFFFD\uFFFD"},
      {"\xC3\xA9t\xC3", u"\u00e9t\uFFFD"},            // truncated sequence at the end
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate is three bad bytes
      {"\xF0\x9F\x82\x80", u"\U0001F080"},            // its low half looks like an escape
      {"\xF0\x9F\x82\x80\x80", u"\U0001F080\uFFFD"},  // and is followed by one
  };
  for (const Case& c : cases) {
    const std::u16string carried = PathToUtf16(c.bytes);
    EXPECT_EQ(Utf16ToPath(carried), c.bytes) << c.bytes;
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(carried)), c.shown) << c.bytes;
  }
}

}  // namespace
}  // namespace zorvane::platform
