/*
 * Pins down the bytes of the remote protocol by writing with its functions, comparing with bytes
 * put together in TBytesBuilder, and reading them back. Parameter values pass through
 * EncodeParamValue and DecodeParamValue, column values through EncodeNative and DecodeNative, and
 * the two forms differ, for instance in the zero that ends a text. A reader takes definitions
 * until an end or error item, then rows of as many values as there were definitions. Malformed
 * bytes must raise EDalvetProtocolException, and a value that does not fit its type must raise
 * instead of being rounded. The JSON configuration and the header checks for compression and
 * chunking come last.
 */
#include "remote/Dalvet.Protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "DalvetTestSupport.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Text.h"

using namespace Dalvet;
using Sys::TBytes;
using Sys::Variant;

namespace {

using Dalvet::Testing::TBytesBuilder;

// Runs the given writer on a fresh stream and returns the bytes by value, as the stream ends with
// the call.
TBytes Written(const auto& Write) {
  Sys::TBytesStream Stream;
  Write(Stream);
  return Stream.Bytes();
}

// A stream that hands out at most one byte per read, as a slow network body may.
class TTrickleStream final : public Sys::TBytesStream {
 public:
  using Sys::TBytesStream::TBytesStream;
  // A short read is not the end of the body, so a reader has to repeat until it has its count: a
  // 4-byte length takes four calls here. A count of zero or less asks for nothing.
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    return Sys::TBytesStream::Read(Buffer, Count > 0 ? 1 : 0);
  }
};

// Copies the double as the host stores it in memory, with no conversion of byte order.
TBytes DoubleBytes(double V) {
  TBytes B(8);
  std::memcpy(B.data(), &V, 8);
  return B;
}

}  // namespace

// A request is the SQL text followed by one record per parameter: name, type code, null flag,
// value length, value. No count of parameters is sent, so the list ends where the body ends.
TEST(DalvetProtocol, StatementRequestLayout) {
  const TWireParam Params[] = {
      {"id", Sys::ftInteger, false, EncodeParamValue(Sys::ftInteger, Variant(7))},
      {"gone", Sys::ftInteger, true, TBytes(4, 0)},  // null still carries its 4 value bytes
      {"name", Sys::ftString, false, EncodeParamValue(Sys::ftString, Variant("Zoë"))},
  };
  // The type codes are spelled as numbers, 3 for ftInteger and 1 for ftString, so a renumbered
  // TFieldType fails here. The last Text is a value: the length 4, then the four UTF-8 bytes of
  // "Zoë", without the ending zero that a native column text has.
  const TBytes Expected = TBytesBuilder()
                              .Text("SELECT :id")
                              .Text("id")
                              .U8(3)
                              .U8(0)
                              .I32(4)
                              .I32(7)
                              .Text("gone")
                              .U8(3)
                              .U8(1)
                              .I32(4)
                              .I32(0)
                              .Text("name")
                              .U8(1)
                              .U8(0)
                              .Text("Zoë")
                              .Bytes;
  EXPECT_EQ(Written([&](Sys::TStream& S) { WriteStatementRequest(S, "SELECT :id", Params); }), Expected);

  // An empty SQL text without parameters is a lone int32 0.
  EXPECT_EQ(Written([](Sys::TStream& S) { WriteStatementRequest(S, "", {}); }), TBytesBuilder().I32(0).Bytes);

  // The reader has to follow the written order, SQL text first, since nothing in the bytes marks
  // where the records begin.
  Sys::TBytesStream In(Expected);
  TWireReader Reader(In);
  EXPECT_EQ(Reader.ReadText(), "SELECT :id");
  for (const TWireParam& Want : Params) {
    const std::optional<TWireParam> Got = ReadParamRecord(Reader);
    ASSERT_TRUE(Got);
    EXPECT_EQ(Got->Name, Want.Name);
    EXPECT_EQ(Got->TypeCode, Want.TypeCode);
    EXPECT_EQ(Got->IsNull, Want.IsNull);
    EXPECT_EQ(Got->Value, Want.Value);
  }
  // A body that ends between two records gives an empty optional. One that ends inside a record
  // raises, as a later test shows.
  EXPECT_FALSE(ReadParamRecord(Reader));
}

