// The file seam: the real file system's refusals and error codes, the read-ahead reader over
// sources that change underneath it, and the fault-injecting wrapper.
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "platform/fault_file_system.h"
#include "platform/files.h"
#include "platform/memory_file_system.h"
#include "platform/read_only_file.h"
#include "tests/support/scratch.h"

namespace zorvane::platform {
namespace {

using testing::TestFolder;

std::vector<std::uint8_t> Counting(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(SystemCallErrorTest, FullDiskAndQuotaAreNoSpaceTheRestIOError) {
  struct Case {
    int error;
    StatusCode code;
  } cases[] = {{ENOSPC, StatusCode::kNoSpace},
               {EDQUOT, StatusCode::kNoSpace},
               {EIO, StatusCode::kIOError},
               {EACCES, StatusCode::kIOError}};
  for (const Case& c : cases) {
    Status s = SystemCallError("Cannot write", "/x/t.pst", c.error);
    EXPECT_EQ(s.code(), c.code) << c.error;
    EXPECT_EQ(s.message(), "Cannot write '/x/t.pst': " + SystemErrorText(c.error));
  }
}

TEST(PosixFileSystemTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TestFolder folder;
  const std::string fifo = folder / "fifo.pst";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : {fifo, folder.path()}) {
    auto source = FileSystem::Default().OpenSource(path);
    ASSERT_FALSE(source.ok());
    EXPECT_NE(source.message().find("not a regular file"), std::string::npos) << source.message();
    auto exclusive = ExclusiveFile::Open(path);
    EXPECT_FALSE(exclusive.ok());
  }
  // A FIFO without a writer would block a plain open forever.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  auto missing = FileSystem::Default().OpenSource(folder / "missing\xff.pst");
  EXPECT_EQ(missing.status().code(), StatusCode::kIOError);
  EXPECT_NE(missing.message().find("missing\xff.pst"), std::string::npos);
}

TEST(PosixFileSystemTest, PathsAreBytes) {
  TestFolder folder;
  const std::string path = folder / "bad\xff name.pst";
  WriteFile(path, Counting(100));
  auto file = ReadOnlyFile::Open(path);
  ASSERT_TRUE(file.ok()) << file.message();
  EXPECT_EQ(file->path(), path);
  EXPECT_EQ(file->size(), 100u);
}

TEST(PosixFileSystemTest, ASourceThatShrinksOrIsRewrittenGivesChanged) {
  TestFolder folder;
  const std::string path = folder / "s.pst";
  const auto bytes = Counting(4 << 20);
  for (bool rewrite : {false, true}) {
    WriteFile(path, bytes);
    auto file = ReadOnlyFile::Open(path);
    ASSERT_TRUE(file.ok()) << file.message();
    std::vector<std::uint8_t> out(4096);
    ASSERT_TRUE(file->Read(0, out).ok());
    EXPECT_EQ(out[4095], bytes[4095]);
    if (rewrite) {
      // As `cp` over it does: same inode, truncated and written again, same size.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      WriteFile(path, std::vector<std::uint8_t>(bytes.size(), 0x5a));
    } else {
      ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    }
    EXPECT_EQ(file->ReadScattered(2 << 20, std::span(out).first(512)).code(), StatusCode::kChanged);
    Status s = file->Read(3 << 20, out);
    EXPECT_EQ(s.code(), StatusCode::kChanged) << s.message();
    EXPECT_NE(s.message().find(kChangedText), std::string::npos);
    EXPECT_EQ(file->failure().code(), StatusCode::kChanged);
    EXPECT_TRUE(file->Bytes(3 << 20, 10).empty());
  }
}

// Reads look at the file only from time to time; a caller that is about to keep what it read
// asks, and learns of a write made since, though every byte it read came from a window.
TEST(PosixFileSystemTest, ASourceWrittenSinceTheLastCheckIsToldWhenAsked) {
  TestFolder folder;
  const std::string path = folder / "s.pst";
  const auto bytes = Counting(1 << 20);
  WriteFile(path, bytes);
  auto file = ReadOnlyFile::Open(path);
  ASSERT_TRUE(file.ok()) << file.message();
  std::vector<std::uint8_t> out(512);
  ASSERT_TRUE(file->Read(0, out).ok());
  EXPECT_TRUE(file->CheckUnchanged().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // One byte written in place, its value unchanged: only the file's time says so.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data() + 100, 1, 100), 1);
    ::close(fd);
  }
  ASSERT_TRUE(file->Read(512, out).ok());  // from the window filled before the write
  Status s = file->CheckUnchanged();
  EXPECT_EQ(s.code(), StatusCode::kChanged) << s.message();
  EXPECT_EQ(file->failure().code(), StatusCode::kChanged);
}

// A small source read often is read whole, once: every read gives the file's bytes, and a write
// made since is still told when asked, as for a file read piece by piece.
TEST(PosixFileSystemTest, ASmallSourceReadWholeStillTellsAWriteMadeSince) {
  TestFolder folder;
  const std::string path = folder / "small.pst";
  const auto bytes = Counting(300 << 10);
  WriteFile(path, bytes);
  auto source = FileSystem::Default().OpenSource(path);
  ASSERT_TRUE(source.ok()) << source.message();
  std::vector<std::uint8_t> out(4096);
  for (std::uint64_t at : {0u, 100000u, 200000u, 5000u, 150000u, 250000u}) {
    ASSERT_TRUE((*source)->ReadAt(at, out).ok());
    ASSERT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<long>(at))) << at;
  }
  EXPECT_TRUE((*source)->CheckUnchanged().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t changed = static_cast<std::uint8_t>(bytes[7000] + 1);
    ASSERT_EQ(::pwrite(fd, &changed, 1, 7000), 1);
    ::close(fd);
  }
  ASSERT_TRUE((*source)->ReadAt(4096, out).ok());
  EXPECT_EQ((*source)->CheckUnchanged().code(), StatusCode::kChanged);
}

