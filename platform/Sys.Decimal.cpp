/*
 * Converts the two exact decimal kinds to and from integers, doubles and text. A Currency is a
 * 64-bit count of ten-thousandths, while a TBcd pairs a 128-bit coefficient with its number of
 * decimals. Both parsers gather digits first, then settle sign, scale and range, and write the
 * result only on success; the Parse forms turn their false into EConvertError. TBcd also uses
 * decimal text as the bridge to and from doubles and for comparing values.
 */
#include "platform/Sys.Decimal.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Sys.Text.h"

namespace Sys {
namespace {

__extension__ using TInt128 = __int128;
__extension__ using TUInt128 = unsigned __int128;

// N goes up to 38 here, and 10^38 still fits in the signed 128-bit type.
TInt128 Pow10(int N) noexcept {
  TInt128 R = 1;
  while (N-- > 0) R *= 10;
  return R;
}

std::string Digits(TUInt128 V) {
  if (V == 0) return "0";
  std::string S;
  while (V != 0) {
    S.insert(S.begin(), static_cast<char>('0' + static_cast<int>(V % 10)));
    V /= 10;
  }
  return S;
}

// Subtracting in unsigned arithmetic also covers the lowest signed value, whose negation the
// signed type cannot hold.
TUInt128 Magnitude(TInt128 V) noexcept {
  return V < 0 ? TUInt128(0) - static_cast<TUInt128>(V) : static_cast<TUInt128>(V);
}

}  // namespace

Currency Currency::FromDouble(double Value) {
  // 1.23456 becomes 12345.6 and rounds to 12346, that is 1.2346. The range test is written negated
  // so that NaN, which fails every comparison, is refused too.
  const double Scaled = std::round(Value * Scale);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(Scaled > -9223372036854775808.0 && Scaled < 9223372036854775808.0))
    throw EConvertError(Format("%s is not within the valid range of Currency", FloatToStrInvariant(Value)));
  return Currency{static_cast<std::int64_t>(Scaled)};
}

Currency Currency::FromInt64(std::int64_t Value) {
  // Comparing against the divided limits detects overflow before the multiplication could cause
  // it.
  if (Value > std::numeric_limits<std::int64_t>::max() / Scale ||
      Value < std::numeric_limits<std::int64_t>::min() / Scale)
    throw EConvertError(Format("%d is not within the valid range of Currency", Value));
  return Currency{Value * Scale};
}

std::string Currency::ToString() const {
  const TUInt128 Abs = Magnitude(Scaled);
  std::string Out = Scaled < 0 ? "-" : "";
  Out += Digits(Abs / Scale);
  unsigned Frac = static_cast<unsigned>(Abs % Scale);
  if (Frac != 0) {
    std::string F = Digits(Frac);
    // Restores the zeros lost in the number: for 12.05 the remainder is 500, padded to "0500" and
    // then trimmed to "05".
    F.insert(0, 4 - F.size(), '0');
    while (F.back() == '0') F.pop_back();
    Out += '.';
    Out += F;
  }
  return Out;
}

bool Currency::TryParse(std::string_view Text, Currency& Result) noexcept {
  size_t Pos = 0;
  const bool Negative = !Text.empty() && Text[0] == '-';
  if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) ++Pos;
  TUInt128 Value = 0;
  int IntDigits = 0, FracDigits = 0;
  while (Pos < Text.size() && IsAsciiDigit(Text[Pos])) {
    Value = Value * 10 + static_cast<unsigned>(Text[Pos++] - '0');
    // A coarse bound that keeps a long run of digits from wrapping the 128-bit value, leaving room
    // for four more decimals. The exact limit is checked once the value is scaled.
    if (Value > TUInt128(1) << 64) return false;
    ++IntDigits;
  }
  if (Pos < Text.size() && Text[Pos] == '.') {
    ++Pos;
    while (Pos < Text.size() && IsAsciiDigit(Text[Pos])) {
      if (++FracDigits > 4) return false;
      Value = Value * 10 + static_cast<unsigned>(Text[Pos++] - '0');
    }
  }
  // "5." and ".5" pass, but a lone sign or point has no digit and fails.
  if (Pos != Text.size() || IntDigits + FracDigits == 0) return false;
  // "12.5" arrives as 125 with one decimal and is multiplied three times to 125000.
  for (int I = FracDigits; I < 4; ++I) Value *= 10;
  // The negative side reaches one further, to 2^63, as in two's complement.
  const TUInt128 Limit = Negative ? (TUInt128(1) << 63) : (TUInt128(1) << 63) - 1;
  if (Value > Limit) return false;
  Result.Scaled = Negative ? static_cast<std::int64_t>(TUInt128(0) - Value) : static_cast<std::int64_t>(Value);
  return true;
}

