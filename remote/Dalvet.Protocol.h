// The remote database protocol as both ends speak it: command segments, header names,
// media types, and the byte layout of statement requests, field definitions, rows,
// error markers, native value buffers and the configuration document. HTTP handling
// lives in the server module and the client connection; this unit only encodes and
// decodes bodies.
//
// Every integer is little-endian; a text is an int32 byte count and that many bytes of
// UTF-8. Bodies come from the network: every count read is checked against what the
// body still holds, and no buffer is sized by a count before its bytes have arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Variant.h"

namespace Dalvet {

// The protocol version this system speaks (the "version" of the configuration).
inline constexpr std::int32_t DalvetProtocolVersion = 3;

// Command path segments below the server's base URL; the create-instance request has none.
inline constexpr std::string_view CommandConfig = "config";
inline constexpr std::string_view CommandBegin = "begin";
inline constexpr std::string_view CommandCommit = "commit";
inline constexpr std::string_view CommandRollback = "rollback";
inline constexpr std::string_view CommandFields = "fields";
inline constexpr std::string_view CommandOpen = "open";
inline constexpr std::string_view CommandOpenFields = "openfields";
inline constexpr std::string_view CommandExecute = "execute";
inline constexpr std::string_view CommandRemoveStatement = "removestatement";
inline constexpr std::string_view CommandRemoveDB = "removedb";
inline constexpr std::string_view CommandKeepAlive = "keepalive";

// Header names (lower case, as the header collections keep them) and fixed values.
inline constexpr std::string_view HeaderDbId = "qorm-db-id";
inline constexpr std::string_view HeaderStmtId = "qorm-stmt-id";
inline constexpr std::string_view HeaderDbRecreate = "qorm-db-recreate";
inline constexpr std::string_view HeaderDbTimeout = "qorm-db-timeout";
inline constexpr std::string_view HeaderStmtCache = "qorm-stmt-cache";
inline constexpr std::string_view HeaderRowsAffected = "qorm-rows-affected";
inline constexpr std::string_view RecreateDeny = "deny";
inline constexpr std::string_view StmtCacheNoCache = "no-cache";
inline constexpr std::string_view EncodingDeflate = "deflate";
inline constexpr std::string_view TransferChunked = "chunked";

// The deployment's Basic credentials, read from the environment by both ends: the user
// name DALVET_USERNAME ("dalvet" when unset) and the password DALVET_PASSWORD (none when
// unset; each end decides what that means).
inline constexpr const char* SettingUserName = "DALVET_USERNAME";
inline constexpr const char* SettingPassword = "DALVET_PASSWORD";
inline constexpr std::string_view DefaultUserName = "dalvet";
[[nodiscard]] std::string ConfiguredUserName();
[[nodiscard]] std::optional<std::string> ConfiguredPassword();

// Media types of the bodies.
inline constexpr std::string_view MediaTypeSqlParams = "application/vnd.zeth.qorm.sqlparams";
inline constexpr std::string_view MediaTypeFields = "application/vnd.zeth.qorm.fields";
inline constexpr std::string_view MediaTypeData = "application/vnd.zeth.qorm.data";
inline constexpr std::string_view MediaTypeDataFields = "application/vnd.zeth.qorm.datafields";
inline constexpr std::string_view MediaTypeJson = "application/json";

// In-band markers, in the place of a name length or a value length.
inline constexpr std::int32_t FieldDefsEndMarker = -1;  // definitions end, rows follow
inline constexpr std::int32_t ErrorMarker = -2;         // an error text follows, then nothing

// Parameter type codes of the protocol's own, beside the TFieldType ordinals.
inline constexpr std::uint8_t MemoAsTextCode = 200;      // ftMemo sent as UTF-8 text
inline constexpr std::uint8_t WideMemoAsTextCode = 201;  // ftWideMemo sent as UTF-8 text

// A body that breaks the layout: a count beyond the end, a negative length, a type
// code without a wire form, a native value of the wrong size.
SYS_DECLARE_EXCEPTION(EDalvetProtocolException, Sys::Exception);

// Appends protocol items to a stream it borrows.
class TWireWriter {
 public:
  explicit TWireWriter(Sys::TStream& AStream) noexcept : FStream(AStream) {}

  void WriteInt32(std::int32_t Value);
  void WriteUInt8(std::uint8_t Value);
  void WriteBytes(std::span<const std::uint8_t> Bytes);
  // An int32 byte count, then the UTF-8 bytes (malformed sequences written as U+FFFD).
  void WriteText(std::string_view Text);
  // An int32 length, then the bytes; raises when they do not fit an int32.
  void WriteSizedBytes(std::span<const std::uint8_t> Bytes);

