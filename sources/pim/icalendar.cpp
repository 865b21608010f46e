/*
 * Reads an iCalendar file and hands each event, to-do and journal entry to a callback as a
 * converted item. The text is first split into calendar blocks with the raw text of their
 * components; libical then parses each block and one Converter turns its components into items.
 * Events with a repeat rule become an Outlook series when an equivalent pattern exists, and
 * otherwise a run of single appointments. What has no Outlook property is listed in the item's
 * body, and what could not be read is reported as damage together with the original text. The
 * Converter keeps the first property error it meets, which ends the run.
 */
#include "sources/pim/icalendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "pst/ltp/property_types.h"
#include "pst/messaging/store.h"
#include "sources/pim/pim_item.h"
#include "sources/pim/pim_text.h"
#include "sources/pim/recurrence_blob.h"
#include "sources/pim/time_zone_rules.h"

namespace zorvane::sources {
namespace {

using pim::ItemBuilder;
namespace lid = pim::lid;
namespace tag = pim::tag;
using pst::property_set::kAppointment;
using pst::property_set::kCommon;
using pst::property_set::kMeeting;
using pst::property_set::kTask;

// The largest file read: parsing holds it whole, and libical several times over.
constexpr std::uint64_t kFileLimit = 128ull << 20;
// A series Outlook's patterns cannot hold is written as single appointments: at most this
// many, and for a series without end, those within two years after the later of its start and
// today.
constexpr std::size_t kMaxExpanded = 2000;
// How many occurrences of such a series are looked at, at most.
constexpr std::size_t kMaxSteps = 1000000;
// How many occurrences of a series are compared with its Outlook pattern.
constexpr std::size_t kCompared = 800;
// FILETIME counts units of 100 nanoseconds: 60 seconds times 10,000,000.
constexpr std::int64_t kTicksPerMinute = 600000000;

// Freeing a calendar frees the components in it, so pointers taken from the tree are good only
// while its ComponentPtr lives.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// One top-level event, to-do or journal entry as it stands in the file.
struct RawComponent {
  std::string kind;  // "VEVENT", ...
  std::string text;
};

// The blocks of the file between BEGIN:VCALENDAR and END:VCALENDAR, and the components within
// them, by plain line scanning (so that a component libical rejects keeps its text).
void SplitFile(std::string_view data, std::vector<std::string>* calendars,
               std::vector<std::vector<RawComponent>>* components) {
  // Both output vectors grow together: components[i] holds the raw components of calendars[i].
  // Text outside a calendar block is passed over.
  std::size_t pos = 0;
  std::string calendar;
  std::vector<RawComponent> raw;
  // Counts the blocks open within the calendar: 1 inside an event, 2 inside an alarm of that
  // event. Only blocks that open at depth 1 start a new raw component.
  int depth = 0;
  bool inside = false;
  std::string current_kind;
  std::string current;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? data.size() : end + 1;
    // The line keeps its line break, so the pieces put together again give the file's own text.
    // Only the trimmed, upper-case copy is used for comparing.
    std::string_view line = data.substr(pos, next - pos);
    pos = next;
    std::string trimmed = pim::Upper(pim::Trim(line));
    if (!inside) {
      if (trimmed == "BEGIN:VCALENDAR") {
        inside = true;
        depth = 0;
        calendar.assign(line);
        raw.clear();
      }
      continue;
    }
    calendar.append(line);
    if (trimmed.rfind("BEGIN:", 0) == 0) {
      ++depth;
      if (depth == 1) {
        current_kind = trimmed.substr(6);
        current.clear();
      }
    }
    // This stands between the BEGIN and END handling on purpose: the opening line is added after
    // the text was cleared, and the closing line before the component is stored.
    if (depth >= 1) current.append(line);
    if (trimmed.rfind("END:", 0) == 0) {
      // The calendar ends only when no inner block is open. Other END lines just lower the depth;
      // their names are not matched with the BEGIN they close.
      if (depth == 0 && trimmed == "END:VCALENDAR") {
        calendars->push_back(std::move(calendar));
        components->push_back(std::move(raw));
        calendar.clear();
        raw.clear();
        inside = false;
        continue;
      }
      if (depth == 1 &&
          (current_kind == "VEVENT" || current_kind == "VTODO" || current_kind == "VJOURNAL")) {
        raw.push_back({current_kind, current});
      }
      if (depth > 0) --depth;
    }
  }
  if (inside) {  // cut short: what there is
    // The missing end line is added so that libical gets a closed calendar. A component still open
    // at that point is kept too, with the text it has so far.
    calendar += "\r\nEND:VCALENDAR\r\n";
    calendars->push_back(std::move(calendar));
    if (depth >= 1 &&
        (current_kind == "VEVENT" || current_kind == "VTODO" || current_kind == "VJOURNAL")) {
      raw.push_back({current_kind, current});
    }
    components->push_back(std::move(raw));
  }
}

// Copies the string and does not free it. Where libical hands over ownership (its functions ending
// in _r), the caller frees it afterwards.
std::string Text(const char* s) { return s == nullptr ? std::string() : pim::ValidUtf8(s); }

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time of the file, placed: UTC seconds, and the wall clock in the time zone it was given in.
struct When {
  icaltimetype time = icaltime_null_time();
  icaltimezone* zone = nullptr;  // null: UTC (or a date, or a floating time taken as UTC)
  bool all_day = false;
  // False for a time that is missing or outside the years 1601 to 9999; the other fields then keep
  // their defaults and must not be used as a time.
  bool valid = false;
  // The instant used for comparing times and working out lengths. Some callers move only this
  // field to make an end time, so `time` and `local_minutes` of such a value still describe the
  // start.
  std::int64_t utc = 0;
  std::uint32_t local_minutes = 0;  // since 1601, wall clock in `zone`
};

// Seconds are dropped, since Outlook's patterns count in minutes. Midnight of a day is thus a
// multiple of 1440, and 09:30 is that plus 570.
std::uint32_t LocalMinutes(const icaltimetype& t) {
  return pim::MinutesOfDate(t.year, t.month, t.day) +
         static_cast<std::uint32_t>(t.hour * 60 + t.minute);
}

// Makes `w` from a time libical read; `problem` names a time zone that could not be found.
// Dates and floating times are placed in `floating` (the calendar's own zone), or UTC.
When Place(icaltimetype t, icalproperty* prop, std::string* problem,
           icaltimezone* floating = nullptr) {
  When w;
  if (icaltime_is_null_time(t) || t.year < 1601 || t.year > 9999) return w;
  w.valid = true;
  w.all_day = icaltime_is_date(t) != 0;
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  // A date has no zone of its own, so its midnight is taken in the calendar's zone.
  if (w.all_day) {
    w.zone = floating;
  } else if (!icaltime_is_utc(t)) {
    w.zone = const_cast<icaltimezone*>(t.zone);
    bool named = false;
    // libical attaches no zone when it could not resolve the TZID within the calendar. The name is
    // then looked up among its built-in zones.
    if (w.zone == nullptr && prop != nullptr) {
      if (icalparameter* p = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER)) {
        named = true;
        const char* tzid = icalparameter_get_tzid(p);
        if (tzid != nullptr) w.zone = icaltimezone_get_builtin_timezone(tzid);
        if (w.zone == nullptr && problem != nullptr && tzid != nullptr) {
          *problem = std::string("time zone \"") + Text(tzid) +
                     "\" is unknown; its times are taken as UTC";
        }
      }
    }
    // A time that names an unknown zone is not treated as floating: it stays in UTC, as the
    // reported problem says. Only times that name no zone get the calendar's.
    if (w.zone == nullptr && !named) w.zone = floating;
  }
  // UTC is stored as null, so later code has one form of it to test for.
  if (w.zone == utc) w.zone = nullptr;
  w.time = t;
  w.utc =
      static_cast<std::int64_t>(icaltime_as_timet_with_zone(t, w.zone != nullptr ? w.zone : utc));
  w.local_minutes = LocalMinutes(t);
  return w;
}

// The same instant as a wall clock in `zone`.
std::uint32_t LocalIn(std::int64_t utc, icaltimezone* zone) {
  // Series are compared by wall clock in the zone of their start, so instants given in other zones
  // pass through here first. A null zone means UTC, as in When.
  icaltimetype t = icaltime_from_timet_with_zone(
      static_cast<time_t>(utc), 0, zone != nullptr ? zone : icaltimezone_get_utc_timezone());
  return LocalMinutes(t);
}

std::uint64_t FileTime(std::int64_t utc) { return pim::FileTimeFromUnix(utc); }
std::uint64_t LocalFileTime(std::uint32_t local_minutes) {
  // Converts the unit only; no zone is applied, because the value stays a wall-clock time.
  return static_cast<std::uint64_t>(local_minutes) * kTicksPerMinute;
}

// The Outlook form of an event's UID: the bytes of a UID that already is one, else the UID
// wrapped the way Outlook wraps UIDs of other programs.
std::vector<std::uint8_t> GlobalObjectId(const std::string& uid) {
  static const std::string kHeader = "040000008200E00074C5B7101A82E008";
  std::string upper = pim::Upper(uid);
  std::vector<std::uint8_t> out;
  // Eighty digits are 40 bytes, the least a UID in Outlook's form may have here. The test for
  // hexadecimal digits also guarantees that stoi below gets only pairs it can convert.
  if (upper.rfind(kHeader, 0) == 0 && upper.size() % 2 == 0 && upper.size() >= 80 &&
      upper.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
    for (std::size_t i = 0; i < upper.size(); i += 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(upper.substr(i, 2), nullptr, 16)));
    }
    return out;
  }
  for (std::size_t i = 0; i < kHeader.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(kHeader.substr(i, 2), nullptr, 16)));
  }
  out.insert(out.end(), 4 + 8 + 8, 0);  // instance date, creation time, reserved
  const std::string data = "vCal-Uid\x01\x00\x00\x00" + uid + std::string(1, '\0');
  const auto size = static_cast<std::uint32_t>(12 + uid.size() + 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// libical does not fail on a line it cannot read; it leaves an X-LIC-ERROR property in the
// component. These texts become the item's list of problems, which makes Damage keep the original
// text.
std::vector<std::string> LicErrors(icalcomponent* c) {
  std::vector<std::string> out;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
    out.push_back(Text(icalproperty_get_xlicerror(p)));
  }
  return out;
}

