#include "pst/ndb/block.h"

#include "pst/ndb/crc.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

void WriteBlockTrailer(std::span<std::uint8_t> image, std::uint32_t data_size, std::uint64_t ib,
                       Bid bid, const format::Layout& layout) {
  std::uint8_t* t = image.data() + image.size() - layout.block_trailer_size;
  StoreU16(t, static_cast<std::uint16_t>(data_size));
  StoreU16(t + 2, format::ComputeSignature(ib, bid));
  std::uint32_t crc = ComputeCrc(image.first(data_size));
  if (layout.format == FileFormat::kUnicode) {
    StoreU32(t + 4, crc);
    StoreU64(t + 8, bid);
  } else {
    StoreU32(t + 4, static_cast<std::uint32_t>(bid));
    StoreU32(t + 8, crc);
  }
}

}  // namespace zorvane::pst
