#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zorvane::platform {
namespace {

Status ErrnoStatus(const std::string& what, const std::string& path, int error_code) {
  return Status::Error(what + " '" + path + "': " + SystemErrorText(error_code));
}

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status CreateDirectoryLevel(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return Status::Ok();
  const int error_code = errno;
  if (error_code == EEXIST && IsDirectory(path)) return Status::Ok();
  return ErrnoStatus("Cannot create folder", path, error_code);
}

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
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
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ExclusiveFile::~ExclusiveFile() { Close(); }

void ExclusiveFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

Result<ExclusiveFile> ExclusiveFile::Open(const std::string& path) {
  ExclusiveFile file;
  file.fd_ = RetryOpen(path.c_str(), O_RDONLY | O_NOCTTY);
  if (file.fd_ < 0) return Status::Error(SystemErrorText(errno));
  struct stat st {};
  if (::fstat(file.fd_, &st) != 0) return Status::Error(SystemErrorText(errno));
  if (S_ISDIR(st.st_mode)) return Status::Error(SystemErrorText(EISDIR));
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

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      path_(std::move(other.path_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

MappedFile::~MappedFile() { Release(); }

void MappedFile::Release() {
  if (data_ != nullptr && size_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::Open(const std::string& path) {
  const int fd = RetryOpen(path.c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) return ErrnoStatus("Cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error_code = errno;
    ::close(fd);
    return ErrnoStatus("Cannot read", path, error_code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error("Cannot open '" + path + "': not a regular file");
  }
  MappedFile file;
  file.path_ = path;
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  if (file.size_ > 0) {
    void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      const int error_code = errno;
      ::close(fd);
      file.size_ = 0;
      return ErrnoStatus("Cannot map", path, error_code);
    }
    ::madvise(data, file.size_, MADV_RANDOM);
    file.data_ = static_cast<const std::uint8_t*>(data);
  }
  ::close(fd);
  return file;
}

std::span<const std::uint8_t> MappedFile::Bytes(std::uint64_t offset, std::uint64_t length) const {
  if (!Contains(offset, length) || data_ == nullptr) return {};
  handed_out_ += length;
  if (handed_out_ >= kResidentBudget) ReleaseResidentPages();
  return {data_ + offset, static_cast<std::size_t>(length)};
}

void MappedFile::ReleaseResidentPages() const {
  handed_out_ = 0;
  // The mapping is private, read-only and never written, so dropping its pages loses nothing:
  // the next access reads the same bytes back from the page cache.
  if (data_ != nullptr && size_ > 0)
    ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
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

WritableFile::~WritableFile() { (void)Close(); }

Result<WritableFile> WritableFile::Create(const std::string& path) {
  WritableFile file;
  file.fd_ = RetryOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, 0666);
  if (file.fd_ < 0) return ErrnoStatus("Cannot create", path, errno);
  file.path_ = path;
  return file;
}

Result<WritableFile> WritableFile::OpenExisting(const std::string& path) {
  WritableFile file;
  file.fd_ = RetryOpen(path.c_str(), O_RDWR | O_NOCTTY);
  if (file.fd_ < 0) return ErrnoStatus("Cannot open", path, errno);
  file.path_ = path;
  return file;
}

Status WritableFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("Cannot write", path_, errno);
    }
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
      return ErrnoStatus("Cannot read", path_, errno);
    }
    if (got == 0) return Status::Error("Cannot read '" + path_ + "': unexpected end of file");
    data += got;
    left -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return Status::Ok();
}

Status WritableFile::Sync() {
  if (::fdatasync(fd_) != 0) return ErrnoStatus("Cannot flush", path_, errno);
  return Status::Ok();
}

Status WritableFile::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    return ErrnoStatus("Cannot resize", path_, errno);
  return Status::Ok();
}

Result<std::uint64_t> WritableFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ErrnoStatus("Cannot read", path_, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Status WritableFile::Close() {
  if (fd_ < 0) return Status::Ok();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return ErrnoStatus("Cannot close", path_, errno);
  return Status::Ok();
}

}  // namespace zorvane::platform