// `name` has to be given in upper case, because only the component's side is converted. The first
// match wins, and an empty string means there is none or it has no value.
std::string XValue(icalcomponent* c, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
    const char* n = icalproperty_get_x_name(p);
    if (n != nullptr && pim::Upper(n) == name) return Text(icalproperty_get_x(p));
  }
  return {};
}

std::vector<std::string> CategoriesOf(icalcomponent* c) {
  std::vector<std::string> out;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_CATEGORIES_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(c, ICAL_CATEGORIES_PROPERTY)) {
    std::string all = Text(icalproperty_get_categories(p));
    std::size_t start = 0;
    // Splits at commas, trims, and leaves out empty parts and repeats, over all CATEGORIES lines
    // together: "Work, Home,,Work" gives Work and Home. The loop ends because `start` goes past
    // the size after the last part.
    while (start <= all.size()) {
      std::size_t comma = all.find(',', start);
      if (comma == std::string::npos) comma = all.size();
      std::string one = pim::Trim(std::string_view(all).substr(start, comma - start));
      if (!one.empty() && std::find(out.begin(), out.end(), one) == out.end()) out.push_back(one);
      start = comma + 1;
    }
  }
  return out;
}

// What a converted component becomes, before it is handed on.
struct Made {
  CalendarFolder folder = CalendarFolder::kCalendar;
  ConvertedItem item;
};

// Serves all calendars of one file. Task, Journal and Event each build one item through an
// ItemBuilder and report its errors with Keep, and Calendar checks the kept status before it hands
// anything on.
class Converter {
 public:
  Converter(pst::PstWriter& target) : target_(target) {}

  // Converts one calendar block: its components in file order (modified instances with their
  // series), each handed to `out`.
  Status Calendar(icalcomponent* calendar, const std::vector<RawComponent>& raw,
                  const std::function<Status(Made&&)>& out);

  Status status() const { return status_; }

 private:
  struct Source {
    // Borrowed from the parsed calendar, which has to stay alive while the converter works on it.
    icalcomponent* c;
    std::string raw;
  };

  void Common(ItemBuilder& b, icalcomponent* c, std::string_view message_class,
              const std::string& subject);
  void Reminder(ItemBuilder& b, icalcomponent* c, const When& start, const When& end);
  void People(ItemBuilder& b, pst::NewMessage* m, icalcomponent* c);
  void Attachments(pst::NewMessage* m, icalcomponent* c, std::string* notes);
  std::string Notes(icalcomponent* c);
  void Damage(ConvertedItem* item, ItemBuilder& b, const std::vector<std::string>& problems,
              const std::string& raw, std::string body);

  // Appointment properties of one instance: times, time zones, busy status, location.
  void AppointmentTimes(ItemBuilder& b, icalcomponent* c, const When& start, const When& end);
  Made Event(const Source& s, const std::vector<Source>& overrides, std::vector<Made>* extra);
  Made Task(const Source& s);
  Made Journal(const Source& s);

  // The series' pattern, or why Outlook cannot hold it.
  std::optional<pim::RecurrencePattern> Pattern(icalcomponent* c, const When& start,
                                                const When& end, std::string* why);
  std::vector<Made> Expand(const Source& s, const std::vector<Source>& overrides,
                           const std::string& why);

  // Places a time of this calendar, its dates and floating times in the calendar's own zone.
  When At(icaltimetype t, icalproperty* prop, std::string* problem) {
    return Place(t, prop, problem, floating_);
  }

  pst::PstWriter& target_;
  Status status_ = Status::Ok();
  // Set anew at the start of each calendar, so one block's zone does not leak into the next.
  icaltimezone* floating_ = nullptr;  // the zone X-WR-TIMEZONE names, if libical knows it
  std::map<std::pair<icaltimezone*, int>, pim::TimeZoneRules> rules_;

  const pim::TimeZoneRules& Rules(icaltimezone* zone, int year) {
    auto key = std::make_pair(zone, year);
    auto it = rules_.find(key);
    if (it == rules_.end()) it = rules_.emplace(key, pim::RulesOf(zone, year)).first;
    return it->second;
  }
  // Only the first error is kept, as the later ones may just follow from it. ItemBuilder calls
  // return nothing that is checked here, so a builder that is not passed to Keep would lose its
  // error.
  void Keep(const ItemBuilder& b) {
    if (status_.ok() && !b.status().ok()) status_ = b.status();
  }
};

void Converter::Common(ItemBuilder& b, icalcomponent* c, std::string_view message_class,
                       const std::string& subject) {
  // The current time is the last resort for both values, used when the component has no usable
  // stamp at all.
  std::int64_t created = NowSeconds(), modified = created;
  auto time_of = [&](icalproperty_kind kind, std::int64_t* out) {
    if (icalproperty* p = icalcomponent_get_first_property(c, kind)) {
      icaltimetype t = icalproperty_get_datetime_with_component(p, c);
      if (!icaltime_is_null_time(t) && t.year >= 1601 && t.year < 9999) {
        *out = static_cast<std::int64_t>(
            icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone()));
      }
    }
  };
  // Order matters: DTSTAMP serves as a fallback for both times, then CREATED and LAST-MODIFIED
  // replace it where they exist. A missing or unusable property leaves the earlier value alone.
  time_of(ICAL_DTSTAMP_PROPERTY, &created);
  time_of(ICAL_DTSTAMP_PROPERTY, &modified);
  time_of(ICAL_CREATED_PROPERTY, &created);
  time_of(ICAL_LASTMODIFIED_PROPERTY, &modified);
  b.Basics(message_class, subject, FileTime(created), FileTime(modified));
  if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_CLASS_PROPERTY)) {
    icalproperty_class k = icalproperty_get_class(p);
    // Private gives sensitivity 2 and confidential 3, and both set the private flag. A public or
    // unknown class sets nothing.
    if (k == ICAL_CLASS_PRIVATE || k == ICAL_CLASS_CONFIDENTIAL) {
      b.Int32(tag::kSensitivity, k == ICAL_CLASS_PRIVATE ? 2 : 3);
      b.NamedBool(kCommon, lid::kPrivate, true);
    }
  }
  if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_PRIORITY_PROPERTY)) {
    int priority = icalproperty_get_priority(p);
    // iCalendar counts down from 1, the highest. 1 to 4 become high importance and 6 to 9 low; 5
    // is the middle and 0 means undefined, so neither is written here.
    if (priority >= 1 && priority <= 4) b.Int32(tag::kImportance, 2);
    if (priority >= 6 && priority <= 9) b.Int32(tag::kImportance, 0);
  }
  b.Categories(CategoriesOf(c));
}

// Uses the first alarm that has a trigger and whose action is not NONE; Notes lists the others and
// has to apply the same test. The lead time is counted from `start`, and `end` matters only for
// triggers related to the end.
void Converter::Reminder(ItemBuilder& b, icalcomponent* c, const When& start, const When& end) {
  for (icalcomponent* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a != nullptr;
       a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
    icalproperty* trigger = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
    if (trigger == nullptr) continue;
    if (icalproperty* action = icalcomponent_get_first_property(a, ICAL_ACTION_PROPERTY)) {
      if (icalproperty_get_action(action) == ICAL_ACTION_NONE) continue;
    }
    icaltriggertype t = icalproperty_get_trigger(trigger);
    std::int64_t signal;
    // A trigger is either a fixed instant or a duration; a null time means it is a duration.
    if (!icaltime_is_null_time(t.time)) {
      signal = static_cast<std::int64_t>(
          icaltime_as_timet_with_zone(t.time, icaltimezone_get_utc_timezone()));
    } else {
      bool from_end = false;
      if (icalparameter* r = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER)) {
        from_end = icalparameter_get_related(r) == ICAL_RELATED_END;
      }
      signal = (from_end ? end.utc : start.utc) + icaldurationtype_as_int(t.duration);
    }
    // The lead in whole minutes, not below zero. A trigger of -PT15M gives 15, while one ten
    // minutes after the start gives -10 and is raised to 0, so the reminder comes at the start.
    const std::int64_t delta = std::max<std::int64_t>(0, (start.utc - signal) / 60);
    b.NamedBool(kCommon, lid::kReminderSet, true);
    b.NamedInt32(kCommon, lid::kReminderDelta, static_cast<std::uint32_t>(delta));
    b.NamedTime(kCommon, lid::kReminderTime, FileTime(start.utc));
    // Worked out from the rounded lead and not from the alarm's own instant, so that the two
    // properties agree.
    b.NamedTime(kCommon, lid::kReminderSignalTime, FileTime(start.utc - delta * 60));
    return;
  }
  // Reached when no alarm was usable. The flag is written as false so that the item says so
  // itself.
  b.NamedBool(kCommon, lid::kReminderSet, false);
}

