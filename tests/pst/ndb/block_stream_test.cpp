// The writer's stream of blocks on the real file system: long runs that carry the map pages of
// the sections they cross, the free ends of sections taken by small blocks while still in the
// run or after it went out, and commits in between. The file passes the strict check and every
// byte reads back.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "pst/messaging/message_writer.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/ndb/data_tree_writer.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using testing::Joined;
using testing::MessageWithAttachedData;
using testing::NamedStore;
using testing::OnlyAttachmentData;
using zorvane::testing::TestFolder;

std::vector<std::uint8_t> Content(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> content(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : content) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return content;
}

TEST(BlockStream, LongRunsAcrossManySectionsReadBackExactly) {
  TestFolder dir;
  const std::string path = dir.File("stream.pst");
  auto writer = PstWriter::Create(path, NamedStore("Stream"));
  ASSERT_TRUE(writer.ok()) << writer.message();
  const Nid folder_nid = (*writer)->ipm_subtree();
  // Attachments of up to 600 KB (runs of full blocks) between the small blocks of each message,
  // past the 129th section (32 MB), where an FMap follows the PMap.
  std::mt19937 random(11);
  std::map<std::string, std::vector<std::uint8_t>> written;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; total < (36u << 20); ++i) {
    const std::size_t size = random() % 3 == 0 ? random() % 3000 : random() % (600 << 10);
    std::vector<std::uint8_t> content = Content(size, i);
    DataTreeWriter data(&(*writer)->database());
    ASSERT_TRUE(data.Append(content).ok());
    auto bid = data.Finish();
    ASSERT_TRUE(bid.ok()) << bid.message();
    const std::string subject = "message " + std::to_string(i);
    ASSERT_TRUE(
        WriteNewMessage(**writer, (*writer)->ipm_subtree(), MessageWithAttachedData(subject, *bid))
            .ok());
    written[subject] = std::move(content);
    total += size;
    if (i % 25 == 24) {
      ASSERT_TRUE((*writer)->Commit().ok());
    }
  }
  ASSERT_TRUE((*writer)->Close().ok());

  EXPECT_EQ(Joined(CheckPst(path, {.strict = true})), "");
  auto store = Store::Open(path);
  ASSERT_TRUE(store.ok()) << store.message();
  auto folder = (*store)->OpenFolder(folder_nid);
  ASSERT_TRUE(folder.ok()) << folder.message();
  auto ids = folder->MessageIds(false);
  ASSERT_TRUE(ids.ok()) << ids.message();
  ASSERT_EQ(ids->size(), written.size());
  for (Nid id : *ids) {
    auto message = (*store)->OpenMessage(id);
    ASSERT_TRUE(message.ok()) << message.message();
    const auto subject = message->properties().GetString(prop_id::kSubject);
    ASSERT_TRUE(subject.has_value());
    const auto it = written.find(*subject);
    ASSERT_NE(it, written.end());
    EXPECT_TRUE(OnlyAttachmentData(*message) == it->second) << it->first << " does not read back";
  }
}

}  // namespace
}  // namespace zorvane::pst
