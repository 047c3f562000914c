/*
 * Checks a variant whose kind is fixed by what it is built from, and the conversions, comparisons
 * and arrays built on that kind. Conversions have two ways to fail: EVariantTypeCastError when the
 * content has no meaning in the target, and EVariantOverflowError when it has one but does not
 * fit. Fractions round to the nearest integer with halves going to the even one, and text converts
 * the same way under any locale. Arrays carry their own bounds, copy their elements and, when
 * typed, convert what is put into them.
 */
#include "platform/Sys.Variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace {

using Sys::Variant;

TEST(Variant, EmptyAndNullAreDistinct) {
  const Variant E, N = Sys::Null();
  EXPECT_TRUE(Sys::VarIsEmpty(E));
  EXPECT_FALSE(Sys::VarIsNull(E));
  EXPECT_TRUE(Sys::VarIsNull(N));
  EXPECT_FALSE(Sys::VarIsEmpty(N));
  EXPECT_FALSE(E == N);
  EXPECT_TRUE(N == Sys::Null());
  // Empty converts to zero values; Null refuses every conversion but VarToStr.
  EXPECT_EQ(E.AsInteger(), 0);
  EXPECT_EQ(E.AsString(), "");
  EXPECT_FALSE(E.AsBoolean());
  EXPECT_THROW((void)N.AsInteger(), Sys::EVariantTypeCastError);
  EXPECT_THROW((void)N.AsString(), Sys::EVariantTypeCastError);
  EXPECT_THROW((void)N.AsDouble(), Sys::EVariantTypeCastError);
  EXPECT_THROW((void)N.AsDateTime(), Sys::EVariantTypeCastError);
  // VarToStr is the way to get text from a value that may be Null, since AsString raises for it.
  EXPECT_EQ(Sys::VarToStr(N), "");
  try {
    (void)N.AsInteger();
  } catch (const Sys::Exception& Ex) {
    // The message names Int64 as the target although AsInteger was called, so code that matches on
    // this text must not expect a 32-bit name.
    EXPECT_EQ(Ex.Message(), "Could not convert variant of type (Null) into type (Int64)");
    EXPECT_EQ(Ex.ClassName(), "EVariantTypeCastError");
    EXPECT_TRUE(Ex.InheritsFrom("EVariantError"));
  }
}

// The C++ type of the argument picks the kind, so a literal's suffix matters: 1 gives varInteger,
// 1u varUInt32 and 1.5f varSingle. Bytes give an array, marked by the varArray flag combined with
// the element kind.
TEST(Variant, KindsFromConstructors) {
  EXPECT_EQ(Variant(std::int8_t(1)).VarType(), Sys::varShortInt);
  EXPECT_EQ(Variant(std::uint8_t(1)).VarType(), Sys::varByte);
  EXPECT_EQ(Variant(std::int16_t(1)).VarType(), Sys::varSmallint);
  EXPECT_EQ(Variant(std::uint16_t(1)).VarType(), Sys::varWord);
  EXPECT_EQ(Variant(1).VarType(), Sys::varInteger);
  EXPECT_EQ(Variant(1u).VarType(), Sys::varUInt32);
  EXPECT_EQ(Variant(std::int64_t(1)).VarType(), Sys::varInt64);
  EXPECT_EQ(Variant(std::uint64_t(1)).VarType(), Sys::varUInt64);
  EXPECT_EQ(Variant(1.5f).VarType(), Sys::varSingle);
  EXPECT_EQ(Variant(1.5).VarType(), Sys::varDouble);
  EXPECT_EQ(Variant(true).VarType(), Sys::varBoolean);
  EXPECT_EQ(Variant("x").VarType(), Sys::varString);
  EXPECT_EQ(Variant(Sys::Currency::FromScaled(1)).VarType(), Sys::varCurrency);
  EXPECT_EQ(Variant(Sys::TDate(3)).VarType(), Sys::varDate);
  EXPECT_EQ(Variant(Sys::TBcd::Parse("1.5")).VarType(), Sys::varFMTBcd);
  EXPECT_EQ(Variant(Sys::TSQLTimeStamp{2000, 1, 1, 0, 0, 0, 0}).VarType(), Sys::varSQLTimeStamp);
  EXPECT_EQ(Variant(Sys::TBytes{1, 2}).VarType(), Sys::varArray | Sys::varByte);
}

