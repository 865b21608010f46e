/*
 * Reads a compound file, the container of storages and streams that Outlook .msg files use, from
 * disk or from memory, and takes the embedded file out of an OLE object stored in one. Opening
 * checks the header, then loads the allocation table, the directory and the mini stream in that
 * order, since each step follows chains through what was loaded before it. After that, a lookup by
 * name gives an entry index, and reading that index follows the entry's chain of sectors to
 * collect its bytes. Sector numbers and sizes come from the file, so they are checked against its
 * real extent before they are used to index, allocate or read.
 */
#include "sources/msg/compound_file.h"

#include <algorithm>
#include <array>

#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::sources {
namespace {

using pst::LoadU16;
using pst::LoadU32;
using pst::LoadU64;

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Also the cap on the sector count, so the markers above it can never pass a bounds check as real
// sectors.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// The same value as kFreeSector, but used in the directory's links, where it means no sibling or
// child.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kHeaderSize = 512;
constexpr std::uint32_t kEntrySize = 128;
constexpr std::uint32_t kMiniSectorSize = 64;
// A file with more allocation table sectors than this lists the rest in a chain of sectors of
// their own.
constexpr std::size_t kHeaderDifatEntries = 109;

std::string Number(std::uint64_t n) { return std::to_string(n); }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds ASCII letters and no others; the remaining bytes of the UTF-8 names must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

// The links of a directory entry, kept while the tree is placed.
struct Links {
  // Indices into entries_, as found in the file and unchecked until the tree is walked.
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  // 0 is an unused entry, 1 a storage, 2 a stream and 5 the root.
  std::uint8_t type = 0;
};

// Bytes in memory read as a file.
class SpanSource final : public platform::RandomAccessSource {
 public:
  SpanSource(std::string name, std::span<const std::uint8_t> bytes)
      : name_(std::move(name)), bytes_(bytes) {}
  const std::string& path() const override { return name_; }
  std::uint64_t size() const override { return bytes_.size(); }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // Compared by subtraction, because offset + out.size() could wrap around for a huge offset and
    // pass.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      return Status::IOError(name_ + ": a read past the end");
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return Status::Ok();
  }
  Status CheckUnchanged() const override { return Status::Ok(); }

