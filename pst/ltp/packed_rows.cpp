#include "pst/ltp/packed_rows.h"

#include "pst/util/endian.h"

namespace zorvane::pst {

void PackedRows::Append(std::span<const TableCell> cells, std::uint8_t mark) {
  Row row{0, mark, bytes_.size(), 0};
  for (const TableCell& cell : cells) {
    std::uint8_t head[8];
    std::uint32_t size =
        cell.written != 0 ? kWritten : static_cast<std::uint32_t>(cell.bytes.size());
    std::memcpy(head, &cell.tag, 4);
    std::memcpy(head + 4, &size, 4);
    bytes_.insert(bytes_.end(), head, head + 8);
    if (cell.written != 0) {
      std::uint8_t bid[8];
      std::memcpy(bid, &cell.written, 8);
      bytes_.insert(bytes_.end(), bid, bid + 8);
    } else {
      bytes_.insert(bytes_.end(), cell.bytes.begin(), cell.bytes.end());
    }
    if (cell.tag == kTagLtpRowId && cell.bytes.size() >= 4) row.id = LoadU32(cell.bytes.data());
  }
  row.end = bytes_.size();
  rows_.push_back(row);
}

std::optional<std::uint8_t> PackedRows::Remove(std::uint32_t row_id) {
  for (std::size_t i = rows_.size(); i-- > 0;) {
    if (rows_[i].id != row_id) continue;
    Row gone = rows_[i];
    std::size_t length = gone.end - gone.start;
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(gone.start),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(gone.end));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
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
  bytes_.insert(bytes_.end(), other.bytes_.begin() + static_cast<std::ptrdiff_t>(from.start),
                other.bytes_.begin() + static_cast<std::ptrdiff_t>(from.end));
  to.end = bytes_.size();
  rows_.push_back(to);
}

void PackedRows::Clear() {
  std::vector<Row>().swap(rows_);
  std::vector<std::uint8_t>().swap(bytes_);
}

}  // namespace zorvane::pst
