// UTF-8/UTF-16 conversion, ASCII case folding and the Unicode letter test. Decoding follows the "maximal
// subpart" rule: each malformed sequence becomes exactly one U+FFFD.
#include "platform/Sys.Text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Sys {
namespace {

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool IsContinuation(unsigned char C) noexcept { return (C & 0xC0) == 0x80; }

}  // namespace

// Decodes the character at Pos and moves Pos past it. Pos must be below Text.size(). Each path
// moves Pos by at least one byte, which is what lets the loops of the callers end on malformed
// text.
char32_t DecodeUtf8(std::string_view Text, size_t& Pos) noexcept {
  const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char Lead = Byte(Pos);
  const int Length = Utf8SequenceLength(Lead);
  if (Length == 1) {
    ++Pos;
    return Lead;
  }
  if (Length == 0) {
    ++Pos;
    return ReplacementChar;
  }
  // Keeps the payload bits of the lead byte: five, four or three of them for lengths 2, 3 and 4.
  // For E2 82 AC it starts as 2, becomes 0x82 after the second byte and 0x20AC after the third.
  char32_t CodePoint = Lead & (0x7F >> Length);
  size_t I = Pos + 1;
  for (int K = 1; K < Length; ++K, ++I) {
    if (I >= Text.size() || !IsContinuation(Byte(I))) {
      // Pos stops at the byte that broke the sequence, not after it, so that byte is decoded
      // afresh: E2 82 41 gives U+FFFD and then "A".
      Pos = I;
      return ReplacementChar;
    }
    const unsigned char C = Byte(I);
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    if (K == 1 && ((Lead == 0xE0 && C < 0xA0) || (Lead == 0xED && C > 0x9F) || (Lead == 0xF0 && C < 0x90) ||
                   (Lead == 0xF4 && C > 0x8F))) {
      // Only the lead byte is consumed here; the byte that was refused is decoded on its own next.
      Pos = I;
      return ReplacementChar;
    }
    CodePoint = (CodePoint << 6) | (C & 0x3F);
  }
  Pos = I;
  return CodePoint;
}

