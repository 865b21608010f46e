#include "pst/util/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvane::pst {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Property strings are written as UTF-16LE from UTF-8 that may be broken (a name taken from a
// file system or another store): each broken sequence becomes one U+FFFD and nothing after it is
// lost or changed.
TEST(PropertyText, Utf8ToUtf16LeReplacesEachInvalidSequenceOnly) {
  struct Case {
    std::string in;
    std::string utf16le;
  };
  const Case cases[] = {
      {"Größe", std::string("G\0r\0\xF6\0\xDF\0"
                            "e\0",
                            10)},
      {"\xF0\x9F\x98\x80",
       std::string("\x3D\xD8\x00\xDE", 4)},  // a pair for a code point past U+FFFF
      {"\xC3"
       "A",
       std::string("\xFD\xFF"
                   "A\0",
                   4)},  // the letter after a cut sequence stays
      {"\xE2\x82"
       "x",
       std::string("\xFD\xFF"
                   "x\0",
                   4)},                  // likewise after two bytes of three
      {"\xC0\x80", "\xFD\xFF\xFD\xFF"},  // an overlong NUL is no NUL
      {"\xED\xA0\x80", "\xFD\xFF"},      // an encoded surrogate is not one
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16Le(c.in), c.utf16le) << c.in;
}

TEST(PropertyText, ReadsUtf16LeAndCp1252) {
  // Trailing NULs and an odd last byte are dropped; a lone surrogate reads as U+FFFD.
  EXPECT_EQ(Utf16LeToUtf8(Bytes(std::string("I\0n\0b\0o\0x\0\0\0", 12))), "Inbox");
  EXPECT_EQ(Utf16LeToUtf8(Bytes(std::string("a\0b", 3))), "a");
  EXPECT_EQ(Utf16LeToUtf8(Bytes(std::string("\x3D\xD8"
                                            "a\0",
                                            4))),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(Utf16LeToUtf8(Bytes(std::string("\x3D\xD8\x00\xDE", 4))), "\xF0\x9F\x98\x80");
  // Windows-1252: its own letters in 0x80-0x9F, unassigned places as U+FFFD, Latin-1 above.
  EXPECT_EQ(Cp1252ToUtf8(Bytes(std::string("\x80\x81\x9F\xE9\0", 5))),
            "\xE2\x82\xAC\xEF\xBF\xBD\xC5\xB8\xC3\xA9");
  EXPECT_EQ(Cp1252ToUtf16Le(Bytes("\x80"
                                  "a")),
            Bytes(std::string("\xAC\x20"
                              "a\0",
                              4)));
}

}  // namespace
}  // namespace zorvane::pst