 private:
  std::string name_;
  // A view, not a copy: the caller's bytes must outlive this source and the CompoundFile that owns
  // it.
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

// The name stands in for a path in error messages. The bytes are not copied, so they must stay
// valid as long as the returned file is used.
Result<std::unique_ptr<CompoundFile>> CompoundFile::OpenBytes(const std::string& name,
                                                              std::span<const std::uint8_t> bytes) {
  return Open(std::make_unique<SpanSource>(name, bytes));
}

Result<std::unique_ptr<CompoundFile>> CompoundFile::Open(const std::string& path,
                                                         platform::FileSystem* fs) {
  auto source = platform::FileSystemOr(fs).OpenSource(path);
  if (!source.ok()) return source.status();
  return Open(std::move(*source));
}

Result<std::unique_ptr<CompoundFile>> CompoundFile::Open(
    std::unique_ptr<platform::RandomAccessSource> source) {
  // If loading fails, the half-built object is destroyed here, so callers get either a loaded file
  // or an error.
  std::unique_ptr<CompoundFile> file(new CompoundFile(std::move(source)));
  if (Status s = file->Load(); !s.ok()) return s;
  return file;
}

Status CompoundFile::Fail(const std::string& what) const {
  return Status::Corruption(source_->path() + ": " + what);
}

// Fills `out` from `offset` within one sector; the read may not cross into the next sector. In a
// short last sector, a small read before the end of the file succeeds where a read of the whole
// sector fails.
Status CompoundFile::ReadSector(std::uint32_t sector, std::size_t offset,
                                std::span<std::uint8_t> out) const {
  if (sector >= sector_count_) {
    return Fail("sector " + Number(sector) + " lies past the end of the file");
  }
  // The header takes up the place of one whole sector, hence the + 1: with 512-byte sectors,
  // sector 0 starts at 512 and sector 3 at 2048.
  const std::uint64_t at =
      (std::uint64_t{sector} + 1) * sector_size_ + static_cast<std::uint64_t>(offset);
  if (offset + out.size() > sector_size_ || at + out.size() > source_->size()) {
    return Fail("sector " + Number(sector) + " is cut short by the end of the file");
  }
  return source_->ReadAt(at, out);
}

Status CompoundFile::Load() {
  const std::uint64_t size = source_->size();
  std::array<std::uint8_t, kHeaderSize> h{};
  if (size < kHeaderSize) return Fail("too short to be a compound file");
  if (Status s = source_->ReadAt(0, h); !s.ok()) return s;
  if (!std::equal(std::begin(kSignature), std::end(kSignature), h.begin())) {
    return Fail("not a compound file (no signature)");
  }
  // The mark of little-endian data, which the LoadU16 and LoadU32 calls here rely on.
  if (LoadU16(&h[28]) != 0xFFFE) return Fail("the compound file header has a wrong byte order");
  const std::uint16_t shift = LoadU16(&h[30]);
  if (shift != 9 && shift != 12) {
    return Fail("the compound file header gives an unknown sector size (2^" + Number(shift) + ")");
  }
  // 2^6 is 64, the fixed kMiniSectorSize that ReadStream calculates with.
  if (LoadU16(&h[32]) != 6)
    return Fail("the compound file header gives an unknown mini sector size");
  sector_size_ = 1u << shift;
  if (size < sector_size_) return Fail("too short for its sector size");
  // A file whose last sector was not padded out is common and harmless: count that sector.
  const std::uint64_t sectors = (size - sector_size_ + sector_size_ - 1) / sector_size_;
  // With 512-byte sectors, a file of 1300 bytes gives 1299 / 512 = 2: one full sector after the
  // header and one of 276 bytes.
  sector_count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kMaxRegularSector));
  fat_sectors_ = LoadU32(&h[44]);
  first_directory_ = LoadU32(&h[48]);
  mini_cutoff_ = LoadU32(&h[56]);
  first_mini_fat_ = LoadU32(&h[60]);
  mini_fat_sectors_ = LoadU32(&h[64]);
  first_difat_ = LoadU32(&h[68]);
  difat_sectors_ = LoadU32(&h[72]);
  if (mini_cutoff_ != 4096) {
    return Fail("the compound file header gives an unknown mini stream cutoff (" +
                Number(mini_cutoff_) + ")");
  }
  // This also bounds the memory LoadFat reserves, which grows with this count.
  if (fat_sectors_ == 0 || fat_sectors_ > sector_count_) {
    return Fail("the compound file header counts " + Number(fat_sectors_) +
                " allocation table sectors in a file of " + Number(sector_count_));
  }
  if (mini_fat_sectors_ > sector_count_ || difat_sectors_ > sector_count_) {
    return Fail("the compound file header counts more table sectors than the file holds");
  }
  // The list fills the rest of the header exactly: 76 + 4 * 109 = 512.
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) {
    header_difat_.push_back(LoadU32(&h[76 + 4 * i]));
  }
  // The order matters: the directory is found through the allocation table, and the mini stream
  // through both that table and the root entry.
  if (Status s = LoadFat(); !s.ok()) return s;
  if (Status s = LoadDirectory(); !s.ok()) return s;
  return LoadMiniStream();
}

Status CompoundFile::LoadFat() {
  // Where the allocation table's sectors are: the header's list, then the chain of list sectors.
  std::vector<std::uint32_t> fat_sectors;
  // Stops at the header's count, because the slots after it are not table sectors.
  for (std::uint32_t s : header_difat_) {
    if (fat_sectors.size() == fat_sectors_) break;
    fat_sectors.push_back(s);
  }
  const std::uint32_t per_sector = sector_size_ / 4;
  std::vector<std::uint8_t> buffer(sector_size_);
  std::uint32_t next = first_difat_;
  for (std::uint32_t n = 0; fat_sectors.size() < fat_sectors_; ++n) {
    // Counting the list sectors read against the header's number also ends a list that links back
    // to itself.
    if (n >= difat_sectors_ || next >= sector_count_) {
      return Fail("the list of allocation table sectors ends after " + Number(fat_sectors.size()) +
                  " of " + Number(fat_sectors_));
    }
    if (Status s = ReadSector(next, 0, buffer); !s.ok()) return s;
    // The last slot of a list sector links to the next one, so a 512-byte sector holds 127
    // entries. With 200 table sectors, 109 come from the header and the other 91 from the first
    // list sector.
    for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_sectors_; ++i) {
      fat_sectors.push_back(LoadU32(&buffer[4 * i]));
    }
    next = LoadU32(&buffer[4 * (per_sector - 1)]);
  }
  fat_.reserve(std::size_t{fat_sectors_} * per_sector);
  // The table's sectors are appended in list order, so that fat_[n] is the link of sector n.
  for (std::uint32_t s : fat_sectors) {
    if (s >= sector_count_) {
      return Fail("an allocation table sector (" + Number(s) + ") lies past the end of the file");
    }
    if (Status st = ReadSector(s, 0, buffer); !st.ok()) return st;
    for (std::uint32_t i = 0; i < per_sector; ++i) fat_.push_back(LoadU32(&buffer[4 * i]));
  }
  return Status::Ok();
}

