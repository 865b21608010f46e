// New files: who may open them, which file a name stands for, and what may be removed by name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/memory_file_system.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace zorvane::platform {
namespace {

using zorvane::testing::ModeOf;
using zorvane::testing::ReadWholeFile;
using zorvane::testing::ScopedUmask;
using zorvane::testing::WriteText;

using testing::TestFolder;

TEST(NewFileModeTest, NoMoreOpenThanTheMostRestrictiveSourceLessTheUmask) {
  struct Case {
    std::vector<std::uint32_t> sources;
    mode_t umask;
    std::uint32_t expected;
  } cases[] = {
      {{0600}, 022, 0600},
      {{0640}, 022, 0640},
      {{0644}, 022, 0644},
      {{0644}, 077, 0600},
      {{0666}, 002, 0664},
      {{0600, 0644}, 022, 0600},  // mixed: the most restrictive wins
      {{0640, 0604}, 0, 0600},    // each takes away what the other allows
      {{0644, 0640, 0664}, 0, 0640},
      {{0755}, 0, 0644},  // a mailbox is no program: never executable
      {{}, 022, 0644},    // from nothing: what any new file gets
      {{}, 027, 0640},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    std::vector<std::string> sources;
    for (std::uint32_t mode : c.sources) {
      sources.push_back(folder / ("s" + std::to_string(sources.size()) + ".pst"));
      WriteText(sources.back(), "source");
      ASSERT_EQ(::chmod(sources.back().c_str(), mode), 0);
    }
    // A source that is not there does not count.
    sources.push_back(folder / "missing.pst");
    ScopedUmask mask(c.umask);
    EXPECT_EQ(ProcessUmask(), static_cast<std::uint32_t>(c.umask));
    char label[64];
    std::snprintf(label, sizeof label, "umask %03o, %zu sources", static_cast<unsigned>(c.umask),
                  c.sources.size());
    EXPECT_EQ(NewFileModeFor(sources), c.expected) << label;
  }
}

// The hidden file a PST is written in is its owner's alone from the start, whatever the umask,
// and is never made through a link someone put in its place.
TEST(PosixTargetTest, ANewFileIsItsOwnersAloneAndNeverMadeThroughALink) {
  TestFolder folder;
  ScopedUmask open_mask(0);
  auto target = FileSystem::Default().CreateTarget(folder / "t.partial");
  ASSERT_TRUE(target.ok()) << target.message();
  EXPECT_EQ(ModeOf(folder / "t.partial"), 0600u);
  ASSERT_TRUE((*target)->SetPermissions(0640).ok());
  EXPECT_EQ(ModeOf(folder / "t.partial"), 0640u);

  ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), (folder / "link.partial").c_str()), 0);
  auto through_link = FileSystem::Default().CreateTarget(folder / "link.partial");
  EXPECT_FALSE(through_link.ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
  // A link that leads nowhere still takes the name.
  EXPECT_TRUE(PathTaken(folder / "link.partial"));
  EXPECT_FALSE(PathExists(folder / "link.partial"));
}

