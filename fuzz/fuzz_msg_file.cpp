// libFuzzer target for the message file reader: the input is a whole .msg file, read into an
// item in memory and written into a new store. The reader must fail cleanly or give an item, and
// the store written from any item must pass the strict check (a failure traps).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/memory_file_system.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "sources/msg/msg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorvane::platform::MemoryFileSystem memory;
  memory.SetContents("/fuzz.msg", std::vector<std::uint8_t>(data, data + size));
  zorvane::pst::PstCreateOptions options;
  options.file_system = &memory;
  options.display_name = "Converted";
  auto target = zorvane::pst::PstWriter::Create("/out.pst", options);
  if (!target.ok()) std::abort();  // an in-memory file can always be created
  auto item = zorvane::sources::ReadMsgFile("/fuzz.msg", **target, &memory);
  if (!item.ok()) return 0;
  auto folder = (*target)->CreateFolder((*target)->ipm_subtree(), "Imported");
  if (!folder.ok()) std::abort();
  if (!zorvane::pst::WriteNewMessage(**target, *folder, item->message).ok()) return 0;
  if (!(*target)->Close().ok()) return 0;
  if (!zorvane::pst::CheckPst("/out.pst", {.strict = true, .file_system = &memory}).empty())
    __builtin_trap();
  return 0;
}
