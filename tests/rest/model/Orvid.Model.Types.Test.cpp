/*
 * Checks how primitive model types are looked up and how their values turn into literal text and
 * back. The tests go through one shared registry: they fetch a type by name or accessor, then call
 * LiteralToValue or ValueToLiteral, which return a bool for success and fill an out argument. The
 * expected strings pin the exact text, including where a type accepts more than its name suggests
 * or refuses a common notation. The variant type comes last because it has no fixed kind: reading
 * picks the kind from the text, and writing picks the form from the kind held.
 */
#include "rest/model/Orvid.Model.Types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Sys.DateTime.h"

namespace {

using namespace Orvid;

const TOrvidPrimitiveTypes& Types() { return TOrvidPrimitiveTypes::Instance(); }

TEST(OrvidPrimitiveTypes, NamesKindsAndFind) {
  struct TCase {
    const char* Name;
    TXTypeKind Kind;
  };
  const TCase Cases[] = {
      {"Binary", TXTypeKind::xtBinary},     {"Boolean", TXTypeKind::xtBoolean}, {"Byte", TXTypeKind::xtByte},
      {"DateTime", TXTypeKind::xtDateTime}, {"Date", TXTypeKind::xtDate},       {"Double", TXTypeKind::xtDouble},
      {"Int16", TXTypeKind::xtInt16},       {"Int32", TXTypeKind::xtInt32},     {"Int64", TXTypeKind::xtInt64},
      {"SByte", TXTypeKind::xtSByte},       {"String", TXTypeKind::xtText},     {"Time", TXTypeKind::xtTime},
      {"Stream", TXTypeKind::xtStream},     {"Guid", TXTypeKind::xtGuid},       {"Currency", TXTypeKind::xtCurrency},
      {"Variant", TXTypeKind::xtVariant},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The lookup hands back a plain pointer, null for an unknown name. The next check must
    // therefore be an ASSERT, because the lines after it dereference the result.
    TOrvidPrimitiveType* Type = Types().Find(C.Name);
    ASSERT_NE(Type, nullptr);
    EXPECT_EQ(Type->GetName(), C.Name);
    EXPECT_EQ(Type->QualifiedName(), C.Name);
    EXPECT_EQ(Type->GetTypeKind(), C.Kind);
    EXPECT_FALSE(Type->IsCollection());
  }
  // Lookup ignores case and returns the very object the accessor gives, so types can be compared
  // by address. It neither strips a namespace nor trims blanks.
  EXPECT_EQ(Types().Find("DATETIME"), Types().DateTimeType());
  EXPECT_EQ(Types().Find("int32"), Types().Int32Type());
  EXPECT_EQ(Types().Find("System.String"), nullptr);
  EXPECT_EQ(Types().Find(" String"), nullptr);
  EXPECT_EQ(Types().Find(""), nullptr);
  EXPECT_EQ(&TOrvidPrimitiveTypes::Instance(), &Types());
}

TEST(OrvidPrimitiveTypes, QuoteAndUnquote) {
  // The inner quote is not doubled here. The URL string converter does double it, so the two must
  // not be swapped.
  EXPECT_EQ(LiteralQuote("it's"), "'it's'");
  EXPECT_EQ(LiteralQuote(""), "''");
  struct TCase {
    const char* Text;
    bool Ok;
    const char* After;
  };
  // Unquoting needs an opening and a closing quote that are two separate characters, so a lone
  // quote fails. On failure the text stays as it was, and doubled quotes inside are left doubled.
  const TCase Cases[] = {{"'abc'", true, "abc"}, {"''", true, ""},        {"'", false, "'"},
                         {"abc", false, "abc"},  {"'abc", false, "'abc"}, {"'it''s'", true, "it''s"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // The helper edits its argument in place, so each row works on its own copy.
    std::string Text = C.Text;
    EXPECT_EQ(LiteralUnquote(Text), C.Ok);
    EXPECT_EQ(Text, C.After);
  }
}

TEST(OrvidPrimitiveTypes, IntegerAndBooleanLiterals) {
  std::int32_t I = 0;
  // The 16-bit type shares the 32-bit native value, and the range of 16 bits is not enforced.
  EXPECT_TRUE(Types().Int16Type()->LiteralToValue("70000", I)) << "no narrowing to 16 bits";
  EXPECT_EQ(I, 70000);
  EXPECT_TRUE(Types().Int32Type()->LiteralToValue("-2147483648", I));
  EXPECT_EQ(I, INT32_MIN);
  // One above the largest 32-bit value fails instead of wrapping. Empty text, a fraction, a
  // leading blank and a hex prefix are refused too, so the whole text must be a plain decimal
  // integer.
  for (const char* Bad : {"2147483648", "", "1.0", " 1", "0x10", "abc"})
    EXPECT_FALSE(Types().Int32Type()->LiteralToValue(Bad, I)) << Bad;

  std::int64_t L = 0;
  EXPECT_TRUE(Types().Int64Type()->LiteralToValue("5000000000", L));
  EXPECT_EQ(L, 5000000000);
  // One more than the largest signed 64-bit value: overflow is reported as failure.
  EXPECT_FALSE(Types().Int64Type()->LiteralToValue("9223372036854775808", L));

  std::uint8_t B = 0;
  // Unlike the 32-bit type, a byte wraps silently: 300 - 256 = 44, and the call still reports
  // success.
  EXPECT_TRUE(Types().ByteType()->LiteralToValue("300", B));
  EXPECT_EQ(B, 44) << "low 8 bits of the 32-bit value";
  std::int8_t S = 0;
  EXPECT_TRUE(Types().SByteType()->LiteralToValue("-1", S));
  EXPECT_EQ(S, -1);
  std::string Text;
  EXPECT_TRUE(Types().ByteType()->ValueToLiteral(255, Text));
  EXPECT_EQ(Text, "255");
  EXPECT_TRUE(Types().SByteType()->ValueToLiteral(-128, Text));
  EXPECT_EQ(Text, "-128");

  bool Flag = false;
  // Reading a boolean ignores case but takes words only, so the digit 1 is refused. Writing gives
  // lower case.
  EXPECT_TRUE(Types().BooleanType()->LiteralToValue("TRUE", Flag));
  EXPECT_TRUE(Flag);
  EXPECT_TRUE(Types().BooleanType()->LiteralToValue("False", Flag));
  EXPECT_FALSE(Flag);
  EXPECT_FALSE(Types().BooleanType()->LiteralToValue("1", Flag));
  EXPECT_TRUE(Types().BooleanType()->ValueToLiteral(true, Text));
  EXPECT_EQ(Text, "true");
}

TEST(OrvidPrimitiveTypes, NumberCurrencyDateGuidAndBinaryLiterals) {
  double D = 0;
  EXPECT_TRUE(Types().DoubleType()->LiteralToValue("1.5e3", D));
  EXPECT_EQ(D, 1500);
  // The point is the only decimal separator accepted, whatever a user's locale would use.
  EXPECT_FALSE(Types().DoubleType()->LiteralToValue("1,5", D));
  std::string Text;
  EXPECT_TRUE(Types().DoubleType()->ValueToLiteral(0.1, Text));
  EXPECT_EQ(Text, "0.1");
  // The shortest text that reads back as the same double.
  const struct {
    // The rows cover the limits of the format: an exponent is written with a capital E and no plus
    // sign, 1e15 already uses one, and 0.0001 does not. Negative zero loses its sign in the text,
    // yet the read-back check holds because -0.0 == 0.0.
    double Value;
    const char* Literal;
  } Doubles[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), "5E-324"},
      {-1234.5, "-1234.5"},
      {1e15, "1E15"},
      {123456789012345680.0, "1.2345678901234568E17"},
      {0.0001, "0.0001"},
      {-0.0, "0"},
  };
  for (const auto& C : Doubles) {
    SCOPED_TRACE(C.Literal);
    ASSERT_TRUE(Types().DoubleType()->ValueToLiteral(C.Value, Text));
    EXPECT_EQ(Text, C.Literal);
    double Back = 0;
    ASSERT_TRUE(Types().DoubleType()->LiteralToValue(Text, Back));
    EXPECT_EQ(Back, C.Value);
  }

