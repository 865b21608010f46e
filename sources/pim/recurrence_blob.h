// The recurrence of an Outlook appointment as it is stored (the binary value of the
// appointment's recurrence property): writing it, reading it back with every structural rule
// checked, and listing the dates its pattern yields.
//
// Dates and times in the structure are minutes since 1601-01-01 00:00 in the appointment's own
// time zone; dates are such values at midnight. The reader never reads past its input and
// reports each broken rule in words. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"

namespace zorvane::sources::pim {

namespace recur {
inline constexpr std::uint16_t kDaily = 0x200A, kWeekly = 0x200B, kMonthly = 0x200C,
                               kYearly = 0x200D;
inline constexpr std::uint16_t kPatternDay = 0, kPatternWeek = 1, kPatternMonth = 2,
                               kPatternMonthNth = 3;
inline constexpr std::uint32_t kEndAfterDate = 0x2021, kEndAfterCount = 0x2022, kNeverEnd = 0x2023;
inline constexpr std::uint32_t kNoEndDate = 0x5AE980DF;
inline constexpr std::uint16_t kOverrideSubject = 0x0001, kOverrideMeetingType = 0x0002,
                               kOverrideReminderDelta = 0x0004, kOverrideReminder = 0x0008,
                               kOverrideLocation = 0x0010, kOverrideBusyStatus = 0x0020,
                               kOverrideAttachment = 0x0040, kOverrideSubType = 0x0080,
                               kOverrideColor = 0x0100, kOverrideBody = 0x0200;
}  // namespace recur

struct RecurrenceException {
  std::uint32_t start = 0, end = 0;  // the instance as changed
  std::uint32_t original_start = 0;  // the instance as the pattern places it
  std::uint16_t overrides = 0;       // recur::kOverride* bits
  std::string subject, location;     // UTF-8, when overridden
  std::uint32_t meeting_type = 0, reminder_delta = 0, reminder_set = 0, busy_status = 0,
                attachment = 0, sub_type = 0, color = 0;
};

struct RecurrencePattern {
  std::uint16_t frequency = recur::kWeekly;
  std::uint16_t pattern_type = recur::kPatternWeek;
  std::uint16_t calendar_type = 0;
  std::uint32_t first_date_time = 0;  // derived by Encode when left 0
  std::uint32_t period = 1;           // minutes for daily patterns, weeks, or months
  std::uint32_t sliding = 0;
  std::uint32_t day_mask = 0;      // weekly and nth-weekday patterns: bit 0 Sunday
  std::uint32_t day_of_month = 0;  // monthly patterns
  std::uint32_t nth = 0;           // nth-weekday patterns: 1-4, 5 for the last
  std::uint32_t end_type = recur::kNeverEnd;
  std::uint32_t occurrence_count = 10;
  std::uint32_t first_dow = 0;                // 0 Sunday
  std::vector<std::uint32_t> deleted_dates;   // original dates of deleted and changed ones
  std::vector<std::uint32_t> modified_dates;  // dates of the changed ones, as changed
  std::uint32_t start_date = 0, end_date = recur::kNoEndDate;
  std::uint32_t start_offset = 0, end_offset = 0;  // minutes after midnight
  std::vector<RecurrenceException> exceptions;
};

// The FirstDateTime value the pattern's frequency, period, first day of week and start
// date call for.
std::uint32_t FirstDateTimeOf(const RecurrencePattern& p);

// The stored form. first_date_time is derived when 0; the lists are written as given (sorted,
// as the reader insists).
std::vector<std::uint8_t> EncodeRecurrence(const RecurrencePattern& p);

// Reads a stored recurrence; a value too short for what it announces fails. Each rule the
// value breaks (sorting, counts, derived fields, versions, offsets) is added to `broken`.
Result<RecurrencePattern> DecodeRecurrence(std::span<const std::uint8_t> data,
                                           std::vector<std::string>* broken);

// The dates the pattern yields (deleted ones included), in order, from its start date to its
// end, and no more than `limit` of them or past `until` (a date).
std::vector<std::uint32_t> PatternDates(const RecurrencePattern& p, std::size_t limit,
                                        std::uint32_t until = 0xFFFFFFFF);

// Minutes since 1601 of a civil date, and back.
std::uint32_t MinutesOfDate(int year, int month, int day);
void DateOfMinutes(std::uint32_t minutes, int* year, int* month, int* day);

}  // namespace zorvane::sources::pim
