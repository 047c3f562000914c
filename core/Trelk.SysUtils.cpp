// Invariant number text. Parsing and formatting go through <charconv>, which never
// looks at the locale; this unit adds the grammar and the general text form.
#include "core/Trelk.SysUtils.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Trelk {
namespace {

// Sign of the decimal magnitude of Mantissa (digits with an optional ".", at least
// one of them non-zero) times ten to Exponent: > 0 for values of 1 and more.
long DecimalMagnitude(std::string_view Mantissa, long Exponent) noexcept {
  const size_t Point = Mantissa.find('.');
  const size_t IntLength = Point == std::string_view::npos ? Mantissa.size() : Point;
  const size_t First = Mantissa.find_first_not_of("0.");
  const long Digits =
      First < IntLength ? static_cast<long>(IntLength - First) : -static_cast<long>(First - IntLength - 1);
  return Digits + Exponent;
}

// Significand times ten to Exponent, correctly rounded, where one rounding step gets it
// right; false leaves the case to the general conversion. A significand of at most 53
// bits and a power of ten up to 1E22 are exact doubles, so one multiplication or
// division rounds correctly. With the 64-bit significand of the x87 long double, up to
// 19 digits and 1E27 are exact; its one rounding is then rounded again to a double,
// which can only go wrong when the long double lies exactly halfway between two
// doubles, and that case is handed on.
}  // namespace

