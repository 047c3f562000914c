// Streaming JSON writer. Strings are written in runs between the characters that need
// an escape; numbers are formatted straight into the byte buffer.
#include "core/Trelk.Json.Writer.h"

#include <algorithm>
#include <array>
#include <bit>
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

// The 8 decimal digits of N < 10^8, leading zeros included, as byte values 0 to 9 in
// memory order (little-endian): the digits are split in halves, quarters and single digits side by side
// within one word, multiplications by reciprocals standing in for the divisions.
[[gnu::always_inline]] inline std::uint64_t EightDigits(std::uint32_t N) noexcept {
  const std::uint64_t Merged = (N / 10000) | (static_cast<std::uint64_t>(N % 10000) << 32);
  const std::uint64_t Top = ((Merged * 10486) >> 20) & ((0x7FULL << 32) | 0x7F);  // / 100
  const std::uint64_t Bottom = Merged - 100 * Top;
  const std::uint64_t Hundreds = (Bottom << 16) + Top;
  std::uint64_t Tens = ((Hundreds * 103) >> 10) & ((0xFULL << 48) | (0xFULL << 32) | (0xFULL << 16) | 0xF);  // / 10
  Tens += (Hundreds - 10 * Tens) << 8;
  return Tens;
}

// Up to 8 digits of 0 < Value < 10^8 at Out, without leading zeros; returns the end.
[[gnu::always_inline]] inline char* WriteUpTo8Digits(char* Out, std::uint32_t Value) noexcept {
  const std::uint64_t Digits = EightDigits(Value);
  const int Zeros = std::countr_zero(Digits) / 8;  // leading zeros sit in the low bytes
  const std::uint64_t Text = (Digits | 0x3030303030303030) >> (8 * Zeros);
  std::memcpy(Out, &Text, sizeof Text);
  return Out + 8 - Zeros;
}

// "00" to "99", two bytes each.
constexpr std::array<char, 200> DigitPairs = [] {
  std::array<char, 200> Pairs{};
  for (int N = 0; N < 100; ++N) {
    Pairs[static_cast<std::size_t>(2 * N)] = static_cast<char>('0' + N / 10);
    Pairs[static_cast<std::size_t>(2 * N + 1)] = static_cast<char>('0' + N % 10);
  }
  return Pairs;
}();

// Value < 100 at Out, without a leading zero; returns the end.
[[gnu::always_inline]] inline char* WriteUpTo2Digits(char* Out, std::uint32_t Value) noexcept {
  if (Value < 10) {
    *Out = static_cast<char>('0' + Value);
    return Out + 1;
  }
  std::memcpy(Out, &DigitPairs[2 * Value], 2);
  return Out + 2;
}

// Decimal text of Value at Out (room for 24 bytes); returns the end. Short numbers and the
// leading one or two digits of nine- and ten-digit ones (ids, most often) skip the
// eight-digit split.
char* WriteDecimal(char* Out, std::uint64_t Value) noexcept {
  if constexpr (std::endian::native != std::endian::little) return std::to_chars(Out, Out + 24, Value).ptr;
  if (Value < 100) return WriteUpTo2Digits(Out, static_cast<std::uint32_t>(Value));
  if (Value < 100000000) return WriteUpTo8Digits(Out, static_cast<std::uint32_t>(Value));
  if (Value >= 10000000000000000) return std::to_chars(Out, Out + 24, Value).ptr;
  const auto High = static_cast<std::uint32_t>(Value / 100000000);
  Out = High < 100 ? WriteUpTo2Digits(Out, High) : WriteUpTo8Digits(Out, High);
  const std::uint64_t Text = EightDigits(static_cast<std::uint32_t>(Value % 100000000)) | 0x3030303030303030;
  std::memcpy(Out, &Text, sizeof Text);
  return Out + 8;
}

// Errors are thrown out of line, so the checks stay small enough to inline.
template <class E>
[[noreturn, gnu::noinline, gnu::cold]] void Raise() {
  throw E();
}