TEST(Variant, ConversionsToText) {
  struct Case {
    const char* Why;
    Variant Value;
    const char* Text;
  };
  // The text shows only the parts that carry something: a date at midnight has no time, a time
  // without a day has no date, and milliseconds appear when they are not zero. Numbers drop
  // trailing zeros, so 100.250 becomes 100.25.
  const Case Cases[] = {
      {"int64 min", Variant(INT64_MIN), "-9223372036854775808"},
      {"uint64 max", Variant(UINT64_MAX), "18446744073709551615"},
      {"double shortest", Variant(0.1), "0.1"},
      {"single keeps its own precision", Variant(0.1f), "0.1"},
      {"currency", Variant(Sys::Currency::FromScaled(-12345)), "-1.2345"},
      {"bcd", Variant(Sys::TBcd::Parse("100.250")), "100.25"},
      {"boolean", Variant(true), "True"},
      {"date only", Variant(Sys::EncodeDate(2024, 2, 29)), "2024-02-29"},
      {"date and time", Variant(Sys::EncodeDateTime(2024, 2, 29, 13, 5, 0, 0)), "2024-02-29 13:05:00"},
      {"milliseconds shown", Variant(Sys::EncodeDateTime(2024, 2, 29, 13, 5, 0, 7)), "2024-02-29 13:05:00.007"},
      {"time only", Variant(Sys::EncodeTime(8, 30, 0, 0)), "08:30:00"},
      {"time stamp", Variant(Sys::TSQLTimeStamp{1999, 12, 31, 23, 0, 0, 0}), "1999-12-31 23:00:00"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(C.Value.AsString(), C.Text);
  }
}

TEST(Variant, ConversionsFromTextIgnoreLocale) {
  // A comma-decimal locale must not change how text converts.
  const char* Old = std::setlocale(LC_ALL, nullptr);
  // The pointer from setlocale may be overwritten by the next call, so the name is copied before
  // the locale changes.
  const std::string Saved = Old ? Old : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_DOUBLE_EQ(Variant("1.5").AsDouble(), 1.5);
  EXPECT_THROW((void)Variant("1,5").AsDouble(), Sys::EVariantTypeCastError);
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  // The locale belongs to the whole process, so it is put back for the tests that run later.
  std::setlocale(LC_ALL, Saved.c_str());

  EXPECT_EQ(Variant("42").AsInteger(), 42);
  // Text with a fraction is rounded, not refused: 2.5 lies between 2 and 3 and goes to the even 2,
  // while 3.5 goes to 4.
  EXPECT_EQ(Variant("2.5").AsInteger(), 2) << "halves round to even";
  EXPECT_EQ(Variant("3.5").AsInteger(), 4);
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_THROW((void)Variant("yes").AsBoolean(), Sys::EVariantTypeCastError);
  EXPECT_THROW((void)Variant("12abc").AsInteger(), Sys::EVariantTypeCastError);
  EXPECT_EQ(Variant("12.34").AsCurrency().Scaled, 123400);
  // These 25 digits are more than a double can hold, so the text has to reach the decimal without
  // passing through one.
  EXPECT_EQ(Variant("123456789012345678901234.5").AsBcd().ToString(), "123456789012345678901234.5");
  EXPECT_DOUBLE_EQ(Variant("2024-02-29T13:05:00").AsDateTime(), Sys::EncodeDateTime(2024, 2, 29, 13, 5, 0, 0));
  EXPECT_DOUBLE_EQ(Variant("2024-02-29 13:05:00.5").AsDateTime(), Sys::EncodeDateTime(2024, 2, 29, 13, 5, 0, 500));
  EXPECT_DOUBLE_EQ(Variant("1899-12-29 06:00:00").AsDateTime(), Sys::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0))
      << "before 1899-12-30 too the text keeps its day";
  // The form is right but the day does not exist: February 2024 ends on the 29th. An impossible
  // date is a cast error, not an overflow, and does not roll over into March.
  EXPECT_THROW((void)Variant("2024-02-30").AsDateTime(), Sys::EVariantTypeCastError);
}

