/*
 * Answers questions about names through a FileSystem, works out permission bits for new files, and
 * wraps POSIX descriptors in two owning classes. ExclusiveFile and WritableFile each own one
 * descriptor, with -1 for none; a move hands it over and the destructor closes it, which also
 * drops a lock taken through it. Once a WritableFile is open, its reads, writes and changes go
 * through the descriptor, while path_ serves for messages and as the fallback of HeldPath. Written
 * bytes are durable only after Sync succeeds.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/file_system.h"

namespace zorvane::platform {
namespace {

// O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would also keep
// its flock alive. A signal that interrupts the open only causes another try. The mode matters
// only with O_CREAT.
int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// These look at the real file system, through the one place that does.

bool PathExists(const std::string& path) {
  // Links are followed, so a link that leads nowhere does not exist here, while PathTaken, which
  // looks at the link itself, reports it.
  return !path.empty() && FileSystem::Default().Look(path, FollowLinks::kYes).ok();
}

bool SameFile(const std::string& a, const std::string& b) {
  return FileSystem::Default().SameFile(a, b);
}

bool IsDirectory(const std::string& path) {
  if (path.empty()) return false;
  auto info = FileSystem::Default().Look(path, FollowLinks::kYes);
  return info.ok() && info->kind == FileKind::kDirectory;
}

bool PathTaken(const std::string& path) {
  return !path.empty() && FileSystem::Default().Look(path, FollowLinks::kNo).ok();
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  return FileSystem::Default().IdentityOf(path);
}

bool RemoveIfSameFile(const std::string& path, const FileIdentity& identity) {
  return FileSystem::Default().RemoveIfSameFile(path, identity);
}

std::optional<std::uint32_t> PermissionBitsOf(const std::string& path, FileSystem* fs) {
  if (path.empty()) return std::nullopt;
  auto info = FileSystemOr(fs).Look(path, FollowLinks::kYes);
  if (!info.ok()) return std::nullopt;
  // Drops the setuid, setgid and sticky bits, which a new file must not take over from a source.
  return info->mode & 0777;
}

std::uint32_t ProcessUmask() {
  // The kernel tells it (since Linux 4.7); asking umask() itself means changing it for a moment,
  // for every thread at once.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    unsigned value = 0;
    // Skips the 6 characters of "Umask:"; %o passes over the blank space and reads octal, so
    // "0022" gives 022. If no line parses, the fallback below is used.
    if (std::sscanf(line.c_str() + 6, "%o", &value) == 1) return value & 0777;
  }
  // umask() returns the old mask only by setting a new one, so the second call puts it back. Files
  // that other threads create between the two calls get 022.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<std::uint32_t>(mask) & 0777;
}

std::uint32_t NewFileModeFor(const std::vector<std::string>& sources, FileSystem* fs) {
  std::uint32_t allowed = 0666;
  for (const std::string& source : sources) {
    // Sources of 0664 and 0660 narrow 0666 to 0660, and a umask of 022 then leaves 0640. A source
    // of 0755 gives 0644, because the start value has no execute bits.
    if (auto bits = PermissionBitsOf(source, fs)) allowed &= *bits;
  }
  return allowed & ~ProcessUmask() & 0666;
}

Status CreateDirectoryLevel(const std::string& path) {
  return FileSystem::Default().CreateDirectory(path);
}

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The loop below strips trailing separators but stops at one character, so a program in the root
  // folder still gives "/".
  std::string folder = exe.parent_path().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string SystemErrorText(int error_code) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = ::strerror_r(error_code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(error_code);
}

// ---------------------------------------------------------------------------------------------

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    // Releases the file held so far, and its lock, before taking the other one. The self check
    // above keeps a move onto itself from closing its own file.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ExclusiveFile::~ExclusiveFile() { Close(); }

void ExclusiveFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Reset so that a second Close, or the destructor after it, cannot close a number the kernel has
  // since given to another file.
  fd_ = -1;
  size_ = 0;
}

Result<ExclusiveFile> ExclusiveFile::Open(const std::string& path) {
  ExclusiveFile file;
  // O_NONBLOCK: a FIFO without a writer would otherwise hold the open forever.
  file.fd_ = RetryOpen(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (file.fd_ < 0) return Status::Error(SystemErrorText(errno));
  struct stat st {};
  // Asks the descriptor, not the path, so the checks concern the file that was really opened. Each
  // early return closes it through the destructor of `file`.
  if (::fstat(file.fd_, &st) != 0) return Status::Error(SystemErrorText(errno));
  // A folder can be opened with O_RDONLY, so it has to be refused explicitly.
  if (S_ISDIR(st.st_mode)) return Status::Error(SystemErrorText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Status::Error("not a regular file");
  // LOCK_NB fails at once where a plain flock would wait. The lock belongs to this open, so a
  // second open in the same process is refused too.
  if (::flock(file.fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error_code = errno;
    return Status::Error(error_code == EWOULDBLOCK
                             ? "The process cannot access the file because it is being used by "
                               "another process."
                             : SystemErrorText(error_code));
  }
  file.size_ = static_cast<std::int64_t>(st.st_size);
  return file;
}

// ---------------------------------------------------------------------------------------------

WritableFile::WritableFile(WritableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// A failure to close is lost here and in move assignment; a caller that needs to know calls Close
// itself.
WritableFile::~WritableFile() { (void)Close(); }

// O_CREAT with O_EXCL tests for the name and creates the file in one step, so of two processes
// racing for one path only one succeeds. The result of the lock is ignored, so a file system
// without flock still yields a usable file.
Result<WritableFile> WritableFile::Create(const std::string& path) {
  WritableFile file;
  // Only its owner may open it while it is written; its final mode is set before it is named.
  file.fd_ = RetryOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
  if (file.fd_ < 0) return SystemCallError("Cannot create", path, errno);
  file.path_ = path;
  // Held while the file is open, and dropped by the kernel when its writer dies, so a file left
  // by a killed run can be told from one still being written.
  (void)::flock(file.fd_, LOCK_EX | LOCK_NB);
  return file;
}

Result<WritableFile> WritableFile::OpenExisting(const std::string& path) {
  WritableFile file;
  // Without O_CREAT a missing file is an error. Links are followed and no lock is taken; a caller
  // that needs sole use calls LockExclusive next.
  file.fd_ = RetryOpen(path.c_str(), O_RDWR | O_NOCTTY);
  if (file.fd_ < 0) return SystemCallError("Cannot open", path, errno);
  file.path_ = path;
  return file;
}

Status WritableFile::LockExclusive() {
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Status::Ok();
  const int error_code = errno;
  if (error_code == EWOULDBLOCK) {
    return Status::IOError("Cannot open '" + path_ +
                           "': it is being used by another process (it is locked)");
  }
  return SystemCallError("Cannot lock", path_, error_code);
}

Status WritableFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  // pwrite may take fewer bytes than asked: if 6000 of 10000 bytes at 4096 go out, the next round
  // writes 4000 at 10096. On an error, the pieces already written stay in the file. An empty span
  // succeeds without a system call.
  while (left > 0) {
    const ssize_t written = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return SystemCallError("Cannot write", path_, errno);
    }
    // A regular file that takes nothing has no room left.
    if (written == 0) return SystemCallError("Cannot write", path_, ENOSPC);
    data += written;
    left -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return Status::Ok();
}

Status WritableFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
  std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t got = ::pread(fd_, data, left, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return SystemCallError("Cannot read", path_, errno);
    }
    // The caller wants the whole range, so reaching the end early is an error, though the front of
    // the buffer may already be filled.
    if (got == 0) return Status::IOError("Cannot read '" + path_ + "': unexpected end of file");
    data += got;
    left -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return Status::Ok();
}

Status WritableFile::Sync() {
  // fdatasync flushes the data and what is needed to read it back, such as a new size, but may
  // leave out timestamps.
  if (::fdatasync(fd_) != 0) return SystemCallError("Cannot flush", path_, errno);
  return Status::Ok();
}

void WritableFile::ReleaseCache(std::uint64_t offset, std::uint64_t length) {
  // A length of 0 means "to the end of the file" to posix_fadvise, so an empty range must stop
  // here.
  if (fd_ < 0 || length == 0) return;
  (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_DONTNEED);
}

Status WritableFile::StartWriteBack() {
  // Offset 0 with length 0 covers the whole file. This flag only starts the writing and gives no
  // durability, so Sync is still needed.
  if (::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return Status::Ok();
  const int error_code = errno;
  if (error_code == EINVAL || error_code == ENOSYS || error_code == ESPIPE ||
      error_code == EOPNOTSUPP) {
    return Status::Ok();
  }
  return SystemCallError("Cannot write", path_, error_code);
}

Status WritableFile::Truncate(std::uint64_t size) {
  // Growing the file this way fills the new part with zeros; shrinking it drops the bytes past
  // `size`.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    return SystemCallError("Cannot resize", path_, errno);
  return Status::Ok();
}

Result<std::uint64_t> WritableFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return SystemCallError("Cannot read", path_, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Status WritableFile::SetPermissions(std::uint32_t mode) {
  // The mask drops file type bits, so 0100644 becomes 0644. fchmod does not apply the umask, so
  // the mode must already account for it, as that of NewFileModeFor does.
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
    return SystemCallError("Cannot set the permissions of", path_, errno);
  }
  return Status::Ok();
}

Result<FileIdentity> WritableFile::Identity() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return SystemCallError("Cannot read", path_, errno);
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<bool> WritableFile::NamedBy(const std::string& path) const {
  auto held = Identity();
  if (!held.ok()) return held.status();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error_code = errno;
    // Both codes show that the name stands for nothing, which is a clear no. With any other
    // failure the answer is unknown, so it is returned as an error.
    if (error_code == ENOENT || error_code == ENOTDIR) return false;
    return SystemCallError("Cannot look at", path, error_code);
  }
  // The open descriptor keeps the inode from being reused, so an equal device and inode means the
  // same file.
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)} == *held;
}

std::string WritableFile::HeldPath() const {
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_);
  struct stat by_fd {};
  struct stat held {};
  // Only when the system's view of the descriptor is there and is this very file.
  if (fd_ >= 0 && ::stat(fd_path.c_str(), &by_fd) == 0 && ::fstat(fd_, &held) == 0 &&
      by_fd.st_dev == held.st_dev && by_fd.st_ino == held.st_ino) {
    // Good only while this descriptor stays open, and only inside this process, since /proc/self
    // differs for each one.
    return fd_path;
  }
  return path_;
}

Status WritableFile::Close() {
  if (fd_ < 0) return Status::Ok();
  // Cleared before the call because Linux frees the descriptor even when close reports an error;
  // trying again could close another thread's file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return SystemCallError("Cannot close", path_, errno);
  return Status::Ok();
}

}  // namespace zorvane::platform
