/*
 * Checks that one holder at a time gets a named lock within a folder, first between two holders in
 * one process, then across processes. The lock must become free both on an explicit release and
 * when its holder dies without cleaning up. A folder that cannot be used gives a third state,
 * distinct from being held elsewhere.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/scratch.h"

namespace zorvane::platform {
namespace {

constexpr const char* kName = "ZORVANE-82C1-4f80-97C5-006FF4A4E302";

TEST(InstanceLockTest, SecondHolderIsRefusedUntilFirstReleases) {
  testing::TestFolder folder;
  InstanceLock first = InstanceLock::Acquire(kName, folder.path());
  ASSERT_EQ(first.state(), InstanceLock::State::kAcquired);
  EXPECT_EQ(InstanceLock::Acquire(kName, folder.path()).state(),
            InstanceLock::State::kHeldElsewhere);
  first.Release();
  EXPECT_EQ(InstanceLock::Acquire(kName, folder.path()).state(), InstanceLock::State::kAcquired);
}

TEST(InstanceLockTest, LockOfKilledProcessIsReleased) {
  testing::TestFolder folder;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock lock = InstanceLock::Acquire(kName, folder.path());
    // The child reports its result as one byte through the pipe and leaves the assertions to the
    // parent.
    const char state = lock.state() == InstanceLock::State::kAcquired ? 'y' : 'n';
    (void)!::write(ready[1], &state, 1);
    ::pause();
    ::_exit(0);
  }
  char state = 0;
  // This read blocks until the child has tried to take the lock, so the parent's own attempt
  // cannot come first.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  EXPECT_EQ(state, 'y');
  EXPECT_EQ(InstanceLock::Acquire(kName, folder.path()).state(),
            InstanceLock::State::kHeldElsewhere);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL runs no destructors, so only the system's cleanup can have freed the lock. Waiting for
  // the child first ensures that it is gone.
  EXPECT_EQ(InstanceLock::Acquire(kName, folder.path()).state(), InstanceLock::State::kAcquired);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(InstanceLockTest, UnusableFolderMeansNoProtection) {
  EXPECT_EQ(InstanceLock::Acquire(kName, "/nonexistent-zorvane-folder").state(),
            InstanceLock::State::kUnavailable);
}

}  // namespace
}  // namespace zorvane::platform
