// The life of a run's target file, engine and store library and all, on the real file system:
// the name another program takes meanwhile, the permissions every new file gets, a file renamed
// over the one a run adds to, a link in the way of a split, what a run that ends early counts, and
// the temporary files a killed run leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/merge_job.h"
#include "platform/fault_file_system.h"
#include "platform/file_system.h"
#include "pst/messaging/pst_check.h"
#include "pst/ndb/header.h"
#include "rdo/store_file.h"
#include "tests/fakes/recording_display.h"
#include "tests/rdo/rdo_test_support.h"
#include "tests/support/files.h"
#include "tests/support/generate.h"

namespace zorvane::rdo {
namespace {

using zorvane::testing::ModeOf;
using zorvane::testing::ReadWholeFile;
using zorvane::testing::ScopedUmask;
using zorvane::testing::WriteText;

using platform::FileSystem;

// The hidden temporaries left in `folder`.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".partial")) names.push_back(name);
  }
  return names;
}

// The real file system, but another program takes the name a new file is about to be given (at
// most `takes` times), just before the rename: the race of two runs for one name.
class NameTakingFileSystem final : public FileSystem {
 public:
  NameTakingFileSystem(FileSystem* base, int takes) : base_(base), takes_left_(takes) {}

  Result<std::unique_ptr<platform::RandomAccessSource>> OpenSource(
      const std::string& path) override {
    return base_->OpenSource(path);
  }
  Result<std::unique_ptr<platform::WritableTarget>> CreateTarget(const std::string& path) override {
    return base_->CreateTarget(path);
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    if (takes_left_ > 0 && to.ends_with(".pst")) {
      --takes_left_;
      WriteText(to, "another run's finished file");
      taken_.push_back(to);
    }
    return base_->RenameNoReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return base_->RemoveFile(path); }
  Result<platform::FileInfo> Look(const std::string& path, platform::FollowLinks follow) override {
    return base_->Look(path, follow);
  }
  Status CreateDirectory(const std::string& path) override { return base_->CreateDirectory(path); }
  void RemoveStaleTemporaries(const std::string& path, const TemporaryProof& proof) override {
    base_->RemoveStaleTemporaries(path, proof);
  }
  Result<std::unique_ptr<platform::WritableTarget>> OpenTargetForAppend(
      const std::string& path) override {
    return base_->OpenTargetForAppend(path);
  }
  const std::vector<std::string>& taken() const { return taken_; }

 private:
  FileSystem* base_;
  int takes_left_;
  std::vector<std::string> taken_;
};

// A display that lets a test act at a given log line, on the worker, as the run reaches it.
class HookedDisplay : public fakes::RecordingDisplay {
 public:
  std::function<void(const std::u16string&)> on_log;
  void AppendLog(std::u16string text, std::uint32_t colour) override {
    if (on_log) on_log(text);
    fakes::RecordingDisplay::AppendLog(std::move(text), colour);
  }
};

class TargetLifeTest : public testing::RdoTest {
 protected:
  std::string Generate(const std::string& name, std::uint64_t messages, std::uint64_t seed,
                       std::uint64_t attachments_mb = 0) {
    return zorvane::testing::Generate({.out_path = folder_ / name,
                                       .messages = messages,
                                       .attachments_mb = attachments_mb,
                                       .seed = seed});
  }

  // Runs a merge of `sources` into folder_/merged.pst (or into `options_.IntoPath`).
  engine::MergeOutcome Merge(const std::vector<std::string>& sources,
                             fakes::RecordingDisplay* display = nullptr) {
    fakes::RecordingDisplay own;
    job_ = std::make_unique<engine::MergeJob>(display != nullptr ? *display : own);
    if (options_.IntoPath.empty()) {
      options_.TargetFolder = com::Utf8ToUtf16(folder_.path());
      // An exact name is taken as given, extension and all.
      options_.PstName = options_.ExactTargetName ? u"merged.pst" : u"merged";
      options_.StoreName = u"Merged";
    }
    job_->Options = &options_;
    for (const std::string& source : sources) job_->SourceList.push_back(com::Utf8ToUtf16(source));
    EXPECT_TRUE(job_->Start());
    job_->Finish();
    return job_->Outcome();
  }

