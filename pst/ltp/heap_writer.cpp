/*
 * Packs values into heap blocks and names each by a HID made of its block number and its 1-based
 * place in that block. HeapBlockBuilder fills a single block, HeapWriter a whole heap, and both
 * share the same size, fit and layout rules. HeapWriter holds raw bytes and end offsets until
 * Finish lays the blocks out, so a reserved slot can still be filled and a user root set before
 * then takes effect. WriteBTreeOnHeap stores its records, index levels and header as ordinary
 * allocations of a HeapWriter.
 */
#include "pst/ltp/heap_writer.h"

#include <cstring>
#include <span>

#include "pst/ltp/bth.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

namespace {

constexpr std::size_t kMaxBlockData = format::kUnicodeLayout.max_block_data;

// A block's bytes with its allocations laid out after its header and its page map after them;
// header fields other than the page map's offset are zero.
std::vector<std::uint8_t> LayOutBlock(std::size_t index, std::span<const std::uint8_t> bytes,
                                      std::span<const std::uint16_t> ends) {
  std::vector<std::uint8_t> b(HeapBlockSize(index, bytes.size(), ends.size()), 0);
  const std::size_t header = HeapBlockHeaderSize(index);
  // The page map starts at an even offset: a header and bytes of 17 together put it at 18, and 18
  // stays 18. HeapBlockSize must round the same way, since it sized the buffer this map is written
  // into.
  const std::size_t map_at = (header + bytes.size() + 1) / 2 * 2;
  if (!bytes.empty()) std::memcpy(b.data() + header, bytes.data(), bytes.size());
  // The ends count from the first allocation, not from the start of the block, so the header size
  // is passed along with them.
  EncodeHeapPageMap(b, map_at, header, ends);
  return b;
}

}  // namespace

std::uint8_t HeapFillLevel(std::size_t block_size) {
  // From "empty" (0) to "full" (15) by the bytes left free.
  static constexpr std::size_t kLimits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                            512,  256,  128,  64,   32,   16,   8};
  // An oversized block counts as having nothing free; the plain unsigned subtraction would wrap
  // and make it look empty.
  const std::size_t free = block_size < kMaxBlockData ? kMaxBlockData - block_size : 0;
  // The limits fall, so the first one reached gives the level: 3000 free bytes miss 3584 but reach
  // 2560, which is level 1, and 5 free bytes reach none and end at 15.
  for (std::uint8_t level = 0; level < 15; ++level) {
    if (free >= kLimits[level]) return level;
  }
  return 15;
}

std::size_t HeapBlockHeaderSize(std::size_t index) {
  using namespace heap_format;
  if (index == 0) return kHeaderSize;
  return IsBitmapBlock(index) ? kBitmapHeaderSize : kPageHeaderSize;
}

std::size_t HeapBlockSize(std::size_t index, std::size_t used, std::size_t count) {
  std::size_t map_at = (HeapBlockHeaderSize(index) + used + 1) / 2 * 2;
  return map_at + HeapPageMapSize(count);
}

void SetHeapFillLevels(std::span<std::uint8_t> block, std::size_t index,
                       std::span<const std::uint8_t> levels) {
  using namespace heap_format;
  auto level = [&](std::size_t k) { return k < levels.size() ? levels[k] : std::uint8_t{0}; };
  // Two levels share a byte, the even one in the low four bits: levels 3 and 15 become 0xF3. The
  // bytes are cleared first because the levels are ORed in, and old bits would otherwise mix with
  // new ones.
  auto set = [&](std::uint32_t at, std::size_t count) {
    for (std::size_t k = 0; k < count / 2; ++k) block[at + k] = 0;
    for (std::size_t k = 0; k < count; ++k) {
      block[at + k / 2] |= static_cast<std::uint8_t>(level(index + k) << (4 * (k % 2)));
    }
  };
  if (index == 0 && block.size() >= kHeaderSize) {
    set(kHeaderFillLevelsAt, kHeaderFillLevels);
  } else if (IsBitmapBlock(index) && block.size() >= kBitmapHeaderSize) {
    set(kBitmapFillLevelsAt, kBitmapFillLevels);
  }
}

