#include "sources/pim/icalendar.h"

namespace zorvane::sources {

Status ReadIcalendarFile(const std::string& path, pst::PstWriter&,
                         const std::function<Status(CalendarFolder, ConvertedItem&&)>&) {
  return Status::NotSupported(path + ": iCalendar files cannot be read yet");
}

}  // namespace zorvane::sources
