// What a name stands for, asked of the real and the in-memory file system alike: the answers the
// engine and the store library build on (a name taken, the same file, removing a file only while
// its name still stands for it), and where the real one differs (links).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/memory_file_system.h"
#include "tests/support/scratch.h"

namespace zorvane::platform {
namespace {

// One file system with a folder to work in, and a way to put a file there.
struct Setting {
  const char* name;
  std::function<FileSystem*()> fs;
  std::function<std::string()> folder;
};

void PutFile(FileSystem& fs, const std::string& path, std::size_t size) {
  auto target = fs.CreateTarget(path);
  ASSERT_TRUE(target.ok()) << target.message();
  ASSERT_TRUE((*target)->WriteAt(0, std::vector<std::uint8_t>(size, 7)).ok());
  ASSERT_TRUE((*target)->Close().ok());
}

TEST(LookTest, BothFileSystemsAnswerWhatANameStandsForAlike) {
  zorvane::testing::TestFolder disk;
  MemoryFileSystem memory;
  ASSERT_TRUE(memory.CreateDirectory("/work").ok());
  const Setting settings[] = {
      {"disk", [] { return &FileSystem::Default(); }, [&] { return disk.path(); }},
      {"memory", [&] { return &memory; }, [] { return std::string("/work"); }},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    FileSystem& fs = *setting.fs();
    const std::string folder = setting.folder();
    PutFile(fs, folder + "/a.pst", 300);

    auto file = fs.Look(folder + "/a.pst", FollowLinks::kYes);
    ASSERT_TRUE(file.ok()) << file.message();
    EXPECT_EQ(file->kind, FileKind::kRegular);
    EXPECT_EQ(file->size, 300u);
    EXPECT_EQ(file->mode & 0777, 0600u);
    auto dir = fs.Look(folder, FollowLinks::kNo);
    ASSERT_TRUE(dir.ok()) << dir.message();
    EXPECT_EQ(dir->kind, FileKind::kDirectory);

    for (const std::string& missing : {folder + "/none.pst", folder + "/none/a.pst"}) {
      EXPECT_EQ(fs.Look(missing, FollowLinks::kYes).status().code(), StatusCode::kNotFound);
      EXPECT_FALSE(fs.NameTaken(missing)) << missing;
    }
    EXPECT_TRUE(fs.NameTaken(folder + "/a.pst"));
    EXPECT_TRUE(fs.NameTaken(folder));

    // Folders: one level at a time, an existing one is fine, a file's name is not one.
    EXPECT_TRUE(fs.CreateDirectory(folder + "/out").ok());
    EXPECT_TRUE(fs.CreateDirectory(folder + "/out").ok());
    EXPECT_FALSE(fs.CreateDirectory(folder + "/no/such").ok());
    EXPECT_FALSE(fs.CreateDirectory(folder + "/a.pst").ok());
    EXPECT_EQ(fs.Look(folder + "/out", FollowLinks::kYes)->kind, FileKind::kDirectory);

    // A renamed file is the same file; a name that stands for another file is left alone.
    const auto identity = fs.IdentityOf(folder + "/a.pst");
    ASSERT_TRUE(identity.has_value());
    ASSERT_TRUE(fs.RenameNoReplace(folder + "/a.pst", folder + "/b.pst").ok());
    EXPECT_EQ(fs.IdentityOf(folder + "/b.pst"), identity);
    PutFile(fs, folder + "/a.pst", 10);
    EXPECT_FALSE(fs.SameFile(folder + "/a.pst", folder + "/b.pst"));
    EXPECT_TRUE(fs.SameFile(folder + "/b.pst", folder + "/b.pst"));
    EXPECT_FALSE(fs.SameFile(folder + "/b.pst", folder + "/none.pst"));
    EXPECT_FALSE(fs.RemoveIfSameFile(folder + "/a.pst", *identity));
    EXPECT_TRUE(fs.NameTaken(folder + "/a.pst"));
    EXPECT_FALSE(fs.RemoveIfSameFile(folder + "/none.pst", *identity));
    EXPECT_TRUE(fs.RemoveIfSameFile(folder + "/b.pst", *identity));
    EXPECT_FALSE(fs.NameTaken(folder + "/b.pst"));
  }
}

// Links: a link that leads nowhere is a name taken though nothing is found through it, and a
// link put where a file was is not that file. A name that cannot be looked at counts as taken.
TEST(LookTest, OnDiskALinkIsANameOfItsOwn) {
  zorvane::testing::TestFolder folder;
  FileSystem& fs = FileSystem::Default();
  ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
  EXPECT_EQ(fs.Look(folder / "dangling", FollowLinks::kYes).status().code(), StatusCode::kNotFound);
  EXPECT_EQ(fs.Look(folder / "dangling", FollowLinks::kNo)->kind, FileKind::kLink);
  EXPECT_TRUE(fs.NameTaken(folder / "dangling"));

  PutFile(fs, folder / "f.pst", 5);
  const auto identity = fs.IdentityOf(folder / "f.pst");
  ASSERT_TRUE(identity.has_value());
  ASSERT_EQ(::rename((folder / "f.pst").c_str(), (folder / "g.pst").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "g.pst").c_str(), (folder / "f.pst").c_str()), 0);
  EXPECT_TRUE(fs.SameFile(folder / "f.pst", folder / "g.pst"));
  EXPECT_FALSE(fs.RemoveIfSameFile(folder / "f.pst", *identity));
  EXPECT_TRUE(fs.NameTaken(folder / "g.pst"));

  if (::geteuid() == 0) return;  // root searches any folder
  ASSERT_TRUE(fs.CreateDirectory(folder / "closed").ok());
  ASSERT_EQ(::chmod((folder / "closed").c_str(), 0), 0);
  auto closed = fs.Look(folder / "closed/x.pst", FollowLinks::kNo);
  EXPECT_EQ(closed.status().code(), StatusCode::kIOError) << closed.message();
  EXPECT_TRUE(fs.NameTaken(folder / "closed/x.pst"));
  ASSERT_EQ(::chmod((folder / "closed").c_str(), 0700), 0);
}

}  // namespace
}  // namespace zorvane::platform
