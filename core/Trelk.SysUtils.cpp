// Invariant number text. Parsing and formatting go through <charconv>, which never
// looks at the locale; this unit adds the grammar and the general text form.
#include "core/Trelk.SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Trelk {
namespace {

constexpr bool IsDigit(char C) noexcept { return C >= '0' && C <= '9'; }

// Sign of the decimal magnitude of Mantissa (digits with an optional ".", at least
// one of them non-zero) times ten to Exponent: > 0 for values of 1 and more.
long DecimalMagnitude(std::string_view Mantissa, long Exponent) noexcept {
  const size_t Point = Mantissa.find('.');
  const size_t IntLength = Point == std::string_view::npos ? Mantissa.size() : Point;
  const size_t First = Mantissa.find_first_not_of("0.");
  const long Digits = First < IntLength ? static_cast<long>(IntLength - First)
                                        : -static_cast<long>(First - IntLength - 1);
  return Digits + Exponent;
}

// Writes Digits (no point, no leading or trailing zeros) with decimal exponent X
// (value = d.ddd * 10^X) in the general form.
char* WriteGeneral(char* Out, std::string_view Digits, int X) noexcept {
  const int Count = static_cast<int>(Digits.size());
  if (X >= -4 && X < 15) {
    if (X < 0) {
      *Out++ = '0';
      *Out++ = '.';
      for (int I = -1; I > X; --I) *Out++ = '0';
      std::memcpy(Out, Digits.data(), Digits.size());
      return Out + Count;
    }
    if (Count <= X + 1) {
      std::memcpy(Out, Digits.data(), Digits.size());
      Out += Count;
      for (int I = Count; I <= X; ++I) *Out++ = '0';
      return Out;
    }
    std::memcpy(Out, Digits.data(), static_cast<size_t>(X + 1));
    Out += X + 1;
    *Out++ = '.';
    std::memcpy(Out, Digits.data() + X + 1, static_cast<size_t>(Count - X - 1));
    return Out + (Count - X - 1);
  }
  *Out++ = Digits[0];
  if (Count > 1) {
    *Out++ = '.';
    std::memcpy(Out, Digits.data() + 1, static_cast<size_t>(Count - 1));
    Out += Count - 1;
  }
  *Out++ = 'E';
  if (X < 0) {
    *Out++ = '-';
    X = -X;
  }
  return std::to_chars(Out, Out + 4, X).ptr;
}

}  // namespace

bool TryStrToNumber(std::string_view S, double& Value) noexcept {
  size_t I = 0;
  const size_t N = S.size();
  bool Negative = false;
  if (I < N && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  const size_t MantissaStart = I;
  size_t Digits = 0;
  while (I < N && IsDigit(S[I])) ++I, ++Digits;
  if (I < N && S[I] == '.') {
    ++I;
    while (I < N && IsDigit(S[I])) ++I, ++Digits;
  }
  if (Digits == 0) return false;
  const size_t MantissaEnd = I;
  long Exponent = 0;
  if (I < N && (S[I] == 'e' || S[I] == 'E')) {
    ++I;
    bool NegativeExponent = false;
    if (I < N && (S[I] == '+' || S[I] == '-')) NegativeExponent = S[I++] == '-';
    const size_t ExponentStart = I;
    while (I < N && IsDigit(S[I])) {
      if (Exponent < 100000) Exponent = Exponent * 10 + (S[I] - '0');
      ++I;
    }
    if (I == ExponentStart) return false;
    if (NegativeExponent) Exponent = -Exponent;
  }
  if (I != N) return false;

  // from_chars takes no leading "+"; the sign is applied afterwards.
  double Result = 0;
  const auto [End, Error] = std::from_chars(S.data() + MantissaStart, S.data() + N, Result);
  if (Error == std::errc::result_out_of_range) {
    const std::string_view Mantissa = S.substr(MantissaStart, MantissaEnd - MantissaStart);
    if (DecimalMagnitude(Mantissa, Exponent) > 0) return false;  // overflow
    Result = 0;                                                  // underflow
  } else if (Error != std::errc() || End != S.data() + N) {
    return false;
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
  // The shortest round-trip digits are the 15-digit rounding whenever they number 15 or
  // fewer: every decimal of at most 15 significant digits survives a trip through a
  // normal double. Longer ones, and subnormals, are rounded to 15 digits.
  char Scientific[40];
  char* End = std::to_chars(Scientific, Scientific + sizeof Scientific, Value,
                            std::chars_format::scientific).ptr;
  const char* E = static_cast<const char*>(std::memchr(Scientific, 'e', End - Scientific));
  const auto SignificantDigits = [&] { return E - Scientific - (E - Scientific > 1 ? 1 : 0); };
  if (SignificantDigits() > 15 || Value < std::numeric_limits<double>::min()) {
    End = std::to_chars(Scientific, Scientific + sizeof Scientific, Value,
                        std::chars_format::scientific, 14).ptr;
    E = static_cast<const char*>(std::memchr(Scientific, 'e', End - Scientific));
  }
  char Digits[20];
  int Count = 0;
  for (const char* P = Scientific; P < E; ++P)
    if (*P != '.') Digits[Count++] = *P;
  while (Count > 1 && Digits[Count - 1] == '0') --Count;
  int X = 0;
  std::from_chars(E + 1 + (E[1] == '+'), End, X);
  return WriteGeneral(Out, std::string_view(Digits, static_cast<size_t>(Count)), X);
}

std::string NumberToStr(double Value) {
  char Buffer[MaxNumberTextLength];
  return std::string(Buffer, NumberToChars(Buffer, Value));
}

bool TryStrToInt64(std::string_view S, std::int64_t& Value) noexcept {
  size_t I = 0;
  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  if (I == S.size()) return false;
  // Accumulate the magnitude unsigned; the limit differs by one between the signs.
  const std::uint64_t Limit = Negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t Magnitude = 0;
  for (; I < S.size(); ++I) {
    if (!IsDigit(S[I])) return false;
    const unsigned Digit = static_cast<unsigned>(S[I] - '0');
    if (Magnitude > (Limit - Digit) / 10) return false;
    Magnitude = Magnitude * 10 + Digit;
  }
  Value = Negative ? static_cast<std::int64_t>(~Magnitude + 1) : static_cast<std::int64_t>(Magnitude);
  return true;
}

bool TryStrToInt(std::string_view S, std::int32_t& Value) noexcept {
  std::int64_t Wide = 0;
  if (!TryStrToInt64(S, Wide) || Wide < std::numeric_limits<std::int32_t>::min() ||
      Wide > std::numeric_limits<std::int32_t>::max())
    return false;
  Value = static_cast<std::int32_t>(Wide);
  return true;
}

}  // namespace Trelk
