// Damaged files made from the samples: each must give an error or a partial read, never a
// crash, a hang or a huge allocation (run under the sanitizers to make that visible).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"
#include "pst/ndb/page.h"
#include "pst/util/endian.h"
#include "tests/support/files.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::ReadFileBytes;
using zorvane::testing::SamplePath;
using zorvane::testing::ScratchFile;

// Opens and reads everything; returns the first error, or "" when the file read through.
std::string ReadAll(const std::vector<std::uint8_t>& bytes) {
  ScratchFile file(bytes);
  auto store = Store::Open(file.path());
  if (!store.ok()) return store.message();
  auto totals = ReadEverything(**store);
  if (!totals.ok()) return totals.message();
  return totals->damaged.empty() ? "" : totals->damaged.front();
}

TEST(Damage, TruncatedFiles) {
  ZORVANE_REQUIRE_SAMPLES();
  const auto good = ReadFileBytes(SamplePath("outlook-sample1.pst"));
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{563}, std::size_t{600},
                           std::size_t{20000}, good.size() / 2}) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + size);
    std::string error = ReadAll(cut);
    EXPECT_FALSE(error.empty()) << "truncated to " << size;
  }
  EXPECT_NE(ReadAll({}).find("too small"), std::string::npos);
  // Cutting only the unused tail loses nothing: the file reads, with a warning.
  std::vector<std::uint8_t> tail_cut(good.begin(), good.end() - 512);
  ScratchFile file(tail_cut);
  auto store = Store::Open(file.path());
  ASSERT_TRUE(store.ok()) << store.message();
  ASSERT_FALSE((*store)->warnings().empty());
  EXPECT_NE((*store)->warnings()[0].find("truncated"), std::string::npos);
}

// The node B-tree root of a Unicode file, as offset.
std::uint64_t NbtRoot(const std::vector<std::uint8_t>& bytes) { return LoadU64(&bytes[224]); }

TEST(Damage, BTreePageThatPointsAtItself) {
  ZORVANE_REQUIRE_SAMPLES();
  auto bytes = ReadFileBytes(SamplePath("outlook-sample1.pst"));
  const std::uint64_t root = NbtRoot(bytes);
  const Bid root_bid = LoadU64(&bytes[216]);
  std::uint8_t* page = &bytes[root];
  // Make the root an index page with one entry: itself. Trailer rewritten so only the
  // structure, not the checksum, is wrong.
  page[488] = 1;   // cEnt
  page[490] = 24;  // cbEnt
  page[491] = 1;   // cLevel
  StoreU64(page, 0);
  StoreU64(page + 8, root_bid);
  StoreU64(page + 16, root);
  WritePageTrailer(std::span(page, 512), format::kPageNbt, root, root_bid, format::kUnicodeLayout);
  // Either the file fails, or it is read from what is left with a warning; both say why.
  ScratchFile file(bytes);
  auto store = Store::Open(file.path());
  std::string said = store.ok() ? "" : store.message();
  if (store.ok()) {
    for (const std::string& w : (*store)->warnings()) said += w + "\n";
    (void)ReadEverything(**store);
  }
  EXPECT_NE(said.find("wrong level"), std::string::npos) << said;
}

bool IsAnsi(const std::vector<std::uint8_t>& bytes) { return LoadU16(&bytes[10]) < 23; }

// Offsets of the pages whose trailer says they are B-tree pages of `type`.
std::vector<std::size_t> PagesOfType(const std::vector<std::uint8_t>& bytes, std::uint8_t type) {
  const std::size_t trailer = IsAnsi(bytes) ? 500 : 496;
  std::vector<std::size_t> pages;
  for (std::size_t ib = 512; ib + 512 <= bytes.size(); ib += 512) {
    if (bytes[ib + trailer] == type && bytes[ib + trailer + 1] == type) pages.push_back(ib);
  }
  return pages;
}