void AppendUtf8(std::string& Out, char32_t C) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so replacing them keeps the output
  // valid whatever C is.
  if ((C >= 0xD800 && C <= 0xDFFF) || C > 0x10FFFF) C = ReplacementChar;
  if (C < 0x80) {
    Out.push_back(static_cast<char>(C));
  } else if (C < 0x800) {
    // U+00E9 becomes C3 A9: the top bits, 3, go into the lead byte and the low six, 0x29, into the
    // continuation byte.
    Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else if (C < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else {
    // U+1F600 becomes F0 9F 98 80, with 3, 6, 6 and 6 bits in the four bytes.
    Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view Text) noexcept {
  size_t Pos = 0;
  while (Pos < Text.size()) {
    if (static_cast<unsigned char>(Text[Pos]) < 0x80) {
      ++Pos;
      continue;
    }
    const size_t Start = Pos;
    // DecodeUtf8 returns U+FFFD both for malformed bytes and for a properly encoded U+FFFD. Only
    // the latter is spelled EF BF BD, so comparing the bytes tells them apart.
    if (DecodeUtf8(Text, Pos) == ReplacementChar && !(Pos - Start == 3 && Text.substr(Start, 3) == "\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view Text) {
  if (IsValidUtf8(Text)) return std::string(Text);
  std::string Out;
  // A guess, not a bound: a single bad byte turns into the three bytes of U+FFFD, and the string
  // grows if there are many.
  Out.reserve(Text.size() + 8);
  for (size_t Pos = 0; Pos < Text.size();) AppendUtf8(Out, DecodeUtf8(Text, Pos));
  return Out;
}

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string Out;
  // Enough without growing: no character takes more UTF-16 units than UTF-8 bytes, and a malformed
  // sequence of one or more bytes gives one unit.
  Out.reserve(Text.size());
  for (size_t Pos = 0; Pos < Text.size();) {
    const char32_t C = DecodeUtf8(Text, Pos);
    if (C < 0x10000) {
      Out.push_back(static_cast<char16_t>(C));
    } else {
      // Splits the 20 bits above 0x10000 into a pair. U+1F600 leaves 0xF600, whose upper ten bits
      // are 0x3D and lower ten 0x200, giving D83D DE00.
      Out.push_back(static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF)));
    }
  }
  return Out;
}

namespace {

// Writes the UTF-8 of Count UTF-16 units, the I-th read by Unit(I), at Out, which has room
// for three bytes per unit; returns the end. Runs of ASCII are copied without decoding.
template <class TUnit>
char* WriteUtf16AsUtf8(std::size_t Count, TUnit Unit, char* Out) noexcept {
  for (std::size_t I = 0; I < Count; ++I) {
    const char32_t U = Unit(I);
    if (U < 0x80) {
      *Out++ = static_cast<char>(U);
      continue;
    }
    char32_t C = U;
    if (U >= 0xD800 && U <= 0xDFFF) {
      // At the last unit Low is 0, which is no low surrogate, so a high surrogate there counts as
      // lone and nothing is read past the end.
      const char32_t Low = I + 1 < Count ? Unit(I + 1) : 0;
      if (U <= 0xDBFF && Low >= 0xDC00 && Low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low unit is then skipped, as it
        // has been used up.
        C = 0x10000 + ((U - 0xD800) << 10) + (Low - 0xDC00);
        ++I;
      } else {
        C = ReplacementChar;  // a lone surrogate
      }
    }
    // Each branch writes all bytes but the last; the last continuation byte has the same form for
    // every length and is written once, below.
    if (C < 0x800) {
      *Out++ = static_cast<char>(0xC0 | (C >> 6));
    } else if (C < 0x10000) {
      *Out++ = static_cast<char>(0xE0 | (C >> 12));
      *Out++ = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    } else {
      // A pair takes two units and four bytes: within the three bytes a unit may take.
      *Out++ = static_cast<char>(0xF0 | (C >> 18));
      *Out++ = static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      *Out++ = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    }
    *Out++ = static_cast<char>(0x80 | (C & 0x3F));
  }
  return Out;
}

// The UTF-8 of Count units, read by Unit(I), from the unit Ascii on; the first Ascii units
// are ASCII and already in Out, which holds Count bytes.
template <class TUnit>
void FinishUtf8(std::string& Out, std::size_t Count, std::size_t Ascii, TUnit Unit) {
  // Pure ASCII is finished already, at one byte per unit, and skips the larger allocation.
  if (Ascii == Count) return;
  // Makes room for the worst case and keeps the ASCII bytes already written. For "a" and U+00E9,
  // Count is 2 and Ascii 1: Out grows to 6 bytes, C3 A9 goes in at 1, and Out is cut to 3.
  Out.resize(Count * 3);
  char* const End = WriteUtf16AsUtf8(
      Count - Ascii, [&](std::size_t I) { return Unit(Ascii + I); }, Out.data() + Ascii);
  Out.resize(static_cast<std::size_t>(End - Out.data()));
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view Text) {
  // Sized for ASCII first, the common case: short text then stays in the string's own buffer.
  std::string Out(Text.size(), '\0');
  std::size_t Ascii = 0;
  // Stops at the first unit that is not ASCII; FinishUtf8 goes on from there and returns at once
  // if there was none.
  for (; Ascii < Text.size() && Text[Ascii] < 0x80; ++Ascii) Out[Ascii] = static_cast<char>(Text[Ascii]);
  FinishUtf8(Out, Text.size(), Ascii, [Text](std::size_t I) { return Text[I]; });
  return Out;
}

std::string Utf16BytesToUtf8(std::span<const std::uint8_t> Bytes, bool BigEndian) {
  const std::uint8_t* Data = Bytes.data();
  // An odd last byte is left out of Count and dealt with at the end.
  const std::size_t Count = Bytes.size() / 2;
  std::string Out(Count, '\0');
  std::size_t Ascii = 0;
  // The shifts below rely on the first unit landing in the low bits of Four, which holds only when
  // both the machine and the data are little-endian.
  if (std::endian::native == std::endian::little && !BigEndian) {
    // Four units at a time while they are ASCII (high byte zero, low byte below 0x80),
    // their low bytes gathered into four characters.
    for (std::uint64_t Four; Ascii + 4 <= Count; Ascii += 4) {
      // Copied rather than read through a pointer cast, because Data need not be aligned for
      // 64-bit access.
      std::memcpy(&Four, Data + 2 * Ascii, sizeof Four);
      // The mask covers the high byte and the top bit of the low byte of each unit. One unit
      // outside ASCII ends the fast path, and the loop after it handles that group unit by unit.
      if ((Four & 0xFF80FF80FF80FF80u) != 0) break;
      // "ABCD" is loaded as 0x0044004300420041. This step pairs the letters to 0x0000444300004241,
      // and the next joins the pairs to 0x44434241, which is stored as the bytes A, B, C, D.
      Four = (Four | (Four >> 8)) & 0x0000FFFF0000FFFFu;
      const auto Chars = static_cast<std::uint32_t>(Four | (Four >> 16));
      std::memcpy(Out.data() + Ascii, &Chars, sizeof Chars);
    }
  }
  // Builds each unit from its two bytes, so neither alignment nor the byte order of the machine
  // matters.
  const auto Unit = [Data, BigEndian](std::size_t I) {
    const std::uint8_t A = Data[2 * I], B = Data[2 * I + 1];
    return BigEndian ? static_cast<char16_t>((A << 8) | B) : static_cast<char16_t>((B << 8) | A);
  };
  // Takes the units the fast path left over, or starts from the first one when that path did not
  // run.
  for (; Ascii < Count && Unit(Ascii) < 0x80; ++Ascii) Out[Ascii] = static_cast<char>(Unit(Ascii));
  FinishUtf8(Out, Count, Ascii, Unit);
  // Half a unit at the end counts as one malformed sequence.
  if (Bytes.size() % 2 != 0) AppendUtf8(Out, ReplacementChar);
  return Out;
}

size_t Utf16Length(std::string_view Text) noexcept {
  size_t Units = 0;
  for (size_t Pos = 0; Pos < Text.size();) {
    if (static_cast<unsigned char>(Text[Pos]) < 0x80) {
      ++Pos;
      ++Units;
      continue;
    }
    // A malformed sequence counts as one unit, so the result equals the length of Utf8ToUtf16 for
    // the same text.
    Units += DecodeUtf8(Text, Pos) >= 0x10000 ? 2 : 1;
  }
  return Units;
}

size_t CodePointCount(std::string_view Text) noexcept {
  size_t Count = 0;
  for (size_t Pos = 0; Pos < Text.size(); ++Count) {
    if (static_cast<unsigned char>(Text[Pos]) < 0x80)
      ++Pos;
    else
      (void)DecodeUtf8(Text, Pos);
  }
  return Count;
}

size_t Utf8OffsetOfUtf16Index(std::string_view Text, size_t Units) noexcept {
  size_t Pos = 0;
  size_t Count = 0;
  while (Pos < Text.size()) {
    size_t Next = Pos;
    const size_t Width = DecodeUtf8(Text, Next) >= 0x10000 ? 2 : 1;
    // An index between the halves of a surrogate pair gives the start of that character. In "a",
    // U+1F600, "b", index 2 gives offset 1 and index 3 gives offset 5. An index past the end gives
    // Text.size().
    if (Count + Width > Units) return Pos;
    Count += Width;
    Pos = Next;
  }
  return Pos;
}

std::string LowerCase(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out) C = AsciiLower(C);
  return Out;
}

std::string UpperCase(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out) C = AsciiUpper(C);
  return Out;
}

bool SameText(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (AsciiLower(A[I]) != AsciiLower(B[I])) return false;
  return true;
}

int CompareText(std::string_view A, std::string_view B) noexcept {
  const size_t N = A.size() < B.size() ? A.size() : B.size();
  for (size_t I = 0; I < N; ++I) {
    // Compared as unsigned, so bytes of non-ASCII characters sort after ASCII whether or not char
    // is signed.
    const auto X = static_cast<unsigned char>(AsciiLower(A[I]));
    const auto Y = static_cast<unsigned char>(AsciiLower(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  // When one text begins with the other, the shorter sorts first.
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool StartsText(std::string_view Prefix, std::string_view Text) noexcept {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

bool EndsText(std::string_view Suffix, std::string_view Text) noexcept {
  return Text.size() >= Suffix.size() && SameText(Text.substr(Text.size() - Suffix.size()), Suffix);
}

// Returns a byte offset at or after Start. An empty From matches at Start itself, as long as Start
// is not past the end.
size_t FindText(std::string_view Text, std::string_view From, size_t Start) noexcept {
  for (size_t I = Start; I + From.size() <= Text.size(); ++I)
    if (SameText(Text.substr(I, From.size()), From)) return I;
  return std::string_view::npos;
}

std::string ReplaceText(std::string_view Text, std::string_view From, std::string_view To) {
  // An empty From would match at Done again and again without moving it, and the loop would never
  // end.
  if (From.empty()) return std::string(Text);
  std::string Result;
  Result.reserve(Text.size());
  size_t Done = 0;
  for (size_t At = FindText(Text, From); At != std::string_view::npos; At = FindText(Text, From, Done)) {
    Result.append(Text.substr(Done, At - Done)).append(To);
    // Goes on behind the match in Text, so inserted text is never searched and matches do not
    // overlap: "aAa" with "aa" replaced by "b" gives "ba".
    Done = At + From.size();
  }
  Result.append(Text.substr(Done));
  return Result;
}

// Cuts spaces and all control characters, NUL included. The result is a view into the caller's
// text and lives no longer than it. The casts keep UTF-8 bytes from looking negative and being
// cut.
std::string_view Trim(std::string_view Text) noexcept {
  size_t Start = 0, End = Text.size();
  while (Start < End && static_cast<unsigned char>(Text[Start]) <= ' ') ++Start;
  while (End > Start && static_cast<unsigned char>(Text[End - 1]) <= ' ') --End;
  return Text.substr(Start, End - Start);
}

size_t TTextHash::operator()(std::string_view Text) const noexcept {
  size_t Hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
  for (char C : Text) {
    // Folds as SameText does, so texts that SameText calls equal hash alike; a table that pairs
    // the two depends on this.
    Hash ^= static_cast<unsigned char>(AsciiLower(C));
    Hash *= 1099511628211ull;
  }
  return Hash;
}

namespace {

// A run of letters, both ends included.
struct TCodePointRange {
  char32_t First;
  char32_t Last;
};

// The runs must be in ascending order and must not overlap, because IsLetter searches them by
// halving.
constexpr TCodePointRange LetterRanges[] = {
#include "platform/Sys.Text.Letters.inc"
};

}  // namespace

// The whole of S must be an optional sign and at least one digit; blanks are refused. Value is
// written only on success.
bool TryStrToInt64(std::string_view S, std::int64_t& Value) noexcept {
  size_t I = 0;
  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  if (I == S.size()) return false;
  // Accumulate the magnitude unsigned; the limit differs by one between the signs.
  const std::uint64_t Limit = Negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t Magnitude = 0;
  for (; I < S.size(); ++I) {
    if (!IsAsciiDigit(S[I])) return false;
    const unsigned Digit = static_cast<unsigned>(S[I] - '0');
    // Tests before multiplying, so Magnitude never exceeds Limit. At the last digit of
    // 9223372036854775808 Magnitude is 922337203685477580: the positive limit allows only
    // 922337203685477579 there and refuses, the negative one allows it.
    if (Magnitude > (Limit - Digit) / 10) return false;
    Magnitude = Magnitude * 10 + Digit;
  }
  // Negated while still unsigned, since the magnitude of the lowest value, 2^63, does not fit a
  // signed 64-bit integer.
  Value = Negative ? static_cast<std::int64_t>(~Magnitude + 1) : static_cast<std::int64_t>(Magnitude);
  return true;
}

bool TryStrToInt(std::string_view S, std::int32_t& Value) noexcept {
  // Parsed into a local first, so Value stays unchanged when the number does not fit 32 bits.
  std::int64_t Wide = 0;
  if (!TryStrToInt64(S, Wide) || Wide < std::numeric_limits<std::int32_t>::min() ||
      Wide > std::numeric_limits<std::int32_t>::max())
    return false;
  Value = static_cast<std::int32_t>(Wide);
  return true;
}

bool IsLetter(char32_t C) noexcept {
  // ASCII is answered without searching the table.
  if (C < 0x80) return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
  // The first run that ends at or after C holds C when it also starts at or before it.
  const auto* Run = std::lower_bound(std::begin(LetterRanges), std::end(LetterRanges), C,
                                     [](const TCodePointRange& R, char32_t Value) { return R.Last < Value; });
  // The end test must come first: a C above the last run leaves Run at the end, where there is
  // nothing to read.
  return Run != std::end(LetterRanges) && Run->First <= C;
}

}  // namespace Sys
