// AllocationMapWriter: hands out file space for a PST being written and keeps the allocation
// maps (AMap, with the PMap, FMap and FPMap pages at their fixed places) true on disk.
//
// Space given back is reused: Free() only queues the range, and the queue is applied to the
// AMaps by the commit after next, when no header on disk can still reach it; from then on the
// range is handed out again, before any space past the frontier (the end of what was ever
// taken, which moves forward section by section, each AMap mapping the 253,952 bytes that
// follow it). A reused range is marked in its map by the next commit, with the rest of the work
// that lies in it, so a crash before that commit finds it free and unreached (in a section opened
// since the last commit, which no header on disk reaches, it is marked at once). The map pages of
// such a section may go out with the blocks around them (PlaceMapPages) instead of one by one at
// the commit. Runs are taken
// from the largest free run first and filled one after another, so that what is written into
// them still goes out in few long writes; the smallest runs are forgotten (left free on disk)
// when more than kMaxRuns are known, which bounds the memory. Used by NodeDatabaseWriter; one
// thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

namespace amap {
inline constexpr std::uint64_t kFirstAMapOffset = 0x4400;
inline constexpr std::uint64_t kDListOffset = 0x4200;
inline constexpr std::uint32_t kSlotSize = 64;
inline constexpr std::uint32_t kSlotsPerSection = format::kMapPageBitmapSize * 8;
inline constexpr std::uint64_t kSectionSize =
    std::uint64_t{kSlotsPerSection} * kSlotSize;  // bytes one AMap maps
// PMaps in every 8th section; the FMaps after the 128 AMaps the header's own map covers, one
// per map page's worth of AMaps (496); the FPMaps after the 8192 AMaps (1024 PMaps) of the
// header's, one per 496*8 PMaps. The two never share a section, so both sit in the page after the
// PMap.
inline constexpr bool HasPMap(std::uint64_t section) { return section % 8 == 0; }
inline constexpr bool HasFMap(std::uint64_t section) {
  return section >= 128 && (section - 128) % format::kMapPageBitmapSize == 0;
}
inline constexpr bool HasFPMap(std::uint64_t section) {
  return section >= 8192 && (section - 8192) % (std::uint64_t{kSlotsPerSection} * 8) == 0;
}
// Slot `slot`'s bit in a map's bits: the most significant bit of each byte first.
inline constexpr std::uint8_t SlotBit(std::uint64_t slot) {
  return static_cast<std::uint8_t>(0x80 >> (slot % 8));
}
inline constexpr bool SlotInUse(const std::uint8_t* bits, std::uint64_t slot) {
  return (bits[slot / 8] & SlotBit(slot)) != 0;
}
inline constexpr std::uint64_t SectionStart(std::uint64_t section) {
  return kFirstAMapOffset + section * kSectionSize;
}
// Bytes at the start of a section taken by its map pages.
inline constexpr std::uint32_t MapPagesSize(std::uint64_t section) {
  return format::kPageSize *
         (1u + (HasPMap(section) ? 1u : 0u) + (HasFMap(section) || HasFPMap(section) ? 1u : 0u));
}
}  // namespace amap

class AllocationMapWriter {
 public:
  AllocationMapWriter(const AllocationMapWriter&) = delete;
  AllocationMapWriter& operator=(const AllocationMapWriter&) = delete;

  // For a new file: the first section is opened and its maps are dirty.
  AllocationMapWriter(platform::WritableTarget* file, const format::Layout& layout);

  // For an existing file ending at `file_eof` (see allocation_append.cpp): forgets the new
  // section, counts the free space every map on disk marks, and continues after the last slot
  // the last map marks in use.
  Status LoadForAppend(std::uint64_t file_eof);

  // `size` bytes at a 64-byte boundary (blocks) or a page (512 bytes, 512-aligned).
  std::uint64_t AllocateBlock(std::uint32_t size);
  std::uint64_t AllocatePage();
  // Queues a range for release by a later commit (see the class comment).
  void Free(std::uint64_t ib, std::uint32_t size);