// Each read of the file costs a call into the system, whatever its size: index pages near one
// another come from one read, and a run of blocks from a few growing ones, every byte as the file
// holds it.
TEST(ReadOnlyFileTest, NearbyPagesAndRunsTakeFewReads) {
  MemoryFileSystem memory;
  const auto bytes = Counting(8 << 20);
  memory.SetContents("m", bytes);
  FaultInjectingFileSystem fs(&memory);
  auto file = ReadOnlyFile::Open("m", &fs);
  ASSERT_TRUE(file.ok()) << file.message();
  std::vector<std::uint8_t> out;
  const auto read = [&](std::uint64_t offset, std::size_t length, bool scattered) {
    out.assign(length, 0);
    const Status s = scattered ? file->ReadScattered(offset, out) : file->Read(offset, out);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<long>(offset)))
        << offset;
  };
  // Two B-trees' pages, each walked upwards page by page, in turns.
  std::uint64_t before = fs.reads();
  for (std::uint64_t i = 0; i < 48; ++i) {
    read((6 << 20) + i * 512, 512, true);
    read((7 << 20) + 4096 + i * 512, 512, true);
  }
  EXPECT_EQ(fs.reads() - before, 2u);
  // An item's blocks read out of order around the first one asked for.
  before = fs.reads();
  for (std::uint64_t at : {(1 << 20) + 5000, (1 << 20) + 1000, (1 << 20) + 9000}) {
    read(at, 900, false);
  }
  EXPECT_EQ(fs.reads() - before, 1u);
  // A long run of 8 KB blocks: its window doubles up to its size, so 2 MB take a few reads.
  before = fs.reads();
  for (std::uint64_t at = 2 << 20; at < (4 << 20); at += 8192) read(at, 8192, false);
  EXPECT_LE(fs.reads() - before, 14u);
  // The pages did not push the run's window out, nor the run the pages'.
  before = fs.reads();
  read((6 << 20) + 47 * 512, 512, true);
  read((4 << 20) - 8192, 8192, false);
  EXPECT_EQ(fs.reads() - before, 0u);
}

TEST(PosixFileSystemTest, ATargetReleasesTheCacheOfTheRangeItNamesOnly) {
  TestFolder folder;
  struct statfs fs_info {};
  ASSERT_EQ(::statfs(folder.path().c_str(), &fs_info), 0);
  if (fs_info.f_type == TMPFS_MAGIC) GTEST_SKIP() << "on tmpfs the cache is the file";
  const std::string path = folder / "t.pst";
  auto target = FileSystem::Default().CreateTarget(path);
  ASSERT_TRUE(target.ok()) << target.message();
  constexpr std::size_t kHalf = 4 << 20;
  ASSERT_TRUE((*target)->WriteAt(0, Counting(2 * kHalf)).ok());
  ASSERT_TRUE((*target)->Sync().ok());
  (*target)->ReleaseCache(0, kHalf);

  // Which of the file's pages are in memory, half by half.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 2 * kHalf, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(2 * kHalf / page);
  ASSERT_EQ(::mincore(map, 2 * kHalf, resident.data()), 0);
  ::munmap(map, 2 * kHalf);
  std::size_t first = 0, second = 0;
  for (std::size_t i = 0; i < resident.size(); ++i) {
    ((i < resident.size() / 2) ? first : second) += resident[i] & 1;
  }
  EXPECT_EQ(first, 0u) << "pages of the released range still cached";
  EXPECT_EQ(second, resident.size() / 2) << "pages outside the range were released too";
  EXPECT_TRUE((*target)->Close().ok());
}

