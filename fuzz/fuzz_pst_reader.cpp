// libFuzzer target for the PST reader: the input is a whole file, written to a scratch path
// (the reader maps files) and read end to end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/zorvane-fuzz-" + std::to_string(getpid()) + ".pst";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto store = zorvane::pst::Store::Open(path);
  if (store.ok()) (void)zorvane::pst::ReadEverything(**store);
  return 0;
}
