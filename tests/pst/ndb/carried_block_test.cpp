// The CRC against its definition and the samples, and data blocks carried from one file to
// another without decoding: every pair of encodings, and a damaged source block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pst/messaging/message_writer.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_copy.h"
#include "pst/ndb/block.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/database.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using pst::testing::MessageWithAttachedData;
using pst::testing::OnlyAttachmentData;
using zorvane::testing::SamplePath;
using zorvane::testing::TestFolder;

// The format's CRC bit by bit: reflected 0xEDB88320, the register starting at the seed, no
// final inversion.
std::uint32_t BitwiseCrc(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  // Each step looks at the lowest bit: when it is set, it is shifted out and the polynomial is
  // folded in, so a register of 1 becomes 0xEDB88320; otherwise the register just shifts right. A
  // zero byte leaves a zero register at zero, which is why the test also runs with other seeds.
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

TEST(Crc, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  // Large enough for the longest case at the largest offset: 5 + 100,003 = 100,008 bytes, so
  // subspan stays in range.
  std::vector<std::uint8_t> data(100'010);
  std::uint32_t x = 12345;
  // A linear congruential generator with a fixed start, so each run sees the same bytes. The
  // unsigned product wraps by design, and the top byte is taken because the low bits of such a
  // generator repeat soon.
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  for (std::size_t length :
       {0, 1, 3, 7, 8, 15, 16, 17, 63, 64, 65, 255, 496, 4096, 8176, 100'003}) {
    for (std::size_t offset : {0, 1, 5}) {
      for (std::uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        auto bytes = std::span<const std::uint8_t>(data).subspan(offset, length);
        EXPECT_EQ(ComputeCrc(bytes, seed), BitwiseCrc(bytes, seed))
            << length << " bytes at " << offset << ", seed " << seed;
      }
    }
  }
  // With no bytes the seed must come back unchanged, which also shows that no final inversion is
  // applied.
  for (std::uint32_t seed : {0u, 0x12345678u}) EXPECT_EQ(ComputeCrc({}, seed), seed);
  const std::string text = "123456789";
  std::span check(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The usual CRC-32 inverts at the start and at the end. The all-ones seed and the ~ supply both
  // here, giving the standard check value for "123456789".
  EXPECT_EQ(~ComputeCrc(check, 0xFFFFFFFF), 0xCBF43926u);
}

TEST(Crc, MatchesEveryBlockTrailerOfTheSamples) {
  ZORVANE_REQUIRE_SAMPLES();
  for (const char* name : {"outlook-sample1.pst", "outlook-sample2-ansi.pst",
                           "outlook-dist-list.pst", "thirdparty-chunk.pst"}) {
    auto db = NodeDatabase::Open(SamplePath(name));
    ASSERT_TRUE(db.ok()) << db.message();
    std::size_t blocks = 0, mismatches = 0;
    const format::Layout& l = (*db)->layout();
    Status walked = (*db)->ForEachBlock([&](const BlockEntry& e) {
      // The whole image on disk is read, not just e.size bytes, because the trailer is parsed from
      // the same span.
      auto image = (*db)->file().Bytes(e.ref.ib, format::BlockSizeOnDisk(l, e.size));
      if (image.empty()) return false;
      ++blocks;
      // The CRC covers only the first e.size bytes; padding and the trailer stay out of it.
      if (ComputeCrc(image.first(e.size)) != ParseBlockTrailer(image, l).crc) ++mismatches;
      return true;
    });
    ASSERT_TRUE(walked.ok()) << walked.message();
    // Without a lower bound on the count, a walk that saw no blocks would pass with zero
    // mismatches.
    EXPECT_GT(blocks, 10u) << name;
    EXPECT_EQ(mismatches, 0u) << name;
  }
}

// A source store written by this library with one message whose attachment spans several
// blocks; returns the root BID of the attachment's data.
Bid WriteSource(const std::string& path, BlockEncoding encoding,
                const std::vector<std::uint8_t>& content) {
  PstCreateOptions options;
  options.display_name = "Source";
  options.encoding = encoding;
  auto writer = PstWriter::Create(path, options);
  EXPECT_TRUE(writer.ok()) << writer.message();
  // The ASSERT macros need a function returning void, so the failure is recorded by EXPECT and the
  // function leaves by hand before the writer is used.
  if (!writer.ok()) return 0;
  // The data goes in before the message, since the message is built with the BID that Finish
  // returns.
  DataTreeWriter data(&(*writer)->database());
  EXPECT_TRUE(data.Append(content).ok());
  auto bid = data.Finish();
  EXPECT_TRUE(bid.ok()) << bid.message();
  EXPECT_TRUE(
      WriteNewMessage(**writer, (*writer)->ipm_subtree(), MessageWithAttachedData("carried", *bid))
          .ok());
  EXPECT_TRUE((*writer)->Close().ok());
  return *bid;
}

// The attachment data of the store's only message, as our reader gives it.
std::vector<std::uint8_t> AttachmentData(const Store& store) {
  auto top = store.OpenRootFolder();
  std::vector<Nid> ids;
  std::vector<Folder> pending{*top};
  // A depth-first walk with its own stack that ends after the first folder holding messages. The
  // folder is copied out before pop_back, which destroys the element.
  while (!pending.empty() && ids.empty()) {
    Folder f = pending.back();
    pending.pop_back();
    const auto messages = f.MessageIds(false);
    const auto subfolders = f.SubfolderIds();
    EXPECT_TRUE(messages.ok() && subfolders.ok());
    if (!messages.ok() || !subfolders.ok()) return {};
    for (Nid id : *messages) ids.push_back(id);
    for (Nid id : *subfolders) pending.push_back(*store.OpenFolder(id));
  }
  EXPECT_EQ(ids.size(), 1u);
  if (ids.empty()) return {};
  auto message = store.OpenMessage(ids[0]);
  EXPECT_TRUE(message.ok()) << message.message();
  if (!message.ok()) return {};
  return OnlyAttachmentData(*message);
}

Result<StoreCopyResult> CopyInto(const Store& source, const std::string& path,
                                 BlockEncoding encoding) {
  PstCreateOptions options;
  options.display_name = "Target";
  options.encoding = encoding;
  auto writer = PstWriter::Create(path, options);
  if (!writer.ok()) return writer.status();
  auto copied = CopyStoreContents(source, **writer);
  // The writer is closed whether or not the copy succeeded. A failed close takes precedence;
  // otherwise the caller gets the copy's own result or error.
  if (Status s = (*writer)->Close(); !s.ok()) return s;
  return copied;
}

std::vector<std::uint8_t> Content(std::size_t size) {
  std::vector<std::uint8_t> content(size);
  // 131 * i alone would repeat every 256 bytes; the i / 977 term shifts the pattern as it goes.
  // Full leaves of 8176 bytes therefore begin with different values, 0, 216, 176 and 137 for the
  // first four, so leaves swapped in a copy would show.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
  return content;
}

TEST(CarriedBlocks, EveryPairOfEncodingsCopiesTheDataExactly) {
  TestFolder scratch;
  // Full blocks and a short last one (carried one to one), and a value of one short block.
  for (std::size_t size : {3 * 8176 + 100, 500}) {
    for (BlockEncoding from : {BlockEncoding::kNone, BlockEncoding::kPermute}) {
      for (BlockEncoding to : {BlockEncoding::kNone, BlockEncoding::kPermute}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, encoding " +
                     std::to_string(static_cast<int>(from)) + " into " +
                     std::to_string(static_cast<int>(to)));
        const std::string source_path = scratch.File("source.pst");
        const std::string target_path = scratch.File("target.pst");
        // Both names are reused in each round, so the files of the round before are removed first.
        std::filesystem::remove(source_path);
        std::filesystem::remove(target_path);
        const auto content = Content(size);
        WriteSource(source_path, from, content);
        auto source = Store::Open(source_path);
        ASSERT_TRUE(source.ok()) << source.message();
        auto copied = CopyInto(**source, target_path, to);
        ASSERT_TRUE(copied.ok()) << copied.message();
        EXPECT_EQ(copied->messages, 1u);
        auto target = Store::Open(target_path);
        ASSERT_TRUE(target.ok()) << target.message();
        EXPECT_EQ(AttachmentData(**target), content);
        EXPECT_EQ(CheckPst(target_path, {.strict = true}), std::vector<std::string>{});
      }
    }
  }
}

// Changes one byte of the source file in place.
void DamageByte(const std::string& path, std::uint64_t offset) {
  // Opening for both input and output keeps the existing contents; output alone would truncate the
  // file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  file.get(c);
  // Reading moved the position on by one, and a file stream needs a seek between a read and a
  // write.
  file.seekp(static_cast<std::streamoff>(offset));
  // XOR with a nonzero constant changes the byte whatever it held: 0x00 becomes 0x5A.
  file.put(static_cast<char>(c ^ 0x5A));
}

TEST(CarriedBlocks, ADamagedSourceBlockTakesTheCheckedWay) {
  TestFolder scratch;
  // 32,714 bytes: four full leaves and a fifth of 10 bytes.
  const auto content = Content(4 * 8176 + 10);
  struct Case {
    const char* what;
    std::uint64_t at;    // offset into the second leaf's image; data, CRC or BID
    bool copy_succeeds;  // a bad CRC is noted and the data taken as read; a bad trailer fails
  };
  // A full leaf has 8176 data bytes, so its CRC lies at 8180 and its BID at 8184 in the image.
  const Case cases[] = {
      {"a data byte", 100, true},
      {"the CRC", 8176 + 4, true},
      {"the trailer's BID", 8176 + 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source_path = scratch.File("source.pst");
    const std::string target_path = scratch.File("target.pst");
    std::filesystem::remove(source_path);
    std::filesystem::remove(target_path);
    const Bid root = WriteSource(source_path, BlockEncoding::kPermute, content);
    std::uint64_t leaf_ib = 0;
    {
      auto db = NodeDatabase::Open(source_path);
      ASSERT_TRUE(db.ok()) << db.message();
      auto tree = DataTree::Open(**db, root);
      ASSERT_TRUE(tree.ok()) << tree.message();
      ASSERT_EQ(tree->block_count(), 5u);
      // Index 1 is the second leaf, a full one, as the offsets in the cases require. The enclosing
      // block ends the reader's life before the file is changed.
      leaf_ib = (*db)->FindBlock(tree->block_id(1))->ref.ib;
    }
    DamageByte(source_path, leaf_ib + c.at);
    auto source = Store::Open(source_path);
    ASSERT_TRUE(source.ok()) << source.message();
    // What the reader makes of the damaged store is the yardstick for the copy, and is compared
    // only where the copy should succeed.
    const auto as_read = AttachmentData(**source);
    auto copied = CopyInto(**source, target_path, BlockEncoding::kPermute);
    // A message that can't be copied is listed in the result's failures, so the call itself
    // succeeds in the third case too.
    ASSERT_TRUE(copied.ok()) << copied.message();
    auto target = Store::Open(target_path);
    ASSERT_TRUE(target.ok()) << target.message();
    if (c.copy_succeeds) {
      EXPECT_EQ(copied->messages, 1u);
      // Only the size is compared with the original: damage at 100 in the second leaf alters byte
      // 8176 + 100 = 8276 of the content.
      EXPECT_EQ(as_read.size(), content.size());
      EXPECT_EQ(AttachmentData(**target), as_read);
      bool noted = false;
      for (const std::string& w : (*source)->database().warnings()) {
        noted = noted || w.find("checksum mismatch") != std::string::npos;
      }
      EXPECT_TRUE(noted);
    } else {
      EXPECT_EQ(copied->messages, 0u);
      // This one must stop the test on failure, since the next line reads element 0.
      ASSERT_EQ(copied->failures.size(), 1u);
      EXPECT_NE(copied->failures[0].find("names another block"), std::string::npos)
          << copied->failures[0];
    }
    // Whatever the source held, the copy's own blocks carry CRCs of what they hold.
    EXPECT_EQ(CheckPst(target_path, {.strict = true}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zorvane::pst
