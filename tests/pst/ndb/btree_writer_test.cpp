// The page B-trees as they are written: trees of one, two and three levels built in any order,
// updated, emptied and read again from their pages; the pages a commit gives back being exactly
// those that left the tree; and a commit never touching the pages the previous header reaches,
// read back through the node database reader from a real file.
#include "pst/ndb/btree_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pst/ndb/database.h"
#include "pst/ndb/database_writer.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::ReadFileBytes;
using zorvane::testing::TestFolder;

const format::Layout& kLayout = format::kUnicodeLayout;

// Pages kept in memory as a file would keep them: each written page gets a fresh offset and BID
// and its trailer, and is never changed afterwards; releases are recorded.
class PageStore {
 public:
  explicit PageStore(std::uint8_t page_type) : page_type_(page_type) {}

  PageBTreeWriter::PageReader Reader() {
    return [this](BlockRef ref) -> Result<std::vector<std::uint8_t>> {
      auto it = pages_.find(ref.ib);
      if (it == pages_.end()) return Status::Error(StatusCode::kCorruption, "no page there");
      if (released_.count(ref.ib) != 0) {
        ADD_FAILURE() << "a released page was read again at " << ref.ib;
      }
      return it->second;
    };
  }

  PageBTreeWriter::PageSink Sink() {
    PageBTreeWriter::PageSink sink;
    sink.write = [this](std::span<std::uint8_t> page) -> Result<BlockRef> {
      const BlockRef ref{next_bid_, next_ib_};
      next_bid_ += 4;
      next_ib_ += format::kPageSize;
      WritePageTrailer(page, page_type_, ref.ib, ref.bid, kLayout);
      pages_[ref.ib].assign(page.begin(), page.end());
      return ref;
    };
    sink.release = [this](BlockRef ref) {
      EXPECT_TRUE(pages_.count(ref.ib)) << "released a page never written: " << ref.ib;
      EXPECT_TRUE(released_.insert(ref.ib).second) << "released twice: " << ref.ib;
      released_now_.insert(ref.ib);
    };
    return sink;
  }

  // The pages released since the last call.
  std::set<std::uint64_t> TakeReleased() { return std::exchange(released_now_, {}); }

  // Every page the tree at `root` reaches, checked as the reader checks them, and its leaf keys
  // in order.
  void Walk(BlockRef root, std::set<std::uint64_t>* pages, std::vector<std::uint64_t>* keys,
            int* levels) {
    *levels = 0;
    if (root.bid == 0) return;
    WalkPage(root, -1, pages, keys, levels);
  }

  std::uint8_t page_type() const { return page_type_; }

 private:
  void WalkPage(BlockRef ref, int expected_level, std::set<std::uint64_t>* pages,
                std::vector<std::uint64_t>* keys, int* levels) {
    auto it = pages_.find(ref.ib);
    ASSERT_NE(it, pages_.end()) << "a reference to a page never written";
    EXPECT_FALSE(released_.count(ref.ib)) << "the tree reaches a released page";
    ASSERT_TRUE(pages->insert(ref.ib).second) << "a page reached twice";
    const std::vector<std::uint8_t>& page = it->second;
    std::string soft;
    ASSERT_TRUE(CheckPage(page, ref.ib, ref.bid, page_type_, kLayout, &soft).ok());
    EXPECT_EQ(soft, "");
    const BTreePageMeta meta = ParseBTreePageMeta(page, kLayout);
    ASSERT_TRUE(BTreePageMetaFits(meta, page_type_, kLayout, true));
    if (expected_level < 0) {
      *levels = meta.level + 1;
    } else {
      ASSERT_EQ(meta.level, expected_level);
    }
    for (std::size_t i = 0; i < meta.count; ++i) {
      const std::uint8_t* entry = page.data() + i * meta.entry_size;
      const std::uint64_t key = LoadU64(entry);
      if (meta.level == 0) {
        if (!keys->empty()) {
          EXPECT_LT(keys->back(), key) << "keys out of order";
        }
        keys->push_back(key);
        continue;
      }
      const std::size_t before = keys->size();
      WalkPage({LoadU64(entry + 8), LoadU64(entry + 16)}, meta.level - 1, pages, keys, levels);
      // The key of an intermediate entry is the first key below it.
      if (keys->size() > before) {
        EXPECT_EQ((*keys)[before], key);
      }
    }
  }

