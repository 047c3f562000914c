// Date arithmetic over the proleptic Gregorian calendar (days_from_civil / civil_from_days).
#include "platform/Sys.DateTime.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/Sys.Text.h"

namespace Sys {
namespace {

// Days from 1970-01-01 to Y-M-D.
constexpr std::int64_t DaysFromCivil(std::int64_t Y, unsigned M, unsigned D) noexcept {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end, where it shifts no other month.
  Y -= M <= 2;
  // Division truncates toward zero, so a negative year is lowered by 399 first to round down; year
  // -1 lands in era -1 and the year of era stays within 0 to 399.
  const std::int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  // Months from March run in a 153-day pattern per five months. For December 30, the month index
  // is 9, giving (153 * 9 + 2) / 5 = 275, plus 29, so day 304 counted from 0.
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  // An era of 400 years has 146097 days, and 719468 moves the origin from 0000-03-01 to
  // 1970-01-01.
  return Era * 146097 + static_cast<std::int64_t>(Doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year and 400-year eras; a change to one
// needs the matching change in the other.
void CivilFromDays(std::int64_t Z, int& Year, int& Month, int& Day) noexcept {
  Z += 719468;
  const std::int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  // Leap days are taken out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const std::int64_t Y = static_cast<std::int64_t>(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  Day = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  Month = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  // Undoes the March-based year: January and February go back to the following civil year, so
  // Month has to be set first.
  Year = static_cast<int>(Y + (Month <= 2));
}

// Works out to -25569, which makes serial 0 fall on 1899-12-30 and 1970-01-01 fall on serial
// 25569.
constexpr std::int64_t EpochDays = DaysFromCivil(1899, 12, 30);

// Largest day count decoded; past it the day arithmetic would leave 64 bits.
constexpr double MaxSerialDays = 9.2e18;

// Splits a serial into whole days and milliseconds of the day, rounding to the
// millisecond and carrying a rounded-up 24:00 into the next day. Serials that are not
// finite or past MaxSerialDays decode as zero.
void SplitSerial(double Value, std::int64_t& Days, std::int64_t& MSecs) noexcept {
  // Written as a negated comparison so that NaN, which compares false with everything, takes this
  // branch before the cast to an integer.
  if (!(std::fabs(Value) < MaxSerialDays)) {
    Days = 0;
    MSecs = 0;
    return;
  }
  const double Whole = std::trunc(Value);
  Days = static_cast<std::int64_t>(Whole);
  // The fraction is measured without its sign, so time runs forward on negative days too: -1.25 is
  // day -1 at 06:00, or 21600000 ms.
  MSecs = std::llround(std::fabs(Value - Whole) * static_cast<double>(MSecsPerDay));
  if (MSecs >= MSecsPerDay) {
    MSecs -= MSecsPerDay;
    Days += Value < 0 ? -1 : 1;
  }
}

// Digits is a minimum width: shorter numbers get leading zeros, longer ones are written whole.
void AppendNumber(std::string& Out, int Value, int Digits) {
  char Text[16];  // an int has at most 11 characters
  const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value);
  (void)Error;
  const auto Length = static_cast<int>(End - Text);
  if (Length < Digits) Out.append(static_cast<std::size_t>(Digits - Length), '0');
  Out.append(Text, End);
}

// Counts the same letter regardless of case. Pos must be inside Pattern; the result is then at
// least 1, which keeps the loop in FormatDateTime moving.
size_t RunLength(std::string_view Pattern, size_t Pos) noexcept {
  const char Lower = AsciiLower(Pattern[Pos]);
  size_t End = Pos;
  while (End < Pattern.size() && AsciiLower(Pattern[End]) == Lower) ++End;
  return End - Pos;
}

}  // namespace

bool IsLeapYear(int Year) noexcept { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) noexcept {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the table index; a month outside 1 to 12 has 0 days.
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) noexcept {
  // The month is tested before DaysInMonth is asked, and Result is left untouched on failure.
  // Passing this test also makes the casts to unsigned below lossless.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Result = TDateTime(
      static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) - EpochDays));
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) noexcept {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
  // The largest accepted time gives 86399999 ms, so the fraction stays below one whole day; 06:00
  // gives 0.25.
  const std::int64_t Ms = ((Hour * 60 + Min) * 60 + Sec) * 1000LL + MSec;
  Result = TDateTime(static_cast<double>(Ms) / static_cast<double>(MSecsPerDay));
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime Result;
  if (!TryEncodeDate(Year, Month, Day, Result))
    throw EConvertError(Format("Invalid argument to date encode: %d-%d-%d", Year, Month, Day));
  return Result;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime Result;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, Result))
    throw EConvertError(Format("Invalid argument to time encode: %d:%d:%d.%d", Hour, Min, Sec, MSec));
  return Result;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec) {
  // For day -1 at 06:00 the parts are -1 and 0.25, stored as -1.25. Plain addition would give
  // -0.75, which SplitSerial reads as day 0 at 18:00.
  const double D = EncodeDate(Year, Month, Day);
  const double T = EncodeTime(Hour, Min, Sec, MSec);
  // Before the epoch the time of day is stored as the absolute fraction.
  return TDateTime(D < 0 ? D - T : D + T);
}

