/*
 * Checks the conversions between numbers and text, for doubles and for 32- and 64-bit integers.
 * Tables of fixed cases pin down which texts are accepted and how doubles are written. A random
 * run then feeds the shortest written form back through the reader and expects the same double.
 * The remaining tests repeat a few conversions under a comma locale and walk the edges of the
 * integer ranges, including the functions that raise instead of returning false.
 */
#include "core/Trelk.SysUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/Sys.Exceptions.h"

namespace {

using Trelk::NumberToStr;
using Trelk::TryStrToInt;
using Trelk::TryStrToInt64;
using Trelk::TryStrToNumber;

TEST(NumberText, TryStrToNumber) {
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  };
  const Case Cases[] = {
      {"1.5", true, 1.5},    {"-2", true, -2},    {"+4E2", true, 400},     {".5", true, 0.5},      {"5.", true, 5},
      {"1e-3", true, 0.001}, {"1e-999", true, 0}, {"-1e-999", true, -0.0}, {"0.000e999", true, 0}, {"1,5", false, 0},
      {"1,000", false, 0},   {"", false, 0},      {"-", false, 0},         {".", false, 0},        {"1e", false, 0},
      {"1e+", false, 0},     {" 1", false, 0},    {"1 ", false, 0},        {"INF", false, 0},      {"nan", false, 0},
      {"0x10", false, 0},    {"1e999", false, 0}, {"--1", false, 0},       {"1.2.3", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    // 42 is none of the expected values, so a reader that returns true without storing a result
    // fails the comparison below.
    double Value = 42;
    ASSERT_EQ(TryStrToNumber(C.Text, Value), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(Value, C.Value);
      // 0.0 and -0.0 compare equal, so the sign needs its own check: "-1e-999" underflows to zero
      // but has to stay negative.
      EXPECT_EQ(std::signbit(Value), std::signbit(C.Value));
    }
  }
}

TEST(NumberText, NumberToStr) {
  struct Case {
    double Value;
    const char* Expected;
  };
  // Plain notation holds from 0.0001 up to 15 integer digits. One step further on either side,
  // 0.00001 and 1E15, the exponent form takes over. Negative zero loses its sign here, although
  // the reader keeps it.
  const Case Cases[] = {
      {1.5, "1.5"},
      {1000000, "1000000"},
      {0.1, "0.1"},
      {100, "100"},
      {0, "0"},
      {-0.0, "0"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-5, "-1.5E-5"},
      {123456.789, "123456.789"},
      {999999999999999, "999999999999999"},
      {1E15, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.1 + 0.2, "0.3"},               // 17 digits round to 15
      {9.9999999999999999e22, "1E23"},  // rounding carries into the exponent
      {5e-324, "4.94065645841247E-324"},
      {1.7976931348623157e308, "1.7976931348623157E308"},  // 15 digits would round past the range
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Expected);
    EXPECT_EQ(NumberToStr(C.Value), C.Expected);
  }
}

// Every finite double survives the shortest text; the text is the general form with no
// more digits than needed.
TEST(NumberText, NumberToStrShortestReadsBackExactly) {
  // The fixed seed gives the same sequence on each run, so a failing value can be reproduced.
  std::mt19937_64 Random(20240611);
  for (int I = 0; I < 20000; ++I) {
    // Random bit patterns spread over the whole exponent range, including very small and very
    // large values.
    std::uint64_t Bits = Random();
    double Value;
    std::memcpy(&Value, &Bits, sizeof Value);
    // Infinities and NaNs are skipped because their texts are not readable as numbers: "INF" and
    // "nan" are refused above.
    if (!std::isfinite(Value)) continue;
    const std::string Text = Trelk::NumberToStrShortest(Value);
    double Back = 0;
    ASSERT_TRUE(TryStrToNumber(Text, Back)) << Text;
    ASSERT_EQ(Back, Value) << Text;
  }
  EXPECT_EQ(Trelk::NumberToStrShortest(0.5), NumberToStr(0.5)) << "short values read as before";
  EXPECT_EQ(Trelk::NumberToStrShortest(1e-5), "1E-5");
  EXPECT_EQ(Trelk::NumberToStrShortest(100), "100");
  EXPECT_EQ(Trelk::NumberToStrShortest(std::numeric_limits<double>::infinity()), "INF");
}

TEST(NumberText, IndependentOfTheLocale) {
  // Only effective where a comma locale is installed; harmless elsewhere.
  const char* Previous = std::setlocale(LC_ALL, nullptr);
  // Copied because the next setlocale call may overwrite the storage behind the returned pointer.
  const std::string Saved = Previous ? Previous : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  double Value = 0;
  EXPECT_TRUE(TryStrToNumber("1.5", Value));
  EXPECT_EQ(Value, 1.5);
  EXPECT_EQ(NumberToStr(1234567.25), "1234567.25");
  // The locale belongs to the whole process, so it must be put back for later tests. The checks
  // above are EXPECT, not ASSERT, so a failure still reaches this line.
  std::setlocale(LC_ALL, Saved.c_str());
}

TEST(NumberText, Integers) {
  std::int64_t Wide = 0;
  EXPECT_TRUE(TryStrToInt64("9223372036854775807", Wide));
  EXPECT_EQ(Wide, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", Wide));
  EXPECT_EQ(Wide, std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(TryStrToInt64("+7", Wide));
  EXPECT_EQ(Wide, 7);
  // The first two texts lie one past either end of the 64-bit range.
  for (const char* Bad : {"9223372036854775808", "-9223372036854775809", "", "-", "1.0", "1e3", " 1", "12a"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(TryStrToInt64(Bad, Wide));
  }
  std::int32_t Narrow = 0;
  EXPECT_TRUE(TryStrToInt("-2147483648", Narrow));
  EXPECT_EQ(Narrow, std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(TryStrToInt("2147483648", Narrow));

  // The raising forms name the text; a value out of range is refused like bad text.
  EXPECT_EQ(Trelk::StrToInt("-12"), -12);
  EXPECT_EQ(Trelk::StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  try {
    (void)Trelk::StrToInt("2147483648");
    // Reached when no exception came; without it, accepting the text would pass unnoticed.
    ADD_FAILURE() << "out of range accepted";
  } catch (const Sys::EConvertError& E) {
    EXPECT_EQ(E.Message(), "'2147483648' is not a valid integer value");
  }
}

}  // namespace