 private:
  Sys::TStream& FStream;
};

// Reads protocol items from a stream it borrows, from its current position. Reads in
// pieces, so a stream that delivers its bytes bit by bit (an HTTP body) reads the same
// as a memory stream, and a length larger than what follows fails at the end of the
// bytes instead of allocating it.
class TWireReader {
 public:
  explicit TWireReader(Sys::TStream& AStream) noexcept : FStream(AStream) {}

  // False at the end of the body (no byte left); a partial integer raises.
  [[nodiscard]] bool TryReadInt32(std::int32_t& Value);
  [[nodiscard]] std::int32_t ReadInt32();
  [[nodiscard]] std::uint8_t ReadUInt8();
  // Exactly Count bytes; a negative count or a short body raises.
  [[nodiscard]] Sys::TBytes ReadBytes(std::int32_t Count);
  // The text of an int32 byte count; malformed UTF-8 reads as U+FFFD.
  [[nodiscard]] std::string ReadText();
  // The text that follows an already read byte count.
  [[nodiscard]] std::string ReadTextBytes(std::int32_t Count);

 private:
  void ReadExactly(void* Buffer, std::size_t Count, std::string_view What);

  Sys::TStream& FStream;
};

// One parameter record of a statement request.
struct TWireParam {
  std::string Name;
  std::uint8_t TypeCode = Sys::ftUnknown;  // a TFieldType ordinal, or MemoAsTextCode / WideMemoAsTextCode
  bool IsNull = false;
  Sys::TBytes Value;  // present also for a null parameter; ignored then
};

// Writes a whole statement request: the SQL text, then each parameter record.
void WriteStatementRequest(Sys::TStream& Stream, std::string_view SQL, std::span<const TWireParam> Params);
void WriteParamRecord(TWireWriter& Writer, const TWireParam& Param);
// The next parameter record; std::nullopt at the end of the body. A record cut short raises.
[[nodiscard]] std::optional<TWireParam> ReadParamRecord(TWireReader& Reader);

// One field definition record, server to client.
struct TWireFieldDef {
  std::string Name;
  Sys::TFieldType DataType = Sys::ftUnknown;
  std::int32_t Precision = 0;
  std::int32_t Size = 0;
  bool Required = false;
  friend bool operator==(const TWireFieldDef&, const TWireFieldDef&) = default;
};

void WriteFieldDef(TWireWriter& Writer, const TWireFieldDef& Def);

// What a read of definitions or rows met.
enum class TWireItem : std::uint8_t {
  Item,         // a definition or a row was read
  EndOfBody,    // the body ended where a new item could begin
  EndMarker,    // the int32 -1 after the definitions of "openfields"
  ServerError,  // the int32 -2 and the server's error text
};

// Reads one definition into Def, or the marker or error text (into ErrorText) that stands
// in its place. A type code outside TFieldType raises.
[[nodiscard]] TWireItem ReadFieldDef(TWireReader& Reader, TWireFieldDef& Def, std::string& ErrorText);

// One row value as read: std::nullopt for null (length 0).
using TWireValue = std::optional<Sys::TBytes>;

// Reads one row of ColumnCount values into Row. EndOfBody only before its first value,
// and always without columns; a row cut short raises.
[[nodiscard]] TWireItem ReadRow(TWireReader& Reader, std::size_t ColumnCount, std::vector<TWireValue>& Row,
                                std::string& ErrorText);

// The error marker: int32 -2 and the text "ClassName: Message".
void WriteErrorMarker(TWireWriter& Writer, std::string_view ClassName, std::string_view Message);
// The text of an error marker whose -2 has been read; a cut-short text gives what arrived.
[[nodiscard]] std::string ReadErrorText(TWireReader& Reader);

// The configuration document of "config".
struct TDalvetConfig {
  std::int32_t Version = 0;
  std::string SqlDialect;
  std::int32_t InstanceTimeout = 0;  // milliseconds
  friend bool operator==(const TDalvetConfig&, const TDalvetConfig&) = default;
};

// {"config":{"version":..,"sqldialect":..,"instancetimeout":..}} without white space.
void WriteConfigDocument(Sys::TStream& Stream, const TDalvetConfig& Config);
// Reads the members by name in any order; unknown members are skipped, missing ones keep
// their zero values. Malformed JSON raises the JSON reader's errors.
[[nodiscard]] TDalvetConfig ReadConfigDocument(Sys::TStream& Stream);

// Content coding of data answers: the header value must be the one word as a whole,
// compared without regard to case; a list of codings does not count.
[[nodiscard]] bool AcceptsDeflate(std::string_view AcceptEncoding) noexcept;
[[nodiscard]] bool WantsChunked(std::string_view TE) noexcept;

// Native value buffers: the bytes of a field's data in a row, and of a parameter whose
// type code has no encoding of its own. See docs/architecture.md for the layout per type.
//
// Byte count of a fixed-size type, 0 for a type whose buffer varies (texts, bytes, blobs).
[[nodiscard]] std::size_t NativeSize(Sys::TFieldType Type) noexcept;
// True for the types whose row values are blob contents.
[[nodiscard]] bool IsBlobType(Sys::TFieldType Type) noexcept;
// The native buffer of Value for a field of Type (texts end with their terminating zero;
// blob types give the content). Raises EDalvetProtocolException for a type without a
// wire form, the variant errors for a value that does not convert.
[[nodiscard]] Sys::TBytes EncodeNative(Sys::TFieldType Type, const Sys::Variant& Value);
// EncodeNative appended to Out, and the same preceded by its int32 length (a row value,
// never null). Out is left as it was when the value does not fit.
void AppendNative(Sys::TBytes& Out, Sys::TFieldType Type, const Sys::Variant& Value);
void AppendNativeValue(Sys::TBytes& Out, Sys::TFieldType Type, const Sys::Variant& Value);

// Row values gathered for the answer stream. Grows in steps and leaves what it hands out
// unfilled, so a value costs a bound check and its bytes. Owns its bytes; one thread.
class TRowBlock {
 public:
  // Count more bytes at the end for the caller to fill; valid until the next Extend.
  [[nodiscard]] std::uint8_t* Extend(std::size_t Count) {
    if (Count > FBytes.size() - FSize) Grow(Count);
    std::uint8_t* At = FBytes.data() + FSize;
    FSize += Count;
    return At;
  }
  void Append(std::span<const std::uint8_t> Bytes);
  // Drops the bytes from Size on.
  void Truncate(std::size_t Size) noexcept {
    if (Size < FSize) FSize = Size;
  }
  void Clear() noexcept { FSize = 0; }
  [[nodiscard]] std::size_t Size() const noexcept { return FSize; }
  [[nodiscard]] const std::uint8_t* Data() const noexcept { return FBytes.data(); }
  // An empty buffer for values made elsewhere first (through a Variant), kept for reuse.
  [[nodiscard]] Sys::TBytes& Scratch() noexcept {
    FScratch.clear();
    return FScratch;
  }

