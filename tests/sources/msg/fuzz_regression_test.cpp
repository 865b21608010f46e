// Replays the inputs kept in fuzz/regressions/msg and fuzz/regressions/tnef through the message
// file reader and the TNEF decoder as the fuzz targets run them: each must fail cleanly or give
// an item whose store passes the strict check, never crash (the sanitizer build shows faults).
#include <gtest/gtest.h>

#include <filesystem>

#include "pst/messaging/property_ids.h"
#include "pst/messaging/pst_check.h"
#include "sources/msg/msg_file.h"
#include "sources/msg/tnef.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/support/files.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::sources {
namespace {

// Runs kept inputs through ReadMsgFile and DecodeTnef and checks any store written from the
// result. Kept lists the inputs of one kind, and a missing or empty folder makes the test skip.
// Each input gets its own scratch folder and PST writer, and WriteAndCheck then stores the
// message, closes the writer and checks the finished file.
std::vector<std::filesystem::path> Kept(const char* kind) {
  std::vector<std::filesystem::path> out;
  const auto folder = std::filesystem::path(ZORVANE_SOURCE_DIR) / "fuzz/regressions" / kind;
  if (!std::filesystem::is_directory(folder)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path());
  // Directory iteration has no fixed order, so sorting keeps runs comparable.
  std::sort(out.begin(), out.end());
  return out;
}

void WriteAndCheck(const std::string& path, pst::PstWriter& writer, const pst::NewMessage& m) {
  auto folder = writer.CreateFolder(writer.ipm_subtree(), "Imported");
  ASSERT_TRUE(folder.ok());
  auto written = pst::WriteNewMessage(writer, *folder, m);
  ASSERT_TRUE(written.ok()) << written.message();
  // Close must come before the check, which reads the PST back from its path.
  ASSERT_TRUE(writer.Close().ok());
  const auto problems = pst::CheckPst(path, {.strict = true});
  EXPECT_TRUE(problems.empty()) << pst::testing::Joined(problems);
}

TEST(MsgFuzzRegressions, EveryKeptInputIsHandled) {
  const auto inputs = Kept("msg");
  if (inputs.empty()) GTEST_SKIP() << "no message file inputs kept";
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.string());
    zorvane::testing::TestFolder scratch;
    const std::string out = scratch.File("out.pst");
    auto writer = pst::PstWriter::Create(out, pst::testing::NamedStore("Replay"));
    ASSERT_TRUE(writer.ok());
    auto item = ReadMsgFile(input.string(), **writer);
    // An error is an accepted outcome here. What is read successfully must also be storable.
    if (item.ok()) WriteAndCheck(out, **writer, item->message);
  }
}

TEST(TnefFuzzRegressions, EveryKeptInputIsHandled) {
  const auto inputs = Kept("tnef");
  if (inputs.empty()) GTEST_SKIP() << "no TNEF inputs kept";
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.string());
    zorvane::testing::TestFolder scratch;
    const std::string out = scratch.File("out.pst");
    auto writer = pst::PstWriter::Create(out, pst::testing::NamedStore("Replay"));
    ASSERT_TRUE(writer.ok());
    pst::NewMessage message;
    message.properties.SetString(pst::prop_id::kSubject, "Carrier");
    const auto bytes = zorvane::testing::ReadFileBytes(input.string());
    if (!DecodeTnef(bytes, **writer, &message).ok()) {
      // A failed decode must leave the message as it was: just the subject set above and no
      // attachments.
      EXPECT_EQ(message.properties.values().size(), 1u);
      EXPECT_TRUE(message.attachments.empty());
    }
    // The message is written even after a failed decode, to show that it can still be stored.
    WriteAndCheck(out, **writer, message);
  }
}

}  // namespace
}  // namespace zorvane::sources
