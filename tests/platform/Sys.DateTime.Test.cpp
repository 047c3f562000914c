/*
 * Pins down date serials: doubles that count days from 1899-12-30 and hold the time of day as a
 * fraction. The tests go from calendar parts to serials and back, then through text patterns and
 * the SQL timestamp struct. Decoding rounds to the millisecond, which decides the results close to
 * midnight. The last two tests fix which serials count as in range and what decoding gives for
 * values too large to be a day number.
 */
#include "platform/Sys.DateTime.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DateTime, EncodeDecodeRoundTrip) {
  struct Case {
    const char* Why;
    int Y, M, D, H, N, S, Ms;
    double Serial;
  };
  // Below zero the whole part counts days back while the fraction still runs forward from
  // midnight. So 06:00 on 1899-12-29 is day -1 plus a quarter written after it, -1.25, and not the
  // arithmetic sum -0.75.
  const Case Cases[] = {
      {"the epoch is day 0", 1899, 12, 30, 0, 0, 0, 0, 0.0},
      {"noon is half a day", 1899, 12, 30, 12, 0, 0, 0, 0.5},
      {"unix epoch", 1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {"leap day", 2000, 2, 29, 6, 0, 0, 0, 36585.25},
      {"before the epoch keeps the time positive", 1899, 12, 29, 6, 0, 0, 0, -1.25},
      {"first supported day", 1, 1, 1, 0, 0, 0, 0, -693593.0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_DOUBLE_EQ(Sys::EncodeDateTime(C.Y, C.M, C.D, C.H, C.N, C.S, C.Ms), C.Serial);
    int Y, M, D, H, N, S, Ms;
    Sys::DecodeDateTime(C.Serial, Y, M, D, H, N, S, Ms);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((std::array{Y, M, D, H, N, S, Ms}), (std::array{C.Y, C.M, C.D, C.H, C.N, C.S, C.Ms}));
  }
}

TEST(DateTime, InvalidComponentsAreRejected) {
  // Starts at 7 so that a failed call which wrote to it would show in the check further down.
  Sys::TDateTime T(7);
  EXPECT_FALSE(Sys::TryEncodeDate(2001, 2, 29, T)) << "2001 is not a leap year";
  EXPECT_FALSE(Sys::TryEncodeDate(1900, 2, 29, T)) << "centuries are not leap years";
  EXPECT_FALSE(Sys::TryEncodeDate(0, 1, 1, T));
  EXPECT_FALSE(Sys::TryEncodeTime(24, 0, 0, 0, T));
  EXPECT_FALSE(Sys::TryEncodeTime(0, 0, 0, 1000, T));
  EXPECT_DOUBLE_EQ(T, 7) << "a failed Try leaves the result alone";
  EXPECT_THROW((void)Sys::EncodeDate(2023, 13, 1), Sys::EConvertError);
}

TEST(DateTime, DecodeRoundsToMillisecondAndCarries) {
  // One tenth of a millisecond before midnight rounds up into the next day.
  const double AlmostMidnight = 1.0 - 0.1 / Sys::MSecsPerDay;
  // The time 23:59:59.9999 rounds to 24:00:00.000, so the carry has to pass through every time
  // field into the date, giving day 31 at midnight.
  int Y, M, D, H, N, S, Ms;
  Sys::DecodeDateTime(AlmostMidnight, Y, M, D, H, N, S, Ms);
  EXPECT_EQ((std::array{Y, M, D, H, N, S, Ms}), (std::array{1899, 12, 31, 0, 0, 0, 0}));
  // 12:34:56.789 survives encode/decode despite binary fractions.
  Sys::DecodeTime(Sys::EncodeTime(12, 34, 56, 789), H, N, S, Ms);
  // 789 ms has no exact binary fraction, so truncating instead of rounding could give 788.
  EXPECT_EQ((std::array{H, N, S, Ms}), (std::array{12, 34, 56, 789}));
}

TEST(DateTime, FormatPatterns) {
  // Month, day, hour, minute and second all have one digit, so padded and unpadded patterns give
  // different text.
  const double V = Sys::EncodeDateTime(2024, 3, 7, 9, 5, 4, 7);
  EXPECT_EQ(Sys::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", V), "2024-03-07 09:05:04.007");
  EXPECT_EQ(Sys::FormatDateTime("d/m/yy h:n:s", V), "7/3/24 9:5:4");
  EXPECT_EQ(Sys::FormatDateTime("yyyy'mm'dd \"at\" hh", V), "2024mm07 at 09") << "quoted text is copied";
  EXPECT_EQ(Sys::FormatDateTime("[yyyy]T", V), "[2024]T") << "other characters are copied";
}

TEST(DateTime, SQLTimeStampConversions) {
  const Sys::TSQLTimeStamp Stamp{2020, 12, 31, 23, 59, 58, 250};
  const Sys::TDateTime T = Sys::SQLTimeStampToDateTime(Stamp);
  EXPECT_EQ(Sys::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", T), "2020-12-31 23:59:58.250");
  EXPECT_EQ(Sys::DateTimeToSQLTimeStamp(T), Stamp);
  // February 30 is refused, not rolled over into March.
  EXPECT_THROW((void)Sys::SQLTimeStampToDateTime(Sys::TSQLTimeStamp{2020, 2, 30, 0, 0, 0, 0}), Sys::EConvertError);
}

TEST(DateTime, DateOfAndTimeOf) {
  const double V = Sys::EncodeDateTime(2024, 3, 7, 18, 0, 0, 0);
  EXPECT_DOUBLE_EQ(Sys::DateOf(V), Sys::EncodeDate(2024, 3, 7));
  EXPECT_DOUBLE_EQ(Sys::TimeOf(V), 0.75);
  // The time is the fraction without its sign. Subtracting the floor would give 0.75 here.
  EXPECT_DOUBLE_EQ(Sys::TimeOf(-1.25), 0.25);
}

// The serials whose date ISO text can name: the years 1 to 9999 once rounded to the
// millisecond as decoding rounds them.
TEST(DateTime, SerialsInRangeAreThoseOfTheYears1To9999) {
  // Half a millisecond as a fraction of a day. The rows use half of that, a quarter millisecond,
  // which is close enough to the whole day to round onto it.
  const double HalfMs = 0.5 / Sys::MSecsPerDay;
  const struct {
    const char* Why;
    double Serial;
    bool InRange;
  } Cases[] = {
      {"the epoch", 0, true},
      {"0001-01-01", -693593, true},
      {"its last millisecond (before the epoch the time counts down)", -693593 - (1 - 1.0 / Sys::MSecsPerDay), true},
      {"0000-12-31", -693594, false},
      {"rounds onto 0000-12-31", -693594 + HalfMs / 2, false},
      {"9999-12-31 23:59:59.999", 2958466 - 1.0 / Sys::MSecsPerDay, true},
      {"rounds onto 10000-01-01", 2958466 - HalfMs / 2, false},
      {"10000-01-01", 2958466, false},
      {"decoded as the epoch, yet no year", 1e300, false},
      {"an infinity", std::numeric_limits<double>::infinity(), false},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Sys::IsDateTimeInRange(C.Serial), C.InRange);
  }
}

TEST(DateTime, SerialsPastTheDayRangeDecodeLikeNonFiniteOnes) {
  int Y, M, D, H, N, S, Ms;
  // A signed 64-bit integer ends near 9.22e18, so 9.3e18 and -1e19 lie just past it, where
  // converting the double to such an integer is undefined. These values decode as the epoch.
  for (const double Serial : {1e300, -1e300, 9.3e18, -1e19}) {
    SCOPED_TRACE(Serial);
    Sys::DecodeDateTime(Serial, Y, M, D, H, N, S, Ms);
    EXPECT_EQ(Sys::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Serial), "1899-12-30 00:00:00.000");
    EXPECT_EQ(Sys::DateTimeToSQLTimeStamp(Serial).Year, 1899);
  }
}

}  // namespace