// Returns the sector numbers of a chain in order, from the mini table if `mini` is set, else from
// the main one. It stops quietly after max_sectors and may also end sooner, so a caller that needs
// a certain length must check the size of the result.
Result<std::vector<std::uint32_t>> CompoundFile::Chain(std::uint32_t first, bool mini,
                                                       std::uint64_t max_sectors,
                                                       const char* what) const {
  const std::vector<std::uint32_t>& table = mini ? mini_fat_ : fat_;
  // A sector outside the table or the file cannot be part of a chain; a chain longer than the
  // table has visited some sector twice.
  const std::uint64_t bound =
      mini ? table.size() : std::min<std::uint64_t>(table.size(), sector_count_);
  std::vector<std::uint32_t> out;
  std::uint32_t current = first;
  while (current != kEndOfChain && out.size() < max_sectors) {
    // Keeps the table lookup below in range. Markers other than the end of the chain are refused
    // here too, being larger than any bound.
    if (current >= bound) {
      if (current == kFreeSector) return Fail(std::string("the chain of ") + what + " is broken");
      return Fail(std::string("the chain of ") + what + " names sector " + Number(current) +
                  ", outside the file");
    }
    if (out.size() >= bound) return Fail(std::string("the chain of ") + what + " loops");
    out.push_back(current);
    current = table[current];
  }
  // A chain that comes back to one of its sectors loops, even when it is cut short by its
  // length before it would repeat itself forever.
  std::vector<std::uint32_t> sorted = out;
  // Sorts a copy, as the result must keep the chain's order. A chain 5, 6, 5 stopped at three
  // sectors sorts to 5, 5, 6, and the equal neighbours show the loop.
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return Fail(std::string("the chain of ") + what + " loops");
  }
  return out;
}

Status CompoundFile::LoadDirectory() {
  auto chain = Chain(first_directory_, false, sector_count_, "the directory");
  if (!chain.ok()) return chain.status();
  if (chain->empty()) return Fail("the compound file has no directory");
  std::vector<std::uint8_t> sector(sector_size_);
  std::vector<Links> links;
  for (std::uint32_t s : *chain) {
    if (Status st = ReadSector(s, 0, sector); !st.ok()) return st;
    // Unused entries are kept as well: links name entries by position, so entries_ and links must
    // stay in step with the file.
    for (std::uint32_t at = 0; at + kEntrySize <= sector_size_; at += kEntrySize) {
      const std::uint8_t* e = &sector[at];
      Entry entry;
      Links l;
      l.type = e[66];
      l.left = LoadU32(e + 68);
      l.right = LoadU32(e + 72);
      l.child = LoadU32(e + 76);
      std::uint16_t name_bytes = LoadU16(e + 64);
      // The name field is 64 bytes long; a larger count would read into the fields after it. The
      // mask below drops an odd last byte, which is half a UTF-16 unit.
      if (name_bytes > 64) name_bytes = 64;
      entry.name = pst::Utf16LeToUtf8(std::span<const std::uint8_t>(e, name_bytes & ~1u));
      while (!entry.name.empty() && entry.name.back() == '\0') entry.name.pop_back();
      entry.start = LoadU32(e + 116);
      entry.size = LoadU64(e + 120);
      // Files with small sectors keep only 32 bits of size; some writers leave junk above them.
      if (sector_size_ == 512) entry.size &= 0xFFFFFFFFu;
      // An entry of another type keeps the default type but still holds its place.
      if (l.type == 1 || l.type == 2 || l.type == 5) entry.type = static_cast<EntryType>(l.type);
      entries_.push_back(std::move(entry));
      links.push_back(l);
    }
  }
  // links[0] exists, because the chain is not empty and even the smallest sector holds four
  // entries.
  if (links[0].type != 5) return Fail("the compound file's first directory entry is not its root");
  // Place every entry under its storage, walking each storage's tree of children in order with
  // a stack of our own; an entry met twice (a loop or a shared subtree) is left out once seen.
  std::vector<std::uint8_t> seen(entries_.size(), 0);
  // The root counts as placed, so a link back to it is a problem and not a child.
  seen[0] = 1;
  std::vector<std::uint32_t> storages = {0};
  std::size_t problems = 0;
  while (!storages.empty()) {
    const std::uint32_t storage = storages.back();
    storages.pop_back();
    std::vector<std::uint32_t> stack;
    std::uint32_t node = links[storage].child;
    // Goes left as far as it can, places the node, then turns to its right subtree. A node 2 with
    // left 1 and right 3 yields 1, 2, 3.
    while (node != kNoStream || !stack.empty()) {
      while (node != kNoStream) {
        // A bad link costs just the subtree behind it: the walk goes on with the nodes already on
        // the stack.
        if (node >= entries_.size() || seen[node] || links[node].type == 0) {
          ++problems;
          break;
        }
        seen[node] = 1;
        stack.push_back(node);
        node = links[node].left;
      }
      // Reached when the first link of the tree is bad; there is nothing to go back to.
      if (stack.empty()) break;
      node = stack.back();
      stack.pop_back();
      entries_[storage].children.push_back(node);
      // Each node is marked seen before it gets here, so a storage is queued once at most and the
      // outer loop ends.
      if (links[node].type == 1) storages.push_back(node);
      node = links[node].right;
    }
  }
  // Damage here does not fail the opening; entries that were placed stay readable and damage_
  // describes the loss.
  if (problems != 0) {
    damage_ = "the directory of the compound file is damaged (" + Number(problems) +
              " entries could not be placed)";
  }
  return Status::Ok();
}

