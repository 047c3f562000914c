// Date, time and date-time values: doubles counting days since 1899-12-30 00:00, the
// fraction being the time of day. Three distinct types so that tagged values (TValue,
// type descriptors) can tell a date from a time from a date-time. This unit offers the
// pattern formatter and the one scanner of ISO 8601 text; the text forms each layer
// accepts (what may follow a date, zones, AM/PM) are composed by the layer from it.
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
// Serials around the years 1 to 9999: 0001-01-01 is -693593 (its times lie below it, above
// MinDateTimeSerial) and 10000-01-01 is MaxDateTimeSerial.
inline constexpr double MinDateTimeSerial = -693594.0;
inline constexpr double MaxDateTimeSerial = 2958466.0;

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
void DecodeDateTime(double Value, int& Year, int& Month, int& Day, int& Hour, int& Min, int& Sec, int& MSec) noexcept;
// True when Value decodes, rounded to the millisecond as above, to a moment of the years 1
// to 9999: the serials that ISO text can name. False for NaN and the infinities.
[[nodiscard]] bool IsDateTimeInRange(double Value) noexcept;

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

// A time of day as ISO text writes it; MSec reaches 1000 only where a rounded fraction
// carried over.
struct TIsoTime {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MSec = 0;
};

// A cursor over ISO 8601 date and time text: "yyyy-mm-dd", "hh:nn[:ss[.fff]]" and zone
// suffixes. Each Read* consumes only on success and checks only what its form says; the
// caller decides what may follow and whether the fields are in range. Borrows the text.
//   TIsoScanner Scan(Text);  TDateTime Day;
//   if (Scan.ReadDate(Day) && Scan.AtEnd()) ...
class TIsoScanner {
 public:
  // How many digits a field takes: exactly its width ("2024-02-09", "07:05"), or one up
  // to its width ("2024-2-9", "7:5").
  enum class TWidth : std::uint8_t { Exact, UpTo };
  // What follows the seconds: Round takes "." or "," and any number of digits, rounded to
  // the millisecond; Truncate takes "." and any number of digits, of which the first three
  // count; Millis takes "." and one to three digits.
  enum class TFraction : std::uint8_t { Round, Truncate, Millis };

  explicit TIsoScanner(std::string_view Text, TWidth Width = TWidth::Exact) noexcept : FText(Text), FWidth(Width) {}

  [[nodiscard]] bool AtEnd() const noexcept { return FPos == FText.size(); }
  [[nodiscard]] std::string_view Rest() const noexcept { return FText.substr(FPos); }
  // Moves past C when it comes next.
  bool Skip(char C) noexcept;
  // Moves past a run of blanks (" ").
  void SkipBlanks() noexcept;
  // Moves past Count bytes (at most to the end).
  void Advance(std::size_t Count) noexcept;

  // yyyy-mm-dd naming a real date (years 1..9999).
  [[nodiscard]] bool ReadDate(TDateTime& Date) noexcept;
  // hh:nn[:ss[fraction]]; the fields are not range-checked.
  [[nodiscard]] bool ReadTime(TIsoTime& Time, TFraction Fraction) noexcept;
  // "Z", or "+hh:mm" / "-hh:mm" (the colon may be left out) with hh up to 23 and mm up to 59:
  // OffsetMs is what must be subtracted to reach UTC. No zone at all reads as 0.
  [[nodiscard]] bool ReadZone(std::int64_t& OffsetMs) noexcept;

 private:
  // A field of Width digits (or 1..Width under TWidth::UpTo) at the cursor.
  [[nodiscard]] bool ReadField(int Width, int& Value) noexcept;
  [[nodiscard]] bool ReadFraction(TFraction Fraction, int& MSec) noexcept;

  std::string_view FText;  // borrowed from the caller for the scanner's life
  std::size_t FPos = 0;
  TWidth FWidth;
};

}  // namespace Sys
