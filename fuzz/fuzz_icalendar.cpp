// libFuzzer target for the iCalendar reader: the input is a whole .ics file, converted into a new
// store, all in memory. Every input must give items (damaged ones included) in a store that
// passes the strict check, or a clean error; anything else is a finding, reported by trapping.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/memory_file_system.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "sources/pim/icalendar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorvane::platform::MemoryFileSystem memory;
  memory.SetContents("/calendar.ics", std::vector<std::uint8_t>(data, data + size));
  zorvane::pst::PstCreateOptions options;
  options.file_system = &memory;
  options.display_name = "Calendar";
  auto target = zorvane::pst::PstWriter::Create("/out.pst", options);
  if (!target.ok()) std::abort();  // an in-memory file can always be created
  auto folder = (*target)->CreateFolder((*target)->ipm_subtree(), "Calendar", "IPF.Appointment");
  if (!folder.ok()) std::abort();
  zorvane::Status s = zorvane::sources::ReadIcalendarFile(
      "/calendar.ics", **target,
      [&](zorvane::sources::CalendarFolder, zorvane::sources::ConvertedItem&& item) {
        return zorvane::pst::WriteNewMessage(**target, *folder, item.message).status();
      },
      &memory);
  if (!s.ok()) std::abort();  // a file that can be read always converts
  if (!(*target)->Close().ok()) return 0;
  if (!zorvane::pst::CheckPst("/out.pst", {.strict = true, .file_system = &memory}).empty())
    __builtin_trap();
  return 0;
}
