// SHA-1 fingerprints of large values: the standard test vectors, fed whole and in pieces that
// cross the 64-byte block and padding boundaries.
#include "cli/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::cli {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha1Test, StandardVectorsWholeAndInPieces) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding spills
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    Sha1 whole;
    whole.Update(Bytes(c.text));
    EXPECT_EQ(whole.FinishHex(), c.digest) << c.text.size() << " bytes";
    for (std::size_t piece : {1, 7, 63, 65}) {
      Sha1 pieces;
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        pieces.Update(Bytes(c.text).subspan(at, std::min(piece, c.text.size() - at)));
      }
      EXPECT_EQ(pieces.FinishHex(), c.digest) << c.text.size() << " bytes by " << piece;
    }
  }
}

}  // namespace
}  // namespace zorvane::cli
