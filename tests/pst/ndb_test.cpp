// The node database layer: checksums, block encodings, header parsing.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "pst/ndb/crc.h"
#include "pst/ndb/database.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/header.h"
#include "sample_files.h"

namespace zorvane::pst {
namespace {

using testing::ReadFileBytes;
using testing::SamplePath;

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

TEST(Header, ReadsBothFormatsOfTheSamples) {
  ZORVANE_REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    FileFormat format;
    std::uint16_t version;
  };
  for (const Case& c : {Case{"outlook-sample1.pst", FileFormat::kUnicode, 23},
                        Case{"outlook-sample2-ansi.pst", FileFormat::kAnsi, 14},
                        Case{"outlook-test-ansi.pst", FileFormat::kAnsi, 14}}) {
    auto bytes = ReadFileBytes(SamplePath(c.file));
    std::vector<std::string> warnings;
    auto h = ParseHeader(bytes, &warnings);
    ASSERT_TRUE(h.ok()) << c.file << ": " << h.message();
    EXPECT_EQ(h->format, c.format) << c.file;
    EXPECT_EQ(h->version, c.version) << c.file;
    EXPECT_EQ(h->encoding, BlockEncoding::kPermute) << c.file;
    EXPECT_TRUE(warnings.empty()) << c.file << ": " << warnings.front();
  }
}

TEST(Header, RefusesWhatIsNotAPst) {
  ZORVANE_REQUIRE_SAMPLES();
  const auto good = ReadFileBytes(SamplePath("outlook-sample1.pst"));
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
  ZORVANE_REQUIRE_SAMPLES();
  auto bytes = ReadFileBytes(SamplePath("outlook-sample1.pst"));
  bytes[300] ^= 0xFF;  // inside the area both header CRCs cover, but no field we use
  std::vector<std::string> warnings;
  auto h = ParseHeader(bytes, &warnings);
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("checksum mismatch"), std::string::npos);
}

TEST(NodeDatabase, FindsWellKnownNodesAndBlocks) {
  ZORVANE_REQUIRE_SAMPLES();
  for (const char* file : {"outlook-sample1.pst", "outlook-sample2-ansi.pst"}) {
    auto db = NodeDatabase::Open(SamplePath(file));
    ASSERT_TRUE(db.ok()) << db.message();
    for (Nid nid : {format::kNidMessageStore, format::kNidNameToIdMap, format::kNidRootFolder}) {
      auto node = (*db)->FindNode(nid);
      ASSERT_TRUE(node.ok()) << file << ": " << node.message();
      auto block = (*db)->ReadBlock(node->data_bid);
      ASSERT_TRUE(block.ok()) << block.message();
      // Every property context begins with a heap header: signature 0xEC, client 0xBC.
      ASSERT_GE(block->data.size(), 4u);
      EXPECT_EQ(block->data[2], 0xEC);
      EXPECT_EQ(block->data[3], 0xBC);
    }
    std::size_t nodes = 0;
    ASSERT_TRUE((*db)->ForEachNode([&](const NodeEntry&) { return ++nodes, true; }).ok());
    EXPECT_GT(nodes, 20u);
    auto missing = (*db)->FindNode(0x7FFFFFE2);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find(file), std::string::npos) << "errors name the file";
  }
}

}  // namespace
}  // namespace zorvane::pst
