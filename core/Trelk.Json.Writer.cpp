// Streaming JSON writer. Strings are written in runs between the characters that need
// an escape; numbers are formatted straight into the byte buffer.
#include "core/Trelk.Json.Writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/Trelk.SysUtils.h"
#include "platform/Sys.Text.h"

namespace Trelk {
namespace {

// The replacement of each ASCII character inside a quoted string; empty for most.
struct TEscape {
  char Text[7] = {};
  std::uint8_t Length = 0;
};

constexpr std::array<TEscape, 128> BuildEscapeTable() {
  std::array<TEscape, 128> Table{};
  constexpr char Hex[] = "0123456789ABCDEF";
  for (int C = 0; C < 32; ++C) Table[C] = {{'\\', 'u', '0', '0', Hex[C >> 4], Hex[C & 15]}, 6};
  Table['\b'] = {{'\\', 'b'}, 2};
  Table['\t'] = {{'\\', 't'}, 2};
  Table['\n'] = {{'\\', 'n'}, 2};
  Table['\f'] = {{'\\', 'f'}, 2};
  Table['\r'] = {{'\\', 'r'}, 2};
  Table['"'] = {{'\\', '"'}, 2};
  Table['\\'] = {{'\\', '\\'}, 2};
  return Table;
}

constexpr std::array<TEscape, 128> EscapeTable = BuildEscapeTable();

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

}  // namespace

// ---------------------------------------------------------------------------------
// TJsonStreamWriter

TJsonStreamWriter::TJsonStreamWriter(Sys::TStream& AStream, std::size_t ABufferSize)
    : FStream(AStream),
      FBuffer(std::make_unique<char[]>(std::max<std::size_t>(ABufferSize, MaxNumberTextLength))),
      FCapacity(std::max<std::size_t>(ABufferSize, MaxNumberTextLength)) {}

TJsonStreamWriter::~TJsonStreamWriter() {
  if (!FFlushOnDestroy) return;
  try {
    Flush();
  } catch (...) {
    // Nothing can be reported from here; Flush and Close report stream errors.
  }
}

void TJsonStreamWriter::Flush() { WriteBuffer(); }

void TJsonStreamWriter::WriteBuffer() {
  if (FLength == 0) return;
  const std::size_t Length = FLength;
  FLength = 0;  // a failing stream must not see the same bytes twice
  FStream.WriteBuffer(FBuffer.get(), static_cast<std::int64_t>(Length));
}

void TJsonStreamWriter::WriteLarge(std::string_view Value) {
  WriteBuffer();
  if (Value.size() < FCapacity) {
    std::memcpy(FBuffer.get(), Value.data(), Value.size());
    FLength = Value.size();
  } else {
    FStream.WriteBuffer(Value.data(), static_cast<std::int64_t>(Value.size()));
  }
}

// ---------------------------------------------------------------------------------
// TJsonWriter

TJsonWriter::TJsonWriter(Sys::TStream& AStream) : FWriter(AStream, BufferSize) {
  Push(TJsonScope::EmptyDocument);
}

TJsonWriter::TJsonScope& TJsonWriter::Top() {
  if (FStackSize == 0) throw EEmptyJson();
  return FStack[static_cast<std::size_t>(FStackSize - 1)];
}

void TJsonWriter::Push(TJsonScope Scope) {
  if (FStackSize >= MaxDepth) throw ETooManyDepthLevels();
  FStack[static_cast<std::size_t>(FStackSize++)] = Scope;
}

void TJsonWriter::SetIndentLength(int Value) {
  FIndent.assign(Value > 0 ? static_cast<std::size_t>(Value) : 0, ' ');
  FSeparator = Value > 0 ? ": " : ":";
}

void TJsonWriter::NewLine() {
  if (FIndent.empty()) return;
  FWriter.Write("\r\n");
  for (std::int32_t I = 1; I < FStackSize; ++I) FWriter.Write(FIndent);
}

void TJsonWriter::BeforeValue() {
  TJsonScope& Scope = Top();
  switch (Scope) {
    case TJsonScope::EmptyDocument:
      Scope = TJsonScope::NonEmptyDocument;
      break;
    case TJsonScope::EmptyArray:
      Scope = TJsonScope::NonEmptyArray;
      NewLine();
      break;
    case TJsonScope::NonEmptyArray:
      FWriter.Write(',');
      NewLine();
      break;
    case TJsonScope::DanglingName:
      FWriter.Write(FSeparator);
      Scope = TJsonScope::NonEmptyObject;
      break;
    case TJsonScope::NonEmptyDocument:
      throw EMultipleRootNotAllowed();
    case TJsonScope::EmptyObject:
    case TJsonScope::NonEmptyObject:
      throw EInvalidNesting();  // a value in an object needs a name
  }
}

void TJsonWriter::BeforeName() {
  TJsonScope& Scope = Top();
  if (Scope == TJsonScope::NonEmptyObject)
    FWriter.Write(',');
  else if (Scope != TJsonScope::EmptyObject)
    throw ECannotWriteName();
  NewLine();
  Scope = TJsonScope::DanglingName;
}

void TJsonWriter::WritePendingName() {
  BeforeName();
  WriteQuoted(FDeferredName);
  FDeferredName.clear();
}

void TJsonWriter::OpenScope(TJsonScope Scope, char Opening) {
  BeforeValue();
  Push(Scope);
  FWriter.Write(Opening);
}

void TJsonWriter::CloseScope(TJsonScope Empty, TJsonScope NonEmpty, char Closing) {
  const TJsonScope Scope = Top();
  if (Scope != Empty && Scope != NonEmpty) throw EInvalidNesting();
  if (!FDeferredName.empty()) throw EMissingValue();
  --FStackSize;
  if (Scope == NonEmpty) NewLine();
  FWriter.Write(Closing);
}

void TJsonWriter::WriteQuoted(std::string_view Value) {
  FWriter.Write('"');
  const char* Start = Value.data();
  const char* const End = Start + Value.size();
  const char* P = Start;
  while (P != End) {
    const auto C = static_cast<unsigned char>(*P);
    if (C < 0x80) {
      const TEscape& Escape = EscapeTable[C];
      ++P;
      if (Escape.Length == 0) continue;
      FWriter.Write(std::string_view(Start, static_cast<std::size_t>(P - 1 - Start)));
      FWriter.Write(std::string_view(Escape.Text, Escape.Length));
      Start = P;
      continue;
    }
    // Non-ASCII: passes unchanged when well-formed; malformed bytes become U+FFFD.
    std::size_t Pos = static_cast<std::size_t>(P - Value.data());
    const char32_t Decoded = Sys::DecodeUtf8(Value, Pos);
    const char* Next = Value.data() + Pos;
    if (Decoded == Sys::ReplacementChar && std::string_view(P, static_cast<std::size_t>(Next - P)) != Replacement) {
      FWriter.Write(std::string_view(Start, static_cast<std::size_t>(P - Start)));
      FWriter.Write(Replacement);
      Start = Next;
    }
    P = Next;
  }
  FWriter.Write(std::string_view(Start, static_cast<std::size_t>(End - Start)));
  FWriter.Write('"');
}

TJsonWriter& TJsonWriter::WriteBeginArray() {
  WriteDeferredName();
  OpenScope(TJsonScope::EmptyArray, '[');
  return *this;
}

TJsonWriter& TJsonWriter::WriteEndArray() {
  CloseScope(TJsonScope::EmptyArray, TJsonScope::NonEmptyArray, ']');
  return *this;
}

TJsonWriter& TJsonWriter::WriteBeginObject() {
  WriteDeferredName();
  OpenScope(TJsonScope::EmptyObject, '{');
  return *this;
}

TJsonWriter& TJsonWriter::WriteEndObject() {
  CloseScope(TJsonScope::EmptyObject, TJsonScope::NonEmptyObject, '}');
  return *this;
}

TJsonWriter& TJsonWriter::WriteName(std::string_view Name) {
  if (Name.empty()) throw EEmptyName();
  if (!FDeferredName.empty()) throw EMissingValue();
  if (FStackSize == 0) throw EEmptyJson();
  FDeferredName.assign(Name);
  return *this;
}

TJsonWriter& TJsonWriter::WriteString(std::string_view Value) {
  WriteDeferredName();
  BeforeValue();
  WriteQuoted(Value);
  return *this;
}

TJsonWriter& TJsonWriter::WriteRawString(std::string_view Value) {
  WriteDeferredName();
  BeforeValue();
  FWriter.Write('"');
  FWriter.Write(Value);
  FWriter.Write('"');
  return *this;
}

TJsonWriter& TJsonWriter::WriteBoolean(bool Value) {
  WriteDeferredName();
  BeforeValue();
  FWriter.Write(Value ? std::string_view("true") : std::string_view("false"));
  return *this;
}

TJsonWriter& TJsonWriter::WriteNull() {
  WriteDeferredName();
  BeforeValue();
  FWriter.Write("null");
  return *this;
}

TJsonWriter& TJsonWriter::WriteDouble(double Value) {
  if (!std::isfinite(Value)) throw ENonFiniteNumber(NumberToStr(Value));
  WriteDeferredName();
  BeforeValue();
  char* Text = FWriter.Reserve(MaxNumberTextLength);
  FWriter.Commit(NumberToChars(Text, Value));
  return *this;
}

TJsonWriter& TJsonWriter::WriteInteger(std::int64_t Value) {
  WriteDeferredName();
  BeforeValue();
  char* Text = FWriter.Reserve(MaxNumberTextLength);
  FWriter.Commit(std::to_chars(Text, Text + MaxNumberTextLength, Value).ptr);
  return *this;
}

TJsonWriter& TJsonWriter::Flush() {
  FWriter.Flush();
  return *this;
}

void TJsonWriter::Close() {
  FWriter.Flush();
  if (FStackSize != 1 || FStack[0] != TJsonScope::NonEmptyDocument) throw EInvalidNesting();
}

}  // namespace Trelk
