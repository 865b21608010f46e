// Kill tests: a program started again and again and killed (SIGKILL) at a random moment of its
// work, so that a test can check what each killed run left. The moments come from a seeded
// generator, so a failing kill names a moment that can be tried again. Test code only; one
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zorvane::testing {

// What one killed run left for the test to look at besides its files.
struct Killed {
  bool started = false;                 // false when the program could not be started
  std::chrono::microseconds moment{0};  // from the start of the run to the kill
  std::string out;                      // what it wrote before it was killed
  std::string err;
};

class KillLoop {
 public:
  // `program` with `args`, run in `folder` (see ChildProcess).
  KillLoop(std::string program, std::vector<std::string> args, std::string folder,
           std::uint32_t seed);

  // Runs the program once to its end, to learn how long a whole run takes; answers its exit
  // status and what it wrote to standard error.
  int RunWhole(std::string* err = nullptr);

  // Starts the program and kills it at a random moment from its start to a tenth past the length
  // of the whole run, or within its first eighth when `early` (where a first commit is made).
  // Without RunWhole the moment is 0.
  Killed KillAtRandomMoment(bool early = false);

  // Starts the program, waits until its output so far satisfies `ready`, then kills it after a
  // random pause shorter than `jitter`. `reached` says whether `ready` held before the program
  // ended by itself.
  Killed KillAfterOutput(const std::function<bool(const std::string&)>& ready,
                         std::chrono::microseconds jitter, bool* reached);

  // A random number below `bound`, from the loop's generator.
  std::uint64_t Random(std::uint64_t bound);

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::string folder_;
  std::mt19937 random_;
  std::chrono::microseconds whole_run_{0};
};

}  // namespace zorvane::testing
