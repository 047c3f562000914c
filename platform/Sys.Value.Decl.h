// Private part of Sys.Value.h: the declaration of TValue, which the descriptors of
// Sys.Rtti.h need before their own declarations. Include "platform/Sys.Value.h".
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Variant.h"

namespace Sys {

class TObject;
class TRttiType;
class TRttiInstanceType;
class TValue;

// A type identity. Descriptors are never freed while the program runs, so the pointer
// is the identity: two types are the same exactly when their pointers are equal.
using PTypeInfo = const TRttiType*;
// A class reference: the class's descriptor.
using TClass = const TRttiInstanceType*;

enum class TTypeKind : std::uint8_t {
  Unknown,
  Integer,   // ordinals up to 32 bits (TOrdType tells width and sign)
  Int64,     // 64-bit signed and unsigned
  Float,     // Single, Double, Extended and the date types (told apart by identity)
  Currency,  // Sys::Currency
  Char,      // one UTF-8 code unit (char)
  String,    // std::string (UTF-8)
  Boolean,
  Enumeration,  // registered C++ enums, with member names
  Set,
  Record,     // registered structs, TGUID, TValue
  Class,      // TObject descendants, held as pointers
  ClassRef,   // TClass
  Interface,  // abstract classes held as std::shared_ptr<I>
  DynArray,   // std::vector<E>
  Variant,    // Sys::Variant
};

enum class TOrdType : std::uint8_t { SByte, UByte, SWord, UWord, SLong, ULong, SInt64, UInt64 };
enum class TFloatType : std::uint8_t { Single, Double, Extended };

namespace Detail {

// Filled by registration; zero-initialised, so reading it never races with start-up.
template <class T>
struct TTypeSlot {
  static inline PTypeInfo Type = nullptr;
};

enum TBuiltin : int {
  biShortInt,
  biByte,
  biSmallInt,
  biWord,
  biInteger,
  biCardinal,
  biInt64,
  biUInt64,
  biBoolean,
  biChar,
  biSingle,
  biDouble,
  biExtended,
  biCurrency,
  biDateTime,
  biDate,
  biTime,
  biString,
  biVariant,
  biGUID,
  biBytes,
  biValue,
  biObject,
  biClass,
  biCount
};
// Constant-initialised table of the descriptors of the built-in types.
extern const PTypeInfo GBuiltinTypes[biCount];

template <class T>
constexpr int BuiltinIndex() noexcept {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>)
    return biBoolean;
  else if constexpr (std::is_same_v<U, char>)
    return biChar;
  else if constexpr (std::is_integral_v<U>) {
    if constexpr (std::is_signed_v<U>)
      return sizeof(U) == 1 ? biShortInt : sizeof(U) == 2 ? biSmallInt : sizeof(U) == 4 ? biInteger : biInt64;
    else
      return sizeof(U) == 1 ? biByte : sizeof(U) == 2 ? biWord : sizeof(U) == 4 ? biCardinal : biUInt64;
  } else if constexpr (std::is_same_v<U, float>)
    return biSingle;
  else if constexpr (std::is_same_v<U, double>)
    return biDouble;
  else if constexpr (std::is_same_v<U, long double>)
    return biExtended;
  else if constexpr (std::is_same_v<U, Currency>)
    return biCurrency;
  else if constexpr (std::is_same_v<U, TDateTime>)
    return biDateTime;
  else if constexpr (std::is_same_v<U, TDate>)
    return biDate;
  else if constexpr (std::is_same_v<U, TTime>)
    return biTime;
  else if constexpr (std::is_same_v<U, std::string>)
    return biString;
  else if constexpr (std::is_same_v<U, Variant>)
    return biVariant;
  else if constexpr (std::is_same_v<U, TGUID>)
    return biGUID;
  else if constexpr (std::is_same_v<U, TBytes>)
    return biBytes;
  else if constexpr (std::is_same_v<U, TValue>)
    return biValue;
  else if constexpr (std::is_same_v<U, TObject> || std::is_same_v<U, TObject*>)
    return biObject;
  else if constexpr (std::is_same_v<U, TClass>)
    return biClass;
  else
    return -1;
}

template <class T>
struct TIsSharedPtr : std::false_type {};
template <class T>
struct TIsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using Element = T;
};
template <class T>
struct TIsUniqueObject : std::false_type {};
template <class T>
requires std::is_class_v<T>
struct TIsUniqueObject<std::unique_ptr<T>> : std::true_type {
  using Element = T;
};
template <class T>
struct TIsVector : std::false_type {};
template <class T>
struct TIsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

