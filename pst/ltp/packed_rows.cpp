/*
 * Keeps table rows as cells packed back to back in one byte buffer, with a small record of ID,
 * mark and byte range per row. Rows lie in the buffer in the order of their records and without
 * gaps, which Remove restores after taking one out. Both Append forms report the new ID to a bit
 * filter, which lets Remove skip its search for IDs that were never added.
 */
#include "pst/ltp/packed_rows.h"

#include "pst/util/endian.h"

namespace zorvane::pst {

void PackedRows::Append(std::span<const TableCell> cells, std::uint8_t mark) {
  Row row{0, mark, bytes_.size(), 0};
  std::size_t row_size = 0;
  // A 4-byte value takes 12 bytes and a value in a data tree 16, so a row of both takes 28.
  for (const TableCell& cell : cells) row_size += 8 + (cell.written != 0 ? 8 : cell.bytes.size());
  bytes_.resize(row.start + row_size);  // one growth for the whole row
  std::uint8_t* p = bytes_.data() + row.start;
  for (const TableCell& cell : cells) {
    const std::uint32_t size =
        cell.written != 0 ? kWritten : static_cast<std::uint32_t>(cell.bytes.size());
    std::memcpy(p, &cell.tag, 4);
    std::memcpy(p + 4, &size, 4);
    p += 8;
    if (cell.written != 0) {
      std::memcpy(p, &cell.written, 8);
      p += 8;
    } else if (!cell.bytes.empty()) {
      std::memcpy(p, cell.bytes.data(), cell.bytes.size());
      p += cell.bytes.size();
    }
    // Without a row ID cell of at least four bytes the row keeps ID 0.
    if (cell.tag == kTagLtpRowId && cell.bytes.size() >= 4) row.id = LoadU32(cell.bytes.data());
  }
  row.end = bytes_.size();
  rows_.push_back(row);
  NoteAppended(row.id);
}

void PackedRows::NoteAppended(std::uint32_t id) {
  if (!id_bits_.empty()) {
    MarkId(id);
  } else if (rows_.size() >= kFilterFrom) {
    // The filter starts with the 32nd row and must take in the earlier ones too, or Remove would
    // miss them. Bits are not cleared on removal: a stale bit costs a needless search, while a
    // missing one would hide a row.
    id_bits_.resize(kIdWords);
    for (const Row& r : rows_) MarkId(r.id);
  }
}

std::optional<std::uint8_t> PackedRows::Remove(std::uint32_t row_id) {
  // Most rows put are new: their ID was never appended, and the search is not needed.
  if (!MayHold(row_id)) return std::nullopt;
  for (std::size_t i = rows_.size(); i-- > 0;) {
    if (rows_[i].id != row_id) continue;
    Row gone = rows_[i];
    std::size_t length = gone.end - gone.start;
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(gone.start),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(gone.end));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    // Only rows after the gap move. If bytes 28 to 56 go, a row at 56 to 90 moves to 28 to 62.
    for (std::size_t j = i; j < rows_.size(); ++j) {
      rows_[j].start -= length;
      rows_[j].end -= length;
    }
    return gone.mark;
  }
  return std::nullopt;
}

void PackedRows::Append(const PackedRows& other, std::size_t row) {
  const Row& from = other.rows_[row];
  Row to{from.id, from.mark, bytes_.size(), 0};
  // Cells hold no offsets into the buffer, so a row's bytes can be copied whole.
  bytes_.insert(bytes_.end(), other.bytes_.begin() + static_cast<std::ptrdiff_t>(from.start),
                other.bytes_.begin() + static_cast<std::ptrdiff_t>(from.end));
  to.end = bytes_.size();
  rows_.push_back(to);
  NoteAppended(to.id);
}

void PackedRows::Clear() {
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<Row>().swap(rows_);
  std::vector<std::uint8_t>().swap(bytes_);
  std::vector<std::uint64_t>().swap(id_bits_);
}

}  // namespace zorvane::pst