// Organizer and attendees as recipients (the organizer first, as Outlook keeps it).
void Converter::People(ItemBuilder& b, pst::NewMessage* m, icalcomponent* c) {
  // The scheme is removed whatever its case, and the rest of the address is left as written.
  auto address_of = [](const char* value) {
    std::string a = Text(value);
    if (pim::Upper(a.substr(0, 7)) == "MAILTO:") a = a.substr(7);
    return a;
  };
  auto cn_of = [](icalproperty* p) {
    icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER);
    return cn != nullptr ? Text(icalparameter_get_cn(cn)) : std::string();
  };
  auto recipient = [](const std::string& name, const std::string& address, std::int32_t type,
                      std::uint32_t flags, std::uint32_t track) {
    pst::PropertyBag r;
    // A recipient without a name shows its address instead.
    r.SetString(tag::kDisplayName, name.empty() ? address : name);
    r.SetString(tag::kAddressType, "SMTP");
    r.SetString(tag::kEmailAddress, address);
    r.SetString(tag::kSmtpAddress, address);
    r.SetInt32(tag::kRecipientType, type);
    r.SetInt32(tag::kObjectType, 6);
    r.SetInt32(tag::kDisplayType, 0);
    r.SetBool(tag::kResponsibility, true);
    r.SetBool(tag::kSendRichInfo, false);
    r.SetInt32(tag::kRecipientFlags, flags);
    r.SetInt32(tag::kRecipientTrackStatus, track);
    return r;
  };
  // Stays empty when there is no organizer. That cannot hide an attendee in the comparison below,
  // because attendees with an empty address are skipped before it.
  std::string organizer_address;
  if (icalproperty* o = icalcomponent_get_first_property(c, ICAL_ORGANIZER_PROPERTY)) {
    organizer_address = address_of(icalproperty_get_organizer(o));
    std::string name = cn_of(o);
    // Added before the attendees are read, which puts the organizer first in the list.
    m->recipients.push_back(recipient(name, organizer_address, 1, 0x0003, 0));
    const std::string shown = name.empty() ? organizer_address : name;
    b.String(tag::kSentRepresentingName, shown);
    b.String(tag::kSentRepresentingAddressType, "SMTP");
    b.String(tag::kSentRepresentingEmailAddress, organizer_address);
    b.String(tag::kSenderName, shown);
    b.String(tag::kSenderAddressType, "SMTP");
    b.String(tag::kSenderEmailAddress, organizer_address);
    b.NamedString(kAppointment, lid::kOrganizerAlias, organizer_address);
  }
  std::string to, cc;
  int attendees = 0;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_ATTENDEE_PROPERTY)) {
    std::string address = address_of(icalproperty_get_attendee(p));
    if (address.empty()) continue;
    if (pim::Upper(address) == pim::Upper(organizer_address)) continue;  // listed already
    std::string name = cn_of(p);
    // Starts as required (1). An optional or non-participating role makes it 2, and a room or
    // resource makes it 3. The last test comes second, so a room that is marked optional is still
    // a resource.
    std::int32_t type = 1;
    if (icalparameter* role = icalproperty_get_first_parameter(p, ICAL_ROLE_PARAMETER)) {
      icalparameter_role r = icalparameter_get_role(role);
      if (r == ICAL_ROLE_OPTPARTICIPANT || r == ICAL_ROLE_NONPARTICIPANT) type = 2;
    }
    if (icalparameter* cu = icalproperty_get_first_parameter(p, ICAL_CUTYPE_PARAMETER)) {
      icalparameter_cutype t = icalparameter_get_cutype(cu);
      if (t == ICAL_CUTYPE_RESOURCE || t == ICAL_CUTYPE_ROOM) type = 3;
    }
    // The reply: 3 accepted, 4 declined, 2 tentative. Anything else, such as needing action,
    // counts as no reply.
    std::uint32_t track = 0;
    if (icalparameter* ps = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER)) {
      switch (icalparameter_get_partstat(ps)) {
        case ICAL_PARTSTAT_ACCEPTED:
          track = 3;
          break;
        case ICAL_PARTSTAT_DECLINED:
          track = 4;
          break;
        case ICAL_PARTSTAT_TENTATIVE:
          track = 2;
          break;
        default:
          track = 0;
      }
    }
    m->recipients.push_back(recipient(name, address, type, 0x0001, track));
    // Only required attendees go in the first list; optional ones and resources share the second.
    // Names are joined with "; ".
    std::string& list = type == 1 ? to : cc;
    list += (list.empty() ? "" : "; ") + (name.empty() ? address : name);
    ++attendees;
  }
  // With an organizer alone the three strings are written too, but empty.
  if (!m->recipients.empty()) {
    b.NamedString(kAppointment, lid::kToAttendeesString, to);
    b.NamedString(kAppointment, lid::kCcAttendeesString, cc);
    std::string all = to;
    if (!cc.empty()) all += (all.empty() ? "" : "; ") + cc;
    b.NamedString(kAppointment, lid::kAllAttendeesString, all);
  }
  // Counts attendees and not recipients, so an event that names only its organizer does not become
  // a meeting.
  if (attendees > 0) {
    b.NamedInt32(kAppointment, lid::kAppointmentStateFlags, 0x3);  // a meeting, received
    b.NamedBool(kAppointment, lid::kFInvited, true);
  } else {
    b.NamedInt32(kAppointment, lid::kAppointmentStateFlags, 0);
  }
}

// Inline data becomes an attachment, while links and undecodable data become lines in `notes`.
// Callers therefore add the notes to the body only after this call.
void Converter::Attachments(pst::NewMessage* m, icalcomponent* c, std::string* notes) {
  int n = 0;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ATTACH_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_ATTACH_PROPERTY)) {
    // Counts links and failures as well, so the number in a note or a made-up name is the position
    // among the ATTACH lines.
    ++n;
    std::string name, mime;
    // All parameters are walked because the name can come from several of them. If more than one
    // gives a name, the last one in the property is used.
    for (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); q != nullptr;
         q = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
      if (icalparameter_isa(q) == ICAL_FMTTYPE_PARAMETER) mime = Text(icalparameter_get_fmttype(q));
      if (icalparameter_isa(q) == ICAL_FILENAME_PARAMETER) {
        name = Text(icalparameter_get_filename(q));
      }
      if (icalparameter_isa(q) == ICAL_X_PARAMETER) {
        const char* x = icalparameter_get_xname(q);
        if (x != nullptr &&
            (pim::Upper(x) == "X-FILENAME" || pim::Upper(x) == "X-APPLE-FILENAME")) {
          name = Text(icalparameter_get_xvalue(q));
        }
      }
    }
    icalattach* a = icalproperty_get_attach(p);
    if (a == nullptr) continue;
    if (icalattach_get_is_url(a)) {
      // The target is not fetched; its address is kept in the body.
      std::string url = Text(icalattach_get_url(a));
      *notes += "\r\nAttachment (link): " + (name.empty() ? url : name + " <" + url + ">");
      continue;
    }
    const char* data = reinterpret_cast<const char*>(icalattach_get_data(a));
    // libical gives inline data as the base64 text of the file, so it is decoded here. Missing
    // data is treated as empty text.
    auto bytes = pim::DecodeBase64(data == nullptr ? "" : data);
    if (!bytes) {
      *notes += "\r\nAttachment " + std::to_string(n) + ": its data could not be decoded";
      continue;
    }
    if (name.empty()) name = "attachment" + std::to_string(n);
    pst::NewAttachment att;
    auto& ap = att.properties;
    ap.SetInt32(tag::kAttachMethod, pst::attach_method::kByValue);
    ap.SetBinary(tag::kAttachDataBinary, *bytes);
    ap.SetInt32(tag::kAttachSize, static_cast<std::uint32_t>(bytes->size()));
    ap.SetString(tag::kDisplayName, name);
    ap.SetString(tag::kAttachLongFilename, name);
    // The extension includes its dot, so "plan.v2.pdf" gives ".pdf". A name without a dot gets
    // none.
    if (auto dot = name.rfind('.'); dot != std::string::npos) {
      ap.SetString(tag::kAttachExtension, name.substr(dot));
    }
    if (!mime.empty()) ap.SetString(tag::kAttachMimeTag, mime);
    ap.SetInt32(tag::kRenderingPosition, 0xFFFFFFFF);
    m->attachments.push_back(std::move(att));
  }
}