bool HeapBlockFits(std::size_t block_index, std::size_t used, std::size_t count, std::size_t size) {
  // A HID has 11 bits for the place in the block, counted from 1, so 2047 is the last place and a
  // block holding that many takes no more. The size is worked out with count + 1 because the new
  // allocation also lengthens the page map.
  return count < 2047 && HeapBlockSize(block_index, used + size, count + 1) <= kMaxBlockData;
}

bool HeapBlockBuilder::Fits(std::size_t size) const {
  return HeapBlockFits(index_, bytes_.size(), ends_.size(), size);
}

Hid HeapBlockBuilder::Add(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  // The end is recorded before the HID is made, so the count already includes this allocation and
  // the first one gets place 1. An empty value repeats the previous end. The 16-bit cast relies on
  // the caller's Fits check.
  ends_.push_back(static_cast<std::uint16_t>(bytes_.size()));
  return heap_format::MakeHid(static_cast<std::uint16_t>(index_),
                              static_cast<std::uint16_t>(ends_.size()));
}

std::vector<std::uint8_t> HeapBlockBuilder::Finish() const {
  return LayOutBlock(index_, bytes_, ends_);
}

Result<Hid> HeapWriter::Allocate(std::span<const std::uint8_t> bytes) {
  auto hid = Place(bytes.size());
  if (hid.ok() && !bytes.empty()) {
    // Place has just grown the last block by exactly this size, so the value's slot is the tail of
    // that block.
    HeapBlock& block = blocks_.back();
    std::memcpy(block.bytes.data() + block.bytes.size() - bytes.size(), bytes.data(), bytes.size());
  }
  return hid;
}

// Only the last block is tried; room left in earlier ones is not used again, so blocks fill in
// order. A new block takes the value without a fit check, which leaves the size limit as the only
// bound there.
Result<Hid> HeapWriter::Place(std::size_t size) {
  if (size > heap_format::kMaxAllocation) {
    return Status::Error("a heap allocation larger than 3580 bytes was asked for");
  }
  if (blocks_.empty() ||
      !HeapBlockFits(blocks_.size() - 1, blocks_.back().used(), blocks_.back().count(), size)) {
    // The block number must fit the upper 16 bits of a HID.
    if (blocks_.size() >= 0xFFFF) return Status::Error("a heap grew past 65535 blocks");
    // Room for a typical block at once: a heap is built from many small values, and growing
    // the buffers value by value cost an allocation every few of them.
    HeapBlock& added = blocks_.emplace_back();
    added.bytes.reserve(kBlockReserve);
    added.ends.reserve(kBlockReserve / 32);
  }
  HeapBlock& block = blocks_.back();
  block.bytes.resize(block.bytes.size() + size, 0);
  block.ends.push_back(static_cast<std::uint16_t>(block.bytes.size()));
  return heap_format::MakeHid(static_cast<std::uint16_t>(blocks_.size() - 1),
                              static_cast<std::uint16_t>(block.count()));
}

// Undoes MakeHid: 0x20040 is block 2, place 2. Any placed allocation can be filled, and a second
// Fill overwrites the first.
Status HeapWriter::Fill(Hid hid, std::span<const std::uint8_t> bytes) {
  const std::size_t block_index = hid >> 16;
  const std::size_t index = (hid >> 5) & 0x7FF;
  if ((hid & 0x1F) != 0 || block_index >= blocks_.size() || index == 0 ||
      index > blocks_[block_index].count()) {
    return Status::Error("a heap slot that was never reserved was filled");
  }
  HeapBlock& block = blocks_[block_index];
  // A slot starts where the one before it ends. With ends 8 and 72, place 2 covers bytes 8 to 71
  // and takes exactly 64 bytes.
  const std::size_t start = index == 1 ? 0 : block.ends[index - 2];
  if (block.ends[index - 1] - start != bytes.size()) {
    return Status::Error("a heap slot was filled with a value of another size");
  }
  if (!bytes.empty()) std::memcpy(block.bytes.data() + start, bytes.data(), bytes.size());
  return Status::Ok();
}

