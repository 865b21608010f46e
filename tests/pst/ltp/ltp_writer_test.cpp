// The heap, BTree-on-heap, property context and table context writers, read back by the readers:
// where each allocation lands (Outlook's order: headers first), how a large row matrix is cut
// into full blocks, and one heap compared byte for byte with Outlook's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "pst/ltp/bth.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/heap_writer.h"
#include "pst/ltp/packed_rows.h"
#include "pst/ltp/property_context.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/property_value.h"
#include "pst/ltp/table_context.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "pst/ndb/database.h"
#include "pst/util/endian.h"
#include "tests/support/files.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::BytesFromHex;

// The bytes of one heap allocation (empty when it cannot be read).
std::vector<std::uint8_t> Bytes(const Result<std::span<const std::uint8_t>>& got) {
  return got.ok() ? std::vector<std::uint8_t>(got->begin(), got->end())
                  : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> U32(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  StoreU32(b.data(), v);
  return b;
}

// The folder map of a new Outlook store (node 0xC01 of its file): a heap whose root allocation
// names an empty BTree-on-heap of 16-byte keys and 4-byte values.
TEST(HeapWriter, BuildsOutlooksEmptyFolderMapByteForByte) {
  HeapWriter heap(0x9C);
  auto root = heap.Reserve(4);
  ASSERT_TRUE(root.ok());
  auto map = WriteBTreeOnHeap(&heap, 16, 4, {});
  ASSERT_TRUE(map.ok());
  ASSERT_TRUE(heap.Fill(*root, U32(*map)).ok());
  heap.set_user_root(*root);
  auto blocks = heap.Finish();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0],
            BytesFromHex("1800ec9c200000000000000040000000b510040000000000020000000c0010001800"));
}

TEST(HeapWriter, FillsOnlyReservedSlotsOfTheirOwnSize) {
  HeapWriter heap(heap_format::kClientPropertyContext);
  auto slot = heap.Reserve(8);
  ASSERT_TRUE(slot.ok());
  EXPECT_EQ(*slot, 0x20u);
  EXPECT_FALSE(heap.Fill(*slot, U32(1)).ok());    // another size
  EXPECT_FALSE(heap.Fill(0x40, U32(1)).ok());     // never reserved
  EXPECT_FALSE(heap.Fill(0x21, U32(1)).ok());     // not a HID
  EXPECT_FALSE(heap.Fill(0x10020, U32(1)).ok());  // a block the heap does not have
  EXPECT_TRUE(heap.Fill(*slot, std::vector<std::uint8_t>(8, 7)).ok());
  EXPECT_FALSE(WriteBTreeOnHeap(&heap, 4, 4, std::vector<std::uint8_t>(3584, 0), 0, *slot).ok());
}

// Rows come out by ID wherever they lie, with their marks and the cells of the others intact,
// also after rows were copied from another set and after the set was emptied.
TEST(PackedRowsTest, RemovesRowsByIdAndKeepsTheRest) {
  PackedRows rows, other;
  auto append = [](PackedRows& to, std::uint32_t id, std::uint8_t mark) {
    const std::vector<std::uint8_t> id_bytes = U32(id), value = U32(id * 3);
    const TableCell cells[] = {{kTagLtpRowId, id_bytes, 0}, {0x0E080003, value, 0}};
    to.Append(cells, mark);
  };
  for (std::uint32_t id = 0x24; id < 0x24 + 64 * 32; id += 32) append(rows, id, id % 2);
  append(other, 0x100004, 1);
  rows.Append(other, 0);
  EXPECT_EQ(rows.Remove(0x44), std::optional<std::uint8_t>(0));
  EXPECT_EQ(rows.Remove(0x44), std::nullopt);                        // already gone
  EXPECT_EQ(rows.Remove(0x200004), std::nullopt);                    // never there
  EXPECT_EQ(rows.Remove(0x100004), std::optional<std::uint8_t>(1));  // copied in
  ASSERT_EQ(rows.size(), 63u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::uint32_t> values;
    rows.ForEachCell(r, [&](const TableCell& c) { values.push_back(LoadU32(c.bytes.data())); });
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], rows.row_id(r));
    EXPECT_EQ(values[1], rows.row_id(r) * 3);
  }
  rows.Clear();
  EXPECT_EQ(rows.Remove(0x24), std::nullopt);
  append(rows, 0x24, 1);
  EXPECT_EQ(rows.Remove(0x24), std::optional<std::uint8_t>(1));
}

