// libFuzzer target for the PST reader: the input is a whole file, put in an in-memory file
// system (no disk, no scratch files) and read end to end.
#include <cstdint>
#include <string>

#include "platform/memory_file_system.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorvane::platform::MemoryFileSystem memory;
  memory.SetContents("/fuzz.pst", std::vector<std::uint8_t>(data, data + size));
  auto store = zorvane::pst::Store::Open("/fuzz.pst", &memory);
  if (store.ok()) (void)zorvane::pst::ReadEverything(**store);
  return 0;
}
