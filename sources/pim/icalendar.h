// ReadIcalendarFile: the components of an iCalendar file (.ics) as Outlook items: events as
// appointments (IPM.Appointment), to-dos as tasks (IPM.Task), journal entries as journal items
// (IPM.Activity), in file order.
//
// `add` is called once per item with the folder it belongs in, damaged components included (with
// their raw text kept in the item), and reading stops at its first failure, which is returned.
// Named properties are registered in `target`. A file that cannot be opened or read fails. One
// thread at a time, like the writer.
#pragma once

#include <functional>
#include <string>

#include "platform/file_system.h"
#include "platform/status.h"
#include "sources/converted_item.h"

namespace zorvane::sources {

enum class CalendarFolder { kCalendar, kTasks, kJournal };

// `fs`: where the file is (null: the real file system).
Status ReadIcalendarFile(const std::string& path, pst::PstWriter& target,
                         const std::function<Status(CalendarFolder, ConvertedItem&&)>& add,
                         platform::FileSystem* fs = nullptr);

}  // namespace zorvane::sources