  // The steps of a commit, in this order: ApplyFrees (releases the ranges queued two commits
  // ago, which become free runs, and marks the reused ones taken),
  // WriteMaps, then the caller writes the header; EndCommit moves the queue on.
  Status ApplyFrees();
  Status WriteMaps();
  void EndCommit();

  // Space the frontier passed over in the last allocation, [from, to), both 0 when it passed
  // none: the end of a section too short for the allocation with the next section's map pages,
  // or the gap before an aligned page. The caller may write those bytes with its stream (as
  // zeros: the free space among them is free, and the map pages are filled in by PlaceMapPages).
  struct Skip {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };
  Skip last_skip() const { return last_skip_; }
  // Fills in the map pages of sections opened since the last commit that lie in `bytes` (to be
  // written at `ib`), as the maps stand; WriteMaps writes them again only if they change after.
  // Sections opened since the last commit lie past the end any header on disk knows of.
  void PlaceMapPages(std::uint64_t ib, std::span<std::uint8_t> bytes);

  std::uint64_t file_eof() const { return amap::SectionStart(sections_); }
  std::uint64_t last_amap() const { return amap::SectionStart(sections_ - 1); }
  std::uint64_t free_bytes() const { return free_bytes_; }
  static constexpr std::size_t kMaxRuns = 16384;
  // Runs shorter than this are left free rather than filled: a write each for a few blocks
  // costs more than the space they hold.
  static constexpr std::uint64_t kMinReusedRun = 4096;

 private:
  struct SectionMap {
    std::vector<std::uint8_t> bits;  // format::kMapPageBitmapSize bytes
    bool fresh = false;              // its map pages have never been written
    bool changed = false;            // its bits, since they were written or read
  };
  std::uint64_t Allocate(std::uint32_t size, std::uint32_t alignment);
  // Space from the free runs, or 0 when none fits.
  std::uint64_t AllocateFromRuns(std::uint64_t size, std::uint32_t alignment);
  // Adds [start, end) to the free runs, joined with its neighbours.
  void AddRun(std::uint64_t start, std::uint64_t end);
  void EraseRun(std::map<std::uint64_t, std::uint64_t>::iterator it);
  void OpenSection(std::uint64_t section);
  Result<SectionMap*> LoadSection(std::uint64_t section);
  void MarkBits(SectionMap* map, std::uint64_t offset_in_section, std::uint32_t size, bool set);
  // Makes the map pages of `section` in `at` (MapPagesSize bytes): its AMap, then the deprecated
  // PMap, FMap or FPMap where the section has one.
  void MakeMapPages(std::uint64_t section, const SectionMap& map, std::span<std::uint8_t> at) const;

  platform::WritableTarget* file_;
  const format::Layout& layout_;
  std::uint64_t sections_ = 0;  // sections opened so far
  std::uint64_t frontier_ = 0;  // next unallocated byte
  std::uint64_t free_bytes_ = 0;
  std::map<std::uint64_t, SectionMap> dirty_;  // by section index
  SectionMap* current_ = nullptr;              // the last section's, where space is taken
  struct Range {
    std::uint64_t ib;
    std::uint32_t size;
  };
  std::vector<Range> freed_now_;    // superseded since the last commit
  std::vector<Range> freed_ready_;  // superseded before the last commit: released next commit
  // Taken from free runs since the last commit in sections a header on disk knows of: marked
  // next (those of newer sections are marked at once).
  std::vector<Range> reused_;
  std::uint64_t first_new_section_ = 0;  // the first section opened since the last commit
  // The free end of the section the frontier left last, [end_gap_, end_gap_end_): handed out
  // before the free runs, while its section's map is still in memory.
  std::uint64_t end_gap_ = 0, end_gap_end_ = 0;
  Skip last_skip_;
  // Free runs no header reaches, by start (to their end) and by size; and the run being filled.
  std::map<std::uint64_t, std::uint64_t> by_start_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> by_size_;  // (size, start)
  std::uint64_t cursor_ = 0, cursor_end_ = 0;
};

}  // namespace zorvane::pst
