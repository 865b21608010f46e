// A new store written by PstWriter: checked by our checker, compared with what Outlook writes
// for a new file, and read by the independent readers.
#include "pst/messaging/store_writer.h"

#include <gtest/gtest.h>

#include <set>

#include "pst/messaging/pst_check.h"
#include "pst/ndb/database.h"
#include "tests/pst_writer/writer_fixture.h"

namespace zorvane::pst {
namespace {

PstCreateOptions Options(const char* name) {
  PstCreateOptions options;
  options.display_name = name;
  return options;
}

using testing::HavePypff;
using testing::HaveTool;
using testing::ScratchFolder;

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::set<Nid> NodeSet(const std::string& path) {
  std::set<Nid> nids;
  auto db = NodeDatabase::Open(path);
  EXPECT_TRUE(db.ok()) << db.message();
  if (db.ok()) {
    (void)(*db)->ForEachNode([&](const NodeEntry& e) {
      nids.insert(e.nid);
      return true;
    });
  }
  return nids;
}

std::string Create(const ScratchFolder& dir, PstCreateOptions options = {}) {
  std::string path = dir.File("new.pst");
  if (options.display_name.empty()) options.display_name = "Merged mail";
  auto writer = PstWriter::Create(path, options);
  EXPECT_TRUE(writer.ok()) << writer.message();
  if (writer.ok()) {
    EXPECT_TRUE((*writer)->Close().ok());
  }
  return path;
}

TEST(StoreWriter, NewStorePassesTheChecker) {
  ScratchFolder dir;
  for (BlockEncoding encoding : {BlockEncoding::kPermute, BlockEncoding::kNone}) {
    std::filesystem::remove(dir.File("new.pst"));
    PstCreateOptions options;
    options.encoding = encoding;
    std::string path = Create(dir, options);
    EXPECT_EQ(Joined(CheckPst(path)), "");
    auto db = NodeDatabase::Open(path);
    ASSERT_TRUE(db.ok()) << db.message();
    EXPECT_EQ((*db)->header().encoding, encoding);
    EXPECT_EQ((*db)->header().version, 23);
    EXPECT_TRUE((*db)->warnings().empty());
  }
}

TEST(StoreWriter, NeverReplacesAnExistingFile) {
  ScratchFolder dir;
  std::string path = Create(dir);
  auto again = PstWriter::Create(path, Options("Other"));
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(Joined(CheckPst(path)), "");
}

TEST(StoreWriter, HoldsOutlooksNodesForANewFile) {
  std::string outlook = std::string(ZORVANE_SAMPLES_DIR) + "/outlook-empty.pst";
  if (!std::filesystem::exists(outlook)) GTEST_SKIP() << "sample PSTs not found at " << outlook;
  ScratchFolder dir;
  std::set<Nid> ours = NodeSet(Create(dir));
  std::set<Nid> theirs = NodeSet(outlook);
  // Outlook's own bookkeeping whose format is undocumented, and a receive-folder table we do not
  // write; everything else matches node for node.
  const std::set<Nid> outlook_only = {0x62B, 0xC01, 0xE01, 0xE41, 0xEC1, 0xEE1, 0xF01, 0xF21};
  for (Nid nid : theirs) {
    if (outlook_only.count(nid) == 0) {
      EXPECT_TRUE(ours.count(nid)) << std::hex << nid;
    }
  }
  for (Nid nid : ours) EXPECT_TRUE(theirs.count(nid)) << "extra node " << std::hex << nid;
}

TEST(StoreWriter, StoreAndFoldersHaveTheRequiredProperties) {
  ScratchFolder dir;
  PstCreateOptions options;
  options.display_name = "Archiv Größe";
  options.password = "secret";
  std::string path = Create(dir, options);
  auto db = NodeDatabase::Open(path);
  ASSERT_TRUE(db.ok());
  auto node = (*db)->OpenNode(format::kNidMessageStore);
  ASSERT_TRUE(node.ok());
  auto store = PropertyContext::Open(*node);
  ASSERT_TRUE(store.ok()) << store.message();
  for (std::uint16_t id : {0x0FF9, 0x3001, 0x35E0, 0x35E3, 0x35E7, 0x67FF}) {
    EXPECT_NE(store->Find(id), nullptr) << std::hex << id;
  }
  EXPECT_EQ(Utf16LeToUtf8(store->Find(0x3001)->data), "Archiv Größe");
  // The IPM subtree's entry ID names this store's record key and node 0x8022.
  auto key = store->Find(0x0FF9)->data;
  auto eid = store->Find(0x35E0)->data;
  ASSERT_EQ(eid.size(), 24u);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), eid.begin() + 4));
  EXPECT_EQ(LoadU32(eid.data() + 20), 0x8022u);

  std::string tree;
  testing::OurTree(**db, format::kNidRootFolder, 0, &tree);
  EXPECT_EQ(tree,
            "Top of Personal Folders\n Deleted Items\nSearch Root\nSPAM Search Folder 2\n"
            "IPM_COMMON_VIEWS\n");
}

