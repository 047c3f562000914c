// Message and SQL template formatting: %s, %d, %0:s, %%, width and precision, always
// with the invariant number format ("." decimal separator). Parsing numbers back is
// the business of the units that define their text forms.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace Sys {

// One argument of Format: an integer, a float, a text, a character or a pointer.
// Texts are borrowed for the duration of the call only.
class TFormatArg {
 public:
  enum class TKind : std::uint8_t { Int, UInt, Float, Text, Char, Pointer };

  template <std::signed_integral T>
  TFormatArg(T Value) noexcept : FKind(TKind::Int), FInt(Value) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) TFormatArg(T Value)
  noexcept : FKind(TKind::UInt), FUInt(Value) {}
  template <class E>
  requires std::is_enum_v<E> TFormatArg(E Value)
  noexcept : FKind(TKind::Int), FInt(static_cast<std::int64_t>(Value)) {}
  TFormatArg(bool) = delete;  // say "True"/"False" explicitly; no silent 0/1
  TFormatArg(char Value) noexcept : FKind(TKind::Char), FChar(Value) {}
  TFormatArg(double Value) noexcept : FKind(TKind::Float), FFloat(Value) {}
  TFormatArg(float Value) noexcept : FKind(TKind::Float), FFloat(Value) {}
  TFormatArg(long double Value) noexcept : FKind(TKind::Float), FFloat(static_cast<double>(Value)) {}
  TFormatArg(const char* Value) noexcept : FKind(TKind::Text), FText(Value ? Value : "") {}
  TFormatArg(std::string_view Value) noexcept : FKind(TKind::Text), FText(Value) {}
  TFormatArg(const std::string& Value) noexcept : FKind(TKind::Text), FText(Value) {}
  TFormatArg(const void* Value) noexcept : FKind(TKind::Pointer), FPointer(Value) {}

  [[nodiscard]] TKind Kind() const noexcept { return FKind; }
  [[nodiscard]] std::int64_t AsInt() const noexcept { return FInt; }
  [[nodiscard]] std::uint64_t AsUInt() const noexcept { return FUInt; }
  [[nodiscard]] double AsFloat() const noexcept { return FFloat; }
  [[nodiscard]] std::string_view AsText() const noexcept { return FText; }
  [[nodiscard]] char AsChar() const noexcept { return FChar; }
  [[nodiscard]] const void* AsPointer() const noexcept { return FPointer; }

 private:
  TKind FKind;
  union {
    std::int64_t FInt;
    std::uint64_t FUInt;
    double FFloat;
    char FChar;
    const void* FPointer;
  };
  std::string_view FText;
};

// Formats Template with Args. Specifiers: "%" [index ":"] ["-"] [width] ["." precision]
// type, where index, width and precision are digits or "*" (taken from the next
// argument) and type is one of d u e f g n p s x; "%%" is one percent sign. An index
// moves the argument pointer, as "%1:s %0:s %s" shows. A missing or mismatched
// argument raises EConvertError.
[[nodiscard]] std::string FormatArgs(std::string_view Template, std::span<const TFormatArg> Args);

template <class... A>
[[nodiscard]] std::string Format(std::string_view Template, const A&... Args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(Template, {});
  } else {
    const TFormatArg Array[] = {TFormatArg(Args)...};
    return FormatArgs(Template, Array);
  }
}

// Invariant text of a float: up to 15 significant digits, scientific form "1.5E-10"
// for very large or small magnitudes, "INF", "-INF" and "NAN" for the specials.
[[nodiscard]] std::string FloatToStrInvariant(double Value, int Precision = 15);

}  // namespace Sys
