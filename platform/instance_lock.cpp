#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace zorvane::platform {
namespace {

// The user's own runtime folder; else the temporary folder, which others share (the lock's name
// then carries the user's ID, so that one user's lock never stands in another's way).
std::string DefaultLockFolder(bool* shared) {
  *shared = false;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  *shared = true;
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : temp.string();
}

// Lock names come from the program, but keep the file name to one plain path component anyway.
std::string SafeFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    out += plain ? c : '_';
  }
  if (out.empty() || out[0] == '.') out.insert(0, "lock");
  return out;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::kUnavailable)),
      path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::kUnavailable);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
  fd_ = -1;
  state_ = State::kUnavailable;
}

InstanceLock InstanceLock::Acquire(const std::string& name, const std::string& folder) {
  InstanceLock lock;
  bool shared = false;
  const std::string dir = folder.empty() ? DefaultLockFolder(&shared) : folder;
  const std::string user = shared ? "-" + std::to_string(::geteuid()) : std::string();
  lock.path_ = dir + "/" + SafeFileName(name) + user + ".lock";
  lock.fd_ = ::open(lock.path_.c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (lock.fd_ < 0) return lock;
  // Only a plain file of this user's is a lock of this user's: one another user put there (who
  // could hold it for ever) or anything but a file gives no protection rather than a refusal.
  struct stat st {};
  if (::fstat(lock.fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(lock.fd_);
    lock.fd_ = -1;
    return lock;
  }
  if (::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) {
    lock.state_ = State::kAcquired;
    return lock;
  }
  const int error_code = errno;
  ::close(lock.fd_);
  lock.fd_ = -1;
  lock.state_ = error_code == EWOULDBLOCK ? State::kHeldElsewhere : State::kUnavailable;
  return lock;
}

}  // namespace zorvane::platform
