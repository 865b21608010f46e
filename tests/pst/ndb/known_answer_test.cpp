// The node database's index entries against bytes Outlook wrote: NBT and BBT leaf entries and
// subnode leaf entries of both formats, decoded field by field and encoded back to the same
// bytes. A wrong offset in the shared layout shows here, where a round trip through the same
// layout cannot see it. The fixtures are copied from the sample files named beside each, at the
// offsets given; the files themselves are not needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pst/ndb/btree.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/format.h"
#include "pst/ndb/subnode_tree.h"
#include "tests/support/files.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::BytesFromHex;

const format::Layout& LayoutFor(FileFormat f) { return format::LayoutOf(f); }

struct NodeCase {
  const char* where;
  FileFormat format;
  const char* bytes;
  NodeEntry want;
};

const NodeCase kNodeCases[] = {
    // outlook-sample1.pst, NBT leaf entry at 0xab20: a message with subnodes.
    {"unicode message",
     FileFormat::kUnicode,
     "240020000000000060040000000000004e030000000000008280000000000000",
     {0x200024, 0x460, 0x34e, 0x8082}},
    // outlook-sample1.pst at 0x9240: the root folder, its own parent.
    {"unicode root folder",
     FileFormat::kUnicode,
     "2201000000000000640000000000000000000000000000002201000000000000",
     {0x122, 0x64, 0, 0x122}},
    // outlook-sample2-ansi.pst at 0xa970: the same message in an ANSI file.
    {"ansi message",
     FileFormat::kAnsi,
     "24002000340400000a04000082800000",
     {0x200024, 0x434, 0x40a, 0x8082}},
};

TEST(KnownAnswer, NodeEntriesDecodeAndEncodeAsOutlookWroteThem) {
  for (const NodeCase& c : kNodeCases) {
    SCOPED_TRACE(c.where);
    const format::Layout& layout = LayoutFor(c.format);
    const std::vector<std::uint8_t> bytes = BytesFromHex(c.bytes);
    ASSERT_EQ(bytes.size(), layout.nbtentry_size);
    const NodeEntry got = ParseNodeEntry(bytes, layout);
    EXPECT_EQ(got.nid, c.want.nid);
    EXPECT_EQ(got.data_bid, c.want.data_bid);
    EXPECT_EQ(got.subnode_bid, c.want.subnode_bid);
    EXPECT_EQ(got.parent_nid, c.want.parent_nid);
    std::vector<std::uint8_t> encoded(layout.nbtentry_size, 0xAA);
    EncodeNodeEntry(got, layout, encoded);
    EXPECT_EQ(encoded, bytes);
  }
}

struct BlockCase {
  const char* where;
  FileFormat format;
  const char* bytes;
  BlockEntry want;
};

const BlockCase kBlockCases[] = {
    // outlook-sample1.pst, BBT leaf entry at 0x7648.
    {"unicode",
     FileFormat::kUnicode,
     "1000000000000000c04e000000000000cc00040000000000",
     {{0x10, 0x4ec0}, 0xcc, 4}},
    // outlook-sample1.pst at 0x6c60: the hierarchy table's block, held once.
    {"unicode held once",
     FileFormat::kUnicode,
     "6c02000000000000408a0000000000005a02020000000000",
     {{0x26c, 0x8a40}, 0x25a, 2}},
    // outlook-sample2-ansi.pst, BBT leaf entry at 0x5e24, and an internal block's at 0x5f14.
    {"ansi", FileFormat::kAnsi, "10000000c04e0000cc000400", {{0x10, 0x4ec0}, 0xcc, 4}},
    {"ansi internal", FileFormat::kAnsi, "82010000c058000038000200", {{0x182, 0x58c0}, 0x38, 2}},
};

TEST(KnownAnswer, BlockEntriesDecodeAndEncodeAsOutlookWroteThem) {
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.where);
    const format::Layout& layout = LayoutFor(c.format);
    const std::vector<std::uint8_t> bytes = BytesFromHex(c.bytes);
    ASSERT_EQ(bytes.size(), layout.bbtentry_size);
    const BlockEntry got = ParseBlockEntry(bytes, layout);
    EXPECT_EQ(got.ref.bid, c.want.ref.bid);
    EXPECT_EQ(got.ref.ib, c.want.ref.ib);
    EXPECT_EQ(got.size, c.want.size);
    EXPECT_EQ(got.ref_count, c.want.ref_count);
    std::vector<std::uint8_t> encoded(layout.bbtentry_size, 0xAA);
    EncodeBlockEntry(got, layout, encoded);
    EXPECT_EQ(encoded, bytes);
  }
}

struct SubnodeCase {
  const char* where;
  FileFormat format;
  const char* block;  // the SLBLOCK's header and its first entries
  std::uint16_t count;
  std::vector<SubnodeEntry> want;
};

const SubnodeCase kSubnodeCases[] = {
    // outlook-sample1.pst, the SLBLOCK at 0x4a40 (the message's recipient and attachment
    // tables); internal blocks are never encoded.
    {"unicode",
     FileFormat::kUnicode,
     "0200050000000000"
     "710600000000000048030000000000000000000000000000"
     "92060000000000005c010000000000000000000000000000",
     5,
     {{0x671, 0x348, 0}, {0x692, 0x15c, 0}}},
    // outlook-sample2-ansi.pst, the same message's SLBLOCK at 0x4980, with an entry that has
    // subnodes of its own.
    {"ansi",
     FileFormat::kAnsi,
     "02000500"
     "710600000404000000000000"
     "920600006801000000000000"
     "25800000c8010000c6010000",
     5,
     {{0x671, 0x404, 0}, {0x692, 0x168, 0}, {0x8025, 0x1c8, 0x1c6}}},
};