  std::uint8_t page_type_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> pages_;
  std::set<std::uint64_t> released_;
  std::set<std::uint64_t> released_now_;
  Bid next_bid_ = 0x1000;
  std::uint64_t next_ib_ = 0x100000;
};

// A leaf entry of the tree's size for `key`, its other bytes telling `version` apart.
std::vector<std::uint8_t> Entry(std::uint32_t size, std::uint64_t key, std::uint32_t version) {
  std::vector<std::uint8_t> entry(size, 0);
  StoreU64(entry.data(), key);
  for (std::size_t i = 8; i + 4 <= size; i += 4) {
    StoreU32(entry.data() + i, static_cast<std::uint32_t>(key * 31 + version + i));
  }
  return entry;
}

struct TreeKind {
  const char* name;
  std::uint8_t page_type;
};
constexpr TreeKind kKinds[] = {{"NBT", format::kPageNbt}, {"BBT", format::kPageBbt}};

// Leaf entries a page holds, for the sizes of the cases (the on-disk format's figures: 488 bytes
// of entries, NBT leaf entries of 32 bytes, BBT leaf and intermediate entries of 24).
std::size_t LeafCapacity(std::uint8_t page_type) { return page_type == format::kPageNbt ? 15 : 20; }
constexpr std::size_t kFanOut = 20;

TEST(PageBTreeWriterTest, TreesOfEveryDepthHoldWhatWasPutInAnyOrder) {
  for (const TreeKind& kind : kKinds) {
    const std::size_t leaf = LeafCapacity(kind.page_type);
    const std::size_t counts[] = {1, leaf, leaf + 1, leaf * kFanOut, leaf * kFanOut + 1, 4000};
    for (std::size_t count : counts) {
      for (const char* order : {"ascending", "descending", "shuffled"}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(count) + " entries, " + order);
        // Keys 10, 20, ... so that the keys between them are known to be absent.
        std::vector<std::uint64_t> keys(count);
        std::iota(keys.begin(), keys.end(), 1);
        for (auto& k : keys) k *= 10;
        if (std::string(order) == "descending") std::reverse(keys.begin(), keys.end());
        if (std::string(order) == "shuffled")
          std::shuffle(keys.begin(), keys.end(), std::mt19937(7));

        PageStore store(kind.page_type);
        PageBTreeWriter tree(kind.page_type, kLayout, {}, store.Reader());
        for (std::uint64_t key : keys) {
          ASSERT_TRUE(tree.Put(Entry(tree.entry_size(), key, 0)).ok());
        }
        auto root = tree.Commit(store.Sink());
        ASSERT_TRUE(root.ok()) << root.message();

        std::set<std::uint64_t> pages;
        std::vector<std::uint64_t> found;
        int levels = 0;
        store.Walk(*root, &pages, &found, &levels);
        std::vector<std::uint64_t> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(found, sorted);
        // One leaf while it fits, two levels while the root can point at every leaf, then more;
        // keys put in order fill each page before the next, others may leave pages half full.
        const int fewest = count <= leaf ? 1 : count <= leaf * kFanOut ? 2 : 3;
        if (std::string(order) == "ascending") {
          EXPECT_EQ(levels, fewest);
        } else {
          EXPECT_GE(levels, fewest);
          EXPECT_LE(levels, fewest + 1);
        }
        EXPECT_TRUE(store.TakeReleased().empty()) << "a first commit has nothing to give back";

        // A writer opened afresh on the pages finds every entry, and nothing between them.
        PageBTreeWriter again(kind.page_type, kLayout, *root, store.Reader());
        for (std::uint64_t key : {sorted.front(), sorted[sorted.size() / 2], sorted.back()}) {
          auto entry = again.Find(key);
          ASSERT_TRUE(entry.ok()) << entry.message();
          ASSERT_TRUE(entry->has_value()) << key;
          EXPECT_EQ(**entry, Entry(again.entry_size(), key, 0));
        }
        for (std::uint64_t absent : {std::uint64_t{5}, sorted.back() + 5, sorted.front() + 1}) {
          auto entry = again.Find(absent);
          ASSERT_TRUE(entry.ok()) << entry.message();
          EXPECT_FALSE(entry->has_value()) << absent;
        }
      }
    }
  }
}

