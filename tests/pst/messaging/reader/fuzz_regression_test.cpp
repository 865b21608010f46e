// Replays the inputs kept in fuzz/regressions/ through the reader: each must give an error or a
// read, never a crash (the sanitizer build makes faults visible).
#include <gtest/gtest.h>

#include <filesystem>

#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"

namespace zorvane::pst {
namespace {

TEST(FuzzRegressions, EveryKeptInputIsHandled) {
  const std::filesystem::path folder =
      std::filesystem::path(ZORVANE_SOURCE_DIR) / "fuzz/regressions";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().string());
    auto store = Store::Open(entry.path().string());
    if (store.ok()) (void)ReadEverything(**store);
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "no regression inputs kept yet";
}

}  // namespace
}  // namespace zorvane::pst
