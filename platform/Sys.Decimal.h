// Fixed-point numbers: Currency (64-bit integer scaled by 10000) and TBcd (a decimal of
// up to 38 significant digits with a scale), the two exact number kinds that database
// values travel in. Text forms are invariant: "." separator, no grouping.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"

namespace Sys {

struct Currency {
  std::int64_t Scaled = 0;  // value × 10000

  static constexpr std::int64_t Scale = 10000;
  [[nodiscard]] static constexpr Currency FromScaled(std::int64_t Value) noexcept { return Currency{Value}; }
  // Rounds to the nearest 1/10000 (halves away from zero); EConvertError out of range.
  [[nodiscard]] static Currency FromDouble(double Value);
  [[nodiscard]] static Currency FromInt64(std::int64_t Value);  // EConvertError out of range
  [[nodiscard]] double ToDouble() const noexcept { return static_cast<double>(Scaled) / Scale; }
  // Shortest form with at most four decimals: 12.5, -0.0001, 3.
  [[nodiscard]] std::string ToString() const;
  // Optional sign, digits, optional "." and up to four decimals; nothing else.
  [[nodiscard]] static bool TryParse(std::string_view Text, Currency& Result) noexcept;
  [[nodiscard]] static Currency Parse(std::string_view Text);  // EConvertError

  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

// An exact decimal: Coefficient × 10^-Scale with |Coefficient| < 10^38, Scale 0..38.
// Values are compared by magnitude, so 1.50 equals 1.5.
class TBcd {
 public:
  static constexpr int MaxPrecision = 38;

  constexpr TBcd() noexcept = default;
  [[nodiscard]] static TBcd FromInt64(std::int64_t Value) noexcept;
  [[nodiscard]] static TBcd FromCurrency(Currency Value) noexcept;
  // The shortest decimal text of the double with 15 significant digits; EConvertError
  // for NaN and infinities.
  [[nodiscard]] static TBcd FromDouble(double Value);
  // Optional sign, digits with an optional "." and fraction, optional exponent
  // (e or E, optional sign, digits). More than 38 significant digits fail.
  [[nodiscard]] static bool TryParse(std::string_view Text, TBcd& Result) noexcept;
  [[nodiscard]] static TBcd Parse(std::string_view Text);  // EConvertError

  // Plain decimal text without exponent and without trailing fractional zeros:
  // "12", "-0.5", "123.45".
  [[nodiscard]] std::string ToString() const;
  [[nodiscard]] double ToDouble() const noexcept;
  // Truncates toward zero; EConvertError when the integer part needs more than 64 bits.
  [[nodiscard]] std::int64_t ToInt64() const;
  [[nodiscard]] Currency ToCurrency() const;  // rounds to four decimals; EConvertError out of range
  [[nodiscard]] bool IsZero() const noexcept { return FCoefficient == 0; }
  [[nodiscard]] bool IsNegative() const noexcept { return FCoefficient < 0; }
  [[nodiscard]] int Scale() const noexcept { return FScale; }
  // Number of significant digits of the coefficient (1 for zero).
  [[nodiscard]] int Precision() const noexcept;

  friend bool operator==(const TBcd& A, const TBcd& B) noexcept { return Compare(A, B) == 0; }
  friend std::strong_ordering operator<=>(const TBcd& A, const TBcd& B) noexcept {
    const int C = Compare(A, B);
    return C < 0 ? std::strong_ordering::less : C > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  static int Compare(const TBcd& A, const TBcd& B) noexcept;
  __extension__ using TInt128 = __int128;
  TInt128 FCoefficient = 0;
  std::uint8_t FScale = 0;
};

}  // namespace Sys