// After each commit the pages given back are exactly those the previous tree reached and the new
// one does not: none still reachable (they are about to be freed), none leaked, none twice. The
// previous tree stays whole on its own pages.
TEST(PageBTreeWriterTest, ACommitGivesBackExactlyThePagesThatLeftTheTree) {
  for (const TreeKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    PageStore store(kind.page_type);
    PageBTreeWriter tree(kind.page_type, kLayout, {}, store.Reader());
    std::mt19937 random(11);
    std::map<std::uint64_t, std::uint32_t> held;  // key -> version
    auto put = [&](std::uint64_t key, std::uint32_t version) {
      ASSERT_TRUE(tree.Put(Entry(tree.entry_size(), key, version)).ok());
      held[key] = version;
    };
    auto erase = [&](std::uint64_t key) {
      ASSERT_TRUE(tree.Erase(key).ok()) << key;
      held.erase(key);
    };
    auto random_held = [&] {
      auto it = held.begin();
      std::advance(it, random() % held.size());
      return it->first;
    };
    for (std::uint64_t key = 1; key <= 3000; ++key) put(key * 4, 0);

    struct Round {
      const char* what;
      std::function<void()> change;
    } rounds[] = {
        {"nothing changed", [] {}},
        {"one entry replaced", [&] { put(random_held(), 1); }},
        {"entries replaced all over",
         [&] {
           for (int i = 0; i < 60; ++i) put(random_held(), 2);
         }},
        {"new keys between the old",
         [&] {
           for (int i = 0; i < 400; ++i) put((random() % 3000) * 4 + 2, 3);
         }},
        {"a run of keys erased, emptying whole leaves",
         [&] {
           for (std::uint64_t key = 400; key < 2400; key += 2) {
             if (held.count(key)) erase(key);
           }
         }},
        {"the cache trimmed, then entries replaced",
         [&] {
           tree.TrimCache(0);
           for (int i = 0; i < 30; ++i) put(random_held(), 4);
         }},
        {"all but a few erased",
         [&] {
           while (held.size() > 5) erase(random_held());
         }},
        {"everything erased",
         [&] {
           while (!held.empty()) erase(held.begin()->first);
         }},
        {"filled again",
         [&] {
           for (std::uint64_t key = 1; key <= 500; ++key) put(key, 5);
         }},
    };

    auto first = tree.Commit(store.Sink());
    ASSERT_TRUE(first.ok()) << first.message();
    BlockRef old_root = *first;
    std::map<std::uint64_t, std::uint32_t> old_held = held;
    std::set<std::uint64_t> old_pages;
    std::vector<std::uint64_t> old_keys;
    int levels = 0;
    store.Walk(old_root, &old_pages, &old_keys, &levels);
    for (const Round& round : rounds) {
      SCOPED_TRACE(round.what);
      round.change();
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      auto root = tree.Commit(store.Sink());
      ASSERT_TRUE(root.ok()) << root.message();
      const std::set<std::uint64_t> released = store.TakeReleased();

      std::set<std::uint64_t> pages;
      std::vector<std::uint64_t> keys;
      store.Walk(*root, &pages, &keys, &levels);
      std::vector<std::uint64_t> expected;
      expected.reserve(held.size());
      for (const auto& [key, version] : held) expected.push_back(key);
      EXPECT_EQ(keys, expected);
      std::set<std::uint64_t> left;
      std::set_difference(old_pages.begin(), old_pages.end(), pages.begin(), pages.end(),
                          std::inserter(left, left.end()));
      EXPECT_EQ(released, left);

      // The entries read back are the latest versions.
      PageBTreeWriter again(kind.page_type, kLayout, *root, store.Reader());
      for (const auto& [key, version] : held) {
        auto entry = again.Find(key);
        ASSERT_TRUE(entry.ok() && entry->has_value()) << key;
        ASSERT_EQ(**entry, Entry(again.entry_size(), key, version)) << key;
      }
      old_pages = pages;
      old_held = held;
      old_root = *root;
    }
    EXPECT_FALSE(tree.Erase(12345678).ok()) << "erasing a key that is not there";
  }
}

