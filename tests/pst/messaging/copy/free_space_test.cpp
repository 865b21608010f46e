// Free space left inside a file written from many small sources, each committed on its own as a
// merge does: the tables rewritten at every commit must not leave their old blocks unused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "copy_support.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/ndb/database.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using zorvane::testing::TestFolder;

struct Space {
  std::uint64_t eof = 0;
  std::uint64_t free = 0;
};

Space SpaceOf(const std::string& path) {
  auto db = NodeDatabase::Open(path);
  EXPECT_TRUE(db.ok()) << db.message();
  if (!db.ok()) return {};
  return {(*db)->header().file_eof, (*db)->header().amap_free};
}

// Copies `source` into `writer` `times` times over, committing after each copy, and returns
// the messages copied.
std::uint64_t CopyRepeatedly(const Store& source, PstWriter& writer, int times) {
  std::uint64_t messages = 0;
  for (int i = 0; i < times; ++i) {
    auto copied = CopyStoreContents(source, writer);
    EXPECT_TRUE(copied.ok()) << copied.message();
    if (!copied.ok()) return messages;
    EXPECT_TRUE(copied->failures.empty()) << copied->failures.front();
    messages += copied->messages;
    Status committed = writer.Commit();
    EXPECT_TRUE(committed.ok()) << committed.message();
  }
  return messages;
}

// All the messages of the file, as our reader finds them.
std::uint64_t MessagesIn(const std::string& path, const TestFolder& scratch) {
  auto store = Store::Open(path);
  EXPECT_TRUE(store.ok()) << store.message();
  if (!store.ok()) return 0;
  return testing::CopyWholeStore(**store, scratch.File("count.pst")).messages;
}

// Sixty sources poured into the same folders, then twenty more added to the file: at most 5 %
// of the file is free (1 MB for a small one), and an append adds at most 5 % of what it wrote.
TEST(FreeSpace, ManySmallSourcesLeaveLittleOfTheFileUnused) {
  ZORVANE_REQUIRE_SAMPLES();
  auto source = Store::Open(zorvane::testing::SamplePath("thirdparty-inbox.pst"));
  ASSERT_TRUE(source.ok()) << source.message();
  TestFolder scratch;
  const std::string path = scratch.File("merged.pst");

  std::uint64_t messages = 0;
  {
    auto writer = PstWriter::Create(path, testing::NamedStore("Merged"));
    ASSERT_TRUE(writer.ok()) << writer.message();
    messages = CopyRepeatedly(**source, **writer, 60);
    ASSERT_TRUE((*writer)->Close().ok());
  }
  const Space merged = SpaceOf(path);
  EXPECT_LE(merged.free, std::max<std::uint64_t>(merged.eof / 20, 1 << 20))
      << merged.free << " of " << merged.eof << " bytes free";
  EXPECT_EQ(CheckPst(path, {.strict = true}), std::vector<std::string>());

  {
    auto writer = PstWriter::OpenForAppend(path, {});
    ASSERT_TRUE(writer.ok()) << writer.message();
    messages += CopyRepeatedly(**source, **writer, 20);
    ASSERT_TRUE((*writer)->Close().ok());
  }
  const Space appended = SpaceOf(path);
  ASSERT_GT(appended.eof, merged.eof);
  EXPECT_LE(appended.free, merged.free + (appended.eof - merged.eof) / 20)
      << "free " << merged.free << " of " << merged.eof << " before, " << appended.free << " of "
      << appended.eof << " after";
  EXPECT_EQ(CheckPst(path, {.strict = true}), std::vector<std::string>());
  EXPECT_EQ(MessagesIn(path, scratch), messages);
}

}  // namespace
}  // namespace zorvane::pst