// Writes through a new store's database and reads the node back with the readers.
class LtpRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zorvane-ltp-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "ltp.pst").string();
    PstCreateOptions options;
    options.display_name = "LTP";
    auto writer = PstWriter::Create(path_, options);
    ASSERT_TRUE(writer.ok()) << writer.message();
    writer_ = std::move(*writer);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  NodeDatabaseWriter& db() { return writer_->database(); }

  // Puts the contents as a new internal node, closes the file and opens the node for reading.
  Node PutAndReopen(const NodeContents& contents) {
    nid_ = db().AllocateNid(format::kNidTypeInternal);
    EXPECT_TRUE(db().PutNode({nid_, contents.data, contents.subnodes, 0}).ok());
    EXPECT_TRUE(writer_->Close().ok());
    EXPECT_EQ(CheckPst(path_, {.strict = true}), std::vector<std::string>{});
    auto reader = NodeDatabase::Open(path_);
    EXPECT_TRUE(reader.ok()) << reader.message();
    reader_ = std::move(*reader);
    auto node = reader_->OpenNode(nid_);
    EXPECT_TRUE(node.ok()) << node.message();
    return *node;
  }

  std::filesystem::path folder_;
  std::string path_;
  std::unique_ptr<PstWriter> writer_;
  std::unique_ptr<NodeDatabase> reader_;
  Nid nid_ = 0;
};

TEST_F(LtpRoundTrip, PropertyContextPutsItsHeaderAndRecordsFirst) {
  PropertyBag bag;
  bag.SetString(0x3001, "Name");
  bag.SetInt32(0x3602, 7);
  bag.SetBinary(0x0FF9, std::vector<std::uint8_t>(16, 0xAB));
  auto contents = WritePropertyContext(&db(), bag);
  ASSERT_TRUE(contents.ok()) << contents.message();
  Node node = PutAndReopen(*contents);
  auto heap = Heap::Open(node, heap_format::kClientPropertyContext);
  ASSERT_TRUE(heap.ok()) << heap.message();
  EXPECT_EQ(heap->user_root(), 0x20u);
  auto header = heap->Get(0x20);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(Bytes(header),
            BytesFromHex("b502060040000000"));  // 2-byte keys, 6-byte data, records at 0x40
  auto records = heap->Get(0x40);
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records->size(), 3u * 8);
  // The values come after, in the order of their IDs.
  EXPECT_EQ(Bytes(heap->Get(0x60)), std::vector<std::uint8_t>(16, 0xAB));
  auto pc = PropertyContext::Open(node);
  ASSERT_TRUE(pc.ok()) << pc.message();
  EXPECT_EQ(LoadU32(pc->Find(0x3602)->data.data()), 7u);
  EXPECT_EQ(pc->Find(0x3001)->data.size(), 8u);
}