// One node's data, telling `version` apart.
std::string NodeData(Nid nid, int version) {
  return "node " + std::to_string(nid) + " version " + std::to_string(version);
}

// What the node database reader finds: every node's data, by NID.
std::map<Nid, std::string> ReadNodes(const std::string& path) {
  std::map<Nid, std::string> nodes;
  auto db = NodeDatabase::Open(path);
  EXPECT_TRUE(db.ok()) << db.message();
  if (!db.ok()) return nodes;
  EXPECT_TRUE((*db)->warnings().empty()) << (*db)->warnings().front();
  std::vector<NodeEntry> entries;
  Status walked = (*db)->ForEachNode([&](const NodeEntry& e) {
    entries.push_back(e);
    return true;
  });
  EXPECT_TRUE(walked.ok()) << walked.message();
  for (const NodeEntry& e : entries) {
    if (format::NidType(e.nid) != format::kNidTypeLtp) continue;  // only the test's own
    auto block = (*db)->ReadBlock(e.data_bid);
    EXPECT_TRUE(block.ok()) << block.message();
    if (block.ok()) nodes[e.nid].assign(block->data.begin(), block->data.end());
  }
  return nodes;
}

// A commit writes its pages elsewhere: the file as the previous header describes it still reads
// exactly as it did, though the second commit replaced, added and released nodes and blocks.
TEST(PageBTreeWriterTest, ACommitLeavesThePagesOfThePreviousHeaderAlone) {
  TestFolder folder;
  const std::string path = folder / "cow.pst";
  auto writer = NodeDatabaseWriter::Create(path, BlockEncoding::kNone);
  ASSERT_TRUE(writer.ok()) << writer.message();
  NodeDatabaseWriter& w = **writer;
  std::map<Nid, std::string> first;
  std::vector<Nid> order;
  order.reserve(2000);
  for (std::uint32_t i = 1; i <= 2000; ++i)
    order.push_back(format::MakeNid(format::kNidTypeLtp, i));
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  auto put_node = [&](Nid nid, int version) {
    const std::string text = NodeData(nid, version);
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    auto bid = w.WriteBlock(data);
    ASSERT_TRUE(bid.ok()) << bid.message();
    ASSERT_TRUE(w.PutNode({nid, *bid, 0, 0}).ok());
  };
  put_node(format::kNidMessageStore, 1);  // the reader asks for it
  for (Nid nid : order) {
    put_node(nid, 1);
    first[nid] = NodeData(nid, 1);
  }
  ASSERT_TRUE(w.Commit().ok());
  const std::vector<std::uint8_t> after_first = ReadFileBytes(path);

  std::map<Nid, std::string> second = first;
  for (std::size_t i = 0; i < order.size(); i += 3) {
    put_node(order[i], 2);
    second[order[i]] = NodeData(order[i], 2);
  }
  for (std::uint32_t i = 2001; i <= 2600; ++i) {
    const Nid nid = format::MakeNid(format::kNidTypeLtp, i);
    put_node(nid, 2);
    second[nid] = NodeData(nid, 2);
  }
  ASSERT_TRUE(w.Commit().ok());
  const std::vector<std::uint8_t> after_second = ReadFileBytes(path);
  ASSERT_TRUE(w.CloseWithoutCommit().ok());
  ASSERT_GE(after_second.size(), after_first.size());

  EXPECT_EQ(ReadNodes(folder / "cow.pst"), second);
  // The first header over the bytes the second commit left, as a crash just before the second
  // header landed would leave them (the first header's own file end).
  std::vector<std::uint8_t> crashed(after_second.begin(),
                                    after_second.begin() + static_cast<long>(after_first.size()));
  std::copy(after_first.begin(), after_first.begin() + format::kHeaderSize, crashed.begin());
  const std::string crashed_path = folder / "crashed.pst";
  {
    std::ofstream out(crashed_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(crashed.data()),
              static_cast<std::streamsize>(crashed.size()));
    ASSERT_TRUE(out.good());
  }
  EXPECT_EQ(ReadNodes(crashed_path), first);
}

}  // namespace
}  // namespace zorvane::pst
