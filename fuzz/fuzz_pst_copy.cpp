// libFuzzer target for reading followed by copying: the input is a whole source file, copied
// message by message into a new store, all in memory. Whatever the source holds, the copy must
// either fail cleanly or give a file that passes the strict check: a file this program writes
// that fails it is a finding, reported by trapping.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/memory_file_system.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_copy.h"
#include "pst/messaging/store_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorvane::platform::MemoryFileSystem memory;
  memory.SetContents("/source.pst", std::vector<std::uint8_t>(data, data + size));
  auto source = zorvane::pst::Store::Open("/source.pst", &memory);
  if (!source.ok()) return 0;
  zorvane::pst::PstCreateOptions options;
  options.file_system = &memory;
  options.display_name = "Copy";
  auto target = zorvane::pst::PstWriter::Create("/copy.pst", options);
  if (!target.ok()) std::abort();  // an in-memory file can always be created
  (void)zorvane::pst::CopyStoreContents(**source, **target);
  if (!(*target)->Close().ok()) return 0;
  if (!zorvane::pst::CheckPst("/copy.pst", {.strict = true, .file_system = &memory}).empty())
    __builtin_trap();
  return 0;
}
