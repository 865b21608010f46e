// The node database's byte-level pieces from small fixtures: the CRC, the block encodings and
// the file header, written and read back.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "pst/ndb/crc.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/header.h"

namespace zorvane::pst {
namespace {

TEST(Crc, MatchesTheFormatsUnseededCrc32) {
  // The PST CRC is CRC-32 without the initial and final inversion: for "123456789" that is
  // the standard check value 0xCBF43926 computed with seed 0xFFFFFFFF, inverted.
  const std::string text = "123456789";
  std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(~ComputeCrc(bytes, 0xFFFFFFFF), 0xCBF43926u);
  EXPECT_EQ(ComputeCrc({}), 0u);
  // Slicing-by-8 and the byte loop must agree at every length and alignment.
  std::vector<std::uint8_t> data(100);
  std::iota(data.begin(), data.end(), 7);
  for (std::size_t n = 0; n < 40; ++n) {
    std::uint32_t whole = ComputeCrc(std::span(data).subspan(3, n));
    std::uint32_t parts = ComputeCrc(std::span(data).subspan(3 + n / 2, n - n / 2),
                                     ComputeCrc(std::span(data).subspan(3, n / 2)));
    EXPECT_EQ(whole, parts) << n;
  }
}

TEST(Encoding, PermutationAndCyclicRoundTrip) {
  std::vector<std::uint8_t> plain(300);
  std::iota(plain.begin(), plain.end(), 0);
  for (BlockEncoding method : {BlockEncoding::kPermute, BlockEncoding::kCyclic}) {
    auto data = plain;
    EncodeBlock(method, 0x1234560, data);
    EXPECT_NE(data, plain);
    DecodeBlock(method, 0x1234560, data);
    EXPECT_EQ(data, plain);
  }
  // The cyclic key is the BID: another BID gives other bytes.
  auto a = plain, b = plain;
  CyclicCode(a, 4);
  CyclicCode(b, 8);
  EXPECT_NE(a, b);
}

Header SomeHeader(FileFormat format) {
  Header h;
  h.format = format;
  h.version = format == FileFormat::kUnicode ? 23 : 14;
  h.client_version = 19;
  h.encoding = BlockEncoding::kPermute;
  h.unique = 0x1234;
  h.next_bid = 0x2000;
  h.next_page_bid = 0x300;
  h.file_eof = 0x45000;
  h.amap_last = 0x4400;
  h.nbt_root = {0x104, 0x44200};
  h.bbt_root = {0x108, 0x44000};
  h.amap_valid = kAMapValid2;
  return h;
}

TEST(Header, EncodedHeadersOfBothFormatsReadBack) {
  for (FileFormat format : {FileFormat::kUnicode, FileFormat::kAnsi}) {
    const Header written = SomeHeader(format);
    std::vector<std::string> warnings;
    auto read = ParseHeader(EncodeHeader(written), &warnings);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(read->format, format);
    EXPECT_EQ(read->version, written.version);
    EXPECT_EQ(read->encoding, BlockEncoding::kPermute);
    EXPECT_EQ(read->next_bid, written.next_bid);
    EXPECT_EQ(read->file_eof, written.file_eof);
    EXPECT_EQ(read->nbt_root.bid, written.nbt_root.bid);
    EXPECT_EQ(read->nbt_root.ib, written.nbt_root.ib);
    EXPECT_EQ(read->bbt_root.ib, written.bbt_root.ib);
  }
}

TEST(Header, RefusesWhatIsNotAPst) {
  const auto good = EncodeHeader(SomeHeader(FileFormat::kUnicode));
  struct Case {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"wrong magic", 0, {'X'}, "not a PST"},     {"offline store", 8, {'S', 'O'}, "OST"},
      {"4K pages", 10, {36, 0}, "version 36"},    {"unknown version", 10, {99, 0}, "version 99"},
      {"unknown encoding", 513, {7}, "encoding"},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    auto h = ParseHeader(bytes, nullptr);
    ASSERT_FALSE(h.ok()) << c.what;
    EXPECT_NE(h.message().find(c.error), std::string::npos) << c.what << ": " << h.message();
  }
  EXPECT_FALSE(ParseHeader(std::span(good).first(300), nullptr).ok());
}

TEST(Header, ChecksumMismatchIsAWarningNotAnError) {
  auto bytes = EncodeHeader(SomeHeader(FileFormat::kUnicode));
  bytes[300] ^= 0xFF;  // inside the area both header CRCs cover, but no field we use
  std::vector<std::string> warnings;
  auto h = ParseHeader(bytes, &warnings);
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("checksum mismatch"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::pst
