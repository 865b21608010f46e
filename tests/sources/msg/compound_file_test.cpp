// The compound-file reader: both sector sizes read back what was written, and damaged files (a
// looping chain, a sector past the end, sizes larger than the file, a cut file, a looping
// directory) fail with an error naming the file, or read with the damage said, never hang.
#include "sources/msg/compound_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/sources/msg/compound_builder.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::sources {
namespace {

using pst::StoreU32;
using testing::BuildCompoundFile;
using testing::BuiltFile;
using testing::Storage;
using testing::Stream;

// Checks CompoundFile against files made by BuildCompoundFile, first intact and then damaged.
// Sample gives the tree and Pattern the stream contents, so a read can be compared byte for byte.
// The damage cases change a built file through SetU32, SetFat or a resize, save it to a scratch
// file and open that. What must then happen is given by Fails: an error from Open, an error from
// ReadStream, or a file that opens and reports damage.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  // i * 7 alone repeats every 256 bytes, so all sectors would look alike. The i / 251 term shifts
  // them: byte 512 is seed + 2 where byte 0 is seed, which exposes sectors read in the wrong
  // order.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return out;
}

// The sizes cover the storage kinds: 100 and 1 bytes go to the mini stream, 10000 and 5000 to
// regular sectors, and the empty stream to neither. With 512-byte sectors the FAT is sector 0, the
// directory 1 and 2, the mini FAT 3, the mini stream 4, and "big" starts at 5.
testing::Node Sample() {
  return Storage("", {Stream("small", Pattern(100, 1)), Stream("big", Pattern(10000, 2)),
                      Storage("folder", {Stream("inner", Pattern(5000, 3)),
                                         Stream("tiny", Pattern(1, 4)), Stream("empty", {})})});
}

TEST(CompoundFile, BothSectorSizesReadBackEveryStream) {
  for (std::uint32_t sector_size : {512u, 4096u}) {
    SCOPED_TRACE(sector_size);
    BuiltFile built = BuildCompoundFile(Sample(), sector_size);
    zorvane::testing::ScratchFile file(built.bytes);
    auto cf = CompoundFile::Open(file.path());
    ASSERT_TRUE(cf.ok()) << cf.message();
    EXPECT_EQ((*cf)->damage(), "");
    auto folder = (*cf)->Find(CompoundFile::kRoot, "FOLDER");  // names match in any case
    ASSERT_TRUE(folder);
    EXPECT_EQ((*cf)->entry(*folder).type, CompoundFile::EntryType::kStorage);
    const std::pair<std::optional<std::uint32_t>, std::vector<std::uint8_t>> expected[] = {
        {(*cf)->Find(CompoundFile::kRoot, "small"), Pattern(100, 1)},
        {(*cf)->Find(CompoundFile::kRoot, "big"), Pattern(10000, 2)},
        {(*cf)->Find(*folder, "inner"), Pattern(5000, 3)},
        {(*cf)->Find(*folder, "tiny"), Pattern(1, 4)},
        {(*cf)->Find(*folder, "empty"), {}},
    };
    for (const auto& [index, bytes] : expected) {
      ASSERT_TRUE(index);
      auto read = (*cf)->ReadStream(*index);
      ASSERT_TRUE(read.ok()) << read.message();
      EXPECT_EQ(*read, bytes);
    }
    EXPECT_FALSE((*cf)->Find(CompoundFile::kRoot, "inner"));  // only its own children
    // The second argument is one less than the stream's 10000 bytes, and the read must fail
    // instead of returning a shortened stream.
    auto refused = (*cf)->ReadStream(*(*cf)->Find(CompoundFile::kRoot, "big"), 9999);
    EXPECT_FALSE(refused.ok());
  }
}

// A file that has lost its padding after the last stream still reads.
TEST(CompoundFile, LastSectorCutShortOfItsPaddingStillReads) {
  testing::Node root = Storage("", {Stream("big", Pattern(4100, 9))});
  BuiltFile built = BuildCompoundFile(root);
  // 4100 bytes fill eight sectors and 4 bytes of a ninth. "big" is the last thing in the file, so
  // this drops just the 508 bytes of padding.
  built.bytes.resize(built.SectorOffset(built.first_sector["big"]) + 4100);
  zorvane::testing::ScratchFile file(built.bytes);
  auto cf = CompoundFile::Open(file.path());
  ASSERT_TRUE(cf.ok()) << cf.message();
  auto read = (*cf)->ReadStream(*(*cf)->Find(CompoundFile::kRoot, "big"));
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(*read, Pattern(4100, 9));
}

// kOpen means Open itself fails, kRead that it succeeds but reading "big" or "small" fails, and
// kDamage that the file opens with a damage text.
enum class Fails { kOpen, kRead, kDamage };

struct Malformed {
  const char* name;
  // Runs on the built bytes before they are saved, and may overwrite fields or cut the file short.
  std::function<void(BuiltFile&)> damage;
  Fails fails;
};

void SetU32(BuiltFile& f, std::size_t at, std::uint32_t v) { StoreU32(&f.bytes[at], v); }
// The FAT sectors are consecutive from sector 0, so the entry of any sector lies at a plain
// multiple of 4.
void SetFat(BuiltFile& f, std::uint32_t sector, std::uint32_t next) {
  SetU32(f, f.fat_offset + 4 * sector, next);
}

