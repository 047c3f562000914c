// Nullable<T>: a value of T and a flag telling whether the value is present. The field
// names FValue and FHasValue, in that order, are a contract: reflection finds the wrapped
// type through FValue and the JSON converter reads both fields by name.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "orm/foundation/Corvane.Types.Exceptions.h"
#include "platform/Sys.Value.h"

namespace Corvane {

// Stands for "no value"; assign SNull to a nullable to make it null.
struct TNullRecord {};
inline constexpr TNullRecord SNull{};

// The name reflection gives T, used in ENullConvertException<T>'s message.
template <class T>
struct TNullableTypeName;
template <>
struct TNullableTypeName<std::string> {
  static constexpr std::string_view Value = "string";
};
template <>
struct TNullableTypeName<double> {
  static constexpr std::string_view Value = "Double";
};
template <>
struct TNullableTypeName<float> {
  static constexpr std::string_view Value = "Single";
};
template <>
struct TNullableTypeName<bool> {
  static constexpr std::string_view Value = "Boolean";
};
template <>
struct TNullableTypeName<std::int8_t> {
  static constexpr std::string_view Value = "ShortInt";
};
template <>
struct TNullableTypeName<std::uint8_t> {
  static constexpr std::string_view Value = "Byte";
};
template <>
struct TNullableTypeName<std::int16_t> {
  static constexpr std::string_view Value = "SmallInt";
};
template <>
struct TNullableTypeName<std::uint16_t> {
  static constexpr std::string_view Value = "Word";
};
template <>
struct TNullableTypeName<std::int32_t> {
  static constexpr std::string_view Value = "Integer";
};
template <>
struct TNullableTypeName<std::uint32_t> {
  static constexpr std::string_view Value = "Cardinal";
};
template <>
struct TNullableTypeName<std::int64_t> {
  static constexpr std::string_view Value = "Int64";
};
template <>
struct TNullableTypeName<std::uint64_t> {
  static constexpr std::string_view Value = "UInt64";
};

template <class T>
[[nodiscard]] std::string NullableTypeName() {
  if constexpr (requires { TNullableTypeName<T>::Value; }) {
    return std::string(TNullableTypeName<T>::Value);
  } else {
    const Sys::PTypeInfo Type = Sys::TypeInfo<T>();
    return Type != nullptr ? Type->Name() : std::string();
  }
}

template <class T>
ENullConvertException<T>::ENullConvertException() : ENullConvertExceptionBase(NullableTypeName<T>()) {}

// A value type, copied on assignment. Reading the value of a null raises
// ENullConvertException<T>; ordering with a null raises ENullValueException; equality
// never raises (two nulls are equal, a null never equals a value).
template <class T>
struct Nullable {
  T FValue{};              // meaningful only while FHasValue is true
  bool FHasValue = false;  // true when a value is present

  constexpr Nullable() = default;
  constexpr Nullable(TNullRecord) noexcept {}
  // Holds the value (also the empty text or 0).
  constexpr Nullable(T Value) : FValue(std::move(Value)), FHasValue(true) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, TNullRecord> &&
           !std::is_same_v<std::remove_cvref_t<U>, Nullable>) constexpr Nullable(U&& Value)
      : FValue(std::forward<U>(Value)), FHasValue(true) {}

  // Explicit, so that comparisons with a plain T stay unambiguous.
  explicit operator T() const { return GetValue(); }

  [[nodiscard]] const T& GetValue() const {
    if (!FHasValue) throw ENullConvertException<T>();
    return FValue;
  }
  [[nodiscard]] const T& Value() const { return GetValue(); }
  void SetValue(T Value) {
    FValue = std::move(Value);
    FHasValue = true;
  }
  [[nodiscard]] constexpr bool HasValue() const noexcept { return FHasValue; }
  [[nodiscard]] constexpr bool IsNull() const noexcept { return !FHasValue; }
  [[nodiscard]] T ValueOrDefault() const { return FHasValue ? FValue : T{}; }
  void Clear() {
    FHasValue = false;
    FValue = T{};
  }
  [[nodiscard]] static Nullable Empty() { return Nullable(); }

  static void CheckNullOperation(const Nullable& Left, const Nullable& Right) {
    if (!Left.FHasValue || !Right.FHasValue) throw ENullValueException();
  }

  friend bool operator==(const Nullable& Left, const Nullable& Right) {
    if (Left.FHasValue && Right.FHasValue) return Left.FValue == Right.FValue;
    return Left.FHasValue == Right.FHasValue;
  }
  friend bool operator<(const Nullable& Left, const Nullable& Right) { return Compare(Left, Right) < 0; }
  friend bool operator<=(const Nullable& Left, const Nullable& Right) { return Compare(Left, Right) <= 0; }
  friend bool operator>(const Nullable& Left, const Nullable& Right) { return Compare(Left, Right) > 0; }
  friend bool operator>=(const Nullable& Left, const Nullable& Right) { return Compare(Left, Right) >= 0; }

 private:
  static int Compare(const Nullable& Left, const Nullable& Right) {
    CheckNullOperation(Left, Right);
    if (Left.FValue < Right.FValue) return -1;
    return Right.FValue < Left.FValue ? 1 : 0;
  }
};

// Registers Nullable<T> with the reflection layer (once; later calls return the same
// descriptor) as "Corvane.Types.Nullable.Nullable<...>" with its fields FValue and
// FHasValue, so that the mapping and the JSON layer see through it. T must be registered.
template <class T>
Sys::PTypeInfo RegisterNullable() {
  if (const Sys::PTypeInfo Known = Sys::TypeInfo<Nullable<T>>()) return Known;
  return Sys::RegisterRecord<Nullable<T>>(Sys::GenericTypeName("Corvane.Types.Nullable.Nullable", {Sys::TypeInfo<T>()}))
      .template Field<&Nullable<T>::FValue>("FValue")
      .template Field<&Nullable<T>::FHasValue>("FHasValue")
      .Type();
}

// Registers the nullables of the built-in value types: text, the integer widths, Boolean,
// Double, Currency, date, time, date-time and GUID. Call once during start-up.
void RegisterNullableTypes();

}  // namespace Corvane