// The most bytes one input byte turns into (a \u escape), and room for the 8-byte
// stores of EscapeInto past the last one.
constexpr std::size_t MaxEscapeLength = 6;
constexpr std::size_t EscapeSlack = 8;
// The longest text whose worst case, with quotes, fits the writer's buffer.
constexpr std::size_t MaxQuotedPiece = (TJsonWriter::BufferSize - EscapeSlack - 2) / MaxEscapeLength;

constexpr bool IsContinuation(char C) noexcept { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; }

// Whether any of the 8 bytes of X is below 0x20, a double quote, a backslash or not
// ASCII: the bytes that need more than a copy. (Each test is exact about whether some
// byte matches, which is all that is asked.)
constexpr bool NeedsAttention(std::uint64_t X) noexcept {
  constexpr std::uint64_t Ones = 0x0101010101010101, High = 0x8080808080808080;
  const auto HasZero = [](std::uint64_t V) { return (V - Ones) & ~V & High; };
  const std::uint64_t Control = (X - Ones * 0x20) & ~X & High;
  return ((Control | HasZero(X ^ (Ones * '"')) | HasZero(X ^ (Ones * '\\')) | (X & High))) != 0;
}

// The Rest < 8 bytes at P, the last of a text of Size bytes, in the low bytes of a
// word (memory order), the other bytes blanks; nothing outside the text is read. On
// big-endian machines all bytes read as needing attention, leaving the byte loop.
inline std::uint64_t LoadTail(const char* P, std::size_t Rest, std::size_t Size) noexcept {
  constexpr std::uint64_t Blanks = 0x2020202020202020;
  if constexpr (std::endian::native != std::endian::little) return ~std::uint64_t{0};
  const std::uint64_t Padding = Blanks << (8 * Rest);
  if (Size >= 8) {  // the 8 bytes ending at the text's end, the ones before P shifted out
    std::uint64_t Word;
    std::memcpy(&Word, P + Rest - 8, 8);
    return (Word >> (8 * (8 - Rest))) | Padding;
  }
  const auto Byte = [P](std::size_t I) { return std::uint64_t{static_cast<unsigned char>(P[I])} << (8 * I); };
  if (Rest >= 4) {  // two overlapping 4-byte loads; the shared bytes are equal
    std::uint32_t Low, High;
    std::memcpy(&Low, P, 4);
    std::memcpy(&High, P + Rest - 4, 4);
    return Low | (std::uint64_t{High} << (8 * (Rest - 4))) | Padding;
  }
  return Byte(0) | Byte(Rest / 2) | Byte(Rest - 1) | Padding;  // Rest is 1 to 3
}

// The length of the common well-formed sequences at P: two bytes (U+0080 to U+07FF) and
// three bytes that are neither surrogates nor overlong (E1 to EC and EE to EF leads);
// 0 for any other byte, which Sys::Utf8SequenceAt then judges. Reads only inside the text.
[[gnu::always_inline]] inline int PlainSequenceAt(const char* P, const char* End) noexcept {
  const auto Lead = static_cast<unsigned char>(P[0]);
  const std::ptrdiff_t Available = End - P;
  if (Lead >= 0xC2 && Lead <= 0xDF) return Available >= 2 && IsContinuation(P[1]) ? 2 : 0;
  if (Lead >= 0xE1 && Lead <= 0xEF && Lead != 0xED)
    return Available >= 3 && IsContinuation(P[1]) && IsContinuation(P[2]) ? 3 : 0;
  return 0;
}

