#include "cli/merge/stop_signals.h"

#include <signal.h>

#include <cerrno>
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

void StopSignals::Block() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::WaitUntil(const std::function<bool()>& done,
                            const std::function<void(int)>& on_signal) {
  const sigset_t set = StopSet();
  const timespec tick{0, 100'000'000};
  while (!done()) {
    const int signal_number = sigtimedwait(&set, nullptr, &tick);
    if (signal_number > 0) on_signal(++received_);
  }
}

}  // namespace zorvane::cli