// Makes fdatasync fail with EIO in the calling thread and the threads it starts from now on.
bool FailFlushesOfThisThread() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A target flushes on a thread of its own as it writes. The system reports a failed flush to
// one caller only, so a failure there must fail the Sync() that follows, and every later one,
// even when the Sync's own flush goes through: here the writes (and the flushes they start)
// come from a thread whose flushes fail, the Sync() from one whose flushes succeed.
TEST(PosixFileSystemTest, AFlushThatFailedWhileWritingFailsEverySyncAfterIt) {
  TestFolder folder;
  auto target = FileSystem::Default().CreateTarget(folder / "t.pst");
  ASSERT_TRUE(target.ok()) << target.message();
  bool filtered = false;
  Status written;
  std::thread writer([&] {
    filtered = FailFlushesOfThisThread();
    if (!filtered) return;
    const std::vector<std::uint8_t> chunk = Counting(1 << 20);
    for (std::uint64_t at = 0; at < (80u << 20) && written.ok(); at += chunk.size()) {
      written = (*target)->WriteAt(at, chunk);
    }
  });
  writer.join();
  if (!filtered) GTEST_SKIP() << "no seccomp filters here";
  ASSERT_TRUE(written.ok()) << written.message();

  for (int i = 0; i < 2; ++i) {
    Status synced = (*target)->Sync();
    EXPECT_FALSE(synced.ok());
    EXPECT_NE(synced.message().find("Cannot flush"), std::string::npos) << synced.message();
    EXPECT_NE(synced.message().find(SystemErrorText(EIO)), std::string::npos) << synced.message();
  }
  EXPECT_FALSE((*target)->Close().ok());
}

TEST(PosixFileSystemTest, RenameNeverReplaces) {
  TestFolder folder;
  WriteFile(folder / "a", Counting(1));
  WriteFile(folder / "b", Counting(2));
  Status s = FileSystem::Default().RenameNoReplace(folder / "a", folder / "b");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(std::filesystem::file_size(folder / "b"), 2u);
  EXPECT_TRUE(FileSystem::Default().RenameNoReplace(folder / "a", folder / "c").ok());
  EXPECT_FALSE(PathExists(folder / "a"));
  EXPECT_EQ(std::filesystem::file_size(folder / "c"), 1u);
}

TEST(PosixFileSystemTest, OnlyTemporariesOfDeadUnheldRunsAreRemoved) {
  TestFolder folder;
  const std::string target = folder / "t.pst";
  // A PID that is surely gone: a child that has exited and been reaped.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  // What the writer's proof accepts: here, files whose first bytes count from 0.
  const std::vector<std::uint8_t> ours = Counting(10);
  const std::vector<std::uint8_t> theirs(10, 'x');
  struct Case {
    std::string name;
    bool stays;
    bool proven = true;
  } cases[] = {
      {".t.pst." + dead + ".partial", false},         // killed before its first commit
      {".t.pst." + dead + "1.partial", true, false},  // such a name, but not proven this program's
      {".t.pst." + std::to_string(::getpid()) + ".partial", true},  // a live run's
      {".t.pst.1.partial", true},                                   // a live process's PID
      {".t.pst.x" + dead + ".partial", true},                       // not a name this program makes
      {".u.pst." + dead + ".partial", true},                        // another target's
  };
  for (const Case& c : cases) WriteFile(folder / c.name, c.proven ? ours : theirs);
  // A file of a dead PID that some process still holds is not proven stale.
  const std::string held = ".t.pst." + dead + "9.partial";
  WriteFile(folder / held, ours);
  const int holder = ::open((folder / held).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  FileSystem::Default().RemoveStaleTemporaries(target, [&](std::span<const std::uint8_t> head) {
    return std::equal(head.begin(), head.end(), ours.begin(), ours.end());
  });

  for (const Case& c : cases) EXPECT_EQ(PathExists(folder / c.name), c.stays) << c.name;
  EXPECT_TRUE(PathExists(folder / held));
  ::close(holder);
  // The name the writer uses is one the cleanup recognises.
  EXPECT_EQ(FileSystem::TemporaryNameFor(target),
            folder / (".t.pst." + std::to_string(::getpid()) + ".partial"));
}

TEST(ReadOnlyFileTest, ReadsAnyRangeThroughItsWindow) {
  MemoryFileSystem fs;
  const auto bytes = Counting(3 * ReadOnlyFile::kWindowSize + 123);
  fs.SetContents("m", bytes);
  auto file = ReadOnlyFile::Open("m", &fs);
  ASSERT_TRUE(file.ok());
  // Sequential small reads, jumps back and forth, reads across the window's edge, one large read
  // and the last bytes of the file.
  const std::pair<std::uint64_t, std::size_t> reads[] = {
      {0, 512},     {512, 8192},  {ReadOnlyFile::kWindowSize - 10, 100},
      {600000, 64}, {100, 16},    {bytes.size() - 7, 7},
      {5, 200000},  {4096 * 3, 0}};
  // Then each read again both ways: scattered reads come from a window that holds them or from
  // the file, and leave the windows as they were for the reads after them.
  for (int pass = 0; pass < 3; ++pass) {
    for (auto [offset, length] : reads) {
      std::vector<std::uint8_t> out(length);
      const Status read = pass == 1 ? file->ReadScattered(offset, out) : file->Read(offset, out);
      ASSERT_TRUE(read.ok()) << offset << " pass " << pass;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<long>(offset)))
          << offset << " pass " << pass;
    }
  }
  std::vector<std::uint8_t> out(8);
  Status beyond = file->Read(bytes.size() - 4, out);
  EXPECT_EQ(beyond.code(), StatusCode::kCorruption);
  EXPECT_EQ(file->ReadScattered(bytes.size() - 4, out).code(), StatusCode::kCorruption);
  EXPECT_TRUE(file->Bytes(~0ull, 2).empty());
  EXPECT_TRUE(file->Bytes(2, ~0ull).empty());
  EXPECT_TRUE(file->failure().ok());  // out-of-range asks are not read failures
}

