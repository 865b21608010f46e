// Single-instance lock: one running copy of the desktop program per user.
//
// The lock is an flock on a file named after the lock name in the user's runtime directory
// ($XDG_RUNTIME_DIR, else the temporary folder, where the name also carries the user's ID). The
// file is created 0600 and never through a link, and counts only when it is a plain file of the
// user's own. The kernel drops the lock when the process ends, even by a crash, so a stale file
// never blocks a new start. Used by the application object
// on the main thread at start-up.
#pragma once

#include <string>

#include "platform/status.h"

namespace zorvane::platform {

class InstanceLock {
 public:
  enum class State { kAcquired, kHeldElsewhere, kUnavailable };

  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // kHeldElsewhere when another process holds the lock; kUnavailable when the lock file cannot
  // be made at all, or what has its name is not a plain file of this user's (start-up then goes
  // on without protection).
  static InstanceLock Acquire(const std::string& name, const std::string& folder = {});

  State state() const { return state_; }
  const std::string& path() const { return path_; }
  void Release();

 private:
  int fd_ = -1;
  State state_ = State::kUnavailable;
  std::string path_;
};

}  // namespace zorvane::platform
