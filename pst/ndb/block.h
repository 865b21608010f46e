// Blocks: the units of data storage, read by BID through the block B-tree.
//
// A Block's bytes are checked against its trailer (size, signature, CRC, BID) and decoded when
// it is an external block of an encoded file. The bytes are owned by the Block (read into its
// own storage, decoded in place). Values, safe to copy; they keep their storage alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pst/ndb/format.h"

namespace zorvane::pst {

struct Block {
  Bid bid = 0;
  std::span<const std::uint8_t> data;
  std::shared_ptr<const std::vector<std::uint8_t>> storage;  // holds `data`

  bool internal() const { return (bid & format::kBidInternalBit) != 0; }
};

// A data block as it lies in the file, still in its file's encoding, its trailer checked and
// its CRC found to match: what a copy carries to another file without decoding it. `data` points
// into a buffer of the reader's caller.
struct EncodedBlock {
  Bid bid = 0;
  BlockEncoding encoding = BlockEncoding::kNone;
  std::span<std::uint8_t> data;
  std::uint32_t crc = 0;
};

// The trailer at the end of a block's image on disk.
struct BlockTrailer {
  std::uint16_t size = 0;  // cb
  std::uint16_t signature = 0;
  std::uint32_t crc = 0;
  Bid bid = 0;
};

// `image` is the block as it lies on disk, at least layout.block_trailer_size bytes; the
// trailer is read from its last bytes.
BlockTrailer ParseBlockTrailer(std::span<const std::uint8_t> image, const format::Layout& layout);

// Fills the trailer of a block image of format::BlockSizeOnDisk(layout, data_size) bytes whose
// first `data_size` bytes are already encoded, for a block written at file offset `ib`. The
// CRC of those bytes is computed unless the caller knows it.
void WriteBlockTrailer(std::span<std::uint8_t> image, std::uint32_t data_size, std::uint64_t ib,
                       Bid bid, const format::Layout& layout,
                       std::optional<std::uint32_t> crc = std::nullopt);

}  // namespace zorvane::pst