TEST(StoreWriter, StoreWithoutPasswordHasNoPasswordProperty) {
  ScratchFolder dir;
  auto db = NodeDatabase::Open(Create(dir));
  ASSERT_TRUE(db.ok());
  auto node = (*db)->OpenNode(format::kNidMessageStore);
  ASSERT_TRUE(node.ok());
  auto store = PropertyContext::Open(*node);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->Find(0x67FF), nullptr);
}

TEST(StoreWriter, IndependentReadersOpenANewStoreWithoutComplaint) {
  ScratchFolder dir;
  std::string path = Create(dir);
  if (HaveTool("pffinfo")) {
    auto r = testing::Run("pffinfo '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("unable"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Subtree, Wastbox, Common views, Finder"), std::string::npos)
        << r.output;
  }
  if (HaveTool("pffexport")) {
    auto r = testing::Run("cd '" + dir.File("") + "' && pffexport -q -t export '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::is_directory(
        dir.File("export.export/Top of Personal Folders/Deleted Items")));
  }
  if (HaveTool("lspst")) {
    auto r = testing::Run("lspst '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("rror"), std::string::npos) << r.output;
  }
  if (HavePypff()) {
    EXPECT_EQ(testing::PypffTree(path),
              "SPAM Search Folder 2\nTop of Personal Folders\n Deleted Items\nSearch Root\n"
              "IPM_COMMON_VIEWS\n");
  }
}

TEST(StoreWriter, CheckerPassesOutlooksOwnFiles) {
  std::string dir = ZORVANE_SAMPLES_DIR;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "sample PSTs not found at " << dir;
  for (const char* name : {"outlook-empty.pst", "outlook-sample1.pst", "outlook-dist-list.pst",
                           "outlook-submessage.pst", "outlook-passworded.pst"}) {
    EXPECT_EQ(Joined(CheckPst(dir + "/" + name)), "") << name;
  }
}

