// iCalendar files converted into a PST: events, to-dos and journal entries compared with their
// sources through readpst and python3-icalendar, recurring series compared occurrence by
// occurrence over two years, items read by pypff and checked against Outlook's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "pst/messaging/named_properties.h"
#include "sources/pim/recurrence_blob.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/sources/pim/pim_store.h"
#include "tests/sources/pim/read_back.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::sources {
namespace {

using pst::property_set::kAppointment;
using pst::property_set::kCommon;
using pst::property_set::kTask;
using zorvane::testing::TestFolder;

// Ends with a slash, so file names are appended directly.
const std::string kData = std::string(ZORVANE_SOURCE_DIR) + "/tests/sources/pim/data/";
const std::string kScripts = std::string(ZORVANE_SOURCE_DIR) + "/tests/sources/pim/";

// Converts the three calendars into one store afresh for each test, so no test depends on what
// another did. The same paths are kept twice: as a list for the converter, and as quoted arguments
// for the Python scripts that read the sources.
class CalendarFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"google.ics", "apple.ics", "thunderbird.ics"}) {
      files_.push_back(kData + name);
      // Each path brings its own leading space, so `sources_` can follow a command without a
      // separator.
      sources_ += " '" + kData + name + "'";
    }
    pst_ = dir_.File("calendar.pst");
    Status s = testing::WritePimFiles(pst_, files_, &written_);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  TestFolder dir_;
  std::vector<std::string> files_;
  std::string sources_;
  std::string pst_;
  testing::Written written_;
};

