// Template formatting with the invariant number format. Numbers are rendered with
// std::to_chars, which never consults the process locale.
#include "platform/Sys.Format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Sys {
namespace {

// Being noreturn, this and the next function let the parsers below end a branch without a return
// value.
[[noreturn]] void RaiseInvalidFormat(std::string_view Template) {
  throw EConvertError(std::string("Format '") + std::string(Template) + "' invalid or incompatible with argument");
}

[[noreturn]] void RaiseArgumentMissing(std::string_view Template) {
  throw EConvertError(std::string("No argument for format '") + std::string(Template) + "'");
}

// Scans a run of digits or one "*"; returns -1 when neither is there.
int ParseCount(std::string_view Template, size_t& Pos, std::span<const TFormatArg> Args, size_t& ArgIndex) {
  if (Pos < Template.size() && Template[Pos] == '*') {
    ++Pos;
    if (ArgIndex >= Args.size()) RaiseArgumentMissing(Template);
    // A star uses up an argument before the value does: "%*d" takes its width from the first
    // argument and its number from the second.
    const TFormatArg& A = Args[ArgIndex++];
    if (A.Kind() == TFormatArg::TKind::Int) return static_cast<int>(A.AsInt());
    if (A.Kind() == TFormatArg::TKind::UInt) return static_cast<int>(A.AsUInt());
    RaiseInvalidFormat(Template);
  }
  if (Pos >= Template.size() || Template[Pos] < '0' || Template[Pos] > '9') return -1;
  int Value = 0;
  while (Pos < Template.size() && Template[Pos] >= '0' && Template[Pos] <= '9') {
    // Tested before the multiplication: the largest value let through gives at most 1000000009,
    // which still fits an int.
    if (Value > 100000000) RaiseInvalidFormat(Template);  // keeps widths sane
    Value = Value * 10 + (Template[Pos++] - '0');
  }
  return Value;
}

// MinDigits pads with zeros on the left, and zero or less means no padding: 255 in base 16 with 4
// gives "00FF". The buffer has room for the 20 decimal digits of the largest 64-bit value.
std::string Digits(std::uint64_t Value, int Base, int MinDigits) {
  char Buffer[32];
  auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, Base);
  (void)Ec;
  std::string Result(Buffer, End);
  if (Base == 16)
    for (char& C : Result) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  if (MinDigits > 0 && Result.size() < static_cast<size_t>(MinDigits))
    Result.insert(0, static_cast<size_t>(MinDigits) - Result.size(), '0');
  return Result;
}

std::string Specials(double Value) {
  // NaN must be tested first: it compares false with 0 and would come out as "INF".
  if (std::isnan(Value)) return "NAN";
  return Value < 0 ? "-INF" : "INF";
}

// Room for the sign, the point, the exponent and the integer digits of any finite double
// (at most 309) beside the digits a precision asks for.
std::string ToChars(double Value, std::chars_format Form, int Precision) {
  char Small[400];
  std::string Large;
  // Precision must not be negative here, since the cast would turn it into a huge size. Up to 80
  // the text fits the stack buffer; beyond that it goes to the heap.
  const size_t Need = static_cast<size_t>(Precision) + 320;
  char* Buffer = Small;
  if (Need > sizeof Small) {
    Large.resize(Need);
    Buffer = Large.data();
  }
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + Need, Value, Form, Precision);
  (void)Ec;  // the buffer fits every finite value
  return std::string(Buffer, End);
}

std::string Fixed(double Value, int Precision) {
  if (!std::isfinite(Value)) return Specials(Value);
  return ToChars(Value, std::chars_format::fixed, Precision);
}

// "-d.ddddE+ddd": Precision significant digits, a signed exponent of three digits.
std::string Scientific(double Value, int Precision) {
  if (!std::isfinite(Value)) return Specials(Value);
  // One significant digit stands before the point, so one fewer is asked for after it: 1234.5 with
  // Precision 3 gives "1.23e+03", then "1.23E+003".
  const std::string Text = ToChars(Value, std::chars_format::scientific, Precision > 0 ? Precision - 1 : 0);
  const size_t E = Text.find('e');
  std::string Mantissa = Text.substr(0, E);
  const char Sign = Text[E + 1];
  std::string Exponent = Text.substr(E + 2);
  while (Exponent.size() < 3) Exponent.insert(0, 1, '0');
  return Mantissa + "E" + Sign + Exponent;
}