TEST(CompoundFile, DamagedFilesFailCleanly) {
  // Within a directory entry, 72 is the right sibling, 76 the child, 116 the start and 120 the
  // size. The new size of 4000 for "small" stays under 4096, so the stream is still looked up in
  // the mini stream, which is just 192 bytes long.
  const Malformed cases[] = {
      {"looping stream chain",
       [](BuiltFile& f) { SetFat(f, f.first_sector["big"] + 2, f.first_sector["big"]); },
       Fails::kRead},
      {"stream chain names a sector past the end",
       [](BuiltFile& f) { SetFat(f, f.first_sector["big"] + 1, 0x00FFFFFF); }, Fails::kRead},
      {"stream chain ends early",
       [](BuiltFile& f) { SetFat(f, f.first_sector["big"] + 1, 0xFFFFFFFE); }, Fails::kRead},
      {"stream chain runs into a free sector",
       [](BuiltFile& f) { SetFat(f, f.first_sector["big"] + 1, 0xFFFFFFFF); }, Fails::kRead},
      {"stream starts past the end",
       [](BuiltFile& f) { SetU32(f, f.entry_offsets["big"] + 116, 0x7FFFFFFF); }, Fails::kRead},
      {"stream larger than the file",
       [](BuiltFile& f) { SetU32(f, f.entry_offsets["big"] + 120, 0xFFFFFFF0); }, Fails::kRead},
      {"small stream larger than the mini stream",
       [](BuiltFile& f) { SetU32(f, f.entry_offsets["small"] + 120, 4000); }, Fails::kRead},
      {"mini stream chain out of range",
       [](BuiltFile& f) { SetU32(f, f.entry_offsets["Root Entry"] + 116, 0x00FFFFFF); },
       Fails::kOpen},
      {"mini stream larger than the file",
       [](BuiltFile& f) { SetU32(f, f.entry_offsets["Root Entry"] + 120, 0xFFFFFFF0); },
       Fails::kOpen},
      {"huge count of table sectors", [](BuiltFile& f) { SetU32(f, 44, 0x7FFFFFFF); },
       Fails::kOpen},
      {"table sector past the end", [](BuiltFile& f) { SetU32(f, 76, 0x00FFFFFF); }, Fails::kOpen},
      {"table sector list chain past the end",
       [](BuiltFile& f) {
         // The header has room for 109 table sectors, so a count of 200 sends the reader on to the
         // list chain, whose start is then set out of range.
         SetU32(f, 44, 200);  // more table sectors than the header lists
         SetU32(f, 68, 0x00FFFFFF);
         SetU32(f, 72, 1);
       },
       Fails::kOpen},
      {"directory chain loops", [](BuiltFile& f) { SetFat(f, 1, 1); }, Fails::kOpen},
      {"directory starts past the end", [](BuiltFile& f) { SetU32(f, 48, 0x00FFFFFF); },
       Fails::kOpen},
      {"directory tree loops back to the root",
       [](BuiltFile& f) { SetU32(f, f.entry_offsets["tiny"] + 72, 0); }, Fails::kDamage},
      {"directory child past the end of the directory",
       [](BuiltFile& f) { SetU32(f, f.entry_offsets["folder"] + 76, 5000); }, Fails::kDamage},
      {"unknown sector size", [](BuiltFile& f) { f.bytes[30] = 20; }, Fails::kOpen},
      {"wrong signature", [](BuiltFile& f) { f.bytes[0] = 'X'; }, Fails::kOpen},
      {"cut inside the header", [](BuiltFile& f) { f.bytes.resize(300); }, Fails::kOpen},
      {"cut inside the streams",
       [](BuiltFile& f) { f.bytes.resize(f.SectorOffset(f.first_sector["big"]) + 1000); },
       Fails::kRead},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh file, so no damage carries over. The fixed offsets in the cases
    // assume the default 512-byte sectors.
    BuiltFile built = BuildCompoundFile(Sample());
    c.damage(built);
    zorvane::testing::ScratchFile file(built.bytes);
    auto cf = CompoundFile::Open(file.path());
    if (c.fails == Fails::kOpen) {
      ASSERT_FALSE(cf.ok());
      // The message has to hold the path, so that a user converting many files can tell which one
      // failed.
      EXPECT_NE(cf.message().find(file.path()), std::string::npos) << cf.message();
      continue;
    }
    ASSERT_TRUE(cf.ok()) << cf.message();
    if (c.fails == Fails::kDamage) {
      EXPECT_NE((*cf)->damage(), "");
      continue;
    }
    // Both streams are tried because a case may damage either one. One failure is enough, but each
    // failure must name the file.
    bool failed = false;
    for (const char* name : {"big", "small"}) {
      auto index = (*cf)->Find(CompoundFile::kRoot, name);
      ASSERT_TRUE(index);
      auto read = (*cf)->ReadStream(*index);
      if (!read.ok()) {
        failed = true;
        EXPECT_NE(read.message().find(file.path()), std::string::npos) << read.message();
      }
    }
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace zorvane::sources