TEST(FaultInjectingFileSystemTest, EachFaultStrikesAtItsOperation) {
  struct Case {
    Fault::Kind kind;
    StatusCode code;
  } cases[] = {{Fault::Kind::kNoSpace, StatusCode::kNoSpace},
               {Fault::Kind::kIOError, StatusCode::kIOError},
               {Fault::Kind::kShortWrite, StatusCode::kNoSpace},
               {Fault::Kind::kSyncFailure, StatusCode::kIOError}};
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    FaultInjectingFileSystem fs(&memory, {c.kind, 2});
    auto target = fs.CreateTarget("t");
    ASSERT_TRUE(target.ok());
    const std::vector<std::uint8_t> bytes(100, 1);
    EXPECT_TRUE((*target)->WriteAt(0, bytes).ok());
    EXPECT_TRUE((*target)->Sync().ok());
    Status second_write = (*target)->WriteAt(100, bytes);
    Status second_sync = (*target)->Sync();
    const bool sync = c.kind == Fault::Kind::kSyncFailure;
    Status failed = sync ? second_sync : second_write;
    EXPECT_EQ(failed.code(), c.code) << failed.message();
    EXPECT_EQ((sync ? second_write : second_sync).ok(), true);
    const std::size_t landed = memory.Contents("t")->size();
    EXPECT_EQ(landed, sync ? 200u : c.kind == Fault::Kind::kShortWrite ? 150u : 100u);
    EXPECT_TRUE(fs.fired());
  }
}

TEST(FaultInjectingFileSystemTest, ReadErrorsAndShrinkingSources) {
  MemoryFileSystem memory;
  memory.SetContents("s", Counting(1000));
  std::vector<std::uint8_t> out(10);
  {
    FaultInjectingFileSystem fs(&memory, {Fault::Kind::kReadError, 2});
    auto source = fs.OpenSource("s");
    ASSERT_TRUE(source.ok());
    EXPECT_TRUE((*source)->ReadAt(900, out).ok());
    EXPECT_EQ((*source)->ReadAt(900, out).code(), StatusCode::kIOError);
    EXPECT_TRUE((*source)->ReadAt(900, out).ok());
  }
  {
    FaultInjectingFileSystem fs(&memory, {Fault::Kind::kShrink, 2});
    auto source = fs.OpenSource("s");
    ASSERT_TRUE(source.ok());
    EXPECT_TRUE((*source)->ReadAt(900, out).ok());
    EXPECT_EQ((*source)->ReadAt(900, out).code(), StatusCode::kChanged);
    EXPECT_TRUE((*source)->ReadAt(10, out).ok());
    EXPECT_EQ((*source)->CheckUnchanged().code(), StatusCode::kChanged);
  }
}

TEST(MemoryFileSystemTest, ASourceSeesTheFileChange) {
  MemoryFileSystem fs;
  fs.SetContents("s", Counting(1000));
  auto source = fs.OpenSource("s");
  ASSERT_TRUE(source.ok());
  EXPECT_TRUE((*source)->CheckUnchanged().ok());
  fs.Resize("s", 500);
  std::vector<std::uint8_t> out(10);
  EXPECT_EQ((*source)->ReadAt(600, out).code(), StatusCode::kChanged);
  EXPECT_EQ((*source)->CheckUnchanged().code(), StatusCode::kChanged);
  EXPECT_FALSE(fs.CreateTarget("s").ok());
}

}  // namespace
}  // namespace zorvane::platform