// Fields that have no Outlook property, as lines for the notes.
std::string Converter::Notes(icalcomponent* c) {
  std::string out;
  // Outlook keeps one reminder: the further alarms are listed.
  int alarms = 0;
  for (icalcomponent* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a != nullptr;
       a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
    icalproperty* trigger = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
    if (trigger == nullptr) continue;
    // The same filter as in Reminder: the first alarm counted here is the one Reminder picks, and
    // it is the one left out of the list.
    if (icalproperty* action = icalcomponent_get_first_property(a, ICAL_ACTION_PROPERTY)) {
      if (icalproperty_get_action(action) == ICAL_ACTION_NONE) continue;
    }
    if (alarms++ == 0) continue;
    // This string belongs to the caller. Text has copied it by the time it is freed.
    char* value = icalproperty_get_value_as_string_r(trigger);
    out += "\r\nFurther reminder (TRIGGER): " + Text(value);
    free(value);
  }
  // Each field becomes a line that begins with a line break, so the result can follow directly
  // after the heading the callers put before it.
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    switch (icalproperty_isa(p)) {
      case ICAL_URL_PROPERTY:
      case ICAL_GEO_PROPERTY:
      case ICAL_CONTACT_PROPERTY:
      case ICAL_COMMENT_PROPERTY:
      case ICAL_RESOURCES_PROPERTY:
      case ICAL_RELATEDTO_PROPERTY: {
        char* value = icalproperty_get_value_as_string_r(p);
        out += "\r\n" + Text(icalproperty_get_property_name(p)) + ": " + Text(value);
        free(value);
        break;
      }
      case ICAL_X_PROPERTY: {
        // Extensions people read (a conference link, a place); not those of a program's own
        // bookkeeping or an HTML copy of the description.
        const std::string name = pim::Upper(Text(icalproperty_get_x_name(p)));
        static constexpr const char* kSkipped[] = {
            "X-LIC-",       "X-MOZ-",          "X-MICROSOFT-",     "X-WR-",
            "X-ALT-DESC",   "X-APPLE-TRAVEL-", "X-APPLE-CREATOR-", "X-APPLE-DEFAULT-ALARM",
            "X-APPLE-EWS-", "X-GOOGLE-HANGOUT"};
        bool skipped = name.empty();
        // The entries are prefixes: "X-WR-" also leaves out a name such as X-WR-ALARMUID. A
        // property without a name is skipped as well.
        for (const char* prefix : kSkipped) skipped = skipped || name.rfind(prefix, 0) == 0;
        if (!skipped) out += "\r\n" + name + ": " + Text(icalproperty_get_x(p));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

// Writes the item's body, with or without problems, so it has to come after the last change to the
// text. With problems it also sets the damage message and adds the component's raw text, from
// which a reader can recover what was lost.
void Converter::Damage(ConvertedItem* item, ItemBuilder& b,
                       const std::vector<std::string>& problems, const std::string& raw,
                       std::string body) {
  if (problems.empty()) {
    b.String(tag::kBody, body);
    return;
  }
  item->damage = "iCalendar: ";
  for (std::size_t i = 0; i < problems.size(); ++i) item->damage += (i ? "; " : "") + problems[i];
  if (!body.empty()) body += "\r\n\r\n";
  // Drops the 11 characters of "iCalendar: ", which the sentence in the body does not need.
  body += "This item could not be read whole (" + item->damage.substr(11) +
          "). Its original text:\r\n\r\n" + pim::ValidUtf8(raw);
  b.String(tag::kBody, body);
}

// Writes the same two instants to the appointment, the common and the message properties, which
// have to agree. Used for whole events, for single appointments of a series and for the embedded
// items of changed instances.
void Converter::AppointmentTimes(ItemBuilder& b, icalcomponent* c, const When& start,
                                 const When& end) {
  b.NamedTime(kAppointment, lid::kAppointmentStartWhole, FileTime(start.utc));
  b.NamedTime(kAppointment, lid::kAppointmentEndWhole, FileTime(end.utc));
  b.NamedTime(kCommon, lid::kCommonStart, FileTime(start.utc));
  b.NamedTime(kCommon, lid::kCommonEnd, FileTime(end.utc));
  b.Time(tag::kStartDate, FileTime(start.utc));
  b.Time(tag::kEndDate, FileTime(end.utc));
  // An end before the start gives 0 and not a huge unsigned number.
  b.NamedInt32(kAppointment, lid::kAppointmentDuration,
               static_cast<std::uint32_t>(std::max<std::int64_t>(0, (end.utc - start.utc) / 60)));
  b.NamedBool(kAppointment, lid::kAppointmentSubType, start.all_day);
  b.NamedString(kAppointment, lid::kLocation, Text(icalcomponent_get_location(c)));
  // Busy unless something says otherwise, with later tests overruling earlier ones: a transparent
  // event is free, a transparent and tentative one is tentative, and the Microsoft property
  // decides over both when it has a known value.
  std::uint32_t busy = 2;
  if (icalproperty* t = icalcomponent_get_first_property(c, ICAL_TRANSP_PROPERTY)) {
    if (icalproperty_get_transp(t) == ICAL_TRANSP_TRANSPARENT) busy = 0;
  }
  if (icalcomponent_get_status(c) == ICAL_STATUS_TENTATIVE) busy = 1;
  const std::string cdo = pim::Upper(XValue(c, "X-MICROSOFT-CDO-BUSYSTATUS"));
  if (cdo == "FREE") busy = 0;
  if (cdo == "TENTATIVE") busy = 1;
  if (cdo == "BUSY") busy = 2;
  if (cdo == "OOF") busy = 3;
  if (cdo == "WORKINGELSEWHERE") busy = 4;
  b.NamedInt32(kAppointment, lid::kBusyStatus, busy);
  // Both references point into a map, whose entries stay in place when another is added, so
  // fetching the end's rules does not spoil the start's.
  const pim::TimeZoneRules& start_rules = Rules(start.zone, start.time.year);
  // An end in UTC has a null zone and is shown in the start's zone, as is an end without a zone.
  const pim::TimeZoneRules& end_rules = Rules(end.zone != nullptr ? end.zone : start.zone,
                                              end.valid ? end.time.year : start.time.year);
  auto start_def = pim::TimeZoneDefinition(start_rules, 0x0002);
  auto end_def = pim::TimeZoneDefinition(end_rules, 0x0002);
  b.NamedBinary(kAppointment, lid::kTimeZoneDefinitionStartDisplay, start_def);
  b.NamedBinary(kAppointment, lid::kTimeZoneDefinitionEndDisplay, end_def);
  b.NamedString(kAppointment, lid::kTimeZoneDescription, start_rules.description);
}

// To-dos become plain, non-recurring tasks. A repeat rule survives only as a line in the body, and
// fields without a task property go there too.
Made Converter::Task(const Source& s) {
  Made made;
  made.folder = CalendarFolder::kTasks;
  ConvertedItem& item = made.item;
  ItemBuilder b(target_, &item.message.properties);
  icalcomponent* c = s.c;
  std::vector<std::string> problems = LicErrors(c);
  std::string zone_problem;
  When start = At(icalcomponent_get_dtstart(c),
                  icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY), &zone_problem);
  When due = At(icalcomponent_get_due(c), icalcomponent_get_first_property(c, ICAL_DUE_PROPERTY),
                &zone_problem);
  // Start and due share one problem string, so a file with an unknown zone in both gives a single
  // entry, for the due time.
  if (!zone_problem.empty()) problems.push_back(zone_problem);
  const std::string subject = Text(icalcomponent_get_summary(c));
  Common(b, c, "IPM.Task", subject);
  b.Int32(tag::kIconIndex, 0x500);
  // Task dates are the dates alone, at midnight.
  auto date_only = [](const When& w) {
    // Uses the date as written, without moving it to UTC: a due time of 23:00 on 10 March in any
    // zone gives 10 March 00:00.
    return pim::FileTimeFromUnix(pim::DaysFromCivil(w.time.year, w.time.month, w.time.day) * 86400);
  };
  if (start.valid) {
    b.NamedTime(kTask, lid::kTaskStartDate, date_only(start));
    // Unlike the task's own date above, the common start keeps the real instant; the due date
    // below is handled alike.
    b.NamedTime(kCommon, lid::kCommonStart, FileTime(start.utc));
  }
  if (due.valid) {
    b.NamedTime(kTask, lid::kTaskDueDate, date_only(due));
    b.NamedTime(kCommon, lid::kCommonEnd, FileTime(due.utc));
  }
  // Three sources in rising order of weight: the percentage, then STATUS, then a COMPLETED time.
  // 50 percent alone gives status 1 and 0.5; a COMPLETED time turns that into status 2 and 1.0,
  // even if STATUS says otherwise.
  std::uint32_t status = 0;
  double percent = 0;
  if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_PERCENTCOMPLETE_PROPERTY)) {
    // Clamped before dividing, so a value outside 0 to 100 cannot leave the range 0.0 to 1.0.
    percent = std::clamp(icalproperty_get_percentcomplete(p), 0, 100) / 100.0;
    if (percent > 0) status = 1;
  }
  switch (icalcomponent_get_status(c)) {
    case ICAL_STATUS_INPROCESS:
      status = 1;
      break;
    case ICAL_STATUS_COMPLETED:
      status = 2;
      percent = 1.0;
      break;
    case ICAL_STATUS_CANCELLED:
      status = 4;  // deferred
      break;
    default:
      break;
  }
  if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_COMPLETED_PROPERTY)) {
    icaltimetype t = icalproperty_get_completed(p);
    if (!icaltime_is_null_time(t) && t.year >= 1601) {
      status = 2;
      percent = 1.0;
      b.NamedTime(kTask, lid::kTaskDateCompleted,
                  FileTime(static_cast<std::int64_t>(
                      icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone()))));
    }
  }
  b.NamedInt32(kTask, lid::kTaskStatus, status);
  b.NamedDouble(kTask, lid::kPercentComplete, percent);
  // Derived from the final status, so it has to stay below everything that can change it.
  b.NamedBool(kTask, lid::kTaskComplete, status == 2);
  b.NamedInt32(kTask, lid::kTaskState, 1);
  b.NamedInt32(kCommon, lid::kTaskMode, 0);
  b.NamedBool(kTask, lid::kTaskFRecurring, false);
  // The due time is the reference when there is one, else the start. It is passed as both times,
  // so a trigger related to the end gets the same base. A task with neither date gets no reminder
  // properties.
  if (start.valid || due.valid) Reminder(b, c, due.valid ? due : start, due.valid ? due : start);
  std::string body = Text(icalcomponent_get_description(c));
  std::string notes = Notes(c);
  if (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY)) {
    char* rule = icalproperty_get_value_as_string_r(r);
    notes += "\r\nRepeats (not converted to a recurring task): " + Text(rule);
    free(rule);
  }
  // May add lines to `notes`, so it runs before the notes are joined to the body.
  Attachments(&item.message, c, &notes);
  if (!notes.empty())
    body += (body.empty() ? "" : "\r\n\r\n") + std::string("Other iCalendar fields:") + notes;
  Damage(&item, b, problems, s.raw, body);
  Keep(b);
  return made;
}

// A journal entry marks a moment: start and end get the same instant and the duration is 0.
// Without a valid DTSTART the four times are simply left out.
Made Converter::Journal(const Source& s) {
  Made made;
  made.folder = CalendarFolder::kJournal;
  ConvertedItem& item = made.item;
  ItemBuilder b(target_, &item.message.properties);
  icalcomponent* c = s.c;
  std::vector<std::string> problems = LicErrors(c);
  std::string zone_problem;
  When start = At(icalcomponent_get_dtstart(c),
                  icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY), &zone_problem);
  if (!zone_problem.empty()) problems.push_back(zone_problem);
  Common(b, c, "IPM.Activity", Text(icalcomponent_get_summary(c)));
  b.Int32(tag::kIconIndex, 0x601);
  b.NamedString(pim::kLogSet, lid::kLogType, "Note");
  if (start.valid) {
    b.NamedTime(pim::kLogSet, lid::kLogStart, FileTime(start.utc));
    b.NamedTime(pim::kLogSet, lid::kLogEnd, FileTime(start.utc));
    b.NamedTime(kCommon, lid::kCommonStart, FileTime(start.utc));
    b.NamedTime(kCommon, lid::kCommonEnd, FileTime(start.utc));
  }
  b.NamedInt32(pim::kLogSet, lid::kLogDuration, 0);
  // A journal entry may hold several descriptions.
  std::string body;
  // Walks all DESCRIPTION lines, with a blank line between them, where the other kinds of
  // component ask libical for a single description.
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_DESCRIPTION_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(c, ICAL_DESCRIPTION_PROPERTY)) {
    body += (body.empty() ? "" : "\r\n\r\n") + Text(icalproperty_get_description(p));
  }
  std::string notes = Notes(c);
  Attachments(&item.message, c, &notes);
  if (!notes.empty())
    body += (body.empty() ? "" : "\r\n\r\n") + std::string("Other iCalendar fields:") + notes;
  Damage(&item, b, problems, s.raw, body);
  Keep(b);
  return made;
}

}  // namespace