TEST(Variant, NumericConversionsCheckRange) {
  EXPECT_THROW((void)Variant(std::int64_t(1) << 40).AsInteger(), Sys::EVariantOverflowError);
  EXPECT_THROW((void)Variant(UINT64_MAX).AsInt64(), Sys::EVariantOverflowError);
  EXPECT_THROW((void)Variant(1e300).AsInt64(), Sys::EVariantOverflowError);
  EXPECT_THROW((void)Variant(-1).AsUInt64(), Sys::EVariantOverflowError);
  // A byte ends at 255, so 300 raises instead of being cut to its low eight bits, which would give
  // 44.
  EXPECT_THROW((void)Sys::VarAsType(Variant(300), Sys::varByte), Sys::EVariantOverflowError);
  EXPECT_EQ(Variant(Sys::Currency::FromScaled(25000)).AsInteger(), 2) << "2.5 to even";
  // -35000 ten-thousandths are -3.5, halfway between -4 and -3, and the even neighbour is -4.
  EXPECT_EQ(Variant(Sys::Currency::FromScaled(-35000)).AsInteger(), -4);
  EXPECT_EQ(Variant(Sys::TBcd::Parse("123456789012")).AsInt64(), 123456789012);
  EXPECT_EQ(Variant(true).AsInteger(), 1);
  EXPECT_EQ(Variant(7).AsCurrency().Scaled, 70000);
  EXPECT_EQ(Sys::VarAsType(Variant("5"), Sys::varWord).VarType(), Sys::varWord);
}

TEST(Variant, EqualityAcrossWidthsButNotKinds) {
  EXPECT_TRUE(Variant(std::int8_t(5)) == Variant(std::uint64_t(5)));
  // As 64-bit patterns the two are identical, so the comparison has to take signedness into
  // account and not just compare bits.
  EXPECT_FALSE(Variant(-1) == Variant(UINT64_MAX));
  EXPECT_TRUE(Variant(2) == Variant(2.0));
  EXPECT_TRUE(Variant(Sys::TBcd::Parse("1.50")) == Variant(1.5));
  EXPECT_FALSE(Variant("5") == Variant(5));
  EXPECT_FALSE(Variant(0) == Variant());
  // Numbers compare by value across kinds, but Booleans, text and Empty do not count as numbers
  // here, even though false converts to 0.
  EXPECT_FALSE(Variant(false) == Variant(0));
}

TEST(Variant, ArraysKeepBoundsAndCopyDeeply) {
  // Both bounds are inclusive, so 1 to 3 makes three elements. Element 2 is never assigned and
  // stays Empty.
  Variant A = Sys::VarArrayCreate(1, 3, Sys::varVariant);
  EXPECT_TRUE(Sys::VarIsArray(A));
  EXPECT_EQ(Sys::VarArrayLowBound(A), 1);
  EXPECT_EQ(Sys::VarArrayHighBound(A), 3);
  A.PutElement(1, "x");
  A.PutElement(3, Sys::VarArrayOf({1, 2}));
  EXPECT_TRUE(A.GetElement(2).IsEmpty());
  // The inner array comes from VarArrayOf, which counts from 0, so index 1 is its second element
  // while the outer array starts at 1.
  EXPECT_EQ(A.GetElement(3).GetElement(1).AsInteger(), 2) << "arrays nest";
  Variant Copy = A;
  Copy.PutElement(1, "changed");
  EXPECT_EQ(A.GetElement(1).AsString(), "x") << "a copy owns its own elements";
  EXPECT_THROW((void)A.GetElement(0), Sys::EVariantBadIndexError);
  EXPECT_THROW(A.PutElement(4, 1), Sys::EVariantBadIndexError);
  EXPECT_THROW((void)Variant(5).LowBound(), Sys::EVariantNotAnArrayError);
  EXPECT_THROW((void)A.AsString(), Sys::EVariantTypeCastError);
  EXPECT_EQ(Sys::VarArrayCreate(0, -1, Sys::varVariant).ElementCount(), 0) << "empty array";
  // A high bound one below the low bound means an empty array; anything lower, such as -2 for a
  // low bound of 0, is an invalid argument.
  EXPECT_THROW((void)Sys::VarArrayCreate(0, -2, Sys::varVariant), Sys::EVariantInvalidArgError);
}

