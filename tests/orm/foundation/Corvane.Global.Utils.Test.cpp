/*
 * Exercises the conversion helpers of TUtils, mostly through tables of cases run forward and back:
 * numbers and aliases, bytes and Base64 text, arrays and comma text, dates and ISO text. Reading
 * takes more forms than writing produces, so separate checks cover those forms and the -1 or
 * exception that bad input gives. The GUID tests depend on the clock, so they allow a tolerance or
 * wait for it to move on.
 */
#include "orm/foundation/Corvane.Global.Utils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Exceptions.h"

using namespace Corvane;

namespace {

// Letters act as digits without a zero, so 25 is Z, 26 is AA and 702 = 26 + 26 * 26 is the first
// three-letter name. AS is (0 + 1) * 26 + 18 = 44. As an alias, AS or AT would read as an SQL
// keyword, so it gets a trailing underscore, which AliasToInt takes off again and ABCToInt
// refuses.
TEST(UtilsTest, AliasesRoundTrip) {
  struct Case {
    std::int32_t Value;
    const char* ABC;
    const char* Alias;
  };
  const Case Cases[] = {
      {0, "A", "A"},
      {18, "S", "S"},
      {25, "Z", "Z"},
      {26, "AA", "AA"},
      {27, "AB", "AB"},
      {44, "AS", "AS_"},
      {45, "AT", "AT_"},
      {51, "AZ", "AZ"},
      {52, "BA", "BA"},
      {701, "ZZ", "ZZ"},
      {702, "AAA", "AAA"},
      // Beyond what a 16-bit quotient could hold.
      {1703936, "CRXPA", "CRXPA"},
      {2147483647, "FXSHRXX", "FXSHRXX"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(TUtils::IntToABC(C.Value), C.ABC);
    EXPECT_EQ(TUtils::IntToAlias(C.Value), C.Alias);
    EXPECT_EQ(TUtils::ABCToInt(C.ABC), C.Value);
    EXPECT_EQ(TUtils::AliasToInt(C.Alias), C.Value);
  }
  // Only capital letters count, and FXSHRXY is one past the largest 32-bit value, so it has to
  // give -1 rather than wrap round.
  for (const char* Bad : {"", "a", "1A", "A_", "FXSHRXY"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(TUtils::ABCToInt(Bad), -1);
  }
  EXPECT_EQ(TUtils::AliasToInt(""), -1);
  EXPECT_EQ(TUtils::AliasToInt("_"), -1);
}

// The format is applied to each item before joining, so separators stand only between items and an
// empty list gives empty text.
TEST(UtilsTest, ConcatFormatsEachItem) {
  const std::string Items[] = {"a", "b"};
  EXPECT_EQ(TUtils::ConcatString(Items, ", ", "[%s]"), "[a], [b]");
  EXPECT_EQ(TUtils::ConcatStrings({}, ", ", "%s"), "");
}

std::vector<std::uint8_t> Bytes(std::string_view S) { return {S.begin(), S.end()}; }

TEST(UtilsTest, Base64UsesItsOwnAlphabet) {
  struct Case {
    std::vector<std::uint8_t> Data;
    const char* Text;
  };
  // Values 0 to 9 are written as digits and the capitals follow from 10, unlike standard Base64.
  // The six-bit groups of "abc" are 24, 22, 9 and 35, hence O, M, 9 and Z. The bytes 0xFB 0xEF
  // 0xBE are 62 four times, hence four plus signs.
  const Case Cases[] = {
      {{}, ""},
      {{0}, "00=="},
      {Bytes("abc"), "OM9Z"},
      {Bytes("ab"), "OM8="},
      {{0xFF, 0xFF, 0xFF}, "////"},
      {{0xFB, 0xEF, 0xBE}, "++++"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(TUtils::Encode64(C.Data), C.Text);
    EXPECT_EQ(TUtils::Decode64(C.Text), C.Data);
  }
}

TEST(UtilsTest, Base64DecodingNeverWritesPastItsLength) {
  // The lengths 2, 6 and 9 are not multiples of four, but that alone is not refused: the
  // nine-character text below decodes because it stops early. There the result keeps room for two
  // whole groups, six bytes, and the three that were not reached stay zero.
  for (const char* Bad : {"QQ", "OM9ZOM", "OM9ZOM9=="}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW((void)TUtils::Decode64(Bad), Sys::EAssertionFailed);
  }
  // Decoding stops at the first character outside the alphabet.
  EXPECT_EQ(TUtils::Decode64("OM9Z OM9Z"), std::vector<std::uint8_t>({97, 98, 99, 0, 0, 0}));
}

// Both bounds are inclusive, so an empty array has a high bound below its low bound and gives no
// items.
std::vector<std::string> Items(const Sys::Variant& Array) {
  std::vector<std::string> Result;
  for (int I = Array.LowBound(); I <= Array.HighBound(); ++I) Result.push_back(Array.GetElement(I).AsString());
  return Result;
}

TEST(UtilsTest, VariantArraysAsCommaText) {
  struct Case {
    const char* Why;
    Sys::Variant Array;
    const char* Text;
  };
  // An empty item is written bare when other items surround it, but a lone one needs quotes, since
  // empty text reads back as no items at all. A nested array is first turned into its own comma
  // text and then quoted as one item, so its inner comma does not split the outer list.
  const Case Cases[] = {
      {"blanks are quoted", Sys::VarArrayOf({1, "x y", 2}), "1,\"x y\",2"},
      {"one empty item", Sys::VarArrayOf({""}), "\"\""},
      {"quotes doubled, commas quoted", Sys::VarArrayOf({"a\"b", "c,d", ""}), "\"a\"\"b\",\"c,d\","},
      {"nested arrays nest", Sys::VarArrayOf({Sys::VarArrayOf({1, 2}), "z"}), "\"1,2\",z"},
      {"null elements are empty", Sys::VarArrayOf({Sys::Null(), 1.5}), ",1.5"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TUtils::VariantToString(C.Array), C.Text);
  }
  EXPECT_EQ(TUtils::VariantToString(Sys::Null()), "");
  EXPECT_EQ(TUtils::VariantToString(Sys::Variant(2.5)), "2.5");

  struct ReadCase {
    const char* Text;
    std::vector<std::string> Items;
  };
  // Blanks outside quotes separate items just as commas do, but blanks next to a comma add no
  // extra item. A trailing comma does add an empty one. Inside quotes blanks are kept and a
  // doubled quote stands for one; a missing closing quote ends the item at the end of the text.
  const ReadCase Reads[] = {
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a b", {"a", "b"}},
      {"  \"x \"\"y\"\"\" , z ", {"x \"y\"", "z"}},
      {"\"\"", {""}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const ReadCase& R : Reads) {
    SCOPED_TRACE(R.Text);
    const Sys::Variant V = TUtils::StringToVariantArray(R.Text);
    EXPECT_EQ(V.LowBound(), 0);
    EXPECT_EQ(Items(V), R.Items);
  }
  // Writing then reading gives the items back.
  const Sys::Variant Original = Sys::VarArrayOf({"a b", "", "q\"", "\t"});
  // The tab survives only if writing quotes it, because unquoted it would be skipped as white
  // space.
  EXPECT_EQ(Items(TUtils::StringToVariantArray(TUtils::VariantToString(Original))), Items(Original));
}

// An empty byte array becomes Null, and both Null and an unassigned variant read back as empty, so
// the round trip holds for no data too.
TEST(UtilsTest, BytesOnlyFromByteArraysOrText) {
  EXPECT_TRUE(TUtils::BytesToVariant({}).IsNull());
  EXPECT_TRUE(TUtils::VariantToBytes(Sys::Null()).empty());
  EXPECT_TRUE(TUtils::VariantToBytes(Sys::Variant()).empty());
  const Sys::TBytes Data = {1, 2, 255};
  const Sys::Variant V = TUtils::BytesToVariant(Data);
  EXPECT_EQ(V.VarType(), Sys::varArray | Sys::varByte);
  EXPECT_EQ(V.LowBound(), 0);
  EXPECT_EQ(TUtils::VariantToBytes(V), Data);
  // Text becomes UTF-16LE; another array is refused rather than copied as raw memory.
  EXPECT_EQ(TUtils::VariantToBytes("A\xC3\xA9"), (Sys::TBytes{'A', 0, 0xE9, 0}));
  EXPECT_THROW((void)TUtils::VariantToBytes(Sys::VarArrayOf({1, 2})), Sys::EVariantTypeCastError);
}

TEST(UtilsTest, GuidConversions) {
  // Text is accepted with or without braces and in either case, while writing gives braces and
  // capitals. A byte array is read as the raw GUID image and has to have all 16 bytes. Bad text
  // and a bad length raise different exceptions.
  const Sys::TGUID G = Sys::TGUID::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_TRUE(TUtils::GuidToVariant(EMPTY_GUID).IsNull());
  EXPECT_EQ(TUtils::GuidToVariant(G).AsString(), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(TUtils::VariantToGuid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), G);
  EXPECT_EQ(TUtils::VariantToGuid(TUtils::GuidToVariant(G)), G);
  const auto Image = G.ToBytes();
  EXPECT_EQ(Image[0], 0x3D);  // D1 little-endian
  EXPECT_EQ(TUtils::VariantToGuid(TUtils::BytesToVariant(Image)), G);
  for (const Sys::Variant& Empty : {Sys::Null(), Sys::Variant(), Sys::Variant("")})
    EXPECT_TRUE(TUtils::IsNullGuid(TUtils::VariantToGuid(Empty)));
  EXPECT_THROW((void)TUtils::VariantToGuid("not a guid"), Sys::EConvertError);
  EXPECT_THROW((void)TUtils::VariantToGuid(TUtils::BytesToVariant(Sys::TBytes(15))), Sys::EArgumentException);
}

// The millisecond count since 0001-01-01 that the sequential GUIDs carry, read back from
// where each mode puts it.
std::uint64_t CountAt(const std::uint8_t* Bytes) {
  // The six bytes form a 48-bit number, most significant byte first, which is why comparing the
  // bytes in order also compares the times.
  std::uint64_t Count = 0;
  for (int I = 0; I < 6; ++I) Count = Count << 8 | Bytes[I];
  return Count;
}

TEST(UtilsTest, SequentialGuidsCarryTheClockWhereTheModeSays) {
  const double Now = Sys::Now();
  // Whole days are multiplied as integers and only the fraction of the day is rounded, so the
  // large day count costs no precision in the milliseconds.
  const auto Expected = static_cast<std::int64_t>(std::floor(Now) + 693594) * Sys::MSecsPerDay +
                        std::llround((Now - std::floor(Now)) * Sys::MSecsPerDay);
  const auto AtEnd = TUtils::NewSequentialGuid(TSequentialGuidMode::SequentialAtEnd).ToBytes();
  const auto Binary = TUtils::NewSequentialGuid(TSequentialGuidMode::SequentialAsBinary).ToBytes();
  const Sys::TGUID AsString = TUtils::NewSequentialGuid(TSequentialGuidMode::SequentialAsString);
  // This mode is checked on the text, because the first GUID fields are stored little-endian and
  // the raw bytes are in another order. Position 1 skips the brace and position 10 the first dash:
  // 8 + 4 hex digits are the 48 bits of the count.
  const std::uint64_t FromText =
      std::stoull(AsString.ToString().substr(1, 8) + AsString.ToString().substr(10, 4), nullptr, 16);
  for (std::uint64_t Count : {CountAt(&AtEnd[10]), CountAt(&Binary[0]), FromText}) {
    // The clock is read before the GUIDs are made, so the counts may differ from it; one minute is
    // allowed either way.
    EXPECT_LT(std::llabs(static_cast<std::int64_t>(Count) - Expected), 60000);
  }

  // Taken in later milliseconds, the clock bytes sort in creation order.
  auto First = TUtils::NewSequentialGuid(TSequentialGuidMode::SequentialAtEnd).ToBytes();
  auto Later = First;
  // Several GUIDs can fall in the same millisecond and then carry equal counts, so new ones are
  // drawn until the count changes. Without this the strict comparison could fail.
  while (CountAt(&Later[10]) == CountAt(&First[10]))
    Later = TUtils::NewSequentialGuid(TSequentialGuidMode::SequentialAtEnd).ToBytes();
  EXPECT_LT(CountAt(&First[10]), CountAt(&Later[10]));

  // The comb GUID keeps the low day bits and the milliseconds in its last six bytes.
  const auto Comb = TUtils::NewCombGuid().ToBytes();
  // Bytes 10 and 11 hold the day number modulo 65536 and bytes 12 to 15 the milliseconds since
  // midnight, both most significant byte first.
  EXPECT_EQ((Comb[10] << 8 | Comb[11]), static_cast<int>(static_cast<std::int64_t>(std::floor(Sys::Now())) & 0xFFFF));
  EXPECT_LT(static_cast<std::uint32_t>(Comb[12] << 24 | Comb[13] << 16 | Comb[14] << 8 | Comb[15]), Sys::MSecsPerDay);
}

TEST(UtilsTest, IsoDateTimesAreFixedForms) {
  const double Day = Sys::EncodeDate(2024, 2, 29);
  const double Time = Sys::EncodeTime(13, 5, 9, 42);
  struct Case {
    double Value;
    const char* Text;
  };
  // A zero value is written as empty text, a value without a fraction as a date alone, and one
  // with day zero as a time alone. Milliseconds are padded to three digits, so 42 becomes .042.
  const Case Cases[] = {{0, ""}, {Day, "2024-02-29"}, {Time, "13:05:09.042"}, {Day + Time, "2024-02-29 13:05:09.042"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(TUtils::DateTimeToISO(C.Value), C.Text);
    // A tolerance of 1e-9 days is about 0.09 milliseconds, which absorbs floating-point error but
    // not a lost millisecond.
    EXPECT_NEAR(TUtils::ISOToDateTime(C.Text), C.Value, 1e-9);
  }
  // Reading also takes a one-digit hour with AM or PM, a form that writing does not use.
  EXPECT_NEAR(TUtils::ISOToDateTime("2024-02-29 1:05 PM"), Day + Sys::EncodeTime(13, 5, 0, 0), 1e-9);
  // Refused in turn are a day that February lacks, another field order, the T separator, minute 61
  // and trailing text.
  for (const char* Bad : {"2024-02-30", "29/02/2024", "2024-02-29T13:05", "13:61", "2024-02-29 13:05 x"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW((void)TUtils::ISOToDateTime(Bad), Sys::EConvertError);
  }
}

TEST(UtilsTest, VariantsAndTypedValues) {
  struct Case {
    const char* Why;
    Sys::Variant Input;
    Sys::PTypeInfo Type;
  };
  // A decimal takes the narrowest type that holds it: 12 fits 32 bits, 5000000000 is above
  // 2147483647 and needs 64, and 1.5 needs a Double. An array is kept whole instead of being
  // spread over several values.
  const Case Cases[] = {
      {"a decimal that fits 32 bits is an Integer", Sys::Variant(Sys::TBcd::Parse("12")),
       Sys::TypeInfo<std::int32_t>()},
      {"a whole decimal beyond 32 bits is an Int64", Sys::Variant(Sys::TBcd::Parse("5000000000")),
       Sys::TypeInfo<std::int64_t>()},
      {"a fraction is a Double", Sys::Variant(Sys::TBcd::Parse("1.5")), Sys::TypeInfo<double>()},
      {"a date is a date-time", Sys::Variant(Sys::TDateTime(45000.5)), Sys::TypeInfo<Sys::TDateTime>()},
      {"an SQL time stamp is a date-time", Sys::Variant(Sys::TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 0}),
       Sys::TypeInfo<Sys::TDateTime>()},
      {"a variant array stays one Variant", Sys::VarArrayOf({1, "a"}), Sys::TypeInfo<Sys::Variant>()},
      {"text stays text", Sys::Variant("x"), Sys::TypeInfo<std::string>()},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TUtils::VariantToValue(C.Input).TypeInfo(), C.Type);
  }
  EXPECT_EQ(TUtils::VariantToValue(Sys::Variant(Sys::TBcd::Parse("12"))).AsInteger(), 12);
  EXPECT_DOUBLE_EQ(TUtils::VariantToValue(Sys::Variant(Sys::TSQLTimeStamp{2024, 1, 2, 12, 0, 0, 0})).AsDouble(),
                   Sys::EncodeDateTime(2024, 1, 2, 12, 0, 0, 0));
  EXPECT_TRUE(TUtils::VariantToValue(Sys::Null()).IsEmpty());
  EXPECT_TRUE(TUtils::VariantToValue(Sys::Variant()).IsEmpty());

  // An empty value becomes Null, so an unassigned variant that goes through a typed value comes
  // back as Null. A decimal comes back as text, which keeps its digits exact, and an empty GUID
  // becomes Null as in GuidToVariant.
  EXPECT_TRUE(TUtils::ValueToVariant(Sys::TValue()).IsNull());
  EXPECT_EQ(TUtils::ValueToVariant(Sys::TValue::From(true)).VarType(), Sys::varBoolean);
  EXPECT_EQ(TUtils::ValueToVariant(Sys::TValue::FromDate(45000)).VarType(), Sys::varDate);
  EXPECT_EQ(TUtils::ValueToVariant(Sys::TValue::From(Sys::Variant(Sys::TBcd::Parse("1.25")))).AsString(), "1.25");
  EXPECT_EQ(TUtils::ValueToVariant(Sys::TValue::From(Sys::Variant(Sys::TBcd::Parse("1.25")))).VarType(),
            Sys::varString);
  const Sys::TGUID G = Sys::TGUID::NewGuid();
  EXPECT_EQ(TUtils::ValueToVariant(Sys::TValue::From(G)).AsString(), G.ToString());
  EXPECT_TRUE(TUtils::ValueToVariant(Sys::TValue::From(Sys::TGUID())).IsNull());
  EXPECT_EQ(TUtils::ValueToVariant(Sys::TValue::From(std::int64_t{7})).AsInt64(), 7);
}

}  // namespace
