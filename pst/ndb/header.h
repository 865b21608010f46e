// The file header: format, encoding and the roots of the two B-trees.
//
// ParseHeader reads the first bytes of a file and says what kind of PST it is; EncodeHeader
// writes one, from the same table of field offsets (header.cpp), for the writer and for tests. A
// CRC mismatch is not fatal (damaged headers occur in the wild and the rest of the file is often
// sound); it is returned as a warning for the caller to report. Pure functions, safe from any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

struct BlockRef {
  Bid bid = 0;
  std::uint64_t ib = 0;
};

struct Header {
  FileFormat format = FileFormat::kUnicode;
  std::uint16_t version = 0;         // wVer
  std::uint16_t client_version = 0;  // wVerClient
  BlockEncoding encoding = BlockEncoding::kNone;
  std::uint32_t unique = 0;  // dwUnique
  Bid next_bid = 0;          // bidNextB
  Bid next_page_bid = 0;     // bidNextP
  std::uint32_t nid_high_water[32] = {};
  std::uint64_t file_eof = 0;   // ibFileEof
  std::uint64_t amap_last = 0;  // ibAMapLast
  std::uint64_t amap_free = 0;  // cbAMapFree
  std::uint64_t pmap_free = 0;  // cbPMapFree
  BlockRef nbt_root;
  BlockRef bbt_root;
  std::uint8_t amap_valid = 0;  // fAMapValid
  // bidUnused (Unicode only): padding nothing reads. Kept as found in a file appended to; a file
  // this program creates carries kWriterMark there (see IsWrittenByThisProgram).
  std::uint64_t unused_padding = 0;
  std::uint32_t crc_partial = 0;
  std::uint32_t crc_full = 0;

  const format::Layout& layout() const { return format::LayoutOf(format); }
};

// `bytes` is the start of the file (at least format::kHeaderSize bytes, or the whole file when
// shorter). Errors do not name the file; the caller adds it. CRC mismatches go to `warnings`.
Result<Header> ParseHeader(std::span<const std::uint8_t> bytes, std::vector<std::string>* warnings);

// The header's bytes (564 for Unicode, 512 for ANSI) with both CRCs computed. The content type
// is always a PST's, the platform bytes and the deprecated free maps are what Outlook writes.
std::vector<std::uint8_t> EncodeHeader(const Header& header);

// What this program's writer puts in the unused padding of the headers of the files it creates
// ("ZORVANE1" in file order), so that a file it left behind can be told from anyone else's.
inline constexpr std::uint64_t kWriterMark = 0x31454E4156524F5AULL;

// Whether `head` (the first bytes of a file) is a sound Unicode PST header (both checksums right)
// carrying kWriterMark: only then may a file be taken for one this program wrote.
bool IsWrittenByThisProgram(std::span<const std::uint8_t> head);

// fAMapValid: whether the allocation maps can be trusted.
inline constexpr std::uint8_t kAMapInvalid = 0x00;
inline constexpr std::uint8_t kAMapValid1 = 0x01;  // older writers'
inline constexpr std::uint8_t kAMapValid2 = 0x02;

}  // namespace zorvane::pst
