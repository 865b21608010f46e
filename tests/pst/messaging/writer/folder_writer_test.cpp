// Folders written by PstWriter and large values written through the node database, read back by
// our reader and by python3-pypff.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/property_value.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/support/readers.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using testing::Joined;
using testing::NamedStore;
using zorvane::testing::TestFolder;

// An indented listing in a form that does not depend on the order of siblings.
std::string Canonical(const std::string& listing) {
  struct Item {
    std::string name;
    std::vector<Item> kids;
    std::string Text() const {
      // Sorting the rendered children, not just their names, also puts siblings of equal name in a
      // fixed order, by what lies below them.
      std::vector<std::string> parts;
      for (const Item& k : kids) parts.push_back(k.Text());
      std::sort(parts.begin(), parts.end());
      std::string s = name + "{";
      for (const auto& p : parts) s += p + ",";
      return s + "}";
    }
  };
  Item root;
  std::vector<Item*> stack{&root};
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t depth = line.find_first_not_of(' ');
    if (depth == std::string::npos) continue;
    // Cuts the stack back to this line's parent: after a line at depth 2 it holds four entries,
    // and a line at depth 1 leaves two, the root and the last item at depth 0. The cut also keeps
    // the pointers valid, since the push_back into kids may move the earlier siblings and none of
    // them is still on the stack.
    stack.resize(std::min(stack.size(), depth + 1));
    if (stack.size() != depth + 1) return "bad listing";
    stack.back()->kids.push_back({line.substr(depth), {}});
    stack.push_back(&stack.back()->kids.back());
  }
  return root.Text();
}

TEST(FolderWriter, ManyNestedFoldersReadBackIdentically) {
  TestFolder dir;
  std::string path = dir.File("folders.pst");
  auto writer = PstWriter::Create(path, NamedStore("Folders"));
  ASSERT_TRUE(writer.ok()) << writer.message();
  PstWriter& w = **writer;

  // 2,000 folders up to 20 levels deep; names with letters outside ASCII, and siblings whose
  // names differ only in case.
  static const char* kNames[] = {
      "Posteingang", "Rechnungen 2024", "Ärger",    "Überweisungen", "Çà et là",
      "Заказы",      "メール",          "Ελληνικά", "mail",          "MAIL"};
  // The standard fixes the output of mt19937, and the plain modulo below adds nothing that varies
  // by library, so every run builds the same tree.
  std::mt19937 random(42);
  struct Made {
    Nid nid;
    int depth;
  };
  std::vector<Made> made{{w.ipm_subtree(), 0}};
  // A new store already has this folder, so it comes before those created here; the comparison
  // with our reader is exact, order included.
  std::string expected = " Deleted Items\n";
  std::map<Nid, std::vector<std::pair<std::string, Nid>>> children;
  for (int i = 0; i < 2000; ++i) {
    // The redraw below must end, because made[0], the subtree itself, stays at depth 0.
    Made parent = made[random() % made.size()];
    while (parent.depth >= 20) parent = made[random() % made.size()];
    // The first 20 of every 50 folders go under the folder made just before, unless that one is at
    // depth 20. From i = 0 to 19 this gives depths 1 to 20, so the depth expected below is reached
    // whatever the random numbers are.
    if (i % 50 < 20 && made.back().depth < 20) parent = made.back();  // deep chains
    // The pair i % 10 and i / 10 makes each name unique: i = 23 gives "Überweisungen 2", while 8
    // and 9 give "mail 0" and "MAIL 0".
    std::string name = std::string(kNames[i % 10]) + " " + std::to_string(i / 10);
    auto nid = w.CreateFolder(parent.nid, name, i % 7 == 0 ? "IPF.Contact" : "IPF.Note");
    ASSERT_TRUE(nid.ok()) << nid.message();
    made.push_back({*nid, parent.depth + 1});
    children[parent.nid].emplace_back(name, *nid);
    // Commits at i = 0, 400, 800, 1200 and 1600, so later folders are added to a hierarchy that is
    // already partly committed.
    if (i % 400 == 0) {
      ASSERT_TRUE(w.Commit().ok());
    }
  }
  int deepest = 0;
  for (const Made& m : made) deepest = std::max(deepest, m.depth);
  EXPECT_EQ(deepest, 20);
  // Looking up a leaf in children inserts an empty list, which is harmless during the outer loops
  // because a std::map insertion leaves references to other entries valid.
  std::function<void(Nid, int)> list = [&](Nid nid, int depth) {
    for (const auto& [name, child] : children[nid]) {
      expected += std::string(depth, ' ') + name + "\n";
      list(child, depth + 1);
    }
  };
  list(w.ipm_subtree(), 1);
  ASSERT_TRUE(w.Close().ok());

  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
  auto db = NodeDatabase::Open(path);
  ASSERT_TRUE(db.ok()) << db.message();
  std::string ours;
  testing::OurTree(**db, w.ipm_subtree(), 1, &ours);
  EXPECT_EQ(ours, expected);  // our reader sees the hierarchy tables in creation order
  if (zorvane::testing::HavePypff()) {
    std::string theirs = testing::PypffTree(path);
    std::string top = "SPAM Search Folder 2\nTop of Personal Folders\n";
    ASSERT_EQ(theirs.rfind(top, 0), 0u) << theirs.substr(0, 200);
    std::string subtree = theirs.substr(top.size());
    // The newline in front matches only an unindented "Search Root", and the + 1 keeps the line
    // end of the last subtree line. Without a match, npos + 1 wraps to 0 and the subtree becomes
    // empty.
    subtree = subtree.substr(0, subtree.find("\nSearch Root\n") + 1);
    EXPECT_EQ(Canonical(subtree), Canonical(expected));
  }
}

