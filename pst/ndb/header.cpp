#include "pst/ndb/header.h"

#include <cstdio>

#include "pst/ndb/crc.h"
#include "pst/util/endian.h"

namespace zorvane::pst {
namespace {

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

Result<Header> ParseHeader(std::span<const std::uint8_t> bytes,
                           std::vector<std::string>* warnings) {
  if (bytes.size() < 24) return Status::Error("the file is too small to be a PST");
  const std::uint8_t* p = bytes.data();
  if (LoadU32(p) != format::kHeaderMagic) {
    return Status::Error("not a PST file (the header signature is missing)");
  }
  std::uint16_t client = LoadU16(p + 8);
  if (client == format::kMagicClientOst) {
    return Status::Error("an offline store (OST) file, not a PST");
  }
  if (client != format::kMagicClientPst && client != format::kMagicClientPab) {
    return Status::Error("not a PST file (unknown content type " + Hex32(client) + ")");
  }
  Header h;
  h.version = LoadU16(p + 10);
  h.client_version = LoadU16(p + 12);
  if (h.version == format::kVersionUnicode4K) {
    return Status::Error("a 4K-page PST/OST (version 36), which is not supported");
  }
  if (h.version >= format::kVersionAnsiMin && h.version <= format::kVersionAnsiMax) {
    h.format = FileFormat::kAnsi;
  } else if (h.version == format::kVersionUnicode || h.version == 21) {
    h.format = FileFormat::kUnicode;
  } else {
    return Status::Error("unsupported PST format version " + std::to_string(h.version));
  }
  const bool unicode = h.format == FileFormat::kUnicode;
  const std::size_t needed = unicode ? format::kHeaderSize : 512;
  if (bytes.size() < needed) return Status::Error("the file is truncated inside its header");

  h.crc_partial = LoadU32(p + 4);
  std::uint32_t partial =
      ComputeCrc(bytes.subspan(format::kCrcPartialOffset, format::kCrcPartialLength));
  if (partial != h.crc_partial && warnings) {
    warnings->push_back("header checksum mismatch (stored " + Hex32(h.crc_partial) + ", computed " +
                        Hex32(partial) + ")");
  }

  if (unicode) {
    h.next_page_bid = LoadU64(p + 32);
    h.unique = LoadU32(p + 40);
    for (int i = 0; i < 32; ++i) h.nid_high_water[i] = LoadU32(p + 44 + 4 * i);
    h.file_eof = LoadU64(p + 184);
    h.amap_last = LoadU64(p + 192);
    h.amap_free = LoadU64(p + 200);
    h.pmap_free = LoadU64(p + 208);
    h.nbt_root = {LoadU64(p + 216), LoadU64(p + 224)};
    h.bbt_root = {LoadU64(p + 232), LoadU64(p + 240)};
    h.amap_valid = p[248];
    if (p[512] != format::kSentinel && warnings) warnings->push_back("header sentinel is wrong");
    h.encoding = static_cast<BlockEncoding>(p[513]);
    h.next_bid = LoadU64(p + 516);
    h.crc_full = LoadU32(p + 524);
    std::uint32_t full =
        ComputeCrc(bytes.subspan(format::kCrcPartialOffset, format::kCrcFullLength));
    if (full != h.crc_full && warnings) {
      warnings->push_back("full header checksum mismatch (stored " + Hex32(h.crc_full) +
                          ", computed " + Hex32(full) + ")");
    }
  } else {
    h.next_bid = LoadU32(p + 24);
    h.next_page_bid = LoadU32(p + 28);
    h.unique = LoadU32(p + 32);
    for (int i = 0; i < 32; ++i) h.nid_high_water[i] = LoadU32(p + 36 + 4 * i);
    h.file_eof = LoadU32(p + 168);
    h.amap_last = LoadU32(p + 172);
    h.amap_free = LoadU32(p + 176);
    h.pmap_free = LoadU32(p + 180);
    h.nbt_root = {LoadU32(p + 184), LoadU32(p + 188)};
    h.bbt_root = {LoadU32(p + 192), LoadU32(p + 196)};
    h.amap_valid = p[200];
    if (p[460] != format::kSentinel && warnings) warnings->push_back("header sentinel is wrong");
    h.encoding = static_cast<BlockEncoding>(p[461]);
  }
  if (h.encoding != BlockEncoding::kNone && h.encoding != BlockEncoding::kPermute &&
      h.encoding != BlockEncoding::kCyclic) {
    return Status::Error("unknown block encoding " + std::to_string(static_cast<int>(h.encoding)));
  }
  return h;
}

}  // namespace zorvane::pst