  Sys::Currency C;
  EXPECT_TRUE(Types().CurrencyType()->LiteralToValue("12.5", C));
  // Currency is a scaled integer with four decimal places: 12.5 * 10000 = 125000.
  EXPECT_EQ(C.Scaled, 125000);
  EXPECT_FALSE(Types().CurrencyType()->LiteralToValue("12,5", C));
  // Thousands separators are refused as well, so no text with a comma can be mistaken for another
  // amount.
  EXPECT_FALSE(Types().CurrencyType()->LiteralToValue("1,012.5", C));
  EXPECT_TRUE(Types().CurrencyType()->ValueToLiteral(Sys::Currency::FromScaled(125000), Text));
  EXPECT_EQ(Text, "12.5");
  EXPECT_EQ(Types().CurrencyType()->FormatSettings().DecimalSeparator, '.');

  // 2024 is a leap year, so 29 February is a real day. The last date check below uses 30 February,
  // which must fail rather than roll over into March.
  const double Moment = Sys::EncodeDateTime(2024, 2, 29, 13, 45, 7, 0);
  EXPECT_TRUE(Types().DateTimeType()->ValueToLiteral(Moment, Text));
  EXPECT_EQ(Text, "2024-02-29T13:45:07");
  EXPECT_TRUE(Types().DateTimeType()->LiteralToValue(Text, D));
  // The value counts days, so the tolerance of 1e-9 is under a tenth of a millisecond. It allows
  // for rounding when the fraction of the day is rebuilt from the text.
  EXPECT_NEAR(D, Moment, 1e-9);
  // The date and time types each write only their own half of the same moment.
  EXPECT_TRUE(Types().DateType()->ValueToLiteral(Moment, Text));
  EXPECT_EQ(Text, "2024-02-29");
  EXPECT_TRUE(Types().TimeType()->ValueToLiteral(Moment, Text));
  EXPECT_EQ(Text, "13:45:07");
  EXPECT_FALSE(Types().DateType()->LiteralToValue("2024-02-30", D));

