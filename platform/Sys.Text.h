// Text helpers: every string of the system is UTF-8 in a std::string. This unit
// converts to and from UTF-16 (both byte orders), measures text in UTF-16 code units
// where positions are visible to users, and compares ASCII case-insensitively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Sys {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes one code point of UTF-8 at Pos and advances Pos past it. A malformed or
// truncated sequence yields U+FFFD and advances by its maximal valid prefix (at least
// one byte), so decoding always makes progress.
[[nodiscard]] char32_t DecodeUtf8(std::string_view Text, size_t& Pos) noexcept;

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF are
// written as U+FFFD.
void AppendUtf8(std::string& Out, char32_t CodePoint);

// Length of a complete-or-not sequence starting with Lead: 1 to 4, or 0 for a byte
// that cannot start one (a continuation byte or 0xF8..0xFF).
[[nodiscard]] constexpr int Utf8SequenceLength(unsigned char Lead) noexcept {
  if (Lead < 0x80) return 1;
  if (Lead < 0xC2) return 0;
  if (Lead < 0xE0) return 2;
  if (Lead < 0xF0) return 3;
  if (Lead < 0xF5) return 4;
  return 0;
}

// For scanners: the length of the well-formed sequence at Text (whose first byte is not
// ASCII) that ends at or before End, or minus the length of its malformed prefix, which
// stands for one U+FFFD as in DecodeUtf8. Reads no byte after the first that fails.
[[nodiscard]] inline int Utf8SequenceAt(const char* Text, const char* End) noexcept {
  const auto* P = reinterpret_cast<const unsigned char*>(Text);
  const auto Available = static_cast<std::ptrdiff_t>(End - Text);
  const int Length = Utf8SequenceLength(P[0]);
  if (Length == 0 || Available < 2) return -1;
  unsigned char Low = 0x80, High = 0xBF;  // the second byte's range excludes overlong
  switch (P[0]) {                         // forms, surrogates and code points past U+10FFFF
    case 0xE0: Low = 0xA0; break;
    case 0xED: High = 0x9F; break;
    case 0xF0: Low = 0x90; break;
    case 0xF4: High = 0x8F; break;
    default: break;
  }
  if (P[1] < Low || P[1] > High) return -1;
  for (int I = 2; I < Length; ++I)
    if (I >= Available || (P[I] & 0xC0) != 0x80) return -I;
  return Length;
}

[[nodiscard]] bool IsValidUtf8(std::string_view Text) noexcept;
// Replaces every malformed sequence with U+FFFD.
[[nodiscard]] std::string SanitizeUtf8(std::string_view Text);

[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view Text);
// Lone surrogates become U+FFFD.
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view Text);
// Raw UTF-16 bytes in the given order; an odd trailing byte becomes U+FFFD.
[[nodiscard]] std::string Utf16BytesToUtf8(std::span<const std::uint8_t> Bytes, bool BigEndian);

// Number of UTF-16 code units the UTF-8 text would take (code points above U+FFFF
// count two). Malformed sequences count as one U+FFFD each.
[[nodiscard]] size_t Utf16Length(std::string_view Text) noexcept;
// Number of code points of the UTF-8 text, as databases count the characters of a text
// column. Malformed sequences count as one U+FFFD each.
[[nodiscard]] size_t CodePointCount(std::string_view Text) noexcept;
// Byte offset in Text of the UTF-16 code unit index Units (clamped to the end; an
// index inside a surrogate pair maps to the start of that code point).
[[nodiscard]] size_t Utf8OffsetOfUtf16Index(std::string_view Text, size_t Units) noexcept;

// ASCII character classes: no other byte or code point counts, whatever the locale.
[[nodiscard]] constexpr bool IsAsciiDigit(char32_t C) noexcept { return C >= '0' && C <= '9'; }
// 0..15 for a hexadecimal digit of either case, -1 for any other character.
[[nodiscard]] constexpr int HexDigitValue(char C) noexcept {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Optionally signed decimal integers ("-12", "+7"); nothing else, not even blanks.
[[nodiscard]] bool TryStrToInt64(std::string_view S, std::int64_t& Value) noexcept;
[[nodiscard]] bool TryStrToInt(std::string_view S, std::int32_t& Value) noexcept;

// True for a code point of a Unicode letter category (Lu, Ll, Lt, Lm, Lo), from a table
// built into the library: the answer is the same on every machine, whatever its locales.
[[nodiscard]] bool IsLetter(char32_t C) noexcept;

// ASCII-only case mapping: other bytes, including all of non-ASCII UTF-8, unchanged.
[[nodiscard]] constexpr char AsciiLower(char C) noexcept {
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C;
}
[[nodiscard]] constexpr char AsciiUpper(char C) noexcept {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - ('a' - 'A')) : C;
}
[[nodiscard]] std::string LowerCase(std::string_view Text);
[[nodiscard]] std::string UpperCase(std::string_view Text);
[[nodiscard]] bool SameText(std::string_view A, std::string_view B) noexcept;
// <0, 0 or >0 comparing ASCII case-folded bytes.
[[nodiscard]] int CompareText(std::string_view A, std::string_view B) noexcept;
[[nodiscard]] bool StartsText(std::string_view Prefix, std::string_view Text) noexcept;
[[nodiscard]] bool EndsText(std::string_view Suffix, std::string_view Text) noexcept;
// Position of From in Text at or after Start, ASCII case folded; npos when absent.
[[nodiscard]] size_t FindText(std::string_view Text, std::string_view From, size_t Start = 0) noexcept;
// Text with every occurrence of From replaced by To, comparing ASCII letters without regard
// to case; replaced text is not searched again. An empty From changes nothing.
[[nodiscard]] std::string ReplaceText(std::string_view Text, std::string_view From, std::string_view To);

// Removes ASCII control characters and spaces (<= ' ') at both ends, as the system's
// trimming always did.
[[nodiscard]] std::string_view Trim(std::string_view Text) noexcept;

// Hash and equality for unordered containers keyed case-insensitively (ASCII).
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view Text) const noexcept;
};
struct TTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept { return SameText(A, B); }
};
struct TTextLess {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept { return CompareText(A, B) < 0; }
};

}  // namespace Sys
