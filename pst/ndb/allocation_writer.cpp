#include "pst/ndb/allocation_writer.h"

#include <algorithm>
#include <cstring>

#include "pst/ndb/page.h"

namespace zorvane::pst {

using amap::kSectionSize;
using amap::kSlotSize;

AllocationMapWriter::AllocationMapWriter(platform::WritableTarget* file,
                                         const format::Layout& layout)
    : file_(file), layout_(layout) {
  OpenSection(0);
}

void AllocationMapWriter::OpenSection(std::uint64_t section) {
  SectionMap& map = dirty_[section];
  map.bits.assign(format::kMapPageBitmapSize, 0);
  map.fresh = true;
  current_ = &map;
  std::uint32_t reserved = amap::MapPagesSize(section);
  MarkBits(&map, 0, reserved, true);
  free_bytes_ += kSectionSize - reserved;
  sections_ = section + 1;
  frontier_ = amap::SectionStart(section) + reserved;
}

void AllocationMapWriter::MarkBits(SectionMap* map, std::uint64_t offset, std::uint32_t size,
                                   bool set) {
  std::uint64_t slot = offset / kSlotSize;
  const std::uint64_t last = std::min<std::uint64_t>((offset + size + kSlotSize - 1) / kSlotSize,
                                                     amap::kSlotsPerSection);  // exclusive
  std::uint8_t* bits = map->bits.data();
  map->changed = true;
  const auto mark_one = [&](std::uint64_t s) {
    const std::uint8_t bit = amap::SlotBit(s);
    bits[s / 8] = set ? static_cast<std::uint8_t>(bits[s / 8] | bit)
                      : static_cast<std::uint8_t>(bits[s / 8] & ~bit);
  };
  // Bit by bit up to a whole byte, whole bytes (a block of 8 KB is 16 of them), then the rest.
  for (; slot < last && slot % 8 != 0; ++slot) mark_one(slot);
  if (const std::uint64_t bytes = (last - std::min(slot, last)) / 8; bytes > 0) {
    std::memset(bits + slot / 8, set ? 0xFF : 0x00, bytes);
    slot += bytes * 8;
  }
  for (; slot < last; ++slot) mark_one(slot);
}

std::uint64_t AllocationMapWriter::Allocate(std::uint32_t size, std::uint32_t alignment) {
  last_skip_ = {};
  const std::uint64_t rounded = (std::uint64_t{size} + kSlotSize - 1) / kSlotSize * kSlotSize;
  if (const std::uint64_t ib = (end_gap_ + alignment - 1) / alignment * alignment;
      end_gap_ < end_gap_end_ && ib + rounded <= end_gap_end_) {
    // The end of the section left last, first: it lies just behind the blocks being written,
    // which may still hold it, so the block goes out with them.
    // (Its section's map is in memory until WriteMaps, which ends the gap.)
    const std::uint64_t section = (ib - amap::kFirstAMapOffset) / kSectionSize;
    if (auto it = dirty_.find(section); it != dirty_.end()) {
      if (ib > end_gap_) AddRun(end_gap_, ib);
      end_gap_ = ib + rounded;
      MarkBits(&it->second, ib - amap::SectionStart(section), static_cast<std::uint32_t>(rounded),
               true);
      free_bytes_ -= rounded;
      return ib;
    }
    AddRun(end_gap_, end_gap_end_);
    end_gap_ = end_gap_end_ = 0;
  }
  if (std::uint64_t ib = AllocateFromRuns(rounded, alignment); ib != 0) {
    free_bytes_ -= rounded;
    const std::uint64_t section = (ib - amap::kFirstAMapOffset) / kSectionSize;
    if (auto it = dirty_.find(section); section >= first_new_section_ && it != dirty_.end()) {
      // A section no header knows of yet is in memory until the commit.
      MarkBits(&it->second, ib - amap::SectionStart(section), static_cast<std::uint32_t>(rounded),
               true);
      return ib;
    }
    // Marked in its map by the next commit; neighbours taken one after another are one range.
    if (!reused_.empty() && reused_.back().ib + reused_.back().size == ib &&
        reused_.back().size + rounded <= kSectionSize) {
      reused_.back().size += static_cast<std::uint32_t>(rounded);
    } else {
      reused_.push_back({ib, static_cast<std::uint32_t>(rounded)});
    }
    return ib;
  }
  std::uint64_t ib = (frontier_ + alignment - 1) / alignment * alignment;
  std::uint64_t section = sections_ - 1;
  const std::uint64_t from = frontier_;
  if (ib + size > amap::SectionStart(section) + kSectionSize) {
    // Never straddle a section: the rest of this one is for the next smaller users, then a
    // free run.
    AddRun(end_gap_, end_gap_end_);
    end_gap_ = frontier_;
    end_gap_end_ = amap::SectionStart(section) + kSectionSize;
    OpenSection(section + 1);
    ++section;
    ib = (frontier_ + alignment - 1) / alignment * alignment;
  }
  SectionMap& map = *current_;
  if (ib > frontier_) AddRun(frontier_, ib);  // the gap before an aligned page
  if (ib > from) last_skip_ = {from, ib};
  MarkBits(&map, ib - amap::SectionStart(section), size, true);
  free_bytes_ -= rounded;
  frontier_ = ib + rounded;
  return ib;
}

std::uint64_t AllocationMapWriter::AllocateFromRuns(std::uint64_t size, std::uint32_t alignment) {
  const auto aligned = [alignment](std::uint64_t at) {
    return (at + alignment - 1) / alignment * alignment;
  };
  const auto fits = [&](std::uint64_t start, std::uint64_t end) {
    return aligned(start) + size <= end;
  };
  if (cursor_end_ <= cursor_ || !fits(cursor_, cursor_end_)) {
    // The run being filled is done with: what is left of it goes back among the others, and
    // the largest one is filled next (or, when even that is too small, the smallest that fits).
    if (cursor_end_ > cursor_) AddRun(cursor_, cursor_end_);
    cursor_ = cursor_end_ = 0;
    if (by_size_.empty() || by_size_.rbegin()->first < kMinReusedRun) return 0;
    auto pick = std::prev(by_size_.end());
    if (!fits(pick->second, pick->second + pick->first)) {
      pick = by_size_.lower_bound({std::max<std::uint64_t>(size, kMinReusedRun), 0});
      for (int tries = 0; pick != by_size_.end() && !fits(pick->second, pick->second + pick->first);
           ++tries, ++pick) {
        if (tries == 8) return 0;
      }
      if (pick == by_size_.end()) return 0;
    }
    cursor_ = pick->second;
    cursor_end_ = pick->second + pick->first;
    EraseRun(by_start_.find(cursor_));
  }
  const std::uint64_t ib = aligned(cursor_);
  if (ib > cursor_) AddRun(cursor_, ib);
  cursor_ = ib + size;
  return ib;
}

void AllocationMapWriter::AddRun(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  if (auto next = by_start_.find(end); next != by_start_.end()) {
    end = next->second;
    EraseRun(next);
  }
  if (auto it = by_start_.lower_bound(start); it != by_start_.begin()) {
    if (auto prev = std::prev(it); prev->second == start) {
      start = prev->first;
      EraseRun(prev);
    }
  }
  by_start_.emplace(start, end);
  by_size_.emplace(end - start, start);
  if (by_start_.size() > kMaxRuns) {
    // The smallest run is forgotten: it stays free in its map, only this writer does not reuse it.
    EraseRun(by_start_.find(by_size_.begin()->second));
  }
}

void AllocationMapWriter::EraseRun(std::map<std::uint64_t, std::uint64_t>::iterator it) {
  by_size_.erase({it->second - it->first, it->first});
  by_start_.erase(it);
}

std::uint64_t AllocationMapWriter::AllocateBlock(std::uint32_t size) {
  return Allocate(size, format::kBlockAlignment);
}

std::uint64_t AllocationMapWriter::AllocatePage() {
  return Allocate(format::kPageSize, format::kPageSize);
}

void AllocationMapWriter::Free(std::uint64_t ib, std::uint32_t size) {
  freed_now_.push_back({ib, size});
}

Result<AllocationMapWriter::SectionMap*> AllocationMapWriter::LoadSection(std::uint64_t section) {
  auto it = dirty_.find(section);
  if (it != dirty_.end()) return &it->second;
  std::vector<std::uint8_t> page(format::kPageSize);
  Status read = file_->ReadAt(amap::SectionStart(section), page);
  if (!read.ok()) return read;
  SectionMap& map = dirty_[section];
  map.bits.assign(page.begin(), page.begin() + format::kMapPageBitmapSize);
  map.changed = false;
  return &map;
}

Status AllocationMapWriter::ApplyFrees() {
  for (const Range& r : freed_ready_) {
    if (r.ib < amap::kFirstAMapOffset) continue;
    std::uint64_t section = (r.ib - amap::kFirstAMapOffset) / kSectionSize;
    if (section >= sections_) continue;
    auto map = LoadSection(section);
    if (!map.ok()) return map.status();
    MarkBits(*map, r.ib - amap::SectionStart(section), r.size, false);
    const std::uint64_t rounded = (std::uint64_t{r.size} + kSlotSize - 1) / kSlotSize * kSlotSize;
    free_bytes_ += rounded;
    AddRun(r.ib, r.ib + rounded);
  }
  freed_ready_.clear();
  for (const Range& r : reused_) {
    std::uint64_t section = (r.ib - amap::kFirstAMapOffset) / kSectionSize;
    auto map = LoadSection(section);
    if (!map.ok()) return map.status();
    MarkBits(*map, r.ib - amap::SectionStart(section), r.size, true);
  }
  reused_.clear();
  return Status::Ok();
}

void AllocationMapWriter::MakeMapPages(std::uint64_t section, const SectionMap& map,
                                       std::span<std::uint8_t> at) const {
  const std::uint64_t start = amap::SectionStart(section);
  std::span<std::uint8_t> page = at.first(format::kPageSize);
  std::memset(page.data(), 0, page.size());
  std::memcpy(page.data(), map.bits.data(), map.bits.size());
  WritePageTrailer(page, format::kPageAmap, start, start, layout_);
  std::uint64_t next = start + format::kPageSize;
  if (amap::HasPMap(section)) {
    // PMaps are deprecated; every page is marked taken, as Outlook leaves them.
    page = at.subspan(next - start, format::kPageSize);
    std::memset(page.data(), 0xFF, page.size());
    WritePageTrailer(page, format::kPagePmap, next, next, layout_);
    next += format::kPageSize;
  }
  if (amap::HasFMap(section) || amap::HasFPMap(section)) {
    // Deprecated as well: an FMap of zeros claims no free runs, an FPMap of ones no free
    // pages, so an old client that trusts them never allocates over live data.
    const bool fmap = amap::HasFMap(section);
    page = at.subspan(next - start, format::kPageSize);
    std::memset(page.data(), fmap ? 0x00 : 0xFF, page.size());
    WritePageTrailer(page, fmap ? format::kPageFmap : format::kPageFpmap, next, next, layout_);
  }
}

void AllocationMapWriter::PlaceMapPages(std::uint64_t ib, std::span<std::uint8_t> bytes) {
  if (bytes.empty() || ib + bytes.size() <= amap::kFirstAMapOffset) return;
  const std::uint64_t end = ib + bytes.size();
  std::uint64_t section = ib <= amap::kFirstAMapOffset
                              ? 0
                              : (ib - amap::kFirstAMapOffset + kSectionSize - 1) / kSectionSize;
  for (; section < sections_ && amap::SectionStart(section) < end; ++section) {
    const std::uint64_t start = amap::SectionStart(section);
    if (start + amap::MapPagesSize(section) > end) break;  // the next write has them whole
    auto it = dirty_.find(section);
    if (it == dirty_.end() || !it->second.fresh) continue;
    MakeMapPages(section, it->second,
                 bytes.subspan(static_cast<std::size_t>(start - ib), amap::MapPagesSize(section)));
    it->second.fresh = false;
    it->second.changed = false;
  }
}

Status AllocationMapWriter::WriteMaps() {
  std::vector<std::uint8_t> pages(3 * format::kPageSize);
  for (auto& [section, map] : dirty_) {
    if (!map.fresh && !map.changed) continue;
    const std::uint64_t start = amap::SectionStart(section);
    // The maps of a new section go whole, so that the file never ends before its last page.
    const std::uint32_t size = map.fresh ? amap::MapPagesSize(section) : format::kPageSize;
    MakeMapPages(section, map, pages);
    if (Status s = file_->WriteAt(start, std::span(pages).first(size)); !s.ok()) return s;
    map.fresh = false;
    map.changed = false;
  }
  // Keep only the section being filled (current_ points at it); the others are read back if a
  // free reaches them. The end of the one left last becomes a free run like any other.
  AddRun(end_gap_, end_gap_end_);
  end_gap_ = end_gap_end_ = 0;
  std::uint64_t current = sections_ - 1;
  for (auto it = dirty_.begin(); it != dirty_.end();) {
    it = it->first == current ? std::next(it) : dirty_.erase(it);
  }
  return Status::Ok();
}

void AllocationMapWriter::EndCommit() {
  first_new_section_ = sections_;
  freed_ready_.insert(freed_ready_.end(), freed_now_.begin(), freed_now_.end());
  freed_now_.clear();
}

}  // namespace zorvane::pst
