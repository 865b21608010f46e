// Taking over the allocation maps of a file this writer did not create.
#include <bit>

#include "pst/ndb/allocation_writer.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/page.h"
#include "pst/util/text.h"

namespace zorvane::pst {

Status AllocationMapWriter::LoadForAppend(std::uint64_t file_eof) {
  using amap::kSectionSize;
  if (file_eof < amap::kFirstAMapOffset + kSectionSize ||
      (file_eof - amap::kFirstAMapOffset) % kSectionSize != 0) {
    return Status::Corruption("the file ends at " + HexNumber(file_eof) +
                              ", not at the end of an allocation-map section");
  }
  dirty_.clear();
  current_ = nullptr;
  freed_now_.clear();
  freed_ready_.clear();
  // Space the file's own maps mark free is not reused: only the frontier moves on from where
  // the last map's last slot in use ends.
  reused_.clear();
  by_start_.clear();
  by_size_.clear();
  cursor_ = cursor_end_ = 0;
  end_gap_ = end_gap_end_ = 0;
  sections_ = (file_eof - amap::kFirstAMapOffset) / kSectionSize;
  first_new_section_ = sections_;
  free_bytes_ = 0;
  std::vector<std::uint8_t> page(format::kPageSize);
  for (std::uint64_t section = 0; section < sections_; ++section) {
    if (Status s = file_->ReadAt(amap::SectionStart(section), page); !s.ok()) return s;
    // The maps decide where new data goes: one that is not what it claims is never trusted.
    const PageTrailer trailer = ParsePageTrailer(page, layout_);
    if (trailer.type != format::kPageAmap || trailer.type_repeat != format::kPageAmap ||
        trailer.crc != ComputeCrc(std::span(page).first(format::PageBodySize(layout_)))) {
      return Status::Corruption("the allocation map at " + HexNumber(amap::SectionStart(section)) +
                                " is damaged");
    }
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < amap::kSlotsPerSection / 8; ++i) used += std::popcount(page[i]);
    free_bytes_ += (amap::kSlotsPerSection - used) * amap::kSlotSize;
  }
  auto last = LoadSection(sections_ - 1);
  if (!last.ok()) return last.status();
  current_ = *last;
  std::uint64_t end_slot = 0;
  for (std::uint64_t slot = 0; slot < amap::kSlotsPerSection; ++slot) {
    if (amap::SlotInUse((*last)->bits.data(), slot)) end_slot = slot + 1;
  }
  frontier_ = amap::SectionStart(sections_ - 1) + end_slot * amap::kSlotSize;
  return Status::Ok();
}

}  // namespace zorvane::pst
