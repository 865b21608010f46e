// Whole merges, engine and store library together, run on a file system that is not the disk:
// what the run looks at itself (the size of its new file for the size limit and for the warning
// past Outlook's limit, the names it may take) comes from the file system it is given, like the
// bytes the store library reads and writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/write_commands.h"
#include "engine/merge_job.h"
#include "platform/memory_file_system.h"
#include "pst/messaging/pst_check.h"
#include "tests/fakes/recording_display.h"
#include "tests/rdo/rdo_test_support.h"

namespace zorvane::rdo {
namespace {

// The in-memory file system, except that every file under `/out/` looks `extra` bytes larger
// than it is to anyone who asks its size.
class LargeLookingFileSystem final : public platform::FileSystem {
 public:
  LargeLookingFileSystem(platform::MemoryFileSystem* base, std::uint64_t extra)
      : base_(base), extra_(extra) {}

  Result<std::unique_ptr<platform::RandomAccessSource>> OpenSource(
      const std::string& path) override {
    return base_->OpenSource(path);
  }
  Result<std::unique_ptr<platform::WritableTarget>> CreateTarget(const std::string& path) override {
    return base_->CreateTarget(path);
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    return base_->RenameNoReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return base_->RemoveFile(path); }
  Result<platform::FileInfo> Look(const std::string& path, platform::FollowLinks follow) override {
    auto info = base_->Look(path, follow);
    if (info.ok() && info->kind == platform::FileKind::kRegular && path.starts_with("/out/")) {
      info->size += extra_;
    }
    return info;
  }
  Status CreateDirectory(const std::string& path) override { return base_->CreateDirectory(path); }

 private:
  platform::MemoryFileSystem* base_;
  std::uint64_t extra_;
};

class MemoryRunTest : public testing::RdoTest {
 protected:
  // Generates a source on disk and puts its bytes at `path` in memory_.
  void AddSource(const std::string& path, std::uint64_t messages, std::uint64_t seed,
                 std::uint64_t attachments_mb) {
    cli::GenerateOptions options;
    options.out_path = folder_ / ("source" + std::to_string(seed) + ".pst");
    options.messages = messages;
    options.attachments_mb = attachments_mb;
    options.seed = seed;
    std::ostringstream out, err;
    ASSERT_EQ(cli::RunGenerate(options, false, out, err), 0) << err.str();
    std::ifstream in(options.out_path, std::ios::binary);
    memory_.SetContents(path, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    sources_.push_back(com::Utf8ToUtf16(path));
  }

  engine::MergeOutcome Merge(platform::FileSystem* fs, std::uint64_t max_size) {
    testing::ScopedStoreLibraryOn library(fs);
    options_.TargetFolder = u"/out";
    options_.PstName = u"merged";
    options_.StoreName = u"Merged";
    options_.MaxSize = max_size;
    options_.Files = fs;
    job_ = std::make_unique<engine::MergeJob>(display_);
    job_->Options = &options_;
    job_->SourceList = sources_;
    EXPECT_TRUE(job_->Start());
    job_->Finish();
    return job_->Outcome();
  }

  platform::MemoryFileSystem memory_;
  std::vector<std::u16string> sources_;
  engine::MergeOptions options_;
  fakes::RecordingDisplay display_;
  std::unique_ptr<engine::MergeJob> job_;
};

// The size limit splits the new file on the in-memory file system: every part is there (and
// none on the disk), sound, and together they hold every item.
TEST_F(MemoryRunTest, ASizeLimitSplitsTheNewFileInMemory) {
  AddSource("/in/a.pst", 12, 1, 3);
  AddSource("/in/b.pst", 12, 2, 3);
  constexpr std::uint64_t kLimit = 2 << 20;
  ASSERT_EQ(Merge(&memory_, kLimit), engine::MergeOutcome::kSuccess)
      << com::Utf16ToUtf8(display_.LogText());
  const engine::MergeReport& report = job_->Report();
  EXPECT_EQ(report.ItemsCopied(), 24);
  ASSERT_GE(report.TargetFiles.size(), 2u);
  for (const std::u16string& name : report.TargetFiles) {
    const std::string path = com::Utf16ToUtf8(name);
    EXPECT_TRUE(path.starts_with("/out/")) << path;
    SCOPED_TRACE(path);
    const auto bytes = memory_.Contents(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(pst::CheckPst(path, {.strict = true, .file_system = &memory_}),
              std::vector<std::string>{});
  }
}

// Past Outlook's default limit (as the file system tells the new file's size), a run without a
// size limit warns once; a run on the same bytes told their real size does not.
TEST_F(MemoryRunTest, TheWarningPastOutlooksLimitAsksTheRunsFileSystem) {
  AddSource("/in/a.pst", 6, 1, 0);
  const std::u16string warning = u"has passed 50 GB";
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "told past the limit" : "told its real size");
    LargeLookingFileSystem files(&memory_, large ? engine::kOutlookDefaultPstLimit : 0);
    display_.Clear();
    ASSERT_EQ(Merge(&files, 0), engine::MergeOutcome::kSuccess)
        << com::Utf16ToUtf8(display_.LogText());
    const std::u16string log = display_.LogText();
    const std::size_t first = log.find(warning);
    EXPECT_EQ(first != std::u16string::npos, large) << com::Utf16ToUtf8(log);
    if (large) {
      EXPECT_EQ(log.find(warning, first + 1), std::u16string::npos);
    }
    ASSERT_EQ(job_->Report().TargetFiles.size(), 1u);
    ASSERT_TRUE(memory_.RemoveFile(com::Utf16ToUtf8(job_->Report().TargetFiles[0])).ok());
  }
}

}  // namespace
}  // namespace zorvane::rdo