TEST(FolderWriter, ParentsKnowTheirSubfolders) {
  TestFolder dir;
  std::string path = dir.File("flags.pst");
  auto writer = PstWriter::Create(path, NamedStore("Flags"));
  ASSERT_TRUE(writer.ok());
  auto inbox = (*writer)->CreateFolder((*writer)->ipm_subtree(), "Inbox");
  ASSERT_TRUE(inbox.ok());
  ASSERT_TRUE((*writer)->Commit().ok());
  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");  // committed with no subfolder yet
  auto sub = (*writer)->CreateFolder(*inbox, "Sub");
  ASSERT_TRUE(sub.ok());
  ASSERT_TRUE((*writer)->Close().ok());
  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
  auto db = NodeDatabase::Open(path);
  ASSERT_TRUE(db.ok());
  auto node = (*db)->OpenNode(*inbox);
  ASSERT_TRUE(node.ok());
  auto pc = PropertyContext::Open(*node);
  ASSERT_TRUE(pc.ok());
  ASSERT_NE(pc->Find(0x360A), nullptr);
  EXPECT_EQ(pc->Find(0x360A)->data[0], 1);
  // Inbox was created without a class argument, so this is the default class.
  EXPECT_EQ(Utf16LeToUtf8(pc->Find(0x3613)->data), "IPF.Note");
}

TEST(FolderWriter, RejectsAnUnknownParent) {
  TestFolder dir;
  std::string path = dir.File("bad.pst");
  auto writer = PstWriter::Create(path, NamedStore("Bad"));
  ASSERT_TRUE(writer.ok());
  auto nid = (*writer)->CreateFolder(0x12345622, "Orphan");
  ASSERT_FALSE(nid.ok());
  EXPECT_NE(nid.message().find(path), std::string::npos) << nid.message();
  // Unlike the parent above, 0x2223 exists in a new store, so this refusal depends on the kind of
  // parent.
  auto spam = (*writer)->CreateFolder(0x2223, "Under a search folder");
  EXPECT_FALSE(spam.ok());
  // The refused calls must leave the writer usable and no trace that the strict check would
  // report.
  ASSERT_TRUE((*writer)->Close().ok());
  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
}

