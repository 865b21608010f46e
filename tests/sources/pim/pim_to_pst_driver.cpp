// pim-to-pst OUT.pst FILE...: converts vCard and iCalendar files into a new PST and lists what
// it wrote and what was damaged.
#include <iostream>

#include "tests/sources/pim/pim_store.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pim-to-pst OUT.pst FILE...\n";
    return 2;
  }
  zorvane::sources::testing::Written written;
  std::vector<std::string> files(argv + 2, argv + argc);
  zorvane::Status s = zorvane::sources::testing::WritePimFiles(argv[1], files, &written);
  for (const auto& [folder, n] : written.counts) std::cout << folder << ": " << n << "\n";
  for (const auto& d : written.damage) std::cout << "damaged: " << d << "\n";
  if (!s.ok()) {
    std::cerr << "error: " << s.message() << "\n";
    return 1;
  }
  return 0;
}
