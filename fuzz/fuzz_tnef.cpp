// libFuzzer target for the TNEF decoder: the input is a whole stream, decoded into a message
// that already holds a subject and an attachment, then written into a new store in memory. A
// failed decoding must leave the message as it was; the store written from any decoded message
// must pass the strict check (a failure traps). Most mutations break an attribute's checksum, so
// each input is also decoded with its checksums made right, to reach the decoding behind them.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "pst/util/endian.h"
#include "sources/msg/tnef.h"

namespace {

void DecodeAndWrite(std::span<const std::uint8_t> bytes) {
  zorvane::platform::MemoryFileSystem memory;
  zorvane::pst::PstCreateOptions options;
  options.file_system = &memory;
  options.display_name = "Decoded";
  auto target = zorvane::pst::PstWriter::Create("/out.pst", options);
  if (!target.ok()) std::abort();  // an in-memory file can always be created
  zorvane::pst::NewMessage message;
  message.properties.SetString(zorvane::pst::prop_id::kSubject, "Carrier");
  message.attachments.emplace_back();
  message.attachments.back().properties.SetString(zorvane::pst::prop_id::kAttachLongFilename,
                                                  "winmail.dat");
  zorvane::Status decoded = zorvane::sources::DecodeTnef(bytes, **target, &message);
  if (!decoded.ok() && (message.properties.values().size() != 1 ||
                        message.attachments.size() != 1 || !message.recipients.empty())) {
    __builtin_trap();  // a stream that failed changed the message
  }
  auto folder = (*target)->CreateFolder((*target)->ipm_subtree(), "Inbox");
  if (!folder.ok()) std::abort();
  if (!zorvane::pst::WriteNewMessage(**target, *folder, message).ok()) return;
  if (!(*target)->Close().ok()) return;
  if (!zorvane::pst::CheckPst("/out.pst", {.strict = true, .file_system = &memory}).empty())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecodeAndWrite({data, size});
  // The same stream with every attribute's checksum made right.
  std::vector<std::uint8_t> fixed(data, data + size);
  std::size_t at = 6;
  while (at + 9 <= fixed.size()) {
    const std::uint64_t length = zorvane::pst::LoadU32(&fixed[at + 5]);
    if (length > fixed.size() - at - 9 || fixed.size() - at - 9 - length < 2) break;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum += fixed[at + 9 + i];
    zorvane::pst::StoreU16(&fixed[at + 9 + length], static_cast<std::uint16_t>(sum));
    at += 9 + length + 2;
  }
  if (fixed != std::vector<std::uint8_t>(data, data + size)) DecodeAndWrite(fixed);
  return 0;
}
