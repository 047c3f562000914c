// Encoding and decoding of the remote database protocol's bodies.
#include "remote/Dalvet.Protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Dalvet {

static_assert(std::endian::native == std::endian::little, "the wire layout is written from memory as little-endian");

namespace {

// Bytes read at once while a length is not yet backed by data.
constexpr std::size_t ReadPieceBytes = 64 * 1024;

std::span<const std::uint8_t> AsBytes(std::string_view Text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
}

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
  const auto End = std::find(Bytes.begin(), Bytes.end(), std::uint8_t{0});
  return {Begin, static_cast<std::size_t>(End - Bytes.begin())};
}

Sys::TBytes Utf8Terminated(std::string_view Text) {
  const std::string Clean = Sys::SanitizeUtf8(Text);
  Sys::TBytes Result(Clean.begin(), Clean.end());
  Result.push_back(0);
  return Result;
}

Sys::TBytes Utf16Bytes(std::string_view Text, bool Terminated) {
  const std::u16string Units = Sys::Utf8ToUtf16(Text);
  Sys::TBytes Result;
  Result.reserve((Units.size() + 1) * 2);
  for (const char16_t U : Units) {
    Result.push_back(static_cast<std::uint8_t>(U & 0xFF));
    Result.push_back(static_cast<std::uint8_t>(U >> 8));
  }
  if (Terminated) Result.insert(Result.end(), {0, 0});
  return Result;
}

// UTF-16LE text up to its first zero unit.
std::string Utf16Text(std::span<const std::uint8_t> Bytes) {
  std::size_t End = 0;
  while (End + 1 < Bytes.size() && (Bytes[End] != 0 || Bytes[End + 1] != 0)) End += 2;
  if (End + 1 >= Bytes.size()) End = Bytes.size();  // no terminator: every byte counts
  return Sys::Utf16BytesToUtf8(Bytes.first(End), false);
}

template <class T>
Sys::TBytes Raw(T Value) {
  Sys::TBytes Result(sizeof(T));
  std::memcpy(Result.data(), &Value, sizeof(T));
  return Result;
}

template <class T>
T FromRaw(std::span<const std::uint8_t> Bytes) {
  T Value;
  std::memcpy(&Value, Bytes.data(), sizeof(T));
  return Value;
}

// An integer of a narrower type, range-checked.
template <class T>
T Narrow(const Sys::Variant& Value, Sys::TFieldType Type) {
  const std::int64_t Wide = Value.AsInt64();
  if (Wide < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      Wide > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    throw Sys::EConvertError(
        Sys::Format("Value %d is out of range for a field of type %s", Wide, Sys::FieldTypeName(Type)));
  return static_cast<T>(Wide);
}

bool IsMemoType(Sys::TFieldType Type) noexcept {
  return Type == Sys::ftMemo || Type == Sys::ftFmtMemo || Type == Sys::ftOraClob;
}

// Blob codes whose parameter value bytes are the blob itself.
bool IsBlobParamCode(std::uint8_t Code) noexcept {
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

Sys::TBytes BlobContent(const Sys::Variant& Value) {
  if (Value.VarType() != Sys::varString) return Value.AsBytes();
  const std::string Text = Value.AsString();
  return Sys::TBytes(Text.begin(), Text.end());
}

}  // namespace

// --- Writer ------------------------------------------------------------------------------

void TWireWriter::WriteInt32(std::int32_t Value) { FStream.WriteBuffer(&Value, sizeof Value); }

void TWireWriter::WriteUInt8(std::uint8_t Value) { FStream.WriteBuffer(&Value, 1); }

void TWireWriter::WriteBytes(std::span<const std::uint8_t> Bytes) {
  if (!Bytes.empty()) FStream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
}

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
    const std::int64_t Got = FStream.Read(Target + Done, static_cast<std::int64_t>(Count - Done));
    if (Got <= 0) RaiseTruncated(What);
    Done += static_cast<std::size_t>(Got);
  }
}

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
  if (Count < 0) RaiseNegativeLength(Count, "a value");
  Sys::TBytes Result;
  const auto Total = static_cast<std::size_t>(Count);
  // The buffer grows only as bytes arrive: a hostile length costs no more memory than the
  // body that carries it.
  while (Result.size() < Total) {
    const std::size_t Piece = std::min(ReadPieceBytes, Total - Result.size());
    const std::size_t Before = Result.size();
    Result.resize(Before + Piece);
    ReadExactly(Result.data() + Before, Piece, "a value");
  }
  return Result;
}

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
  Writer.WriteSizedBytes(Param.Value);
}

void WriteStatementRequest(Sys::TStream& Stream, std::string_view SQL, std::span<const TWireParam> Params) {
  TWireWriter Writer(Stream);
  Writer.WriteText(SQL);
  for (const TWireParam& Param : Params) WriteParamRecord(Writer, Param);
}

