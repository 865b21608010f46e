/*
 * Reads and writes the trailer that fills the last bytes of a block image, with a 16-bit size, a
 * 16-bit signature and then a tail whose form depends on the layout.
 */
#include "pst/ndb/block.h"

#include "pst/ndb/crc.h"
#include "pst/ndb/trailer.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

BlockTrailer ParseBlockTrailer(std::span<const std::uint8_t> image, const format::Layout& layout) {
  const std::uint8_t* t = image.data() + image.size() - layout.block_trailer_size;
  BlockTrailer trailer;
  trailer.size = LoadU16(t);
  trailer.signature = LoadU16(t + 2);
  const TrailerTail tail = LoadTrailerTail(t + 4, layout);
  trailer.crc = tail.crc;
  trailer.bid = tail.bid;
  return trailer;
}

void WriteBlockTrailer(std::span<std::uint8_t> image, std::uint32_t data_size, std::uint64_t ib,
                       Bid bid, const format::Layout& layout, std::optional<std::uint32_t> crc) {
  std::uint8_t* t = image.data() + image.size() - layout.block_trailer_size;
  StoreU16(t, static_cast<std::uint16_t>(data_size));
  StoreU16(t + 2, format::ComputeSignature(ib, bid));
  // The CRC covers just the first data_size bytes, so padding between the data and the trailer
  // doesn't affect it.
  StoreTrailerTail(t + 4, crc ? *crc : ComputeCrc(image.first(data_size)), bid, layout);
}

}  // namespace zorvane::pst
