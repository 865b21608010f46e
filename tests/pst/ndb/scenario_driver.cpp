// ndb-scenario-driver OUT.pst: writes the small store of the fault tests (store_scenario.h) to
// OUT.pst, printing "committed <messages>" after each commit, so a test that kills it knows what
// was durable. Exits 0 when the whole store was written.
#include <cstdio>

#include "tests/pst/ndb/store_scenario.h"

namespace {

// A report that cannot be written only makes the test expect less than was committed.
void ReportCommit(int messages) {
  (void)std::printf("committed %d\n", messages);
  (void)std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: %s OUT.pst\n", argv[0]);
    return 2;
  }
  int committed = 0;
  zorvane::Status failure;
  const zorvane::Status written =
      zorvane::pst::testing::WriteScenario(argv[1], "", &committed, &failure, ReportCommit);
  if (!written.ok()) {
    (void)std::fprintf(stderr, "%s: %s\n", argv[1], written.message().c_str());
    return 1;
  }
  return 0;
}
