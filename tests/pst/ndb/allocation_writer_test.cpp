// File space as the allocation maps hand it out and take it back, read from the maps the writer
// puts on disk: nothing in a section's map pages or across a section's end, nothing given twice,
// every byte in use marked and the free total true, the map pages of the first, every eighth and
// the 128th section where the format puts them, and space given back staying marked until no
// header on disk can reach it.
#include "pst/ndb/allocation_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "pst/ndb/page.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::TestFolder;

const format::Layout& kLayout = format::kUnicodeLayout;

struct Range {
  std::uint64_t ib;
  std::uint32_t size;
  std::uint32_t alignment;
};

std::uint64_t SectionOf(std::uint64_t ib) {
  return (ib - amap::kFirstAMapOffset) / amap::kSectionSize;
}

std::vector<std::uint8_t> PageAt(const platform::WritableTarget& file, std::uint64_t ib) {
  std::vector<std::uint8_t> page(format::kPageSize);
  EXPECT_TRUE(file.ReadAt(ib, page).ok()) << ib;
  return page;
}

// The 64-byte slots the AMap on disk marks in use, for every section below `file_eof`.
class MapsOnDisk {
 public:
  MapsOnDisk(const platform::WritableTarget& file, std::uint64_t file_eof) {
    for (std::uint64_t s = 0; amap::SectionStart(s) < file_eof; ++s) {
      const std::uint64_t start = amap::SectionStart(s);
      std::vector<std::uint8_t> page = PageAt(file, start);
      std::string soft;
      EXPECT_TRUE(CheckPage(page, start, start, format::kPageAmap, kLayout, &soft).ok())
          << "no AMap at the start of section " << s;
      EXPECT_EQ(soft, "");
      page.resize(496);
      bits_.push_back(std::move(page));
    }
  }

  bool Marked(std::uint64_t ib) const {
    const std::uint64_t s = SectionOf(ib);
    const std::uint64_t slot = (ib - amap::SectionStart(s)) / amap::kSlotSize;
    return (bits_.at(s)[slot / 8] & (0x80 >> (slot % 8))) != 0;
  }
  bool AllMarked(std::uint64_t ib, std::uint32_t size) const {
    for (std::uint64_t at = ib; at < ib + size; at += amap::kSlotSize) {
      if (!Marked(at)) return false;
    }
    return true;
  }
  bool NoneMarked(std::uint64_t ib, std::uint32_t size) const {
    for (std::uint64_t at = ib; at < ib + size; at += amap::kSlotSize) {
      if (Marked(at)) return false;
    }
    return true;
  }
  std::uint64_t FreeBytes() const {
    std::uint64_t free = 0;
    for (const auto& bits : bits_) {
      for (std::uint8_t byte : bits)
        free += std::uint64_t{amap::kSlotSize} * (8 - std::popcount(byte));
    }
    return free;
  }
  std::size_t sections() const { return bits_.size(); }

 private:
  std::vector<std::vector<std::uint8_t>> bits_;
};

void Commit(AllocationMapWriter& maps) {
  ASSERT_TRUE(maps.ApplyFrees().ok());
  ASSERT_TRUE(maps.WriteMaps().ok());
  maps.EndCommit();
}

class AllocationMapWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto target = platform::FileSystem::Default().CreateTarget(folder_ / "maps.pst");
    ASSERT_TRUE(target.ok()) << target.message();
    file_ = std::move(*target);
    maps_ = std::make_unique<AllocationMapWriter>(file_.get(), kLayout);
  }
  void TearDown() override {
    if (file_) {
      EXPECT_TRUE(file_->Close().ok());
    }
  }

  TestFolder folder_;
  std::unique_ptr<platform::WritableTarget> file_;
  std::unique_ptr<AllocationMapWriter> maps_;
};

