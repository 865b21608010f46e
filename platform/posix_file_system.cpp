// The real file system behind FileSystem::Default(): pread/pwrite on plain descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"

namespace zorvane::platform {
namespace {

// A renamed file's new name is durable only once its folder is flushed too.
Status SyncParentFolder(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemCallError("Cannot open folder", folder, errno);
  const int result = ::fsync(fd);
  const int error_code = errno;
  ::close(fd);
  if (result != 0) return SystemCallError("Cannot flush folder", folder, error_code);
  return Status::Ok();
}

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A source file. A small file read more than a few times is read whole, once, and its bytes
// kept: a PST's index pages and items lie all over it, and one call costs the system about as
// much as copying tens of kilobytes, so the hundreds of reads a small source takes cost far more
// than the file. The copy kept is of the file as opened: CheckUnchanged looks at the file itself
// as before, and tells any change made since it was opened, read whole or not.
class PosixSource final : public RandomAccessSource {
 public:
  static constexpr std::uint64_t kWholeFileLimit = 4 << 20;
  static constexpr int kReadsBeforeWhole = 4;  // a file only looked at is not read whole

  PosixSource(int fd, std::string path, const struct stat& st)
      : fd_(fd), path_(std::move(path)), opened_(st) {}
  ~PosixSource() override { ::close(fd_); }
  PosixSource(const PosixSource&) = delete;
  PosixSource& operator=(const PosixSource&) = delete;

  const std::string& path() const override { return path_; }
  std::uint64_t size() const override { return static_cast<std::uint64_t>(opened_.st_size); }

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset > size() || out.size() > size() - offset) {
      return Status::IOError("Cannot read '" + path_ + "': the range " + std::to_string(offset) +
                             "+" + std::to_string(out.size()) + " lies beyond the end of the file");
    }
    if (const std::uint8_t* whole = Whole(); whole != nullptr) {
      if (!out.empty()) std::memcpy(out.data(), whole + offset, out.size());
      return Status::Ok();
    }
    return ReadFromFile(offset, out);
  }

  Status CheckUnchanged() const override {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return SystemCallError("Cannot read", path_, errno);
    if (now.st_size != opened_.st_size || !SameTime(now.st_mtim, opened_.st_mtim)) {
      return Changed();
    }
    return Status::Ok();
  }

 private:
  Status Changed() const {
    return Status::Error(StatusCode::kChanged, "Cannot read '" + path_ + "': " + kChangedText);
  }

  Status ReadFromFile(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::uint8_t* data = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t got = ::pread(fd_, data, left, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return SystemCallError("Cannot read", path_, errno);
      }
      // The file held these bytes when it was opened: it has shrunk since.
      if (got == 0) return Changed();
      data += got;
      left -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return Status::Ok();
  }

  // The whole file's bytes once a small file has been read often enough, else null (also when
  // reading it whole failed: each read then goes to the file and meets the failure itself).
  const std::uint8_t* Whole() const {
    if (whole_ready_.load(std::memory_order_acquire)) return whole_.get();
    if (size() > kWholeFileLimit) return nullptr;
    std::lock_guard lock(whole_mutex_);
    if (whole_ready_.load(std::memory_order_relaxed)) return whole_.get();
    if (whole_tried_ || ++reads_ <= kReadsBeforeWhole) return nullptr;
    whole_tried_ = true;
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size()));
    if (!ReadFromFile(0, std::span(bytes.get(), static_cast<std::size_t>(size()))).ok()) {
      return nullptr;
    }
    whole_ = std::move(bytes);
    whole_ready_.store(true, std::memory_order_release);
    return whole_.get();
  }

  int fd_;
  std::string path_;
  struct stat opened_;
  mutable std::mutex whole_mutex_;
  mutable int reads_ = 0;
  mutable bool whole_tried_ = false;
  mutable std::unique_ptr<std::uint8_t[]> whole_;
  mutable std::atomic<bool> whole_ready_{false};
};

class PosixTarget final : public WritableTarget {
 public:
  explicit PosixTarget(WritableFile file) : file_(std::move(file)) {}
  ~PosixTarget() override { (void)WaitForFlush(); }
  PosixTarget(const PosixTarget&) = delete;
  PosixTarget& operator=(const PosixTarget&) = delete;