// A writer knows its file by the descriptor: a name stands for it only while the name leads to
// that very file, and the file can still be read through what it holds once its name is gone.
TEST(PosixTargetTest, ANameStandsForTheFileHeldOnlyWhileItLeadsToIt) {
  TestFolder folder;
  const std::string path = folder / "t.pst";
  auto target = FileSystem::Default().CreateTarget(path);
  ASSERT_TRUE(target.ok()) << target.message();
  const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'};
  ASSERT_TRUE((*target)->WriteAt(0, mine).ok());
  auto named = (*target)->NamedBy(path);
  ASSERT_TRUE(named.ok());
  EXPECT_TRUE(*named);
  const auto identity = IdentityOf(path);
  ASSERT_TRUE(identity.has_value());

  // Another program renames its file over the name.
  WriteText(folder / "other", "other");
  ASSERT_EQ(::rename((folder / "other").c_str(), path.c_str()), 0);
  named = (*target)->NamedBy(path);
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(*named);
  EXPECT_EQ(ReadWholeFile((*target)->HeldPath()), "mine");
  EXPECT_FALSE(RemoveIfSameFile(path, *identity));
  EXPECT_EQ(ReadWholeFile(path), "other");

  // Removed: no name stands for it.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  named = (*target)->NamedBy(path);
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(*named);

  // Its own name, still its own: removed.
  auto second = FileSystem::Default().CreateTarget(folder / "u.pst");
  ASSERT_TRUE(second.ok());
  const auto second_identity = IdentityOf(folder / "u.pst");
  ASSERT_TRUE(second_identity.has_value());
  EXPECT_TRUE(RemoveIfSameFile(folder / "u.pst", *second_identity));
  EXPECT_FALSE(PathTaken(folder / "u.pst"));
}

// A file opened to add to is the file looked at and locked, and says so while its name leads to
// it; once another file is renamed over its path, it no longer does.
TEST(PosixTargetTest, AFileOpenedForAppendKnowsWhenItsPathIsTakenOver) {
  TestFolder folder;
  const std::string path = folder / "l.pst";
  WriteText(path, "original");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto target = FileSystem::Default().OpenTargetForAppend(path);
  ASSERT_TRUE(target.ok()) << target.message();
  auto named = (*target)->NamedBy(path);
  ASSERT_TRUE(named.ok());
  EXPECT_TRUE(*named);
  // Opening to append leaves the file's mode alone.
  EXPECT_EQ(ModeOf(path), 0640u);

  WriteText(folder / "l.new", "restored copy");
  ASSERT_EQ(::rename((folder / "l.new").c_str(), path.c_str()), 0);
  named = (*target)->NamedBy(path);
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(*named);
  // What reads the locked file reads it, not what has its name now.
  EXPECT_EQ(ReadWholeFile((*target)->HeldPath()), "original");
}

TEST(MemoryFileSystemTest, ANameStandsForTheFileHeldAndItsModeIsKept) {
  MemoryFileSystem fs;
  auto target = fs.CreateTarget("t");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(fs.Mode("t"), 0600u);
  ASSERT_TRUE((*target)->SetPermissions(0640).ok());
  EXPECT_EQ(fs.Mode("t"), 0640u);
  ASSERT_TRUE(fs.RenameNoReplace("t", "u").ok());
  EXPECT_FALSE(*(*target)->NamedBy("t"));
  EXPECT_TRUE(*(*target)->NamedBy("u"));
  fs.SetContents("u", {1, 2, 3});  // another file in its place
  EXPECT_FALSE(*(*target)->NamedBy("u"));
}

// The single-instance lock is a plain 0600 file of the user's own: what another user (or a link,
// or a pipe) put under its name gives no protection, never a refusal to start or a file opened
// on someone else's behalf.
TEST(InstanceLockFileTest, OnlyAPlainFileOfTheUsersOwnIsALock) {
  TestFolder folder;
  constexpr const char* kName = "zorvane-lock-test";
  const std::string path = folder / (std::string(kName) + ".lock");
  {
    ScopedUmask open_mask(0);
    InstanceLock lock = InstanceLock::Acquire(kName, folder.path());
    ASSERT_EQ(lock.state(), InstanceLock::State::kAcquired);
    EXPECT_EQ(ModeOf(path), 0600u);
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), path.c_str()), 0);
  EXPECT_EQ(InstanceLock::Acquire(kName, folder.path()).state(), InstanceLock::State::kUnavailable);
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(InstanceLock::Acquire(kName, folder.path()).state(), InstanceLock::State::kUnavailable);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  WriteText(path, "");
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(InstanceLock::Acquire(kName, folder.path()).state(), InstanceLock::State::kUnavailable);
}

}  // namespace
}  // namespace zorvane::platform
