#include "cli/merge/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace zorvane::cli {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::~StopSignals() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void StopSignals::Block() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void StopSignals::Wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the waiter, so a write that fails needs nothing more.
  (void)!::write(wake_fd_, &one, sizeof one);
}

void StopSignals::WaitUntil(const std::function<bool()>& done,
                            const std::function<void(int)>& on_signal) {
  const sigset_t set = StopSet();
  // The signals arrive on a descriptor, waited for beside the wake-up, so the end of the run is
  // seen at once. The tick stays as a net for a wake-up that never comes, and is all there is
  // when the descriptors could not be made.
  const int signal_fd = wake_fd_ >= 0 ? ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK) : -1;
  const timespec tick{0, 100'000'000};
  while (!done()) {
    if (signal_fd < 0) {
      const int signal_number = sigtimedwait(&set, nullptr, &tick);
      if (signal_number > 0) on_signal(++received_);
      continue;
    }
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    signalfd_siginfo info;
    while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      on_signal(++received_);
    }
  }
  if (signal_fd >= 0) ::close(signal_fd);
}

}  // namespace zorvane::cli