  Sys::TGUID G;
  EXPECT_TRUE(Types().GuidType()->ValueToLiteral(Sys::TGUID{}, Text));
  EXPECT_EQ(Text, "00000000-0000-0000-0000-000000000000");
  // Braces and lower case are accepted on input, but output has neither, so a GUID's text need not
  // survive a round trip unchanged.
  EXPECT_TRUE(Types().GuidType()->LiteralToValue("{6f9619ff-8b86-d011-b42d-00c04fc964ff}", G));
  EXPECT_TRUE(Types().GuidType()->ValueToLiteral(G, Text));
  EXPECT_EQ(Text, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_FALSE(Types().GuidType()->LiteralToValue("6f9619ff", G));

  Sys::TBytes Bytes;
  EXPECT_TRUE(Types().BinaryType()->ValueToLiteral({'a', 'b', 'c'}, Text));
  EXPECT_EQ(Text, "YWJj");
  // Success here does not mean that the text was valid base64. The next call must still yield
  // exactly three bytes, so nothing from this one may remain in the buffer.
  EXPECT_TRUE(Types().BinaryType()->LiteralToValue("!!not base64!!", Bytes)) << "any text is accepted";
  EXPECT_TRUE(Types().BinaryType()->LiteralToValue("YWJj", Bytes));
  EXPECT_EQ(Bytes, (Sys::TBytes{'a', 'b', 'c'}));
}

TEST(OrvidPrimitiveTypes, VariantLiteralsToValues) {
  struct TCase {
    const char* Text;
    bool Ok;
    Sys::TVarType Kind;
    Sys::Variant Expected;
  };
  // The text alone decides the kind: 42 fits 32 bits and becomes an integer, 5000000000 does not
  // and becomes an int64, and a point makes a double. The word null must be lower case, and bare
  // text without quotes is refused.
  const TCase Cases[] = {
      {"null", true, Sys::varNull, Sys::Variant::Null()},
      {"NULL", false, Sys::varEmpty, Sys::Variant()},
      {"true", true, Sys::varBoolean, Sys::Variant(true)},
      {"42", true, Sys::varInteger, Sys::Variant(42)},
      {"5000000000", true, Sys::varInt64, Sys::Variant(std::int64_t(5000000000))},
      {"1.5", true, Sys::varDouble, Sys::Variant(1.5)},
      {"'abc'", true, Sys::varString, Sys::Variant("abc")},
      {"abc", false, Sys::varEmpty, Sys::Variant()},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Sys::Variant V;
    ASSERT_EQ(Types().VariantType()->LiteralToValue(C.Text, V), C.Ok);
    // For refused text only the return value is checked; what the variant then holds is left open.
    if (!C.Ok) continue;
    EXPECT_EQ(V.VarType(), C.Kind);
    EXPECT_TRUE(V == C.Expected);
  }
}

TEST(OrvidPrimitiveTypes, VariantValuesToLiterals) {
  struct TCase {
    Sys::Variant Value;
    bool Ok;
    const char* Text;
    const char* Why;
  };
  // The unsigned row has all 32 bits set, which reads as -1 when signed. The currency row divides
  // by 10000, so 12345 becomes 1.2345. An empty variant and a null one both give null, so that
  // difference is lost in the text.
  const TCase Cases[] = {
      {Sys::Variant(), true, "null", "empty"},
      {Sys::Variant::Null(), true, "null", "null"},
      {Sys::Variant(std::uint8_t(200)), true, "200", "byte"},
      {Sys::Variant(std::uint32_t(4294967295u)), true, "-1", "32-bit unsigned taken as signed"},
      {Sys::Variant(std::int64_t(-5000000000)), true, "-5000000000", "int64"},
      {Sys::Variant(2.5), true, "2.5", "double"},
      {Sys::Variant(Sys::Currency::FromScaled(12345)), true, "1.2345", "currency"},
      {Sys::Variant(false), true, "false", "boolean"},
      {Sys::Variant("it's"), true, "'it's'", "inner quote unchanged"},
      {Sys::Variant(Sys::TDateTime(45000.5)), false, "", "dates have no literal"},
      {Sys::VarArrayOf({1, 2}), false, "", "arrays have no literal"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    std::string Text;
    EXPECT_EQ(Types().VariantType()->ValueToLiteral(C.Value, Text), C.Ok);
    // The text is compared only when a literal was produced, so the Text column means nothing in
    // refused rows.
    if (C.Ok) {
      EXPECT_EQ(Text, C.Text);
    }
  }
}

}  // namespace