// Customisation point for types whose descriptor is made on first use (dynamic arrays,
// generic list classes). Defined in Sys.Rtti and Sys.Collections.
template <class T>
struct TTypeInfoProvider {
  static PTypeInfo Get() noexcept { return TTypeSlot<T>::Type; }
};

}  // namespace Detail

// The descriptor of T, or nullptr for a type nobody registered. Class types answer for
// both T and T*; interfaces for I and std::shared_ptr<I>; an owning
// std::unique_ptr<C> field answers with its class C.
template <class T>
[[nodiscard]] PTypeInfo TypeInfo() noexcept {
  using U = std::remove_cv_t<T>;
  if constexpr (Detail::BuiltinIndex<U>() >= 0) {
    return Detail::GBuiltinTypes[Detail::BuiltinIndex<U>()];
  } else if constexpr (std::is_pointer_v<U> && std::is_class_v<std::remove_pointer_t<U>>) {
    return TypeInfo<std::remove_cv_t<std::remove_pointer_t<U>>>();
  } else if constexpr (Detail::TIsSharedPtr<U>::value) {
    return TypeInfo<typename Detail::TIsSharedPtr<U>::Element>();
  } else if constexpr (Detail::TIsUniqueObject<U>::value) {
    return TypeInfo<typename Detail::TIsUniqueObject<U>::Element>();
  } else {
    return Detail::TTypeInfoProvider<U>::Get();
  }
}

SYS_DECLARE_EXCEPTION(ERttiError, Exception);
SYS_DECLARE_EXCEPTION_MSG(ETypeNotRegistered, ERttiError,
                          "Type \"%s\" is not registered for run-time type information");

// A value with its type. Copies share boxed payloads, which are never changed in place
// (GetMutableRawData unshares first). An object value borrows the object. Not
// synchronised: one thread at a time per instance.
class TValue {
 public:
  TValue() noexcept : FInt(0) {}

  // The value of any registered or built-in type. const char* and std::string_view
  // become strings. A type nobody registered raises ETypeNotRegistered.
  template <class T>
  [[nodiscard]] static TValue From(const T& Value);
  [[nodiscard]] static TValue From(const char* Value) { return From(std::string(Value ? Value : "")); }
  [[nodiscard]] static TValue From(std::string_view Value) { return From(std::string(Value)); }
  // A value of Type read from the native representation at Data (for example a field of
  // a record held elsewhere).
  [[nodiscard]] static TValue Make(const void* Data, PTypeInfo Type);
  // The default value of Type: zero, "", an empty array, a default-constructed record,
  // a null object or interface.
  [[nodiscard]] static TValue Default(PTypeInfo Type);
  // The Variant's value under the type matching its kind (varInteger -> Integer,
  // varDate -> TDateTime, varFMTBcd -> Variant, ...); Empty and Null give Empty.
  [[nodiscard]] static TValue FromVariant(const Variant& Value);
  [[nodiscard]] static TValue FromDateTime(double Value) noexcept;
  [[nodiscard]] static TValue FromDate(double Value) noexcept;
  [[nodiscard]] static TValue FromTime(double Value) noexcept;
  [[nodiscard]] static TValue FromBytes(TBytes Value);
  [[nodiscard]] static TValue FromOrdinal(PTypeInfo Type, std::int64_t Ordinal);