// Writes Text escaped at Out, which has room for Text.size() * MaxEscapeLength +
// EscapeSlack bytes; returns the end. Plain ASCII moves 8 bytes at a time; well-formed
// UTF-8 is copied, malformed bytes become U+FFFD.
char* EscapeInto(char* Out, std::string_view Text) noexcept {
  const char* P = Text.data();
  const char* const End = P + Text.size();
  while (P != End) {
    while (End - P >= 8) {
      std::uint64_t Block;
      std::memcpy(&Block, P, 8);
      if (NeedsAttention(Block)) break;
      std::memcpy(Out, &Block, 8);
      P += 8;
      Out += 8;
    }
    if (P == End) break;
    if (const auto Rest = static_cast<std::size_t>(End - P); Rest < 8) {
      // A short text or the tail of one: when plain, one 8-byte store (the slack
      // behind Out takes the padding) finishes it.
      const std::uint64_t Block = LoadTail(P, Rest, Text.size());
      if (!NeedsAttention(Block)) {
        std::memcpy(Out, &Block, 8);
        return Out + Rest;
      }
    }
    const auto C = static_cast<unsigned char>(*P);
    if (C < 0x80) {
      const TEscape& Escape = EscapeTable[C];
      if (Escape.Length == 0) {
        *Out++ = *P++;
      } else {
        std::memcpy(Out, Escape.Text, sizeof Escape.Text);
        Out += Escape.Length;
        ++P;
      }
      continue;
    }
    // Non-ASCII text comes in runs (a word of Japanese, say): stay here for the run.
    do {
      if (const int Plain = PlainSequenceAt(P, End)) {
        std::memcpy(Out, P, 2);
        if (Plain == 3) Out[2] = P[2];
        Out += Plain;
        P += Plain;
        continue;
      }
      const int Length = Sys::Utf8SequenceAt(P, End);
      switch (Length) {
        case 4: *Out++ = *P++; [[fallthrough]];
        case 3: *Out++ = *P++; [[fallthrough]];
        case 2:
          *Out++ = *P++;
          *Out++ = *P++;
          break;
        default:
          std::memcpy(Out, Replacement.data(), Replacement.size());
          Out += Replacement.size();
          P -= Length;
          break;
      }
    } while (P != End && static_cast<unsigned char>(*P) >= 0x80);
  }
  return Out;
}

// Names and most values are short plain ASCII: at most 16 bytes that need no escape are
// copied with two word tests and stores, inline. Out has the room EscapeInto asks for.
// Returns the end, or nullptr when Text is longer or needs EscapeInto.
[[gnu::always_inline]] inline char* CopyShortPlain(char* Out, std::string_view Text) noexcept {
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  const std::size_t Size = Text.size();
  const char* P = Text.data();
  if (Size < 8) {
    if (Size == 0) return Out;
    const std::uint64_t Block = LoadTail(P, Size, Size);
    if (NeedsAttention(Block)) return nullptr;
    std::memcpy(Out, &Block, 8);  // the slack behind the text takes the padding
    return Out + Size;
  }
  if (Size > 16) return nullptr;
  std::uint64_t Head, Tail;  // overlapping when Size < 16
  std::memcpy(&Head, P, 8);
  std::memcpy(&Tail, P + Size - 8, 8);
  if (NeedsAttention(Head) || NeedsAttention(Tail)) return nullptr;
  std::memcpy(Out, &Head, 8);
  std::memcpy(Out + Size - 8, &Tail, 8);
  return Out + Size;
}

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

TJsonWriter::TJsonWriter(Sys::TStream& AStream) : FWriter(AStream, BufferSize) { Push(TJsonScope::EmptyDocument); }

inline void TJsonWriter::CheckStrayName() const {
  if (FStrayName) Raise<ECannotWriteName>();
}

// The document scope is pushed first and never popped, so the stack is never empty.
inline TJsonWriter::TJsonScope& TJsonWriter::Top() { return FStack[static_cast<std::size_t>(FStackSize - 1)]; }

inline void TJsonWriter::Push(TJsonScope Scope) {
  if (FStackSize >= MaxDepth) Raise<ETooManyDepthLevels>();
  FStack[static_cast<std::size_t>(FStackSize++)] = Scope;
}

void TJsonWriter::SetIndentLength(int Value) { FIndent.assign(Value > 0 ? static_cast<std::size_t>(Value) : 0, ' '); }

