// Streaming JSON reader. The scans run over the stream reader's buffer with raw
// pointers; the zero byte behind the decoded text stops every scan at the buffer end,
// where one comparison tells a real zero character from the end of the block.
#include "core/Trelk.Json.Reader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Trelk.SysUtils.h"
#include "platform/Sys.Text.h"

namespace Trelk {
namespace {

using TJsonState = TJsonReader::TJsonState;
using TJsonScope = TJsonReader::TJsonScope;

// Character classes of the scanner, one bit each.
enum : std::uint8_t {
  Whitespace = 1,  // TAB, LF, FF, CR, SPACE
  Delimiter = 2,   // may follow a keyword or a number
  StringStop = 4,  // ends a run of plain string characters: '"', '\', 0, non-ASCII
  SkipStop = 8,    // the same when the text is skipped: '"', '\', 0
};

constexpr std::array<std::uint8_t, 256> BuildCharClasses() {
  std::array<std::uint8_t, 256> Table{};
  for (unsigned char C : {'\t', '\n', '\f', '\r', ' '}) Table[C] |= Whitespace | Delimiter;
  for (unsigned char C : {'#', ',', '/', ':', ';', '[', '\\', ']', '{', '}'}) Table[C] |= Delimiter;
  for (unsigned char C : {'"', '\\', '\0'}) Table[C] |= StringStop | SkipStop;
  for (int C = 0x80; C < 0x100; ++C) Table[C] |= StringStop;
  return Table;
}

constexpr std::array<std::uint8_t, 256> CharClasses = BuildCharClasses();

constexpr bool Is(char C, std::uint8_t Class) noexcept {
  return (CharClasses[static_cast<unsigned char>(C)] & Class) != 0;
}

// Word-at-a-time scanning: 8 bytes are loaded at once (the buffer has room behind its
// end) and tested together; each mask has the high bit set in every byte that matches.
constexpr std::uint64_t Ones = 0x0101010101010101, HighBits = 0x8080808080808080;

std::uint64_t Load8(const char* P) noexcept {
  std::uint64_t Word;
  std::memcpy(&Word, P, sizeof Word);
  return Word;
}

// The position of the first byte flagged in a mask of high bits (bytes in memory order).
constexpr int FirstFlaggedByte(std::uint64_t Mask) noexcept {
  return std::endian::native == std::endian::little ? std::countr_zero(Mask) / 8 : std::countl_zero(Mask) / 8;
}

// Non-zero bytes where Word holds no ASCII digit. A carry out of a non-digit byte may
// flag the byte after it too, so only the first flagged byte is exact.
constexpr std::uint64_t NonDigitBytes(std::uint64_t Word) noexcept {
  return ((Word & 0xF0F0F0F0F0F0F0F0) | (((Word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ^ 0x3333333333333333;
}

// The value of 8 ASCII digits loaded in memory order, in three multiplications.
constexpr std::uint32_t EightDigitsValue(std::uint64_t Word) noexcept {
  if constexpr (std::endian::native != std::endian::little) Word = __builtin_bswap64(Word);
  constexpr std::uint64_t Mask = 0x000000FF000000FF;
  constexpr std::uint64_t Mul1 = 100 + (1000000ULL << 32);
  constexpr std::uint64_t Mul2 = 1 + (10000ULL << 32);
  Word -= 0x3030303030303030;
  Word = Word * 10 + (Word >> 8);  // pairs of digits
  return static_cast<std::uint32_t>((((Word & Mask) * Mul1) + (((Word >> 16) & Mask) * Mul2)) >> 32);
}

#if defined(__SSE2__)
// Bits set for the whitespace among the 32 bytes from P on.
std::uint32_t WhitespaceMask(const char* P) noexcept {
  const __m128i Blank = _mm_set1_epi8(' '), Lf = _mm_set1_epi8('\n'), Cr = _mm_set1_epi8('\r'),
                Tab = _mm_set1_epi8('\t'), Ff = _mm_set1_epi8('\f');
  const auto Spaces = [&](const char* At) {
    const __m128i Chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
    const __m128i Found = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(Chunk, Blank), _mm_cmpeq_epi8(Chunk, Lf)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(Chunk, Cr), _mm_cmpeq_epi8(Chunk, Tab)), _mm_cmpeq_epi8(Chunk, Ff)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(Found));
  };
  return Spaces(P) | Spaces(P + 16) << 16;
}
#endif

// Skips whitespace from P on, 32 bytes at a time where SSE2 is there, else 8 blanks at
// a time. Stops at the zero behind the buffer at the latest.
char* SkipWhitespace(char* P) noexcept {
#if defined(__SSE2__)
  // Indents mostly end within 32 bytes: they are tested at once, without a branch per
  // 16, and the first byte left over is exactly the end, with nothing to look up.
  for (;;) {
    const std::uint32_t Other = ~WhitespaceMask(P);
    if (Other != 0) return P + std::countr_zero(Other);
    P += 32;
  }
#else
  // Bytes of a word other than a blank; exact per byte, carries cannot leak.
  const auto BytesOtherThanBlank = [](std::uint64_t Word) {
    const std::uint64_t X = Word ^ (Ones * ' ');
    return (((X & ~HighBits) + ~HighBits) | X) & HighBits;
  };
  for (;;) {
    const std::uint64_t Other = BytesOtherThanBlank(Load8(P));
    if (Other == 0) {
      P += 8;
      continue;
    }
    P += FirstFlaggedByte(Other);
    if (!Is(*P, Whitespace)) return P;
    while (Is(*P, Whitespace) && *P != ' ') ++P;
  }
#endif
}

// The first byte from P on that ends a run of plain string characters: '"', '\', 0 or
// non-ASCII. Stops at the zero behind the buffer at the latest.
char* NextStringStop(char* P) noexcept {
#if defined(__SSE2__)
  const __m128i Quote = _mm_set1_epi8('"'), Backslash = _mm_set1_epi8('\\'), Zero = _mm_setzero_si128();
  for (;;) {
    const __m128i Chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i Found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(Chunk, Quote), _mm_cmpeq_epi8(Chunk, Backslash)),
                                       _mm_cmpeq_epi8(Chunk, Zero));
    // The sign bits of the chunk itself flag the non-ASCII bytes.
    const auto Stops = static_cast<unsigned>(_mm_movemask_epi8(Found) | _mm_movemask_epi8(Chunk));
    if (Stops != 0) return P + std::countr_zero(Stops);
    P += 16;
  }
#else
  const auto Equal = [](std::uint64_t W, char C) {
    const std::uint64_t X = W ^ (Ones * static_cast<unsigned char>(C));
    return (X - Ones) & ~X & HighBits;  // exact about whether some byte matches
  };
  for (;;) {
    const std::uint64_t Word = Load8(P);
    if ((Equal(Word, '"') | Equal(Word, '\\') | Equal(Word, '\0') | (Word & HighBits)) != 0) break;
    P += 8;
  }
  // A borrow may flag a byte next to a real match, so the word only says where to look.
  while (!Is(*P, StringStop)) ++P;
  return P;
#endif
}

// The character a one-letter escape stands for: '"', '\\', '/' and every letter other
// than b, f, n, r, t (and u, decoded apart) stand for themselves.
constexpr char UnescapedChar(char C) noexcept {
  switch (C) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return C;
  }
}

// Sys::Utf8SequenceAt for a text followed by a zero byte, with the two- and three-byte
// sequences of most scripts checked here without its second-byte ranges (leads E0 and
// ED, which have them, go there). Nothing past the zero is read: a continuation byte is
// never zero.
inline int SequenceAt(const char* Text, const char* End) noexcept {
  const auto* P = reinterpret_cast<const unsigned char*>(Text);
  const auto Continues = [](unsigned char C) { return (C & 0xC0) == 0x80; };
  const unsigned Lead = P[0];
  if (Lead - 0xC2 <= 0xDF - 0xC2) {
    if (Continues(P[1])) return 2;
  } else if (Lead - 0xE1 <= 0xEF - 0xE1 && Lead != 0xED) {
    if (Continues(P[1]) && Continues(P[2])) return 3;
  }
  return Sys::Utf8SequenceAt(Text, End);
}

// Bytes at the end of a UTF-8 block that start a sequence the block does not complete.
std::size_t IncompleteUtf8Tail(const char* Text, std::size_t Length) noexcept {
  for (std::size_t Back = 1; Back <= 3 && Back <= Length; ++Back) {
    const auto C = static_cast<unsigned char>(Text[Length - Back]);
    if ((C & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return static_cast<std::size_t>(Sys::Utf8SequenceLength(C)) > Back ? Back : 0;
  }
  return 0;
}

void AppendReplacement(std::string& Value) { Value.append("\xEF\xBF\xBD"); }

// A high surrogate waiting for its partner is replaced when anything else follows it.
void FlushPendingHigh(std::string& Value, char16_t& PendingHigh) {
  if (PendingHigh == 0) return;
  AppendReplacement(Value);
  PendingHigh = 0;
}

void AppendCodeUnit(std::string& Value, char16_t Unit, char16_t& PendingHigh) {
  if (Unit >= 0xD800 && Unit <= 0xDBFF) {
    FlushPendingHigh(Value, PendingHigh);
    PendingHigh = Unit;
  } else if (Unit >= 0xDC00 && Unit <= 0xDFFF) {
    if (PendingHigh == 0) return AppendReplacement(Value);
    Sys::AppendUtf8(Value, 0x10000 + ((char32_t{PendingHigh} - 0xD800) << 10) + (Unit - 0xDC00));
    PendingHigh = 0;
  } else {
    FlushPendingHigh(Value, PendingHigh);
    Sys::AppendUtf8(Value, Unit);
  }
}

// An integral double within [Low, High) as an integer; the range is checked before
// the conversion, which is undefined for values outside it.
bool TryIntegral(double Value, double Low, double High, std::int64_t& Result) noexcept {
  if (!(Value >= Low && Value < High)) return false;  // NaN fails here too
  const double Rounded = std::nearbyint(Value);       // ties to even
  if (Rounded != Value) return false;
  Result = static_cast<std::int64_t>(Rounded);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TJsonStreamReader

TJsonStreamReader::TJsonStreamReader(Sys::TStream& AStream) : FStream(AStream) {
  DetectEncoding();
  // UTF-8: held bytes, one block and the zero. UTF-16: every code unit of a block (and
  // of the held bytes) takes at most three bytes of UTF-8. Then room for the wide
  // loads of the scans, which may look up to 31 bytes past the zero.
  const std::size_t Capacity =
      (FUsingUTF16 ? (BlockSize + FHeld.size()) / 2 * 3 + 1 : BlockSize + FHeld.size() + 1) + ScanSlack;
  FBuffer = std::make_unique<char[]>(Capacity);
  if (FUsingUTF16) FBytes = std::make_unique<std::uint8_t[]>(BlockSize + FHeld.size());
  FCur = FEnd = FBuffer.get();
  *FEnd = 0;
}

void TJsonStreamReader::DetectEncoding() {
  std::uint8_t Head[2];
  const std::size_t Count = ReadBlock(Head, 2);
  if (Count == 0) return;
  if (Count == 1) throw EInvalidJsonInput();
  FUsingUTF16 = Head[0] == 0 || Head[1] == 0;
  FBigEndian = Head[0] == 0;
  std::memcpy(FHeld.data(), Head, 2);
  FHeldLen = 2;
}

std::size_t TJsonStreamReader::ReadBlock(std::uint8_t* Target, std::size_t Count) {
  std::size_t Done = 0;
  while (Done < Count) {
    const std::int64_t Got = FStream.Read(Target + Done, static_cast<std::int64_t>(Count - Done));
    if (Got <= 0) break;
    Done += static_cast<std::size_t>(Got);
  }
  if (Done < Count) FEofReached = true;
  return Done;
}

bool TJsonStreamReader::FillBuffer() {
  while (FCur == FEnd) {
    if (FEofReached && FHeldLen == 0) return false;
    if (FUsingUTF16)
      FillUtf16();
    else
      FillUtf8();
    // A whole block always decodes to something; only the end of the input may not.
    if (FCur == FEnd && !FEofReached) throw EInternalError();
  }
  return true;
}

void TJsonStreamReader::FillUtf8() {
  char* Text = FBuffer.get();
  std::memcpy(Text, FHeld.data(), FHeldLen);
  std::size_t Length = FHeldLen;
  if (!FEofReached) Length += ReadBlock(reinterpret_cast<std::uint8_t*>(Text) + Length, BlockSize);
  // Only a sequence still incomplete waits for the next block; malformed bytes pass on
  // and read as U+FFFD.
  const std::size_t Held = FEofReached ? 0 : IncompleteUtf8Tail(Text, Length);
  std::memcpy(FHeld.data(), Text + Length - Held, Held);
  FHeldLen = Held;
  FCur = Text;
  FEnd = Text + Length - Held;
  *FEnd = 0;
}

void TJsonStreamReader::FillUtf16() {
  std::uint8_t* Bytes = FBytes.get();
  std::memcpy(Bytes, FHeld.data(), FHeldLen);
  std::size_t Length = FHeldLen;
  if (!FEofReached) Length += ReadBlock(Bytes + Length, BlockSize);
  std::size_t Decoded = Length & ~std::size_t{1};  // an odd last byte waits, or is dropped at the end
  std::size_t Held = 0;
  if (!FEofReached) {
    Held = Length - Decoded;
    // A high surrogate at the end of the block waits for its partner.
    const std::uint8_t HighByte = Decoded < 2 ? 0 : Bytes[Decoded - (FBigEndian ? 2 : 1)];
    if (HighByte >= 0xD8 && HighByte <= 0xDB) {
      Decoded -= 2;
      Held += 2;
    }
  }
  const std::string Text = Sys::Utf16BytesToUtf8(std::span(Bytes, Decoded), FBigEndian);
  std::memcpy(FHeld.data(), Bytes + Decoded, Held);
  FHeldLen = Held;
  std::memcpy(FBuffer.get(), Text.data(), Text.size());
  FCur = FBuffer.get();
  FEnd = FCur + Text.size();
  *FEnd = 0;
}

// ---------------------------------------------------------------------------------
// TJsonReader

TJsonReader::TJsonReader(Sys::TStream& AStream) : FReader(AStream) {
  FStack[0] = TJsonScope::EmptyDocument;
  FStackSize = 1;
  if (FReader.Eof()) FPeeked = TJsonState::Eof;
}

const char* TJsonReader::StateName(TJsonState State) noexcept {
  static constexpr const char* Names[] = {
      "None", "BeginObject",  "EndObject", "BeginArray",       "EndArray", "True",   "False",
      "Null", "DoubleQuoted", "Buffered",  "DoubleQuotedName", "Int64",    "Number", "EOF",
  };
  return Names[static_cast<std::size_t>(State)];
}

void TJsonReader::RaiseState(TJsonState Expected) const {
  throw EInvalidStateException(StateName(Expected), StateName(FPeeked));
}

void TJsonReader::CheckState(TJsonState Expected) {
  if (NextPeek() != Expected) RaiseState(Expected);
}

void TJsonReader::PushScope(TJsonScope Scope) {
  if (FStackSize >= MaxDepth) throw ETooManyDepthLevels();
  FStack[static_cast<std::size_t>(FStackSize++)] = Scope;
}

inline char TJsonReader::NextNonWhitespace(TGap Gap) {
  // Most tokens follow their predecessor directly or after one blank (as values after
  // ": "), and are neither whitespace nor the buffer's end.
  char* P = FReader.FCur;
  if (P[0] > ' ') return P[0];
  if (P[0] == ' ' && P[1] > ' ') {
    FReader.FCur = P + 1;
    return P[1];
  }
  return NextNonWhitespaceSlow(FIndents[static_cast<std::size_t>(FStackSize - 1) * 2 + static_cast<std::size_t>(Gap)]);
}

char TJsonReader::NextNonWhitespaceSlow(std::uint8_t& Indent) {
#if defined(__SSE2__)
  // Lines at one depth are mostly indented alike. Where the mask confirms the indent
  // of the last such gap, the token is taken to start there: the branch is predicted,
  // so its first byte is read without waiting for the mask to be searched.
  if (char* const P = FReader.FCur;
      (~WhitespaceMask(P) & ((2u << Indent) - 1)) == 1u << Indent && P + Indent != FReader.FEnd) {
    FReader.FCur = P + Indent;
    return P[Indent];
  }
#endif
  for (;;) {
    char* const Start = FReader.FCur;
    char* const P = SkipWhitespace(Start);
    FReader.FCur = P;
    if (P != FReader.FEnd) {
      if (P - Start < 32) Indent = static_cast<std::uint8_t>(P - Start);
      return *P;
    }
    if (!FReader.FillBuffer()) throw TJsonStreamReader::EEndOfInputReached();
  }
}

bool TJsonReader::SkipWhitespaceUntilEnd() {
  for (;;) {
    char* P = SkipWhitespace(FReader.FCur);
    FReader.FCur = P;
    if (P != FReader.FEnd) return false;
    if (!FReader.FillBuffer()) return true;
  }
}

// The scopes are tested in the order of how often a document meets them (a member's
// value, a member's name, an array element), each with a branch of its own: the
// predictor learns a document's rhythm of names and values better than from one jump.
TJsonState TJsonReader::DoPeek() {
  TJsonScope& Top = FStack[static_cast<std::size_t>(FStackSize - 1)];
  const TJsonScope Before = Top;
  if (Before == TJsonScope::DanglingName) {
    Top = TJsonScope::NonEmptyObject;
    if (NextNonWhitespace(TGap::Separator) != ':') throw EColonExpected();
    FReader.MoveNext();
  } else if (Before == TJsonScope::NonEmptyObject || Before == TJsonScope::EmptyObject) {
    Top = TJsonScope::DanglingName;
    if (Before == TJsonScope::NonEmptyObject) {
      const char C = NextNonWhitespace(TGap::Separator);
      if (C == '}') {
        FReader.MoveNext();
        return FPeeked = TJsonState::EndObject;
      }
      if (C != ',') throw EUnterminatedObject();
      FReader.MoveNext();
    }
    const char C = NextNonWhitespace(TGap::Token);
    if (C == '"') {
      FReader.MoveNext();
      return FPeeked = TJsonState::DoubleQuotedName;
    }
    if (C == '}' && Before == TJsonScope::EmptyObject) {
      FReader.MoveNext();
      return FPeeked = TJsonState::EndObject;
    }
    throw ENameExpected();  // also "}" after a comma
  } else if (Before == TJsonScope::NonEmptyArray) {
    const char C = NextNonWhitespace(TGap::Separator);
    if (C == ']') {
      FReader.MoveNext();
      return FPeeked = TJsonState::EndArray;
    }
    if (C != ',') throw EUnterminatedArray();
    FReader.MoveNext();
  } else if (Before == TJsonScope::EmptyArray) {
    Top = TJsonScope::NonEmptyArray;
  } else if (Before == TJsonScope::EmptyDocument) {
    Top = TJsonScope::NonEmptyDocument;
  } else {  // NonEmptyDocument
    if (SkipWhitespaceUntilEnd()) return FPeeked = TJsonState::Eof;
    throw EMultipleRootNotAllowed();
  }
  return FPeeked = PeekValue(Before);
}

// As DoPeek, the likelier value kinds first, each with a branch of its own.
inline TJsonState TJsonReader::PeekValue(TJsonScope Top) {
  const char C = NextNonWhitespace(TGap::Token);
  if (C == '"') {
    FReader.MoveNext();
    return TJsonState::DoubleQuoted;
  }
  if (Sys::IsAsciiDigit(C) || C == '-') return PeekNumber();
  if (C == '{') {
    FReader.MoveNext();
    return TJsonState::BeginObject;
  }
  if (C == '[') {
    FReader.MoveNext();
    return TJsonState::BeginArray;
  }
  // Keywords in either case: OR-ing 0x20 maps exactly the two cases of a letter onto it.
  if (const char Lower = static_cast<char>(C | 0x20); Lower == 't' || Lower == 'f' || Lower == 'n')
    return PeekKeyword();
  // Only the empty array closes here; after a comma a value must follow.
  if (C == ']' && Top == TJsonScope::EmptyArray) {
    FReader.MoveNext();
    return TJsonState::EndArray;
  }
  throw EExpectedValue();
}

TJsonState TJsonReader::PeekKeyword() {
  std::string_view Word;
  TJsonState Result;
  switch (*FReader.FCur | 0x20) {  // the first letter, known to be one of tTfFnN
    case 't': Word = "true", Result = TJsonState::True; break;
    case 'f': Word = "false", Result = TJsonState::False; break;
    default: Word = "null", Result = TJsonState::Null; break;
  }
  // Letters in either case: OR-ing 0x20 maps exactly the two cases of a letter onto it.
  const auto Matches = [&](char C, std::size_t I) { return (C | 0x20) == Word[I]; };
  if (static_cast<std::size_t>(FReader.FEnd - FReader.FCur) > Word.size()) {
    const char* P = FReader.FCur;
    for (std::size_t I = 1; I < Word.size(); ++I)
      if (!Matches(P[I], I)) throw EExpectedValue();
    if (!Is(P[Word.size()], Delimiter)) throw EExpectedValue();
    FReader.MoveNext(Word.size());
    return Result;
  }
  // Near the end of the block: letter by letter, refilling as needed.
  FReader.MoveNext();
  for (std::size_t I = 1; I < Word.size(); ++I)
    if (!Matches(FReader.NextChar(), I)) throw EExpectedValue();
  if (!FReader.Eof() && !Is(*FReader.FCur, Delimiter)) throw EExpectedValue();
  return Result;
}

TJsonState TJsonReader::PeekNumber() {
  // Fast path for a number that ends inside the buffer: one pass that checks the
  // grammar and gathers the significant digits as an integer. A number that reaches the
  // end of the buffer may go on in the next block and takes the character-by-character
  // path instead.
  const char* const Start = FReader.FCur;
  const char* const End = FReader.FEnd;
  const char* P = Start;
  const bool Negative = *P == '-';
  P += Negative;
  // Wraps past 19 digits; Significant tells whether it did.
  std::uint64_t Significand = 0;
  const auto TakeDigits = [&] {
    static constexpr std::uint32_t Pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    for (;;) {
      const std::uint64_t Word = Load8(P);
      const std::uint64_t Others = NonDigitBytes(Word);
      if (Others == 0) {
        Significand = Significand * 100000000 + EightDigitsValue(Word);
        P += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        // The Count < 8 leading digits at once: moved to the top of the word behind
        // zeros, they read as 00ddd.
        const int Count = std::countr_zero(Others) / 8;
        if (Count > 0) {
          const std::uint64_t Digits = (Word << (64 - 8 * Count)) | (0x3030303030303030 >> (8 * Count));
          Significand = Significand * Pow10[Count] + EightDigitsValue(Digits);
          P += Count;
        }
      } else {
        for (; Sys::IsAsciiDigit(*P); ++P) Significand = Significand * 10 + static_cast<unsigned>(*P - '0');
      }
      return;
    }
  };
  const char* const IntStart = P;
  if (*P == '0')
    ++P;  // a digit after a leading zero fails below: it is no delimiter
  else
    TakeDigits();
  const auto IntDigits = static_cast<int>(P - IntStart);
  int Significant = *IntStart == '0' ? 0 : IntDigits;  // digits from the first non-zero one on
  bool Integral = IntDigits > 0;
  int Scale = 0;
  if (Integral && *P == '.') {
    Integral = false;
    const char* const FractionStart = ++P;
    if (Significant == 0)
      while (*P == '0') ++P;  // the leading zeros of 0.000123
    const char* const SignificantStart = P;
    TakeDigits();
    if (P == FractionStart) return P == End ? PeekNumberSlow() : throw EExpectedValue();
    Significant += static_cast<int>(P - SignificantStart);
    Scale = -static_cast<int>(P - FractionStart);
  }
  if (IntDigits > 0 && (*P == 'e' || *P == 'E')) {
    Integral = false;
    ++P;
    const bool NegativeExponent = *P == '-';
    if (*P == '+' || *P == '-') ++P;
    int Exponent = 0;
    const char* const ExponentStart = P;
    for (; Sys::IsAsciiDigit(*P); ++P)
      if (Exponent < 100000) Exponent = Exponent * 10 + (*P - '0');
    if (P == ExponentStart) return P == End ? PeekNumberSlow() : throw EExpectedValue();
    Scale += NegativeExponent ? -Exponent : Exponent;
  }
  if (P == End) return PeekNumberSlow();
  if (IntDigits == 0 || !Is(*P, Delimiter)) throw EExpectedValue();
  const auto Length = static_cast<std::int32_t>(P - Start);
  if (Length > MaxNumberLength) throw EExpectedValue();
  FReader.FCur = const_cast<char*>(P);
  constexpr std::uint64_t MaxInt64 = std::numeric_limits<std::int64_t>::max();
  if (Integral && (IntDigits < 19 || (IntDigits == 19 && Significand <= MaxInt64 + Negative))) {
    FPeekedInt64 = Negative ? static_cast<std::int64_t>(0 - Significand) : static_cast<std::int64_t>(Significand);
    return TJsonState::Int64;
  }
  // The text stays in the buffer, which is not refilled before the token is consumed.
  FPeekedNumberText = Start;
  FPeekedNumberLen = Length;
  FPeekedDecimal = {Significand, Scale, Negative, Significant <= 19};
  return TJsonState::Number;
}

TJsonState TJsonReader::PeekNumberSlow() {
  enum class TNumberState : std::uint8_t { None, Sign, Digit, Decimal, Fraction, ExpE, ExpSign, ExpDigit };
  using enum TNumberState;
  constexpr std::int64_t Limit = std::numeric_limits<std::int64_t>::min() / 10;

  TNumberState State = None;
  bool Negative = false;
  bool LeadingZero = false;
  bool Fits = true;
  std::int64_t Value = 0;  // the negated value: the negative range is the larger one
  int Count = 0;
  char* Text = FPeekedNumber.data();
  char* P = FReader.FCur;
  for (;;) {
    const char C = *P;
    if (Sys::IsAsciiDigit(C)) {
      const int D = C - '0';
      switch (State) {
        case None:
        case Sign:
          Value = -D;
          LeadingZero = D == 0;
          State = Digit;
          break;
        case Digit: {
          if (LeadingZero) throw EExpectedValue();
          if (!Fits) break;
          // Wrapping arithmetic; the comparison with Limit tells whether it wrapped.
          const auto Next =
              static_cast<std::int64_t>(static_cast<std::uint64_t>(Value) * 10 - static_cast<std::uint64_t>(D));
          Fits = Value > Limit || (Value == Limit && Next < Value);
          Value = Next;
          break;
        }
        case Decimal: State = Fraction; break;
        case ExpE:
        case ExpSign: State = ExpDigit; break;
        default: break;  // Fraction, ExpDigit
      }
    } else if (C == 0 && P == FReader.FEnd) {
      FReader.FCur = P;
      if (!FReader.FillBuffer()) break;
      P = FReader.FCur;
      continue;
    } else if (Is(C, Delimiter)) {
      break;
    } else if (C == '-' && State == None) {
      Negative = true;
      State = Sign;
    } else if ((C == '-' || C == '+') && State == ExpE) {
      State = ExpSign;
    } else if ((C == 'e' || C == 'E') && (State == Digit || State == Fraction)) {
      State = ExpE;
    } else if (C == '.' && State == Digit) {
      State = Decimal;
    } else {
      throw EExpectedValue();
    }
    if (Count == MaxNumberLength) throw EExpectedValue();
    Text[Count++] = C;
    ++P;
  }
  FReader.FCur = P;
  if (State == Digit && Fits && (Value != std::numeric_limits<std::int64_t>::min() || Negative)) {
    FPeekedInt64 = Negative ? Value : -Value;
    return TJsonState::Int64;
  }
  if (State != Digit && State != Fraction && State != ExpDigit) throw EExpectedValue();
  FPeekedNumberText = Text;
  FPeekedNumberLen = Count;
  FPeekedDecimal.Exact = false;
  return TJsonState::Number;
}

void TJsonReader::ReadQuoted(std::string& Value) {
  Value.clear();
  char16_t PendingHigh = 0;
  char* Start = FReader.FCur;
  char* P = Start;
  const auto AppendRun = [&] {
    if (P == Start) return;
    FlushPendingHigh(Value, PendingHigh);
    Value.append(Start, static_cast<std::size_t>(P - Start));
  };
  for (;;) {
    P = NextStringStop(P);
    const auto C = static_cast<unsigned char>(*P);
    if (C >= 0x80) {
      // Non-ASCII text comes in runs (a word of Japanese, say): stay here for the run.
      int Length = SequenceAt(P, FReader.FEnd);
      while (Length > 0) {
        P += Length;
        if (static_cast<unsigned char>(*P) < 0x80) break;
        Length = SequenceAt(P, FReader.FEnd);
      }
      if (Length > 0) continue;
      AppendRun();
      FlushPendingHigh(Value, PendingHigh);
      AppendReplacement(Value);
      Start = P = P - Length;
      continue;
    }
    if (C == 0 && P != FReader.FEnd) {  // a zero character in the text
      ++P;
      continue;
    }
    AppendRun();
    if (C == '"') {
      FlushPendingHigh(Value, PendingHigh);
      FReader.FCur = P + 1;
      return;
    }
    if (C == '\\') {
      // One-letter escapes are decoded here; \u escapes, a non-ASCII character and a
      // backslash at the end of the block go the long way.
      if (const char Escaped = P[1]; Escaped > 0 && Escaped != 'u') {
        FlushPendingHigh(Value, PendingHigh);
        Value.push_back(UnescapedChar(Escaped));
        Start = P = P + 2;
        continue;
      }
      FReader.FCur = P + 1;
      ReadEscaped(Value, PendingHigh);
      Start = P = FReader.FCur;
      continue;
    }
    // The end of the block.
    FReader.FCur = P;
    if (!FReader.FillBuffer()) throw TJsonStreamReader::EEndOfInputReached();
    Start = P = FReader.FCur;
  }
}

void TJsonReader::ReadEscaped(std::string& Value, char16_t& PendingHigh) {
  const char C = FReader.PeekChar();
  // A non-ASCII character after a backslash stands for itself; it is read, and
  // checked, with the run that follows.
  if (static_cast<unsigned char>(C) >= 0x80) return;
  FReader.MoveNext();
  if (C == 'u') {
    unsigned Unit = 0;
    for (int I = 0; I < 4; ++I) {
      const int Digit = Sys::HexDigitValue(FReader.PeekChar());
      if (Digit < 0) throw EInvalidEscaped();
      FReader.MoveNext();
      Unit = Unit * 16 + static_cast<unsigned>(Digit);
    }
    return AppendCodeUnit(Value, static_cast<char16_t>(Unit), PendingHigh);
  }
  FlushPendingHigh(Value, PendingHigh);
  Value.push_back(UnescapedChar(C));
}

void TJsonReader::SkipQuoted() {
  std::string Scratch;  // escapes are decoded, and so validated, all the same
  char16_t PendingHigh = 0;
  char* P = FReader.FCur;
  for (;;) {
    while (!Is(*P, SkipStop)) ++P;
    if (*P == '"') {
      FReader.FCur = P + 1;
      return;
    }
    if (*P == '\\') {
      FReader.FCur = P + 1;
      ReadEscaped(Scratch, PendingHigh);
      Scratch.clear();
      P = FReader.FCur;
      continue;
    }
    if (P != FReader.FEnd) {
      ++P;
      continue;
    }
    FReader.FCur = P;
    if (!FReader.FillBuffer()) throw TJsonStreamReader::EEndOfInputReached();
    P = FReader.FCur;
  }
}

void TJsonReader::ReadOpening(TJsonState Expected, TJsonScope Scope) {
  CheckState(Expected);
  PushScope(Scope);
  FPeeked = TJsonState::None;
}

void TJsonReader::ReadClosing(TJsonState Expected) {
  CheckState(Expected);
  PopScope();
  FPeeked = TJsonState::None;
}

void TJsonReader::ReadBeginArray() { ReadOpening(TJsonState::BeginArray, TJsonScope::EmptyArray); }
void TJsonReader::ReadEndArray() { ReadClosing(TJsonState::EndArray); }
void TJsonReader::ReadBeginObject() { ReadOpening(TJsonState::BeginObject, TJsonScope::EmptyObject); }
void TJsonReader::ReadEndObject() { ReadClosing(TJsonState::EndObject); }

void TJsonReader::ReadName(std::string& Value) {
  CheckState(TJsonState::DoubleQuotedName);
  FPeeked = TJsonState::None;
  ReadQuoted(Value);
}

std::string TJsonReader::ReadName() {
  std::string Value;
  ReadName(Value);
  return Value;
}

void TJsonReader::ReadString(std::string& Value) {
  switch (NextPeek()) {
    case TJsonState::DoubleQuoted: ReadQuoted(Value); break;
    case TJsonState::Buffered:
      Value = std::move(FPeekedString);
      FPeekedString.clear();
      break;
    case TJsonState::Int64: {
      char Digits[24];
      Value.assign(Digits, std::to_chars(Digits, Digits + sizeof Digits, FPeekedInt64).ptr);
      break;
    }
    case TJsonState::Number: Value.assign(FPeekedNumberText, static_cast<std::size_t>(FPeekedNumberLen)); break;
    default: RaiseState(TJsonState::DoubleQuoted);
  }
  FPeeked = TJsonState::None;
}

std::string TJsonReader::ReadString() {
  std::string Value;
  ReadString(Value);
  return Value;
}

bool TJsonReader::ReadBoolean() {
  const TJsonState State = NextPeek();
  if (State != TJsonState::True && State != TJsonState::False) RaiseState(TJsonState::True);
  FPeeked = TJsonState::None;
  return State == TJsonState::True;
}

void TJsonReader::ReadNull() {
  CheckState(TJsonState::Null);
  FPeeked = TJsonState::None;
}

void TJsonReader::BufferValue() {
  switch (FPeeked) {
    case TJsonState::DoubleQuoted: ReadQuoted(FPeekedString); break;
    case TJsonState::Number: FPeekedString.assign(FPeekedNumberText, static_cast<std::size_t>(FPeekedNumberLen)); break;
    default: break;  // Buffered already
  }
  FPeeked = TJsonState::Buffered;
}

double TJsonReader::ReadBufferedDouble() {
  double Value = 0;
  if (!TryStrToNumber(FPeekedString, Value))
    throw Sys::EConvertError(Sys::Format("'%s' is not a valid floating point value", FPeekedString));
  return Value;
}

bool TJsonReader::TryPeekedDouble(double& Value) const noexcept {
  const TJsonDecimal& D = FPeekedDecimal;
  if (D.Exact && TryExactDouble(D.Significand, D.Scale, Value)) {
    if (D.Negative) Value = -Value;
    return true;
  }
  return TryStrToNumber({FPeekedNumberText, static_cast<std::size_t>(FPeekedNumberLen)}, Value);
}

double TJsonReader::ReadDouble() {
  switch (NextPeek()) {
    case TJsonState::Int64: FPeeked = TJsonState::None; return static_cast<double>(FPeekedInt64);
    case TJsonState::Number: {
      double Value = 0;
      if (TryPeekedDouble(Value)) {
        FPeeked = TJsonState::None;
        return Value;
      }
      break;
    }
    case TJsonState::DoubleQuoted:
    case TJsonState::Buffered: break;
    default: RaiseState(TJsonState::Number);
  }
  BufferValue();
  const double Value = ReadBufferedDouble();  // on failure the text stays buffered
  FPeekedString.clear();
  FPeeked = TJsonState::None;
  return Value;
}

std::int64_t TJsonReader::ReadIntegral(std::int64_t Min, std::int64_t Max) {
  switch (NextPeek()) {
    case TJsonState::Int64:
      if (FPeekedInt64 < Min || FPeekedInt64 > Max) RaiseState(TJsonState::Int64);  // state kept
      FPeeked = TJsonState::None;
      return FPeekedInt64;
    case TJsonState::Number:
    case TJsonState::DoubleQuoted:
    case TJsonState::Buffered: break;
    default: RaiseState(TJsonState::Int64);
  }
  BufferValue();
  // Min and Max are -2^k and 2^k - 1, so the double range below is exact.
  std::int64_t Value = 0;
  const bool Integer = TryStrToInt64(FPeekedString, Value) && Value >= Min && Value <= Max;
  if (!Integer && !TryIntegral(ReadBufferedDouble(), static_cast<double>(Min), -static_cast<double>(Min), Value))
    RaiseState(TJsonState::Int64);
  FPeekedString.clear();
  FPeeked = TJsonState::None;
  return Value;
}

std::int64_t TJsonReader::ReadInt64() {
  return ReadIntegral(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::int32_t TJsonReader::ReadInteger() {
  return static_cast<std::int32_t>(
      ReadIntegral(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void TJsonReader::SkipValue() {
  int Depth = 0;
  do {
    switch (NextPeek()) {
      case TJsonState::BeginArray:
        PushScope(TJsonScope::EmptyArray);
        ++Depth;
        break;
      case TJsonState::BeginObject:
        PushScope(TJsonScope::EmptyObject);
        ++Depth;
        break;
      case TJsonState::EndArray:
      case TJsonState::EndObject:
        PopScope();
        --Depth;
        break;
      case TJsonState::DoubleQuoted:
      case TJsonState::DoubleQuotedName: SkipQuoted(); break;
      case TJsonState::Buffered: FPeekedString.clear(); break;
      case TJsonState::Eof:
        // The next peek reports the end again. A stream of zero bytes never had its
        // document scope peeked past, so it is marked as done here.
        FStack[0] = TJsonScope::NonEmptyDocument;
        break;
      default: break;  // the peek consumed the token already
    }
    FPeeked = TJsonState::None;
  } while (Depth > 0);
}

}  // namespace Trelk