  [[nodiscard]] PTypeInfo TypeInfo() const noexcept { return FType; }
  [[nodiscard]] TTypeKind Kind() const noexcept;
  // True for no value at all, and for a null object or interface.
  [[nodiscard]] bool IsEmpty() const noexcept;
  [[nodiscard]] bool IsObject() const noexcept { return Kind() == TTypeKind::Class; }
  [[nodiscard]] bool IsOrdinal() const noexcept;
  // True when the value is exactly of type T (same descriptor).
  template <class T>
  [[nodiscard]] bool IsType() const noexcept {
    return FType != nullptr && FType == Sys::TypeInfo<T>();
  }

  // The value as T. Empty gives T's default. Exact types convert trivially; otherwise:
  // ordinals to any integer or enum (range-checked), ordinals and floats to floats,
  // Currency and the date types, objects to any class they are (dynamic_cast),
  // interfaces to an ancestor interface, anything to Variant, a Variant to a scalar
  // through its own conversions. Anything else raises EInvalidCast.
  template <class T>
  [[nodiscard]] T AsType() const;
  template <class T>
  [[nodiscard]] bool TryAsType(T& Result) const noexcept;
  // The value converted to a type known only at run time, by the same rules as AsType
  // (Empty gives the type's default). Interface values convert only to their own type.
  // False, or EInvalidCast from Cast, when there is no conversion.
  [[nodiscard]] bool TryCast(PTypeInfo Type, TValue& Result) const;
  [[nodiscard]] TValue Cast(PTypeInfo Type) const;

  // Conversions of the same names as the system's.
  [[nodiscard]] std::int32_t AsInteger() const;  // ordinals, range-checked
  [[nodiscard]] std::int64_t AsInt64() const;
  [[nodiscard]] std::int64_t AsOrdinal() const { return AsInt64(); }
  [[nodiscard]] bool AsBoolean() const;
  [[nodiscard]] double AsExtended() const;                        // ordinals, floats, Currency
  [[nodiscard]] double AsDouble() const { return AsExtended(); }  // Empty gives 0
  [[nodiscard]] Currency AsCurrency() const;
  [[nodiscard]] std::string AsString() const;  // strings and chars only
  [[nodiscard]] TObject* AsObject() const;     // objects only (Empty gives nullptr)
  [[nodiscard]] TClass AsClass() const;
  [[nodiscard]] TBytes AsBytes() const;     // byte arrays, byte Variants; Empty gives none
  [[nodiscard]] Variant AsVariant() const;  // Empty gives Null
  // The text of any value: numbers invariant, Booleans "True"/"False", enumerations by
  // member name, dates as in Variant, objects "(TName @ 0x...)", Empty "(empty)".
  [[nodiscard]] std::string ToString() const;

  // Dynamic arrays (std::vector<E>, TBytes) and variant arrays.
  [[nodiscard]] bool IsArray() const noexcept;
  [[nodiscard]] std::int64_t GetArrayLength() const;
  [[nodiscard]] TValue GetArrayElement(std::int64_t Index) const;  // EArgumentOutOfRangeException

  // The native representation: the boxed value for strings, records, arrays and
  // variants; nullptr for Empty. Scalars are not addressable: use ExtractRawData.
  [[nodiscard]] const void* GetReferenceToRawData() const noexcept;
  // As above, after unsharing the box so that writes touch this value only.
  [[nodiscard]] void* GetMutableRawData();
  // Writes the native representation of the value, converted to Type, to Dest.
  void ExtractRawData(void* Dest) const;

  // Built by TValue::From and the descriptors; not for application code.
  struct TInternal;

 private:
  friend struct TInternal;
  PTypeInfo FType = nullptr;
  union {
    std::int64_t FInt;
    std::uint64_t FUInt;
    double FDouble;
    TObject* FObject;
    const void* FPtr;
  };
  std::shared_ptr<void> FBox;
};

}  // namespace Sys