  const std::string& path() const override { return file_.path(); }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (Status s = file_.WriteAt(offset, bytes); !s.ok()) return s;
    written_since_flush_ += bytes.size();
    if (written_since_flush_ >= kFlushStep) StartFlush();
    // Writing back as we go keeps the disk busy while the next bytes are made, instead of
    // leaving everything to the commit's Sync(), which then waits with nothing else to do.
    written_since_hint_ += bytes.size();
    if (written_since_hint_ < kWriteBackStep) return Status::Ok();
    written_since_hint_ = 0;
    return file_.StartWriteBack();
  }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    return file_.ReadAt(offset, out);
  }
  Status Sync() override {
    Status flushed = WaitForFlush();
    written_since_hint_ = 0;
    written_since_flush_ = 0;
    Status synced = file_.Sync();
    // A flush that failed may have left pages marked clean that never reached the disk, and the
    // system reports that to one flush only: it fails every Sync() from then on.
    return flushed.ok() ? synced : flushed;
  }
  void ReleaseCache(std::uint64_t offset, std::uint64_t length) override {
    file_.ReleaseCache(offset, length);
  }
  Status Truncate(std::uint64_t size) override { return file_.Truncate(size); }
  Result<std::uint64_t> Size() const override { return file_.Size(); }
  Status Close() override {
    Status flushed = WaitForFlush();
    Status closed = file_.Close();
    return flushed.ok() ? closed : flushed;
  }
  Status SetPermissions(std::uint32_t mode) override { return file_.SetPermissions(mode); }
  Result<bool> NamedBy(const std::string& path) const override { return file_.NamedBy(path); }
  std::string HeldPath() const override { return file_.HeldPath(); }

 private:
  // Making data durable costs the device time in proportion to what was written since the last
  // flush, and the caller's Sync() waits all of it out. Flushing on a thread of its own as the
  // bytes come leaves Sync() only the last few megabytes, while the caller goes on working.
  void StartFlush() {
    if (flusher_.joinable()) {
      if (!flush_done_.load(std::memory_order_acquire)) return;  // one at a time
      (void)WaitForFlush();
    }
    written_since_flush_ = 0;
    flush_done_.store(false, std::memory_order_relaxed);
    try {
      flusher_ = std::thread([this] {
        Status s = file_.Sync();
        if (!s.ok()) flush_failure_ = std::move(s);
        flush_done_.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      // No thread to be had: Sync() does all the work, as it would anyway.
      flush_done_.store(true, std::memory_order_relaxed);
    }
  }

  // Waits for the flush in flight, if any; the first failure of any flush, sticky.
  Status WaitForFlush() {
    if (flusher_.joinable()) flusher_.join();
    return flush_failure_;
  }

  static constexpr std::uint64_t kWriteBackStep = 8 << 20;
  static constexpr std::uint64_t kFlushStep = 32 << 20;
  WritableFile file_;
  std::uint64_t written_since_hint_ = 0;
  std::uint64_t written_since_flush_ = 0;
  std::thread flusher_;
  std::atomic<bool> flush_done_{true};
  Status flush_failure_;  // written by the flusher only while it runs, read after joining it
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<RandomAccessSource>> OpenSource(const std::string& path) override {
    // O_NONBLOCK so that opening a FIFO with no writer returns at once; it is refused below.
    const int fd = RetryOpen(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return SystemCallError("Cannot open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error_code = errno;
      ::close(fd);
      return SystemCallError("Cannot open", path, error_code);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::IOError("Cannot open '" + path + "': not a regular file");
    }
    return std::unique_ptr<RandomAccessSource>(new PosixSource(fd, path, st));
  }

  Result<std::unique_ptr<WritableTarget>> CreateTarget(const std::string& path) override {
    auto file = WritableFile::Create(path);
    if (!file.ok()) return file.status();
    return std::unique_ptr<WritableTarget>(new PosixTarget(std::move(*file)));
  }

  Result<std::unique_ptr<WritableTarget>> OpenTargetForAppend(const std::string& path) override {
    struct stat st {};
    // Looked at before opening, so that a FIFO or device is never opened for writing.
    if (::stat(path.c_str(), &st) != 0) return SystemCallError("Cannot open", path, errno);
    if (!S_ISREG(st.st_mode)) {
      return Status::IOError("Cannot open '" + path + "': not a regular file");
    }
    auto file = WritableFile::OpenExisting(path);
    if (!file.ok()) return file.status();
    if (Status s = file->LockExclusive(); !s.ok()) return s;
    // What was looked at is what was opened and locked: a file put in its place in between is
    // refused rather than written to unchecked.
    auto named = file->NamedBy(path);
    if (!named.ok()) return named.status();
    auto held = file->Identity();
    if (!held.ok()) return held.status();
    if (!*named || held->device != static_cast<std::uint64_t>(st.st_dev) ||
        held->inode != static_cast<std::uint64_t>(st.st_ino)) {
      return Status::Error(StatusCode::kChanged,
                           "Cannot open '" + path + "': the file was replaced while it was opened");
    }
    return std::unique_ptr<WritableTarget>(new PosixTarget(std::move(*file)));
  }

  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return SyncParentFolder(to);
    }
    int error_code = errno;
    if (error_code == EINVAL || error_code == ENOSYS || error_code == EOPNOTSUPP) {
      // A file system without the flag: a hard link cannot replace either.
      if (::link(from.c_str(), to.c_str()) == 0) {
        if (Status removed = RemoveFile(from); !removed.ok()) return removed;
        return SyncParentFolder(to);
      }
      error_code = errno;
      if (error_code == EPERM || error_code == EOPNOTSUPP) {
        // Nor links (FAT): look first. Only this program writes files of this name.
        if (PathTaken(to)) return SystemCallError("Cannot rename to", to, EEXIST);
        if (::rename(from.c_str(), to.c_str()) == 0) return SyncParentFolder(to);
        error_code = errno;
      }
    }
    return SystemCallError("Cannot rename to", to, error_code);
  }

  Status RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return SystemCallError("Cannot remove", path, errno);
    return Status::Ok();
  }

  Result<FileInfo> Look(const std::string& path, FollowLinks follow) override {
    struct stat st {};
    const int result =
        follow == FollowLinks::kYes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) {
      const int error_code = errno;
      if (error_code == ENOENT || error_code == ENOTDIR) {
        return Status::Error(StatusCode::kNotFound,
                             "Cannot look at '" + path + "': " + SystemErrorText(error_code));
      }
      return SystemCallError("Cannot look at", path, error_code);
    }
    FileInfo info;
    info.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
                : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                : S_ISLNK(st.st_mode) ? FileKind::kLink
                                      : FileKind::kOther;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return info;
  }

  Status CreateDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) == 0) return Status::Ok();
    const int error_code = errno;
    struct stat st {};
    if (error_code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Status::Ok();
    }
    return SystemCallError("Cannot create folder", path, error_code);
  }

  void RemoveStaleTemporaries(const std::string& path, const TemporaryProof& proof) override {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix =
        "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    constexpr std::string_view kSuffix = ".partial";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.size() <= prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
          !name.ends_with(kSuffix)) {
        continue;
      }
      std::string_view digits =
          name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
      long pid = 0;
      bool numeric = !digits.empty() && digits.size() < 10;
      for (char c : digits) {
        if (c < '0' || c > '9') numeric = false;
        if (numeric) pid = pid * 10 + (c - '0');
      }
      // A run whose process lives (or might: a PID this process cannot probe) is not disturbed.
      if (!numeric || pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
          errno != ESRCH) {
        continue;
      }
      const std::string entry_name(name);
      const int fd =
          ::openat(dir_fd, entry_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) continue;
      struct stat st {};
      // Only a regular file of this user that nobody holds, and whose first bytes prove it is an
      // abandoned temporary of this program; the lock is kept until it is gone.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
          ::flock(fd, LOCK_EX | LOCK_NB) == 0 && proof && proof(ReadHead(fd))) {
        struct stat named {};
        // The name still stands for the file looked at.
        if (::fstatat(dir_fd, entry_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
          (void)::unlinkat(dir_fd, entry_name.c_str(), 0);
        }
      }
      ::close(fd);
    }
    ::closedir(dir);
  }

 private:
  static std::vector<std::uint8_t> ReadHead(int fd) {
    std::vector<std::uint8_t> head(4096);
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
  }
};

}  // namespace

std::string FileSystem::TemporaryNameFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + ".partial";
}

FileSystem& FileSystem::Default() {
  static PosixFileSystem posix;
  return posix;
}

Status SystemCallError(const std::string& what, const std::string& path, int error_code) {
  // A full disk, a full quota and a file at its size limit alike: no later write can grow it.
  const bool no_space = error_code == ENOSPC || error_code == EDQUOT || error_code == EFBIG;
  const StatusCode code = no_space ? StatusCode::kNoSpace : StatusCode::kIOError;
  return Status::Error(code, what + " '" + path + "': " + SystemErrorText(error_code));
}

}  // namespace zorvane::platform