void DecodeDate(double Value, int& Year, int& Month, int& Day) noexcept {
  std::int64_t Days, Ms;
  SplitSerial(Value, Days, Ms);
  CivilFromDays(Days + EpochDays, Year, Month, Day);
}

void DecodeTime(double Value, int& Hour, int& Min, int& Sec, int& MSec) noexcept {
  std::int64_t Days, Ms;
  SplitSerial(Value, Days, Ms);
  MSec = static_cast<int>(Ms % 1000);
  Ms /= 1000;
  Sec = static_cast<int>(Ms % 60);
  Ms /= 60;
  Min = static_cast<int>(Ms % 60);
  Hour = static_cast<int>(Ms / 60);
}

// Both halves split the same value with the same rounding, so a time that rounds up to midnight
// moves the date as well.
void DecodeDateTime(double Value, int& Year, int& Month, int& Day, int& Hour, int& Min, int& Sec, int& MSec) noexcept {
  DecodeDate(Value, Year, Month, Day);
  DecodeTime(Value, Hour, Min, Sec, MSec);
}

bool IsDateTimeInRange(double Value) noexcept {
  // The bounds keep out NaN, the infinities and the far serials that decode as day 0; the
  // year then catches a serial within a millisecond's rounding of either bound.
  if (!(Value > MinDateTimeSerial && Value < MaxDateTimeSerial)) return false;
  int Year = 0, Month = 0, Day = 0;
  DecodeDate(Value, Year, Month, Day);
  return Year >= 1 && Year <= 9999;
}

// Truncation goes toward zero, which matches the signed storage: -1.25 has date -1 and time 0.25.
// Neither function rounds to the millisecond as the decoders do.
TDate DateOf(double Value) noexcept { return TDate(std::trunc(Value)); }
TTime TimeOf(double Value) noexcept { return TTime(std::fabs(Value - std::trunc(Value))); }

namespace {
TDateTime FromTimeT(std::time_t Seconds, long Millis, bool Local) {
  std::tm Parts{};
  if (Local)
    localtime_r(&Seconds, &Parts);
  else
    gmtime_r(&Seconds, &Parts);
  // The tm year counts from 1900 and its month from 0. A leap second is held at 59 because
  // TryEncodeTime rejects 60.
  return EncodeDateTime(Parts.tm_year + 1900, Parts.tm_mon + 1, Parts.tm_mday, Parts.tm_hour, Parts.tm_min,
                        Parts.tm_sec > 59 ? 59 : Parts.tm_sec, static_cast<int>(Millis));
}
TDateTime Current(bool Local) {
  const auto Since = std::chrono::system_clock::now().time_since_epoch();
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Since).count();
  return FromTimeT(static_cast<std::time_t>(Ms / 1000), static_cast<long>(Ms % 1000), Local);
}
}  // namespace

TDateTime Now() { return Current(true); }
TDateTime NowUtc() { return Current(false); }
TDate Date() { return DateOf(Now()); }

