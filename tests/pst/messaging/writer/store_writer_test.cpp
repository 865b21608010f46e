// A new store written by PstWriter: checked by our checker, compared with what Outlook writes
// for a new file, and read by the independent readers.
#include "pst/messaging/store_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pst/messaging/named_properties.h"
#include "pst/messaging/pst_check.h"
#include "pst/ndb/crc.h"
#include "pst/ndb/database.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using testing::HaveTool;
using testing::Joined;
using testing::NamedStore;
using zorvane::testing::HavePypff;
using zorvane::testing::TestFolder;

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

std::string Create(const TestFolder& dir, PstCreateOptions options = {}) {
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
  TestFolder dir;
  for (BlockEncoding encoding : {BlockEncoding::kPermute, BlockEncoding::kNone}) {
    std::filesystem::remove(dir.File("new.pst"));
    PstCreateOptions options;
    options.encoding = encoding;
    std::string path = Create(dir, options);
    EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
    auto db = NodeDatabase::Open(path);
    ASSERT_TRUE(db.ok()) << db.message();
    EXPECT_EQ((*db)->header().encoding, encoding);
    EXPECT_EQ((*db)->header().version, 23);
    EXPECT_TRUE((*db)->warnings().empty());
  }
}

TEST(StoreWriter, NeverReplacesAnExistingFile) {
  TestFolder dir;
  std::string path = Create(dir);
  auto again = PstWriter::Create(path, NamedStore("Other"));
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
}

// The tags of a property context, as "id type" strings.
std::set<std::string> Tags(const NodeDatabase& db, Nid nid) {
  std::set<std::string> tags;
  auto node = db.OpenNode(nid);
  if (!node.ok()) return {"(no node)"};
  auto pc = PropertyContext::Open(*node);
  if (!pc.ok()) return {"(no property context)"};
  for (const PropertyValue& v : pc->values()) tags.insert(HexNumber(MakeTag(v.id, v.type)));
  return tags;
}

// A table's columns as "tag@offset/size/bit" strings.
std::vector<std::string> Columns(const NodeDatabase& db, Nid nid) {
  auto node = db.OpenNode(nid);
  if (!node.ok()) return {"(no node)"};
  auto tc = TableContext::Open(*node);
  if (!tc.ok()) return {"(no table context)"};
  std::vector<std::string> out;
  for (const ColumnDescription& c : tc->columns()) {
    out.push_back(HexNumber(c.tag) + "@" + std::to_string(c.offset) + "/" + std::to_string(c.size) +
                  "/" + std::to_string(c.cell_bit));
  }
  return out;
}

// A new store holds what a new Outlook store holds: the same nodes (and so node types), the
// same table templates and the same store and folder property tags. What stays different, and
// why, is listed here.
TEST(StoreWriter, MatchesOutlooksNewFile) {
  std::string outlook = zorvane::testing::SamplePath("outlook-empty.pst");
  if (!std::filesystem::exists(outlook)) GTEST_SKIP() << "sample PSTs not found at " << outlook;
  TestFolder dir;
  const std::string path = Create(dir);
  std::set<Nid> ours = NodeSet(path);
  std::set<Nid> theirs = NodeSet(outlook);
  // 0xE01: an index of the store's messages (other Outlook files list their message NIDs in it),
  // which an empty copy would contradict once messages arrive. 0xEE1: per-folder state naming
  // Outlook's own folders, seen in this file only. 0xF01: a GUID and a time of this particular
  // file. None is documented; all are missing from some Outlook-written files.
  const std::set<Nid> outlook_only = {0xE01, 0xEE1, 0xF01};
  for (Nid nid : theirs) {
    if (outlook_only.count(nid) == 0) {
      EXPECT_TRUE(ours.count(nid)) << "missing node " << std::hex << nid;
    }
  }
  for (Nid nid : ours) EXPECT_TRUE(theirs.count(nid)) << "extra node " << std::hex << nid;

  auto mine = NodeDatabase::Open(path);
  auto outlooks = NodeDatabase::Open(outlook);
  ASSERT_TRUE(mine.ok() && outlooks.ok());
  for (Nid nid : {format::kNidHierarchyTableTemplate, format::kNidContentsTableTemplate,
                  format::kNidAssocContentsTableTemplate, format::kNidSearchContentsTableTemplate,
                  Nid{0x64C}, format::kNidAttachmentTable, format::kNidRecipientTable,
                  format::kNidSearchTableIndex, Nid{0x6D7}, Nid{0x6F8}, Nid{0x62B}}) {
    EXPECT_EQ(Columns(**mine, nid), Columns(**outlooks, nid)) << "table " << std::hex << nid;
  }
  // 0x66FC on the store: a number seen in this file only (not in other Outlook-written ones),
  // unlike any count the store has.
  std::set<std::string> store_tags = Tags(**outlooks, format::kNidMessageStore);
  store_tags.erase(HexNumber(0x66FC0003));
  EXPECT_EQ(Tags(**mine, format::kNidMessageStore), store_tags);
  // Root, top of the personal folders, search root, Deleted Items, IPM_COMMON_VIEWS, spam search
  // folder: the same NIDs in both files.
  for (Nid nid : {Nid{0x122}, Nid{0x8022}, Nid{0x8042}, Nid{0x8062}, Nid{0x8082}, Nid{0x2223}}) {
    EXPECT_EQ(Tags(**mine, nid), Tags(**outlooks, nid)) << "folder " << std::hex << nid;
  }
  // The name-to-ID map starts as Outlook's does.
  auto our_names = NamedPropertyMap::Load(**mine);
  auto their_names = NamedPropertyMap::Load(**outlooks);
  ASSERT_TRUE(our_names.ok() && their_names.ok());
  ASSERT_EQ(our_names->entries().size(), their_names->entries().size());
  for (std::size_t i = 0; i < our_names->entries().size(); ++i) {
    EXPECT_EQ(our_names->entries()[i].Describe(), their_names->entries()[i].Describe());
    EXPECT_EQ(our_names->entries()[i].id, their_names->entries()[i].id);
  }
  // The receive-folder table and the folder map are Outlook's byte for byte.
  for (Nid nid : {Nid{0x62B}, Nid{0xC01}}) {
    auto a = (*mine)->OpenNode(nid);
    auto b = (*outlooks)->OpenNode(nid);
    ASSERT_TRUE(a.ok() && b.ok()) << std::hex << nid;
    auto da = a->OpenData();
    auto db = b->OpenData();
    ASSERT_TRUE(da.ok() && db.ok());
    EXPECT_EQ(*da->ReadAll(1 << 16), *db->ReadAll(1 << 16)) << std::hex << nid;
  }
}

