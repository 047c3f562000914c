/*
 * Checks small helper functions over typed values and enumeration type information: conversions,
 * type tags of dates and times, array access, and the mapping between ordinals and names. The
 * tests share no state.
 */
#include "core/Trelk.Rtti.Common.h"

#include <gtest/gtest.h>

#include "core/Trelk.TypInfo.Common.h"

namespace {

enum class TShade { Red, Green, Blue };

TEST(RttiCommon, ValueForwarders) {
  EXPECT_EQ(Trelk::TValue_AsDouble(Sys::TValue()), 0.0) << "empty converts";
  EXPECT_EQ(Trelk::TValue_AsDouble(Sys::TValue::From(3)), 3.0);
  EXPECT_THROW((void)Trelk::TValue_AsDouble(Sys::TValue::From("x")), Sys::EInvalidCast);
  EXPECT_THROW((void)Trelk::TValue_AsBytes(Sys::TValue::From(1.5)), Sys::EInvalidCast);
  EXPECT_EQ(Trelk::TValue_AsBytes(Trelk::TValue_FromBytes({1, 2})), (Sys::TBytes{1, 2}));
  // Compares the type tag and not the number, since the tag tells a date, a time and a date-time
  // apart.
  EXPECT_EQ(Trelk::TValue_FromDate(1).TypeInfo(), Sys::TypeInfo<Sys::TDate>());
  EXPECT_EQ(Trelk::TValue_FromTime(0.5).TypeInfo(), Sys::TypeInfo<Sys::TTime>());
  EXPECT_EQ(Trelk::TValue_FromDateTime(1.5).TypeInfo(), Sys::TypeInfo<Sys::TDateTime>());
  const auto Array = Sys::TValue::From(std::vector<std::int32_t>{4, 5});
  EXPECT_TRUE(Trelk::TValue_IsArray(Array));
  EXPECT_EQ(Trelk::TValue_GetArrayLength(Array), 2);
  EXPECT_EQ(Trelk::TValue_GetArrayElement(Array, 1).AsInteger(), 5);
}

TEST(TypInfoCommon, EnumerationNames) {
  // The position in the list is the ordinal, so "Blue" is 2. The static registers the type once,
  // even when the test is repeated.
  static const Sys::PTypeInfo Shade = Sys::RegisterEnumeration<TShade>("CommonTest.TShade", {"Red", "Green", "Blue"});
  EXPECT_EQ(Trelk::GetTypeName_(Shade), "TShade");
  EXPECT_EQ(Trelk::GetEnumName_(Shade, 2), "Blue");
  EXPECT_EQ(Trelk::GetEnumValue_(Shade, "Green"), 1);
  // An unknown name yields -1 instead of an exception.
  EXPECT_EQ(Trelk::GetEnumValue_(Shade, "Purple"), -1);
}

}  // namespace