bool TryExactDouble(std::uint64_t Significand, long Exponent, double& Value) noexcept {
  static constexpr double Pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (Significand == 0) {
    Value = 0;
    return true;
  }
  if (Significand <= (std::uint64_t{1} << 53) && Exponent >= -22 && Exponent <= 22) {
    const auto D = static_cast<double>(Significand);
    Value = Exponent < 0 ? D / Pow10[-Exponent] : D * Pow10[Exponent];
    return true;
  }
  if constexpr (std::numeric_limits<long double>::digits == 64 && FLT_RADIX == 2) {
    static constexpr long double Pow10L[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                             1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                             1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
    if (Exponent < -27 || Exponent > 27) return false;
    const auto W = static_cast<long double>(Significand);
    const long double R = Exponent < 0 ? W / Pow10L[-Exponent] : W * Pow10L[Exponent];
    std::uint64_t Bits;  // the explicit 64-bit significand comes first in memory
    std::memcpy(&Bits, &R, sizeof Bits);
    if ((Bits & 0x7FF) == 0x400) return false;  // halfway between two doubles
    Value = static_cast<double>(R);
    return true;
  }
  return false;
}

namespace {

// Copies the Count <= 15 digits at From to Out as one fixed 16-byte move, which stays
// inline; the bytes past Count are garbage that later text overwrites or that lies
// beyond the returned end. From has 16 readable bytes; Out room for them.
constexpr int MaxGeneralDigits = 15;

inline char* CopyDigits(char* Out, const char* From, int Count) noexcept {
  std::memcpy(Out, From, 16);
  return Out + Count;
}

// Writes Digits (no point, no leading or trailing zeros, at most 15 - or 17 for the few
// values at the top of the range, which take the exponent form - and 16 readable bytes
// behind Digits.data()) with decimal exponent X (value = d.ddd * 10^X) in the general
// form. Out has room for MaxNumberTextLength - 1 bytes (one went to a sign).
char* WriteGeneral(char* Out, std::string_view Digits, int X) noexcept {
  const int Count = static_cast<int>(Digits.size());
  const char* const D = Digits.data();
  if (X >= -4 && X < 15) {
    if (X < 0) {
      std::memcpy(Out, "0.0000", 6);
      return CopyDigits(Out + 1 - X, D, Count);  // "0." and -X - 1 zeros
    }
    if (Count <= X + 1) {
      Out = CopyDigits(Out, D, Count);
      std::memcpy(Out, "000000000000000", 16);
      return Out + (X + 1 - Count);
    }
    Out = CopyDigits(Out, D, X + 1);
    *Out++ = '.';
    return CopyDigits(Out, D + X + 1, Count - X - 1);
  }
  *Out++ = D[0];
  if (Count > 1) {
    *Out++ = '.';
    Out = CopyDigits(Out, D + 1, Count - 1);
  }
  *Out++ = 'E';
  if (X < 0) {
    *Out++ = '-';
    X = -X;
  }
  return std::to_chars(Out, Out + 4, X).ptr;
}

// Whether the digits D (Count of them, the first before the point) times 10^X read back as
// a finite double.
bool ReadsBackFinite(const char* D, int Count, int X) noexcept {
  char Text[48];
  char* Out = Text;
  *Out++ = D[0];
  *Out++ = '.';
  Out = std::copy(D + 1, D + Count, Out);
  *Out++ = 'e';
  Out = std::to_chars(Out, Text + sizeof Text, X).ptr;
  double Value = 0;
  return std::from_chars(Text, Out, Value).ec == std::errc();
}

}  // namespace

bool TryStrToNumber(std::string_view S, double& Value) noexcept {
  size_t I = 0;
  const size_t N = S.size();
  bool Negative = false;
  if (I < N && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  const size_t MantissaStart = I;
  // The significant digits (leading zeros skipped) as an integer, while they fit.
  std::uint64_t Significand = 0;
  int Significant = 0;
  long Scale = 0;  // minus the number of fraction digits
  size_t Digits = 0;
  const auto Take = [&](char C) {
    if (Significant == 0 && C == '0') return;
    if (Significant < 19) Significand = Significand * 10 + static_cast<unsigned>(C - '0');
    ++Significant;
  };
  for (; I < N && Sys::IsAsciiDigit(S[I]); ++I, ++Digits) Take(S[I]);
  if (I < N && S[I] == '.') {
    for (++I; I < N && Sys::IsAsciiDigit(S[I]); ++I, ++Digits, --Scale) Take(S[I]);
  }
  if (Digits == 0) return false;
  const size_t MantissaEnd = I;
  long Exponent = 0;
  if (I < N && (S[I] == 'e' || S[I] == 'E')) {
    ++I;
    bool NegativeExponent = false;
    if (I < N && (S[I] == '+' || S[I] == '-')) NegativeExponent = S[I++] == '-';
    const size_t ExponentStart = I;
    for (; I < N && Sys::IsAsciiDigit(S[I]); ++I)
      if (Exponent < 100000) Exponent = Exponent * 10 + (S[I] - '0');
    if (I == ExponentStart) return false;
    if (NegativeExponent) Exponent = -Exponent;
  }
  if (I != N) return false;

  double Result = 0;
  if (Significant > 19 || !TryExactDouble(Significand, Scale + Exponent, Result)) {
    // from_chars takes no leading "+"; the sign is applied afterwards.
    const auto [End, Error] = std::from_chars(S.data() + MantissaStart, S.data() + N, Result);
    if (Error == std::errc::result_out_of_range) {
      const std::string_view Mantissa = S.substr(MantissaStart, MantissaEnd - MantissaStart);
      if (DecimalMagnitude(Mantissa, Exponent) > 0) return false;  // overflow
      Result = 0;                                                  // underflow
    } else if (Error != std::errc() || End != S.data() + N) {
      return false;
    }
  }
  Value = Negative ? -Result : Result;
  return true;
}

char* NumberToChars(char* Out, double Value) noexcept {
  if (std::isnan(Value)) return std::memcpy(Out, "NAN", 3), Out + 3;
  if (std::isinf(Value)) {
    if (Value < 0) *Out++ = '-';
    return std::memcpy(Out, "INF", 3), Out + 3;
  }
  if (Value == 0) {
    *Out = '0';
    return Out + 1;
  }
  if (Value < 0) {
    *Out++ = '-';
    Value = -Value;
  }
  // Start from the shortest digits that read back as Value. When they number 15 or
  // fewer they are the 15-digit rounding: every decimal of at most 15 significant digits
  // survives a trip through a normal double. When they number 16 or 17, rounding them
  // to 15 digits gives the rounding of the exact value, unless they end exactly on the
  // halfway point (16 digits, the last a 5), which says nothing about which side the
  // exact value lies on: then, and for subnormals, the exact value is rounded afresh.
  // to_chars writes "d.ddde+XX" (at least two exponent digits); the first digit is
  // moved onto the point so the digits stand together in place.
  char Scientific[48];
  char* Digits = Scientific;
  int Count = 0;
  int X = 0;
  const auto Split = [&](int Precision) {
    char* const End =
        Precision < 0 ? std::to_chars(Scientific, Scientific + 40, Value, std::chars_format::scientific).ptr
                      : std::to_chars(Scientific, Scientific + 40, Value, std::chars_format::scientific, Precision).ptr;
    const char* E = End[-5] == 'e' ? End - 5 : End - 4;
    Digits = Scientific;
    if (Scientific[1] == '.') {
      Scientific[1] = Scientific[0];
      ++Digits;
    }
    Count = static_cast<int>(E - Digits);
    X = 0;
    X = (E[2] - '0') * 10 + (E[3] - '0');
    if (E + 5 == End) X = X * 10 + (E[4] - '0');
    if (E[1] == '-') X = -X;
  };
  Split(-1);
  if (Value < std::numeric_limits<double>::min() || (Count == 16 && Digits[15] == '5')) {
    Split(MaxGeneralDigits - 1);
  } else if (Count > MaxGeneralDigits) {
    Count = MaxGeneralDigits;
    if (Digits[15] >= '5') {  // past halfway: a 5 is followed by a non-zero digit
      // Trailing nines carry into the digit before them and drop out as zeros.
      int I = 14;
      while (I >= 0 && Digits[I] == '9') --I;
      if (I >= 0) {
        ++Digits[I];
        Count = I + 1;
      } else {
        Digits[0] = '1';  // 999... carried into a new digit
        Count = 1;
        ++X;
      }
    }
  }
  // Rounding up at the top of the range can pass the largest double (1.79769313486232E308
  // reads as infinity); the shortest digits always read back as the value itself.
  if (X == std::numeric_limits<double>::max_exponent10 && !ReadsBackFinite(Digits, Count, X)) Split(-1);
  while (Count > 1 && Digits[Count - 1] == '0') --Count;
  return WriteGeneral(Out, std::string_view(Digits, static_cast<size_t>(Count)), X);
}

std::string NumberToStrShortest(double Value) {
  if (!std::isfinite(Value) || Value == 0) return NumberToStr(Value);
  // to_chars gives the shortest digits that read back, as "d.ddde+XX" or "de+XX".
  char Scientific[40];
  const char* const Begin = Scientific;
  const char* const End =
      std::to_chars(Scientific, Scientific + sizeof Scientific, std::fabs(Value), std::chars_format::scientific).ptr;
  const char* const E = std::find(Begin, End, 'e');
  std::string Digits(1, Scientific[0]);
  if (E - Begin > 2) Digits.append(Begin + 2, E);
  int X = 0;
  (void)std::from_chars(E + (E[1] == '+' ? 2 : 1), End, X);
  const int Count = static_cast<int>(Digits.size());

  std::string Text = Value < 0 ? "-" : "";
  if (X >= -4 && X < 15) {
    if (X < 0) return Text + "0." + std::string(static_cast<size_t>(-X - 1), '0') + Digits;
    if (Count <= X + 1) return Text + Digits + std::string(static_cast<size_t>(X + 1 - Count), '0');
    return Text + Digits.substr(0, static_cast<size_t>(X + 1)) + "." + Digits.substr(static_cast<size_t>(X + 1));
  }
  Text += Digits[0];
  if (Count > 1) Text += "." + Digits.substr(1);
  return Text + "E" + std::to_string(X);
}

std::string NumberToStr(double Value) {
  char Buffer[MaxNumberTextLength];
  return std::string(Buffer, NumberToChars(Buffer, Value));
}

std::int64_t StrToInt64(std::string_view S) {
  std::int64_t Value = 0;
  if (!TryStrToInt64(S, Value)) throw Sys::EConvertError(Sys::Format("'%s' is not a valid integer value", S));
  return Value;
}

std::int32_t StrToInt(std::string_view S) {
  std::int32_t Value = 0;
  if (!TryStrToInt(S, Value)) throw Sys::EConvertError(Sys::Format("'%s' is not a valid integer value", S));
  return Value;
}

}  // namespace Trelk