TEST_F(CalendarFiles, EveryComponentIsAnItemAndWhatCouldNotBeHeldIsReported) {
  // 3 Apple events; the weekly series with its changed instances, a monthly series and six
  // month-end dates no Outlook pattern holds, a holiday; the Sydney call and the event without
  // a start.
  EXPECT_EQ(written_.counts["Calendar"], 14);
  EXPECT_EQ(written_.counts["Tasks"], 2);
  EXPECT_EQ(written_.counts["Journal"], 1);
  std::string all = pst::testing::Joined(written_.damage);
  // The exact number matters as much as the texts: a third report would mean that something else
  // was lost.
  EXPECT_EQ(written_.damage.size(), 2u) << all;
  EXPECT_NE(all.find("\"Month-end close\" was written as single appointments"), std::string::npos)
      << all;
  EXPECT_NE(all.find("no valid start"), std::string::npos) << all;
  // Runs the built command-line tool on the file, so its strict check and exit status are tested
  // along with the store.
  auto check = pst::testing::Run(std::string(ZORVANE_BINARY_DIR) +
                                 "/cli/zorvane-pst check --strict '" + pst_ + "'");
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(CalendarFiles, ReadpstGivesBackTheSourceEvents) {
  if (!pst::testing::HaveTool("readpst")) GTEST_SKIP() << "readpst is not installed";
  const std::string out = dir_.File("readpst");
  // The output directory is made first, for readpst to write into.
  std::filesystem::create_directories(out);
  auto r = pst::testing::Run("readpst -o '" + out + "' '" + pst_ + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  auto compare = pst::testing::Run("/usr/bin/python3 " + kScripts + "compare_events.py '" + out +
                                   "/Calendar.calendar'" + sources_);
  EXPECT_EQ(compare.status, 0) << compare.output;
  // A successful exit alone could also mean that nothing was compared, so the number of events
  // checked is tested too.
  EXPECT_NE(compare.output.find("checked 8 events"), std::string::npos) << compare.output;
}

// Wall-clock times of a series' occurrences within two years of its start, from our reader's
// view of the stored recurrence: pattern dates less deleted ones, plus changed instances.
std::string OurOccurrences(const pim::RecurrencePattern& p) {
  // Times are counted in minutes. The limit is 730 days of 1440 minutes, or 1051200, after the
  // first occurrence's start.
  const std::uint32_t until = p.start_date + p.start_offset + 730 * 1440;
  // The set puts changed instances in their place by time and merges equal times, whatever order
  // they were added in.
  std::set<std::uint32_t> times;
  for (std::uint32_t d : pim::PatternDates(p, 100000, until)) {
    // Pattern dates are days without a time, so they are compared with the deleted dates before
    // the start offset is added. The binary search relies on `deleted_dates` being in ascending
    // order.
    if (std::binary_search(p.deleted_dates.begin(), p.deleted_dates.end(), d)) continue;
    if (d + p.start_offset <= until) times.insert(d + p.start_offset);
  }
  // A moved instance has its old date among the deleted ones and its new start here, so it is
  // counted once, at its new time.
  for (const auto& e : p.exceptions) {
    if (e.start < until) times.insert(e.start);
  }
  std::string out;
  for (std::uint32_t t : times) {
    int y, m, d;
    pim::DateOfMinutes(t, &y, &m, &d);
    char text[24];
    // The remainder within a day gives the clock time: 870 minutes is hour 14, minute 30. The text
    // has 16 characters and a terminator, which fit in the 24 bytes.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02u:%02u", y, m, d, t % 1440 / 60, t % 60);
    // The commas and the date format must match what occurrences.py prints, as the two lists are
    // compared as plain strings.
    out += (out.empty() ? "" : ",") + std::string(text);
  }
  return out;
}

TEST_F(CalendarFiles, SeriesYieldTheSourceOccurrencesOverTwoYears) {
  auto expected = pst::testing::Run("/usr/bin/python3 " + kScripts + "occurrences.py" + sources_);
  ASSERT_EQ(expected.status, 0) << expected.output;
  std::map<std::string, std::string> source;
  std::istringstream lines(expected.output);
  for (std::string line; std::getline(lines, line);) {
    // The script prints a subject, a tab and the list of occurrences for each series; lines
    // without a tab are passed over.
    auto tab = line.find('\t');
    if (tab != std::string::npos) source[line.substr(0, tab)] = line.substr(tab + 1);
  }
  int series = 0;
  testing::ForEachItem(pst_, [&](const testing::ItemView& item) {
    auto blob = item.Binary(kAppointment, 0x8216);
    // An item without a stored recurrence is not a series and is left out of the count.
    if (!blob) return;
    const std::string subject = item.message->subject();
    SCOPED_TRACE(subject);
    std::vector<std::string> broken;
    // Decoding can succeed and still note inconsistencies in `broken`, so both are checked.
    auto p = pim::DecodeRecurrence(*blob, &broken);
    ASSERT_TRUE(p.ok()) << p.message();
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    // Tested first because source[subject] would otherwise add an empty entry for an unknown
    // subject. A failed ASSERT leaves only this lambda; the count below then comes out short.
    ASSERT_TRUE(source.count(subject));
    EXPECT_EQ(OurOccurrences(*p), source[subject]);
    ++series;
  });
  // The weekly meeting, the monthly review, the birthday and the stand-up.
  EXPECT_EQ(series, 4);
}

TEST_F(CalendarFiles, ItemsCarryOutlooksProperties) {
  // Each known item adds one when it is met. Without the final count, a missing item would simply
  // skip its branch and the test would pass.
  int seen = 0;
  testing::ForEachItem(pst_, [&](const testing::ItemView& item) {
    const auto& props = item.message->properties();
    const std::string subject = item.message->subject();
    if (subject == "Team sync") {
      ++seen;
      EXPECT_EQ(item.Bool(kAppointment, 0x8223), true);
      EXPECT_EQ(item.Int32(kAppointment, 0x8205), 2);  // busy
      EXPECT_EQ(item.Int32(kCommon, 0x8501), 10);      // reminder minutes
      EXPECT_EQ(item.String(kAppointment, 0x8208), "Room Zürich");
      EXPECT_NE(props.GetString(0x1000).value_or("").find(
                    "X-GOOGLE-CONFERENCE: https://meet.google.com/abc-defg-hij"),
                std::string::npos);
      EXPECT_EQ(item.Binary(kAppointment, 0x8233)->size(), 48u);
      EXPECT_TRUE(item.Binary(kAppointment, 0x8260).has_value());
      auto recipients = item.message->Recipients();
      ASSERT_TRUE(recipients.ok());
      EXPECT_EQ(recipients->size(), 3u);  // the organizer and two more attendees
      // The moved instance as an embedded exception item.
      auto ids = item.message->AttachmentIds();
      // Each ASSERT guards the line after it, which uses the value or the first element.
      ASSERT_TRUE(ids.ok());
      ASSERT_EQ(ids->size(), 1u);
      auto a = item.message->OpenAttachment((*ids)[0]);
      ASSERT_TRUE(a.ok());
      EXPECT_TRUE(a->is_embedded_message());
      EXPECT_EQ(a->properties().GetBool(0x7FFE), true);
      auto inner = a->OpenEmbeddedMessage();
      ASSERT_TRUE(inner.ok()) << inner.message();
      EXPECT_EQ(inner->subject(), "Team sync (moved to Thursday)");
      EXPECT_EQ(inner->message_class(), "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
    } else if (subject == "Company offsite") {
      ++seen;
      EXPECT_EQ(item.Bool(kAppointment, 0x8215), true);  // all day
      EXPECT_EQ(item.Int32(kAppointment, 0x8205), 0);    // free
      // All-day events start at midnight, so a reminder 900 minutes ahead falls at 9:00 the
      // morning before.
      EXPECT_EQ(item.Int32(kCommon, 0x8501), 900);
      // The duration is in minutes, 2880 for the two days.
      EXPECT_EQ(item.Int32(kAppointment, 0x8213), 2 * 1440);
    } else if (subject == "Public holiday") {
      ++seen;
      // A date of a calendar that names its zone is midnight there: 22:00 UTC the day before.
      EXPECT_EQ(item.Bool(kAppointment, 0x8215), true);
      // The value counts 100-nanosecond steps from 1601 and is 2024-04-30 22:00 UTC, midnight of 1
      // May in a zone two hours ahead.
      EXPECT_EQ(item.Int64(kAppointment, 0x820D), 133589880000000000);
    } else if (subject == "Call with Sydney office") {
      ++seen;
      EXPECT_EQ(props.GetInt32(0x0036), 2);  // private
      EXPECT_EQ(props.GetInt32(0x0017), 2);  // high importance
      // The first alarm is the reminder; the second is kept in the notes.
      EXPECT_EQ(item.Int32(kCommon, 0x8501), 30);
      EXPECT_NE(props.GetString(0x1000).value_or("").find("Further reminder (TRIGGER): -P1D"),
                std::string::npos);
      // 16:30 in Sydney's summer is 05:30 UTC.
      EXPECT_EQ(item.Int64(kAppointment, 0x820D), 133521894000000000);
    } else if (subject == "Send the signed contract") {
      ++seen;
      EXPECT_EQ(item.folder, "Tasks");
      EXPECT_EQ(item.message->message_class(), "IPM.Task");
      EXPECT_EQ(item.Int32(kTask, 0x8101), 1);  // in progress
      EXPECT_TRUE(item.Int64(kTask, 0x8105).has_value());
    } else if (subject == "Renew passport") {
      ++seen;
      // A finished task says so twice, in its status and in a flag of its own, and the two must
      // agree.
      EXPECT_EQ(item.Int32(kTask, 0x8101), 2);
      EXPECT_EQ(item.Bool(kTask, 0x811C), true);
    } else if (subject == "Notes from the kickoff") {
      ++seen;
      EXPECT_EQ(item.folder, "Journal");
      EXPECT_EQ(item.message->message_class(), "IPM.Activity");
    } else if (subject == "Broken start") {
      ++seen;
      // Neither 30 February nor hour 25 exists, so no start can be set. The source text is kept in
      // the notes and the event is still written.
      EXPECT_NE(props.GetString(0x1000).value_or("").find("DTSTART:2024-02-30T25:00"),
                std::string::npos);
    } else if (subject == "Stand-up (New York)") {
      ++seen;
      auto ids = item.message->AttachmentIds();
      ASSERT_TRUE(ids.ok());
      ASSERT_EQ(ids->size(), 1u);
      auto a = item.message->OpenAttachment((*ids)[0]);
      ASSERT_TRUE(a.ok());
      EXPECT_EQ(a->filename(), "agenda.txt");
    }
  });
  EXPECT_EQ(seen, 9);
}

// The property names of one message in `zorvane-pst dump` output: the message whose subject
// is `subject`, in the folder named.
std::set<std::string> DumpedNames(const std::string& pst, const std::string& folder,
                                  const std::string& subject) {
  // Reads the dump line by line, gathering names for the current message in `current`. A new
  // message or folder line ends that message: the names are returned if its subject matched, and
  // dropped if not. If several messages match, the first is used.
  auto r = pst::testing::Run(std::string(ZORVANE_BINARY_DIR) + "/cli/zorvane-pst dump --folder '" +
                             folder + "' '" + pst + "'");
  std::set<std::string> names, current;
  bool match = false;
  std::istringstream lines(r.output);
  static const std::regex kName(R"((Pid(Tag|Lid)\w+))");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  Message ", 0) == 0 || line.rfind("Folder ", 0) == 0) {
      if (match) return current;
      current.clear();
      continue;
    }
    // Property lines of the message itself are indented by exactly four spaces; those of
    // recipients or attachments do not start this way and would mix in foreign names.
    if (line.rfind("    0x", 0) != 0) continue;  // the message's own properties only
    std::smatch m;
    if (std::regex_search(line, m, kName)) current.insert(m[1]);
    // Outlook's subjects may start with a prefix-length marker.
    if (line.find("PidTagSubject (PtypString): ") != std::string::npos &&
        line.size() >= subject.size() && line.substr(line.size() - subject.size()) == subject) {
      // Only noted here, as properties listed after the subject belong to the message too. The
      // subject is compared by its end, so any longer subject with the same ending matches as
      // well.
      match = true;
    }
  }
  // The last message has no header line after it, so it is returned here. Without a match `names`
  // is still empty, which callers take to mean that the message was not found.
  return match ? current : names;
}

TEST_F(CalendarFiles, AppointmentsAndContactsCarryTheNamedPropertiesOutlookWrites) {
  // The comparison needs an item saved by Outlook itself, which comes from the sample files.
  ZORVANE_REQUIRE_SAMPLES();
  const std::string sample = zorvane::testing::SamplePath("outlook-dist-list.pst");
  const std::string contacts_pst = dir_.File("contacts.pst");
  testing::Written written;
  ASSERT_TRUE(testing::WritePimFiles(contacts_pst, {kData + "google.vcf"}, &written).ok());
  // Holds the names found on Outlook's item, those on ours, and the ones both must have. A name
  // Outlook's item lacks fails too, which keeps the list honest about what Outlook writes.
  struct Kind {
    std::set<std::string> outlook, ours;
    std::vector<std::string> names;
  };
  Kind appointment{DumpedNames(sample, "Top of Personal Folders/Calendar", "Test appointment"),
                   DumpedNames(pst_, "Top of Personal Folders/Calendar", "Team sync"),
                   {"PidTagMessageClass",
                    "PidTagSubject",
                    "PidTagImportance",
                    "PidTagSensitivity",
                    "PidTagMessageFlags",
                    "PidTagIconIndex",
                    "PidTagCreationTime",
                    "PidTagLastModificationTime",
                    "PidLidBusyStatus",
                    "PidLidRecurring",
                    "PidLidRecurrenceType",
                    "PidLidAppointmentRecur",
                    "PidLidAppointmentStartWhole",
                    "PidLidAppointmentEndWhole",
                    "PidLidClipStart",
                    "PidLidClipEnd",
                    "PidLidTimeZoneStruct",
                    "PidLidTimeZoneDescription",
                    "PidLidReminderTime",
                    "PidLidReminderSet",
                    "PidLidReminderDelta",
                    "PidLidReminderSignalTime",
                    "PidLidAppointmentDuration",
                    "PidLidLocation",
                    "PidLidAppointmentTimeZoneDefinitionStartDisplay",
                    "PidLidAppointmentTimeZoneDefinitionEndDisplay",
                    "PidLidAppointmentTimeZoneDefinitionRecur",
                    "PidLidAppointmentSubType",
                    "PidLidAppointmentStateFlags",
                    "PidLidCommonStart",
                    "PidLidCommonEnd",
                    "PidLidRecurrencePattern",
                    "PidLidAppointmentSequence",
                    "PidLidGlobalObjectId",
                    "PidLidCleanGlobalObjectId"}};
  Kind contact{DumpedNames(sample, "Top of Personal Folders/Contacts", "contact name 1"),
               DumpedNames(contacts_pst, "Top of Personal Folders/Contacts", "Ana Nørgaard"),
               {"PidTagMessageClass", "PidTagSubject", "PidTagDisplayName", "PidTagGivenName",
                "PidTagSurname", "PidTagIconIndex", "PidTagMessageFlags", "PidLidFileUnder",
                "PidLidFileUnderId", "PidLidEmail1EmailAddress", "PidLidEmail1AddressType",
                "PidLidEmail1DisplayName", "PidLidEmail1OriginalDisplayName",
                "PidLidAddressBookProviderEmailList", "PidLidAddressBookProviderArrayType"}};
  for (Kind* k : {&appointment, &contact}) {
    // An empty set means a wrong folder or subject, or a dump that failed. Stopping here avoids
    // reporting each expected name as missing.
    ASSERT_FALSE(k->outlook.empty());
    ASSERT_FALSE(k->ours.empty());
    for (const std::string& name : k->names) {
      EXPECT_TRUE(k->outlook.count(name)) << name << " is not on Outlook's item";
      EXPECT_TRUE(k->ours.count(name)) << name << " is missing";
    }
  }
}

TEST_F(CalendarFiles, PypffReadsEveryItemAndAttachment) {
  if (!zorvane::testing::HavePypff()) GTEST_SKIP() << "python3-pypff is not installed";
  // Naming a property such as m.subject is enough to make pypff read it, and an exception ends
  // Python with a nonzero status. Attachments are counted on the messages in folders, not inside
  // attached messages.
  const std::string script =
      "import pypff,sys\n"
      "f=pypff.file(); f.open(sys.argv[1]); n=0; e=0\n"
      "def walk(x):\n"
      "  global n, e\n"
      "  for i in range(x.number_of_sub_messages):\n"
      "    m=x.get_sub_message(i); m.subject; m.plain_text_body; n+=1\n"
      "    for k in range(m.number_of_attachments):\n"
      "      a=m.get_attachment(k); [r.number_of_entries for r in a.record_sets]; a.size; e+=1\n"
      "  for i in range(x.number_of_sub_folders): walk(x.get_sub_folder(i))\n"
      "walk(f.get_root_folder()); print(n, e)\n";
  const std::string path = dir_.File("walk.py");
  FILE* out = std::fopen(path.c_str(), "w");
  std::fputs(script.c_str(), out);
  // Closing writes out the buffered text, so the script is complete before Python opens it.
  std::fclose(out);
  auto r = pst::testing::Run("/usr/bin/python3 '" + path + "' '" + pst_ + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  // The 17 items are the 14 in Calendar, 2 in Tasks and 1 in Journal that the converter counted.
  EXPECT_EQ(r.output, "17 2\n");  // the exception item and the agenda
}

}  // namespace
}  // namespace zorvane::sources
