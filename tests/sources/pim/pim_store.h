// Writes contact and calendar files into a new PST the way a merge does: contacts in "Contacts",
// events in "Calendar", to-dos in "Tasks", journal entries in "Journal", each item through
// WriteNewMessage. For the tests and their driver.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pst/messaging/message_writer.h"
#include "pst/messaging/store_writer.h"
#include "sources/pim/icalendar.h"
#include "sources/pim/vcard.h"

namespace zorvane::sources::testing {

struct Written {
  std::map<std::string, int> counts;  // folder name: items
  std::vector<std::string> damage;    // "subject: damage"
};

inline Status WritePimFiles(const std::string& out, const std::vector<std::string>& files,
                            Written* written) {
  pst::PstCreateOptions options;
  options.display_name = "Converted";
  auto writer = pst::PstWriter::Create(out, options);
  if (!writer.ok()) return writer.status();
  pst::PstWriter& w = **writer;
  std::map<std::string, pst::Nid> folders;
  auto folder = [&](const std::string& name, const char* cls) -> Result<pst::Nid> {
    if (auto it = folders.find(name); it != folders.end()) return it->second;
    auto nid = w.CreateFolder(w.ipm_subtree(), name, cls);
    if (nid.ok()) folders[name] = *nid;
    return nid;
  };
  auto put = [&](const std::string& name, const char* cls, ConvertedItem&& item) -> Status {
    auto nid = folder(name, cls);
    if (!nid.ok()) return nid.status();
    if (!item.damage.empty()) written->damage.push_back(item.damage);
    auto m = pst::WriteNewMessage(w, *nid, item.message);
    if (!m.ok()) return m.status();
    ++written->counts[name];
    return Status::Ok();
  };
  for (const std::string& file : files) {
    Status s;
    if (file.size() > 4 && file.substr(file.size() - 4) == ".vcf") {
      s = ReadVcardFile(file, w, [&](ConvertedItem&& item) {
        return put("Contacts", "IPF.Contact", std::move(item));
      });
    } else {
      s = ReadIcalendarFile(file, w, [&](CalendarFolder f, ConvertedItem&& item) {
        switch (f) {
          case CalendarFolder::kTasks:
            return put("Tasks", "IPF.Task", std::move(item));
          case CalendarFolder::kJournal:
            return put("Journal", "IPF.Journal", std::move(item));
          default:
            return put("Calendar", "IPF.Appointment", std::move(item));
        }
      });
    }
    if (!s.ok()) return s;
  }
  return w.Close();
}

}  // namespace zorvane::sources::testing
