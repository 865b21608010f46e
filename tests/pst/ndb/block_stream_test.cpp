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
using testing::NamedStore;
using zorvane::testing::TestFolder;

std::vector<std::uint8_t> Content(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> content(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : content) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return content;
}

std::vector<std::uint8_t> ReadAll(const Message& message) {
  auto ids = message.AttachmentIds();
  EXPECT_TRUE(ids.ok() && ids->size() == 1);
  if (!ids.ok() || ids->size() != 1) return {};
  auto attachment = message.OpenAttachment(ids->at(0));
  EXPECT_TRUE(attachment.ok()) << attachment.message();
  if (!attachment.ok()) return {};
  auto stream = attachment->properties().OpenStream(*attachment->data());
  EXPECT_TRUE(stream.ok()) << stream.message();
  if (!stream.ok()) return {};
  std::vector<std::uint8_t> out, buffer(1 << 16);
  for (auto n = stream->Read(buffer); n.ok() && *n > 0; n = stream->Read(buffer)) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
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
    NewMessage m;
    const std::string subject = "message " + std::to_string(i);
    m.properties.SetString(prop_id::kMessageClass, "IPM.Note");
    m.properties.SetString(prop_id::kSubject, subject);
    NewAttachment a;
    a.properties.SetWritten(MakeTag(prop_id::kAttachDataBinary, prop_type::kBinary), *bid);
    a.properties.SetInt32(prop_id::kAttachMethod, attach_method::kByValue);
    a.properties.SetString(prop_id::kAttachLongFilename, "data.bin");
    m.attachments.push_back(std::move(a));
    ASSERT_TRUE(WriteNewMessage(**writer, (*writer)->ipm_subtree(), m).ok());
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
    EXPECT_TRUE(ReadAll(*message) == it->second) << it->first << " does not read back";
  }
}

}  // namespace
}  // namespace zorvane::pst
