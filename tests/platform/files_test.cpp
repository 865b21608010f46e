/*
 * Checks the platform file functions against a real disk: exclusive opening for reading, folder
 * creation one level at a time, and files that may only be created new. Tests that write files
 * each work in their own temporary folder, deleted at the end, so they share no state and can run
 * in any order. Several expectations compare the system's English error text, not just the
 * failure.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/support/scratch.h"

namespace zorvane::platform {
namespace {

using testing::TestFolder;

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the bytes are readable and no handle stays open on return.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ExclusiveFileTest, ReadsSizeOfReadableFile) {
  TestFolder folder;
  WriteFile(folder / "a.pst", std::string(1025, 'x'));
  auto file = ExclusiveFile::Open(folder / "a.pst");
  ASSERT_TRUE(file.ok()) << file.message();
  EXPECT_EQ(file->size(), 1025);
  EXPECT_TRUE(file->is_open());
}

TEST(ExclusiveFileTest, MissingFileGivesSystemText) {
  TestFolder folder;
  auto file = ExclusiveFile::Open(folder / "missing.pst");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.message(), "No such file or directory");
}

TEST(ExclusiveFileTest, FileHeldByAnotherOpenIsInUseUntilClosed) {
  TestFolder folder;
  WriteFile(folder / "a.pst", "abc");
  auto first = ExclusiveFile::Open(folder / "a.pst");
  ASSERT_TRUE(first.ok());
  // Both opens come from this one process, so the hold has to belong to the open file. A
  // per-process lock, such as a classic fcntl record lock, would let this one through.
  auto second = ExclusiveFile::Open(folder / "a.pst");
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.message().find("being used by another process"), std::string::npos);
  first->Close();
  EXPECT_TRUE(ExclusiveFile::Open(folder / "a.pst").ok());
}

TEST(ExclusiveFileTest, RefusesFolderAndUnreadableFile) {
  TestFolder folder;
  EXPECT_FALSE(ExclusiveFile::Open(folder.path()).ok());
  // Permission bits don't stop root, so the rest would fail there. The folder check above needs no
  // such exception and runs for every user.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WriteFile(folder / "secret.pst", "abc");
  ::chmod((folder / "secret.pst").c_str(), 0);
  auto file = ExclusiveFile::Open(folder / "secret.pst");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.message(), "Permission denied");
}

TEST(FolderTest, CreatesOneLevelAndAcceptsExistingFolder) {
  TestFolder folder;
  EXPECT_TRUE(CreateDirectoryLevel(folder / "out").ok());
  EXPECT_TRUE(IsDirectory(folder / "out"));
  EXPECT_TRUE(CreateDirectoryLevel(folder / "out").ok());
  const Status nested = CreateDirectoryLevel(folder / "no/such");
  ASSERT_FALSE(nested.ok());
  EXPECT_NE(nested.message().find("No such file or directory"), std::string::npos);
  WriteFile(folder / "file", "x");
  EXPECT_FALSE(CreateDirectoryLevel(folder / "file").ok());
  EXPECT_TRUE(PathExists(folder / "file"));
  EXPECT_FALSE(PathExists(""));
}

TEST(FolderTest, ProgramFolderIsTheTestBinaryFolder) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(PathExists(folder + "/platform_tests"));
}

TEST(WritableFileTest, CreateNeverReplacesAndRoundTrips) {
  TestFolder folder;
  WriteFile(folder / "exists", "keep");
  EXPECT_FALSE(WritableFile::Create(folder / "exists").ok());

  auto file = WritableFile::Create(folder / "new");
  ASSERT_TRUE(file.ok()) << file.message();
  const std::uint8_t data[] = {1, 2, 3};
  // Writing past the end of an empty file extends it: 4096 + 3 bytes gives the size 4099 expected
  // below.
  ASSERT_TRUE(file->WriteAt(4096, data).ok());
  EXPECT_EQ(*file->Size(), 4099u);
  std::uint8_t back[3] = {};
  ASSERT_TRUE(file->ReadAt(4096, back).ok());
  EXPECT_EQ(back[2], 3);
  // Only one byte lies between 4098 and the end at 4099, so a read that cannot fill all three is
  // an error, not a short success.
  EXPECT_FALSE(file->ReadAt(4098, back).ok());
  EXPECT_TRUE(file->Sync().ok());
  EXPECT_TRUE(file->Close().ok());
}

}  // namespace
}  // namespace zorvane::platform