TEST(Variant, TypedArraysConvertElements) {
  Variant A = Sys::VarArrayCreate(0, 1, Sys::varInteger);
  // The array converts on the way in, so the text is stored as the integer 12. Text that is no
  // number raises at PutElement, not at a later read.
  A.PutElement(0, "12");
  EXPECT_EQ(A.GetElement(0).VarType(), Sys::varInteger);
  EXPECT_EQ(A.GetElement(1).VarType(), Sys::varInteger) << "elements start as zero of the kind";
  EXPECT_THROW(A.PutElement(1, "abc"), Sys::EVariantTypeCastError);
}

TEST(Variant, ByteArrays) {
  const Sys::TBytes Bytes{0, 1, 255};
  const Variant B(Bytes);
  EXPECT_EQ(B.AsBytes(), Bytes);
  EXPECT_EQ(B.ElementType(), Sys::varByte);
  EXPECT_EQ(B.GetElement(2).AsInteger(), 255);
  // The two iterators come from separate calls, which works because both views cover the same
  // bytes inside B.
  EXPECT_EQ(std::vector<std::uint8_t>(B.ByteArrayData().begin(), B.ByteArrayData().end()), Bytes);
  Variant C = B;
  EXPECT_THROW(C.PutElement(0, 256), Sys::EVariantOverflowError);
  EXPECT_EQ(Sys::VarArrayOf({1, 2}).AsBytes(), (Sys::TBytes{1, 2})) << "variant arrays of small numbers";
  EXPECT_THROW((void)Variant("ab").AsBytes(), Sys::EVariantTypeCastError);
  EXPECT_TRUE(Variant().AsBytes().empty());
}

TEST(Variant, ArrayBoundsAtTheIntegerLimits) {
  const int Max = std::numeric_limits<int>::max();
  // The high bound is the largest int, so code that computes the high bound plus one in int, for a
  // length or a loop end, would overflow here.
  Variant A = Sys::VarArrayCreate(Max - 1, Max, Sys::varVariant);
  EXPECT_EQ(A.HighBound(), Max);
  EXPECT_EQ(A.ElementCount(), 2);
  A.PutElement(Max, 5);
  EXPECT_EQ(A.GetElement(Max).AsInteger(), 5);
  EXPECT_THROW((void)A.GetElement(Max - 2), Sys::EVariantBadIndexError);
}

TEST(Variant, DecimalsPastTheIntegerRangeRaiseOverflow) {
  const Variant Big(Sys::TBcd::Parse("1e30"));
  // 1e30 is a valid number far above the 64-bit limit of about 9.2e18, so the error is an overflow
  // and not a failed cast.
  EXPECT_THROW((void)Big.AsInt64(), Sys::EVariantOverflowError);
  EXPECT_THROW((void)Sys::VarAsType(Big, Sys::varInteger), Sys::EVariantOverflowError);
  EXPECT_EQ(Variant(Sys::TBcd::Parse("-12.5")).AsInt64(), -12) << "to even";
}

TEST(Variant, TimeStampsHoldOnlyYearsOneToNineThousandNineHundredNinetyNine) {
  const double LastDay = Sys::EncodeDate(9999, 12, 31);
  // Half a day past the last date is still noon of 9999-12-31 and is accepted; a whole day past
  // it, tested below, is the year 10000.
  EXPECT_EQ(Variant(Sys::TDateTime(LastDay + 0.5)).AsSQLTimeStamp().Year, 9999);
  EXPECT_EQ(Variant(Sys::EncodeDateTime(1, 1, 1, 12, 0, 0, 0)).AsSQLTimeStamp().Year, 1);
  // The serials lie just past the end, well past it, beyond any integer type and before year 1.
  // Converting 1e300 to an integer is undefined in C++, so the range has to be checked on the
  // double first.
  for (const double Serial : {LastDay + 1, 3e6, 1e300, -693594.5}) {
    SCOPED_TRACE(Serial);
    EXPECT_THROW((void)Variant(Sys::TDateTime(Serial)).AsSQLTimeStamp(), Sys::EVariantOverflowError);
    // VarAsType must refuse the same serials as AsSQLTimeStamp, with the same error.
    EXPECT_THROW((void)Sys::VarAsType(Variant(Sys::TDateTime(Serial)), Sys::varSQLTimeStamp),
                 Sys::EVariantOverflowError);
  }
}

}  // namespace
