// TableCell and PackedRows: the rows handed to a table writer, packed into one buffer so that
// a table written again and again (a folder's contents, at every commit) costs a few dozen bytes
// a row and no allocation per cell. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "pst/ltp/property_types.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

// One cell handed to a table: its stored bytes, or a value already written as a data tree
// (`written`, for values too large to hold), of which the table takes its own reference.
struct TableCell {
  PropertyTag tag = 0;
  std::span<const std::uint8_t> bytes;
  Bid written = 0;
};

// Rows kept for a table that is written again and again (a folder's contents, rewritten at
// every commit): all cells of all rows in one buffer, a few dozen bytes of overhead per row and
// no allocation per cell. Each row carries a byte of its owner's (`mark`). Plain value.
class PackedRows {
 public:
  // Appends a row; its cells must include PidTagLtpRowId.
  void Append(std::span<const TableCell> cells, std::uint8_t mark = 0);
  // Removes the row with this ID (the newest rows are searched first) and returns its mark.
  std::optional<std::uint8_t> Remove(std::uint32_t row_id);
  // Appends row `row` of `other` as it stands.
  void Append(const PackedRows& other, std::size_t row);
  // Empties the rows and gives their memory back.
  void Clear();

  std::size_t size() const { return rows_.size(); }
  std::uint32_t row_id(std::size_t row) const { return rows_[row].id; }
  std::uint8_t mark(std::size_t row) const { return rows_[row].mark; }
  std::size_t memory_bytes() const {
    return bytes_.capacity() + rows_.capacity() * sizeof(Row) + id_bits_.capacity() * 8;
  }
  // Calls visit(const TableCell&) for each cell of the row, in the order given.
  template <typename Visit>
  void ForEachCell(std::size_t row, Visit&& visit) const;

 private:
  struct Row {
    std::uint32_t id;
    std::uint8_t mark;
    std::size_t start, end;  // in bytes_
  };
  // Each cell: tag (4), size (4; kWritten for a data tree) and the bytes or the BID (8).
  static constexpr std::uint32_t kWritten = 0xFFFFFFFF;
  // A set of kFilterFrom rows or more keeps a filter of the IDs it has held, a bit for each hash
  // of an ID: a clear bit means no row has the ID, so most Remove calls need no search. Smaller
  // sets, such as the many folders with a row or two, keep none and are searched.
  static constexpr std::size_t kFilterFrom = 32;
  static constexpr std::size_t kIdWords = 4096 / 64;
  static std::uint32_t IdBit(std::uint32_t id) { return (id * 0x9E3779B1u) >> 20; }  // 4096
  void MarkId(std::uint32_t id) { id_bits_[IdBit(id) / 64] |= 1ull << (IdBit(id) % 64); }
  bool MayHold(std::uint32_t id) const {
    return id_bits_.empty() || (id_bits_[IdBit(id) / 64] >> (IdBit(id) % 64) & 1) != 0;
  }
  void NoteAppended(std::uint32_t id);
  std::vector<Row> rows_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint64_t> id_bits_;  // empty until the set holds kFilterFrom rows
};

template <typename Visit>
void PackedRows::ForEachCell(std::size_t row, Visit&& visit) const {
  const std::uint8_t* p = bytes_.data() + rows_[row].start;
  const std::uint8_t* end = bytes_.data() + rows_[row].end;
  while (p < end) {
    TableCell cell;
    std::uint32_t size;
    std::memcpy(&cell.tag, p, 4);
    std::memcpy(&size, p + 4, 4);
    p += 8;
    if (size == kWritten) {
      std::memcpy(&cell.written, p, 8);
      p += 8;
    } else {
      cell.bytes = std::span(p, size);
      p += size;
    }
    visit(cell);
  }
}

}  // namespace zorvane::pst