TEST_F(LtpRoundTrip, SmallTableKeepsOutlooksOrderInItsHeap) {
  auto schema = TableSchema::FromTags({0x3001001F, 0x36020003});
  ASSERT_TRUE(schema.ok()) << schema.message();
  std::vector<TableRowCells> rows;
  for (std::uint32_t id : {0x8022u, 0x8042u}) {
    TableRowCells row;
    row.emplace_back(kTagLtpRowId, U32(id));
    row.emplace_back(kTagLtpRowVersion, U32(1));
    row.emplace_back(0x3001001F, std::vector<std::uint8_t>{'A', 0, 'B', 0});
    row.emplace_back(0x36020003, U32(id >> 4));
    rows.push_back(std::move(row));
  }
  auto contents = WriteTableContext(&db(), *schema, rows);
  ASSERT_TRUE(contents.ok()) << contents.message();
  Node node = PutAndReopen(*contents);
  auto heap = Heap::Open(node, heap_format::kClientTableContext);
  ASSERT_TRUE(heap.ok()) << heap.message();
  EXPECT_EQ(heap->user_root(), 0x40u);  // the table's description
  auto info = heap->Get(0x40);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(LoadU32(info->data() + 10), 0x20u);  // the row index
  EXPECT_EQ(LoadU32(info->data() + 14), 0x80u);  // the row matrix
  EXPECT_EQ(Bytes(heap->Get(0x20)), BytesFromHex("b504040060000000"));
  EXPECT_EQ(Bytes(heap->Get(0x60)), BytesFromHex("22800000000000004280000001000000"));  // ID, row
  auto tc = TableContext::Open(node);
  ASSERT_TRUE(tc.ok()) << tc.message();
  ASSERT_EQ(tc->row_count(), 2u);
  auto row = tc->ReadRow(1);
  ASSERT_TRUE(row.ok()) << row.message();
  EXPECT_EQ(row->row_id, 0x8042u);
}

TEST_F(LtpRoundTrip, LargeRowMatrixFillsEveryBlockButTheLast) {
  auto schema = TableSchema::FromTags({0x0037001F, 0x0E080003, 0x0E060040});
  ASSERT_TRUE(schema.ok()) << schema.message();
  const std::size_t per_block = db().layout().max_block_data / schema->row_size();
  const std::size_t count = per_block * 2 + 5;  // three blocks, the last one short
  std::vector<TableRowCells> rows;
  for (std::uint32_t i = 0; i < count; ++i) {
    TableRowCells row;
    row.emplace_back(kTagLtpRowId, U32(0x200004 + 32 * i));
    row.emplace_back(kTagLtpRowVersion, U32(i));
    row.emplace_back(0x0037001F, std::vector<std::uint8_t>{'S', 0});
    row.emplace_back(0x0E080003, U32(i));
    rows.push_back(std::move(row));
  }
  auto contents = WriteTableContext(&db(), *schema, rows);
  ASSERT_TRUE(contents.ok()) << contents.message();
  Node node = PutAndReopen(*contents);
  auto heap = Heap::Open(node, heap_format::kClientTableContext);
  ASSERT_TRUE(heap.ok());
  const std::uint32_t matrix_nid = LoadU32(heap->Get(heap->user_root())->data() + 14);
  ASSERT_FALSE(heap_format::IsHid(matrix_nid));
  auto matrix = node.OpenSubnode(matrix_nid);
  ASSERT_TRUE(matrix.ok()) << matrix.message();
  auto tree = matrix->OpenData();
  ASSERT_TRUE(tree.ok()) << tree.message();
  ASSERT_EQ(tree->block_count(), 3u);
  for (std::size_t b = 0; b < 2; ++b) {
    EXPECT_EQ(tree->ReadBlock(b)->data.size(), db().layout().max_block_data) << b;
  }
  EXPECT_EQ(tree->ReadBlock(2)->data.size(), 5 * schema->row_size());
  auto tc = TableContext::Open(node);
  ASSERT_TRUE(tc.ok()) << tc.message();
  ASSERT_EQ(tc->row_count(), count);
  for (std::size_t r : {std::size_t{0}, per_block - 1, per_block, count - 1}) {
    auto row = tc->ReadRow(r);
    ASSERT_TRUE(row.ok()) << row.message();
    EXPECT_EQ(row->row_id, 0x200004 + 32 * r);
  }
}

