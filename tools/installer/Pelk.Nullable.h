// An optional value for the compilation settings: present or null, and an error when a
// null one is read.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/Sys.Exceptions.h"

namespace Pelk {

SYS_DECLARE_EXCEPTION_MSG(ENullConvertError, Sys::Exception, "Nullable: Cannot convert SNull into %s");

// The type name a null value's error names ("string", "Boolean").
template <class T>
inline constexpr std::string_view NullableTypeName = "value";
template <>
inline constexpr std::string_view NullableTypeName<std::string> = "string";
template <>
inline constexpr std::string_view NullableTypeName<bool> = "Boolean";

// A value type; the default is null, assigning a T makes it present.
template <class T>
struct Nullable {
  T FValue{};
  std::string FHasValue;  // "T" when a value is present, "" when null

  Nullable() = default;
  Nullable(T AValue) : FValue(std::move(AValue)), FHasValue("T") {}  // NOLINT: implicit, as an assignment

  [[nodiscard]] bool HasValue() const noexcept { return !FHasValue.empty(); }
  [[nodiscard]] bool IsNull() const noexcept { return FHasValue.empty(); }
  // The value; ENullConvertError when null.
  [[nodiscard]] const T& Value() const {
    if (IsNull()) throw ENullConvertError(NullableTypeName<T>);
    return FValue;
  }
  // The value, or Default when null.
  [[nodiscard]] T ValueOrDefault(T Default = T{}) const { return HasValue() ? FValue : Default; }

  // Equal when both hold equal values or both are null.
  friend bool operator==(const Nullable& A, const Nullable& B) {
    if (A.HasValue() != B.HasValue()) return false;
    return A.IsNull() || A.FValue == B.FValue;
  }
};

}  // namespace Pelk