std::string WithThousands(std::string Text) {
  const size_t Start = (!Text.empty() && Text[0] == '-') ? 1 : 0;
  size_t IntEnd = Text.find('.');
  if (IntEnd == std::string::npos) IntEnd = Text.size();
  // Works from right to left, so an inserted comma never shifts a position still to be visited.
  // "-1234567.50" becomes "-1234,567.50", then "-1,234,567.50"; Start keeps a comma from following
  // the sign.
  for (size_t I = IntEnd; I > Start + 3; I -= 3) Text.insert(I - 3, 1, ',');
  return Text;
}

// Truncates UTF-8 text to at most MaxChars code points, never inside a sequence.
std::string_view TruncateChars(std::string_view Text, int MaxChars) {
  size_t Pos = 0;
  for (int Count = 0; Pos < Text.size() && Count < MaxChars; ++Count) {
    // Steps over the lead byte, then over its continuation bytes (10xxxxxx), so the cut falls
    // between sequences. The result is a view into the caller's text.
    ++Pos;
    while (Pos < Text.size() && (static_cast<unsigned char>(Text[Pos]) & 0xC0) == 0x80) ++Pos;
  }
  return Text.substr(0, Pos);
}

// A Precision of -1 means none was given. Otherwise it is the minimum digits for d, u and x,
// decimals for f and n, significant digits for e and g, and the most code points for s.
std::string FormatOne(std::string_view Template, char Type, int Precision, const TFormatArg& A) {
  using K = TFormatArg::TKind;
  const bool IsInt = A.Kind() == K::Int || A.Kind() == K::UInt;
  switch (Type) {
    case 'd':
    case 'u': {
      if (!IsInt) RaiseInvalidFormat(Template);
      if (A.Kind() == K::UInt) return Digits(A.AsUInt(), 10, Precision);
      const std::int64_t V = A.AsInt();
      // A negative number under u shows its 64-bit two's complement: -1 gives
      // 18446744073709551615.
      if (Type == 'u' && V < 0) return Digits(static_cast<std::uint64_t>(V), 10, Precision);
      // Negated as unsigned, because the lowest int64 has no positive counterpart and negating it
      // as signed would overflow.
      const std::uint64_t Magnitude = V < 0 ? 0 - static_cast<std::uint64_t>(V) : static_cast<std::uint64_t>(V);
      // The sign stays outside the zero padding: -5 with "%.3d" gives "-005".
      return (V < 0 ? "-" : "") + Digits(Magnitude, 10, Precision);
    }
    case 'x':
      if (!IsInt) RaiseInvalidFormat(Template);
      return Digits(A.Kind() == K::UInt ? A.AsUInt() : static_cast<std::uint64_t>(A.AsInt()), 16, Precision);
    case 'e':
    case 'f':
    case 'g':
    case 'n': {
      if (A.Kind() != K::Float) RaiseInvalidFormat(Template);
      const double V = A.AsFloat();
      if (Type == 'e') return Scientific(V, Precision < 0 ? 15 : Precision);
      if (Type == 'f') return Fixed(V, Precision < 0 ? 2 : Precision);
      if (Type == 'n') return std::isfinite(V) ? WithThousands(Fixed(V, Precision < 0 ? 2 : Precision)) : Specials(V);
      return FloatToStrInvariant(V, Precision < 0 ? 15 : Precision);
    }
    case 'p':
      if (A.Kind() != K::Pointer) RaiseInvalidFormat(Template);
      return Digits(reinterpret_cast<std::uintptr_t>(A.AsPointer()), 16, 16);
    case 's': {
      std::string_view Text;
      char Single = 0;
      if (A.Kind() == K::Text) {
        Text = A.AsText();
      } else if (A.Kind() == K::Char) {
        // Text will point at this local, which is fine because the return below copies it into a
        // string.
        Single = A.AsChar();
        Text = std::string_view(&Single, 1);
      } else {
        RaiseInvalidFormat(Template);
      }
      if (Precision >= 0) Text = TruncateChars(Text, Precision);
      return std::string(Text);
    }
    default: RaiseInvalidFormat(Template);
  }
}

}  // namespace