// The root entry's start and size describe the mini stream, which packs small streams into 64-byte
// units inside ordinary sectors. This keeps its sector list and its own allocation table, not its
// contents.
Status CompoundFile::LoadMiniStream() {
  const Entry& root = entries_[0];
  mini_stream_size_ = root.size;
  // Without a mini stream both lists stay empty, and ReadStream refuses a small stream that claims
  // to hold bytes.
  if (mini_stream_size_ == 0) return Status::Ok();
  if (mini_stream_size_ > source_->size()) {
    return Fail("the mini stream says it holds " + Number(mini_stream_size_) +
                " bytes, more than the file");
  }
  const std::uint64_t needed = (mini_stream_size_ + sector_size_ - 1) / sector_size_;
  auto chain = Chain(root.start, false, needed, "the mini stream");
  if (!chain.ok()) return chain.status();
  if (chain->size() < needed) return Fail("the mini stream ends before its size");
  mini_stream_ = std::move(*chain);
  // A chain shorter than the header's count is accepted; mini sectors that the shorter table does
  // not cover are refused later by Chain's bound.
  auto table = Chain(first_mini_fat_, false, mini_fat_sectors_, "the mini allocation table");
  if (!table.ok()) return table.status();
  std::vector<std::uint8_t> buffer(sector_size_);
  for (std::uint32_t s : *table) {
    if (Status st = ReadSector(s, 0, buffer); !st.ok()) return st;
    for (std::uint32_t i = 0; i < sector_size_ / 4; ++i)
      mini_fat_.push_back(LoadU32(&buffer[4 * i]));
  }
  return Status::Ok();
}

// Looks at the direct children of one storage, not deeper, and returns the first match in tree
// order. The index is what ReadStream takes, or Find again for a nested storage.
std::optional<std::uint32_t> CompoundFile::Find(std::uint32_t storage,
                                                std::string_view name) const {
  if (storage >= entries_.size()) return std::nullopt;
  for (std::uint32_t child : entries_[storage].children) {
    if (SameName(entries_[child].name, name)) return child;
  }
  return std::nullopt;
}