// A table grown by appends over a node that keeps its earlier versions: row IDs out of order,
// values in the heap and in subnodes, and enough rows for a row index of three levels. Every
// version stays readable (the blocks it shares with the next keep their references), and the
// last lists every row where it was added, found through its row index.
TEST_F(LtpRoundTrip, GrowingTableKeepsEveryRowAcrossAppends) {
  auto schema = TableSchema::FromTags({0x0037001F, 0x0E080003});
  ASSERT_TRUE(schema.ok()) << schema.message();
  const std::size_t chunks[] = {448, 1, 3000, 40000, 160000};  // 203,449 rows in all
  auto id_of = [](std::size_t r) {
    return static_cast<std::uint32_t>(0x24 + 32 * ((r * 2654435761u) & 0xFFFFFF));
  };
  auto subject_of = [](std::size_t r) {
    return std::string(r % 5000 == 7 ? 600 : 1 + r % 9, static_cast<char>('a' + r % 26));
  };
  GrowingTable table;
  const Nid earlier = db().AllocateNid(format::kNidTypeInternal);
  std::size_t added = 0;
  NodeContents last;
  for (std::size_t chunk : chunks) {
    PackedRows rows;
    std::vector<std::vector<std::uint8_t>> values;
    for (std::size_t r = added; r < added + chunk; ++r) {
      std::vector<std::uint8_t> subject;
      for (char c : subject_of(r)) subject.insert(subject.end(), {static_cast<std::uint8_t>(c), 0});
      const std::vector<std::uint8_t> id = U32(id_of(r)),
                                      number = U32(static_cast<std::uint32_t>(r));
      const TableCell cells[] = {
          {kTagLtpRowId, id, 0}, {0x0037001F, subject, 0}, {0x0E080003, number, 0}};
      rows.Append(cells);
    }
    auto contents = table.Append(&db(), *schema, rows);
    ASSERT_TRUE(contents.ok()) << contents.message();
    added += chunk;
    EXPECT_EQ(table.row_count(), added);
    if (added < 200000) {
      ASSERT_TRUE(db().PutNode({earlier, contents->data, contents->subnodes, 0}).ok());
    } else {
      last = *contents;
    }
  }
  Node node = PutAndReopen(last);
  auto heap = Heap::Open(node, heap_format::kClientTableContext);
  ASSERT_TRUE(heap.ok()) << heap.message();
  auto header = heap->Get(0x20);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ((*header)[3], 2) << "row index levels";
  auto index = BTreeOnHeap::Open(*heap, 0x20);
  ASSERT_TRUE(index.ok()) << index.message();
  auto tc = TableContext::Open(node);
  ASSERT_TRUE(tc.ok()) << tc.message();
  ASSERT_EQ(tc->row_count(), added);
  for (std::size_t r = 0; r < added; ++r) {
    auto row = tc->ReadRow(r);
    ASSERT_TRUE(row.ok()) << row.message();
    ASSERT_EQ(row->row_id, id_of(r)) << r;
    ASSERT_EQ(row->values.size(), 3u) << r;  // ID, subject, number; no version
    if (r % 997 != 0 && r % 5000 != 7) continue;
    auto found = index->Find(id_of(r));
    ASSERT_TRUE(found.ok() && found->has_value()) << r;
    EXPECT_EQ(LoadU32(found->value().data()), r);
    for (const PropertyValue& v : row->values) {
      if (v.id != 0x0037) continue;
      auto bytes = v.in_subnode() ? ReadValue(node, v, 1 << 20)
                                  : Result<std::vector<std::uint8_t>>(
                                        std::vector<std::uint8_t>(v.data.begin(), v.data.end()));
      ASSERT_TRUE(bytes.ok()) << bytes.message();
      EXPECT_EQ(bytes->size(), 2 * subject_of(r).size()) << r;
    }
  }
  auto before = reader_->OpenNode(earlier);
  ASSERT_TRUE(before.ok()) << before.message();
  auto old_table = TableContext::Open(*before);
  ASSERT_TRUE(old_table.ok()) << old_table.message();
  EXPECT_EQ(old_table->row_count(), 448u + 1 + 3000 + 40000);
}