std::string FloatToStrInvariant(double Value, int Precision) {
  if (!std::isfinite(Value)) return Specials(Value);
  // Clamped to 1 to 17 digits; 17 are enough to tell any two doubles apart, and the bound keeps
  // the text well within Buffer.
  if (Precision < 1) Precision = 1;
  if (Precision > 17) Precision = 17;
  char Buffer[64];
  auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::general, Precision);
  (void)Ec;
  std::string Text(Buffer, End);
  const size_t E = Text.find('e');
  if (E == std::string::npos) return Text;
  // "1.5e-05" -> "1.5E-5", "1e+20" -> "1E20"
  std::string Mantissa = Text.substr(0, E);
  const bool Negative = Text[E + 1] == '-';
  // Skips leading zeros of the exponent but stops at its last digit, so at least one always
  // remains.
  size_t DigitsStart = E + 2;
  while (DigitsStart + 1 < Text.size() && Text[DigitsStart] == '0') ++DigitsStart;
  return Mantissa + "E" + (Negative ? "-" : "") + Text.substr(DigitsStart);
}

// Copies literal text up to each "%", then reads index, alignment, width, precision and type in
// that order. ArgIndex is shared with ParseCount, so stars and values draw on the same sequence of
// arguments.
std::string FormatArgs(std::string_view Template, std::span<const TFormatArg> Args) {
  std::string Result;
  Result.reserve(Template.size() + 16 * Args.size());
  size_t ArgIndex = 0;
  size_t Pos = 0;
  while (Pos < Template.size()) {
    const size_t Percent = Template.find('%', Pos);
    if (Percent == std::string_view::npos) {
      Result.append(Template.substr(Pos));
      break;
    }
    Result.append(Template.substr(Pos, Percent - Pos));
    Pos = Percent + 1;
    if (Pos >= Template.size()) RaiseInvalidFormat(Template);
    if (Template[Pos] == '%') {
      Result.push_back('%');
      ++Pos;
      continue;
    }
    // The first number is ambiguous until the next character is seen: a ":" makes it an index,
    // anything else a width. In "%1:-8s" the 1 moves ArgIndex, Number returns to -1, and then "-"
    // and the width 8 are read.
    int Number = ParseCount(Template, Pos, Args, ArgIndex);
    if (Pos < Template.size() && Template[Pos] == ':') {
      if (Number < 0) RaiseInvalidFormat(Template);
      ArgIndex = static_cast<size_t>(Number);
      ++Pos;
      Number = -1;
    }
    bool LeftAlign = false;
    // A "-" counts only before the width; in "%5-d" it is taken as the type and the format fails.
    if (Number < 0 && Pos < Template.size() && Template[Pos] == '-') {
      LeftAlign = true;
      ++Pos;
    }
    const int Width = Number >= 0 ? Number : ParseCount(Template, Pos, Args, ArgIndex);
    int Precision = -1;
    if (Pos < Template.size() && Template[Pos] == '.') {
      ++Pos;
      Precision = ParseCount(Template, Pos, Args, ArgIndex);
      // A point with no digits after it means precision 0, not the type's default.
      if (Precision < 0) Precision = 0;
    }
    if (Pos >= Template.size()) RaiseInvalidFormat(Template);
    const char Type = static_cast<char>(std::tolower(static_cast<unsigned char>(Template[Pos++])));
    // Checked only now because an index or a star may have moved ArgIndex, possibly past the end.
    if (ArgIndex >= Args.size()) RaiseArgumentMissing(Template);
    std::string Text = FormatOne(Template, Type, Precision, Args[ArgIndex++]);
    // Width is compared with Utf16Length, not the byte count, so padding does not depend on how
    // many UTF-8 bytes the text takes. Longer text is never cut to the width.
    const size_t Length = Utf16Length(Text);
    if (Width > 0 && Length < static_cast<size_t>(Width)) {
      const std::string Pad(static_cast<size_t>(Width) - Length, ' ');
      Text = LeftAlign ? Text + Pad : Pad + Text;
    }
    Result.append(Text);
  }
  return Result;
}

}  // namespace Sys