std::vector<std::vector<std::uint8_t>> HeapWriter::Finish() const {
  static const HeapBlock kEmpty;
  std::span<const HeapBlock> blocks = blocks_;
  // A heap without allocations still yields one block, because the heap header lives in block 0.
  if (blocks.empty()) blocks = std::span(&kEmpty, 1);
  std::vector<std::uint8_t> levels;
  levels.reserve(blocks.size());
  // The levels of all blocks are gathered before any is laid out, since block 0 and the bitmap
  // blocks also carry the levels of blocks that come after them.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    levels.push_back(HeapFillLevel(HeapBlockSize(i, blocks[i].used(), blocks[i].count())));
  }
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::vector<std::uint8_t> b = LayOutBlock(i, blocks[i].bytes, blocks[i].ends);
    if (i == 0) {
      // The header is read back rather than built anew, to keep the page map offset that
      // LayOutBlock has already stored in it.
      HeapHeader header = ParseHeapHeader(b);
      header.signature = heap_format::kSignature;
      header.client = client_;
      header.user_root = user_root_;
      EncodeHeapHeader(header, b);
    }
    SetHeapFillLevels(b, i, levels);
    out.push_back(std::move(b));
  }
  return out;
}

// Builds the tree from the leaves up. The records must already be sorted, as the first key of each
// allocation becomes its key in the level above. No records leave root and level count at 0.
Result<Hid> WriteBTreeOnHeap(HeapWriter* heap, std::uint8_t key_size, std::uint8_t data_size,
                             std::span<const std::uint8_t> records, Hid header_slot,
                             Hid records_slot) {
  std::size_t record_size = std::size_t{key_size} + data_size;
  std::uint8_t levels = 0;
  Hid root = 0;
  if (records_slot != 0) {
    if (records.size() > heap_format::kMaxAllocation) {
      return Status::Error("BTree-on-heap records larger than one allocation were given a slot");
    }
    if (Status s = heap->Fill(records_slot, records); !s.ok()) return s;
    root = records_slot;
  } else if (!records.empty()) {
    // Each level is a list of (first key, HID) pairs over the level below it.
    std::vector<std::uint8_t> level(records.begin(), records.end());
    std::size_t width = record_size;
    while (true) {
      // For 8-byte records 447 fit an allocation, so 1000 records make three leaves. Their three
      // 6-byte index entries, with a 2-byte key, fit one allocation in the next round, which
      // becomes the root with one index level.
      std::size_t per = heap_format::kMaxAllocation / width;
      std::size_t count = level.size() / width;
      std::vector<std::uint8_t> index;
      for (std::size_t start = 0; start < count; start += per) {
        std::size_t n = std::min(per, count - start);
        auto hid = heap->Allocate(std::span(level).subspan(start * width, n * width));
        if (!hid.ok()) return hid.status();
        index.insert(index.end(), level.begin() + static_cast<std::ptrdiff_t>(start * width),
                     level.begin() + static_cast<std::ptrdiff_t>(start * width + key_size));
        std::uint8_t h[4];
        StoreU32(h, *hid);
        index.insert(index.end(), h, h + 4);
      }
      // The whole level went into one allocation, so the only entry in the index holds the root's
      // HID and no further level is needed.
      if (count <= per) {
        root = LoadU32(index.data() + key_size);
        break;
      }
      level = std::move(index);
      width = std::size_t{key_size} + 4;
      ++levels;
    }
  }
  std::uint8_t header[kBTreeHeaderSize];
  EncodeBTreeHeader({heap_format::kClientBTreeOnHeap, key_size, data_size, levels, root}, header);
  // Zero can mean "no slot" because places count from 1, so no allocation has HID 0.
  if (header_slot == 0) return heap->Allocate(header);
  if (Status s = heap->Fill(header_slot, header); !s.ok()) return s;
  return header_slot;
}

}  // namespace zorvane::pst
