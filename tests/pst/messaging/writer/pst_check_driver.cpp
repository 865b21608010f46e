// pst-check-driver FILE...: prints the checker's problems for each file; exit 0 only when all
// are clean. The same call `zorvane-pst check` makes.
#include <cstdio>

#include "pst/messaging/pst_check.h"

int main(int argc, char** argv) {
  int dirty = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::string& problem : zorvane::pst::CheckPst(argv[i])) {
      std::printf("%s\n", problem.c_str());
      dirty = 1;
    }
  }
  return dirty;
}
