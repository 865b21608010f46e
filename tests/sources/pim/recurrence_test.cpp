// The stored recurrence of appointments: Outlook's own value read back cleanly, ours written and
// read back under every structural rule, broken values reported; and time-zone rules.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include "sources/pim/recurrence_blob.h"
#include "sources/pim/time_zone_rules.h"
#include "tests/sources/pim/read_back.h"
#include "tests/support/samples.h"

namespace zorvane::sources::pim {
namespace {

// Checks the binary recurrence value of appointments and the yearly clock-change rules taken from
// libical zones. Patterns built with Make go through EncodeRecurrence and DecodeRecurrence, and
// PatternDates then lists the dates of the decoded pattern. DecodeRecurrence answers in two ways,
// a failed result or entries in `broken`, and the tests look at both. Dates are minute counts
// inside the patterns; Day and Days turn them into year-month-day text so that a mismatch can be
// read.
std::string Day(std::uint32_t minutes) {
  int y, m, d;
  DateOfMinutes(minutes, &y, &m, &d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

std::vector<std::string> Days(const std::vector<std::uint32_t>& dates) {
  std::vector<std::string> out;
  for (std::uint32_t d : dates) out.push_back(Day(d));
  return out;
}

TEST(Recurrence, OutlooksOwnSeriesReadsWithoutABrokenRule) {
  ZORVANE_REQUIRE_SAMPLES();
  const std::string sample = zorvane::testing::SamplePath("outlook-dist-list.pst");
  // Items without the value are passed over, so without this count a sample holding no series at
  // all would pass.
  int found = 0;
  testing::ForEachItem(sample, [&](const testing::ItemView& item) {
    auto blob = item.Binary(pst::property_set::kAppointment, 0x8216);
    if (!blob) return;
    ++found;
    std::vector<std::string> broken;
    auto p = DecodeRecurrence(*blob, &broken);
    ASSERT_TRUE(p.ok()) << p.message();
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    EXPECT_EQ(p->frequency, recur::kWeekly);
    // Bit 0 is Sunday, so Tuesday is 1 << 2 = 0x4.
    EXPECT_EQ(p->day_mask, 0x4u);  // Tuesdays
    EXPECT_EQ(p->exceptions.size(), 2u);
    auto dates = PatternDates(*p, 5);
    ASSERT_EQ(dates.size(), 5u);
    EXPECT_EQ(Day(dates[0]), "2016-08-02");
    EXPECT_EQ(Day(dates[1]), "2016-08-09");
  });
  EXPECT_EQ(found, 1);
}

struct PatternCase {
  const char* what;
  RecurrencePattern p;
  std::vector<std::string> first_dates;
};

// Each pattern runs from 10:00 to 11:00, as 600 and 660 minutes after midnight. The unit of
// `period` depends on the frequency: minutes for daily, weeks for weekly, months for monthly and
// yearly patterns.
RecurrencePattern Make(std::uint16_t frequency, std::uint16_t type, std::uint32_t period,
                       std::uint32_t start) {
  RecurrencePattern p;
  p.frequency = frequency;
  p.pattern_type = type;
  p.period = period;
  p.start_date = start;
  p.start_offset = 600;
  p.end_offset = 660;
  return p;
}

TEST(Recurrence, WrittenPatternsKeepEveryRuleAndYieldTheirDates) {
  std::vector<PatternCase> cases;
  {
    // Two days are 2 * 1440 = 2880 minutes. The leap day makes the second step land on 29 February
    // and the third on 2 March.
    auto p = Make(recur::kDaily, recur::kPatternDay, 2 * 1440, MinutesOfDate(2024, 2, 27));
    p.end_type = recur::kEndAfterCount;
    p.occurrence_count = 3;
    p.end_date = MinutesOfDate(2024, 3, 2);
    cases.push_back(
        {"every other day, three times", p, {"2024-02-27", "2024-02-29", "2024-03-02"}});
  }
  {
    // The start is a Wednesday and weeks begin on Monday, so the first week is 4 to 10 March and
    // its Monday lies before the start. The following week is skipped; 18 and 20 March come next,
    // then 1 April.
    auto p = Make(recur::kWeekly, recur::kPatternWeek, 2, MinutesOfDate(2024, 3, 6));
    p.day_mask = 0x2 | 0x8;  // Monday and Wednesday
    p.first_dow = 1;
    cases.push_back(
        {"every second week", p, {"2024-03-06", "2024-03-18", "2024-03-20", "2024-04-01"}});
  }
  {
    auto p = Make(recur::kMonthly, recur::kPatternMonth, 1, MinutesOfDate(2024, 1, 31));
    p.day_of_month = 31;
    cases.push_back({"day 31 keeps to each month's end",
                     p,
                     {"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"}});
  }
  {
    auto p = Make(recur::kMonthly, recur::kPatternMonthNth, 1, MinutesOfDate(2024, 1, 31));
    p.day_mask = 0x3E;  // weekdays
    // Five means the last match, not a fifth one: February 2024 gives Thursday the 29th, and March
    // gives Friday the 29th because the 30th and 31st are a weekend.
    p.nth = 5;
    p.end_type = recur::kEndAfterDate;
    p.end_date = MinutesOfDate(2024, 3, 29);
    p.occurrence_count = 3;
    cases.push_back({"last weekday of the month", p, {"2024-01-31", "2024-02-29", "2024-03-29"}});
  }
  {
    auto p = Make(recur::kYearly, recur::kPatternMonthNth, 12, MinutesOfDate(2024, 11, 28));
    p.day_mask = 0x10;  // Thursday
    p.nth = 4;
    cases.push_back({"fourth Thursday of November", p, {"2024-11-28", "2025-11-27", "2026-11-26"}});
  }
  {
    auto p = Make(recur::kWeekly, recur::kPatternWeek, 1, MinutesOfDate(2024, 3, 5));
    p.day_mask = 0x4;
    // A moved instance is listed here under its old date, just like a cancelled one; only the
    // moved one also has a modified date and an exception. PatternDates lists the bare pattern,
    // which is why 19 March is still expected below.
    p.deleted_dates = {MinutesOfDate(2024, 3, 19), MinutesOfDate(2024, 3, 26)};
    p.modified_dates = {MinutesOfDate(2024, 3, 21)};
    RecurrenceException e;
    e.original_start = MinutesOfDate(2024, 3, 19) + 600;
    // 870 minutes is 14:30, so the instance moves from Tuesday 10:00 to Thursday 14:30 and ends at
    // 15:30.
    e.start = MinutesOfDate(2024, 3, 21) + 870;
    e.end = e.start + 60;
    e.overrides = recur::kOverrideSubject | recur::kOverrideLocation | recur::kOverrideAttachment;
    e.subject = "Moved: Zürich";
    e.location = "Raum Genf";
    e.attachment = 1;
    p.exceptions.push_back(e);
    cases.push_back({"weekly with a moved and a cancelled instance",
                     p,
                     {"2024-03-05", "2024-03-12", "2024-03-19"}});
  }
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto blob = EncodeRecurrence(c.p);
    std::vector<std::string> broken;
    auto back = DecodeRecurrence(blob, &broken);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    // Make doesn't set first_date_time, so the expected value is worked out from the pattern's
    // other fields.
    EXPECT_EQ(back->first_date_time, FirstDateTimeOf(c.p));
    EXPECT_EQ(back->deleted_dates, c.p.deleted_dates);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same `i`.
    ASSERT_EQ(back->exceptions.size(), c.p.exceptions.size());
    for (std::size_t i = 0; i < back->exceptions.size(); ++i) {
      EXPECT_EQ(back->exceptions[i].subject, c.p.exceptions[i].subject);
      EXPECT_EQ(back->exceptions[i].location, c.p.exceptions[i].location);
    }
    auto dates = Days(PatternDates(*back, c.first_dates.size()));
    EXPECT_EQ(dates, c.first_dates);
  }
}

TEST(Recurrence, BrokenRulesAreReportedAndShortValuesFail) {
  auto p = Make(recur::kWeekly, recur::kPatternWeek, 1, MinutesOfDate(2024, 3, 5));
  p.day_mask = 0x4;
  p.deleted_dates = {MinutesOfDate(2024, 3, 19)};
  const auto good = EncodeRecurrence(p);
  struct Mutation {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // Offsets: FirstDateTime at 10, day mask at 22, the deleted date at 42.
  const Mutation mutations[] = {{"FirstDateTime", 10, 0x01},
                                {"day mask", 22, 0x00},
                                {"deleted date off midnight", 42, 0x01},
                                {"reader version", 0, 0x05}};
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.what);
    auto bad = good;
    // One byte changes in a fresh copy, so each case breaks one field. Zeroing byte 22 leaves a
    // weekly pattern with no day; 0x01 at byte 42 makes the deleted date an odd number of minutes,
    // which can't be a multiple of 1440. The length stays right, so decoding must still succeed
    // and only report.
    bad[m.offset] = m.value;
    std::vector<std::string> broken;
    auto r = DecodeRecurrence(bad, &broken);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_FALSE(broken.empty());
  }
  // Every cut of the value is refused or reported, never read past.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::string> broken;
    auto r = DecodeRecurrence(cut, &broken);
    EXPECT_TRUE(!r.ok() || !broken.empty()) << n;
  }
}

// Biases are minutes to add to local time to get UTC, so zones east of Greenwich are negative.
// Berlin is -60 in winter and -60 + -60 = -120 in summer. In a change date, week 5 is the last one
// of the month, and a zone without daylight time leaves both dates zero.
struct ZoneCase {
  const char* zone;
  std::int32_t bias, daylight_bias;
  ChangeDate to_daylight, to_standard;
};

TEST(TimeZones, YearlyRulesOfZonesOnBothHemispheres) {
  const ZoneCase cases[] = {
      {"Europe/Berlin", -60, -60, {3, 0, 5, 2, 0}, {10, 0, 5, 3, 0}},
      {"America/New_York", 300, -60, {3, 0, 2, 2, 0}, {11, 0, 1, 2, 0}},
      {"Australia/Sydney", -600, -60, {10, 0, 1, 2, 0}, {4, 0, 1, 3, 0}},
      {"Asia/Tokyo", -540, 0, {}, {}},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.zone);
    icaltimezone* zone = icaltimezone_get_builtin_timezone(c.zone);
    ASSERT_NE(zone, nullptr);
    TimeZoneRules r = RulesOf(zone, 2024);
    EXPECT_EQ(r.bias, c.bias);
    EXPECT_EQ(r.daylight_bias, c.daylight_bias);
    auto same = [](const ChangeDate& a, const ChangeDate& b) {
      return a.month == b.month && a.day_of_week == b.day_of_week && a.week == b.week &&
             a.hour == b.hour && a.minute == b.minute;
    };
    EXPECT_TRUE(same(r.daylight_date, c.to_daylight))
        << r.daylight_date.month << "/" << r.daylight_date.week << " " << r.daylight_date.hour;
    EXPECT_TRUE(same(r.standard_date, c.to_standard))
        << r.standard_date.month << "/" << r.standard_date.week << " " << r.standard_date.hour;
    EXPECT_EQ(TimeZoneStruct(r).size(), 48u);
    // The length follows the key name at two bytes a character: a name of 10 characters gives 8 +
    // 20 + 2 + 66 = 96 bytes.
    EXPECT_EQ(TimeZoneDefinition(r, 2).size(), 8 + 2 * r.key_name.size() + 2 + 66) << r.key_name;
  }
}

}  // namespace
}  // namespace zorvane::sources::pim
