/*
 * Checks the converters that turn values into URL literals and back. A registry finds a converter
 * by type name; the tests also build single converters directly to reach their edge cases. The Try
 * methods report failure as false, while UrlToValue throws for text it cannot parse.
 */
#include "rest/model/Orvid.Types.Converters.h"

#include <gtest/gtest.h>

#include "platform/Sys.DateTime.h"
#include "rest/model/Orvid.Model.Types.h"

namespace {

using namespace Orvid;

// Every default converter takes its literal back to an equal value, with the right kind.
TEST(OrvidUrlConverters, RoundTripsPerType) {
  TOrvidUrlConverters Registry;
  Sys::TGUID Guid;
  ASSERT_TRUE(Sys::TGUID::TryParse("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", Guid));
  struct TCase {
    const char* Name;
    Sys::TValue Value;
    const char* Url;
  };
  // Int16 values travel as 32-bit integers, so 70000 passes through. Binary and stream values are
  // quoted base64, and strings have inner quotes doubled, so "it's" becomes 'it''s'.
  const TCase Cases[] = {
      {"Int32", Sys::TValue::From(std::int32_t(-7)), "-7"},
      {"Int16", Sys::TValue::From(std::int32_t(70000)), "70000"},
      {"Int64", Sys::TValue::From(std::int64_t(5000000000)), "5000000000"},
      {"Boolean", Sys::TValue::From(true), "true"},
      {"Double", Sys::TValue::From(2.25), "2.25"},
      {"Currency", Sys::TValue::From(Sys::Currency::FromScaled(125000)), "12.5"},
      {"DateTime", Sys::TValue::FromDateTime(Sys::EncodeDateTime(2020, 1, 2, 3, 4, 5, 0)), "2020-01-02T03:04:05"},
      {"Date", Sys::TValue::FromDate(Sys::EncodeDate(2020, 1, 2)), "2020-01-02"},
      {"Time", Sys::TValue::FromTime(Sys::EncodeTime(3, 4, 5, 0)), "03:04:05"},
      {"Binary", Sys::TValue::FromBytes({'a', 'b', 'c'}), "'YWJj'"},
      {"Stream", Sys::TValue::FromBytes({1, 2}), "'AQI='"},
      {"String", Sys::TValue::From("it's"), "'it''s'"},
      {"Char", Sys::TValue::From("x"), "'x'"},
      {"Guid", Sys::TValue::From(Guid), "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"Variant", Sys::TValue::From(Sys::Variant(42)), "42"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TOrvidTypeConverter* Converter = Registry.Find(C.Name);
    ASSERT_NE(Converter, nullptr);
    EXPECT_EQ(Converter->ValueToUrl(C.Value), C.Url);
    const Sys::TValue Back = Converter->UrlToValue(C.Url);
    // Equal text is not enough: the kind is compared too, so that a converter cannot hand back a
    // plain number or string in place of the original type.
    EXPECT_EQ(Back.TypeInfo(), C.Value.TypeInfo()) << "parsing yields the value's own kind";
    EXPECT_EQ(Back.ToString(), C.Value.ToString());
  }
}

TEST(OrvidUrlConverters, QuotingRules) {
  TOrvidStringConverter Strings;
  Sys::TValue V;
  EXPECT_FALSE(Strings.TryUrlToValue("abc", V, nullptr)) << "strings need their quotes";
  EXPECT_TRUE(Strings.TryUrlToValue("'it's'", V, nullptr)) << "only the outer pair is looked at";
  EXPECT_EQ(V.AsString(), "it's");
  // Between the outer quotes stand four quotes, which make two pairs, and each pair becomes one
  // quote: O''K. Running the step twice would wrongly leave O'K.
  EXPECT_TRUE(Strings.TryUrlToValue("'O''''K'", V, nullptr));
  EXPECT_EQ(V.AsString(), "O''K") << "each doubled quote is un-doubled exactly once";
  EXPECT_FALSE(Strings.TryUrlToValue("'", V, nullptr));
  // The explicit length of 5 is needed because a view built from the pointer alone would end at
  // the zero character.
  EXPECT_FALSE(Strings.TryUrlToValue(std::string_view("'a\0b'", 5), V, nullptr)) << "no text type stores U+0000";

  TOrvidBinaryConverter Binary;
  // Writing always adds the quotes, but reading takes base64 with or without them.
  ASSERT_TRUE(Binary.TryUrlToValue("YWJj", V, nullptr)) << "quotes optional when parsing";
  EXPECT_EQ(V.AsBytes(), (Sys::TBytes{'a', 'b', 'c'}));
  ASSERT_TRUE(Binary.TryUrlToValue("'YWJj'", V, nullptr));
  EXPECT_EQ(V.AsBytes(), (Sys::TBytes{'a', 'b', 'c'}));

  TOrvidInt32Converter Ints;
  // Quotes are not optional for numbers: a quoted 1 is text and is refused.
  EXPECT_FALSE(Ints.TryUrlToValue("'1'", V, nullptr));
  EXPECT_THROW((void)Ints.UrlToValue("1.5"), EConvertFromUrlError);
  EXPECT_EQ(Ints.GetOrvidType(), TOrvidPrimitiveTypes::Instance().Int32Type());
  EXPECT_EQ(TOrvidCharConverter().GetOrvidType(), TOrvidPrimitiveTypes::Instance().StringType());
  EXPECT_THROW((void)Ints.ValueToUrl(Sys::TValue::From("12")), Sys::EInvalidCast) << "the accessor refuses text";
}

TEST(OrvidUrlConverters, EnumerationsByQuotedMemberName) {
  TOrvidEnumType Status;
  Status.SetName("Status");
  Status.AddMember("Active", 1);
  // The member values have gaps, so 2 below matches no member and value and position cannot be
  // confused.
  Status.AddMember("Closed", 5);
  TOrvidEnumConverter Converter(&Status);
  EXPECT_EQ(Converter.GetOrvidType(), &Status);

  Sys::TValue V;
  ASSERT_TRUE(Converter.TryUrlToValue("'Closed'", V, nullptr));
  EXPECT_TRUE(V.IsType<std::int32_t>()) << "an integer, not the enumeration type";
  EXPECT_EQ(V.AsInteger(), 5);
  // Names are matched exactly, unlike the primitive type lookup, which ignores case.
  EXPECT_FALSE(Converter.TryUrlToValue("'active'", V, nullptr)) << "member names are case-sensitive";
  EXPECT_FALSE(Converter.TryUrlToValue("Active", V, nullptr)) << "quotes are required";

  EXPECT_EQ(Converter.ValueToUrl(Sys::TValue::From(std::int32_t(1))), "'Active'");
  // The old content proves that a failed conversion wipes the output, so a caller cannot go on
  // with a previous URL.
  std::string Url = "stale";
  EXPECT_FALSE(Converter.TryValueToUrl(Sys::TValue::From(std::int32_t(2)), Url, nullptr));
  EXPECT_EQ(Url, "") << "the text is cleared first";
}

}  // namespace