// Values of every size class: inline, in the heap, in a subnode in one block, under an XBLOCK,
// under an XXBLOCK, and streamed.
TEST(FolderWriter, PropertyValuesOfEverySizeReadBack) {
  TestFolder dir;
  std::string path = dir.File("values.pst");
  auto writer = PstWriter::Create(path, NamedStore("Values"));
  ASSERT_TRUE(writer.ok());
  NodeDatabaseWriter& db = (*writer)->database();
  // Neighbouring stretches of 8176 bytes start 17 apart: 31 * 8176 is 16 modulo 256, and i / 8176
  // adds 1. Swapped neighbours therefore show up, and a start value returns only after 256
  // stretches, not 16.
  auto pattern = [](std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i)
      v[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 8176);
    return v;
  };
  // 1024 and 1025, like 8176 and 8177, sit on either side of a limit. The low byte of each ID is
  // the seed, so mixed-up values differ too.
  const std::vector<std::pair<std::uint16_t, std::size_t>> sizes = {
      {0x6001, 0},    {0x6002, 100},  {0x6003, 1024},   {0x6004, 1025},
      {0x6005, 8176}, {0x6006, 8177}, {0x6007, 300000}, {0x6008, 9 << 20}};
  PropertyBag bag;
  bag.SetInt32(0x6000, 0xDEADBEEF);
  for (const auto& [id, size] : sizes)
    bag.SetBinary(id, pattern(size, static_cast<std::uint8_t>(id)));
  DataTreeWriter stream(&db);
  auto streamed = pattern(100000, 7);
  // Pieces of 777 bytes do not line up with 8176-byte blocks, so some straddle a boundary; the
  // last of the 129 has 544 bytes.
  for (std::size_t at = 0; at < streamed.size(); at += 777) {
    ASSERT_TRUE(stream
                    .Append(std::span(streamed).subspan(
                        at, std::min<std::size_t>(777, streamed.size() - at)))
                    .ok());
  }
  auto tree = stream.Finish();
  ASSERT_TRUE(tree.ok()) << tree.message();
  // The streamed bytes are already in the database, so the bag takes the finished tree instead of
  // a copy.
  bag.SetWritten(MakeTag(0x6009, prop_type::kBinary), *tree);
  auto contents = WritePropertyContext(&db, bag);
  ASSERT_TRUE(contents.ok()) << contents.message();
  Nid nid = db.AllocateNid(format::kNidTypeInternal);
  ASSERT_TRUE(db.PutNode({nid, contents->data, contents->subnodes, 0}).ok());
  ASSERT_TRUE((*writer)->Close().ok());

  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
  auto reader = NodeDatabase::Open(path);
  ASSERT_TRUE(reader.ok());
  auto node = (*reader)->OpenNode(nid);
  ASSERT_TRUE(node.ok());
  auto pc = PropertyContext::Open(*node);
  ASSERT_TRUE(pc.ok()) << pc.message();
  EXPECT_EQ(LoadU32(pc->Find(0x6000)->data.data()), 0xDEADBEEFu);
  // A failed ASSERT leaves only this lambda, so the remaining IDs are still checked.
  auto check = [&](std::uint16_t id, const std::vector<std::uint8_t>& want) {
    const PropertyValue* v = pc->Find(id);
    ASSERT_NE(v, nullptr) << std::hex << id;
    auto got = ReadValue(*node, *v, 64 << 20);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_TRUE(*got == want) << std::hex << id << " size " << got->size();
  };
  for (const auto& [id, size] : sizes) check(id, pattern(size, static_cast<std::uint8_t>(id)));
  check(0x6009, streamed);
  // Outlook keeps values of up to 1 KB in the heap and moves larger ones to subnodes.
  for (const auto& [id, size] : sizes) {
    EXPECT_EQ(pc->Find(id)->in_subnode(), size > 1024) << std::hex << id;
  }
}

}  // namespace
}  // namespace zorvane::pst
