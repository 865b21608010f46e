/*
 * Turns a libical zone and a year into a bias from UTC and up to two yearly change dates, and
 * writes that rule in two binary layouts. RulesOf samples the zone's offset once a day, narrows a
 * day that differs with ChangeBetween, and has DateOf express the moment as a weekday rule in
 * wall-clock time. The two writers append the finished TimeZoneRules field by field through the
 * Put helpers, so the order of their statements is the layout. Nothing is kept between calls.
 */
#include "sources/pim/time_zone_rules.h"

#include <libical/ical.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pst/util/text.h"
#include "sources/pim/pim_item.h"

namespace zorvane::sources::pim {
namespace {

// Zone names from the tz database with their keys in the Windows registry, for the zones most
// calendars use; others keep their own names.
constexpr std::pair<const char*, const char*> kWindowsKeys[] = {
    {"UTC", "UTC"},
    {"Etc/UTC", "UTC"},
    {"Europe/London", "GMT Standard Time"},
    {"Europe/Dublin", "GMT Standard Time"},
    {"Europe/Lisbon", "GMT Standard Time"},
    {"Europe/Berlin", "W. Europe Standard Time"},
    {"Europe/Amsterdam", "W. Europe Standard Time"},
    {"Europe/Rome", "W. Europe Standard Time"},
    {"Europe/Vienna", "W. Europe Standard Time"},
    {"Europe/Zurich", "W. Europe Standard Time"},
    {"Europe/Stockholm", "W. Europe Standard Time"},
    {"Europe/Oslo", "W. Europe Standard Time"},
    {"Europe/Paris", "Romance Standard Time"},
    {"Europe/Brussels", "Romance Standard Time"},
    {"Europe/Madrid", "Romance Standard Time"},
    {"Europe/Copenhagen", "Romance Standard Time"},
    {"Europe/Prague", "Central Europe Standard Time"},
    {"Europe/Budapest", "Central Europe Standard Time"},
    {"Europe/Warsaw", "Central European Standard Time"},
    {"Europe/Athens", "GTB Standard Time"},
    {"Europe/Helsinki", "FLE Standard Time"},
    {"Europe/Kiev", "FLE Standard Time"},
    {"Europe/Moscow", "Russian Standard Time"},
    {"Europe/Istanbul", "Turkey Standard Time"},
    {"America/New_York", "Eastern Standard Time"},
    {"America/Toronto", "Eastern Standard Time"},
    {"America/Chicago", "Central Standard Time"},
    {"America/Denver", "Mountain Standard Time"},
    {"America/Phoenix", "US Mountain Standard Time"},
    {"America/Los_Angeles", "Pacific Standard Time"},
    {"America/Vancouver", "Pacific Standard Time"},
    {"America/Anchorage", "Alaskan Standard Time"},
    {"Pacific/Honolulu", "Hawaiian Standard Time"},
    {"America/Sao_Paulo", "E. South America Standard Time"},
    {"America/Mexico_City", "Central Standard Time (Mexico)"},
    {"Asia/Tokyo", "Tokyo Standard Time"},
    {"Asia/Shanghai", "China Standard Time"},
    {"Asia/Hong_Kong", "China Standard Time"},
    {"Asia/Singapore", "Singapore Standard Time"},
    {"Asia/Kolkata", "India Standard Time"},
    {"Asia/Calcutta", "India Standard Time"},
    {"Asia/Dubai", "Arabian Standard Time"},
    {"Asia/Jerusalem", "Israel Standard Time"},
    {"Asia/Seoul", "Korea Standard Time"},
    {"Australia/Sydney", "AUS Eastern Standard Time"},
    {"Australia/Melbourne", "AUS Eastern Standard Time"},
    {"Australia/Brisbane", "E. Australia Standard Time"},
    {"Australia/Perth", "W. Australia Standard Time"},
    {"Pacific/Auckland", "New Zealand Standard Time"},
    {"Africa/Johannesburg", "South Africa Standard Time"},
};

// Seconds to add to UTC to get local time, so zones east of Greenwich are positive; a null zone
// counts as UTC. The bias fields of TimeZoneRules are in minutes and have the opposite sign.
int OffsetAt(icaltimezone* zone, std::int64_t unix_seconds) {
  if (zone == nullptr) return 0;
  icaltimetype t = icaltime_from_timet_with_zone(static_cast<time_t>(unix_seconds), 0,
                                                 icaltimezone_get_utc_timezone());
  int is_daylight = 0;
  // The daylight flag is filled in but not used: RulesOf tells daylight from standard time by
  // comparing the offsets themselves.
  return icaltimezone_get_utc_offset_of_utc_time(zone, &t, &is_daylight);
}

// The first second at or after `from` (where the offset is `before`) with another offset,
// searched to `to`.
std::int64_t ChangeBetween(icaltimezone* zone, std::int64_t from, std::int64_t to, int before) {
  // Halves the window while `from` keeps the old offset and `to` has another one. It stops at 60
  // seconds or less, so the result may lie up to 59 seconds after the change: one at 01:00:00 UTC
  // is returned as 01:00:27, and DateOf then drops the seconds.
  while (to - from > 60) {
    std::int64_t mid = from + (to - from) / 2;
    if (OffsetAt(zone, mid) == before) {
      from = mid;
    } else {
      to = mid;
    }
  }
  return to;
}

// A change at wall-clock time `local` (seconds since 1970 as if UTC) as a rule date.
ChangeDate DateOf(std::int64_t local) {
  ChangeDate d;
  // Rounds down rather than toward zero, so times before 1970 fall on the right day: -1 gives day
  // -1 and second 86399, not day 0 and a negative time.
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t seconds = local - days * 86400;
  int y, m, day;
  CivilFromDays(days, &y, &m, &day);
  d.month = static_cast<std::uint16_t>(m);
  // 11 is 7 + 4: the 4 makes day 0 a Thursday (Sunday is 0), the 7 keeps the sum positive when the
  // remainder is negative. 2024-03-31 is day 19813, remainder 3, and (3 + 11) % 7 is 0, a Sunday.
  d.day_of_week = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01: Thursday
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month_days = kDays[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
  // A weekday with no further one in its month is written as 5, the last, even when it is also the
  // fourth. March 10 gives (10 - 1) / 7 + 1 = 2; March 31 gives 5, since 31 + 7 is past 31.
  d.week = static_cast<std::uint16_t>(day + 7 > month_days ? 5 : (day - 1) / 7 + 1);
  d.hour = static_cast<std::uint16_t>(seconds / 3600);
  d.minute = static_cast<std::uint16_t>(seconds % 3600 / 60);
  return d;
}

void Put16(std::vector<std::uint8_t>* out, std::uint32_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Sixteen bytes as eight 16-bit fields. A default ChangeDate comes out as all zeros, which is how
// a zone without yearly changes is stored.
void PutDate(std::vector<std::uint8_t>* out, const ChangeDate& d) {
  Put16(out, 0);  // year: every year
  Put16(out, d.month);
  Put16(out, d.day_of_week);
  Put16(out, d.week);
  Put16(out, d.hour);
  Put16(out, d.minute);
  Put16(out, 0);
  Put16(out, 0);
}

// Flips the sign back for display: a bias of -330 gives "(UTC+05:30)", one of 300 gives
// "(UTC-05:00)". The sign is printed apart, so hours and minutes are taken from the absolute
// value.
std::string OffsetText(std::int32_t bias) {
  const std::int32_t offset = -bias;
  char text[32];
  std::snprintf(text, sizeof text, "(UTC%c%02d:%02d)", offset < 0 ? '-' : '+',
                std::abs(offset) / 60, std::abs(offset) % 60);
  return text;
}

}  // namespace

TimeZoneRules RulesOf(icaltimezone* zone, int year) {
  TimeZoneRules r;
  r.year = year;
  std::string name = "UTC";
  if (zone != nullptr) {
    // Asking for the ID loads a built-in zone, which replaces its location string: each is
    // copied before the next call.
    const char* tzid_text = icaltimezone_get_tzid(zone);
    const std::string tzid = tzid_text != nullptr ? tzid_text : "";
    const char* location_text = icaltimezone_get_location(zone);
    const std::string location = location_text != nullptr ? location_text : "";
    name = !location.empty() ? location : !tzid.empty() ? tzid : "UTC";
  }
  // Built-in zones carry a prefix before their location.
  if (auto slash = name.find("/freeassociation.sourceforge.net/"); slash != std::string::npos) {
    name = name.substr(slash + std::strlen("/freeassociation.sourceforge.net/"));
  }
  // A zone not in the table keeps its own name as key. The match is exact, including case.
  r.key_name = name;
  for (const auto& [olson, key] : kWindowsKeys) {
    if (name == olson) r.key_name = key;
  }
  const std::int64_t start = DaysFromCivil(year, 1, 1) * 86400;
  const std::int64_t end = DaysFromCivil(year + 1, 1, 1) * 86400;
  // The year's changes, looked for a day at a time and then to the minute.
  std::vector<std::pair<std::int64_t, int>> changes;  // UTC second, offset after
  int offset = OffsetAt(zone, start);
  const int first_offset = offset;
  // Compares the offsets at successive UTC midnights, so ChangeBetween gets a window whose two
  // ends are known to differ. A year with more than two changes has no yearly rule, so the search
  // may stop at four.
  for (std::int64_t t = start + 86400; t <= end && changes.size() < 4; t += 86400) {
    int now = OffsetAt(zone, t);
    if (now != offset) {
      changes.emplace_back(ChangeBetween(zone, t - 86400, t, offset), now);
      offset = now;
    }
  }
  if (changes.size() != 2) {
    // No daylight saving time (or changes no yearly rule describes): the offset in force at
    // the start of the year.
    r.bias = -first_offset / 60;
  } else {
    // The larger offset is taken as daylight time whichever change comes first, so southern zones
    // work too. For Berlin the offsets are 7200 and 3600: bias is -60 and daylight_bias a further
    // -60.
    const int a = changes[0].second, b = changes[1].second;
    const int standard = std::min(a, b), daylight = std::max(a, b);
    r.bias = -standard / 60;
    r.daylight_bias = -(daylight - standard) / 60;
    for (const auto& [when, after] : changes) {
      if (after == daylight) {
        r.daylight_date = DateOf(when + standard);  // wall clock still in standard time
      } else {
        // The clock still shows daylight time when it is put back: 01:00 UTC with an offset of
        // 7200 gives a rule time of 03:00.
        r.standard_date = DateOf(when + daylight);
      }
    }
  }
  r.description = OffsetText(r.bias) + " " + name;
  return r;
}

// 12 bytes of biases and two dates of 16 bytes, each after a 16-bit zero, make 48. The change to
// standard time comes first.
std::vector<std::uint8_t> TimeZoneStruct(const TimeZoneRules& r) {
  std::vector<std::uint8_t> out;
  Put32(&out, static_cast<std::uint32_t>(r.bias));
  Put32(&out, static_cast<std::uint32_t>(r.standard_bias));
  Put32(&out, static_cast<std::uint32_t>(r.daylight_bias));
  Put16(&out, 0);
  PutDate(&out, r.standard_date);
  Put16(&out, 0);
  PutDate(&out, r.daylight_date);
  return out;
}

std::vector<std::uint8_t> TimeZoneDefinition(const TimeZoneRules& r, std::uint16_t flags) {
  const std::string key = pst::Utf8ToUtf16Le(r.key_name.substr(0, 260));
  std::vector<std::uint8_t> out = {0x02, 0x01};
  // The header size counts what follows it up to the rules: three 16-bit fields (6 bytes) and the
  // key name. The name's own length is in UTF-16 units, hence the division by 2 below.
  Put16(&out, static_cast<std::uint32_t>(6 + key.size()));
  Put16(&out, 0x0002);
  Put16(&out, static_cast<std::uint32_t>(key.size() / 2));
  out.insert(out.end(), key.begin(), key.end());
  Put16(&out, 1);  // one rule
  out.push_back(0x02);
  out.push_back(0x01);
  // The rule's size, 62 bytes after this field: flags and year (4), start (14), biases (12) and
  // two dates (32). It must change with the fields written below.
  Put16(&out, 0x003E);
  Put16(&out, flags);
  Put16(&out, static_cast<std::uint32_t>(r.year));
  // The rule's start: January 1st of its year, as Outlook writes it.
  const std::uint8_t start[14] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), start, start + 14);
  Put32(&out, static_cast<std::uint32_t>(r.bias));
  Put32(&out, static_cast<std::uint32_t>(r.standard_bias));
  Put32(&out, static_cast<std::uint32_t>(r.daylight_bias));
  PutDate(&out, r.standard_date);
  PutDate(&out, r.daylight_date);
  return out;
}

}  // namespace zorvane::sources::pim
