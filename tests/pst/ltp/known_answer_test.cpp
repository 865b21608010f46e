// The heap and table structures against bytes Outlook wrote: a heap's header (HNHDR), the row
// index's BTree-on-heap header and the table's description (TCINFO), decoded field by field
// and encoded back to the same bytes. A wrong offset shows here, where a round trip through the
// same code cannot see it. The fixture is copied from the sample file named below; the file
// itself is not needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pst/ltp/bth.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/table_context.h"
#include "pst/ndb/encoding.h"
#include "tests/support/files.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::BytesFromHex;

// outlook-sample1.pst, the first 146 bytes of block 0x26c at 0x8a40 (the top folder's
// hierarchy table, node 0x12d), as stored: with the compressible encoding. Decoded, they are the
// HNHDR, the first allocation (the row index's header, HID 0x20) and the second (the table's
// description, HID 0x40, 13 columns).
const char* const kHierarchyTableBlock =
    "5613ff1caa41414141414141a6a8a841264141411c64c841c841c14125414c414141e241414141414141"
    "133623e87441a86e74418ee8d241f4bb1336c8e84c41a8f46241b1e8db41a81688413623f441a8136241"
    "13df7f41a862624162df1e41a8a80441ccdfc841362188412adf4841a8cc6241c177d841a8046241df77"
    "2341a87f6241f7534141a84162412e53a841a836";
constexpr std::size_t kHeapHeaderEnd = 12, kRowIndexHeaderEnd = 20, kTableInfoEnd = 146;

std::vector<std::uint8_t> DecodedFixture() {
  std::vector<std::uint8_t> bytes = BytesFromHex(kHierarchyTableBlock);
  DecodeBlock(BlockEncoding::kPermute, 0x26c, bytes);
  return bytes;
}

TEST(KnownAnswer, HeapHeaderAsOutlookWroteIt) {
  const std::vector<std::uint8_t> block = DecodedFixture();
  const auto bytes = std::span(block).first(kHeapHeaderEnd);
  const HeapHeader got = ParseHeapHeader(bytes);
  EXPECT_EQ(got.page_map, 578);
  EXPECT_EQ(got.signature, heap_format::kSignature);
  EXPECT_EQ(got.client, heap_format::kClientTableContext);
  EXPECT_EQ(got.user_root, 0x40u);
  // The fill levels (the last four bytes) are zero in this one-block heap: all its blocks are
  // nearly empty.
  std::vector<std::uint8_t> encoded(kHeapHeaderEnd, 0);
  EncodeHeapHeader(got, encoded);
  EXPECT_EQ(encoded, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(KnownAnswer, RowIndexHeaderAsOutlookWroteIt) {
  const std::vector<std::uint8_t> block = DecodedFixture();
  const auto bytes = std::span(block).subspan(kHeapHeaderEnd, kRowIndexHeaderEnd - kHeapHeaderEnd);
  ASSERT_EQ(bytes.size(), kBTreeHeaderSize);
  const BTreeHeader got = ParseBTreeHeader(bytes);
  EXPECT_EQ(got.client, heap_format::kClientBTreeOnHeap);
  EXPECT_EQ(got.key_size, 4);
  EXPECT_EQ(got.data_size, 4);
  EXPECT_EQ(got.levels, 0);
  EXPECT_EQ(got.root, 0x60u);
  std::vector<std::uint8_t> encoded(kBTreeHeaderSize, 0xAA);
  EncodeBTreeHeader(got, encoded);
  EXPECT_EQ(encoded, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(KnownAnswer, TableInfoAsOutlookWroteIt) {
  const std::vector<std::uint8_t> block = DecodedFixture();
  const auto bytes =
      std::span(block).subspan(kRowIndexHeaderEnd, kTableInfoEnd - kRowIndexHeaderEnd);
  auto got = ParseTableInfo(bytes);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->end_4b, 52);
  EXPECT_EQ(got->end_2b, 52);
  EXPECT_EQ(got->end_1b, 53);
  EXPECT_EQ(got->row_size, 55);
  EXPECT_EQ(got->row_index, 0x20u);
  EXPECT_EQ(got->rows, 0x80u);
  ASSERT_EQ(got->columns.size(), 13u);
  struct Column {
    std::size_t at;
    ColumnDescription want;
  };
  // The first column, a one-byte one, and the row ID and version Outlook puts last.
  for (const Column& c :
       {Column{0, {0x0E300102, 20, 4, 6}}, Column{7, {0x360A000B, 52, 1, 5}},
        Column{11, {kTagLtpRowId, 0, 4, 0}}, Column{12, {kTagLtpRowVersion, 4, 4, 1}}}) {
    const ColumnDescription& col = got->columns[c.at];
    EXPECT_EQ(col.tag, c.want.tag) << c.at;
    EXPECT_EQ(col.offset, c.want.offset) << c.at;
    EXPECT_EQ(col.size, c.want.size) << c.at;
    EXPECT_EQ(col.cell_bit, c.want.cell_bit) << c.at;
  }
  EXPECT_EQ(EncodeTableInfo(*got), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(KnownAnswer, TableInfoShorterThanItsColumnsIsRefused) {
  const std::vector<std::uint8_t> block = DecodedFixture();
  const auto whole =
      std::span(block).subspan(kRowIndexHeaderEnd, kTableInfoEnd - kRowIndexHeaderEnd);
  for (std::size_t size : {std::size_t{0}, std::size_t{21}, whole.size() - 1}) {
    EXPECT_FALSE(ParseTableInfo(whole.first(size)).ok()) << size;
  }
}

TEST(KnownAnswer, CellExistenceBitsRunFromTheTopBitOfTheFirstByte) {
  // A row of the table above has its bitmap at end_1b; bit 0 (the row ID) is 0x80 of its first
  // byte, bit 12 is 0x08 of its second.
  std::uint8_t bitmap[2] = {};
  MarkCellExists(bitmap, 0);
  MarkCellExists(bitmap, 12);
  EXPECT_EQ(bitmap[0], 0x80);
  EXPECT_EQ(bitmap[1], 0x08);
  EXPECT_TRUE(CellExists(bitmap, 0));
  EXPECT_TRUE(CellExists(bitmap, 12));
  EXPECT_FALSE(CellExists(bitmap, 1));
  EXPECT_FALSE(CellExists(bitmap, 11));
}

TEST(KnownAnswer, FillLevelBlocksFollowTheirGroups) {
  // Block 0 keeps the levels of blocks 0-7, block 8 those of 8-135, block 136 of 136-263.
  struct Case {
    std::size_t block;
    bool bitmap;
    std::size_t next;
  };
  for (const Case& c : {Case{0, false, 8}, Case{7, false, 8}, Case{8, true, 136},
                        Case{9, false, 136}, Case{135, false, 136}, Case{136, true, 264}}) {
    EXPECT_EQ(heap_format::IsBitmapBlock(c.block), c.bitmap) << c.block;
    EXPECT_EQ(heap_format::NextFillLevelsBlock(c.block), c.next) << c.block;
  }
}

}  // namespace
}  // namespace zorvane::pst