namespace {

// A line break and a run of blanks, cut to the indentation a line needs.
constexpr std::size_t IndentRunBytes = 254;
constexpr auto IndentLine = [] {
  std::array<char, 2 + IndentRunBytes> Line{};
  Line[0] = '\r';
  Line[1] = '\n';
  for (std::size_t I = 2; I < Line.size(); ++I) Line[I] = ' ';
  return Line;
}();

}  // namespace

inline void TJsonWriter::NewLine() {
  if (FIndent.empty()) return;
  // The indentation is blanks only (SetIndentLength): the line break and the blanks of all
  // levels go out in runs, not a level at a time.
  std::size_t Blanks = FIndent.size() * static_cast<std::size_t>(FStackSize > 1 ? FStackSize - 1 : 0);
  std::size_t Run = std::min(Blanks, IndentRunBytes);
  FWriter.Write(std::string_view(IndentLine.data(), 2 + Run));
  for (Blanks -= Run; Blanks > 0; Blanks -= Run) {
    Run = std::min(Blanks, IndentRunBytes);
    FWriter.Write(std::string_view(IndentLine.data() + 2, Run));
  }
}

inline void TJsonWriter::BeforeValue() {
  TJsonScope& Scope = Top();
  switch (Scope) {
    case TJsonScope::EmptyDocument: Scope = TJsonScope::NonEmptyDocument; break;
    case TJsonScope::EmptyArray:
      Scope = TJsonScope::NonEmptyArray;
      NewLine();
      break;
    case TJsonScope::NonEmptyArray:
      FWriter.Write(',');
      NewLine();
      break;
    case TJsonScope::DanglingName:
      FWriter.Write(':');
      if (!FIndent.empty()) FWriter.Write(' ');
      Scope = TJsonScope::NonEmptyObject;
      break;
    case TJsonScope::NonEmptyDocument: Raise<EMultipleRootNotAllowed>();
    case TJsonScope::EmptyObject:
    case TJsonScope::NonEmptyObject: Raise<EInvalidNesting>();  // a value in an object needs a name
  }
}

inline void TJsonWriter::BeforeName() {
  TJsonScope& Scope = Top();
  if (Scope == TJsonScope::NonEmptyObject)
    FWriter.Write(',');
  else if (Scope != TJsonScope::EmptyObject)
    Raise<ECannotWriteName>();
  NewLine();
  Scope = TJsonScope::DanglingName;
}

void TJsonWriter::OpenScope(TJsonScope Scope, char Opening) {
  BeforeValue();
  Push(Scope);
  FWriter.Write(Opening);
}

void TJsonWriter::CloseScope(TJsonScope Empty, TJsonScope NonEmpty, char Closing) {
  const TJsonScope Scope = Top();
  if (Scope == TJsonScope::DanglingName && Empty == TJsonScope::EmptyObject) Raise<EMissingValue>();
  if (Scope != Empty && Scope != NonEmpty) Raise<EInvalidNesting>();
  if (FStrayName) Raise<EMissingValue>();
  --FStackSize;
  if (Scope == NonEmpty) NewLine();
  FWriter.Write(Closing);
}

inline void TJsonWriter::WriteQuoted(std::string_view Value) {
  if (Value.size() > MaxQuotedPiece) return WriteQuotedPieces(Value);
  // The usual case: the worst case (every byte a \u escape) fits the buffer, so quotes
  // and text go in one go.
  char* Out = FWriter.Reserve(Value.size() * MaxEscapeLength + EscapeSlack + 2);
  *Out++ = '"';
  if (char* End = CopyShortPlain(Out, Value))
    Out = End;
  else
    Out = EscapeInto(Out, Value);
  *Out++ = '"';
  FWriter.Commit(Out);
}

