// A folder's contents table written commit after commit as it grows past what is held in memory:
// every commit leaves a file the strict checker passes whose table lists exactly the folder's
// messages, with a message replaced in the middle of the run and commits falling between rows.
// Read back by our reader and by python3-pypff.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pst/ltp/property_context_writer.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/property_ids.h"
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

// The subject of message `i`: now and then one too long for the table's heap.
std::string SubjectOf(int i) {
  std::string s = "Message " + std::to_string(i);
  if (i % 397 == 5) s += " " + std::string(700, 'x');  // over 1 KB in UTF-16
  return s;
}

NewMessage MakeMessage(const std::string& subject, bool unread) {
  NewMessage m;
  m.properties.SetString(prop_id::kMessageClass, "IPM.Note");
  m.properties.SetString(prop_id::kSubject, subject);
  m.properties.SetInt32(prop_id::kMessageFlags, unread ? 0 : 1);
  return m;
}

// Row ID -> subject of every row of the folder's contents table, read with our reader.
std::map<Nid, std::string> TableSubjects(const std::string& path, Nid folder) {
  std::map<Nid, std::string> out;
  auto db = NodeDatabase::Open(path);
  EXPECT_TRUE(db.ok()) << db.message();
  if (!db.ok()) return out;
  auto node = (*db)->OpenNode(format::SiblingNid(folder, format::kNidTypeContentsTable));
  EXPECT_TRUE(node.ok()) << node.message();
  if (!node.ok()) return out;
  auto table = TableContext::Open(*node);
  EXPECT_TRUE(table.ok()) << table.message();
  if (!table.ok()) return out;
  for (std::size_t r = 0; r < table->row_count(); ++r) {
    auto row = table->ReadRow(r);
    EXPECT_TRUE(row.ok()) << row.message();
    if (!row.ok()) break;
    std::string subject;
    for (const PropertyValue& v : row->values) {
      if (v.id != prop_id::kSubject) continue;
      if (v.in_subnode()) {
        auto bytes = ReadValue(table->node(), v, 1 << 20);
        if (bytes.ok()) subject = Utf16LeToUtf8(*bytes);
      } else {
        subject = Utf16LeToUtf8(v.data);
      }
    }
    EXPECT_TRUE(out.emplace(row->row_id, subject).second) << "row ID listed twice";
  }
  return out;
}

// A store's options with commits only when asked.
PstCreateOptions CommittedWhenAsked(const char* name) {
  PstCreateOptions options = NamedStore(name);
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  return options;
}