TEST(DalvetProtocol, ParameterValuesByTypeCode) {
  const TBytes Blob = {0, 1, 0xFF};
  const TBytes WideMemoRaw = TBytesBuilder().Raw(TBytes{'h', 0, 'i', 0, 0, 0, 'x', 0}).Bytes;  // zero unit ends it
  // Code and Bytes are what arrives; Type and Value are what the decoder must report. Code and
  // Type differ just for the two memo codes sent as text.
  struct TCase {
    const char* Why;
    std::uint8_t Code;
    TBytes Bytes;
    Sys::TFieldType Type;
    Variant Value;
  };
  // Currency is scaled and rounded on arrival: 1.23456 times 10000 is 12345.6, which becomes
  // 12346, that is 1.2346. In the raw memos whatever follows the zero is dropped, so "junk" and
  // the 'x' after "hi" do not appear. An empty byte array of a string type is an empty text, since
  // null has its own flag in the record.
  const TCase Cases[] = {
      {"memo sent as text becomes ftMemo", MemoAsTextCode, TBytesBuilder().Raw("long text").Bytes, Sys::ftMemo,
       Variant("long text")},
      {"wide memo sent as text becomes ftWideMemo", WideMemoAsTextCode, TBytesBuilder().Raw("Grüße").Bytes,
       Sys::ftWideMemo, Variant("Grüße")},
      {"wide string travels as UTF-8", Sys::ftWideString, TBytesBuilder().Raw("ä").Bytes, Sys::ftWideString,
       Variant("ä")},
      {"GUID travels as text", Sys::ftGuid, TBytesBuilder().Raw("{0}").Bytes, Sys::ftGuid, Variant("{0}")},
      {"currency: the double times 10000, rounded", Sys::ftCurrency, DoubleBytes(1.23456), Sys::ftCurrency,
       Variant(Sys::Currency::FromScaled(12346))},
      {"blob bytes as they are", Sys::ftBlob, Blob, Sys::ftBlob, Variant(Blob)},
      {"formatted memo is a blob code", Sys::ftFmtMemo, Blob, Sys::ftFmtMemo, Variant(Blob)},
      {"raw memo stops at its zero byte", Sys::ftMemo, TBytesBuilder().Raw("ab").U8(0).Raw("junk").Bytes, Sys::ftMemo,
       Variant("ab")},
      {"raw wide memo stops at its zero unit", Sys::ftWideMemo, WideMemoRaw, Sys::ftWideMemo, Variant("hi")},
      {"native int32", Sys::ftInteger, TBytesBuilder().I32(-5).Bytes, Sys::ftInteger, Variant(-5)},
      {"native Boolean", Sys::ftBoolean, TBytes{1, 0}, Sys::ftBoolean, Variant(true)},
      {"empty string is not null", Sys::ftString, TBytes{}, Sys::ftString, Variant("")},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TDecodedParam P = DecodeParamValue(C.Code, C.Bytes);
    EXPECT_EQ(P.DataType, C.Type);
    EXPECT_EQ(P.Value, C.Value);
    // The kind of the Variant is checked besides its value, so that an int32 has to come back as
    // an int32.
    EXPECT_EQ(P.Value.VarType(), C.Value.VarType());
  }
  // What the client encodes, the server decodes to the same value.
  EXPECT_EQ(
      DecodeParamValue(Sys::ftCurrency, EncodeParamValue(Sys::ftCurrency, Variant(Sys::Currency::FromScaled(12346))))
          .Value,
      Variant(Sys::Currency::FromScaled(12346)));
  EXPECT_EQ(DecodeParamValue(Sys::ftWideMemo, EncodeParamValue(Sys::ftWideMemo, Variant("wide"))).Value,
            Variant("wide"));
  EXPECT_EQ(DecodeParamValue(Sys::ftMemo, EncodeParamValue(Sys::ftMemo, Variant("narrow"))).Value, Variant("narrow"));
}