namespace {

// The days of a BYDAY list as a mask (bit 0 Sunday), with the one position they share (0: none;
// -2 when they differ).
std::uint32_t DayMask(const short* by_day, int* position) {
  // "MO,WE" gives mask 2 + 8 = 10 and position 0, "2TU" gives mask 4 and position 2, and "1MO,2TU"
  // gives position -2. A real "-2MO" (the last Monday but one) also gives -2; Pattern can use
  // neither, so they need no telling apart.
  std::uint32_t mask = 0;
  *position = 0;
  bool first = true;
  for (int i = 0; i < ICAL_BY_DAY_SIZE && by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    const int day = static_cast<int>(icalrecurrencetype_day_day_of_week(by_day[i]));  // 1 Sunday
    const int pos = icalrecurrencetype_day_position(by_day[i]);
    if (day >= 1 && day <= 7) mask |= 1u << (day - 1);
    if (first) {
      *position = pos;
      first = false;
    } else if (pos != *position) {
      *position = -2;
    }
  }
  return mask;
}

// libical marks the end of a BYxxx list with a sentinel unless the list is full, hence both tests.
// 0 means the rule has no such part.
int Count(const short* list, int size) {
  int n = 0;
  while (n < size && list[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
  return n;
}

int MinDaysInMonth(int month) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February counts as 28, the length it has in any year. `month` must be 1 to 12.
  return month == 2 ? 28 : kDays[month - 1];
}

// The dates (local, minutes since 1601 at midnight) and wall-clock starts of the series'
// occurrences by its RRULE alone, at most `limit`.
std::vector<std::uint32_t> RuleStarts(const icalrecurrencetype& rule, const icaltimetype& start,
                                      std::size_t limit, int before_year = 100000) {
  // libical applies the rule's own COUNT and UNTIL; EXDATE and RDATE play no part here. The list
  // is empty when libical cannot start the iteration, which Pattern takes as a reason to refuse
  // the series.
  std::vector<std::uint32_t> out;
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  if (it == nullptr) return out;
  for (icaltimetype t = icalrecur_iterator_next(it);
       !icaltime_is_null_time(t) && out.size() < limit; t = icalrecur_iterator_next(it)) {
    if (t.year >= before_year) break;
    out.push_back(LocalMinutes(t));
  }
  icalrecur_iterator_free(it);
  return out;
}

}  // namespace

// Works in two stages: it translates the RRULE into the nearest Outlook pattern, then generates
// dates from both and accepts the pattern only if they agree. The translation may therefore be
// generous where the comparison will catch it. The component must have an RRULE. On refusal `why`
// holds the reason, which ends up in the damage text.
std::optional<pim::RecurrencePattern> Converter::Pattern(icalcomponent* c, const When& start,
                                                         const When& end, std::string* why) {
  icalproperty* rrule = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY);
  // Continues the search begun by the call above, so no other property lookup on this component
  // may come between the two.
  if (icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY) != nullptr) {
    *why = "it has more than one RRULE";
    return std::nullopt;
  }
  if (icalcomponent_get_first_property(c, ICAL_EXRULE_PROPERTY) != nullptr) {
    *why = "it has an EXRULE";
    return std::nullopt;
  }
  icalrecurrencetype rule = icalproperty_get_rrule(rrule);
  char* text = icalrecurrencetype_as_string_r(&rule);
  const std::string rule_text = Text(text);
  free(text);
  *why = "Outlook has no pattern for RRULE:" + rule_text;
  // The general reason is in place from here on, so the plain returns below need not set one.
  if (rule.rscale != nullptr) return std::nullopt;
  if (Count(rule.by_second, ICAL_BY_SECOND_SIZE) || Count(rule.by_minute, ICAL_BY_MINUTE_SIZE) ||
      Count(rule.by_hour, ICAL_BY_HOUR_SIZE) || Count(rule.by_year_day, ICAL_BY_YEARDAY_SIZE) ||
      Count(rule.by_week_no, ICAL_BY_WEEKNO_SIZE)) {
    return std::nullopt;
  }
  // A missing or invalid interval counts as 1.
  const int interval = rule.interval > 0 ? rule.interval : 1;
  int position = 0;
  const std::uint32_t mask = DayMask(rule.by_day, &position);
  const int month_days = Count(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
  const int months = Count(rule.by_month, ICAL_BY_MONTH_SIZE);
  const int set_positions = Count(rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
  const std::uint32_t start_date = start.local_minutes - start.local_minutes % 1440;
  // Day 0 is 1601-01-01, a Monday; adding 1 makes 0 stand for Sunday, matching the bits of the day
  // mask.
  const int start_weekday = static_cast<int>((start_date / 1440 + 1) % 7);

  pim::RecurrencePattern p;
  p.start_date = start_date;
  p.start_offset = start.local_minutes % 1440;
  // Counted from midnight of the first day, so it may pass 1440: two hours from 23:00 give 1380
  // and 1500.
  p.end_offset = p.start_offset +
                 static_cast<std::uint32_t>(std::max<std::int64_t>(0, (end.utc - start.utc) / 60));
  // Shifted so that Sunday is 0; without a usable week start it is Monday.
  p.first_dow = rule.week_start >= ICAL_SUNDAY_WEEKDAY && rule.week_start <= ICAL_SATURDAY_WEEKDAY
                    ? static_cast<std::uint32_t>(rule.week_start - ICAL_SUNDAY_WEEKDAY)
                    : 1;
  // The nth-weekday form of BYDAY (with or without BYSETPOS).
  auto nth_form = [&]() -> bool {
    // Finds which weekday of the month is meant. "2TU" gives 2 from the position itself, and
    // "MO,TU,WE,TH,FR" with BYSETPOS=-1 gives the last workday. A position in both places, or
    // several set positions, is refused.
    int nth = position;
    if (set_positions == 1 && position == 0)
      nth = rule.by_set_pos[0];
    else if (set_positions != 0)
      return false;
    if (mask == 0 || nth == 0 || nth == -2) return false;
    // Outlook has 5 for "the last". That is why a literal fifth weekday, as in "5MO", is refused
    // on the next line: the rule skips months that have only four, where Outlook would take the
    // last.
    if (nth == -1) nth = 5;
    if (nth < 1 || nth > 5 || (nth == 5 && position != -1 && set_positions == 0)) return false;
    p.pattern_type = pim::recur::kPatternMonthNth;
    p.day_mask = mask;
    p.nth = static_cast<std::uint32_t>(nth);
    return true;
  };
  switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE:
      if (months || month_days || set_positions) return std::nullopt;
      if (mask != 0) {
        // A daily rule limited to certain weekdays equals a weekly one on those days, but only
        // with an interval of 1; every second day would drift against the weeks.
        if (interval != 1 || position != 0) return std::nullopt;
        p.frequency = pim::recur::kWeekly;
        p.pattern_type = pim::recur::kPatternWeek;
        p.period = 1;
        p.day_mask = mask;
      } else {
        p.frequency = pim::recur::kDaily;
        p.pattern_type = pim::recur::kPatternDay;
        // Daily periods are in minutes, so every third day is 4320.
        p.period = static_cast<std::uint32_t>(interval) * 1440;
      }
      break;
    case ICAL_WEEKLY_RECURRENCE:
      if (months || month_days || set_positions || position != 0) return std::nullopt;
      p.frequency = pim::recur::kWeekly;
      p.pattern_type = pim::recur::kPatternWeek;
      p.period = static_cast<std::uint32_t>(interval);
      // Without BYDAY the series repeats on the weekday it starts on.
      p.day_mask = mask != 0 ? mask : 1u << start_weekday;
      break;
    case ICAL_MONTHLY_RECURRENCE:
    case ICAL_YEARLY_RECURRENCE: {
      const bool yearly = rule.freq == ICAL_YEARLY_RECURRENCE;
      p.frequency = yearly ? pim::recur::kYearly : pim::recur::kMonthly;
      // Yearly patterns count in months too: every two years is 24.
      p.period = static_cast<std::uint32_t>(interval) * (yearly ? 12 : 1);
      int month = start.time.month;
      if (yearly) {
        if (months > 1) return std::nullopt;
        if (months == 1) month = rule.by_month[0];
        // The pattern carries no month of its own here, so a rule for another month than the
        // start's cannot be expressed.
        if (month != start.time.month) return std::nullopt;  // the series starts elsewhere
      } else if (months) {
        return std::nullopt;
      }
      if (mask != 0) {
        if (month_days || !nth_form()) return std::nullopt;
      } else {
        if (set_positions || month_days > 1) return std::nullopt;
        // The rule skips a month that lacks the day, while Outlook moves to the month's end. So a
        // monthly day may be at most 28, and a yearly one at most the shortest length of its
        // month: 31 January passes, 29 February does not. The last day (-1) is exactly what
        // Outlook's 31 does.
        int day = month_days == 1 ? rule.by_month_day[0] : start.time.day;
        if (day == -1)
          day = 31;  // the last day: Outlook keeps day 31 to each month's end
        else if (day < 1 || day > (yearly ? MinDaysInMonth(month) : 28))
          return std::nullopt;
        p.pattern_type = pim::recur::kPatternMonth;
        p.day_of_month = static_cast<std::uint32_t>(day);
      }
      break;
    }
    default:
      return std::nullopt;
  }
  // The unit differs by frequency: minutes for daily patterns (at most 999 days), weeks for weekly
  // ones and months for the rest (both at most 1188).
  if (p.period == 0 || p.period > (p.frequency == pim::recur::kDaily ? 999u * 1440 : 99u * 12)) {
    return std::nullopt;
  }
  // How the series ends, from the occurrences libical finds.
  if (rule.count > 0) {
    // The end date is still missing here; it is filled in from the generated dates once these have
    // been checked.
    p.end_type = pim::recur::kEndAfterCount;
    p.occurrence_count = static_cast<std::uint32_t>(rule.count);
  } else if (!icaltime_is_null_time(rule.until)) {
    // The pattern stores how many occurrences there are and the day of the last one, not the UNTIL
    // value, so they are counted out. Reaching the limit means the real end is unknown, and the
    // series is refused.
    auto starts = RuleStarts(rule, start.time, 100000);
    if (starts.empty() || starts.size() >= 100000) return std::nullopt;
    p.end_type = pim::recur::kEndAfterDate;
    p.occurrence_count = static_cast<std::uint32_t>(starts.size());
    p.end_date = starts.back() - starts.back() % 1440;
  } else {
    p.end_type = pim::recur::kNeverEnd;
    p.occurrence_count = 10;
    p.end_date = pim::recur::kNoEndDate;
  }
  // The pattern must yield exactly the dates the rule does.
  const std::size_t compare =
      rule.count > 0 ? std::min<std::size_t>(rule.count, 100000) : kCompared;
  // A series without end is compared over sixty years.
  const int last_year = start.time.year + 60;
  // The limits match those of the call below: dates up to the last minute before `last_year` here,
  // years below it there. If they differed, equal series could give lists of different length.
  auto dates = pim::PatternDates(p, compare, pim::MinutesOfDate(last_year, 1, 1) - 1);
  auto starts = RuleStarts(rule, start.time, compare, last_year);
  if (starts.empty() || dates.size() != starts.size()) return std::nullopt;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // The rule's starts include the time of day, so this compares the hour as well as the date.
    if (starts[i] != dates[i] + p.start_offset) return std::nullopt;
  }
  // The lists have equal length and `starts` is not empty, so there is a last date.
  if (p.end_type == pim::recur::kEndAfterCount) p.end_date = dates.back();
  why->clear();
  return p;
}