 private:
  void Grow(std::size_t Count);

  Sys::TBytes FBytes;     // its size is the room; FSize of it are used
  std::size_t FSize = 0;  // bytes gathered
  Sys::TBytes FScratch;
};

// AppendNativeValue into a row block, and the same for a value that is UTF-8 text (borrowed
// for the call), an integer or a double already: the types that take it as it is skip
// making a Variant, the others convert it as AppendNativeValue does. And the row value of a
// null: an int32 0 alone. The block is left as it was when the value does not fit.
void AppendNativeValue(TRowBlock& Out, Sys::TFieldType Type, const Sys::Variant& Value);
void AppendNativeTextValue(TRowBlock& Out, Sys::TFieldType Type, std::string_view Text);
void AppendNativeIntegerValue(TRowBlock& Out, Sys::TFieldType Type, std::int64_t Value);
void AppendNativeFloatValue(TRowBlock& Out, Sys::TFieldType Type, double Value);
void AppendNullValue(TRowBlock& Out);
// Raises EDalvetProtocolException when Bytes cannot be the buffer of a fixed-size Type:
// another size, a date or time outside the years 1 to 9999 or not a number, a time stamp
// that is no date. Other types pass (a currency out of its range raises when decoded).
void CheckNative(Sys::TFieldType Type, std::span<const std::uint8_t> Bytes);
// The value of a native buffer; a fixed-size type must pass CheckNative.
[[nodiscard]] Sys::Variant DecodeNative(Sys::TFieldType Type, std::span<const std::uint8_t> Bytes);

// Parameter values by type code. EncodeParamValue gives the value bytes of a record;
// DecodeParamValue gives the type the server hands to the driver (200 -> ftMemo,
// 201 -> ftWideMemo, otherwise the code) and the value.
[[nodiscard]] Sys::TBytes EncodeParamValue(std::uint8_t TypeCode, const Sys::Variant& Value);
struct TDecodedParam {
  Sys::TFieldType DataType = Sys::ftUnknown;
  Sys::Variant Value;
};
[[nodiscard]] TDecodedParam DecodeParamValue(std::uint8_t TypeCode, std::span<const std::uint8_t> Bytes);
// The driver type of a type code; raises for a code that is neither a TFieldType nor 200/201.
[[nodiscard]] Sys::TFieldType ParamFieldType(std::uint8_t TypeCode);

}  // namespace Dalvet