std::optional<TWireParam> ReadParamRecord(TWireReader& Reader) {
  std::int32_t NameLength;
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
  Writer.WriteText(Def.Name);
  Writer.WriteUInt8(static_cast<std::uint8_t>(Def.DataType));
  Writer.WriteInt32(Def.Precision);
  Writer.WriteInt32(Def.Size);
  Writer.WriteUInt8(Def.Required ? 1 : 0);
}

TWireItem ReadFieldDef(TWireReader& Reader, TWireFieldDef& Def, std::string& ErrorText) {
  std::int32_t NameLength;
  if (!Reader.TryReadInt32(NameLength)) return TWireItem::EndOfBody;
  if (NameLength == FieldDefsEndMarker) return TWireItem::EndMarker;
  if (NameLength == ErrorMarker) {
    ErrorText = ReadErrorText(Reader);
    return TWireItem::ServerError;
  }
  Def.Name = Reader.ReadTextBytes(NameLength);
  const std::uint8_t Code = Reader.ReadUInt8();
  if (Code >= Sys::FieldTypeCount)
    throw EDalvetProtocolException(Sys::Format("Invalid field type code %d of field \"%s\"", Code, Def.Name));
  Def.DataType = static_cast<Sys::TFieldType>(Code);
  Def.Precision = Reader.ReadInt32();
  Def.Size = Reader.ReadInt32();
  Def.Required = Reader.ReadUInt8() != 0;
  return TWireItem::Item;
}

void WriteNullValue(TWireWriter& Writer) { Writer.WriteInt32(0); }

void WriteValue(TWireWriter& Writer, std::span<const std::uint8_t> Bytes) { Writer.WriteSizedBytes(Bytes); }

TWireItem ReadRow(TWireReader& Reader, std::size_t ColumnCount, std::vector<TWireValue>& Row, std::string& ErrorText) {
  Row.clear();
  // A row of no values takes no bytes: reading such rows would never reach the end.
  if (ColumnCount == 0) return TWireItem::EndOfBody;
  for (std::size_t Column = 0; Column < ColumnCount; ++Column) {
    std::int32_t Length;
    if (!Reader.TryReadInt32(Length)) {
      if (Column == 0) return TWireItem::EndOfBody;
      RaiseTruncated("a row");
    }
    if (Length == ErrorMarker) {
      ErrorText = ReadErrorText(Reader);
      return TWireItem::ServerError;
    }
    if (Length == 0) {
      Row.emplace_back(std::nullopt);
      continue;
    }
    Row.emplace_back(Reader.ReadBytes(Length));  // a negative length raises
  }
  return TWireItem::Item;
}

void WriteErrorMarker(TWireWriter& Writer, std::string_view ClassName, std::string_view Message) {
  Writer.WriteInt32(ErrorMarker);
  Writer.WriteText(Sys::Format("%s: %s", ClassName, Message));
}

std::string ReadErrorText(TWireReader& Reader) {
  std::int32_t Length;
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
  Writer.WriteBeginObject().WriteName("config").WriteBeginObject();
  Writer.WriteName("version").WriteInteger(Config.Version);
  Writer.WriteName("sqldialect").WriteString(Config.SqlDialect);
  Writer.WriteName("instancetimeout").WriteInteger(Config.InstanceTimeout);
  Writer.WriteEndObject().WriteEndObject();
  Writer.Close();
}