namespace {

// The message class of an exception's embedded item.
constexpr const char* kExceptionClass = "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

}  // namespace

// Returns the item for an event, and for a series its master with the changed instances embedded.
// Items that have to stand alone go to `extra`. When the series is written only as single
// appointments, the returned item has no properties, and Calendar drops it. The function calls
// itself, without overrides, for changed instances that do not fit the pattern.
Made Converter::Event(const Source& s, const std::vector<Source>& overrides,
                      std::vector<Made>* extra) {
  Made made;
  ConvertedItem& item = made.item;
  ItemBuilder b(target_, &item.message.properties);
  icalcomponent* c = s.c;
  std::vector<std::string> problems = LicErrors(c);
  std::string zone_problem;
  When start = At(icalcomponent_get_dtstart(c),
                  icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY), &zone_problem);
  When end = At(icalcomponent_get_dtend(c),
                icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY), &zone_problem);
  if (!zone_problem.empty()) problems.push_back(zone_problem);
  // Remembered before a start is made up below: a series must not be built on the current time.
  const bool has_start = start.valid;
  if (!has_start) {
    problems.push_back("the event has no valid start (DTSTART)");
    start = At(icaltime_from_timet_with_zone(static_cast<time_t>(NowSeconds()), 0,
                                             icaltimezone_get_utc_timezone()),
               nullptr, nullptr);
  }
  // A missing or earlier end becomes the start itself, or one day later for an all-day event. Only
  // the instant moves; the wall-clock fields of `end` stay at the start.
  if (!end.valid || end.utc < start.utc) {
    end = start;
    if (start.all_day) end.utc += 86400;
  }
  const std::string subject = Text(icalcomponent_get_summary(c));
  Common(b, c, "IPM.Appointment", subject);
  AppointmentTimes(b, c, start, end);
  Reminder(b, c, start, end);
  People(b, &item.message, c);
  const std::string uid = Text(icalcomponent_get_uid(c));
  if (!uid.empty()) {
    auto goid = GlobalObjectId(uid);
    b.NamedBinary(kMeeting, lid::kGlobalObjectId, goid);
    b.NamedBinary(kMeeting, lid::kCleanGlobalObjectId, goid);
  }
  if (icalproperty* seq = icalcomponent_get_first_property(c, ICAL_SEQUENCE_PROPERTY)) {
    // A negative sequence number is raised to 0 before it is stored as unsigned.
    b.NamedInt32(kAppointment, lid::kAppointmentSequence,
                 static_cast<std::uint32_t>(std::max(0, icalproperty_get_sequence(seq))));
  }
  std::string body = Text(icalcomponent_get_description(c));
  std::string notes = Notes(c);
  Attachments(&item.message, c, &notes);

  const bool recurring = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY) != nullptr;
  bool is_series = false;
  // A repeat rule without a valid start is not expanded; the event is written once, with the
  // missing start as its problem.
  if (recurring && has_start) {
    std::string why;
    auto pattern = Pattern(c, start, end, &why);
    if (!pattern) {
      // Written as single appointments instead, the first of which reports it.
      auto singles = Expand(s, overrides, why);
      if (singles.empty()) {
        // Nothing came out of the expansion, not even one date. The event then goes on as a single
        // appointment, so it is not lost.
        problems.push_back("the series has no occurrence that could be worked out (" + why +
                           "): written as one appointment");
      } else {
        for (auto& m : singles) extra->push_back(std::move(m));
        // Comes before the properties are cleared, so that an error the builder met still stops
        // the run.
        Keep(b);
        made.folder = CalendarFolder::kCalendar;
        made.item.message.properties.Clear();  // the caller skips an empty first item
        return made;
      }
    } else {
      is_series = true;
      pim::RecurrencePattern& p = *pattern;
      // The list has to be in ascending order for the binary search. It is also limited, so an
      // exception beyond it counts as no occurrence of the series.
      auto dates = pim::PatternDates(p, 100000);
      auto occurs = [&](std::uint32_t date) {
        return std::binary_search(dates.begin(), dates.end(), date);
      };
      std::set<std::uint32_t> deleted;
      for (icalproperty* x = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY);
           x != nullptr; x = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
        When w = At(icalproperty_get_datetime_with_component(x, c), x, nullptr);
        if (!w.valid) continue;
        // The excluded time is taken to the series' zone before its date is cut out. An EXDATE of
        // 23:00 UTC on 11 March, for a series two hours ahead of UTC, is 01:00 on the 12th and
        // removes the 12th. All-day series use the date as written.
        std::uint32_t local = w.all_day ? w.local_minutes : LocalIn(w.utc, start.zone);
        if (start.all_day) local = w.local_minutes;
        std::uint32_t date = local - local % 1440;
        // A date the pattern does not produce is ignored, since there is nothing to delete. Being
        // a set, `deleted` holds each date once and in order.
        if (occurs(date)) deleted.insert(date);
      }
      // Modified and cancelled instances.
      struct Changed {
        pim::RecurrenceException e;
        const Source* source;
        When start, end, original;
      };
      std::vector<Changed> changed;
      for (const Source& o : overrides) {
        icalproperty* rid = icalcomponent_get_first_property(o.c, ICAL_RECURRENCEID_PROPERTY);
        // Calendar passes only components with a RECURRENCE-ID as overrides, so `rid` is not null
        // here.
        When original = At(icalproperty_get_datetime_with_component(rid, o.c), rid, nullptr);
        std::uint32_t local = original.all_day || start.all_day ? original.local_minutes
                                                                : LocalIn(original.utc, start.zone);
        const std::uint32_t date = local - local % 1440;
        // The last test catches instances whose date is already taken, by an EXDATE or by an
        // earlier override for the same day. They are written on their own, because the pattern
        // can replace a date only once.
        if (!original.valid || !occurs(date) || deleted.count(date)) {
          Made single = Event(o, {}, extra);
          if (single.item.damage.empty()) {
            single.item.damage =
                "iCalendar: a changed instance (RECURRENCE-ID) that is no "
                "occurrence of its series was written as a single appointment";
          }
          extra->push_back(std::move(single));
          continue;
        }
        // A changed instance's original date is listed among the deleted ones as well, and the
        // exception then adds it back. A cancelled instance stops after this step, which leaves
        // just the deletion.
        deleted.insert(date);
        if (icalcomponent_get_status(o.c) == ICAL_STATUS_CANCELLED) continue;
        Changed ch;
        ch.source = &o;
        ch.original = original;
        std::string ignored;
        ch.start = At(icalcomponent_get_dtstart(o.c),
                      icalcomponent_get_first_property(o.c, ICAL_DTSTART_PROPERTY), &ignored);
        ch.end = At(icalcomponent_get_dtend(o.c),
                    icalcomponent_get_first_property(o.c, ICAL_DTEND_PROPERTY), &ignored);
        // An override need not repeat its times: without a start it keeps the original one, and
        // without a usable end it gets the length of the series' events.
        if (!ch.start.valid) ch.start = original;
        if (!ch.end.valid || ch.end.utc < ch.start.utc) {
          ch.end = ch.start;
          ch.end.utc = ch.start.utc + (end.utc - start.utc);
        }
        auto local_of = [&](const When& w) {
          return w.all_day || start.all_day ? w.local_minutes : LocalIn(w.utc, start.zone);
        };
        ch.e.start = local_of(ch.start);
        ch.e.end = ch.e.start + static_cast<std::uint32_t>((ch.end.utc - ch.start.utc) / 60);
        // Built from the series' date and time of day, so it matches what the pattern yields for
        // that day even if RECURRENCE-ID held only a date.
        ch.e.original_start = date + p.start_offset;
        const std::string o_subject = Text(icalcomponent_get_summary(o.c));
        const std::string o_location = Text(icalcomponent_get_location(o.c));
        // Only what differs from the series is flagged. The text of a changed body is not put in
        // the pattern, just the flag; it goes into the embedded item further down.
        if (o_subject != subject) {
          ch.e.overrides |= pim::recur::kOverrideSubject;
          ch.e.subject = o_subject;
        }
        if (o_location != Text(icalcomponent_get_location(c))) {
          ch.e.overrides |= pim::recur::kOverrideLocation;
          ch.e.location = o_location;
        }
        if (Text(icalcomponent_get_description(o.c)) != Text(icalcomponent_get_description(c))) {
          ch.e.overrides |= pim::recur::kOverrideBody;
        }
        changed.push_back(std::move(ch));
      }
      std::sort(changed.begin(), changed.end(), [](const Changed& a, const Changed& b) {
        return a.e.original_start < b.e.original_start;
      });
      // The changed instances must keep their order; one moved past another is written on its
      // own.
      std::vector<Changed> kept;
      for (Changed& ch : changed) {
        // Compares whole days, so two instances may share one. If those of 4 and 11 March move to
        // the 12th and the 10th, the second would come before the first and is taken out. Its
        // original date stays deleted, so the series does not show it a second time.
        if (!kept.empty() && ch.e.start / 1440 < kept.back().e.start / 1440 + 0) {
          Made single = Event(*ch.source, {}, extra);
          single.item.damage =
              "iCalendar: a changed instance moved past another one was written "
              "as a single appointment";
          extra->push_back(std::move(single));
          continue;
        }
        kept.push_back(std::move(ch));
      }
      // Contains the original dates of the changed instances too, in ascending order from the set.
      p.deleted_dates.assign(deleted.begin(), deleted.end());
      for (const Changed& ch : kept) {
        // The new day of each exception, kept in step with `exceptions`. The check above ensures
        // these days never decrease.
        p.modified_dates.push_back(ch.e.start - ch.e.start % 1440);
        p.exceptions.push_back(ch.e);
      }
      // Encoded only now, when the deleted, modified and exception lists are complete; later
      // changes to `p` would not reach the item.
      auto blob = pim::EncodeRecurrence(p);
      b.NamedBinary(kAppointment, lid::kAppointmentRecur, blob);
      b.NamedBool(kAppointment, lid::kRecurring, true);
      b.NamedBool(kMeeting, lid::kIsRecurring, true);
      const std::uint32_t type = p.frequency == pim::recur::kDaily     ? 1
                                 : p.frequency == pim::recur::kWeekly  ? 2
                                 : p.frequency == pim::recur::kMonthly ? 3
                                                                       : 4;
      b.NamedInt32(kAppointment, lid::kRecurrenceType, type);
      char* rule_text = icalproperty_get_value_as_string_r(
          icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY));
      b.NamedString(kAppointment, lid::kRecurrencePattern, "RRULE:" + Text(rule_text));
      free(rule_text);
      const pim::TimeZoneRules& rules = Rules(start.zone, start.time.year);
      b.NamedBinary(kAppointment, lid::kTimeZoneStruct, pim::TimeZoneStruct(rules));
      b.NamedBinary(kAppointment, lid::kTimeZoneDefinitionRecur,
                    pim::TimeZoneDefinition(rules, 0x0003));
      // The span of the series: from the first day's start to the last day's end, in UTC.
      const std::int64_t first_day_utc = start.utc - static_cast<std::int64_t>(p.start_offset) * 60;
      b.NamedTime(kAppointment, lid::kClipStart, FileTime(first_day_utc));
      // A series without end has no last day to compute from, so a fixed far date stands in.
      if (p.end_type == pim::recur::kNeverEnd) {
        b.NamedTime(kAppointment, lid::kClipEnd, 0x0CB34557A3DD4000ull);  // 4500-08-31 23:59
      } else {
        // Minutes from the first to the last date, plus the end's offset within its day. A daily
        // series of five days from 09:30 to 10:30 gives 4 * 1440 + 630 = 6390 minutes after the
        // first midnight.
        b.NamedTime(
            kAppointment, lid::kClipEnd,
            FileTime(first_day_utc + static_cast<std::int64_t>(p.end_date - p.start_date) * 60 +
                     static_cast<std::int64_t>(p.end_offset) * 60));
      }
      // Each changed instance as an embedded item.
      for (const Changed& ch : kept) {
        pst::NewAttachment a;
        a.embedded = std::make_unique<pst::NewMessage>();
        pst::NewMessage& inner = *a.embedded;
        // The embedded item has its own builder, hence its own Keep below; the series' builder
        // does not see its errors.
        ItemBuilder ib(target_, &inner.properties);
        icalcomponent* oc = ch.source->c;
        const std::string o_subject = Text(icalcomponent_get_summary(oc));
        Common(ib, oc, kExceptionClass, o_subject);
        AppointmentTimes(ib, oc, ch.start, ch.end);
        Reminder(ib, oc, ch.start, ch.end);
        // The embedded item names the original start as an instant in UTC, whereas the attachment
        // around it uses the wall clock.
        ib.NamedTime(kAppointment, lid::kExceptionReplaceTime, FileTime(ch.original.utc));
        ib.NamedBool(kAppointment, lid::kRecurring, false);
        ib.NamedBool(kMeeting, lid::kIsException, true);
        ib.NamedTime(kAppointment, lid::kClipStart, FileTime(ch.start.utc));
        ib.NamedTime(kAppointment, lid::kClipEnd, FileTime(ch.end.utc));
        // Agrees with the body flag in the pattern, so a reader knows whether this item's text
        // replaces that of the series.
        ib.NamedBool(kAppointment, lid::kFExceptionalBody,
                     (ch.e.overrides & pim::recur::kOverrideBody) != 0);
        ib.String(tag::kBody, Text(icalcomponent_get_description(oc)));
        Keep(ib);
        auto& ap = a.properties;
        ap.SetInt32(tag::kAttachMethod, pst::attach_method::kEmbeddedMessage);
        ap.SetString(tag::kDisplayName, o_subject);
        ap.SetInt32(tag::kRenderingPosition, 0xFFFFFFFF);
        ap.SetBool(tag::kAttachmentHidden, true);
        ap.SetInt32(tag::kAttachmentFlags, 0x2);
        ap.SetInt64(tag::kExceptionStartTime, pst::prop_type::kTime, LocalFileTime(ch.e.start));
        ap.SetInt64(tag::kExceptionEndTime, pst::prop_type::kTime, LocalFileTime(ch.e.end));
        // The attachment's times are wall-clock times, as the pattern's are.
        ap.SetInt64(tag::kExceptionReplaceTime, pst::prop_type::kTime,
                    LocalFileTime(ch.e.original_start));
        ap.SetInt32(tag::kAttachmentLinkId, 0);
        ap.SetInt32(tag::kAttachFlags, 0);
        item.message.attachments.push_back(std::move(a));
      }
      // Extra dates Outlook's pattern cannot hold, as single appointments.
      for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); r != nullptr;
           r = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY)) {
        icaldatetimeperiodtype dp = icalproperty_get_rdate(r);
        icaltimetype t = !icaltime_is_null_time(dp.time) ? dp.time : dp.period.start;
        if (t.zone == nullptr && !icaltime_is_utc(t)) t.zone = start.zone;
        When w = At(t, r, nullptr);
        if (!w.valid) continue;
        Made single;
        ItemBuilder sb(target_, &single.item.message.properties);
        Common(sb, c, "IPM.Appointment", subject);
        When w_end = w;
        w_end.utc = w.utc + (end.utc - start.utc);
        AppointmentTimes(sb, c, w, w_end);
        Reminder(sb, c, w, w_end);
        sb.NamedBool(kAppointment, lid::kRecurring, false);
        sb.String(tag::kBody, body);
        single.item.damage = "iCalendar: an extra date (RDATE) of the series \"" + subject +
                             "\" was written as a single appointment";
        Keep(sb);
        extra->push_back(std::move(single));
      }
    }
  }
  // The other value was written together with the pattern, so the property is set in either case.
  if (!is_series) b.NamedBool(kAppointment, lid::kRecurring, false);
  // Chosen by two questions: whether it is a series, and whether it has recipients. An organizer
  // alone counts as one.
  b.Int32(tag::kIconIndex, is_series ? (item.message.recipients.empty() ? 0x401 : 0x403)
                                     : (item.message.recipients.empty() ? 0x400 : 0x402));
  if (!notes.empty()) {
    body += (body.empty() ? "" : "\r\n\r\n") + std::string("Other iCalendar fields:") + notes;
  }
  Damage(&item, b, problems, s.raw, body);
  Keep(b);
  return made;
}

