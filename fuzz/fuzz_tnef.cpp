// libFuzzer target for the TNEF decoder: the input is a whole stream, decoded into a message
// that already holds a subject and an attachment, then written into a new store in memory. A
// failed decoding must leave the message as it was; the store written from any decoded message
// must pass the strict check (a failure traps).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/memory_file_system.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "sources/msg/tnef.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorvane::platform::MemoryFileSystem memory;
  zorvane::platform::ScopedFileSystemForTesting scope(&memory);
  zorvane::pst::PstCreateOptions options;
  options.display_name = "Decoded";
  auto target = zorvane::pst::PstWriter::Create("/out.pst", options);
  if (!target.ok()) std::abort();  // an in-memory file can always be created
  zorvane::pst::NewMessage message;
  message.properties.SetString(zorvane::pst::prop_id::kSubject, "Carrier");
  message.attachments.emplace_back();
  message.attachments.back().properties.SetString(zorvane::pst::prop_id::kAttachLongFilename,
                                                  "winmail.dat");
  zorvane::Status decoded = zorvane::sources::DecodeTnef({data, size}, **target, &message);
  if (!decoded.ok() && (message.properties.values().size() != 1 ||
                        message.attachments.size() != 1 || !message.recipients.empty())) {
    __builtin_trap();  // a stream that failed changed the message
  }
  auto folder = (*target)->CreateFolder((*target)->ipm_subtree(), "Inbox");
  if (!folder.ok()) std::abort();
  if (!zorvane::pst::WriteNewMessage(**target, *folder, message).ok()) return 0;
  if (!(*target)->Close().ok()) return 0;
  if (!zorvane::pst::CheckPst("/out.pst", {.strict = true}).empty()) __builtin_trap();
  return 0;
}