TEST(StoreWriter, StoreAndFoldersHaveTheRequiredProperties) {
  TestFolder dir;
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

TEST(StoreWriter, StoreWithoutPasswordHasAZeroPassword) {
  TestFolder dir;
  auto db = NodeDatabase::Open(Create(dir));
  ASSERT_TRUE(db.ok());
  auto node = (*db)->OpenNode(format::kNidMessageStore);
  ASSERT_TRUE(node.ok());
  auto store = PropertyContext::Open(*node);
  ASSERT_TRUE(store.ok());
  // As Outlook writes it: readers take a zero CRC for no password.
  ASSERT_NE(store->Find(0x67FF), nullptr);
  EXPECT_EQ(LoadU32(store->Find(0x67FF)->data.data()), 0u);
}

TEST(StoreWriter, IndependentReadersOpenANewStoreWithoutComplaint) {
  TestFolder dir;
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
  TestFolder scratch;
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

// Outlook itself leaves a header free-space total unlike its maps, and ANSI files that end
// inside a map section: plain check notes them, strict check (for our files) reports them. Strict
// check also holds a file to Outlook's layout of a new store, which Outlook's older files miss.
TEST(StoreWriter, StrictCheckHoldsOurFilesToMore) {
  std::string dir = ZORVANE_SAMPLES_DIR;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "sample PSTs not found at " << dir;
  TestFolder scratch;
  // Changes one little-endian header field and sets the header's checksums again.
  auto patch = [&](const std::string& from, const std::string& name, std::size_t offset,
                   std::size_t width, std::int64_t delta) {
    const std::string path = scratch.File(name);
    std::filesystem::copy_file(from, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    auto file = platform::WritableFile::OpenExisting(path);
    EXPECT_TRUE(file.ok());
    std::vector<std::uint8_t> header(format::kHeaderSize);
    EXPECT_TRUE(file->ReadAt(0, header).ok());
    std::uint64_t value = width == 8 ? LoadU64(&header[offset]) : LoadU32(&header[offset]);
    value += static_cast<std::uint64_t>(delta);
    if (width == 8) {
      StoreU64(&header[offset], value);
    } else {
      StoreU32(&header[offset], static_cast<std::uint32_t>(value));
    }
    StoreU32(&header[4], ComputeCrc(std::span(header).subspan(format::kCrcCoveredStart,
                                                              format::kCrcPartialLength)));
    if (header[10] >= 23) {  // Unicode: the full checksum too
      StoreU32(&header[524], ComputeCrc(std::span(header).subspan(format::kCrcCoveredStart,
                                                                  format::kCrcFullLength)));
    }
    EXPECT_TRUE(file->WriteAt(0, header).ok());
    return path;
  };
  const struct {
    std::string path;
    const char* lapse;
  } lapses[] = {
      // cbAMapFree of a Unicode file of ours, 64 bytes more than the maps hold.
      {patch(Create(scratch), "free.pst", 200, 8, 64), "free bytes, the header says"},
      // ibFileEof of an ANSI file of Outlook's, 64 bytes short of its section end.
      {patch(dir + "/outlook-sample2-ansi.pst", "eof.pst", 168, 4, -64),
       "is not at the end of an AMap section"},
  };
  for (const auto& c : lapses) {
    CheckReport plain = CheckPstReport(c.path);
    EXPECT_EQ(Joined(plain.problems), "") << c.path;
    EXPECT_NE(Joined(plain.notes).find(c.lapse), std::string::npos) << Joined(plain.notes);
    EXPECT_NE(Joined(CheckPst(c.path, {.strict = true})).find(c.lapse), std::string::npos);
  }

  // Outlook's file of an older version: messages rewritten with their records at 0x60, and
  // internal nodes of today's new stores missing.
  const std::string old = dir + "/outlook-dist-list.pst";
  EXPECT_EQ(Joined(CheckPst(old)), "");
  const std::string strict = Joined(CheckPst(old, {.strict = true}));
  EXPECT_NE(strict.find("records are at HID 0x60, not at 0x40"), std::string::npos) << strict;
  EXPECT_NE(strict.find("the node 0xf21 that every new Outlook store has is missing"),
            std::string::npos)
      << strict;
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
  TestFolder scratch;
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