TDalvetConfig ReadConfigDocument(Sys::TStream& Stream) {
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

bool AcceptsDeflate(std::string_view AcceptEncoding) noexcept { return Sys::SameText(AcceptEncoding, EncodingDeflate); }

bool WantsChunked(std::string_view TE) noexcept { return Sys::SameText(TE, TransferChunked); }

// --- Native values ----------------------------------------------------------------------

std::size_t NativeSize(Sys::TFieldType Type) noexcept {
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

Sys::TBytes EncodeNative(Sys::TFieldType Type, const Sys::Variant& Value) {
  switch (Type) {
    case Sys::ftString:
    case Sys::ftFixedChar:
    case Sys::ftGuid: return Utf8Terminated(Value.AsString());
    case Sys::ftBCD:
    case Sys::ftFMTBcd: return Utf8Terminated(Value.AsBcd().ToString());
    case Sys::ftWideString:
    case Sys::ftFixedWideChar: return Utf16Bytes(Value.AsString(), true);
    case Sys::ftShortint: return Raw(Narrow<std::int8_t>(Value, Type));
    case Sys::ftByte: return Raw(Narrow<std::uint8_t>(Value, Type));
    case Sys::ftSmallint: return Raw(Narrow<std::int16_t>(Value, Type));
    case Sys::ftWord: return Raw(Narrow<std::uint16_t>(Value, Type));
    case Sys::ftInteger:
    case Sys::ftAutoInc: return Raw(Narrow<std::int32_t>(Value, Type));
    case Sys::ftLongWord: return Raw(Narrow<std::uint32_t>(Value, Type));
    case Sys::ftLargeint: return Raw(Value.AsInt64());
    case Sys::ftBoolean: return Raw(static_cast<std::uint16_t>(Value.AsBoolean() ? 1 : 0));
    case Sys::ftSingle: return Raw(static_cast<float>(Value.AsDouble()));
    case Sys::ftFloat:
    case Sys::ftCurrency:
    case Sys::ftExtended: return Raw(Value.AsDouble());
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime: return Raw(Value.AsDateTime().Value);
    case Sys::ftTimeStamp:
    case Sys::ftOraTimeStamp: {
      const Sys::TSQLTimeStamp Stamp = Value.AsSQLTimeStamp();
      Sys::TBytes Result;
      for (const auto& Part : {Raw(Stamp.Year), Raw(Stamp.Month), Raw(Stamp.Day), Raw(Stamp.Hour), Raw(Stamp.Minute),
                               Raw(Stamp.Second), Raw(Stamp.Fractions)})
        Result.insert(Result.end(), Part.begin(), Part.end());
      return Result;
    }
    case Sys::ftBytes:
    case Sys::ftVarBytes: return Value.AsBytes();
    case Sys::ftWideMemo: return Utf16Bytes(Value.AsString(), false);
    default:
      if (IsBlobType(Type)) return BlobContent(Value);
      throw EDalvetProtocolException(Sys::Format("Field type %s has no wire form", Sys::FieldTypeName(Type)));
  }
}

Sys::Variant DecodeNative(Sys::TFieldType Type, std::span<const std::uint8_t> Bytes) {
  const std::size_t Fixed = NativeSize(Type);
  if (Fixed != 0 && Bytes.size() != Fixed)
    throw EDalvetProtocolException(
        Sys::Format("A value of type %s needs %d bytes, not %d", Sys::FieldTypeName(Type), Fixed, Bytes.size()));
  switch (Type) {
    case Sys::ftString:
    case Sys::ftFixedChar:
    case Sys::ftGuid: return Sys::Variant(Sys::SanitizeUtf8(UntilZero(Bytes)));
    case Sys::ftBCD:
    case Sys::ftFMTBcd: {
      Sys::TBcd Bcd;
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
    case Sys::ftBoolean: return Sys::Variant(FromRaw<std::uint16_t>(Bytes) != 0);
    case Sys::ftSingle: return Sys::Variant(FromRaw<float>(Bytes));
    case Sys::ftFloat:
    case Sys::ftExtended: return Sys::Variant(FromRaw<double>(Bytes));
    case Sys::ftCurrency: return Sys::Variant(Sys::Currency::FromDouble(FromRaw<double>(Bytes)));
    case Sys::ftDate: return Sys::Variant(Sys::TDate(FromRaw<double>(Bytes)));
    case Sys::ftTime: return Sys::Variant(Sys::TTime(FromRaw<double>(Bytes)));
    case Sys::ftDateTime: return Sys::Variant(Sys::TDateTime(FromRaw<double>(Bytes)));
    case Sys::ftTimeStamp:
    case Sys::ftOraTimeStamp: {
      Sys::TSQLTimeStamp Stamp;
      Stamp.Year = FromRaw<std::int16_t>(Bytes.subspan(0));
      Stamp.Month = FromRaw<std::uint16_t>(Bytes.subspan(2));
      Stamp.Day = FromRaw<std::uint16_t>(Bytes.subspan(4));
      Stamp.Hour = FromRaw<std::uint16_t>(Bytes.subspan(6));
      Stamp.Minute = FromRaw<std::uint16_t>(Bytes.subspan(8));
      Stamp.Second = FromRaw<std::uint16_t>(Bytes.subspan(10));
      Stamp.Fractions = FromRaw<std::uint32_t>(Bytes.subspan(12));
      return Sys::Variant(Stamp);
    }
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
  if (TypeCode == MemoAsTextCode) return Sys::ftMemo;
  if (TypeCode == WideMemoAsTextCode) return Sys::ftWideMemo;
  if (TypeCode >= Sys::FieldTypeCount)
    throw EDalvetProtocolException(Sys::Format("Invalid parameter type code %d", TypeCode));
  return static_cast<Sys::TFieldType>(TypeCode);
}

Sys::TBytes EncodeParamValue(std::uint8_t TypeCode, const Sys::Variant& Value) {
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
    case Sys::ftCurrency: return Raw(Value.AsCurrency().ToDouble());
    case Sys::ftMemo:  // the memo buffer sent raw: text and its terminating zero
      return Utf8Terminated(Value.AsString());
    case Sys::ftWideMemo: return Utf16Bytes(Value.AsString(), true);
    default:
      if (IsBlobParamCode(TypeCode)) return BlobContent(Value);
      return EncodeNative(ParamFieldType(TypeCode), Value);
  }
}

TDecodedParam DecodeParamValue(std::uint8_t TypeCode, std::span<const std::uint8_t> Bytes) {
  const Sys::TFieldType Type = ParamFieldType(TypeCode);
  const auto Text = [&] {
    return Sys::SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  };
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
