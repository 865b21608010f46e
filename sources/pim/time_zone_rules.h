// TimeZoneRules: one year's rule of a time zone in the form Outlook stores with appointments:
// a bias from UTC and, for zones with daylight saving time, the two yearly changes as
// "nth weekday of a month at a time of day". Derived from libical's view of the zone by
// finding the year's changes of UTC offset, so it holds for zones defined in the file and for
// libical's built-in ones alike.
//
// Also the two stored forms: the 48-byte structure of older clients and the versioned
// definition with a key name. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _icaltimezone icaltimezone;

namespace zorvane::sources::pim {

struct ChangeDate {  // a SYSTEMTIME in its "day of week in month" form; all 0 for none
  std::uint16_t month = 0, day_of_week = 0, week = 0, hour = 0, minute = 0;
};

struct TimeZoneRules {
  std::string key_name;     // "W. Europe Standard Time" where known, else the zone's name
  std::string description;  // for display
  std::int32_t bias = 0;    // minutes: UTC = local time + bias
  std::int32_t standard_bias = 0, daylight_bias = 0;
  ChangeDate standard_date, daylight_date;  // to standard time, to daylight time
  int year = 0;
};

// The rules of `zone` (null for UTC) in `year`.
TimeZoneRules RulesOf(icaltimezone* zone, int year);

std::vector<std::uint8_t> TimeZoneStruct(const TimeZoneRules& rules);
// flags: 0x0002 for the rule in effect, 0x0001 also when it is the zone's current rule.
std::vector<std::uint8_t> TimeZoneDefinition(const TimeZoneRules& rules, std::uint16_t flags);

}  // namespace zorvane::sources::pim