// Two kinds of failure are kept apart: a wrong length or an unusable type code is a protocol
// error, while a well-formed value outside the target's range is a conversion error.
TEST(DalvetProtocol, ParameterValuesRefuseWhatDoesNotFit) {
  EXPECT_THROW((void)DecodeParamValue(Sys::ftInteger, TBytes{1, 2}), EDalvetProtocolException);
  EXPECT_THROW((void)DecodeParamValue(Sys::ftCurrency, TBytes(4)), EDalvetProtocolException);
  // The eight bytes are a valid double, but 1e300 times 10000 is far beyond what a 64-bit scaled
  // currency holds.
  EXPECT_THROW((void)DecodeParamValue(Sys::ftCurrency, DoubleBytes(1e300)), Sys::EConvertError);
  EXPECT_THROW((void)DecodeParamValue(52, TBytes{}), EDalvetProtocolException);   // past TFieldType
  EXPECT_THROW((void)DecodeParamValue(202, TBytes{}), EDalvetProtocolException);  // no such own code
  EXPECT_THROW((void)DecodeParamValue(Sys::ftADT, TBytes{}), EDalvetProtocolException);
  // The encoding side checks the range too: a Smallint ends at 32767.
  EXPECT_THROW((void)EncodeParamValue(Sys::ftSmallint, Variant(40000)), Sys::EConvertError);
}

// Encodes a value of each listed type, checks the length of the buffer, and decodes it back to an
// equal value.
TEST(DalvetProtocol, NativeBuffersRoundTrip) {
  Sys::TSQLTimeStamp Stamp;
  Stamp.Year = 2024;
  Stamp.Month = 2;
  Stamp.Day = 29;
  Stamp.Hour = 23;
  Stamp.Minute = 59;
  Stamp.Second = 58;
  Stamp.Fractions = 999;
  struct TCase {
    Sys::TFieldType Type;
    Variant Value;
    std::size_t Bytes;  // the buffer's length
  };
  // Column texts carry their terminator: "ab€" is three UTF-16 units and a zero unit, 8 bytes. A
  // decimal travels as text as well, so "-12.345" is 7 characters and a zero, again 8. Memos are
  // blob content and go without one, which makes "wm" 4 bytes.
  const TCase Cases[] = {
      {Sys::ftString, Variant("abc"), 4},      // terminating zero included
      {Sys::ftString, Variant(""), 1},         // an empty text still has a buffer
      {Sys::ftWideString, Variant("ab€"), 8},  // UTF-16LE and a zero unit
      {Sys::ftFMTBcd, Variant(Sys::TBcd::Parse("-12.345")), 8},
      {Sys::ftShortint, Variant(std::int8_t(-3)), 1},
      {Sys::ftByte, Variant(std::uint8_t(250)), 1},
      {Sys::ftSmallint, Variant(std::int16_t(-300)), 2},
      {Sys::ftWord, Variant(std::uint16_t(65000)), 2},
      {Sys::ftInteger, Variant(-70000), 4},
      {Sys::ftLongWord, Variant(std::uint32_t(4000000000u)), 4},
      {Sys::ftLargeint, Variant(std::int64_t(-1) << 40), 8},
      {Sys::ftBoolean, Variant(true), 2},
      {Sys::ftSingle, Variant(1.5f), 4},
      {Sys::ftFloat, Variant(-2.25), 8},
      {Sys::ftCurrency, Variant(Sys::Currency::FromScaled(12345)), 8},
      {Sys::ftDate, Variant(Sys::TDate(45000)), 8},
      {Sys::ftTime, Variant(Sys::TTime(0.5)), 8},
      {Sys::ftDateTime, Variant(Sys::TDateTime(45000.25)), 8},
      {Sys::ftTimeStamp, Variant(Stamp), 16},
      {Sys::ftBytes, Variant(TBytes{9, 8}), 2},
      {Sys::ftBlob, Variant(TBytes{0, 0, 7}), 3},
      {Sys::ftMemo, Variant("memo"), 4},  // blob content: no terminator
      {Sys::ftWideMemo, Variant("wm"), 4},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Sys::FieldTypeName(C.Type));
    const TBytes Buffer = EncodeNative(C.Type, C.Value);
    EXPECT_EQ(Buffer.size(), C.Bytes);
    // NativeSize gives 0 for types whose length depends on the value; where it gives a size, the
    // encoded buffer must have exactly that size.
    if (NativeSize(C.Type) != 0) {
      EXPECT_EQ(NativeSize(C.Type), C.Bytes);
    }
    EXPECT_EQ(DecodeNative(C.Type, Buffer), C.Value);
  }
  // A buffer one byte short, a text that is no decimal, and a type without a native form are all
  // refused.
  EXPECT_THROW((void)DecodeNative(Sys::ftLargeint, TBytes(7)), EDalvetProtocolException);
  EXPECT_THROW((void)DecodeNative(Sys::ftFMTBcd, TBytesBuilder().Raw("1x").U8(0).Bytes), EDalvetProtocolException);
  EXPECT_THROW((void)EncodeNative(Sys::ftCursor, Variant(1)), EDalvetProtocolException);
}