TEST_F(AllocationMapWriterTest, SpaceStaysInsideSectionsAndClearOfTheirMapPages) {
  // Blocks of every size up to the largest (8 KB with its trailer) and pages, in a random mix,
  // past the 129th section, committed now and then.
  const std::uint32_t block_sizes[] = {64, 80, 512, 1000, 3000, 8128, 8192};
  std::mt19937 random(5);
  std::vector<Range> given;
  while (maps_->file_eof() <= amap::SectionStart(130)) {
    if (random() % 4 == 0) {
      given.push_back({maps_->AllocatePage(), format::kPageSize, format::kPageSize});
    } else {
      const std::uint32_t size = block_sizes[random() % std::size(block_sizes)];
      given.push_back({maps_->AllocateBlock(size), size, format::kBlockAlignment});
    }
    if (given.size() % 2500 == 0) {
      ASSERT_NO_FATAL_FAILURE(Commit(*maps_));
    }
  }
  ASSERT_NO_FATAL_FAILURE(Commit(*maps_));

  const std::uint64_t eof = maps_->file_eof();
  EXPECT_EQ((eof - amap::kFirstAMapOffset) % amap::kSectionSize, 0u) << "ends inside a section";
  EXPECT_EQ(maps_->last_amap(), eof - amap::kSectionSize);
  const MapsOnDisk disk(*file_, eof);
  EXPECT_EQ(disk.sections(), SectionOf(eof));

  // The map pages each section starts with, where the format puts them: the AMap always, a
  // PMap after it in every eighth section, an FMap after that in the 128th.
  struct Expected {
    std::uint64_t section;
    std::vector<std::uint8_t> page_types;
  } expected[] = {
      {0, {format::kPageAmap, format::kPagePmap}},
      {1, {format::kPageAmap}},
      {7, {format::kPageAmap}},
      {8, {format::kPageAmap, format::kPagePmap}},
      {127, {format::kPageAmap}},
      {128, {format::kPageAmap, format::kPagePmap, format::kPageFmap}},
      {129, {format::kPageAmap}},
  };
  std::map<std::uint64_t, std::uint64_t> map_pages_end;  // section -> end of its map pages
  for (const Expected& e : expected) {
    SCOPED_TRACE("section " + std::to_string(e.section));
    const std::uint64_t start = amap::SectionStart(e.section);
    for (std::size_t i = 0; i < e.page_types.size(); ++i) {
      const std::uint64_t ib = start + i * format::kPageSize;
      std::string soft;
      EXPECT_TRUE(CheckPage(PageAt(*file_, ib), ib, ib, e.page_types[i], kLayout, &soft).ok())
          << "page " << i;
      EXPECT_TRUE(disk.AllMarked(ib, format::kPageSize)) << "map page " << i << " not marked";
    }
    map_pages_end[e.section] = start + e.page_types.size() * format::kPageSize;
  }

  std::sort(given.begin(), given.end(), [](const Range& a, const Range& b) { return a.ib < b.ib; });
  std::uint64_t in_use = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const Range& r = given[i];
    SCOPED_TRACE("range at " + std::to_string(r.ib) + " of " + std::to_string(r.size));
    ASSERT_EQ(r.ib % r.alignment, 0u);
    const std::uint64_t s = SectionOf(r.ib);
    ASSERT_LT(s, disk.sections());
    EXPECT_LE(r.ib + r.size, amap::SectionStart(s + 1)) << "across the end of a section";
    EXPECT_GE(r.ib, amap::SectionStart(s) + format::kPageSize) << "over the AMap";
    if (auto it = map_pages_end.find(s); it != map_pages_end.end()) {
      EXPECT_GE(r.ib, it->second) << "over the map pages";
    }
    if (i + 1 < given.size()) {
      EXPECT_LE(r.ib + r.size, given[i + 1].ib) << "given twice";
    }
    EXPECT_TRUE(disk.AllMarked(r.ib, r.size)) << "in use but free in its AMap";
    in_use += std::uint64_t{(r.size + amap::kSlotSize - 1) / amap::kSlotSize} * amap::kSlotSize;
  }
  // What the maps call free is what the header will say, and no more than is really unused.
  EXPECT_EQ(disk.FreeBytes(), maps_->free_bytes());
  EXPECT_LE(in_use + disk.FreeBytes(), eof - amap::kFirstAMapOffset);
}

TEST_F(AllocationMapWriterTest, SpaceGivenBackStaysMarkedUntilNoHeaderOnDiskReachesIt) {
  // A block in the first section and a page in the fourth, by then long left behind.
  const Range block{maps_->AllocateBlock(4096), 4096, format::kBlockAlignment};
  while (maps_->file_eof() <= amap::SectionStart(3)) maps_->AllocateBlock(8192);
  const Range page{maps_->AllocatePage(), format::kPageSize, format::kPageSize};
  const Range kept{maps_->AllocateBlock(200), 200, format::kBlockAlignment};
  for (int i = 0; i < 200; ++i) maps_->AllocateBlock(8192);
  ASSERT_NO_FATAL_FAILURE(Commit(*maps_));  // the first header reaches both
  const std::uint64_t free_before = maps_->free_bytes();

  maps_->Free(block.ib, block.size);
  maps_->Free(page.ib, page.size);
  // The next commit: until its own header lands the previous one still reaches them.
  ASSERT_NO_FATAL_FAILURE(Commit(*maps_));
  {
    const MapsOnDisk disk(*file_, maps_->file_eof());
    EXPECT_TRUE(disk.AllMarked(block.ib, block.size));
    EXPECT_TRUE(disk.AllMarked(page.ib, page.size));
    EXPECT_EQ(disk.FreeBytes(), maps_->free_bytes());
  }
  // The one after: no header on disk reaches them any more.
  ASSERT_NO_FATAL_FAILURE(Commit(*maps_));
  const MapsOnDisk disk(*file_, maps_->file_eof());
  EXPECT_TRUE(disk.NoneMarked(block.ib, block.size));
  EXPECT_TRUE(disk.NoneMarked(page.ib, page.size));
  EXPECT_TRUE(disk.AllMarked(kept.ib, kept.size)) << "a neighbour was freed too";
  EXPECT_TRUE(disk.AllMarked(amap::SectionStart(0), format::kPageSize)) << "the AMap itself";
  EXPECT_EQ(maps_->free_bytes(), free_before + block.size + page.size);
  EXPECT_EQ(disk.FreeBytes(), maps_->free_bytes());
}

}  // namespace
}  // namespace zorvane::pst
