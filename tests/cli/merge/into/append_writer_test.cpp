// The writer appending to existing files: what it refuses before writing, and that what it adds
// lands beside the old contents, which read back exactly as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "pst/messaging/message_copy.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

namespace fs = std::filesystem;

using zorvane::testing::CopySample;
using zorvane::testing::SamplePath;
using zorvane::testing::TestFolder;

// Every folder as "path: count" and every message as "path/subject", our reader's view.
void Listing(const Store& store, Nid nid, const std::string& at,
             std::map<std::string, int>* lines) {
  auto folder = store.OpenFolder(nid);
  ASSERT_TRUE(folder.ok()) << folder.message();
  auto messages = folder->MessageIds(false);
  ASSERT_TRUE(messages.ok());
  (*lines)[at + " #" + std::to_string(folder->content_count())] += 1;
  for (Nid m : *messages) {
    auto message = store.OpenMessage(m);
    ASSERT_TRUE(message.ok()) << message.message();
    (*lines)[at + "/" + message->subject()] += 1;
  }
  auto children = folder->SubfolderIds();
  ASSERT_TRUE(children.ok());
  for (Nid child : *children) {
    auto sub = store.OpenFolder(child);
    ASSERT_TRUE(sub.ok());
    Listing(store, child, at + "/" + sub->name(), lines);
  }
}

std::map<std::string, int> ListingOf(const std::string& path) {
  std::map<std::string, int> lines;
  auto store = Store::Open(path);
  EXPECT_TRUE(store.ok()) << store.message();
  if (store.ok()) Listing(**store, format::kNidRootFolder, "", &lines);
  return lines;
}

TEST(AppendWriterTest, AddsFoldersAndMessagesBesideTheOldOnes) {
  TestFolder scratch;
  const std::string target = CopySample(scratch, "outlook-dist-list.pst");
  const std::string source = SamplePath("thirdparty-mailbox.pst");
  if (target.empty() || !fs::exists(source)) GTEST_SKIP() << "samples not available";
  const auto before = ListingOf(target);
  const auto strict_before = CheckPst(target, {.strict = true});

  auto from = Store::Open(source);
  ASSERT_TRUE(from.ok());
  auto writer = PstWriter::OpenForAppend(target, {});
  ASSERT_TRUE(writer.ok()) << writer.message();
  PstWriter& w = **writer;
  EXPECT_TRUE(w.appending());
  // Into an existing folder (the one with the most messages) and into a new one.
  Nid busiest = w.ipm_subtree();
  for (Nid child : w.Subfolders(w.ipm_subtree())) {
    if (w.FolderContentCount(child) >= w.FolderContentCount(busiest)) busiest = child;
  }
  const std::uint32_t busiest_count = w.FolderContentCount(busiest);
  auto added = w.CreateFolder(w.ipm_subtree(), "Added", "IPF.Note");
  ASSERT_TRUE(added.ok()) << added.message();
  int copied = 0;
  std::vector<Nid> stack = {format::kNidRootFolder};
  while (!stack.empty()) {
    auto folder = (*from)->OpenFolder(stack.back());
    stack.pop_back();
    ASSERT_TRUE(folder.ok());
    const auto ids = folder->MessageIds(false);
    const auto children = folder->SubfolderIds();
    ASSERT_TRUE(ids.ok() && children.ok());
    for (Nid m : *ids) {
      auto message = (*from)->OpenMessage(m);
      ASSERT_TRUE(message.ok());
      auto into = CopyMessage(*message, w, copied % 2 == 0 ? *added : busiest);
      ASSERT_TRUE(into.ok()) << into.message();
      ++copied;
    }
    for (Nid child : *children) stack.push_back(child);
  }
  ASSERT_GT(copied, 2);
  EXPECT_EQ(w.FolderContentCount(busiest), busiest_count + copied / 2);
  ASSERT_TRUE(w.Close().ok());
  writer->reset();

  // Outlook's own files break a few of the strict layout rules; the append adds no problem.
  EXPECT_TRUE(CheckPst(target).empty());
  EXPECT_EQ(CheckPst(target, {.strict = true}), strict_before);
  const auto after = ListingOf(target);
  // Every old message is still there; the counts of the folders that gained some changed.
  for (const auto& [line, n] : before) {
    if (line.find(" #") != std::string::npos) continue;
    EXPECT_EQ(after.count(line) ? after.at(line) : 0, n) << line;
  }
  int messages_after = 0, messages_before = 0;
  for (const auto& [line, n] : after) {
    if (line.find(" #") == std::string::npos) messages_after += n;
  }
  for (const auto& [line, n] : before) {
    if (line.find(" #") == std::string::npos) messages_before += n;
  }
  EXPECT_EQ(messages_after, messages_before + copied);
}

// What the writer refuses, by code, before a byte of the file changes.
TEST(AppendWriterTest, RefusesWithACodeAndLeavesTheFileAsItWas) {
  TestFolder scratch;
  {
    PstCreateOptions options;
    options.display_name = "Locked";
    options.password = "s3cret";
    auto writer = PstWriter::Create(scratch.File("protected.pst"), options);
    ASSERT_TRUE(writer.ok()) << writer.message();
    ASSERT_TRUE((*writer)->Close().ok());
  }
  struct Case {
    std::string file;  // a sample's name, or a file made above
    std::optional<std::string> password;
    StatusCode code;
  };
  const Case cases[] = {
      {"outlook-sample2-ansi.pst", std::nullopt, StatusCode::kNotSupported},
      {"thirdparty-bad-header-crc.pst", std::nullopt, StatusCode::kCorruption},
      {"outlook-passworded.pst", std::nullopt, StatusCode::kWrongPassword},
      {"protected.pst", std::string("wrong"), StatusCode::kWrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = scratch.File(c.file);
    if (!fs::exists(path)) {
      path = CopySample(scratch, c.file);
      if (path.empty()) continue;
    }
    std::ifstream before_in(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(before_in)), {});
    PstAppendOptions options;
    options.password = c.password;
    auto writer = PstWriter::OpenForAppend(path, options);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.status().code(), c.code) << writer.message();
    EXPECT_NE(writer.message().find(path), std::string::npos) << writer.message();
    std::ifstream after_in(path, std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after_in)), {}) == before);
  }
  PstAppendOptions right;
  right.password = "s3cret";
  auto opened = PstWriter::OpenForAppend(scratch.File("protected.pst"), right);
  ASSERT_TRUE(opened.ok()) << opened.message();
  // A second writer of the same file is refused while the first holds it.
  auto second = PstWriter::OpenForAppend(scratch.File("protected.pst"), right);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.message().find("another process"), std::string::npos) << second.message();
  EXPECT_TRUE((*opened)->Close().ok());
}

}  // namespace
}  // namespace zorvane::pst
