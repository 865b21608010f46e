// On-disk constants of the node database: signatures, versions, page and block types, node ID
// types and the well-known node IDs, and the sizes that differ between the two file formats.
//
// This is the one place a reader and a writer take their numbers from. Everything here is a
// constant or a pure function, usable from any thread.
#pragma once

#include <cstdint>

namespace zorvane::pst {

using Nid = std::uint32_t;
using Bid = std::uint64_t;

// The two layouts of the node database. ANSI uses 32-bit block IDs and offsets, Unicode 64-bit.
enum class FileFormat { kAnsi, kUnicode };

// bCryptMethod: how the payload of external data blocks is encoded.
enum class BlockEncoding : std::uint8_t { kNone = 0x00, kPermute = 0x01, kCyclic = 0x02 };

namespace format {

inline constexpr std::uint32_t kHeaderMagic = 0x4E444221;  // "!BDN"
inline constexpr std::uint16_t kMagicClientPst = 0x4D53;   // "SM"
inline constexpr std::uint16_t kMagicClientOst = 0x4F53;   // "SO"
inline constexpr std::uint16_t kMagicClientPab = 0x4241;   // "AB"
inline constexpr std::uint16_t kVersionAnsiMin = 14;
inline constexpr std::uint16_t kVersionAnsiMax = 15;
inline constexpr std::uint16_t kVersionUnicode = 23;
inline constexpr std::uint16_t kVersionUnicode4K = 36;
inline constexpr std::uint16_t kVersionClient = 19;
inline constexpr std::uint8_t kSentinel = 0x80;

inline constexpr std::uint32_t kHeaderSize = 564;  // enough for either layout
// The header's two checksums cover bytes from this offset on (the fields before it are the
// signature and the partial checksum itself): the partial one this many, the full one more.
inline constexpr std::uint32_t kCrcCoveredStart = 8;
inline constexpr std::uint32_t kCrcPartialLength = 471;
inline constexpr std::uint32_t kCrcFullLength = 516;  // Unicode only

// Pages are 512 bytes everywhere; blocks are at most 8 KiB and aligned to 64 bytes.
inline constexpr std::uint32_t kPageSize = 512;
inline constexpr std::uint32_t kMaxBlockSize = 8192;
inline constexpr std::uint32_t kBlockAlignment = 64;
// An allocation map page (AMap, PMap, FMap, FPMap) is this many bytes of bits, then its trailer.
inline constexpr std::uint32_t kMapPageBitmapSize = 496;

// Page types (ptype).
inline constexpr std::uint8_t kPageBbt = 0x80;
inline constexpr std::uint8_t kPageNbt = 0x81;
inline constexpr std::uint8_t kPageFmap = 0x82;
inline constexpr std::uint8_t kPagePmap = 0x83;
inline constexpr std::uint8_t kPageAmap = 0x84;
inline constexpr std::uint8_t kPageFpmap = 0x85;
inline constexpr std::uint8_t kPageDlist = 0x86;

// btype of internal blocks.
inline constexpr std::uint8_t kBlockTypeXBlock = 0x01;   // cLevel 1: XBLOCK, 2: XXBLOCK
inline constexpr std::uint8_t kBlockTypeSubnode = 0x02;  // cLevel 0: SLBLOCK, 1: SIBLOCK

// Bit 1 of a BID marks an internal block (never encoded); bit 0 is reserved and ignored.
inline constexpr Bid kBidInternalBit = 0x2;
inline constexpr Bid kBidReservedBit = 0x1;

// Node ID types (the low five bits of a NID).
inline constexpr std::uint8_t kNidTypeHid = 0x00;
inline constexpr std::uint8_t kNidTypeInternal = 0x01;
inline constexpr std::uint8_t kNidTypeNormalFolder = 0x02;
inline constexpr std::uint8_t kNidTypeSearchFolder = 0x03;
inline constexpr std::uint8_t kNidTypeNormalMessage = 0x04;
inline constexpr std::uint8_t kNidTypeAttachment = 0x05;
inline constexpr std::uint8_t kNidTypeSearchUpdateQueue = 0x06;
inline constexpr std::uint8_t kNidTypeSearchCriteriaObject = 0x07;
inline constexpr std::uint8_t kNidTypeAssocMessage = 0x08;
inline constexpr std::uint8_t kNidTypeContentsTableIndex = 0x0A;
inline constexpr std::uint8_t kNidTypeReceiveFolderTable = 0x0B;
inline constexpr std::uint8_t kNidTypeOutgoingQueueTable = 0x0C;
inline constexpr std::uint8_t kNidTypeHierarchyTable = 0x0D;
inline constexpr std::uint8_t kNidTypeContentsTable = 0x0E;
inline constexpr std::uint8_t kNidTypeAssocContentsTable = 0x0F;
inline constexpr std::uint8_t kNidTypeSearchContentsTable = 0x10;
inline constexpr std::uint8_t kNidTypeAttachmentTable = 0x11;
inline constexpr std::uint8_t kNidTypeRecipientTable = 0x12;
inline constexpr std::uint8_t kNidTypeSearchTableIndex = 0x13;
inline constexpr std::uint8_t kNidTypeLtp = 0x1F;

inline constexpr std::uint8_t NidType(Nid nid) { return nid & 0x1F; }
inline constexpr std::uint32_t NidIndex(Nid nid) { return nid >> 5; }
inline constexpr Nid MakeNid(std::uint8_t type, std::uint32_t index) {
  return (index << 5) | (type & 0x1F);
}
// The table nodes of a folder share its index and differ in type.
inline constexpr Nid SiblingNid(Nid nid, std::uint8_t type) { return MakeNid(type, NidIndex(nid)); }

// Well-known node IDs.
inline constexpr Nid kNidMessageStore = 0x21;
inline constexpr Nid kNidNameToIdMap = 0x61;
inline constexpr Nid kNidNormalFolderTemplate = 0xA1;
inline constexpr Nid kNidSearchFolderTemplate = 0xC1;
inline constexpr Nid kNidRootFolder = 0x122;
inline constexpr Nid kNidSearchManagementQueue = 0x1E1;
inline constexpr Nid kNidSearchActivityList = 0x201;
inline constexpr Nid kNidSearchDomainObject = 0x261;
inline constexpr Nid kNidSearchGathererQueue = 0x281;
inline constexpr Nid kNidSearchGathererDescriptor = 0x2A1;
inline constexpr Nid kNidSearchGathererFolderQueue = 0x321;
inline constexpr Nid kNidHierarchyTableTemplate = 0x60D;
inline constexpr Nid kNidContentsTableTemplate = 0x60E;
inline constexpr Nid kNidAssocContentsTableTemplate = 0x60F;
inline constexpr Nid kNidSearchContentsTableTemplate = 0x610;
inline constexpr Nid kNidAttachmentTable = 0x671;
inline constexpr Nid kNidRecipientTable = 0x692;
inline constexpr Nid kNidSearchTableIndex = 0x6B6;

// Sizes that depend on the format.
struct Layout {
  FileFormat format;
  std::uint32_t bid_size;             // 4 or 8: BID, IB
  std::uint32_t bref_size;            // BID + IB
  std::uint32_t page_trailer_size;    // 12 or 16
  std::uint32_t block_trailer_size;   // 12 or 16
  std::uint32_t btpage_entries_size;  // bytes of rgentries
  std::uint32_t btentry_size;         // intermediate entry
  std::uint32_t bbtentry_size;
  std::uint32_t nbtentry_size;
  std::uint32_t slentry_size;
  std::uint32_t sientry_size;
  std::uint32_t subnode_header_size;  // btype, cLevel, cEnt (+ padding)
  std::uint32_t max_block_data;       // 8176 or 8180
};

inline constexpr Layout kAnsiLayout{
    FileFormat::kAnsi, 4, 8, 12, 12, 496, 12, 12, 16, 12, 8, 4, 8180};
inline constexpr Layout kUnicodeLayout{
    FileFormat::kUnicode, 8, 16, 16, 16, 488, 24, 24, 32, 24, 16, 8, 8176};

inline constexpr const Layout& LayoutOf(FileFormat f) {
  return f == FileFormat::kAnsi ? kAnsiLayout : kUnicodeLayout;
}

// The bytes of a page before its trailer: what the page's CRC covers.
inline constexpr std::uint32_t PageBodySize(const Layout& layout) {
  return kPageSize - layout.page_trailer_size;
}

// Size on disk of a block holding `data_size` bytes: data + trailer, rounded up to 64.
inline constexpr std::uint64_t BlockSizeOnDisk(const Layout& layout, std::uint32_t data_size) {
  std::uint64_t raw = std::uint64_t{data_size} + layout.block_trailer_size;
  return (raw + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

// The wSig of pages and blocks.
inline constexpr std::uint16_t ComputeSignature(std::uint64_t ib, Bid bid) {
  std::uint64_t v = ib ^ bid;
  return static_cast<std::uint16_t>((static_cast<std::uint16_t>(v >> 16)) ^
                                    static_cast<std::uint16_t>(v));
}

// ---------------------------------------------------------------------------------------------
// Limits: how deep the library follows structures that nest. Deeper nesting is only seen in
// damaged files (a folder or attachment that contains itself); stopping keeps the stack safe.
// Reader, walker, copier and inspector take them from here, so whatever one of them lists the
// others accept.
// ---------------------------------------------------------------------------------------------
namespace limits {
// Folders within folders, counted from the folder a walk starts at.
inline constexpr int kMaxFolderDepth = 512;
// Messages embedded in attachments of messages, counted from the top-level message.
inline constexpr int kMaxEmbeddingDepth = 32;
// Subnodes within subnodes of one object, copied as they are.
inline constexpr int kMaxSubnodeNesting = 32;
}  // namespace limits

}  // namespace format
}  // namespace zorvane::pst
