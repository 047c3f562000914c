// Date, time and date-time values: doubles counting days since 1899-12-30 00:00, the
// fraction being the time of day. Three distinct types so that tagged values (TValue,
// type descriptors) can tell a date from a time from a date-time. ISO text forms of
// the HTTP and ORM layers live with them; this unit only offers the pattern formatter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"

namespace Sys {

// A date-time serial. Explicit from double, implicit to double, so arithmetic on
// serials stays plain while a bare number never becomes a date by accident.
struct TDateTime {
  double Value = 0;
  constexpr TDateTime() noexcept = default;
  constexpr explicit TDateTime(double Serial) noexcept : Value(Serial) {}
  constexpr operator double() const noexcept { return Value; }
};
// A date only (fraction 0 by convention, not enforced).
struct TDate {
  double Value = 0;
  constexpr TDate() noexcept = default;
  constexpr explicit TDate(double Serial) noexcept : Value(Serial) {}
  constexpr operator double() const noexcept { return Value; }
};
// A time of day only (integer part 0 by convention, not enforced).
struct TTime {
  double Value = 0;
  constexpr TTime() noexcept = default;
  constexpr explicit TTime(double Serial) noexcept : Value(Serial) {}
  constexpr operator double() const noexcept { return Value; }
};

inline constexpr std::int64_t HoursPerDay = 24;
inline constexpr std::int64_t MinsPerDay = 24 * 60;
inline constexpr std::int64_t SecsPerDay = MinsPerDay * 60;
inline constexpr std::int64_t MSecsPerDay = SecsPerDay * 1000;
// Serial of 1970-01-01 00:00.
inline constexpr double UnixDateDelta = 25569.0;

// A database time stamp in broken-down form (the form drivers bind).
struct TSQLTimeStamp {
  std::int16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint32_t Fractions = 0;  // milliseconds
  friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};

[[nodiscard]] bool IsLeapYear(int Year) noexcept;
// 0 for a month outside 1..12.
[[nodiscard]] int DaysInMonth(int Year, int Month) noexcept;

// Years 1..9999. Try* report a bad component with false and leave Result alone;
// the others raise EConvertError.
[[nodiscard]] bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) noexcept;
[[nodiscard]] bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) noexcept;
[[nodiscard]] TDateTime EncodeDate(int Year, int Month, int Day);
[[nodiscard]] TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
[[nodiscard]] TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);

// Decoding rounds to the nearest millisecond. Serials before 1899-12-30 keep the time
// of day as the absolute fraction (-1.25 is 1899-12-29 06:00), as stored data expects.
void DecodeDate(double Value, int& Year, int& Month, int& Day) noexcept;
void DecodeTime(double Value, int& Hour, int& Min, int& Sec, int& MSec) noexcept;
void DecodeDateTime(double Value, int& Year, int& Month, int& Day, int& Hour, int& Min, int& Sec,
                    int& MSec) noexcept;

[[nodiscard]] TDate DateOf(double Value) noexcept;
[[nodiscard]] TTime TimeOf(double Value) noexcept;
// Current local date-time, date and time.
[[nodiscard]] TDateTime Now();
[[nodiscard]] TDate Date();
[[nodiscard]] TDateTime NowUtc();

// Pattern letters: yyyy year (yy two digits), mm month, dd day, hh hour (24-hour),
// nn minute, ss second, zzz milliseconds; a single m, d, h, n, s writes no leading
// zero. Text in double or single quotes is copied without quotes; every other
// character is copied. Locale-independent.
[[nodiscard]] std::string FormatDateTime(std::string_view Pattern, double Value);

[[nodiscard]] TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Stamp);  // EConvertError when invalid
[[nodiscard]] TSQLTimeStamp DateTimeToSQLTimeStamp(double Value) noexcept;

}  // namespace Sys