// Letters are matched in either case. Minutes are 'n', since 'm' is the month wherever it appears,
// so a full pattern reads yyyy-mm-dd hh:nn:ss.zzz.
std::string FormatDateTime(std::string_view Pattern, double Value) {
  int Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(Value, Y, Mo, D, H, Mi, S, Ms);
  std::string Out;  // the common patterns fit the string's own buffer
  size_t Pos = 0;
  while (Pos < Pattern.size()) {
    const char C = Pattern[Pos];
    if (C == '"' || C == '\'') {
      const size_t Close = Pattern.find(C, Pos + 1);
      // An unclosed quote takes the rest of the pattern as literal text; a closed one is stepped
      // over along with its closing mark.
      const size_t End = Close == std::string_view::npos ? Pattern.size() : Close;
      Out.append(Pattern.substr(Pos + 1, End - Pos - 1));
      Pos = Close == std::string_view::npos ? End : End + 1;
      continue;
    }
    const size_t Len = RunLength(Pattern, Pos);
    switch (AsciiLower(C)) {
      case 'y':
        if (Len <= 2)
          AppendNumber(Out, Y % 100, 2);
        else
          AppendNumber(Out, Y, 4);
        break;
      case 'm': AppendNumber(Out, Mo, Len >= 2 ? 2 : 1); break;
      case 'd': AppendNumber(Out, D, Len >= 2 ? 2 : 1); break;
      case 'h': AppendNumber(Out, H, Len >= 2 ? 2 : 1); break;
      case 'n': AppendNumber(Out, Mi, Len >= 2 ? 2 : 1); break;
      case 's': AppendNumber(Out, S, Len >= 2 ? 2 : 1); break;
      // One or two letters print without padding, so 7 ms is "7" with z and "007" with zzz.
      case 'z': AppendNumber(Out, Ms, Len >= 3 ? 3 : 1); break;
      default: Out.append(Pattern.substr(Pos, Len)); break;
    }
    Pos += Len;
  }
  return Out;
}

// Fractions is taken as milliseconds, the unit DateTimeToSQLTimeStamp writes. Fields out of range
// make the encoding throw EConvertError.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Stamp) {
  return EncodeDateTime(Stamp.Year, Stamp.Month, Stamp.Day, Stamp.Hour, Stamp.Minute, Stamp.Second,
                        static_cast<int>(Stamp.Fractions));
}

TSQLTimeStamp DateTimeToSQLTimeStamp(double Value) noexcept {
  int Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(Value, Y, Mo, D, H, Mi, S, Ms);
  return TSQLTimeStamp{static_cast<std::int16_t>(Y),  static_cast<std::uint16_t>(Mo), static_cast<std::uint16_t>(D),
                       static_cast<std::uint16_t>(H), static_cast<std::uint16_t>(Mi), static_cast<std::uint16_t>(S),
                       static_cast<std::uint32_t>(Ms)};
}

// Moves on only when the character matches, so callers can use it both as a test and to consume an
// optional mark.
bool TIsoScanner::Skip(char C) noexcept {
  if (FPos >= FText.size() || FText[FPos] != C) return false;
  ++FPos;
  return true;
}

void TIsoScanner::SkipBlanks() noexcept {
  while (Skip(' ')) {
  }
}

// Clamping to the remaining length keeps FPos from passing the end, which the subtraction itself
// relies on.
void TIsoScanner::Advance(std::size_t Count) noexcept { FPos += std::min(Count, FText.size() - FPos); }

// Reads at most Width digits and leaves any further ones for the next read. On failure neither the
// position nor Value changes.
bool TIsoScanner::ReadField(int Width, int& Value) noexcept {
  const auto Max = static_cast<std::size_t>(Width);
  std::size_t Count = 0;
  int Result = 0;
  while (Count < Max && FPos + Count < FText.size() && IsAsciiDigit(FText[FPos + Count])) {
    Result = Result * 10 + (FText[FPos + Count] - '0');
    ++Count;
  }
  // At least one digit is always required; in Exact mode a short field such as "7" for width 2 is
  // refused.
  if (Count == 0 || (FWidth == TWidth::Exact && Count != Max)) return false;
  FPos += Count;
  Value = Result;
  return true;
}

