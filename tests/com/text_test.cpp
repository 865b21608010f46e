#include "com/text.h"

#include <gtest/gtest.h>

namespace zorvane::com {
namespace {

TEST(TrimTest, BothEndsLeftAndRight) {
  struct Case {
    std::u16string in, both, left, right;
  };
  const Case cases[] = {
      {u"", u"", u"", u""},
      {u" \t\r\n ", u"", u"", u""},
      {u"  Inbox ", u"Inbox", u"Inbox ", u"  Inbox"},
      {u"a b", u"a b", u"a b", u"a b"},
      {u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.in), c.both);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
  }
}

TEST(CaseTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ToUpperAscii(u"ipm.Contact-é-ß-ü"), u"IPM.CONTACT-é-ß-ü");
  EXPECT_EQ(ToLowerAscii(u"IPF.NOTE-É-Ü"), u"ipf.note-É-Ü");
  EXPECT_TRUE(EqualsFolded(u"Inbox", u"INBOX"));
  EXPECT_FALSE(EqualsFolded(u"Élan", u"élan"));
  EXPECT_FALSE(EqualsFolded(u"Inbox", u"Inbox "));
}

TEST(FindReplaceTest, NoOverlap) {
  EXPECT_EQ(CountOccurrences(u"aaaa", u"aa"), 2u);
  EXPECT_EQ(CountOccurrences(u"aaa", u"aa"), 1u);
  EXPECT_EQ(CountOccurrences(u"abc", u""), 0u);
  EXPECT_EQ(Find(u"abcabc", u"c", 3), 5u);
  EXPECT_EQ(Find(u"abc", u"c", 9), std::u16string::npos);
  EXPECT_EQ(ReplaceAll(u"aaa", u"aa", u"b"), u"ba");
  EXPECT_EQ(ReplaceAll(u"A<<T>>B<<T>>", u"<<T>>", u"\\"), u"A\\B\\");
  EXPECT_EQ(ReplaceAll(u"IPM.IPM.", u"IPM.", u"IPF."), u"IPF.IPF.");
  EXPECT_EQ(ReplaceAll(u"abc", u"", u"x"), u"abc");
  EXPECT_EQ(ReplaceAll(u"", u"a", u"x"), u"");
}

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

}  // namespace
}  // namespace zorvane::com

namespace zorvane::com {
namespace {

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
}  // namespace zorvane::com
