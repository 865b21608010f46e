// libFuzzer target for mail sources: the input is an mbox when it starts with a postmark, else one
// Internet message; it is split, converted and written into a new store in an in-memory file
// system (no disk, no scratch files), and the store is closed.
#include <cstdint>
#include <string>

#include "platform/memory_file_system.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/store_writer.h"
#include "sources/mail_sources.h"
#include "sources/mime_mail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvane;
  platform::MemoryFileSystem memory;
  pst::PstCreateOptions options;
  options.file_system = &memory;
  options.commit_interval = std::chrono::milliseconds(0);
  auto writer = pst::PstWriter::Create("/fuzz.pst", options);
  if (!writer.ok()) return 0;
  pst::PstWriter& target = **writer;
  auto convert = [&target](std::string_view bytes) {
    sources::MimeInput input;
    input.bytes = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    sources::ConvertedMail mail = sources::ConvertMimeMessage(input, target);
    return pst::WriteNewMessage(target, target.ipm_subtree(), mail.item.message).status();
  };
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("From ")) {
    sources::MboxSplitter splitter(
        [&convert](std::string&& message, std::uint64_t) { return convert(message); });
    if (splitter.Feed(input).ok()) (void)splitter.Finish();
  } else {
    (void)convert(input);
  }
  (void)target.Close();
  return 0;
}