  engine::MergeOptions options_;
  std::unique_ptr<engine::MergeJob> job_;
};

// Two runs race for one name: the loser never removes the winner's file. A run whose name is
// numbered takes the next number; a run given the exact name (-o) fails, leaving all as it was.
TEST_F(TargetLifeTest, ANameTakenWhileTheFileIsCreatedIsNeverRemoved) {
  const std::string a = Generate("a.pst", 5, 1);
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact name" : "numbered name");
    NameTakingFileSystem racing(&FileSystem::Default(), 1);
    testing::ScopedStoreLibraryOn library(&racing);
    options_ = engine::MergeOptions();
    options_.Files = &racing;
    options_.ExactTargetName = exact;
    const engine::MergeOutcome outcome = Merge({a});
    ASSERT_EQ(racing.taken().size(), 1u);
    EXPECT_EQ(ReadWholeFile(folder_ / "merged.pst"), "another run's finished file");
    EXPECT_EQ(Temporaries(folder_.path()), std::vector<std::string>{});
    if (exact) {
      EXPECT_EQ(outcome, engine::MergeOutcome::kNotMerged);
      EXPECT_FALSE(job_->Report().TargetCreated);
      EXPECT_NE(job_->Report().TargetError.find(u"exists"), std::u16string::npos)
          << com::Utf16ToUtf8(job_->Report().TargetError);
      EXPECT_FALSE(std::filesystem::exists(folder_ / "merged1.pst"));
    } else {
      EXPECT_EQ(outcome, engine::MergeOutcome::kSuccess);
      EXPECT_EQ(job_->TargetPstPath, com::Utf8ToUtf16(folder_ / "merged1.pst"));
      EXPECT_EQ(job_->Report().ItemsCopied(), 5);
      EXPECT_EQ(pst::CheckPst(folder_ / "merged1.pst", {.strict = true}),
                std::vector<std::string>{});
      std::filesystem::remove(folder_ / "merged1.pst");
    }
    std::filesystem::remove(folder_ / "merged.pst");
  }
}

// The store library alone: a store whose name is taken at its first commit fails, and what has
// the name is left as it was.
TEST_F(TargetLifeTest, AStoreThatCannotTakeItsNameLeavesTheNameAlone) {
  NameTakingFileSystem racing(&FileSystem::Default(), 1);
  auto created = StoreFile::Create(folder_ / "s.pst", "S", "", {}, racing);
  EXPECT_FALSE(created.ok());
  EXPECT_NE(created.message().find("exists"), std::string::npos) << created.message();
  EXPECT_EQ(ReadWholeFile(folder_ / "s.pst"), "another run's finished file");
  EXPECT_EQ(Temporaries(folder_.path()), std::vector<std::string>{});
}

// A new file, every split part and what the run says of it are no more open than the most
// restrictive source, less the umask; the file has its bits before it has its name.
TEST_F(TargetLifeTest, EveryNewFileIsNoMoreOpenThanItsSources) {
  const std::string a = Generate("a.pst", 12, 1, 3);
  const std::string b = Generate("b.pst", 12, 2, 3);
  struct Case {
    std::uint32_t a_mode, b_mode;
    mode_t umask;
    std::uint32_t expected;
  } cases[] = {
      {0600, 0600, 022, 0600}, {0640, 0640, 022, 0640}, {0644, 0644, 022, 0644},
      {0644, 0600, 022, 0600}, {0644, 0640, 0, 0640},   {0644, 0644, 077, 0600},
  };
  for (const Case& c : cases) {
    char label[64];
    std::snprintf(label, sizeof label, "sources %03o %03o, umask %03o", c.a_mode, c.b_mode,
                  static_cast<unsigned>(c.umask));
    SCOPED_TRACE(label);
    ASSERT_EQ(::chmod(a.c_str(), c.a_mode), 0);
    ASSERT_EQ(::chmod(b.c_str(), c.b_mode), 0);
    ScopedUmask mask(c.umask);
    options_ = engine::MergeOptions();
    options_.MaxSize = 2 << 20;  // a few parts
    ASSERT_EQ(Merge({a, b}), engine::MergeOutcome::kSuccess);
    const engine::MergeReport& report = job_->Report();
    EXPECT_EQ(report.TargetMode, c.expected);
    ASSERT_GE(report.TargetFiles.size(), 2u);
    for (const std::u16string& file : report.TargetFiles) {
      EXPECT_EQ(ModeOf(com::Utf16ToUtf8(file)), c.expected) << com::Utf16ToUtf8(file);
      std::filesystem::remove(com::Utf16ToUtf8(file));
    }
  }
}

