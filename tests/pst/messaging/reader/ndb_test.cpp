// The node database layer on the Outlook-written samples: their headers and well-known nodes.
// (Its byte-level pieces are tested from small fixtures in tests/pst/ndb.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pst/ndb/database.h"
#include "pst/ndb/header.h"
#include "tests/support/files.h"
#include "tests/support/samples.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::ReadFileBytes;
using zorvane::testing::SamplePath;

// Checks header parsing and node lookup against values fixed for each Outlook sample. The header
// test parses bytes already in memory, while the database test opens the file by path and follows
// a node's data_bid to its block. Each test loops over Unicode and ANSI files, so one set of
// assertions covers both layouts.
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
    // front() is evaluated only when the expectation fails, so it never runs on an empty vector.
    EXPECT_TRUE(warnings.empty()) << c.file << ": " << warnings.front();
  }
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
      // The header test shows that both files use the permute encoding, so these bytes match only
      // if ReadBlock returns decoded data.
      EXPECT_EQ(block->data[2], 0xEC);
      EXPECT_EQ(block->data[3], 0xBC);
    }
    std::size_t nodes = 0;
    // The comma expression counts the entry and returns true, so the walk goes on to the next one.
    ASSERT_TRUE((*db)->ForEachNode([&](const NodeEntry&) { return ++nodes, true; }).ok());
    EXPECT_GT(nodes, 20u);
    // An ID that neither file holds must give an error, not an empty entry.
    auto missing = (*db)->FindNode(0x7FFFFFE2);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find(file), std::string::npos) << "errors name the file";
  }
}

}  // namespace
}  // namespace zorvane::pst