// Returns the whole stream or an error, never a shortened stream. A stream larger than `limit` is
// refused before memory is set aside for it.
Result<std::vector<std::uint8_t>> CompoundFile::ReadStream(std::uint32_t index,
                                                           std::uint64_t limit) const {
  if (index >= entries_.size() || entries_[index].type != EntryType::kStream) {
    return Fail("no such stream");
  }
  const Entry& e = entries_[index];
  const std::string name = "stream '" + e.name + "'";
  if (e.size > limit) {
    return Fail(name + " holds " + Number(e.size) + " bytes, more than the " + Number(limit) +
                " it may");
  }
  // The size alone decides where a stream lives: 4095 bytes are in the mini stream, 4096 in
  // ordinary sectors.
  const bool mini = e.size < mini_cutoff_;
  // Checked before the buffer is allocated, so a damaged size cannot ask for more memory than the
  // file could fill.
  if (e.size > (mini ? mini_stream_size_ : source_->size())) {
    return Fail(name + " says it holds " + Number(e.size) + " bytes, more than there are");
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(e.size));
  if (e.size == 0) return out;
  const std::uint32_t unit = mini ? kMiniSectorSize : sector_size_;
  // Rounds up: 100 bytes in mini sectors need (100 + 63) / 64 = 2, the second giving its first 36
  // bytes.
  const std::uint64_t needed = (e.size + unit - 1) / unit;
  auto chain = Chain(e.start, mini, needed, name.c_str());
  if (!chain.ok()) return chain.status();
  if (chain->size() < needed) {
    return Fail(name + " ends after " + Number(chain->size() * unit) + " of " + Number(e.size) +
                " bytes");
  }
  std::size_t done = 0;
  if (mini) {
    for (std::uint32_t m : *chain) {
      const std::size_t n = std::min<std::size_t>(unit, out.size() - done);
      const std::uint64_t at = std::uint64_t{m} * kMiniSectorSize;
      if (at + n > mini_stream_size_)
        return Fail(name + " reaches past the end of the mini stream");
      // With 512-byte sectors, mini sector 10 is at byte 640 of the mini stream: sector 1 of its
      // chain, offset 128. Since 64 divides both sector sizes, a mini sector never spans two
      // sectors.
      const std::uint64_t sector_index = at / sector_size_;
      if (sector_index >= mini_stream_.size()) return Fail(name + " reaches past the mini stream");
      if (Status s = ReadSector(mini_stream_[sector_index], at % sector_size_,
                                std::span<std::uint8_t>(out.data() + done, n));
          !s.ok()) {
        return s;
      }
      done += n;
    }
    return out;
  }
  // Runs of consecutive sectors are read at once.
  for (std::size_t i = 0; i < chain->size();) {
    std::size_t j = i + 1;
    while (j < chain->size() && (*chain)[j] == (*chain)[j - 1] + 1) ++j;
    const std::uint64_t first = (*chain)[i];
    // The last run is cut to the bytes still wanted, so a stream may end in a last sector that was
    // not padded out.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>((j - i) * std::uint64_t{unit}, out.size() - done));
    const std::uint64_t at = (first + 1) * sector_size_;
    if (at + n > source_->size()) return Fail(name + " is cut short by the end of the file");
    if (Status s = source_->ReadAt(at, std::span<std::uint8_t>(out.data() + done, n)); !s.ok()) {
      return s;
    }
    done += n;
    i = j;
  }
  return out;
}

namespace {

// The file inside a packaged object's native data: its size, a kind, the label and the original
// path (both NUL-terminated), four reserved bytes, the counted temporary path, then the counted
// file.
std::optional<std::vector<std::uint8_t>> PackagedFile(std::span<const std::uint8_t> native) {
  // Skips the 4-byte size and the 2-byte kind.
  std::size_t at = 4 + 2;
  for (int text = 0; text < 2; ++text) {
    while (at < native.size() && native[at] != 0) ++at;
    // Steps over the NUL, or past the end if there was none; the check after the loop catches
    // that.
    ++at;
  }
  at += 4;
  if (at + 4 > native.size()) return std::nullopt;
  const std::uint64_t path_length = LoadU32(native.data() + at);
  at += 4;
  // `at` is within the data here, so the subtractions cannot wrap; the 4 bytes left over are for
  // the file's own size.
  if (path_length > native.size() - at || native.size() - at - path_length < 4) return std::nullopt;
  at += path_length;
  const std::uint64_t size = LoadU32(native.data() + at);
  at += 4;
  if (size > native.size() - at) return std::nullopt;
  return std::vector<std::uint8_t>(native.begin() + at, native.begin() + at + size);
}

}  // namespace

// Tries the native data first, then the two other stream names in order, and returns nothing if
// none can be read. A stream that fails to read is passed over without an error.
std::optional<std::vector<std::uint8_t>> OleObjectFile(const CompoundFile& file,
                                                       std::uint32_t storage) {
  if (auto native = file.Find(storage, "\x01Ole10Native")) {
    auto bytes = file.ReadStream(*native);
    if (bytes.ok()) {
      if (auto packaged = PackagedFile(*bytes)) return packaged;
      // Data that is not laid out as a package is returned as it is, without its 4-byte size.
      if (bytes->size() >= 4) return std::vector<std::uint8_t>(bytes->begin() + 4, bytes->end());
    }
  }
  for (const char* name : {"CONTENTS", "Package"}) {
    if (auto stream = file.Find(storage, name)) {
      auto bytes = file.ReadStream(*stream);
      if (bytes.ok()) return std::move(*bytes);
    }
  }
  return std::nullopt;
}

}  // namespace zorvane::sources