void TJsonWriter::WriteQuotedPieces(std::string_view Value) {
  // Pieces cut before a character's continuation bytes, so each piece checks whole
  // characters.
  FWriter.Write('"');
  while (!Value.empty()) {
    std::size_t Piece = std::min(Value.size(), MaxQuotedPiece);
    for (int Back = 0; Back < 3 && Piece < Value.size() && Piece > 1 && IsContinuation(Value[Piece]); ++Back) --Piece;
    char* Out = FWriter.Reserve(Piece * MaxEscapeLength + EscapeSlack);
    FWriter.Commit(EscapeInto(Out, Value.substr(0, Piece)));
    Value.remove_prefix(Piece);
  }
  FWriter.Write('"');
}

TJsonWriter& TJsonWriter::WriteBeginArray() {
  CheckStrayName();
  OpenScope(TJsonScope::EmptyArray, '[');
  return *this;
}

TJsonWriter& TJsonWriter::WriteEndArray() {
  CloseScope(TJsonScope::EmptyArray, TJsonScope::NonEmptyArray, ']');
  return *this;
}

TJsonWriter& TJsonWriter::WriteBeginObject() {
  CheckStrayName();
  OpenScope(TJsonScope::EmptyObject, '{');
  return *this;
}

TJsonWriter& TJsonWriter::WriteEndObject() {
  CloseScope(TJsonScope::EmptyObject, TJsonScope::NonEmptyObject, '}');
  return *this;
}

TJsonWriter& TJsonWriter::WriteName(std::string_view Name) {
  if (Name.empty()) Raise<EEmptyName>();
  if (FStrayName) Raise<EMissingValue>();
  const TJsonScope Scope = Top();
  if (Scope == TJsonScope::DanglingName) Raise<EMissingValue>();
  if (Scope == TJsonScope::EmptyObject || Scope == TJsonScope::NonEmptyObject) {
    BeforeName();
    WriteQuoted(Name);
  } else {
    FStrayName = true;  // accepted for now, refused with the value that follows
  }
  return *this;
}

TJsonWriter& TJsonWriter::WriteString(std::string_view Value) {
  CheckStrayName();
  BeforeValue();
  WriteQuoted(Value);
  return *this;
}

TJsonWriter& TJsonWriter::WriteRawString(std::string_view Value) {
  CheckStrayName();
  BeforeValue();
  FWriter.Write('"');
  FWriter.Write(Value);
  FWriter.Write('"');
  return *this;
}

TJsonWriter& TJsonWriter::WriteBoolean(bool Value) {
  CheckStrayName();
  BeforeValue();
  FWriter.Write(Value ? std::string_view("true") : std::string_view("false"));
  return *this;
}

TJsonWriter& TJsonWriter::WriteNull() {
  CheckStrayName();
  BeforeValue();
  FWriter.Write("null");
  return *this;
}

TJsonWriter& TJsonWriter::WriteDouble(double Value) {
  if (!std::isfinite(Value)) throw ENonFiniteNumber(NumberToStr(Value));
  CheckStrayName();
  BeforeValue();
  if (FShortestDoubles) {
    FWriter.Write(NumberToStrShortest(Value));
    return *this;
  }
  char* Text = FWriter.Reserve(MaxNumberTextLength);
  FWriter.Commit(NumberToChars(Text, Value));
  return *this;
}

TJsonWriter& TJsonWriter::WriteInteger(std::int64_t Value) {
  CheckStrayName();
  BeforeValue();
  char* Text = FWriter.Reserve(MaxNumberTextLength);
  auto Magnitude = static_cast<std::uint64_t>(Value);
  if (Value < 0) {
    *Text++ = '-';
    Magnitude = 0 - Magnitude;  // also right for the smallest Int64
  }
  FWriter.Commit(WriteDecimal(Text, Magnitude));
  return *this;
}

TJsonWriter& TJsonWriter::Flush() {
  FWriter.Flush();
  return *this;
}

void TJsonWriter::Close() {
  FWriter.Flush();
  if (FStackSize != 1 || FStack[0] != TJsonScope::NonEmptyDocument) Raise<EInvalidNesting>();
}

}  // namespace Trelk
