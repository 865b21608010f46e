/*
 * Pins down the UTF-16 text helpers: trimming, letter case and search all work on exact code
 * units, with no knowledge of Unicode beyond ASCII.
 */
#include "com/text.h"

#include <gtest/gtest.h>

namespace zorvane::com {
namespace {

TEST(TrimTest, BothEndsLeftAndRight) {
  struct Case {
    std::u16string in, both, left, right;
  };
  // Spaces, tabs, CR and LF are trimmed, but a no-break space (U+00A0) is kept.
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
  // Counting resumes after each match: "aaaa" matches at 0 and 2, not at 1. ReplaceAll steps the
  // same way, so "aaa" becomes "b" plus the leftover "a". An empty search text matches nothing,
  // which also keeps the replacement from looping.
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

}  // namespace
}  // namespace zorvane::com
