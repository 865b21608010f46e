// What the writer holds in memory between commits: a caller that commits when the writer says
// it is due holds the same at any size of file, even when updates land all over the trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pst/ndb/database_writer.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::TestFolder;

TEST(WriterMemory, CommitsWhenDueKeepTheTreePagesBounded) {
  TestFolder dir;
  const std::string path = dir.File("due.pst");
  auto db = NodeDatabaseWriter::Create(path, BlockEncoding::kPermute);
  ASSERT_TRUE(db.ok()) << db.message();
  NodeDatabaseWriter& w = **db;
  constexpr std::size_t kKept = NodeDatabaseWriter::kPagesKeptPerTree;

  std::mt19937 random(7);
  std::vector<Nid> nids;
  std::size_t most = 0;
  int commits = 0;
  auto put = [&](Nid nid, std::uint32_t value) {
    std::uint8_t data[16] = {};
    for (int k = 0; k < 4; ++k) data[k] = static_cast<std::uint8_t>(value >> (8 * k));
    auto bid = w.WriteBlock(data);
    ASSERT_TRUE(bid.ok()) << bid.message();
    ASSERT_TRUE(w.PutNode({nid, *bid, 0, 0}).ok());
  };
  for (std::uint32_t i = 0; i < 60'000; ++i) {
    nids.push_back(w.AllocateNid(format::kNidTypeNormalMessage));
    put(nids.back(), i);
    // And a node written earlier, anywhere in the tree: each such update dirties another page.
    const std::size_t earlier = random() % nids.size();
    put(nids[earlier], static_cast<std::uint32_t>(earlier));
    most = std::max(most, w.held_pages());
    if (w.commit_due()) {
      ASSERT_TRUE(w.Commit().ok());
      ++commits;
      EXPECT_LE(w.held_pages(), 2 * kKept) << "after commit " << commits;
      EXPECT_FALSE(w.commit_due());
    }
  }
  // The trees grew well past what is held (some 4,000 NBT and 6,000 BBT leaves), so commits came
  // due, and between them no more than the due mark and the pages of one split were held.
  EXPECT_GE(commits, 2);
  EXPECT_LE(most, 4 * kKept + 8);
  // What left memory at the commits reads back from the file.
  for (std::size_t index : {std::size_t{0}, nids.size() / 2, nids.size() - 1}) {
    auto node = w.FindNode(nids[index]);
    ASSERT_TRUE(node.ok() && node->has_value()) << "node " << index;
    auto data = w.ReadBlock((*node)->data_bid);
    ASSERT_TRUE(data.ok()) << data.message();
    EXPECT_EQ(data->at(0), static_cast<std::uint8_t>(index)) << "node " << index;
  }
  EXPECT_TRUE(w.Close().ok());
}

}  // namespace
}  // namespace zorvane::pst
