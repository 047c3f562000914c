// Encoding and decoding of the remote database protocol's bodies.
#include "remote/Dalvet.Protocol.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "core/Trelk.SysUtils.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Text.h"

namespace Dalvet {

// Turns statement requests, field definitions, rows, error reports and the configuration document
// into bytes and back. A row value starts as a variant or a plain number or text, takes its type's
// native form and goes out behind an int32 length, into a byte vector or a TRowBlock. On the way
// in, TWireReader collects lengths and bytes from the stream, and DecodeNative checks them before
// building a variant. Statement parameters go through EncodeParamValue and DecodeParamValue, whose
// layouts differ from row values for several types. Numbers are copied straight from memory, so a
// big-endian host would put them on the wire reversed.
static_assert(std::endian::native == std::endian::little, "the wire layout is written from memory as little-endian");

namespace {

// Bytes read at once while a length is not yet backed by data.
constexpr std::size_t ReadPieceBytes = 64 * 1024;

// Only a view: the bytes belong to Text's owner, which has to live until the write is done.
// WriteText therefore keeps its cleaned copy in a named local.
std::span<const std::uint8_t> AsBytes(std::string_view Text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
}

// Lengths travel as int32, so 2147483647 bytes is the largest value that passes. Casting a larger
// size without this check would give a wrong or negative length, which a reader could take for a
// marker.
std::int32_t CheckedLength(std::size_t Size) {
  if (Size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EDalvetProtocolException(Sys::Format("A value of %d bytes does not fit the wire format", Size));
  return static_cast<std::int32_t>(Size);
}

[[noreturn]] void RaiseTruncated(std::string_view What) {
  throw EDalvetProtocolException(Sys::Format("Remote database message ends inside %s", What));
}

[[noreturn]] void RaiseNegativeLength(std::int32_t Length, std::string_view What) {
  throw EDalvetProtocolException(Sys::Format("Invalid length %d of %s", Length, What));
}

// Text up to its first zero byte (the terminator of a native text buffer).
std::string_view UntilZero(std::span<const std::uint8_t> Bytes) noexcept {
  const auto* Begin = reinterpret_cast<const char*>(Bytes.data());
  // Without a zero byte End is the end of Bytes and the whole buffer counts as text. The result
  // still points into Bytes.
  const auto End = std::find(Bytes.begin(), Bytes.end(), std::uint8_t{0});
  return {Begin, static_cast<std::size_t>(End - Bytes.begin())};
}

// Count more bytes at the end of Out, for the caller to fill.
std::uint8_t* Extend(Sys::TBytes& Out, std::size_t Count) {
  // The old size is kept as an offset because resize may move the buffer. The returned pointer
  // holds only until Out grows again.
  const std::size_t At = Out.size();
  Out.resize(At + Count);
  return Out.data() + At;
}

void AppendUtf8Terminated(Sys::TBytes& Out, std::string_view Text) {
  // Valid text, the usual case, is appended without an intermediate copy; anything else is
  // repaired first, so that the bytes on the wire are UTF-8 either way.
  if (Sys::IsValidUtf8(Text)) {
    Out.insert(Out.end(), Text.begin(), Text.end());
  } else {
    const std::string Clean = Sys::SanitizeUtf8(Text);
    Out.insert(Out.end(), Clean.begin(), Clean.end());
  }
  Out.push_back(0);
}

// The most bytes Text can take as UTF-16 (a unit per byte, malformed sequences included).
constexpr std::size_t MostUtf16Bytes(std::string_view Text, bool Terminated) noexcept {
  // Two bytes per input byte is enough in each case: an ASCII byte becomes one unit, a two or
  // three byte sequence one unit, and a four byte sequence two units (4 bytes, where 8 are
  // reserved).
  return 2 * Text.size() + (Terminated ? 2 : 0);
}

// Writes Text as UTF-16LE at To, which has room for MostUtf16Bytes, in one pass: runs of
// ASCII eight characters at a time, the rest character by character (a malformed sequence,
// which never takes an ASCII byte with it, as U+FFFD), and a zero unit when Terminated. The
// bytes written.
std::size_t WriteUtf16Within(std::uint8_t* To, std::string_view Text, bool Terminated) noexcept {
  std::uint8_t* const Begin = To;
  const auto Widen4 = [](std::uint32_t Chars, std::uint8_t* At) {
    // Spreads four characters over four 16-bit units without a loop. For "ABCD", Chars is
    // 0x44434241; this line gives 0x0000444300004241 and the next 0x0044004300420041, which lies
    // in memory as 41 00 42 00 43 00 44 00.
    std::uint64_t Units = (Chars | (std::uint64_t{Chars} << 16)) & 0x0000FFFF0000FFFFu;
    Units = (Units | (Units << 8)) & 0x00FF00FF00FF00FFu;
    std::memcpy(At, &Units, sizeof Units);
  };
  for (std::size_t Pos = 0; Pos < Text.size();) {
    for (std::uint64_t Eight; Pos + 8 <= Text.size(); Pos += 8, To += 16) {
      std::memcpy(&Eight, Text.data() + Pos, sizeof Eight);
      // A set top bit in one of the eight bytes means a character beyond ASCII. The block is then
      // left unwritten, and the code below takes one character before the loop tries eight bytes
      // again.
      if ((Eight & 0x8080808080808080u) != 0) break;
      // The low half of Eight holds the first four characters, as the host is little-endian; the
      // high half follows eight output bytes later.
      Widen4(static_cast<std::uint32_t>(Eight), To);
      Widen4(static_cast<std::uint32_t>(Eight >> 32), To + 8);
    }
    if (Pos == Text.size()) break;
    if (static_cast<unsigned char>(Text[Pos]) < 0x80) {
      *To++ = static_cast<std::uint8_t>(Text[Pos++]);
      *To++ = 0;
      continue;
    }
    // DecodeUtf8 moves Pos past what it consumed, which is what lets the outer loop, having no
    // step of its own, come to an end.
    const char32_t C = Sys::DecodeUtf8(Text, Pos);  // malformed: U+FFFD
    const auto Put = [&To](char32_t U) {
      *To++ = static_cast<std::uint8_t>(U & 0xFF);
      *To++ = static_cast<std::uint8_t>(U >> 8);
    };
    if (C < 0x10000) {
      Put(C);
    } else {
      // Characters from U+10000 up take a surrogate pair, high half first. For U+1F600 the
      // remainder is 0xF600, so the units are 0xD83D and 0xDE00.
      Put(0xD800 + ((C - 0x10000) >> 10));
      Put(0xDC00 + ((C - 0x10000) & 0x3FF));
    }
  }
  if (Terminated) {
    *To++ = 0;
    *To++ = 0;
  }
  return static_cast<std::size_t>(To - Begin);
}

void AppendUtf16(Sys::TBytes& Out, std::string_view Text, bool Terminated) {
  const std::size_t At = Out.size();
  // Grows to the upper bound, writes, then shrinks to the bytes really written. The text is thus
  // decoded once, with no counting pass before it.
  Out.resize(At + MostUtf16Bytes(Text, Terminated));
  Out.resize(At + WriteUtf16Within(Out.data() + At, Text, Terminated));
}

// UTF-16LE text up to its first zero unit.
std::string Utf16Text(std::span<const std::uint8_t> Bytes) {
  // End steps by whole units, so a zero byte that is half of a character does not stop it. In 41
  // 00 00 00 it stops at 2 and the text is "A".
  std::size_t End = 0;
  while (End + 1 < Bytes.size() && (Bytes[End] != 0 || Bytes[End + 1] != 0)) End += 2;
  if (End + 1 >= Bytes.size()) End = Bytes.size();  // no terminator: every byte counts
  return Sys::Utf16BytesToUtf8(Bytes.first(End), false);
}

template <class T>
void AppendRaw(Sys::TBytes& Out, T Value) {
  // Copied bytewise because the place in Out need not be aligned for T. The width on the wire is
  // the width of the argument's type, so callers cast to the exact type the field needs.
  std::memcpy(Extend(Out, sizeof(T)), &Value, sizeof(T));
}

template <class T>
T FromRaw(std::span<const std::uint8_t> Bytes) {
  // Does not look at the size: Bytes must hold at least sizeof(T) bytes. DecodeNative ensures that
  // through CheckNative, and the currency parameter has its own test.
  T Value;
  std::memcpy(&Value, Bytes.data(), sizeof(T));
  return Value;
}

// Values are converted to a field's type only when nothing is lost: a value that the
// type cannot hold raises instead of being rounded or cut.
[[noreturn]] void RaiseDoesNotFit(const Sys::Variant& Value, Sys::TFieldType Type) {
  throw Sys::EConvertError(
      Sys::Format("Value %s does not fit a field of type %s", Sys::VarToStr(Value), Sys::FieldTypeName(Type)));
}

bool IsFloatKind(Sys::TVarType Kind) noexcept {
  return Kind == Sys::varSingle || Kind == Sys::varDouble || Kind == Sys::varDate;
}

// The shortest text that reads back as the same double.
std::string ShortestText(double Value) {
  char Text[64];
  // The shortest form of a double takes at most 24 characters, such as -2.2250738585072014e-308,
  // so the buffer suffices and the error code needs no look.
  const auto Result = std::to_chars(Text, Text + sizeof Text, Value);
  return std::string(Text, Result.ptr);
}

// The whole number a variant stands for, or EConvertError. Each kind is tested for a lost fraction
// or range in its own way, and the narrower integer types build on this through Narrow.
std::int64_t ExactInt64(const Sys::Variant& Value, Sys::TFieldType Type) {
  switch (Value.VarType()) {
    case Sys::varSingle:
    case Sys::varDouble:
    case Sys::varDate: {
      const double D = Value.AsDouble();
      // 2^63 is the first double beyond the range; every double below it in size is exact.
      if (!(D >= -9223372036854775808.0 && D < 9223372036854775808.0) || std::trunc(D) != D)
        RaiseDoesNotFit(Value, Type);
      return static_cast<std::int64_t>(D);
    }
    case Sys::varCurrency: {
      const Sys::Currency C = Value.AsCurrency();
      // A currency is an integer count of fractions of a unit, so a remainder means a fractional
      // part: 12.50 is refused, 12.00 gives 12.
      if (C.Scaled % Sys::Currency::Scale != 0) RaiseDoesNotFit(Value, Type);
      return C.Scaled / Sys::Currency::Scale;
    }
    case Sys::varFMTBcd:
    case Sys::varString: {
      std::int64_t Whole;
      const std::string* Text = Value.TextPtr();
      // Plain integer text takes the short way. Other text, such as "12.0", is parsed as a decimal
      // below and still passes when its value is whole.
      if (Text != nullptr && Trelk::TryStrToInt64(*Text, Whole)) return Whole;
      Sys::TBcd Bcd;
      if (Text == nullptr)
        Bcd = Value.AsBcd();
      else if (!Sys::TBcd::TryParse(*Text, Bcd))
        RaiseDoesNotFit(Value, Type);
      try {
        Whole = Bcd.ToInt64();
      } catch (const Sys::EConvertError&) {
        // Replaces the conversion's own error, so that the message names the value and the field
        // type as the other refusals do.
        RaiseDoesNotFit(Value, Type);
      }
      // Converting back and comparing exposes a fraction that ToInt64 dropped or rounded: 12.5
      // cannot equal any whole number and is refused.
      if (!(Sys::TBcd::FromInt64(Whole) == Bcd)) RaiseDoesNotFit(Value, Type);
      return Whole;
    }
    default: return Value.AsInt64();  // integers and Booleans; anything else raises there
  }
}

// An integer of a narrower type, range-checked.
template <class T>
T Narrow(const Sys::Variant& Value, Sys::TFieldType Type) {
  // Every type this is used with, up to 32 bits unsigned, lies inside the int64 range, so both
  // bounds can be compared as int64. For a byte field 255 passes, while 256 and -1 raise.
  const std::int64_t Wide = ExactInt64(Value, Type);
  if (Wide < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      Wide > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    RaiseDoesNotFit(Value, Type);
  return static_cast<T>(Wide);
}

double ExactDouble(const Sys::Variant& Value, Sys::TFieldType Type) {
  const Sys::TVarType Kind = Value.VarType();
  if (IsFloatKind(Kind)) return Value.AsDouble();
  // For 64-bit integers the double is cast back and compared. 9007199254740993 becomes
  // 9007199254740992 and is refused. The range tests come first because casting a double outside
  // the integer's range is undefined; the largest int64 rounds up to 2^63 and is stopped there.
  const double D = Value.AsDouble();
  if (Kind == Sys::varInt64 || Kind == Sys::varUInt64) {
    // Integers beyond 2^53 may have no double of their own.
    const bool Exact = Kind == Sys::varInt64
                           ? D >= -9223372036854775808.0 && D < 9223372036854775808.0 &&
                                 static_cast<std::int64_t>(D) == Value.AsInt64()
                           : D < 18446744073709551616.0 && static_cast<std::uint64_t>(D) == Value.AsUInt64();
    if (!Exact) RaiseDoesNotFit(Value, Type);
  }
  return D;
}

bool ExactBoolean(const Sys::Variant& Value, Sys::TFieldType Type) {
  // Booleans and strings are left to the variant's own conversion. Other kinds must be exactly 0
  // or 1, so 2 raises instead of counting as true.
  if (Value.VarType() == Sys::varBoolean || Value.VarType() == Sys::varString) return Value.AsBoolean();
  const std::int64_t Number = ExactInt64(Value, Type);
  if (Number != 0 && Number != 1) RaiseDoesNotFit(Value, Type);
  return Number == 1;
}

Sys::TBcd ExactBcd(const Sys::Variant& Value) {
  if (Value.VarType() == Sys::varSingle || Value.VarType() == Sys::varDouble) {
    const double D = Value.AsDouble();
    if (!std::isfinite(D)) RaiseDoesNotFit(Value, Sys::ftFMTBcd);
    // Goes through the shortest text so that the decimal is the number a user would write: the
    // double 0.1 becomes 0.1, not the long binary expansion behind it. Infinities and NaN have no
    // decimal and were refused above.
    return Sys::TBcd::Parse(ShortestText(D));
  }
  return Value.AsBcd();
}

std::string ExactText(const Sys::Variant& Value) {
  if (Value.VarType() == Sys::varDouble) return ShortestText(Value.AsDouble());
  if (Value.VarType() == Sys::varString) return *Value.TextPtr();
  return Value.AsString();
}

// The text of a value without copying one that already is text; Scratch holds any other.
std::string_view TextOf(const Sys::Variant& Value, std::string& Scratch) {
  // The view points into Value or into Scratch, so both must outlive its use. Callers declare
  // Scratch next to the call for that reason.
  if (const std::string* Text = Value.TextPtr()) return *Text;
  Scratch = ExactText(Value);
  return Scratch;
}

std::string GuidText(const Sys::Variant& Value) {
  // A GUID may come as raw bytes, which must be exactly 16, or as another kind, whose text is
  // passed on without a check of its form.
  if (Value.VarType() == (Sys::varArray | Sys::varByte)) {
    const Sys::TBytes Bytes = Value.AsBytes();
    if (Bytes.size() != 16) RaiseDoesNotFit(Value, Sys::ftGuid);
    return Sys::TGUID::FromBytes(Bytes).ToString();
  }
  return Value.AsString();
}

bool IsMemoType(Sys::TFieldType Type) noexcept {
  return Type == Sys::ftMemo || Type == Sys::ftFmtMemo || Type == Sys::ftOraClob;
}

// Blob codes whose parameter value bytes are the blob itself.
bool IsBlobParamCode(std::uint8_t Code) noexcept {
  // ftMemo and ftWideMemo are left out on purpose of the callers: as parameters they carry a
  // terminator and have cases of their own in EncodeParamValue. IsBlobType adds them for row
  // values.
  switch (Code) {
    case Sys::ftBlob:
    case Sys::ftGraphic:
    case Sys::ftFmtMemo:
    case Sys::ftParadoxOle:
    case Sys::ftDBaseOle:
    case Sys::ftTypedBinary:
    case Sys::ftOraBlob:
    case Sys::ftOraClob: return true;
    default: return false;
  }
}

void AppendBlob(Sys::TBytes& Out, const Sys::Variant& Value) {
  // Array bytes go out unchanged, and text goes out as its bytes without repair or terminator; the
  // length in front of the value is what marks its end.
  if (Value.IsArray()) {
    const Sys::TBytes Bytes = Value.AsBytes();
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    return;
  }
  std::string Scratch;  // a number or a date stored in a blob column travels as its text
  const std::string_view Text = TextOf(Value, Scratch);
  Out.insert(Out.end(), Text.begin(), Text.end());
}

template <class F>
Sys::TBytes Appended(const F& Append) {
  Sys::TBytes Result;
  Append(Result);
  return Result;
}

// A row value: an int32 length, then what Append adds to Out; Out is left as it was when
// Append raises or its bytes do not fit.
template <class F>
void AppendSized(Sys::TBytes& Out, const F& Append) {
  const std::size_t LengthAt = Out.size();
  // Holds the place of the length, which is known only once Append has run, and is overwritten at
  // the end.
  AppendRaw(Out, std::int32_t{0});
  std::int32_t Length;
  try {
    Append(Out);
    Length = CheckedLength(Out.size() - LengthAt - sizeof(std::int32_t));
  } catch (...) {
    // Cuts off the placeholder and whatever part of the value was written, so that earlier values
    // in Out stay readable after an error.
    Out.resize(LengthAt);
    throw;
  }
  std::memcpy(Out.data() + LengthAt, &Length, sizeof Length);
}

}  // namespace

// --- Writer ------------------------------------------------------------------------------

void TWireWriter::WriteInt32(std::int32_t Value) { FStream.WriteBuffer(&Value, sizeof Value); }

void TWireWriter::WriteUInt8(std::uint8_t Value) { FStream.WriteBuffer(&Value, 1); }

void TWireWriter::WriteBytes(std::span<const std::uint8_t> Bytes) {
  // An empty span may carry a null pointer, so the stream is not called for it.
  if (!Bytes.empty()) FStream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
}

// Text goes out as a length in bytes, not characters, then UTF-8 without a terminator: "é" is sent
// as 02 00 00 00 C3 A9.
void TWireWriter::WriteText(std::string_view Text) {
  if (Sys::IsValidUtf8(Text)) {
    WriteSizedBytes(AsBytes(Text));
    return;
  }
  const std::string Clean = Sys::SanitizeUtf8(Text);
  WriteSizedBytes(AsBytes(Clean));
}

void TWireWriter::WriteSizedBytes(std::span<const std::uint8_t> Bytes) {
  WriteInt32(CheckedLength(Bytes.size()));
  WriteBytes(Bytes);
}

// --- Reader ------------------------------------------------------------------------------

void TWireReader::ReadExactly(void* Buffer, std::size_t Count, std::string_view What) {
  auto* Target = static_cast<std::uint8_t*>(Buffer);
  std::size_t Done = 0;
  while (Done < Count) {
    // A stream may return fewer bytes than asked for, as a network body does, so reading goes on
    // until Count is reached. Zero or less before that means the body ended too early, and What
    // names the part for the message.
    const std::int64_t Got = FStream.Read(Target + Done, static_cast<std::int64_t>(Count - Done));
    if (Got <= 0) RaiseTruncated(What);
    Done += static_cast<std::size_t>(Got);
  }
}

// Tells a body that ends between two items from one cut inside an item: no byte at all gives false
// and leaves Value alone, while one to three bytes raise. Reading loops over parameters, field
// definitions and rows depend on this difference to know when to stop.
bool TWireReader::TryReadInt32(std::int32_t& Value) {
  std::uint8_t Bytes[4];
  std::size_t Done = 0;
  while (Done < sizeof Bytes) {
    const std::int64_t Got = FStream.Read(Bytes + Done, static_cast<std::int64_t>(sizeof Bytes - Done));
    if (Got <= 0) break;
    Done += static_cast<std::size_t>(Got);
  }
  if (Done == 0) return false;
  if (Done < sizeof Bytes) RaiseTruncated("a length");
  std::memcpy(&Value, Bytes, sizeof Value);
  return true;
}

std::int32_t TWireReader::ReadInt32() {
  std::int32_t Value;
  ReadExactly(&Value, sizeof Value, "an integer");
  return Value;
}

std::uint8_t TWireReader::ReadUInt8() {
  std::uint8_t Value;
  ReadExactly(&Value, 1, "a byte");
  return Value;
}

Sys::TBytes TWireReader::ReadBytes(std::int32_t Count) {
  // Checked before the cast to size_t, which would turn -1 into an enormous count. A count of zero
  // returns an empty buffer without touching the stream.
  if (Count < 0) RaiseNegativeLength(Count, "a value");
  Sys::TBytes Result;
  const auto Total = static_cast<std::size_t>(Count);
  // The buffer grows only as bytes arrive: a hostile length costs no more memory than the
  // body that carries it.
  while (Result.size() < Total) {
    // A value of 200000 bytes is read as three pieces of 65536 and one of 3392.
    const std::size_t Piece = std::min(ReadPieceBytes, Total - Result.size());
    const std::size_t Before = Result.size();
    Result.resize(Before + Piece);
    ReadExactly(Result.data() + Before, Piece, "a value");
  }
  return Result;
}

// Separate from ReadText for callers that have read the length already, because they had to test
// it for the end of the body or for a marker first.
std::string TWireReader::ReadTextBytes(std::int32_t Count) {
  if (Count < 0) RaiseNegativeLength(Count, "a text");
  const Sys::TBytes Bytes = ReadBytes(Count);
  const std::string_view Text(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  return Sys::IsValidUtf8(Text) ? std::string(Text) : Sys::SanitizeUtf8(Text);
}

std::string TWireReader::ReadText() { return ReadTextBytes(ReadInt32()); }

// --- Statement requests ----------------------------------------------------------------

void WriteParamRecord(TWireWriter& Writer, const TWireParam& Param) {
  Writer.WriteText(Param.Name);
  Writer.WriteUInt8(Param.TypeCode);
  Writer.WriteUInt8(Param.IsNull ? 1 : 0);
  // Null is told by the flag before the value, unlike in rows, where a zero length says it. The
  // value's length is written for a null too, so the reader can treat each record alike.
  Writer.WriteSizedBytes(Param.Value);
}

void WriteStatementRequest(Sys::TStream& Stream, std::string_view SQL, std::span<const TWireParam> Params) {
  TWireWriter Writer(Stream);
  Writer.WriteText(SQL);
  // No count is sent: the parameters run to the end of the body, where ReadParamRecord returns
  // nullopt. Nothing else can therefore follow them in the same body.
  for (const TWireParam& Param : Params) WriteParamRecord(Writer, Param);
}

std::optional<TWireParam> ReadParamRecord(TWireReader& Reader) {
  std::int32_t NameLength;
  // The name's length is the first thing in a record, so a clean end of the body can show only
  // here. From this point on an early end raises.
  if (!Reader.TryReadInt32(NameLength)) return std::nullopt;
  TWireParam Param;
  Param.Name = Reader.ReadTextBytes(NameLength);
  Param.TypeCode = Reader.ReadUInt8();
  Param.IsNull = Reader.ReadUInt8() != 0;
  Param.Value = Reader.ReadBytes(Reader.ReadInt32());
  return Param;
}

// --- Field definitions and rows ---------------------------------------------------------

void WriteFieldDef(TWireWriter& Writer, const TWireFieldDef& Def) {
  // The order and widths here must match ReadFieldDef. A field "ID" takes 16 bytes: 4 and 2 for
  // the name, 1 for the type, 4 and 4 for precision and size, 1 for the flag.
  Writer.WriteText(Def.Name);
  Writer.WriteUInt8(static_cast<std::uint8_t>(Def.DataType));
  Writer.WriteInt32(Def.Precision);
  Writer.WriteInt32(Def.Size);
  Writer.WriteUInt8(Def.Required ? 1 : 0);
}

TWireItem ReadFieldDef(TWireReader& Reader, TWireFieldDef& Def, std::string& ErrorText) {
  std::int32_t NameLength;
  if (!Reader.TryReadInt32(NameLength)) return TWireItem::EndOfBody;
  // Markers stand where a name's length would, so both are tested before the number is used as a
  // length. The end marker separates the definitions from what follows in the body.
  if (NameLength == FieldDefsEndMarker) return TWireItem::EndMarker;
  if (NameLength == ErrorMarker) {
    ErrorText = ReadErrorText(Reader);
    return TWireItem::ServerError;
  }
  Def.Name = Reader.ReadTextBytes(NameLength);
  const std::uint8_t Code = Reader.ReadUInt8();
  // Tested before the cast, so that DataType holds a value within the enumeration's range and
  // later switches can rely on it.
  if (Code >= Sys::FieldTypeCount)
    throw EDalvetProtocolException(Sys::Format("Invalid field type code %d of field \"%s\"", Code, Def.Name));
  Def.DataType = static_cast<Sys::TFieldType>(Code);
  Def.Precision = Reader.ReadInt32();
  Def.Size = Reader.ReadInt32();
  Def.Required = Reader.ReadUInt8() != 0;
  return TWireItem::Item;
}

TWireItem ReadRow(TWireReader& Reader, std::size_t ColumnCount, std::vector<TWireValue>& Row, std::string& ErrorText) {
  Row.clear();
  // A row of no values takes no bytes: reading such rows would never reach the end.
  if (ColumnCount == 0) return TWireItem::EndOfBody;
  for (std::size_t Column = 0; Column < ColumnCount; ++Column) {
    std::int32_t Length;
    if (!Reader.TryReadInt32(Length)) {
      // The body may end before the first column, which is the normal end of the rows; after that
      // the row is incomplete and raises.
      if (Column == 0) return TWireItem::EndOfBody;
      RaiseTruncated("a row");
    }
    // Looked for at every column, since the sender can fail halfway through a row. Row then holds
    // the columns read so far and is not a usable row.
    if (Length == ErrorMarker) {
      ErrorText = ReadErrorText(Reader);
      return TWireItem::ServerError;
    }
    // Zero means null. An empty text is not mistaken for it, because its terminator travels too:
    // length 1 for ftString, 2 for ftWideString.
    if (Length == 0) {
      Row.emplace_back(std::nullopt);
      continue;
    }
    Row.emplace_back(Reader.ReadBytes(Length));  // a negative length raises
  }
  return TWireItem::Item;
}

void WriteErrorMarker(TWireWriter& Writer, std::string_view ClassName, std::string_view Message) {
  // Takes the place of a length, which is how ReadFieldDef and ReadRow notice it among ordinary
  // data. The text after it is read by ReadErrorText.
  Writer.WriteInt32(ErrorMarker);
  Writer.WriteText(Sys::Format("%s: %s", ClassName, Message));
}

std::string ReadErrorText(TWireReader& Reader) {
  std::int32_t Length;
  // A missing or non-positive length gives an empty text, so the caller still reports a server
  // error, just without its wording.
  if (!Reader.TryReadInt32(Length) || Length <= 0) return {};
  try {
    return Reader.ReadTextBytes(Length);
  } catch (const EDalvetProtocolException&) {
    return {};  // the error itself is what the caller reports
  }
}

// --- Configuration ----------------------------------------------------------------------

void WriteConfigDocument(Sys::TStream& Stream, const TDalvetConfig& Config) {
  Trelk::TJsonWriter Writer(Stream);
  // Produces one object inside another, as in {"config":{"version":1,...}}. The names must stay
  // the ones ReadConfigDocument compares with, since it skips any other name silently.
  Writer.WriteBeginObject().WriteName("config").WriteBeginObject();
  Writer.WriteName("version").WriteInteger(Config.Version);
  Writer.WriteName("sqldialect").WriteString(Config.SqlDialect);
  Writer.WriteName("instancetimeout").WriteInteger(Config.InstanceTimeout);
  Writer.WriteEndObject().WriteEndObject();
  Writer.Close();
}

TDalvetConfig ReadConfigDocument(Sys::TStream& Stream) {
  // Members the document lacks keep the defaults of TDalvetConfig. Unknown names are skipped at
  // both levels, so a sender can add members without breaking this reader.
  TDalvetConfig Config;
  Trelk::TJsonReader Reader(Stream);
  Reader.ReadBeginObject();
  while (Reader.HasNext()) {
    if (Reader.ReadName() != "config") {
      Reader.SkipValue();
      continue;
    }
    Reader.ReadBeginObject();
    while (Reader.HasNext()) {
      const std::string Name = Reader.ReadName();
      if (Name == "version")
        Config.Version = Reader.ReadInteger();
      else if (Name == "sqldialect")
        Config.SqlDialect = Reader.ReadString();
      else if (Name == "instancetimeout")
        Config.InstanceTimeout = Reader.ReadInteger();
      else
        Reader.SkipValue();
    }
    Reader.ReadEndObject();
  }
  Reader.ReadEndObject();
  return Config;
}

std::string ConfiguredUserName() {
  const char* Value = std::getenv(SettingUserName);
  // An unset variable gives the default name; one that is set but empty counts as set and gives an
  // empty name.
  return Value != nullptr ? std::string(Value) : std::string(DefaultUserName);
}

std::optional<std::string> ConfiguredPassword() {
  const char* Value = std::getenv(SettingPassword);
  // Unset and empty are kept apart: nullopt means no password was configured, an empty string
  // means one was configured as empty.
  if (Value == nullptr) return std::nullopt;
  return std::string(Value);
}

// Compares the entire header value with one token, ignoring case; it does not search a list of
// encodings.
bool AcceptsDeflate(std::string_view AcceptEncoding) noexcept { return Sys::SameText(AcceptEncoding, EncodingDeflate); }

bool WantsChunked(std::string_view TE) noexcept { return Sys::SameText(TE, TransferChunked); }

// --- Native values ----------------------------------------------------------------------

std::size_t NativeSize(Sys::TFieldType Type) noexcept {
  // Zero means the length varies, and CheckNative then accepts any size. The widths here must
  // agree with what AppendNative writes: a time stamp is six 2-byte parts and a 4-byte fraction,
  // 16 in all.
  switch (Type) {
    case Sys::ftShortint:
    case Sys::ftByte: return 1;
    case Sys::ftSmallint:
    case Sys::ftWord:
    case Sys::ftBoolean: return 2;
    case Sys::ftInteger:
    case Sys::ftAutoInc:
    case Sys::ftLongWord:
    case Sys::ftSingle: return 4;
    case Sys::ftLargeint:
    case Sys::ftFloat:
    case Sys::ftCurrency:
    case Sys::ftExtended:
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime: return 8;
    case Sys::ftTimeStamp:
    case Sys::ftOraTimeStamp: return 16;
    default: return 0;
  }
}

bool IsBlobType(Sys::TFieldType Type) noexcept {
  return IsBlobParamCode(Type) || Type == Sys::ftMemo || Type == Sys::ftWideMemo;
}

// Appends the bare value without its length; the callers put that in front. Types with a
// terminator write it here. A conversion that fails may leave a partial time stamp or nothing
// behind, so callers that need Out unchanged cut it back themselves.
void AppendNative(Sys::TBytes& Out, Sys::TFieldType Type, const Sys::Variant& Value) {
  std::string Scratch;
  switch (Type) {
    case Sys::ftString:
    case Sys::ftFixedChar: return AppendUtf8Terminated(Out, TextOf(Value, Scratch));
    case Sys::ftGuid: return AppendUtf8Terminated(Out, GuidText(Value));
    case Sys::ftBCD:
    case Sys::ftFMTBcd: return AppendUtf8Terminated(Out, ExactBcd(Value).ToString());
    case Sys::ftWideString:
    case Sys::ftFixedWideChar: return AppendUtf16(Out, TextOf(Value, Scratch), true);
    case Sys::ftShortint: return AppendRaw(Out, Narrow<std::int8_t>(Value, Type));
    case Sys::ftByte: return AppendRaw(Out, Narrow<std::uint8_t>(Value, Type));
    case Sys::ftSmallint: return AppendRaw(Out, Narrow<std::int16_t>(Value, Type));
    case Sys::ftWord: return AppendRaw(Out, Narrow<std::uint16_t>(Value, Type));
    case Sys::ftInteger:
    case Sys::ftAutoInc: return AppendRaw(Out, Narrow<std::int32_t>(Value, Type));
    case Sys::ftLongWord: return AppendRaw(Out, Narrow<std::uint32_t>(Value, Type));
    case Sys::ftLargeint: return AppendRaw(Out, ExactInt64(Value, Type));
    case Sys::ftBoolean: return AppendRaw(Out, static_cast<std::uint16_t>(ExactBoolean(Value, Type) ? 1 : 0));
    case Sys::ftSingle: return AppendRaw(Out, static_cast<float>(Value.AsDouble()));
    case Sys::ftFloat:
    case Sys::ftCurrency:
    case Sys::ftExtended: return AppendRaw(Out, ExactDouble(Value, Type));
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime: return AppendRaw(Out, Value.AsDateTime().Value);
    case Sys::ftTimeStamp:
    case Sys::ftOraTimeStamp: {
      const Sys::TSQLTimeStamp Stamp = Value.AsSQLTimeStamp();
      // Written part by part, each in its own declared width, in the order in which TimeStampOf
      // picks them up again at offsets 0, 2, 4, 6, 8, 10 and 12.
      AppendRaw(Out, Stamp.Year);
      AppendRaw(Out, Stamp.Month);
      AppendRaw(Out, Stamp.Day);
      AppendRaw(Out, Stamp.Hour);
      AppendRaw(Out, Stamp.Minute);
      AppendRaw(Out, Stamp.Second);
      return AppendRaw(Out, Stamp.Fractions);
    }
    case Sys::ftBytes:
    case Sys::ftVarBytes: return AppendBlob(Out, Value);
    // Needs its own case: IsBlobType is true for ftWideMemo as well, and the default branch would
    // send the text as UTF-8 bytes instead of UTF-16.
    case Sys::ftWideMemo: return AppendUtf16(Out, TextOf(Value, Scratch), false);
    default:
      if (IsBlobType(Type)) return AppendBlob(Out, Value);
      throw EDalvetProtocolException(Sys::Format("Field type %s has no wire form", Sys::FieldTypeName(Type)));
  }
}

// --- Row blocks ---------------------------------------------------------------------------

void TRowBlock::Grow(std::size_t Count) {
  // FBytes.size() is the room and FSize the part in use. Doubling keeps the number of moves small,
  // and the second bound covers a single large value: with 65536 bytes full and 100000 needed, the
  // room becomes 165536, not 131072.
  FBytes.resize(std::max(FBytes.size() * 2, FSize + std::max<std::size_t>(Count, 64 * 1024)));
}

void TRowBlock::Append(std::span<const std::uint8_t> Bytes) {
  if (!Bytes.empty()) std::memcpy(Extend(Bytes.size()), Bytes.data(), Bytes.size());
}

void AppendNativeValue(TRowBlock& Out, Sys::TFieldType Type, const Sys::Variant& Value) {
  // The value is built aside and copied when complete, so a conversion that raises leaves the
  // block as it was.
  Sys::TBytes& Scratch = Out.Scratch();
  AppendNativeValue(Scratch, Type, Value);
  Out.Append(Scratch);
}

void AppendNullValue(TRowBlock& Out) {
  constexpr std::int32_t Null = 0;
  std::memcpy(Out.Extend(sizeof Null), &Null, sizeof Null);
}

namespace {

// A row value of Length bytes: its int32 length, then Length bytes at the result for the
// caller to fill.
std::uint8_t* ExtendValue(TRowBlock& Out, std::int32_t Length) {
  // Length and value are reserved in one step, so they lie next to each other. Fill the value
  // before extending the block again, since growing can move its bytes.
  std::uint8_t* At = Out.Extend(sizeof Length + static_cast<std::size_t>(Length));
  std::memcpy(At, &Length, sizeof Length);
  return At + sizeof Length;
}

template <class T>
void AppendRawValue(TRowBlock& Out, T Value) {
  std::memcpy(ExtendValue(Out, sizeof Value), &Value, sizeof Value);
}

// Text as the UTF-16 row value of a wide text field.
void AppendUtf16Value(TRowBlock& Out, std::string_view Text, bool Terminated) {
  // An upper bound taken from the byte count alone, with no decoding. It exceeds the int32 range
  // only for texts of about 1 GiB and more.
  const std::size_t Most = MostUtf16Bytes(Text, Terminated);
  if (Most > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    // Sized exactly first: it may still fit, or it raises as it does not. Malformed UTF-8
    // counts a unit (U+FFFD) per malformed sequence, as it is written.
    const std::int32_t Length = CheckedLength(Sys::Utf16Length(Text) * 2 + (Terminated ? 2 : 0));
    (void)WriteUtf16Within(ExtendValue(Out, Length), Text, Terminated);
    return;
  }
  // Room for the most it can take, written in one pass; the block gives back the rest.
  const std::size_t Start = Out.Size();
  // The length is patched in after the text, when it is known. For "é" with a terminator 10 bytes
  // are reserved (4 and 6), 4 bytes of text are written, and the block is cut back to 8.
  std::uint8_t* At = Out.Extend(sizeof(std::int32_t) + Most);
  const auto Length = static_cast<std::int32_t>(WriteUtf16Within(At + sizeof(std::int32_t), Text, Terminated));
  std::memcpy(At, &Length, sizeof Length);
  Out.Truncate(Start + sizeof Length + static_cast<std::size_t>(Length));
}

// Integers up to 2^53 in size are exact as doubles.
constexpr std::int64_t MaxExactDoubleInteger = std::int64_t{1} << 53;

}  // namespace

// Writes the common types directly, without building a variant. A case that cannot settle the
// value leaves the switch for the general route, so refusals and their messages are the same on
// both ways.
void AppendNativeIntegerValue(TRowBlock& Out, Sys::TFieldType Type, std::int64_t Value) {
  switch (Type) {
    case Sys::ftLargeint: return AppendRawValue(Out, Value);
    case Sys::ftInteger:
    case Sys::ftAutoInc:
      // 3000000000 leaves here and is refused by Narrow on the general route; a plain cast would
      // have stored a wrong number.
      if (Value < std::numeric_limits<std::int32_t>::min() || Value > std::numeric_limits<std::int32_t>::max()) break;
      return AppendRawValue(Out, static_cast<std::int32_t>(Value));
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime: return AppendRawValue(Out, static_cast<double>(Value));  // a day serial
    case Sys::ftFloat:
    case Sys::ftCurrency:
    case Sys::ftExtended:
      // Leaving here is not yet a refusal: 9007199254740994 is beyond 2^53 but has a double, and
      // ExactDouble lets it through, while 9007199254740993 raises there.
      if (Value < -MaxExactDoubleInteger || Value > MaxExactDoubleInteger) break;  // may have no double
      return AppendRawValue(Out, static_cast<double>(Value));
    default: break;
  }
  AppendNativeValue(Out, Type, Sys::Variant(Value));  // converts, or raises as it does
}

void AppendNativeFloatValue(TRowBlock& Out, Sys::TFieldType Type, double Value) {
  // These types share the 8-byte double as their wire form, so the bits are copied as they are.
  // Other targets need the checks of AppendNative.
  switch (Type) {
    case Sys::ftFloat:
    case Sys::ftCurrency:
    case Sys::ftExtended:
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime: return AppendRawValue(Out, Value);
    default: return AppendNativeValue(Out, Type, Sys::Variant(Value));
  }
}

void AppendNativeTextValue(TRowBlock& Out, Sys::TFieldType Type, std::string_view Text) {
  switch (Type) {
    case Sys::ftString:
    case Sys::ftFixedChar: {
      // The comparison is strict because the terminator adds a byte: 2147483646 bytes of text give
      // the largest length that fits. Text that is too long or malformed takes the slower route
      // below, which repairs it or raises.
      if (Text.size() < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) && Sys::IsValidUtf8(Text)) {
        std::uint8_t* To = ExtendValue(Out, static_cast<std::int32_t>(Text.size() + 1));
        std::memcpy(To, Text.data(), Text.size());
        To[Text.size()] = 0;
        return;
      }
      Sys::TBytes& Scratch = Out.Scratch();
      AppendSized(Scratch, [&](Sys::TBytes& To) { AppendUtf8Terminated(To, Text); });
      return Out.Append(Scratch);
    }
    case Sys::ftWideString:
    case Sys::ftFixedWideChar: return AppendUtf16Value(Out, Text, true);
    case Sys::ftWideMemo: return AppendUtf16Value(Out, Text, false);
    default: return AppendNativeValue(Out, Type, Sys::Variant(std::string(Text)));
  }
}

Sys::TBytes EncodeNative(Sys::TFieldType Type, const Sys::Variant& Value) {
  return Appended([&](Sys::TBytes& Out) { AppendNative(Out, Type, Value); });
}

void AppendNativeValue(Sys::TBytes& Out, Sys::TFieldType Type, const Sys::Variant& Value) {
  // The offset marks where this value begins, both for filling in the length afterwards and for
  // cutting Out back when the conversion raises.
  const std::size_t LengthAt = Out.size();
  AppendRaw(Out, std::int32_t{0});
  try {
    AppendNative(Out, Type, Value);
  } catch (...) {
    Out.resize(LengthAt);
    throw;
  }
  const std::int32_t Length = CheckedLength(Out.size() - LengthAt - sizeof(std::int32_t));
  std::memcpy(Out.data() + LengthAt, &Length, sizeof Length);
}

namespace {

Sys::TSQLTimeStamp TimeStampOf(std::span<const std::uint8_t> Bytes) {
  Sys::TSQLTimeStamp Stamp;
  // Bytes must be the full 16; CheckNative has made sure of that for both callers in this code.
  // The types given here fix the widths, so they have to follow those written by AppendNative.
  Stamp.Year = FromRaw<std::int16_t>(Bytes.subspan(0));
  Stamp.Month = FromRaw<std::uint16_t>(Bytes.subspan(2));
  Stamp.Day = FromRaw<std::uint16_t>(Bytes.subspan(4));
  Stamp.Hour = FromRaw<std::uint16_t>(Bytes.subspan(6));
  Stamp.Minute = FromRaw<std::uint16_t>(Bytes.subspan(8));
  Stamp.Second = FromRaw<std::uint16_t>(Bytes.subspan(10));
  Stamp.Fractions = FromRaw<std::uint32_t>(Bytes.subspan(12));
  return Stamp;
}

}  // namespace

// Raises when a fixed-size value has the wrong size or a date is out of range. Types of varying
// length return at once, as their content is dealt with while decoding.
void CheckNative(Sys::TFieldType Type, std::span<const std::uint8_t> Bytes) {
  const std::size_t Fixed = NativeSize(Type);
  if (Fixed == 0) return;
  if (Bytes.size() != Fixed)
    throw EDalvetProtocolException(
        Sys::Format("A value of type %s needs %d bytes, not %d", Sys::FieldTypeName(Type), Fixed, Bytes.size()));
  switch (Type) {
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime: {
      // The ends included: the last microseconds of 9999 round onto the end.
      const double Serial = FromRaw<double>(Bytes);
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused as well.
      if (!(Serial >= Sys::MinDateTimeSerial && Serial <= Sys::MaxDateTimeSerial))
        throw EDalvetProtocolException(
            Sys::Format("A value of type %s is no date or time of the years 1 to 9999", Sys::FieldTypeName(Type)));
      return;
    }
    case Sys::ftTimeStamp:
    case Sys::ftOraTimeStamp:
      try {
        (void)Sys::SQLTimeStampToDateTime(TimeStampOf(Bytes));
        return;
      } catch (const Sys::EConvertError& E) {
        throw EDalvetProtocolException(Sys::Format("Invalid time stamp on the wire: %s", E.Message()));
      }
    default: return;
  }
}

Sys::Variant DecodeNative(Sys::TFieldType Type, std::span<const std::uint8_t> Bytes) {
  // Must come first: the FromRaw calls below read a fixed number of bytes without looking at the
  // size of Bytes.
  CheckNative(Type, Bytes);
  switch (Type) {
    case Sys::ftString:
    case Sys::ftFixedChar:
    case Sys::ftGuid: return Sys::Variant(Sys::SanitizeUtf8(UntilZero(Bytes)));
    case Sys::ftBCD:
    case Sys::ftFMTBcd: {
      Sys::TBcd Bcd;
      // Decimals travel as text with a terminator, so they are parsed again here, and text that is
      // no number raises.
      if (!Sys::TBcd::TryParse(UntilZero(Bytes), Bcd))
        throw EDalvetProtocolException("Invalid decimal value on the wire");
      return Sys::Variant(Bcd);
    }
    case Sys::ftWideString:
    case Sys::ftFixedWideChar:
    case Sys::ftWideMemo: return Sys::Variant(Utf16Text(Bytes));
    case Sys::ftShortint: return Sys::Variant(FromRaw<std::int8_t>(Bytes));
    case Sys::ftByte: return Sys::Variant(FromRaw<std::uint8_t>(Bytes));
    case Sys::ftSmallint: return Sys::Variant(FromRaw<std::int16_t>(Bytes));
    case Sys::ftWord: return Sys::Variant(FromRaw<std::uint16_t>(Bytes));
    case Sys::ftInteger:
    case Sys::ftAutoInc: return Sys::Variant(FromRaw<std::int32_t>(Bytes));
    case Sys::ftLongWord: return Sys::Variant(FromRaw<std::uint32_t>(Bytes));
    case Sys::ftLargeint: return Sys::Variant(FromRaw<std::int64_t>(Bytes));
    // Any value but zero is true, although AppendNative writes 1.
    case Sys::ftBoolean: return Sys::Variant(FromRaw<std::uint16_t>(Bytes) != 0);
    case Sys::ftSingle: return Sys::Variant(FromRaw<float>(Bytes));
    case Sys::ftFloat:
    case Sys::ftExtended: return Sys::Variant(FromRaw<double>(Bytes));
    // The wire holds a double; converting it to the fixed-point type gives the column a currency
    // variant rather than a floating-point one.
    case Sys::ftCurrency: return Sys::Variant(Sys::Currency::FromDouble(FromRaw<double>(Bytes)));
    case Sys::ftDate: return Sys::Variant(Sys::TDate(FromRaw<double>(Bytes)));
    case Sys::ftTime: return Sys::Variant(Sys::TTime(FromRaw<double>(Bytes)));
    case Sys::ftDateTime: return Sys::Variant(Sys::TDateTime(FromRaw<double>(Bytes)));
    case Sys::ftTimeStamp:
    case Sys::ftOraTimeStamp: return Sys::Variant(TimeStampOf(Bytes));
    case Sys::ftBytes:
    case Sys::ftVarBytes: return Sys::Variant(Bytes);
    default:
      if (IsMemoType(Type))
        return Sys::Variant(
            Sys::SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size())));
      if (IsBlobType(Type)) return Sys::Variant(Bytes);
      throw EDalvetProtocolException(Sys::Format("Field type %s has no wire form", Sys::FieldTypeName(Type)));
  }
}

Sys::TFieldType ParamFieldType(std::uint8_t TypeCode) {
  // The two text codes are extra parameter codes that map onto the memo types, so they are
  // resolved before the range check and the cast.
  if (TypeCode == MemoAsTextCode) return Sys::ftMemo;
  if (TypeCode == WideMemoAsTextCode) return Sys::ftWideMemo;
  if (TypeCode >= Sys::FieldTypeCount)
    throw EDalvetProtocolException(Sys::Format("Invalid parameter type code %d", TypeCode));
  return static_cast<Sys::TFieldType>(TypeCode);
}

Sys::TBytes EncodeParamValue(std::uint8_t TypeCode, const Sys::Variant& Value) {
  // Wide strings leave as UTF-8 here, not as UTF-16 like in rows: "A" for ftWideString is the
  // single byte 41 as a parameter, but 41 00 00 00 as a row value. Changing one form must not be
  // carried over to the other.
  switch (TypeCode) {
    case Sys::ftString:
    case Sys::ftFixedChar:
    case Sys::ftGuid:
    case MemoAsTextCode:
    case Sys::ftWideString:
    case Sys::ftFixedWideChar:
    case WideMemoAsTextCode: {
      const std::string Text = Sys::SanitizeUtf8(Value.AsString());
      return Sys::TBytes(Text.begin(), Text.end());
    }
    // Passes through the currency type first, so the double that is sent stands for a value
    // already brought to fixed-point precision.
    case Sys::ftCurrency: return Appended([&](Sys::TBytes& Out) { AppendRaw(Out, Value.AsCurrency().ToDouble()); });
    case Sys::ftMemo:  // the memo buffer sent raw: text and its terminating zero
      return Appended([&](Sys::TBytes& Out) { AppendUtf8Terminated(Out, Value.AsString()); });
    // Terminated here, while a row value of the same type is not. Both decode alike, since
    // Utf16Text accepts text with or without the zero unit.
    case Sys::ftWideMemo: return Appended([&](Sys::TBytes& Out) { AppendUtf16(Out, Value.AsString(), true); });
    default:
      if (IsBlobParamCode(TypeCode)) return Appended([&](Sys::TBytes& Out) { AppendBlob(Out, Value); });
      return EncodeNative(ParamFieldType(TypeCode), Value);
  }
}

TDecodedParam DecodeParamValue(std::uint8_t TypeCode, std::span<const std::uint8_t> Bytes) {
  // Resolved up front, so an invalid code raises before a byte of the value is read. The result
  // carries the field type, not the code: MemoAsTextCode comes back as ftMemo.
  const Sys::TFieldType Type = ParamFieldType(TypeCode);
  const auto Text = [&] {
    return Sys::SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  };
  // Switches on the code rather than on Type, because a memo sent as text and a memo sent raw
  // share ftMemo but differ in layout: the first takes every byte, the second stops at its zero.
  switch (TypeCode) {
    case Sys::ftString:
    case Sys::ftFixedChar:
    case Sys::ftGuid:
    case MemoAsTextCode:
    case Sys::ftWideString:
    case Sys::ftFixedWideChar:
    case WideMemoAsTextCode: return {Type, Sys::Variant(Text())};
    case Sys::ftCurrency:
      // The double times 10000, rounded to the fixed-point value.
      if (Bytes.size() != sizeof(double))
        throw EDalvetProtocolException(Sys::Format("A currency parameter needs 8 bytes, not %d", Bytes.size()));
      return {Type, Sys::Variant(Sys::Currency::FromDouble(FromRaw<double>(Bytes)))};
    case Sys::ftMemo: return {Type, Sys::Variant(Sys::SanitizeUtf8(UntilZero(Bytes)))};
    default:
      if (IsBlobParamCode(TypeCode)) return {Type, Sys::Variant(Bytes)};
      return {Type, DecodeNative(Type, Bytes)};  // ftWideMemo stops at its zero unit there
  }
}

}  // namespace Dalvet