// Adding to a file keeps its mode; the report gets that mode.
TEST_F(TargetLifeTest, AFileAddedToKeepsItsMode) {
  const std::string a = Generate("a.pst", 4, 1);
  const std::string into = Generate("into.pst", 4, 2);
  ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(into.c_str(), 0664), 0);
  ScopedUmask mask(077);
  options_.IntoPath = com::Utf8ToUtf16(into);
  ASSERT_EQ(Merge({a}), engine::MergeOutcome::kSuccess);
  EXPECT_EQ(ModeOf(into), 0664u);
  EXPECT_EQ(job_->Report().TargetMode, 0664u);
}

// A file renamed over the one a run adds to (a sync client, a restore): the run must not go on
// writing into the unlinked old file and call that a merge.
TEST_F(TargetLifeTest, AFileRenamedOverTheOneAddedToEndsTheRunWithAnError) {
  const std::string a = Generate("a.pst", 6, 1);
  const std::string b = Generate("b.pst", 6, 2);
  const std::string into = Generate("l.pst", 3, 3);
  std::filesystem::copy_file(into, folder_ / "t.orig");
  const std::string original = ReadWholeFile(into);
  HookedDisplay display;
  const std::u16string second = u"Start Process : " + com::Utf8ToUtf16(b);
  display.on_log = [&](const std::u16string& line) {
    if (line.find(second) == std::u16string::npos) return;
    std::filesystem::copy_file(folder_ / "t.orig", folder_ / "l.new");
    std::filesystem::rename(folder_ / "l.new", into);
  };
  options_.IntoPath = com::Utf8ToUtf16(into);
  EXPECT_EQ(Merge({a, b}, &display), engine::MergeOutcome::kMergedWithErrors);
  const engine::MergeReport& report = job_->Report();
  EXPECT_NE(report.TargetFailure.find(u"replaced"), std::u16string::npos)
      << com::Utf16ToUtf8(report.TargetFailure);
  // The file now at the path is the one put there, untouched.
  EXPECT_EQ(ReadWholeFile(into), original);
}

// A link that leads nowhere where the next part of a split would go is a name taken: the split
// goes on in the next free one, and nothing is written through the link.
TEST_F(TargetLifeTest, ALinkInTheWayOfTheNextPartIsPassedOver) {
  const std::string a = Generate("a.pst", 16, 1, 4);
  ASSERT_EQ(::symlink((folder_ / "nowhere.pst").c_str(), (folder_ / "merged1.pst").c_str()), 0);
  options_.MaxSize = 2 << 20;
  ASSERT_EQ(Merge({a}), engine::MergeOutcome::kSuccess)
      << com::Utf16ToUtf8(job_->Report().TargetFailure);
  const engine::MergeReport& report = job_->Report();
  ASSERT_GE(report.TargetFiles.size(), 2u);
  EXPECT_EQ(report.TargetFiles[1], com::Utf8ToUtf16(folder_ / "merged2.pst"));
  EXPECT_EQ(report.ItemsCopied(), 16);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere.pst"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "merged1.pst"));

  // The first file's name given exactly (-o) is refused when a link has it, and nothing is
  // written through the link.
  for (const std::u16string& file : report.TargetFiles)
    std::filesystem::remove(com::Utf16ToUtf8(file));
  ASSERT_EQ(::symlink((folder_ / "nowhere.pst").c_str(), (folder_ / "merged.pst").c_str()), 0);
  options_ = engine::MergeOptions();
  options_.ExactTargetName = true;
  ASSERT_EQ(Merge({a}), engine::MergeOutcome::kNotMerged);
  EXPECT_NE(job_->Report().TargetError.find(u"exists"), std::u16string::npos)
      << com::Utf16ToUtf8(job_->Report().TargetError);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere.pst"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "merged.pst"));
}

