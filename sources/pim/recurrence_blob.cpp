/*
 * Encodes a recurrence pattern and its exceptions as the binary structure stored with an
 * appointment, decodes and checks such a structure, and lists the dates a pattern produces. Dates
 * are minutes since 1601-01-01 in 32 bits, built from the day counts of pim_item. The encoder and
 * decoder walk the same fields in the same order, so a change to one needs the matching change in
 * the other. The decoder returns an error when the bytes cannot be followed, and otherwise adds
 * each broken rule to a list and carries on. For those checks it works the dates out again with
 * PatternDates and FirstDateTimeOf.
 */
#include "sources/pim/recurrence_blob.h"

#include <algorithm>

#include "pst/util/text.h"
#include "sources/pim/pim_item.h"

namespace zorvane::sources::pim {
namespace {

// DaysFromCivil counts from 1970; this shifts its result to the 1601 epoch.
constexpr std::int64_t kDays1601To1970 = 134774;
constexpr std::uint32_t kDay = 1440;
constexpr std::uint32_t kWeek = 7 * kDay;

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A century year is a leap year only when divisible by 400: 2000 is, 1900 is not.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// 0 for Sunday.
int Weekday(std::uint32_t minutes) { return static_cast<int>((minutes / kDay + 1) % 7); }

// Months since January 1601: March 2024 gives 423 * 12 + 2 = 5078.
std::uint32_t MonthIndex(std::uint32_t minutes) {
  int y, m, d;
  DateOfMinutes(minutes, &y, &m, &d);
  return static_cast<std::uint32_t>((y - 1601) * 12 + (m - 1));
}

std::uint32_t StartOfWeek(std::uint32_t date, std::uint32_t first_dow) {
  // Adding 7 keeps the remainder from going negative: a Wednesday (3) in weeks that start on
  // Thursday (4) goes back (3 - 4 + 7) % 7 = 6 days.
  int back = (Weekday(date) - static_cast<int>(first_dow) + 7) % 7;
  return date - static_cast<std::uint32_t>(back) * kDay;
}

// The date in month `index` (months since 1601-01) that the pattern picks, or 0 for none.
std::uint32_t DayInMonth(const RecurrencePattern& p, std::uint32_t index) {
  const int y = 1601 + static_cast<int>(index / 12);
  const int m = static_cast<int>(index % 12) + 1;
  const int days = DaysInMonth(y, m);
  if (p.pattern_type == recur::kPatternMonth) {
    // A day the month lacks moves to its last day, so day 31 falls on April 30 instead of skipping
    // April.
    int d = std::min<int>(static_cast<int>(p.day_of_month), days);
    return MinutesOfDate(y, m, d);
  }
  // The nth (or last) day of the month whose weekday is in the mask.
  std::vector<int> matching;
  for (int d = 1; d <= days; ++d) {
    // Bit 0 is Sunday, so the mask 0x3E means Monday to Friday, and with nth 1 it picks the
    // month's first weekday.
    if (p.day_mask & (1u << Weekday(MinutesOfDate(y, m, d)))) matching.push_back(d);
  }
  if (matching.empty()) return 0;
  // 5 means the last match, even in a month where the weekday occurs four times.
  if (p.nth >= 5) return MinutesOfDate(y, m, matching.back());
  // PatternDates takes 0 as "no date this month". Testing for nth 0 also keeps nth - 1 from
  // wrapping.
  if (p.nth == 0 || p.nth > matching.size()) return 0;
  return MinutesOfDate(y, m, matching[p.nth - 1]);
}

// Appends integers low byte first. U16 keeps just the low 16 bits, so counts and lengths passed to
// it must stay below 65536.
class Writer {
 public:
  void U16(std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Bytes(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
  std::vector<std::uint8_t> out;
};

// Reads integers low byte first from a span it does not own. A read past the end sets a lasting
// failure flag and returns zero or an empty span, so the decoder can read many fields in a row and
// test failed() once.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> d) : data_(d) {}
  // pos_ stays within the data, so this subtraction cannot wrap, while pos_ + n could.
  bool Has(std::size_t n) const { return data_.size() - pos_ >= n; }
  std::uint32_t U16() {
    if (!Has(2)) return Fail();
    std::uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    if (!Has(4)) return Fail();
    // The top byte is widened before the shift; as an int, a value of 0x80 or more would run into
    // the sign bit.
    std::uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (data_[pos_ + 2] << 16) |
                      (static_cast<std::uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
  }
  std::span<const std::uint8_t> Take(std::size_t n) {
    if (!Has(n)) {
      Fail();
      return {};
    }
    // A view into the input, not a copy, so the input must outlive its use.
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  bool failed() const { return failed_; }
  std::size_t left() const { return data_.size() - pos_; }

 private:
  std::uint32_t Fail() {
    failed_ = true;
    // Moving to the end makes later reads of one or more bytes fail too, instead of resuming at a
    // wrong position.
    pos_ = data_.size();
    return 0;
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// 8-bit text for the older copies of an exception's subject and location.
std::string Ansi(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Two-byte sequences up to U+00FF fit in one byte: C3 A9 becomes E9.
      std::uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
      ++i;
    } else {
      // Skips the rest of a longer sequence so that one character gives one "?": the three bytes
      // of the euro sign become a single mark. A stray continuation byte gets its own.
      if ((c & 0xC0) == 0xC0) {
        while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
          ++i;
        }
      }
      out.push_back('?');
    }
  }
  return out;
}

// UTF-16 bytes held in a string, so its size is twice the number of code units.
std::string Wide(const std::string& utf8) { return pst::Utf8ToUtf16Le(utf8); }

std::string Hex(std::uint32_t v) { return pst::HexNumber(v); }

}  // namespace

std::uint32_t MinutesOfDate(int year, int month, int day) {
  // 1970-01-01 gives 134774 * 1440 = 194074560. The 32 bits run out in the 98th century.
  return static_cast<std::uint32_t>((DaysFromCivil(year, month, day) + kDays1601To1970) * kDay);
}

void DateOfMinutes(std::uint32_t minutes, int* year, int* month, int* day) {
  // The division drops the time of day, so any minute of a day gives that day's date.
  CivilFromDays(static_cast<std::int64_t>(minutes / kDay) - kDays1601To1970, year, month, day);
}

// Finds where the series sits on a grid of whole periods counted from 1601, which tells an "every
// second week" series from one that runs in the other weeks.
std::uint32_t FirstDateTimeOf(const RecurrencePattern& p) {
  switch (p.frequency) {
    case recur::kDaily:
      if (p.pattern_type == recur::kPatternWeek) {
        return StartOfWeek(p.start_date, p.first_dow) % kWeek;
      }
      // A daily period is in minutes. Every third day is 4320, so a start on day 100 (144000)
      // leaves 1440, one day into the cycle.
      return p.period == 0 ? 0 : p.start_date % p.period;
    case recur::kWeekly:
      return p.period == 0 ? 0 : StartOfWeek(p.start_date, p.first_dow) % (p.period * kWeek);
    default: {
      if (p.period == 0) return 0;
      // Keeps the month within the cycle, then gives the first of that month counted from 1601. A
      // yearly series starting in March has m = 2, which is 1601-03-01 or 84960.
      std::uint32_t m = MonthIndex(p.start_date) % p.period;
      return MinutesOfDate(1601 + static_cast<int>(m / 12), static_cast<int>(m % 12) + 1, 1);
    }
  }
}

// Returns the dates in ascending order, ignoring deleted and modified ones. The list ends at
// `limit` dates, at `until`, or at the pattern's own end, whichever comes first.
std::vector<std::uint32_t> PatternDates(const RecurrencePattern& p, std::size_t limit,
                                        std::uint32_t until) {
  std::vector<std::uint32_t> dates;
  const std::size_t count_cap = p.end_type == recur::kEndAfterCount
                                    ? std::min<std::size_t>(p.occurrence_count, limit)
                                    : limit;
  const std::uint32_t last =
      p.end_type == recur::kEndAfterDate ? std::min(p.end_date, until) : until;
  auto add = [&](std::uint32_t d) {
    // The first week or month can hold matching days before the start date. They are refused here
    // and so do not use up the occurrence count.
    if (d < p.start_date || d > last || dates.size() >= count_cap) return false;
    dates.push_back(d);
    return true;
  };
  if (p.period == 0 || count_cap == 0) return dates;
  // Guards against patterns that yield nothing for a long time: at most this many steps.
  constexpr std::size_t kSteps = 200000;
  std::size_t steps = 0;
  if (p.frequency == recur::kDaily && p.pattern_type == recur::kPatternDay) {
    // `d` has 64 bits so that adding the period near the top of the 32-bit range cannot wrap round
    // and pass the test against `last` again.
    for (std::uint64_t d = p.start_date; d <= last && dates.size() < count_cap && steps++ < kSteps;
         d += p.period) {
      add(static_cast<std::uint32_t>(d));
    }
  } else if (p.pattern_type == recur::kPatternWeek) {
    // In a daily series with a week pattern the period is not a number of weeks, so each week is
    // visited.
    const std::uint32_t weeks = p.frequency == recur::kDaily ? 1 : p.period;
    // Counting from the start of the week keeps the interval in whole weeks. With weeks starting
    // on Sunday, a fortnightly Monday and Wednesday series that starts on a Wednesday gives that
    // Wednesday, then the Monday 12 days later.
    for (std::uint64_t w = StartOfWeek(p.start_date, p.first_dow);
         w <= last && dates.size() < count_cap && steps++ < kSteps; w += weeks * kWeek) {
      for (int i = 0; i < 7; ++i) {
        const std::uint64_t d = w + static_cast<std::uint64_t>(i) * kDay;
        // Past this point the cast to 32 bits would wrap to an early date.
        if (d > 0xFFFFFFFFull) break;
        if (p.day_mask & (1u << Weekday(static_cast<std::uint32_t>(d)))) {
          add(static_cast<std::uint32_t>(d));
        }
      }
    }
  } else {
    for (std::uint32_t m = MonthIndex(p.start_date); dates.size() < count_cap && steps++ < kSteps;
         m += p.period) {
      // Stops after the year 9601, while dates still fit in 32 bits.
      if (m / 12 > 8000) break;
      // Once a month begins after `last`, later months cannot contribute either.
      if (MinutesOfDate(1601 + static_cast<int>(m / 12), static_cast<int>(m % 12) + 1, 1) > last) {
        break;
      }
      // A month without a matching day is passed over and does not count as an occurrence.
      if (std::uint32_t d = DayInMonth(p, m)) add(d);
    }
  }
  return dates;
}

// Writes the pattern as given, without checking it. The caller must supply ascending date lists
// and consistent counts for the result to meet DecodeRecurrence's rules.
std::vector<std::uint8_t> EncodeRecurrence(const RecurrencePattern& p) {
  Writer w;
  w.U16(0x3004);
  w.U16(0x3004);
  w.U16(p.frequency);
  w.U16(p.pattern_type);
  w.U16(p.calendar_type);
  // 0 stands for "not set" and is worked out. A series whose true value is 0 comes out as 0 again.
  w.U32(p.first_date_time != 0 ? p.first_date_time : FirstDateTimeOf(p));
  w.U32(p.period);
  w.U32(p.sliding);
  // The size of this part depends on the pattern type, and the decoder's switch must read exactly
  // what is written here.
  if (p.pattern_type == recur::kPatternWeek) {
    w.U32(p.day_mask);
  } else if (p.pattern_type == recur::kPatternMonth) {
    w.U32(p.day_of_month);
  } else if (p.pattern_type == recur::kPatternMonthNth) {
    w.U32(p.day_mask);
    w.U32(p.nth);
  }
  w.U32(p.end_type);
  w.U32(p.occurrence_count);
  w.U32(p.first_dow);
  // Each list is preceded by its count, which is how the decoder finds the fields after it.
  w.U32(static_cast<std::uint32_t>(p.deleted_dates.size()));
  for (std::uint32_t d : p.deleted_dates) w.U32(d);
  w.U32(static_cast<std::uint32_t>(p.modified_dates.size()));
  for (std::uint32_t d : p.modified_dates) w.U32(d);
  w.U32(p.start_date);
  w.U32(p.end_date);
  w.U32(0x3006);
  // This version tells the decoder that the extended exceptions follow further down; the two have
  // to change together.
  w.U32(0x3009);
  w.U32(p.start_offset);
  w.U32(p.end_offset);
  // The decoder expects this count to equal the number of modified dates.
  w.U16(static_cast<std::uint32_t>(p.exceptions.size()));
  for (const RecurrenceException& e : p.exceptions) {
    w.U32(e.start);
    w.U32(e.end);
    w.U32(e.original_start);
    // The flags decide which of the fields below are present, so a field written without its flag
    // would shift everything after it.
    w.U16(e.overrides);
    if (e.overrides & recur::kOverrideSubject) {
      std::string s = Ansi(e.subject);
      // The length is stored twice, first with one added, and no terminator follows: "Lunch" gives
      // 6, 5 and five bytes.
      w.U16(static_cast<std::uint32_t>(s.size() + 1));
      w.U16(static_cast<std::uint32_t>(s.size()));
      w.Bytes(s);
    }
    if (e.overrides & recur::kOverrideMeetingType) w.U32(e.meeting_type);
    if (e.overrides & recur::kOverrideReminderDelta) w.U32(e.reminder_delta);
    if (e.overrides & recur::kOverrideReminder) w.U32(e.reminder_set);
    if (e.overrides & recur::kOverrideLocation) {
      std::string s = Ansi(e.location);
      w.U16(static_cast<std::uint32_t>(s.size() + 1));
      w.U16(static_cast<std::uint32_t>(s.size()));
      w.Bytes(s);
    }
    if (e.overrides & recur::kOverrideBusyStatus) w.U32(e.busy_status);
    if (e.overrides & recur::kOverrideAttachment) w.U32(e.attachment);
    if (e.overrides & recur::kOverrideSubType) w.U32(e.sub_type);
    if (e.overrides & recur::kOverrideColor) w.U32(e.color);
  }
  w.U32(0);  // reserved block 1
  // A second pass in the same order, since the decoder matches these blocks to the exceptions by
  // position. It carries the full Unicode text that Ansi may have reduced to "?".
  for (const RecurrenceException& e : p.exceptions) {
    w.U32(4);  // change highlight: size, then value
    w.U32(0);
    w.U32(0);  // reserved block EE1
    if (e.overrides & (recur::kOverrideSubject | recur::kOverrideLocation)) {
      // The times are repeated from the first pass, and the decoder compares the two copies.
      w.U32(e.start);
      w.U32(e.end);
      w.U32(e.original_start);
      if (e.overrides & recur::kOverrideSubject) {
        std::string s = Wide(e.subject);
        // Counts UTF-16 units, not bytes: "Zoë" gives 3 and then six bytes.
        w.U16(static_cast<std::uint32_t>(s.size() / 2));
        w.Bytes(s);
      }
      if (e.overrides & recur::kOverrideLocation) {
        std::string s = Wide(e.location);
        w.U16(static_cast<std::uint32_t>(s.size() / 2));
        w.Bytes(s);
      }
      w.U32(0);  // reserved block EE2
    }
  }
  w.U32(0);  // reserved block 2
  // A member of a local is not moved on return by itself; std::move avoids copying the buffer.
  return std::move(w.out);
}

Result<RecurrencePattern> DecodeRecurrence(std::span<const std::uint8_t> data,
                                           std::vector<std::string>* broken) {
  // `broken` is dereferenced without a test and must not be null. Messages are added to what it
  // already holds.
  auto rule = [&](bool ok, const std::string& what) {
    if (!ok) broken->push_back(what);
  };
  Reader r(data);
  RecurrencePattern p;
  const std::uint32_t reader_version = r.U16();
  const std::uint32_t writer_version = r.U16();
  rule(reader_version == 0x3004, "ReaderVersion is " + Hex(reader_version) + ", not 0x3004");
  rule(writer_version == 0x3004, "WriterVersion is " + Hex(writer_version) + ", not 0x3004");
  p.frequency = static_cast<std::uint16_t>(r.U16());
  p.pattern_type = static_cast<std::uint16_t>(r.U16());
  p.calendar_type = static_cast<std::uint16_t>(r.U16());
  p.first_date_time = r.U32();
  p.period = r.U32();
  p.sliding = r.U32();
  switch (p.pattern_type) {
    case recur::kPatternDay:
      break;
    case recur::kPatternWeek:
      p.day_mask = r.U32();
      break;
    case recur::kPatternMonth:
    // These types carry the same single field as kPatternMonth. Leaving it unread would shift the
    // rest by four bytes.
    case 0x4:
    case 0xA:
    case 0xC:
      p.day_of_month = r.U32();
      break;
    case recur::kPatternMonthNth:
    case 0xB:
      p.day_mask = r.U32();
      p.nth = r.U32();
      break;
    default:
      // An unknown type has an unknown size, so nothing after it can be located and decoding
      // cannot go on.
      return Status::Corruption("unknown pattern type " + Hex(p.pattern_type));
  }
  p.end_type = r.U32();
  p.occurrence_count = r.U32();
  p.first_dow = r.U32();
  const std::uint32_t deleted = r.U32();
  // Compared with the bytes left before the loop, so a count of 0xFFFFFFFF in a short input is
  // refused at once instead of filling the list with zeros.
  if (!r.Has(std::size_t{deleted} * 4))
    return Status::Corruption("deleted instance count too large");
  for (std::uint32_t i = 0; i < deleted; ++i) p.deleted_dates.push_back(r.U32());
  const std::uint32_t modified = r.U32();
  if (!r.Has(std::size_t{modified} * 4)) {
    return Status::Corruption("modified instance count too large");
  }
  for (std::uint32_t i = 0; i < modified; ++i) p.modified_dates.push_back(r.U32());
  p.start_date = r.U32();
  p.end_date = r.U32();
  // Covers the single reads so far. It comes before the rules, which would otherwise judge zeros
  // that were never in the input.
  if (r.failed()) return Status::Corruption("the recurrence pattern is cut short");

  // The rules of the pattern itself.
  const bool frequency_ok = p.frequency >= recur::kDaily && p.frequency <= recur::kYearly;
  rule(frequency_ok, "RecurFrequency " + Hex(p.frequency) + " is unknown");
  if (p.frequency == recur::kDaily) {
    rule(p.pattern_type == recur::kPatternDay || p.pattern_type == recur::kPatternWeek,
         "a daily recurrence with pattern type " + Hex(p.pattern_type));
    if (p.pattern_type == recur::kPatternDay) {
      // Daily periods are whole days in minutes, so every second day is 2880.
      rule(p.period > 0 && p.period % kDay == 0 && p.period <= 999 * kDay,
           "a daily Period of " + std::to_string(p.period) + " minutes");
    }
  } else if (p.frequency == recur::kWeekly) {
    rule(p.pattern_type == recur::kPatternWeek, "a weekly recurrence whose pattern is no week");
    rule(p.period >= 1 && p.period <= 99, "a weekly Period of " + std::to_string(p.period));
  } else if (p.frequency == recur::kMonthly) {
    rule(p.pattern_type != recur::kPatternDay && p.pattern_type != recur::kPatternWeek,
         "a monthly recurrence with pattern type " + Hex(p.pattern_type));
    rule(p.period >= 1 && p.period <= 99, "a monthly Period of " + std::to_string(p.period));
  } else if (p.frequency == recur::kYearly) {
    rule(p.pattern_type != recur::kPatternDay && p.pattern_type != recur::kPatternWeek,
         "a yearly recurrence with pattern type " + Hex(p.pattern_type));
    // Yearly periods are in months, so every second year is 24.
    rule(p.period >= 12 && p.period % 12 == 0,
         "a yearly Period of " + std::to_string(p.period) + " months");
  }
  if (p.pattern_type == recur::kPatternWeek || p.pattern_type == recur::kPatternMonthNth) {
    // Seven weekday bits give at most 0x7F, and at least one must be set.
    rule(p.day_mask != 0 && p.day_mask < 0x80, "a day mask of " + Hex(p.day_mask));
  }
  if (p.pattern_type == recur::kPatternMonth) {
    rule(p.day_of_month >= 1 && p.day_of_month <= 31,
         "day " + std::to_string(p.day_of_month) + " of the month");
  }
  if (p.pattern_type == recur::kPatternMonthNth) {
    rule(p.nth >= 1 && p.nth <= 5, "week " + std::to_string(p.nth) + " of the month");
  }
  rule(p.calendar_type == 0 || p.calendar_type == 1, "calendar type " + Hex(p.calendar_type));
  rule(p.first_dow <= 6, "first day of week " + std::to_string(p.first_dow));
  rule(p.end_type == recur::kEndAfterDate || p.end_type == recur::kEndAfterCount ||
           p.end_type == recur::kNeverEnd || p.end_type == 0xFFFFFFFF,
       "EndType " + Hex(p.end_type));
  rule(p.start_date % kDay == 0, "StartDate is not at midnight");
  if (p.end_type == recur::kNeverEnd || p.end_type == 0xFFFFFFFF) {
    rule(p.end_date == recur::kNoEndDate, "a series without end whose EndDate is not 0x5AE980DF");
  } else {
    rule(p.end_date % kDay == 0, "EndDate is not at midnight");
    rule(p.end_date >= p.start_date, "EndDate before StartDate");
  }
  // An unknown frequency would be taken as monthly by FirstDateTimeOf, and a zero period yields no
  // dates, so neither is compared.
  if (frequency_ok && p.period != 0) {
    rule(p.first_date_time == FirstDateTimeOf(p), "FirstDateTime is " +
                                                      std::to_string(p.first_date_time) + ", not " +
                                                      std::to_string(FirstDateTimeOf(p)));
    if (p.end_type == recur::kEndAfterCount || p.end_type == recur::kEndAfterDate) {
      auto dates = PatternDates(p, 100000);
      if (p.end_type == recur::kEndAfterCount) {
        // The last computed date must be EndDate: five daily occurrences end 4 * 1440 = 5760
        // minutes after the start.
        rule(dates.size() == p.occurrence_count && !dates.empty() && dates.back() == p.end_date,
             "EndDate is not the date of occurrence " + std::to_string(p.occurrence_count));
      } else {
        rule(dates.size() == p.occurrence_count, "OccurrenceCount " +
                                                     std::to_string(p.occurrence_count) + " for " +
                                                     std::to_string(dates.size()) + " occurrences");
      }
    }
  }
  // Deleted dates must be strictly ascending. The modified dates below may repeat, as two
  // occurrences can be moved to one day.
  rule(std::is_sorted(p.deleted_dates.begin(), p.deleted_dates.end()) &&
           std::adjacent_find(p.deleted_dates.begin(), p.deleted_dates.end()) ==
               p.deleted_dates.end(),
       "DeletedInstanceDates are not in ascending order");
  rule(std::is_sorted(p.modified_dates.begin(), p.modified_dates.end()),
       "ModifiedInstanceDates are not in ascending order");
  for (std::uint32_t d : p.deleted_dates) rule(d % kDay == 0, "a deleted date not at midnight");
  for (std::uint32_t d : p.modified_dates) rule(d % kDay == 0, "a modified date not at midnight");
  // A moved occurrence is listed under its old date among the deleted dates as well: one cancelled
  // and two moved make three deleted and two modified.
  rule(modified <= deleted, "more modified instances than deleted ones");
  {
    // Dates are needed only up to the last deleted one, which also bounds a series without end.
    // They come back in ascending order, as binary_search requires.
    auto dates = PatternDates(p, 100000, p.deleted_dates.empty() ? 0 : p.deleted_dates.back());
    for (std::uint32_t d : p.deleted_dates) {
      rule(std::binary_search(dates.begin(), dates.end(), d),
           "deleted date " + std::to_string(d) + " is no occurrence of the pattern");
    }
  }

  // The appointment's part.
  const std::uint32_t reader2 = r.U32();
  const std::uint32_t writer2 = r.U32();
  if (r.failed()) return Status::Corruption("the appointment recurrence is cut short");
  rule(reader2 == 0x3006, "ReaderVersion2 is " + Hex(reader2));
  rule(writer2 >= 0x3006 && writer2 <= 0x3009, "WriterVersion2 is " + Hex(writer2));
  p.start_offset = r.U32();
  p.end_offset = r.U32();
  rule(p.start_offset < kDay, "StartTimeOffset is past the day");
  // The end offset may pass 1440 when an appointment runs over midnight: 23:00 to 01:00 is 1380 to
  // 1500.
  rule(p.end_offset >= p.start_offset, "EndTimeOffset before StartTimeOffset");
  const std::uint32_t exceptions = r.U16();
  rule(exceptions == modified, "ExceptionCount " + std::to_string(exceptions) +
                                   " differs from ModifiedInstanceCount " +
                                   std::to_string(modified));
  // Stopping on the first failed read avoids adding exceptions made of zeros.
  for (std::uint32_t i = 0; i < exceptions && !r.failed(); ++i) {
    RecurrenceException e;
    e.start = r.U32();
    e.end = r.U32();
    e.original_start = r.U32();
    e.overrides = static_cast<std::uint16_t>(r.U16());
    auto text8 = [&](std::string* out) {
      const std::uint32_t length = r.U16();
      const std::uint32_t length2 = r.U16();
      rule(length == length2 + 1, "an exception's text lengths disagree");
      // The second length decides how much is read; the first is only compared with it.
      auto bytes = r.Take(length2);
      *out = pst::Cp1252ToUtf8(bytes);
    };
    if (e.overrides & recur::kOverrideSubject) text8(&e.subject);
    if (e.overrides & recur::kOverrideMeetingType) e.meeting_type = r.U32();
    if (e.overrides & recur::kOverrideReminderDelta) e.reminder_delta = r.U32();
    if (e.overrides & recur::kOverrideReminder) e.reminder_set = r.U32();
    if (e.overrides & recur::kOverrideLocation) text8(&e.location);
    if (e.overrides & recur::kOverrideBusyStatus) e.busy_status = r.U32();
    if (e.overrides & recur::kOverrideAttachment) e.attachment = r.U32();
    if (e.overrides & recur::kOverrideSubType) e.sub_type = r.U32();
    if (e.overrides & recur::kOverrideColor) e.color = r.U32();
    rule((e.overrides & ~0x03FFu) == 0, "unknown override flags " + Hex(e.overrides));
    rule(e.start <= e.end, "an exception ends before it starts");
    // Rounded down to midnight, because the modified dates hold the new day without the time. The
    // bounds test is needed since the two counts may differ.
    const std::uint32_t day = e.start - e.start % kDay;
    rule(i < p.modified_dates.size() && p.modified_dates[i] == day,
         "exception " + std::to_string(i) + " does not start on its modified date");
    const std::uint32_t original_day = e.original_start - e.original_start % kDay;
    rule(std::binary_search(p.deleted_dates.begin(), p.deleted_dates.end(), original_day),
         "exception " + std::to_string(i) + "'s original date is not among the deleted dates");
    // An occurrence originally starts on its day plus the series' offset, so for a 09:00 series
    // the remainder is 540.
    rule(e.original_start % kDay == p.start_offset,
         "exception " + std::to_string(i) + "'s original start is not at the series' time");
    if (!p.exceptions.empty()) {
      rule(p.exceptions.back().original_start < e.original_start,
           "exceptions are not in order of their original dates");
    }
    p.exceptions.push_back(std::move(e));
  }
  if (r.failed()) return Status::Corruption("the exceptions are cut short");
  const std::uint32_t reserved1 = r.U32();
  // Reserved blocks carry their own size, so they are skipped whatever they hold.
  r.Take(reserved1);
  // Structures from lower writer versions go straight on to the last reserved block.
  if (writer2 >= 0x3009) {
    for (RecurrenceException& e : p.exceptions) {
      const std::uint32_t highlight = r.U32();
      r.Take(highlight);
      const std::uint32_t reserved = r.U32();
      r.Take(reserved);
      if (e.overrides & (recur::kOverrideSubject | recur::kOverrideLocation)) {
        const std::uint32_t start = r.U32();
        const std::uint32_t end = r.U32();
        const std::uint32_t original = r.U32();
        rule(start == e.start && end == e.end && original == e.original_start,
             "an extended exception's times differ from its exception's");
        if (e.overrides & recur::kOverrideSubject) {
          const std::uint32_t n = r.U16();
          // Replaces the 8-bit text read earlier, which may have lost characters.
          e.subject = pst::Utf16LeToUtf8(r.Take(std::size_t{n} * 2));
        }
        if (e.overrides & recur::kOverrideLocation) {
          const std::uint32_t n = r.U16();
          e.location = pst::Utf16LeToUtf8(r.Take(std::size_t{n} * 2));
        }
        const std::uint32_t reserved2 = r.U32();
        r.Take(reserved2);
      }
    }
  }
  const std::uint32_t reserved2 = r.U32();
  r.Take(reserved2);
  if (r.failed()) return Status::Corruption("the extended exceptions are cut short");
  // Extra bytes are reported but do not make the decoded pattern unusable.
  rule(r.left() == 0, std::to_string(r.left()) + " bytes after the end of the structure");
  return p;
}

}  // namespace zorvane::sources::pim