Currency Currency::Parse(std::string_view Text) {
  Currency C;
  if (!TryParse(Text, C)) throw EConvertError(Format("'%s' is not a valid currency value", Text));
  return C;
}

TBcd TBcd::FromInt64(std::int64_t Value) noexcept {
  TBcd B;
  B.FCoefficient = Value;
  return B;
}

TBcd TBcd::FromCurrency(Currency Value) noexcept {
  TBcd B;
  B.FCoefficient = Value.Scaled;
  B.FScale = 4;
  // Reduces to the shortest scale: 12.5 comes in as 125000 with scale 4 and ends as 125 with scale
  // 1. Zero ends at scale 0.
  while (B.FScale > 0 && B.FCoefficient % 10 == 0) {
    B.FCoefficient /= 10;
    --B.FScale;
  }
  return B;
}

TBcd TBcd::FromDouble(double Value) {
  if (!std::isfinite(Value)) throw EConvertError("Invalid floating point value for BCD");
  return Parse(FloatToStrInvariant(Value, 15));
}

bool TBcd::TryParse(std::string_view Text, TBcd& Result) noexcept {
  size_t Pos = 0;
  const bool Negative = !Text.empty() && Text[0] == '-';
  if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) ++Pos;
  std::string Sig;  // significant digits without leading zeros
  int FracDigits = 0, AllDigits = 0;
  bool InFraction = false;
  for (; Pos < Text.size(); ++Pos) {
    const char C = Text[Pos];
    if (C == '.' && !InFraction) {
      InFraction = true;
      continue;
    }
    if (!IsAsciiDigit(C)) break;
    ++AllDigits;
    if (InFraction) ++FracDigits;
    // Leading zeros are not significant, yet those after the point still count as decimals: "0.05"
    // gives "5" with two decimals.
    if (!(Sig.empty() && C == '0')) Sig += C;
  }
  if (AllDigits == 0) return false;
  long Exponent = 0;
  if (Pos < Text.size() && (Text[Pos] == 'e' || Text[Pos] == 'E')) {
    ++Pos;
    const char* First = Text.data() + Pos;
    // from_chars accepts a minus sign but no plus, so the plus is stepped over here.
    if (Pos < Text.size() && Text[Pos] == '+') ++First;
    const auto [Ptr, Ec] = std::from_chars(First, Text.data() + Text.size(), Exponent);
    if (Ec != std::errc() || Ptr == First) return false;
    Pos = static_cast<size_t>(Ptr - Text.data());
    // Bounds the number of zeros that a large exponent can append below.
    if (Exponent > 1000 || Exponent < -1000) return false;
  }
  if (Pos != Text.size()) return false;
  long Scale = FracDigits - Exponent;
  // Trailing zeros of the coefficient only carry scale: drop them while scale allows.
  while (!Sig.empty() && Sig.back() == '0' && Scale > 0) {
    Sig.pop_back();
    --Scale;
  }
  if (Sig.empty()) {
    // Every spelling of zero, such as "-0.00", becomes the same unsigned value with scale 0.
    Result = TBcd();
    return true;
  }
  if (Scale < 0) {
    // A negative scale is written out as zeros: "1.5e3" has scale -2, so "15" becomes "1500".
    Sig.append(static_cast<size_t>(-Scale), '0');
    Scale = 0;
  }
  if (Sig.size() > static_cast<size_t>(MaxPrecision) || Scale > MaxPrecision) return false;
  TInt128 Coefficient = 0;
  for (char C : Sig) Coefficient = Coefficient * 10 + (C - '0');
  Result.FCoefficient = Negative ? -Coefficient : Coefficient;
  Result.FScale = static_cast<std::uint8_t>(Scale);
  return true;
}