// However the target fails, every item of every opened source is in exactly one count, and the
// sources the run never reached are named with the reason.
TEST_F(TargetLifeTest, ARunEndedByItsTargetCountsEveryItemOnce) {
  const std::string a = Generate("a.pst", 30, 1, 2);
  const std::string b = Generate("b.pst", 5, 2);
  platform::FaultInjectingFileSystem counting(&FileSystem::Default());
  {
    testing::ScopedStoreLibraryOn library(&counting);
    options_.Files = &counting;
    ASSERT_EQ(Merge({a, b}), engine::MergeOutcome::kSuccess);
  }
  std::filesystem::remove(folder_ / "merged.pst");
  const std::uint64_t writes = counting.writes();
  for (std::uint64_t at : {writes / 4, writes / 2, writes * 3 / 4}) {
    SCOPED_TRACE("full disk at write " + std::to_string(at));
    platform::FaultInjectingFileSystem failing(&FileSystem::Default(),
                                               {platform::Fault::Kind::kNoSpace, at});
    {
      testing::ScopedStoreLibraryOn library(&failing);
      options_.Files = &failing;
      EXPECT_EQ(Merge({a, b}), engine::MergeOutcome::kMergedWithErrors);
    }
    const engine::MergeReport& report = job_->Report();
    ASSERT_FALSE(report.Sources.empty());
    const std::int64_t totals[] = {30, 5};
    for (std::size_t i = 0; i < report.Sources.size(); ++i) {
      const engine::SourceReport& source = report.Sources[i];
      SCOPED_TRACE(com::Utf16ToUtf8(source.Path));
      if (!source.Opened) {
        EXPECT_FALSE(source.NotReached.empty());
        continue;
      }
      EXPECT_EQ(source.ItemsCopied + source.ItemsNotCopied + source.ItemsFiltered +
                    source.DuplicatesSkipped,
                totals[i]);
    }
    // The second source was never begun.
    if (report.Sources.size() == 2 && !report.Sources[1].Opened) {
      EXPECT_NE(report.Sources[1].NotReached.find(u"not reached"), std::u16string::npos);
    }
    std::filesystem::remove(folder_ / "merged.pst");
  }
}

// A killed run's temporary goes only when it is proven to be one: this program's mark in a sound
// PST header, its process gone and nobody holding it. A text, zeros or another program's PST
// under such a name stay.
TEST_F(TargetLifeTest, OnlyProvenTemporariesOfKilledRunsAreRemoved) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  pst::Header header;
  header.version = 23;
  header.client_version = 19;
  header.unused_padding = pst::kWriterMark;
  const std::vector<std::uint8_t> ours = pst::EncodeHeader(header);
  header.unused_padding = 0;
  const std::vector<std::uint8_t> other_pst = pst::EncodeHeader(header);
  std::vector<std::uint8_t> tampered = ours;
  tampered[100] ^= 1;  // the checksum no longer fits
  auto bytes_of = [](const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
  };
  struct Case {
    std::string suffix;
    std::string content;
    bool stays;
  } cases[] = {
      {"", bytes_of(ours), false},          {"1", "a text file the user keeps here\n", true},
      {"2", std::string(4096, '\0'), true}, {"3", bytes_of(other_pst), true},
      {"4", bytes_of(tampered), true},
  };
  for (const Case& c : cases)
    WriteText(folder_ / (".s.pst." + dead + c.suffix + ".partial"), c.content);
  // Proven, but held by a process.
  const std::string held = folder_ / (".s.pst." + dead + "5.partial");
  WriteText(held, bytes_of(ours));
  const int holder = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  auto created = StoreFile::Create(folder_ / "s.pst", "S", "");
  ASSERT_TRUE(created.ok()) << created.message();
  ASSERT_TRUE((*created)->Close().ok());
  ::close(holder);
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(folder_ / (".s.pst." + dead + c.suffix + ".partial")),
              c.stays)
        << "case " << c.suffix;
  }
  EXPECT_TRUE(std::filesystem::exists(held));
  // And the files the writer makes are ones it would prove its own.
  const std::string made = ReadWholeFile(folder_ / "s.pst");
  EXPECT_TRUE(pst::IsWrittenByThisProgram(
      std::span(reinterpret_cast<const std::uint8_t*>(made.data()), made.size())));
}

}  // namespace
}  // namespace zorvane::rdo