WalkTotals TotalsOf(const std::string& path, std::vector<std::string>* warnings) {
  auto store = Store::Open(path);
  EXPECT_TRUE(store.ok()) << store.message();
  if (!store.ok()) return {};
  if (warnings) *warnings = (*store)->warnings();
  auto totals = ReadEverything(**store);
  EXPECT_TRUE(totals.ok()) << totals.message();
  return totals.ok() ? *totals : WalkTotals{};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// When the header's B-tree roots are unusable, the index is found again from the file; what is
// read must then be everything the intact file holds.
TEST(Damage, IndexIsFoundAgainWhenTheHeaderRootsAreUnusable) {
  ZORVANE_REQUIRE_SAMPLES();
  for (const char* name :
       {"outlook-sample1.pst", "outlook-submessage.pst", "outlook-sample2-ansi.pst"}) {
    const auto good = ReadFileBytes(SamplePath(name));
    const WalkTotals expected = TotalsOf(SamplePath(name), nullptr);

    // The header names a node B-tree root that is no B-tree page (the first AMap).
    auto moved_root = good;
    if (IsAnsi(good)) {
      StoreU32(&moved_root[188], 0x4400);
    } else {
      StoreU64(&moved_root[224], 0x4400);
    }
    // Every block B-tree page wiped: the block index can only come from the blocks themselves.
    auto no_bbt = good;
    for (std::size_t ib : PagesOfType(good, format::kPageBbt)) {
      std::fill(no_bbt.begin() + ib, no_bbt.begin() + ib + 512, 0);
    }
    const struct {
      const std::vector<std::uint8_t>* bytes;
      const char* warning;
    } cases[] = {{&moved_root, "node index was rebuilt"}, {&no_bbt, "scanning the file"}};
    for (const auto& c : cases) {
      ScratchFile file(*c.bytes);
      std::vector<std::string> warnings;
      WalkTotals totals = TotalsOf(file.path(), &warnings);
      EXPECT_NE(Joined(warnings).find(c.warning), std::string::npos) << name << Joined(warnings);
      EXPECT_EQ(totals.folders, expected.folders) << name << ": " << c.warning;
      EXPECT_EQ(totals.messages, expected.messages) << name << ": " << c.warning;
      EXPECT_EQ(totals.attachments, expected.attachments) << name << ": " << c.warning;
      EXPECT_EQ(totals.value_bytes, expected.value_bytes) << name << ": " << c.warning;
      EXPECT_TRUE(totals.damaged.empty()) << name << ": " << totals.damaged.front();
    }
  }
}

// With nothing intact left to find, the error is the one about the header's own index.
TEST(Damage, NoIntactIndexLeftIsAnError) {
  ZORVANE_REQUIRE_SAMPLES();
  auto bytes = ReadFileBytes(SamplePath("outlook-sample1.pst"));
  for (std::size_t ib : PagesOfType(bytes, format::kPageNbt)) {
    std::fill(bytes.begin() + ib, bytes.begin() + ib + 512, 0);
  }
  std::string error = ReadAll(bytes);
  EXPECT_NE(error.find("wrong page type"), std::string::npos) << error;
}

TEST(Damage, FlippedBytesInBTreePages) {
  ZORVANE_REQUIRE_SAMPLES();
  const auto good = ReadFileBytes(SamplePath("outlook-sample1.pst"));
  const std::uint64_t root = NbtRoot(good);
  // Each region of the root page: entries, the counts, the trailer.
  for (std::size_t offset : {0, 8, 16, 24, 488, 489, 490, 491, 496, 498, 504}) {
    auto bytes = good;
    bytes[root + offset] ^= 0x5A;
    ReadAll(bytes);  // any outcome but a crash
  }
  auto bytes = good;
  bytes[root + 496] = format::kPageBbt;  // wrong page type
  EXPECT_NE(ReadAll(bytes).find("wrong page type"), std::string::npos);
}

TEST(Damage, RandomByteFlipsNeverCrash) {
  ZORVANE_REQUIRE_SAMPLES();
  for (const char* name : {"outlook-sample1.pst", "outlook-sample2-ansi.pst",
                           "outlook-submessage.pst", "thirdparty-bad-header-crc.pst"}) {
    const auto good = ReadFileBytes(SamplePath(name));
    std::mt19937 random(12345);
    // Flips land where the data is (the first 64 KiB of these files hold the B-trees and
    // most blocks), a few bytes at a time.
    const std::size_t span = std::min<std::size_t>(good.size(), 64 * 1024);
    std::uniform_int_distribution<std::size_t> where(600, span - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 60; ++round) {
      auto bytes = good;
      for (int k = 0; k < 8; ++k) bytes[where(random)] = static_cast<std::uint8_t>(value(random));
      ReadAll(bytes);
    }
  }
  SUCCEED();
}

TEST(Damage, SourceFileIsNeverWritten) {
  ZORVANE_REQUIRE_SAMPLES();
  const auto before = ReadFileBytes(SamplePath("outlook-sample1.pst"));
  ScratchFile copy(before);
  {
    auto store = Store::Open(copy.path());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(ReadEverything(**store).ok());
  }
  EXPECT_EQ(ReadFileBytes(copy.path()), before);
}

}  // namespace
}  // namespace zorvane::pst
