/*
 * Converts the file header between its on-disk bytes and a Header, for both layouts. One offset
 * table per layout serves the parser and the encoder alike, so a field added to one direction
 * needs its counterpart in the other. Parsing settles signature, content type and version from
 * bytes the layouts share, picks the table, and only then reads the rest. A wrong checksum or
 * sentinel is a warning; a header that cannot be interpreted is an error. The test for this
 * program's mark is built on the parser and takes a warning as a no.
 */
#include "pst/ndb/header.h"

#include <cstdio>
#include <cstring>

#include "pst/ndb/crc.h"
#include "pst/util/endian.h"

namespace zorvane::pst {
namespace {

// Where each field of the header lies. Both layouts share the first 24 bytes; from there the
// ANSI header uses 32-bit BIDs and offsets, the Unicode one 64-bit, and the Unicode header moves
// bidNextB behind the sentinel and adds a second CRC over more of the header:
//
//   field                    ANSI          Unicode
//   dwMagic                  0   (4)       0   (4)
//   dwCRCPartial             4   (4)       4   (4)    over bytes 8..479
//   wMagicClient             8   (2)       8   (2)
//   wVer, wVerClient         10, 12        10, 12
//   bPlatformCreate/Access   14, 15        14, 15
//   bidNextB                 24  (4)       516 (8)
//   bidUnused                -             24  (8)    padding nothing reads
//   bidNextP                 28  (4)       32  (8)
//   dwUnique                 32  (4)       40  (4)
//   rgnid[32]                36  (128)     44  (128)
//   ibFileEof                168 (4)       184 (8)
//   ibAMapLast               172 (4)       192 (8)
//   cbAMapFree               176 (4)       200 (8)
//   cbPMapFree               180 (4)       208 (8)
//   BREF of the NBT          184 (8)       216 (16)
//   BREF of the BBT          192 (8)       232 (16)
//   fAMapValid               200 (1)       248 (1)
//   rgbFM, rgbFP             204, 332      256, 384   (128 each, deprecated: all 0xFF)
//   bSentinel                460 (1)       512 (1)
//   bCryptMethod             461 (1)       513 (1)
//   dwCRCFull                -             524 (4)    over bytes 8..523
//   total                    512           564
struct Offsets {
  std::uint32_t width;  // of BIDs and file offsets
  std::uint32_t next_bid, next_page_bid, unique, nid_high_water;
  std::uint32_t file_eof, amap_last, amap_free, pmap_free, nbt_root, bbt_root, amap_valid;
  std::uint32_t free_maps, sentinel, crypt_method, crc_full, size;
};

// The initializers are positional and must follow the declaration order of Offsets; two swapped
// values would still compile. A crc_full of 0 means the layout has no second checksum, which works
// as a marker because offset 0 belongs to the signature.
constexpr Offsets kAnsiOffsets{4,   24,  28,  32,  36,  168, 172, 176, 180,
                               184, 192, 200, 204, 460, 461, 0,   512};
constexpr Offsets kUnicodeOffsets{
    8, 516, 32, 40, 44, 184, 192, 200, 208, 216, 232, 248, 256, 512, 513, 524, format::kHeaderSize};

// These hold in both layouts, so they can be used before the version has told which table applies.
constexpr std::uint32_t kMagicOffset = 0;
constexpr std::uint32_t kCrcPartialField = 4;
constexpr std::uint32_t kClientOffset = 8;
constexpr std::uint32_t kVersionOffset = 10;
constexpr std::uint32_t kClientVersionOffset = 12;
constexpr std::uint32_t kPlatformOffset = 14;
// Unicode only: at this offset the ANSI header keeps bidNextB.
constexpr std::uint32_t kUnicodeUnusedOffset = 24;

const Offsets& OffsetsOf(FileFormat f) {
  return f == FileFormat::kAnsi ? kAnsiOffsets : kUnicodeOffsets;
}

// Pads to eight digits, so the 16-bit value 0x4241 comes out as "0x00004241".
std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// Four-byte values are zero-extended, so callers handle both layouts as 64-bit numbers.
std::uint64_t LoadWide(const std::uint8_t* p, std::uint32_t width) {
  return width == 8 ? LoadU64(p) : LoadU32(p);
}

// At width 4 the upper half is dropped silently: 0x100000010 would be stored as 0x10. Values for
// an ANSI header must fit 32 bits.
void StoreWide(std::uint8_t* p, std::uint64_t v, std::uint32_t width) {
  if (width == 8) {
    StoreU64(p, v);
  } else {
    StoreU32(p, static_cast<std::uint32_t>(v));
  }
}

// Needs at least 8 + 471 = 479 bytes, since subspan does not check its range. In the Unicode
// layout the sentinel, encoding and next BID lie beyond that, covered by the full checksum alone.
std::uint32_t PartialCrc(std::span<const std::uint8_t> bytes) {
  return ComputeCrc(bytes.subspan(format::kCrcCoveredStart, format::kCrcPartialLength));
}

// Covers up to byte 523, ending just before the stored value at 524. A 512-byte ANSI header is too
// short for it.
std::uint32_t FullCrc(std::span<const std::uint8_t> bytes) {
  return ComputeCrc(bytes.subspan(format::kCrcCoveredStart, format::kCrcFullLength));
}

}  // namespace

// `bytes` may run past the header; the excess is ignored. With null `warnings`, checksum and
// sentinel mismatches go unreported and the header is returned all the same.
Result<Header> ParseHeader(std::span<const std::uint8_t> bytes,
                           std::vector<std::string>* warnings) {
  // Enough for the shared fields; the full length can only be demanded once the version is known.
  if (bytes.size() < 24) return Status::Corruption("the file is too small to be a PST");
  const std::uint8_t* p = bytes.data();
  if (LoadU32(p + kMagicOffset) != format::kHeaderMagic) {
    return Status::Corruption("not a PST file (the header signature is missing)");
  }
  std::uint16_t client = LoadU16(p + kClientOffset);
  if (client == format::kMagicClientOst) {
    return Status::NotSupported("an offline store (OST) file, not a PST");
  }
  if (client != format::kMagicClientPst && client != format::kMagicClientPab) {
    return Status::Corruption("not a PST file (unknown content type " + Hex32(client) + ")");
  }
  Header h;
  h.version = LoadU16(p + kVersionOffset);
  h.client_version = LoadU16(p + kClientVersionOffset);
  if (h.version == format::kVersionUnicode4K) {
    return Status::NotSupported("a 4K-page PST/OST (version 36), which is not supported");
  }
  if (h.version >= format::kVersionAnsiMin && h.version <= format::kVersionAnsiMax) {
    h.format = FileFormat::kAnsi;
  } else if (h.version == format::kVersionUnicode || h.version == 21) {
    h.format = FileFormat::kUnicode;
  } else {
    return Status::NotSupported("unsupported PST format version " + std::to_string(h.version));
  }
  const Offsets& o = OffsetsOf(h.format);
  // 512 bytes for ANSI, 564 for Unicode. The loads and checksums below rely on this and test no
  // bounds themselves.
  if (bytes.size() < o.size) return Status::Corruption("the file is truncated inside its header");

  h.crc_partial = LoadU32(p + kCrcPartialField);
  const std::uint32_t partial = PartialCrc(bytes);
  if (partial != h.crc_partial && warnings) {
    warnings->push_back("header checksum mismatch (stored " + Hex32(h.crc_partial) + ", computed " +
                        Hex32(partial) + ")");
  }
  const std::uint32_t w = o.width;
  h.next_bid = LoadWide(p + o.next_bid, w);
  h.next_page_bid = LoadWide(p + o.next_page_bid, w);
  h.unique = LoadU32(p + o.unique);
  // These counters are four bytes wide in both layouts, hence a step of 4 and not of w.
  for (int i = 0; i < 32; ++i) h.nid_high_water[i] = LoadU32(p + o.nid_high_water + 4 * i);
  h.file_eof = LoadWide(p + o.file_eof, w);
  h.amap_last = LoadWide(p + o.amap_last, w);
  h.amap_free = LoadWide(p + o.amap_free, w);
  h.pmap_free = LoadWide(p + o.pmap_free, w);
  // The BID comes first, the offset w bytes later: 216 and 224 in the Unicode layout.
  h.nbt_root = {LoadWide(p + o.nbt_root, w), LoadWide(p + o.nbt_root + w, w)};
  h.bbt_root = {LoadWide(p + o.bbt_root, w), LoadWide(p + o.bbt_root + w, w)};
  h.amap_valid = p[o.amap_valid];
  if (h.format == FileFormat::kUnicode) h.unused_padding = LoadU64(p + kUnicodeUnusedOffset);
  if (p[o.sentinel] != format::kSentinel && warnings) {
    warnings->push_back("header sentinel is wrong");
  }
  // The enum's underlying type is fixed, so any byte may be cast. Unknown values are refused only
  // after the checksums are compared, so a caller also learns of a mismatch that came with them.
  h.encoding = static_cast<BlockEncoding>(p[o.crypt_method]);
  if (o.crc_full != 0) {
    h.crc_full = LoadU32(p + o.crc_full);
    const std::uint32_t full = FullCrc(bytes);
    if (full != h.crc_full && warnings) {
      warnings->push_back("full header checksum mismatch (stored " + Hex32(h.crc_full) +
                          ", computed " + Hex32(full) + ")");
    }
  }
  if (h.encoding != BlockEncoding::kNone && h.encoding != BlockEncoding::kPermute &&
      h.encoding != BlockEncoding::kCyclic) {
    return Status::NotSupported("unknown block encoding " +
                                std::to_string(static_cast<int>(h.encoding)));
  }
  return h;
}

// The checksums held in `h` are ignored and computed anew. The content type written is the PST
// one, even if the header was parsed from a file marked "AB".
std::vector<std::uint8_t> EncodeHeader(const Header& h) {
  const Offsets& o = OffsetsOf(h.format);
  const std::uint32_t w = o.width;
  // Zeroed so that the gaps between fields have a defined content, which the checksums cover too.
  std::vector<std::uint8_t> bytes(o.size, 0);
  std::uint8_t* p = bytes.data();
  StoreU32(p + kMagicOffset, format::kHeaderMagic);
  StoreU16(p + kClientOffset, format::kMagicClientPst);
  StoreU16(p + kVersionOffset, h.version);
  StoreU16(p + kClientVersionOffset, h.client_version);
  p[kPlatformOffset] = 0x01;      // bPlatformCreate
  p[kPlatformOffset + 1] = 0x01;  // bPlatformAccess
  StoreWide(p + o.next_bid, h.next_bid, w);
  StoreWide(p + o.next_page_bid, h.next_page_bid, w);
  StoreU32(p + o.unique, h.unique);
  for (int i = 0; i < 32; ++i) StoreU32(p + o.nid_high_water + 4 * i, h.nid_high_water[i]);
  StoreWide(p + o.file_eof, h.file_eof, w);
  StoreWide(p + o.amap_last, h.amap_last, w);
  StoreWide(p + o.amap_free, h.amap_free, w);
  StoreWide(p + o.pmap_free, h.pmap_free, w);
  StoreWide(p + o.nbt_root, h.nbt_root.bid, w);
  StoreWide(p + o.nbt_root + w, h.nbt_root.ib, w);
  StoreWide(p + o.bbt_root, h.bbt_root.bid, w);
  StoreWide(p + o.bbt_root + w, h.bbt_root.ib, w);
  p[o.amap_valid] = h.amap_valid;
  // In an ANSI header this would overwrite the next_bid stored above.
  if (h.format == FileFormat::kUnicode) StoreU64(p + kUnicodeUnusedOffset, h.unused_padding);
  // Ends exactly at the sentinel in both layouts: 204 + 256 = 460 and 256 + 256 = 512.
  std::memset(p + o.free_maps, 0xFF, 256);  // the deprecated rgbFM and rgbFP
  p[o.sentinel] = format::kSentinel;
  p[o.crypt_method] = static_cast<std::uint8_t>(h.encoding);
  // Must follow the stores of all covered fields. The order of the two checksums is free, as the
  // partial one sits at bytes 4 to 7, before the covered range.
  StoreU32(p + kCrcPartialField, PartialCrc(bytes));
  if (o.crc_full != 0) StoreU32(p + o.crc_full, FullCrc(bytes));
  return bytes;
}

// The mark alone is not enough: a short head, a failed checksum or a wrong sentinel gives false.
// NodeDatabaseWriter::Create uses this to tell its own stale temporaries, so loosening it widens
// what may be removed.
bool IsWrittenByThisProgram(std::span<const std::uint8_t> head) {
  std::vector<std::string> warnings;
  auto header = ParseHeader(head, &warnings);
  return header.ok() && warnings.empty() && header->format == FileFormat::kUnicode &&
         header->unused_padding == kWriterMark;
}

}  // namespace zorvane::pst
