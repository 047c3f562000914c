/*
 * Covers two decimal types: Currency, a 64-bit count of ten-thousandths, and TBcd, which takes up
 * to 38 digits and keeps its own scale. Text is parsed strictly, while conversions to Currency
 * round half away from zero. Values outside the target range raise EConvertError instead of
 * wrapping.
 */
#include "platform/Sys.Decimal.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Currency, TextForms) {
  struct Case {
    const char* Text;
    std::int64_t Scaled;
    const char* Canonical;
  };
  // Scaled is the value times 10000, so 12.5 is held as 125000. The last two rows are the ends of
  // the range. The negative end is one step further from zero, so parsing its digits as a positive
  // number and then negating would overflow.
  const Case Cases[] = {
      {"12.5", 125000, "12.5"},
      {"-0.0001", -1, "-0.0001"},
      {"3", 30000, "3"},
      {"+7.25", 72500, "7.25"},
      {".5", 5000, "0.5"},
      {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
      {"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    Sys::Currency V;
    ASSERT_TRUE(Sys::Currency::TryParse(C.Text, V));
    EXPECT_EQ(V.Scaled, C.Scaled);
    EXPECT_EQ(V.ToString(), C.Canonical);
  }
  // A fifth decimal is refused, not rounded, and 922337203685477.5808 is one step past the largest
  // value.
  for (const char* Bad : {"12,5", "1,012.5", "", "-", "1.23456", "922337203685477.5808", "1e3", " 1"}) {
    SCOPED_TRACE(Bad);
    Sys::Currency V;
    EXPECT_FALSE(Sys::Currency::TryParse(Bad, V));
  }
}

TEST(Currency, FromDoubleRoundsAndChecksRange) {
  EXPECT_EQ(Sys::Currency::FromDouble(1.23456).Scaled, 12346);
  // This is half a step below zero, and it goes away from zero to -1.
  EXPECT_EQ(Sys::Currency::FromDouble(-0.00005).Scaled, -1);
  EXPECT_THROW((void)Sys::Currency::FromDouble(1e300), Sys::EConvertError);
  // The argument fits in 64 bits, but multiplying it by 10000 does not.
  EXPECT_THROW((void)Sys::Currency::FromInt64(INT64_MAX / 1000), Sys::EConvertError);
}

TEST(Bcd, ParseNormalisesAndPrints) {
  struct Case {
    const char* Text;
    const char* Printed;
    int Scale;
  };
  // Trailing zeros of the fraction are dropped, so equal numbers share one form: 1500e-3 becomes
  // 1.5 with scale 1. Zero loses its sign.
  const Case Cases[] = {
      {"12", "12", 0},
      {"12.00", "12", 0},
      {"-0.50", "-0.5", 1},
      {"1.5e3", "1500", 0},
      {"1500e-3", "1.5", 1},
      {"0.000", "0", 0},
      {"-0", "0", 0},
      {".25", "0.25", 2},
      {"00012.3400", "12.34", 2},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678", 0},
      {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001", 38},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const Sys::TBcd B = Sys::TBcd::Parse(C.Text);
    EXPECT_EQ(B.ToString(), C.Printed);
    EXPECT_EQ(B.Scale(), C.Scale);
  }
  for (const char* Bad : {"", ".", "1.2.3", "1e", "abc", "123456789012345678901234567890123456789", "1,5"}) {
    SCOPED_TRACE(Bad);
    Sys::TBcd B;
    EXPECT_FALSE(Sys::TBcd::TryParse(Bad, B));
  }
}

TEST(Bcd, ConversionsAndComparison) {
  EXPECT_EQ(Sys::TBcd::Parse("1.50"), Sys::TBcd::Parse("1.5"));
  // The scales differ, so the coefficients must be aligned first. Compared raw, -2 would rank
  // above -199.
  EXPECT_LT(Sys::TBcd::Parse("-2"), Sys::TBcd::Parse("-1.99"));
  EXPECT_LT(Sys::TBcd::Parse("9.99"), Sys::TBcd::Parse("10"));
  EXPECT_EQ(Sys::TBcd::Parse("-12.9").ToInt64(), -12) << "truncates toward zero";
  EXPECT_THROW((void)Sys::TBcd::Parse("1e20").ToInt64(), Sys::EConvertError);
  EXPECT_EQ(Sys::TBcd::Parse("1.23455").ToCurrency().Scaled, 12346) << "half away from zero";
  EXPECT_EQ(Sys::TBcd::FromCurrency(Sys::Currency::FromScaled(125000)).ToString(), "12.5");
  EXPECT_DOUBLE_EQ(Sys::TBcd::Parse("0.1").ToDouble(), 0.1);
  // The shortest decimal text is expected here, not the long binary expansion of 0.1.
  EXPECT_EQ(Sys::TBcd::FromDouble(0.1).ToString(), "0.1");
  EXPECT_EQ(Sys::TBcd::FromDouble(1e20).ToString(), "100000000000000000000");
}

TEST(Bcd, ToCurrencyRefusesEveryCoefficientPastTheRange) {
  // Scaled by 10^4, this coefficient wraps a 128-bit product round to 197520.
  for (const char* Text : {"15482847694902700087583544638145453641", "-99999999999999999999999999999999999999",
                           "922337203685477.5808", "1e37"}) {
    SCOPED_TRACE(Text);
    // A range check made after the multiplication would see the small wrapped number and let it
    // through.
    EXPECT_THROW((void)Sys::TBcd::Parse(Text).ToCurrency(), Sys::EConvertError);
  }
  EXPECT_EQ(Sys::TBcd::Parse("-922337203685477.5808").ToCurrency().Scaled, std::numeric_limits<std::int64_t>::min());
}

}  // namespace