TEST(ContentsGrowth, ALargeFolderWrittenOverManyCommitsReadsBackWhole) {
  TestFolder dir;
  const std::string path = dir.File("grown.pst");
  PstCreateOptions options = CommittedWhenAsked("Grown");
  options.held_rows_limit = 48 << 10;  // rows go to the table between commits too
  auto w = PstWriter::Create(path, options);
  ASSERT_TRUE(w.ok()) << w.message();
  PstWriter& writer = **w;
  auto folder = writer.CreateFolder(writer.ipm_subtree(), "Inbox");
  ASSERT_TRUE(folder.ok()) << folder.message();

  std::map<Nid, std::string> expected;
  std::uint32_t unread = 0;
  constexpr int kMessages = 4000;
  // Commits at uneven steps, the first while the table is still small.
  const std::set<int> commits = {120, 300, 448, 449, 1000, 1777, 2500, 2501, 3333};
  for (int i = 0; i < kMessages; ++i) {
    const bool is_unread = i % 3 == 0;
    auto nid = WriteNewMessage(writer, *folder, MakeMessage(SubjectOf(i), is_unread));
    ASSERT_TRUE(nid.ok()) << nid.message();
    expected[*nid] = SubjectOf(i);
    unread += is_unread ? 1 : 0;
    if (i == 2000 || i == 3900) {
      // A message whose row the table already holds is replaced (the first one committed, the
      // second one written since the last commit): it stays once, with its new subject.
      const Nid replaced =
          i == 2000 ? expected.begin()->first : std::prev(expected.end(), 500)->first;
      NewMessage m = MakeMessage("Replaced", false);
      auto pc = WritePropertyContext(&writer.database(), m.properties);
      ASSERT_TRUE(pc.ok()) << pc.message();
      std::vector<TableCell> cells;
      std::deque<std::vector<std::uint8_t>> converted;
      ContentsRowCells(m.properties, false, &cells, &converted);
      ASSERT_TRUE(writer.PutMessage(*folder, replaced, *pc, false, cells).ok());
      expected[replaced] = "Replaced";
      if (i == 2000) --unread;  // the first message was unread, its replacement is not
    }
    if (commits.contains(i)) {
      ASSERT_TRUE(writer.Commit().ok());
      // Once committed, a large table's rows leave memory (what stays is its row index, 8 bytes
      // a row); a small one's stay for its next change.
      EXPECT_LT(writer.pending_row_bytes(), 64u * 1024) << "after message " << i;
      EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "") << "after message " << i;
      EXPECT_EQ(TableSubjects(path, *folder), expected) << "after message " << i;
    }
  }
  EXPECT_EQ(writer.FolderContentCount(*folder), expected.size());
  EXPECT_EQ(writer.FolderUnreadCount(*folder), unread);
  ASSERT_TRUE(writer.Close().ok());
  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
  EXPECT_EQ(TableSubjects(path, *folder), expected);

  if (!zorvane::testing::HavePypff()) GTEST_SKIP() << "python3-pypff is not installed";
  const std::string script = path + ".list.py";
  FILE* out = std::fopen(script.c_str(), "w");
  std::fputs(
      "import pypff,sys\n"
      "f=pypff.file(); f.open(sys.argv[1])\n"
      "def walk(x):\n"
      "  for i in range(x.number_of_sub_folders):\n"
      "    s=x.get_sub_folder(i)\n"
      "    if s.name=='Inbox':\n"
      "      for j in range(s.number_of_sub_messages):\n"
      "        sys.stdout.buffer.write((s.get_sub_message(j).subject+'\\n').encode())\n"
      "    walk(s)\n"
      "walk(f.get_root_folder())\n",
      out);
  std::fclose(out);
  testing::CommandResult r = testing::Run("/usr/bin/python3 " + script + " '" + path + "'");
  std::remove(script.c_str());
  ASSERT_EQ(r.status, 0) << r.output;
  std::multiset<std::string> listed, wanted;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  for (const auto& [nid, subject] : expected) wanted.insert(subject);
  EXPECT_TRUE(listed == wanted) << listed.size() << " subjects listed, " << wanted.size()
                                << " expected";
}

// Many small folders added to commit after commit, as a merge of many sources does: their rows
// stay in memory between commits only up to a bound, those that left are read back from the file
// when their folder changes again, and every table lists exactly its folder's messages.
TEST(ContentsGrowth, ManySmallFoldersChangedAgainAndAgainKeepEveryRow) {
  TestFolder dir;
  const std::string path = dir.File("small-folders.pst");
  auto w = PstWriter::Create(path, CommittedWhenAsked("Small folders"));
  ASSERT_TRUE(w.ok()) << w.message();
  PstWriter& writer = **w;
  constexpr int kFolders = 24, kRounds = 4, kPerRound = 60;
  std::vector<Nid> folders;
  std::vector<std::map<Nid, std::string>> expected(kFolders);
  for (int f = 0; f < kFolders; ++f) {
    auto folder = writer.CreateFolder(writer.ipm_subtree(), "Folder " + std::to_string(f));
    ASSERT_TRUE(folder.ok()) << folder.message();
    folders.push_back(*folder);
  }
  for (int round = 0; round < kRounds; ++round) {
    for (int f = 0; f < kFolders; ++f) {
      for (int i = 0; i < kPerRound; ++i) {
        // Rows of about a kilobyte: the folders' rows together pass the bound after a round.
        const std::string subject = std::to_string(f) + "/" + std::to_string(round) + "/" +
                                    std::to_string(i) + " " + std::string(480, 's');
        auto nid = WriteNewMessage(writer, folders[f], MakeMessage(subject, i % 2 == 0));
        ASSERT_TRUE(nid.ok()) << nid.message();
        expected[f][*nid] = subject;
      }
    }
    ASSERT_TRUE(writer.Commit().ok());
    EXPECT_LE(writer.pending_row_bytes(), 1u << 20) << "after round " << round;
    EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "") << "after round " << round;
    for (int f = 0; f < kFolders; ++f) {
      EXPECT_EQ(TableSubjects(path, folders[f]), expected[f]) << "folder " << f;
      EXPECT_EQ(writer.FolderContentCount(folders[f]), expected[f].size());
    }
  }
  ASSERT_TRUE(writer.Close().ok());
  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
}

}  // namespace
}  // namespace zorvane::pst