// A value either reaches the column's type unchanged or raises. Whole numbers may change their
// type, as 10.0 does to 10, but a fraction or a digit is not dropped.
TEST(DalvetProtocol, NativeBuffersNeverRoundAValue) {
  struct TCase {
    Sys::TFieldType Type;
    Variant Value;
    Variant Expected;  // Empty: the value does not fit and raises
    const char* Why;
  };
  // The limits are exact ones. A double has 53 bits for its digits, so 2^53 passes as
  // 9007199254740992 while 2^53 + 1 has no double and raises. Currency scaled 15000 is 1.5 and
  // does not fit an integer, whereas the decimal 7.00 does. The sum 0.1 + 0.2 has to show all
  // seventeen digits and not a tidied 0.3.
  const TCase Cases[] = {
      {Sys::ftLargeint, Variant(12.5), {}, "a fraction in an integer column"},
      {Sys::ftLargeint, Variant(10.0), Variant(std::int64_t(10)), "a whole float fits"},
      {Sys::ftLargeint, Variant(1e19), {}, "beyond 64 bits"},
      {Sys::ftLargeint, Variant("42"), Variant(std::int64_t(42)), "integer text"},
      {Sys::ftLargeint, Variant("4.5"), {}, "decimal text"},
      {Sys::ftLargeint, Variant("abc"), {}, "not a number"},
      {Sys::ftInteger, Variant(Sys::TBcd::Parse("7.00")), Variant(7), "a whole decimal"},
      {Sys::ftInteger, Variant(Sys::Currency::FromScaled(15000)), {}, "currency with a fraction"},
      {Sys::ftSmallint, Variant(40000), {}, "out of the narrower range"},
      {Sys::ftBoolean, Variant(std::int64_t(2)), {}, "only 0 and 1 are Booleans"},
      {Sys::ftBoolean, Variant(std::int64_t(1)), Variant(true), "1 is True"},
      {Sys::ftFloat, Variant((std::int64_t(1) << 53) + 1), {}, "an integer without a double of its own"},
      {Sys::ftFloat, Variant(std::int64_t(1) << 53), Variant(9007199254740992.0), "exactly representable"},
      {Sys::ftFMTBcd, Variant(12.5), Variant(Sys::TBcd::Parse("12.5")), "a float in a decimal column"},
      {Sys::ftFMTBcd, Variant(0.1 + 0.2), Variant(Sys::TBcd::Parse("0.30000000000000004")), "all its digits"},
      {Sys::ftWideString, Variant(0.1 + 0.2), Variant("0.30000000000000004"), "a float as text keeps its digits"},
      {Sys::ftGuid,
       Variant(std::span<const std::uint8_t>(Sys::TGUID::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}").ToBytes())),
       Variant("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"), "a GUID stored as 16 bytes"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // An Empty Expected means the encoding must raise. The base class is named because the
    // failures may be of different exception classes.
    if (C.Expected.IsEmpty()) {
      EXPECT_THROW((void)EncodeNative(C.Type, C.Value), Sys::Exception);
      continue;
    }
    // The comparison is made after decoding, so Expected is given in the column's own type: the
    // text "42" comes back as a 64-bit 42.
    EXPECT_EQ(DecodeNative(C.Type, EncodeNative(C.Type, C.Value)), C.Expected);
  }
}

// The server writes the driver's texts, integers and doubles without a Variant: every such
// row value must be the bytes the Variant path gives, and fail where it fails.
TEST(DalvetProtocol, RowValuesOfPlainValuesMatchTheVariantPath) {
  const auto ViaVariant = [](Sys::TFieldType Type, const Variant& Value) {
    TBytes Out{0xAA};  // what stands before must stay
    AppendNativeValue(Out, Type, Value);
    return Out;
  };
  // Runs one direct append and the Variant path on the same value and compares the outcomes. Both
  // start from one byte 0xAA, so the comparison also shows that earlier content of the row is
  // kept.
  const auto Check = [&](Sys::TFieldType Type, const Variant& Value, const auto& Append) {
    TRowBlock Block;
    *Block.Extend(1) = 0xAA;
    bool Raised = false;
    try {
      Append(Block);
    } catch (const Sys::Exception&) {
      Raised = true;
    }
    const TBytes Out(Block.Data(), Block.Data() + Block.Size());
    // A failed append must leave the block as it was, without a half-written length or value after
    // the 0xAA.
    if (Raised) {
      EXPECT_EQ(Out, TBytes{0xAA});
    }
    // ViaVariant decides what is right. If it returns, the bytes must match and the direct append
    // must not have raised; if it raises, control goes to the handler, where the direct append
    // must have raised too.
    try {
      EXPECT_EQ(Out, ViaVariant(Type, Value));
      EXPECT_FALSE(Raised);
    } catch (const Sys::Exception&) {
      EXPECT_TRUE(Raised);
    }
  };
  // The texts cover the turns a UTF-8 to UTF-16 conversion can take: nothing at all, plain ASCII,
  // exactly 16 bytes, two-byte letters, a four-byte character that needs a surrogate pair, a
  // three-byte sequence without its last byte, and a long ASCII run before one accented letter.
  // "12.5" is there for the number types, which must accept or refuse it as the Variant path does.
  const std::string Texts[] = {"",
                               "abc",
                               "sixteen letters!",
                               "Zürich, Kraków",
                               "\xF0\x9F\x98\x80 smile",
                               "broken \xE2\x82 sequence",
                               std::string(40, 'x') + "\xC3\xA9",
                               "12.5"};
  const Sys::TFieldType TextTypes[] = {Sys::ftString,   Sys::ftFixedChar, Sys::ftWideString, Sys::ftFixedWideChar,
                                       Sys::ftWideMemo, Sys::ftMemo,      Sys::ftFMTBcd,     Sys::ftLargeint,
                                       Sys::ftFloat,    Sys::ftDate};
  for (const Sys::TFieldType Type : TextTypes)
    for (const std::string& Text : Texts) {
      SCOPED_TRACE(std::string(Sys::FieldTypeName(Type)) + " " + Text);
      Check(Type, Variant(Text), [&](TRowBlock& Out) { AppendNativeTextValue(Out, Type, Text); });
    }
  // Chosen around the limits of the types: -70000 is below a Smallint, 2^40 is above an int32, and
  // 2^53 + 1 has no double of its own.
  const std::int64_t Integers[] = {0, -70000, std::int64_t(1) << 40, (std::int64_t(1) << 53) + 1, 45000};
  // -2.25 and 45000.5 have fractions that integer types must refuse, and 1e300 is beyond 64 bits
  // and beyond currency.
  const double Doubles[] = {0, -2.25, 45000.5, 1e300};
  const Sys::TFieldType NumberTypes[] = {Sys::ftLargeint, Sys::ftInteger, Sys::ftSmallint, Sys::ftFloat,
                                         Sys::ftCurrency, Sys::ftDate,    Sys::ftDateTime, Sys::ftWideString};
  for (const Sys::TFieldType Type : NumberTypes) {
    for (const std::int64_t Integer : Integers) {
      SCOPED_TRACE(std::string(Sys::FieldTypeName(Type)) + " " + std::to_string(Integer));
      Check(Type, Variant(Integer), [&](TRowBlock& Out) { AppendNativeIntegerValue(Out, Type, Integer); });
    }
    for (const double Double : Doubles) {
      SCOPED_TRACE(std::string(Sys::FieldTypeName(Type)) + " " + std::to_string(Double));
      Check(Type, Variant(Double), [&](TRowBlock& Out) { AppendNativeFloatValue(Out, Type, Double); });
    }
  }
  // A null in a row is the length 0 and nothing else. An empty text stays different from it,
  // because its terminating zero gives it a length of at least 1.
  TRowBlock Null;
  AppendNullValue(Null);
  EXPECT_EQ(TBytes(Null.Data(), Null.Data() + Null.Size()), (TBytes{0, 0, 0, 0}));
}

TEST(DalvetProtocol, FieldDefinitionsAndTheirMarkers) {
  const TWireFieldDef Id{"ID", Sys::ftInteger, 0, 0, true};
  const TWireFieldDef Name{"NAME", Sys::ftWideString, 0, 40, false};
  TBytes Body = Written([&](Sys::TStream& S) {
    TWireWriter W(S);
    WriteFieldDef(W, Id);
    WriteFieldDef(W, Name);
  });
  // A definition is its name as text, a type byte, two int32 and a flag byte, so "ID" takes 4 + 2
  // + 1 + 4 + 4 + 1 = 16 bytes.
  EXPECT_EQ(Body, TBytesBuilder().Text("ID").U8(3).I32(0).I32(0).U8(1).Text("NAME").U8(24).I32(0).I32(40).U8(0).Bytes);

  // Collects definitions until something else turns up, and leaves in Last what ended the list:
  // the end of the body, the end marker or a server error.
  const auto ReadAll = [](const TBytes& Bytes, TWireItem& Last, std::string& Error) {
    Sys::TBytesStream S(Bytes);
    TWireReader R(S);
    std::vector<TWireFieldDef> Defs;
    TWireFieldDef Def;
    while ((Last = ReadFieldDef(R, Def, Error)) == TWireItem::Item) Defs.push_back(Def);
    return Defs;
  };
  TWireItem Last;
  std::string Error;
  EXPECT_EQ(ReadAll(Body, Last, Error), (std::vector<TWireFieldDef>{Id, Name}));
  EXPECT_EQ(Last, TWireItem::EndOfBody);

  // The marker stands where the name length of a further definition would. The int32 0 behind it
  // already belongs to the rows, and reading definitions must stop before it.
  TBytes WithMarker = TBytesBuilder().Raw(Body).I32(FieldDefsEndMarker).I32(0).Bytes;
  EXPECT_EQ(ReadAll(WithMarker, Last, Error).size(), 2u);
  EXPECT_EQ(Last, TWireItem::EndMarker);

  // A server can fail after it has sent good definitions. The two already written are still
  // delivered, and then the error is reported with the class name and message joined by a colon.
  TBytes Failed = TBytesBuilder().Raw(Body).Bytes;
  Sys::TBytesStream Tail;
  TWireWriter W(Tail);
  WriteErrorMarker(W, "ESQLiteException", "no such table: X");
  Failed.insert(Failed.end(), Tail.Bytes().begin(), Tail.Bytes().end());
  EXPECT_EQ(Tail.Bytes(), TBytesBuilder().I32(-2).Text("ESQLiteException: no such table: X").Bytes);
  EXPECT_EQ(ReadAll(Failed, Last, Error).size(), 2u);
  EXPECT_EQ(Last, TWireItem::ServerError);
  EXPECT_EQ(Error, "ESQLiteException: no such table: X");

  EXPECT_THROW(ReadAll(TBytesBuilder().Text("X").U8(52).I32(0).I32(0).U8(0).Bytes, Last, Error),
               EDalvetProtocolException);
}

// A row has no mark of its own: it is one length and value per column, so the reader must be told
// the number of columns. With 2 columns the body splits into the rows 1, null and 2, empty text.
TEST(DalvetProtocol, RowsReadTheirValues) {
  const TBytes Body = TBytesBuilder()
                          .I32(4)
                          .I32(1)
                          .I32(0)  // 1, null
                          .I32(4)
                          .I32(2)
                          .I32(1)
                          .U8(0)  // 2, empty text (its zero byte)
                          .Bytes;
  for (const bool Trickle : {false, true}) {
    SCOPED_TRACE(Trickle ? "one byte per read" : "whole buffer");
    // Both streams are used through the base type, so the reader is the same code in each round
    // and just the size of the reads changes.
    std::unique_ptr<Sys::TBytesStream> S =
        Trickle ? std::make_unique<TTrickleStream>(Body) : std::make_unique<Sys::TBytesStream>(Body);
    TWireReader R(*S);
    std::vector<TWireValue> Row;
    std::string Error;
    ASSERT_EQ(ReadRow(R, 2, Row, Error), TWireItem::Item);
    EXPECT_EQ(DecodeNative(Sys::ftInteger, *Row[0]), Variant(1));
    EXPECT_FALSE(Row[1].has_value());
    ASSERT_EQ(ReadRow(R, 2, Row, Error), TWireItem::Item);
    ASSERT_TRUE(Row[1].has_value());
    EXPECT_EQ(DecodeNative(Sys::ftString, *Row[1]), Variant(""));
    // The end of the body counts as an end when it falls between two rows; inside a row it is an
    // error.
    EXPECT_EQ(ReadRow(R, 2, Row, Error), TWireItem::EndOfBody);
  }
  // Without definitions there are no rows to read, whatever the body holds.
  Sys::TBytesStream S(Body);
  // A row of zero columns would take no bytes, so reporting it as an item would keep a caller's
  // loop running forever.
  TWireReader R(S);
  std::vector<TWireValue> Row;
  std::string Error;
  EXPECT_EQ(ReadRow(R, 0, Row, Error), TWireItem::EndOfBody);
}

// A body that contradicts itself must end in a protocol exception, whatever lengths it claims.
TEST(DalvetProtocol, HostileBodiesFailCleanly) {
  struct TCase {
    const char* Why;
    TBytes Body;
  };
  // The first length claims almost 2 GB where 3 bytes follow. -7 is neither a length nor the -2
  // that opens an error. The third body holds a null for the first of two columns and then ends,
  // and the last has two of the four bytes of a length.
  const TCase Cases[] = {
      {"length far beyond the body", TBytesBuilder().I32(0x7FFFFFF0).Raw("abc").Bytes},
      {"negative length", TBytesBuilder().I32(-7).Bytes},
      {"row cut after its first value", TBytesBuilder().I32(0).Bytes},
      {"partial length", TBytes{1, 0}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TBytesStream S(C.Body);
    TWireReader R(S);
    std::vector<TWireValue> Row;
    std::string Error;
    EXPECT_THROW((void)ReadRow(R, 2, Row, Error), EDalvetProtocolException);
  }
  // A parameter record cut short inside its value, and a name length beyond the body.
  for (const TBytes& Body :
       {TBytesBuilder().Text("p").U8(3).U8(0).I32(4).U8(1).Bytes, TBytesBuilder().I32(1 << 30).Raw("p").Bytes}) {
    // The first body promises a 4-byte value and holds one byte of it; the second promises a name
    // of 2^30 bytes and holds one.
    Sys::TBytesStream S(Body);
    TWireReader R(S);
    EXPECT_THROW((void)ReadParamRecord(R), EDalvetProtocolException);
  }
  // An error marker whose text is cut short still reports the server error.
  Sys::TBytesStream S(TBytesBuilder().I32(-2).I32(100).Raw("short").Bytes);
  TWireReader R(S);
  std::vector<TWireValue> Row;
  // The preset text shows that ReadRow itself clears Error: the marker promises 100 bytes and 5
  // follow, so the failure is still reported, with an empty message.
  std::string Error = "unchanged";
  EXPECT_EQ(ReadRow(R, 1, Row, Error), TWireItem::ServerError);
  EXPECT_EQ(Error, "");
}

TEST(DalvetProtocol, TextsAreUtf8OnBothSides) {
  // Malformed bytes never pass: written and read as U+FFFD.
  const TBytes Body = Written([](Sys::TStream& S) { TWireWriter(S).WriteText("a\xFF"); });
  // The byte 0xFF becomes the three bytes EF BF BD, so the text grows from 2 bytes to 4, and the
  // length in front has to count the replaced text.
  EXPECT_EQ(Body, TBytesBuilder().Text("a\xEF\xBF\xBD").Bytes);
  // Here the malformed byte is in the body itself, so the replacement has to come from the reader.
  Sys::TBytesStream S(TBytesBuilder().Text("b\xC0").Bytes);
  EXPECT_EQ(TWireReader(S).ReadText(), "b\xEF\xBF\xBD");
}

TEST(DalvetProtocol, ConfigurationDocument) {
  const TDalvetConfig Config{3, "SQLite", 300000};
  const TBytes Text = Written([&](Sys::TStream& S) { WriteConfigDocument(S, Config); });
  // The written document is compared as text, which fixes the order of its members and the absence
  // of spaces.
  EXPECT_EQ(std::string(Text.begin(), Text.end()),
            R"({"config":{"version":3,"sqldialect":"SQLite","instancetimeout":300000}})");

  // The reader is more lenient than the writer: members may come in another order and with spaces,
  // and unknown ones are skipped, even when they are nested arrays and objects or null.
  Sys::TStringStream Other(R"( {"extra":[1,{"a":2}], "config": {"instancetimeout": 5000, "x": null,
                               "sqldialect": "PostgreSQL", "version": 4}} )");
  EXPECT_EQ(ReadConfigDocument(Other), (TDalvetConfig{4, "PostgreSQL", 5000}));
}

// The header value is compared as a whole and without regard to case. It is not searched as a
// list, so "gzip, deflate" does not count as a wish for deflate.
TEST(DalvetProtocol, ContentCodingNeedsTheWholeValue) {
  EXPECT_TRUE(AcceptsDeflate("deflate"));
  EXPECT_TRUE(AcceptsDeflate("DEFLATE"));
  EXPECT_FALSE(AcceptsDeflate("gzip, deflate"));
  EXPECT_FALSE(AcceptsDeflate(""));
  EXPECT_TRUE(WantsChunked("Chunked"));
  EXPECT_FALSE(WantsChunked("chunked, trailers"));
}