// Lists the start instants of a series in UTC, from the rule and its extra dates, removes the
// excluded ones and writes one appointment for each. Working in UTC lets EXDATE and RECURRENCE-ID
// match whatever zone they are written in. An empty result tells Event to write the series as one
// appointment.
std::vector<Made> Converter::Expand(const Source& s, const std::vector<Source>& overrides,
                                    const std::string& why) {
  std::vector<Made> out;
  icalcomponent* c = s.c;
  icaltimetype dtstart = icalcomponent_get_dtstart(c);
  icaltimetype dtend = icalcomponent_get_dtend(c);
  // The zone a time of the series is in: its own, else the calendar's for dates and floating
  // times, else UTC.
  auto ZoneOf = [&](const icaltimetype& t) {
    if (icaltime_is_utc(t)) return icaltimezone_get_utc_timezone();
    if (t.zone != nullptr) return const_cast<icaltimezone*>(t.zone);
    return floating_ != nullptr ? floating_ : icaltimezone_get_utc_timezone();
  };
  std::int64_t duration = 0;
  if (!icaltime_is_null_time(dtend)) {
    duration = static_cast<std::int64_t>(icaltime_as_timet_with_zone(dtend, ZoneOf(dtend))) -
               static_cast<std::int64_t>(icaltime_as_timet_with_zone(dtstart, ZoneOf(dtstart)));
  }
  const std::int64_t start_utc =
      static_cast<std::int64_t>(icaltime_as_timet_with_zone(dtstart, ZoneOf(dtstart)));
  // 732 days past the later of the two times. Only a series without COUNT and UNTIL is held to it.
  const std::int64_t horizon = std::max(start_utc, NowSeconds()) + 2 * 366 * 86400LL;
  icalproperty* rrule = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY);
  icalrecurrencetype rule = icalproperty_get_rrule(rrule);
  const bool endless = rule.count <= 0 && icaltime_is_null_time(rule.until);
  // Overridden instances by their original start (UTC).
  std::map<std::int64_t, const Source*> changed;
  for (const Source& o : overrides) {
    icalproperty* rid = icalcomponent_get_first_property(o.c, ICAL_RECURRENCEID_PROPERTY);
    When w = At(icalproperty_get_datetime_with_component(rid, o.c), rid, nullptr);
    // If two overrides name the same instant, the later one in the file is used.
    if (w.valid) changed[w.utc] = &o;
  }
  std::set<std::int64_t> excluded;
  for (icalproperty* x = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); x != nullptr;
       x = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
    When w = At(icalproperty_get_datetime_with_component(x, c), x, nullptr);
    if (w.valid) excluded.insert(w.utc);
  }
  std::vector<std::int64_t> starts;
  icalrecur_iterator* it = icalrecur_iterator_new(rule, dtstart);
  bool cut = false;
  std::size_t steps = 0;
  if (it != nullptr) {
    for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t);
         t = icalrecur_iterator_next(it)) {
      const std::int64_t utc = static_cast<std::int64_t>(icaltime_as_timet_with_zone(
          t, t.zone != nullptr ? const_cast<icaltimezone*>(t.zone) : ZoneOf(dtstart)));
      // An endless series that reaches the horizon has ended as planned and is not marked as cut.
      // Running out of steps is marked, for any series.
      if ((endless && utc > horizon) || ++steps > kMaxSteps) {
        cut = cut || !endless || steps > kMaxSteps;
        break;
      }
      starts.push_back(utc);
      // The occurrences nearest the present are kept: a long series loses its oldest ones.
      if (starts.size() > 2 * kMaxExpanded) {
        starts.erase(starts.begin(), starts.end() - static_cast<std::ptrdiff_t>(kMaxExpanded));
        cut = true;
      }
    }
    icalrecur_iterator_free(it);
    if (starts.size() > kMaxExpanded) {
      starts.erase(starts.begin(), starts.end() - static_cast<std::ptrdiff_t>(kMaxExpanded));
      cut = true;
    }
  }
  // Extra dates join after the trimming, so they are not dropped for their age, and the total may
  // go over the limit by their number. Of a period only the start is used.
  for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); r != nullptr;
       r = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY)) {
    icaldatetimeperiodtype dp = icalproperty_get_rdate(r);
    icaltimetype t = !icaltime_is_null_time(dp.time) ? dp.time : dp.period.start;
    When w = At(t, r, nullptr);
    if (w.valid) starts.push_back(w.utc);
  }
  std::sort(starts.begin(), starts.end());
  // An extra date that coincides with one from the rule is written once. unique needs the sorted
  // order.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::size_t written = 0;
  for (std::int64_t utc : starts) {
    if (excluded.count(utc)) continue;
    auto found = changed.find(utc);
    icalcomponent* from = found != changed.end() ? found->second->c : c;
    // A cancelled instance is left out just like an excluded one.
    if (found != changed.end() && icalcomponent_get_status(from) == ICAL_STATUS_CANCELLED) continue;
    Made single;
    ItemBuilder b(target_, &single.item.message.properties);
    std::string ignored;
    When st, en;
    if (found != changed.end()) {
      st = At(icalcomponent_get_dtstart(from),
              icalcomponent_get_first_property(from, ICAL_DTSTART_PROPERTY), &ignored);
      en = At(icalcomponent_get_dtend(from),
              icalcomponent_get_first_property(from, ICAL_DTEND_PROPERTY), &ignored);
    }
    // For ordinary occurrences, and for overrides without a start: the zone and the all-day flag
    // come from DTSTART, and the instant and wall clock from this occurrence. The wall clock is
    // computed anew because the same local time can have another UTC offset on another date.
    if (!st.valid) {
      st = At(dtstart, icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY), &ignored);
      st.utc = utc;
      st.time = icaltime_from_timet_with_zone(
          static_cast<time_t>(utc), st.all_day,
          st.zone != nullptr ? st.zone : icaltimezone_get_utc_timezone());
      st.local_minutes = LocalMinutes(st.time);
    }
    // An override with its own usable end keeps it; everything else gets the length of the series'
    // first event.
    if (!en.valid || en.utc < st.utc) {
      en = st;
      en.utc = st.utc + duration;
    }
    const std::string subject = Text(icalcomponent_get_summary(from));
    Common(b, from, "IPM.Appointment", subject);
    AppointmentTimes(b, from, st, en);
    Reminder(b, from, st, en);
    People(b, &single.item.message, from);
    b.NamedBool(kAppointment, lid::kRecurring, false);
    b.Int32(tag::kIconIndex, 0x400);
    std::string body = Text(icalcomponent_get_description(from));
    std::string notes = Notes(from);
    Attachments(&single.item.message, from, &notes);
    if (!notes.empty())
      body += (body.empty() ? "" : "\r\n\r\n") + std::string("Other iCalendar fields:") + notes;
    b.String(tag::kBody, body);
    // Only the first appointment reports the conversion, so a long series does not give hundreds
    // of equal messages.
    if (written == 0) {
      single.item.damage = "iCalendar: the series \"" + Text(icalcomponent_get_summary(c)) +
                           "\" was written as single appointments because " + why;
      if (cut) {
        single.item.damage += " (only the last " + std::to_string(kMaxExpanded) +
                              " occurrences up to two years ahead were written)";
      }
    }
    Keep(b);
    out.push_back(std::move(single));
    ++written;
  }
  return out;
}