TBcd TBcd::Parse(std::string_view Text) {
  TBcd B;
  if (!TryParse(Text, B)) throw EConvertError(Format("'%s' is not a valid BCD value", Text));
  return B;
}

std::string TBcd::ToString() const {
  std::string D = Digits(Magnitude(FCoefficient));
  if (FScale > 0) {
    // Guarantees a digit before the point: 5 with scale 2 is padded to "005" and becomes "0.05".
    if (D.size() <= FScale) D.insert(0, FScale - D.size() + 1, '0');
    D.insert(D.size() - FScale, 1, '.');
    while (D.back() == '0') D.pop_back();
    if (D.back() == '.') D.pop_back();
  }
  return FCoefficient < 0 ? "-" + D : D;
}

// Reading the decimal text back rounds once, to the nearest double; converting the coefficient and
// then dividing could round twice.
double TBcd::ToDouble() const noexcept {
  const std::string S = ToString();
  double V = 0;
  std::from_chars(S.data(), S.data() + S.size(), V);
  return V;
}

std::int64_t TBcd::ToInt64() const {
  const TInt128 Whole = FCoefficient / Pow10(FScale);
  if (Whole > std::numeric_limits<std::int64_t>::max() || Whole < std::numeric_limits<std::int64_t>::min())
    throw EConvertError(Format("BCD value %s is out of the 64-bit integer range", ToString()));
  return static_cast<std::int64_t>(Whole);
}

Currency TBcd::ToCurrency() const {
  TInt128 V;
  if (FScale <= 4) {
    // Scaling up never brings a coefficient past the 64-bit range back into it; refuse
    // it first, since 38 + 4 digits do not fit in 127 bits.
    if (Magnitude(FCoefficient) > TUInt128(1) << 63)
      V = FCoefficient;
    else
      V = FCoefficient * Pow10(4 - FScale);
  } else {
    const TInt128 Div = Pow10(FScale - 4);
    V = FCoefficient / Div;
    const TInt128 Rest = FCoefficient % Div;
    // Rounds halves away from zero: 1.23455 leaves 12345 and rest 5 of 10, giving 12346. The sign
    // comes from the coefficient because V may already be 0, as for -0.00005.
    if (Magnitude(Rest) * 2 >= Magnitude(Div)) V += FCoefficient < 0 ? -1 : 1;
  }
  if (V > std::numeric_limits<std::int64_t>::max() || V < std::numeric_limits<std::int64_t>::min())
    throw EConvertError(Format("BCD value %s is out of the currency range", ToString()));
  return Currency::FromScaled(static_cast<std::int64_t>(V));
}

int TBcd::Precision() const noexcept { return static_cast<int>(Digits(Magnitude(FCoefficient)).size()); }

int TBcd::Compare(const TBcd& A, const TBcd& B) noexcept {
  const int SA = A.FCoefficient < 0 ? -1 : A.FCoefficient > 0 ? 1 : 0;
  const int SB = B.FCoefficient < 0 ? -1 : B.FCoefficient > 0 ? 1 : 0;
  if (SA != SB) return SA < SB ? -1 : 1;
  // Same sign: compare magnitudes as decimal strings aligned on the point.
  const int MaxScale = A.FScale > B.FScale ? A.FScale : B.FScale;
  // Strings are used because an aligned coefficient can outgrow 128 bits. 1.5 against 1.25
  // compares "150" with "125"; without leading zeros the longer string is the larger number.
  std::string DA = Digits(Magnitude(A.FCoefficient)) + std::string(MaxScale - A.FScale, '0');
  std::string DB = Digits(Magnitude(B.FCoefficient)) + std::string(MaxScale - B.FScale, '0');
  int C = DA.size() != DB.size() ? (DA.size() < DB.size() ? -1 : 1) : DA.compare(DB);
  C = C < 0 ? -1 : C > 0 ? 1 : 0;
  // Among negatives the larger magnitude is the smaller value.
  return SA < 0 ? -C : C;
}

}  // namespace Sys
