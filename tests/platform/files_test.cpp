#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/platform/test_folder.h"

namespace zorvane::platform {
namespace {

using testing::TestFolder;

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
  auto second = ExclusiveFile::Open(folder / "a.pst");
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.message().find("being used by another process"), std::string::npos);
  first->Close();
  EXPECT_TRUE(ExclusiveFile::Open(folder / "a.pst").ok());
}

TEST(ExclusiveFileTest, RefusesFolderAndUnreadableFile) {
  TestFolder folder;
  EXPECT_FALSE(ExclusiveFile::Open(folder.path()).ok());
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

TEST(MappedFileTest, BoundsAreChecked) {
  TestFolder folder;
  WriteFile(folder / "m", "0123456789");
  auto file = MappedFile::Open(folder / "m");
  ASSERT_TRUE(file.ok()) << file.message();
  EXPECT_EQ(file->size(), 10u);
  auto bytes = file->Bytes(8, 2);
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], '8');
  EXPECT_TRUE(file->Bytes(8, 3).empty());
  EXPECT_TRUE(file->Bytes(~0ull, 2).empty());
  EXPECT_TRUE(file->Bytes(2, ~0ull).empty());
  EXPECT_FALSE(MappedFile::Open(folder.path()).ok());
}

// Resident pages of this process that belong to the mapping starting at `address`.
std::uint64_t ResidentKiBOfMapping(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  char start_text[32];
  std::snprintf(start_text, sizeof start_text, "%lx-", reinterpret_cast<unsigned long>(address));
  while (std::getline(smaps, line)) {
    if (line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      inside = line.rfind(start_text, 0) == 0;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      return std::stoull(line.substr(4));
    }
  }
  return 0;
}

TEST(MappedFileTest, ReadingAWholeLargeFileKeepsResidentPagesBounded) {
  TestFolder folder;
  constexpr std::uint64_t kSize = 3 * MappedFile::kResidentBudget;
  {
    std::ofstream out(folder / "big", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t mb = 0; mb < kSize >> 20; ++mb) {
      for (std::size_t i = 0; i < chunk.size(); i += 4096) chunk[i] = static_cast<char>(mb);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  auto file = MappedFile::Open(folder / "big");
  ASSERT_TRUE(file.ok()) << file.message();
  const std::uint8_t* base = file->Bytes(0, 1).data();
  const auto last = file->Bytes(kSize - 4096, 4096);  // handed out before any drop
  std::uint64_t peak_kib = 0, sum = 0;
  for (std::uint64_t at = 0; at < kSize; at += 1 << 20) {
    const auto block = file->Bytes(at, 1 << 20);
    ASSERT_EQ(block.size(), 1u << 20);
    for (std::size_t i = 0; i < block.size(); i += 4096) sum += block[i];
    peak_kib = std::max(peak_kib, ResidentKiBOfMapping(base));
  }
  std::uint64_t expected = 0;
  for (std::uint64_t mb = 0; mb < kSize >> 20; ++mb) expected += 256 * (mb & 0xFF);
  EXPECT_EQ(sum, expected);
  EXPECT_LE(peak_kib * 1024, MappedFile::kResidentBudget + (2u << 20));
  // A span handed out before the pages were dropped still reads the file's bytes.
  EXPECT_EQ(last[0], ((kSize >> 20) - 1) & 0xFF);
}

TEST(WritableFileTest, CreateNeverReplacesAndRoundTrips) {
  TestFolder folder;
  WriteFile(folder / "exists", "keep");
  EXPECT_FALSE(WritableFile::Create(folder / "exists").ok());

  auto file = WritableFile::Create(folder / "new");
  ASSERT_TRUE(file.ok()) << file.message();
  const std::uint8_t data[] = {1, 2, 3};
  ASSERT_TRUE(file->WriteAt(4096, data).ok());
  EXPECT_EQ(*file->Size(), 4099u);
  std::uint8_t back[3] = {};
  ASSERT_TRUE(file->ReadAt(4096, back).ok());
  EXPECT_EQ(back[2], 3);
  EXPECT_FALSE(file->ReadAt(4098, back).ok());
  EXPECT_TRUE(file->Sync().ok());
  EXPECT_TRUE(file->Close().ok());
}

}  // namespace
}  // namespace zorvane::platform