// A table whose row-matrix blocks end after the last whole row instead of being filled to the
// full block size, as the writer once made them: readers that find row n at block n / rows per
// block take such a file for damaged, and check --strict says so.
TEST_F(LtpRoundTrip, StrictCheckReportsUnfilledRowMatrixBlocks) {
  auto schema = TableSchema::FromTags({0x0E080003});
  ASSERT_TRUE(schema.ok()) << schema.message();
  const std::size_t row_size = schema->row_size();
  const std::size_t per_block = db().layout().max_block_data / row_size;
  ASSERT_NE(per_block * row_size, db().layout().max_block_data);
  const std::size_t count = 2 * per_block + 1;

  HeapWriter heap(heap_format::kClientTableContext);
  auto header = heap.Reserve(8);
  auto info_slot = heap.Reserve(22 + 8 * schema->columns().size());
  ASSERT_TRUE(header.ok() && info_slot.ok());
  std::vector<std::uint8_t> records;
  DataTreeWriter tree(&db());
  std::vector<std::uint8_t> block;
  for (std::uint32_t r = 0; r < count; ++r) {
    if (r > 0 && r % per_block == 0) {
      ASSERT_TRUE(tree.Append(block).ok());
      ASSERT_TRUE(tree.EndBlock().ok());
      block.clear();
    }
    const std::uint32_t id = 0x200004 + 32 * r;
    std::vector<std::uint8_t> row(row_size, 0);
    StoreU32(row.data(), id);
    StoreU32(row.data() + 8, r);
    row[schema->end_1b()] = 0xE0;
    block.insert(block.end(), row.begin(), row.end());
    const auto rec = U32(id);
    records.insert(records.end(), rec.begin(), rec.end());
    const auto index = U32(r);
    records.insert(records.end(), index.begin(), index.end());
  }
  ASSERT_TRUE(tree.Append(block).ok());
  auto matrix = tree.Finish();
  ASSERT_TRUE(matrix.ok()) << matrix.message();
  auto row_index = WriteBTreeOnHeap(&heap, 4, 4, records, *header);
  ASSERT_TRUE(row_index.ok()) << row_index.message();
  const Nid matrix_nid = format::MakeNid(format::kNidTypeLtp, 1);
  std::vector<std::uint8_t> info(22 + 8 * schema->columns().size(), 0);
  info[0] = heap_format::kClientTableContext;
  info[1] = static_cast<std::uint8_t>(schema->columns().size());
  StoreU16(info.data() + 2, schema->end_4b());
  StoreU16(info.data() + 4, schema->end_2b());
  StoreU16(info.data() + 6, schema->end_1b());
  StoreU16(info.data() + 8, schema->row_size());
  StoreU32(info.data() + 10, *row_index);
  StoreU32(info.data() + 14, matrix_nid);
  for (std::size_t i = 0; i < schema->columns().size(); ++i) {
    const ColumnDescription& c = schema->columns()[i];
    StoreU32(info.data() + 22 + 8 * i, c.tag);
    StoreU16(info.data() + 26 + 8 * i, c.offset);
    info[28 + 8 * i] = c.size;
    info[29 + 8 * i] = c.cell_bit;
  }
  ASSERT_TRUE(heap.Fill(*info_slot, info).ok());
  heap.set_user_root(*info_slot);
  auto data = WriteHeapBlocks(&db(), heap.Finish());
  ASSERT_TRUE(data.ok()) << data.message();
  const SubnodeEntry matrix_entry[] = {{matrix_nid, *matrix, 0}};
  auto subnodes = db().WriteSubnodes(matrix_entry);
  ASSERT_TRUE(subnodes.ok()) << subnodes.message();
  nid_ = db().AllocateNid(format::kNidTypeInternal);
  ASSERT_TRUE(db().PutNode(NodeEntry{nid_, *data, *subnodes, 0}).ok());
  ASSERT_TRUE(writer_->Close().ok());

  EXPECT_EQ(CheckPst(path_), std::vector<std::string>{});  // our reader copes
  const auto strict = CheckPst(path_, {.strict = true});
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_NE(strict[0].find("row-matrix block 0 holds " + std::to_string(per_block * row_size) +
                           " bytes; every block but the last must hold 8176"),
            std::string::npos)
      << strict[0];
}

}  // namespace
}  // namespace zorvane::pst