TEST(StoreWriter, CheckerReportsDamage) {
  std::string dir = ZORVANE_SAMPLES_DIR;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "sample PSTs not found at " << dir;
  // A third-party file with a broken header and B-tree, and one whose folder flags lie.
  std::string bad = Joined(CheckPst(dir + "/thirdparty-bad-header-crc.pst"));
  EXPECT_NE(bad.find("header checksum mismatch"), std::string::npos) << bad;
  EXPECT_NE(bad.find("fails its CRC"), std::string::npos) << bad;
  std::string chunk = Joined(CheckPst(dir + "/thirdparty-chunk.pst"));
  EXPECT_NE(chunk.find("says it has no subfolders, its table has 2"), std::string::npos) << chunk;

  // A flipped byte inside a block of a file of ours.
  ScratchFolder scratch;
  std::string path = Create(scratch);
  {
    auto file = platform::WritableFile::OpenExisting(path);
    ASSERT_TRUE(file.ok());
    auto db = NodeDatabase::Open(path);
    ASSERT_TRUE(db.ok());
    auto store = (*db)->FindNode(format::kNidMessageStore);
    ASSERT_TRUE(store.ok());
    auto block = (*db)->FindBlock(store->data_bid);
    ASSERT_TRUE(block.ok());
    std::uint8_t byte = 0x5A;
    ASSERT_TRUE(file->WriteAt(block->ref.ib + 20, std::span(&byte, 1)).ok());
  }
  std::string ours = Joined(CheckPst(path));
  EXPECT_NE(ours.find("fails its CRC"), std::string::npos) << ours;
  EXPECT_EQ(ours.rfind(path, 0), 0u) << "problems name the file";
}

// The ANSI layout (32-bit IDs, 12-byte trailers, padded map pages) gets the same page, block
// and allocation checks: Outlook's own ANSI files pass them, and damage to each is reported.
TEST(StoreWriter, CheckerChecksAnsiFiles) {
  std::string dir = ZORVANE_SAMPLES_DIR;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "sample PSTs not found at " << dir;
  for (const char* name : {"outlook-sample2-ansi.pst", "outlook-test-ansi.pst"}) {
    CheckReport clean = CheckPstReport(dir + "/" + name);
    EXPECT_EQ(Joined(clean.problems), "") << name;
    EXPECT_EQ(Joined(clean.notes), "") << name;
  }
  const std::string source = dir + "/outlook-sample2-ansi.pst";
  std::uint64_t block_ib = 0, bbt_root_ib = 0;
  {
    auto db = NodeDatabase::Open(source);
    ASSERT_TRUE(db.ok()) << db.message();
    ASSERT_EQ((*db)->header().format, FileFormat::kAnsi);
    auto store = (*db)->FindNode(format::kNidMessageStore);
    ASSERT_TRUE(store.ok());
    auto block = (*db)->FindBlock(store->data_bid);
    ASSERT_TRUE(block.ok());
    block_ib = block->ref.ib;
    bbt_root_ib = (*db)->header().bbt_root.ib;
  }
  // The first AMap's bit for the 64 bytes at `ib`; ANSI map bits start after 4 bytes of padding.
  auto amap_bit = [](std::uint64_t ib) {
    std::uint64_t slot = (ib - 0x4400) / 64;
    return std::pair<std::uint64_t, std::uint8_t>{0x4400 + 4 + slot / 8,
                                                  static_cast<std::uint8_t>(0x80 >> (slot % 8))};
  };
  const struct {
    const char* what;
    std::uint64_t offset;
    std::uint8_t xor_mask;
    const char* problem;
  } cases[] = {
      {"a byte of a block", block_ib + 3, 0x5A, "fails its CRC"},
      {"a byte of the block B-tree root", bbt_root_ib + 1, 0x5A, "fails its CRC"},
      {"a block's bit in the AMap", amap_bit(block_ib).first, amap_bit(block_ib).second,
       "is in use but free in its AMap"},
  };
  ScratchFolder scratch;
  for (const auto& c : cases) {
    const std::string path = scratch.File(std::string(c.what) + ".pst");
    std::filesystem::copy_file(source, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    {
      auto file = platform::WritableFile::OpenExisting(path);
      ASSERT_TRUE(file.ok());
      std::uint8_t byte = 0;
      ASSERT_TRUE(file->ReadAt(c.offset, std::span(&byte, 1)).ok());
      byte ^= c.xor_mask;
      ASSERT_TRUE(file->WriteAt(c.offset, std::span(&byte, 1)).ok());
    }
    std::string problems = Joined(CheckPst(path));
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.what << ":\n" << problems;
  }
}

}  // namespace
}  // namespace zorvane::pst