TEST(KnownAnswer, SubnodeBlocksDecodeAndEncodeAsOutlookWroteThem) {
  for (const SubnodeCase& c : kSubnodeCases) {
    SCOPED_TRACE(c.where);
    const format::Layout& layout = LayoutFor(c.format);
    const std::vector<std::uint8_t> bytes = BytesFromHex(c.block);
    ASSERT_EQ(bytes.size(), layout.subnode_header_size + c.want.size() * layout.slentry_size);
    const SubnodeBlockHeader header = ParseSubnodeBlockHeader(bytes);
    EXPECT_EQ(header.type, format::kBlockTypeSubnode);
    EXPECT_EQ(header.level, 0);
    EXPECT_EQ(header.count, c.count);
    std::vector<std::uint8_t> encoded(bytes.size(), 0xAA);
    EncodeSubnodeBlockHeader(header, layout, encoded);
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const std::size_t at = layout.subnode_header_size + i * layout.slentry_size;
      const SubnodeEntry got = ParseSubnodeEntry(std::span(bytes).subspan(at), layout);
      EXPECT_EQ(got.nid, c.want[i].nid) << i;
      EXPECT_EQ(got.data_bid, c.want[i].data_bid) << i;
      EXPECT_EQ(got.subnode_bid, c.want[i].subnode_bid) << i;
      EncodeSubnodeEntry(got, layout, std::span(encoded).subspan(at));
    }
    EXPECT_EQ(encoded, bytes);
  }
}

TEST(KnownAnswer, SubnodeEntryIgnoresWhatLiesAboveItsNid) {
  // outlook-sample1.pst, SLBLOCK at 0x4a40, third entry: Outlook left bytes in the upper half
  // of the widened NID. They are not part of the NID, and a written entry has zeros there.
  const auto& layout = format::kUnicodeLayout;
  const std::vector<std::uint8_t> bytes =
      BytesFromHex("25800000000000fcbc01000000000000ba01000000000000");
  const SubnodeEntry got = ParseSubnodeEntry(bytes, layout);
  EXPECT_EQ(got.nid, 0x8025u);
  EXPECT_EQ(got.data_bid, 0x1bcu);
  EXPECT_EQ(got.subnode_bid, 0x1bau);
  std::vector<std::uint8_t> encoded(layout.slentry_size, 0xAA);
  EncodeSubnodeEntry(got, layout, encoded);
  std::vector<std::uint8_t> want = bytes;
  want[7] = 0;
  EXPECT_EQ(encoded, want);
}

TEST(KnownAnswer, SubnodeIndexEntriesRoundTripInBothFormats) {
  // No sample holds an SIBLOCK; its entry is an SLENTRY's first two fields.
  for (FileFormat f : {FileFormat::kAnsi, FileFormat::kUnicode}) {
    const format::Layout& layout = LayoutFor(f);
    std::vector<std::uint8_t> bytes(layout.sientry_size, 0xAA);
    EncodeSubnodeIndexEntry({0x8025, 0x1c6}, layout, bytes);
    std::vector<std::uint8_t> as_leaf(layout.slentry_size, 0);
    EncodeSubnodeEntry({0x8025, 0x1c6, 0}, layout, as_leaf);
    as_leaf.resize(layout.sientry_size);
    EXPECT_EQ(bytes, as_leaf);
    const SubnodeIndexEntry got = ParseSubnodeIndexEntry(bytes, layout);
    EXPECT_EQ(got.first_nid, 0x8025u);
    EXPECT_EQ(got.leaf_bid, 0x1c6u);
  }
}

TEST(KnownAnswer, DataTreeBlocksDecodeAndEncodeAsOutlookWroteThem) {
  // outlook-sample1.pst, the XBLOCK at 0x5a00 (block 0x176): twelve leaves, 93,142 bytes.
  const auto& layout = format::kUnicodeLayout;
  const std::vector<std::uint8_t> bytes = BytesFromHex(
      "01010c00d66b01007c010000000000008001000000000000840100000000000088010000000000008c0100000000"
      "00009001000000000000940100000000000098010000000000009c01000000000000a0010000000000"
      "00a4010000000000007801000000000000");
  auto got = DecodeXBlock(bytes, layout);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->level, 1);
  EXPECT_EQ(got->total, 93142u);
  ASSERT_EQ(got->children.size(), 12u);
  EXPECT_EQ(got->children.front(), 0x17cu);
  EXPECT_EQ(got->children.back(), 0x178u);
  EXPECT_EQ(EncodeXBlock(*got, layout), bytes);

  // No ANSI sample has one; the same tree there has 4-byte IDs.
  const XBlock x{.level = 2, .total = 70000, .children = {0x1e6, 0x1f2}};
  const std::vector<std::uint8_t> ansi = EncodeXBlock(x, format::kAnsiLayout);
  EXPECT_EQ(ansi, BytesFromHex("0102020070110100e6010000f2010000"));
  auto back = DecodeXBlock(ansi, format::kAnsiLayout);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back->children, x.children);

  // A damaged header or a count beyond the block is an error, never a read past it.
  for (const char* damaged : {"02010100", "0103010000000000", "01010500000000007c01000000000000"}) {
    EXPECT_FALSE(DecodeXBlock(BytesFromHex(damaged), layout).ok()) << damaged;
  }
}

}  // namespace
}  // namespace zorvane::pst
