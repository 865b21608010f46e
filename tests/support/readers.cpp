/*
 * Tries the import in a child Python run in a scratch folder, where exit status 0 means pypff is
 * available.
 */
#include "tests/support/readers.h"

#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {

bool HavePypff() {
  static const bool have = [] {
    if (::access(kPython.c_str(), X_OK) != 0) return false;
    TestFolder scratch;
    return RunProgram(kPython, {"-c", "import pypff"}, scratch.path()) == 0;
  }();
  return have;
}

}  // namespace zorvane::testing