// Pairs each component with its raw text, puts changed instances with their series, then converts
// in file order and hands the results to `out`. An error from a property or from `out` ends it at
// once.
Status Converter::Calendar(icalcomponent* calendar, const std::vector<RawComponent>& raw,
                           const std::function<Status(Made&&)>& out) {
  // Dates and floating times belong to the calendar's own zone when it names one.
  floating_ = nullptr;
  for (icalproperty* p = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    const char* value = icalproperty_get_x(p);
    if (name != nullptr && value != nullptr && pim::Upper(name) == "X-WR-TIMEZONE") {
      // A name libical does not know gives null, and dates and floating times are then taken as
      // UTC.
      floating_ = icaltimezone_get_builtin_timezone(value);
    }
  }
  // Components in file order, paired with their raw text by kind and position.
  std::vector<Source> sources;
  std::map<std::string, std::size_t> seen;
  std::map<std::string, std::vector<const RawComponent*>> by_kind;
  for (const RawComponent& r : raw) by_kind[r.kind].push_back(&r);
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
    icalcomponent_kind kind = icalcomponent_isa(c);
    const char* name = kind == ICAL_VEVENT_COMPONENT     ? "VEVENT"
                       : kind == ICAL_VTODO_COMPONENT    ? "VTODO"
                       : kind == ICAL_VJOURNAL_COMPONENT ? "VJOURNAL"
                                                         : nullptr;
    if (name == nullptr) continue;
    // The n-th event libical returns belongs to the n-th raw event, counted for each kind
    // separately.
    const std::size_t index = seen[name]++;
    const auto& texts = by_kind[name];
    std::string text = index < texts.size() ? texts[index]->text : std::string();
    // With no raw text to pair with, libical's own rendering of the component is used instead.
    if (text.empty()) {
      char* s = icalcomponent_as_ical_string_r(c);
      text = Text(s);
      free(s);
    }
    sources.push_back({c, std::move(text)});
  }
  // Changed instances go with their series when it is in the same calendar.
  std::map<std::string, std::vector<Source>> overrides;
  std::set<std::string> series;
  for (const Source& s : sources) {
    if (icalcomponent_isa(s.c) != ICAL_VEVENT_COMPONENT) continue;
    const char* uid = icalcomponent_get_uid(s.c);
    if (uid == nullptr) continue;
    // Only an event with a rule and without RECURRENCE-ID is the master of a series. Its UID is
    // what changed instances are matched with.
    if (icalcomponent_get_first_property(s.c, ICAL_RECURRENCEID_PROPERTY) == nullptr &&
        icalcomponent_get_first_property(s.c, ICAL_RRULE_PROPERTY) != nullptr) {
      series.insert(uid);
    }
  }
  // Points into `sources`, which must not grow from here on.
  std::vector<const Source*> order;
  for (const Source& s : sources) {
    const char* uid = icalcomponent_get_uid(s.c);
    if (icalcomponent_isa(s.c) == ICAL_VEVENT_COMPONENT && uid != nullptr &&
        icalcomponent_get_first_property(s.c, ICAL_RECURRENCEID_PROPERTY) != nullptr &&
        series.count(uid)) {
      overrides[uid].push_back(s);
    } else {
      // A changed instance whose series is not in this calendar also lands here and becomes an
      // ordinary appointment.
      order.push_back(&s);
    }
  }
  for (const Source* s : order) {
    std::vector<Made> extra;
    Made made;
    switch (icalcomponent_isa(s->c)) {
      case ICAL_VTODO_COMPONENT:
        made = Task(*s);
        break;
      case ICAL_VJOURNAL_COMPONENT:
        made = Journal(*s);
        break;
      default: {
        const char* uid = icalcomponent_get_uid(s->c);
        static const std::vector<Source> kNone;
        const auto found = uid != nullptr ? overrides.find(uid) : overrides.end();
        made = Event(*s, found != overrides.end() ? found->second : kNone, &extra);
      }
    }
    // Checked before anything is handed on, so no item with missing properties reaches the caller.
    if (!status_.ok()) return status_;
    // An item without properties is the sign from Event that the single appointments in `extra`
    // take its place.
    if (!made.item.message.properties.values().empty()) {
      if (Status st = out(std::move(made)); !st.ok()) return st;
    }
    for (Made& m : extra) {
      if (Status st = out(std::move(m)); !st.ok()) return st;
    }
  }
  return status_;
}

// Gives the items to `add` one by one, so those handed over before an error stay with the caller.
// Bad content does not fail the call: it produces damaged items that hold the original text.
// Errors come from reading the file, from setting properties or from `add`.
Status ReadIcalendarFile(const std::string& path, pst::PstWriter& target,
                         const std::function<Status(CalendarFolder, ConvertedItem&&)>& add,
                         platform::FileSystem* fs) {
  auto data = pim::ReadSourceFile(path, kFileLimit, fs);
  if (!data.ok()) return data.status();
  std::vector<std::string> calendars;
  std::vector<std::vector<RawComponent>> raw;
  SplitFile(*data, &calendars, &raw);
  auto out = [&](Made&& m) { return add(m.folder, std::move(m.item)); };
  if (calendars.empty()) {
    // An empty or blank file is a calendar without entries, not a damaged one.
    if (pim::Trim(*data).empty()) return Status::Ok();
    ConvertedItem item;
    ItemBuilder b(target, &item.message.properties);
    b.Basics("IPM.Appointment", "Damaged iCalendar file", pim::FileTimeFromUnix(NowSeconds()),
             pim::FileTimeFromUnix(NowSeconds()));
    item.damage = "iCalendar: the file holds no calendar (no BEGIN:VCALENDAR line)";
    b.String(tag::kBody, "This file could not be read as a calendar. Its original text:\r\n\r\n" +
                             pim::ValidUtf8(*data));
    if (!b.status().ok()) return b.status().Prefixed(path);
    return add(CalendarFolder::kCalendar, std::move(item));
  }
  Converter converter(target);
  for (std::size_t i = 0; i < calendars.size(); ++i) {
    // Owns the parsed tree for one turn of the loop. The converter's pointers into it are used
    // only within the Calendar call below.
    ComponentPtr calendar(icalparser_parse_string(calendars[i].c_str()));
    // libical returns null or some other kind of component when the text does not form one
    // calendar.
    if (calendar == nullptr || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) {
      // Nothing libical can use: each component's text is kept as a damaged item.
      for (const RawComponent& r : raw[i]) {
        Made made;
        made.folder = r.kind == "VTODO"      ? CalendarFolder::kTasks
                      : r.kind == "VJOURNAL" ? CalendarFolder::kJournal
                                             : CalendarFolder::kCalendar;
        ItemBuilder b(target, &made.item.message.properties);
        b.Basics(r.kind == "VTODO"      ? "IPM.Task"
                 : r.kind == "VJOURNAL" ? "IPM.Activity"
                                        : "IPM.Appointment",
                 "Damaged " + r.kind, pim::FileTimeFromUnix(NowSeconds()),
                 pim::FileTimeFromUnix(NowSeconds()));
        made.item.damage = "iCalendar: the calendar could not be parsed";
        b.String(tag::kBody, "This item could not be read. Its original text:\r\n\r\n" +
                                 pim::ValidUtf8(r.text));
        if (!b.status().ok()) return b.status().Prefixed(path);
        if (Status s = out(std::move(made)); !s.ok()) return s;
      }
      continue;
    }
    if (Status s = converter.Calendar(calendar.get(), raw[i], out); !s.ok()) {
      // A status held by the converter is its own error and gets the file's path. Otherwise the
      // error came from `add`, and it is passed back unchanged.
      return converter.status().ok() ? s : s.Prefixed(path);
    }
  }
  return Status::Ok();
}

}  // namespace zorvane::sources