bool TIsoScanner::ReadDate(TDateTime& Date) noexcept {
  const std::size_t Start = FPos;
  int Year = 0, Month = 0, Day = 0;
  // The order of the chain is the order of the text. TryEncodeDate comes last, so Date is written
  // only once everything has matched.
  if (ReadField(4, Year) && Skip('-') && ReadField(2, Month) && Skip('-') && ReadField(2, Day) &&
      TryEncodeDate(Year, Month, Day, Date))
    return true;
  FPos = Start;
  return false;
}

// MSec must be 0 on entry, because digits are accumulated onto it and an absent fraction leaves it
// as it was.
bool TIsoScanner::ReadFraction(TFraction Fraction, int& MSec) noexcept {
  const std::size_t Start = FPos;
  if (!Skip('.') && !(Fraction == TFraction::Round && Skip(','))) return true;  // none
  const std::size_t First = FPos;
  // Stops after three digits and leaves the rest unread: ".1234" gives 123 with "4" still to come.
  if (Fraction == TFraction::Millis) {
    int Digits = 0;
    while (Digits < 3 && FPos < FText.size() && IsAsciiDigit(FText[FPos])) {
      MSec = MSec * 10 + (FText[FPos++] - '0');
      ++Digits;
    }
    // Scales short fractions up to milliseconds, so ".5" becomes 500.
    for (int I = Digits; I < 3; ++I) MSec *= 10;
  } else {
    double Value = 0;  // Round: the whole fraction, rounded once at the end
    double Scale = 0.1;
    int Digits = 0;
    while (FPos < FText.size() && IsAsciiDigit(FText[FPos])) {
      const int Digit = FText[FPos++] - '0';
      Value += Digit * Scale;
      Scale /= 10;
      // Later digits are consumed but not added here, so without Round ".1239" is cut to 123,
      // while Round gives 124. The limit also keeps a long fraction from overflowing the int.
      if (Digits < 3) MSec = MSec * 10 + Digit;
      ++Digits;
    }
    if (Fraction == TFraction::Round)
      MSec = static_cast<int>(std::llround(Value * 1000));
    else
      for (int I = Digits; I < 3; ++I) MSec *= 10;
  }
  // A separator with no digit after it is an error, and the separator is given back.
  if (FPos != First) return true;
  FPos = Start;
  return false;
}

bool TIsoScanner::ReadTime(TIsoTime& Time, TFraction Fraction) noexcept {
  const std::size_t Start = FPos;
  TIsoTime Result;
  if (ReadField(2, Result.Hour) && Skip(':') && ReadField(2, Result.Minute)) {
    // Seconds are optional, but a second colon commits to them: "10:30" is accepted and "10:30:"
    // is not. Reading into a local keeps Time unchanged on failure.
    if (!Skip(':') || (ReadField(2, Result.Second) && ReadFraction(Fraction, Result.MSec))) {
      Time = Result;
      return true;
    }
  }
  FPos = Start;
  return false;
}

// A missing zone succeeds with offset 0, the same result as 'Z'. Unlike ReadDate and ReadTime, a
// failure does not move the position back.
bool TIsoScanner::ReadZone(std::int64_t& OffsetMs) noexcept {
  OffsetMs = 0;
  if (Skip('Z')) return true;
  int Sign = 0;
  if (Skip('+'))
    Sign = 1;
  else if (Skip('-'))
    Sign = -1;
  else
    return true;  // no zone
  int Hours = 0, Minutes = 0;
  if (!ReadField(2, Hours)) return false;
  // The result is ignored because the colon is optional: "+02:30" and "+0230" both give 9000000
  // ms.
  Skip(':');
  if (!ReadField(2, Minutes) || Hours > 23 || Minutes > 59) return false;
  OffsetMs = Sign * (Hours * 3600000LL + Minutes * 60000LL);
  return true;
}

}  // namespace Sys
