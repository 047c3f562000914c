// Variant: the tagged value in which database values travel. Empty and Null are
// distinct states; the other kinds are integers of every width, floats, Currency,
// date-times, Booleans, UTF-8 text, TBcd decimals, SQL time stamps, one-dimensional
// arrays of variants and byte arrays. Conversions are locale-independent; a failed one
// raises EVariantTypeCastError or EVariantOverflowError. TValue lives in Sys.Value.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Exceptions.h"

namespace Sys {

using TBytes = std::vector<std::uint8_t>;

// Kind codes; varArray is or-ed with the element kind for arrays.
using TVarType = std::uint16_t;
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;  // int16
inline constexpr TVarType varInteger = 0x0003;   // int32
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;  // date-time serial
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;   // only as an array element kind
inline constexpr TVarType varShortInt = 0x0010;  // int8
inline constexpr TVarType varByte = 0x0011;      // uint8
inline constexpr TVarType varWord = 0x0012;      // uint16
inline constexpr TVarType varUInt32 = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;  // UTF-8 text
inline constexpr TVarType varFMTBcd = 0x0101;  // TBcd
inline constexpr TVarType varSQLTimeStamp = 0x0102;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;

SYS_DECLARE_EXCEPTION(EVariantError, Exception);
SYS_DECLARE_EXCEPTION_MSG(EVariantTypeCastError, EVariantError,
                          "Could not convert variant of type (%s) into type (%s)");
SYS_DECLARE_EXCEPTION_MSG(EVariantOverflowError, EVariantError,
                          "Overflow while converting variant of type (%s) into type (%s)");
SYS_DECLARE_EXCEPTION_MSG(EVariantBadIndexError, EVariantError, "Variant array index %d is outside the bounds %d..%d");
SYS_DECLARE_EXCEPTION_MSG(EVariantNotAnArrayError, EVariantError, "Variant of type (%s) is not an array");
SYS_DECLARE_EXCEPTION(EVariantInvalidArgError, EVariantError);

// A value; copying copies the array it holds. Not synchronised: one thread at a time.
class Variant {
 public:
  Variant() noexcept : FInt(0) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Variant(T Value)
  noexcept : FType(IntegralType<T>()), FInt(0) {
    if constexpr (std::is_signed_v<T>)
      FInt = Value;
    else
      FUInt = Value;
  }
  Variant(bool Value) noexcept : FType(varBoolean), FBool(Value) {}
  Variant(float Value) noexcept : FType(varSingle), FDouble(Value) {}
  Variant(double Value) noexcept : FType(varDouble), FDouble(Value) {}
  Variant(Currency Value) noexcept : FType(varCurrency), FInt(Value.Scaled) {}
  Variant(TDateTime Value) noexcept : FType(varDate), FDouble(Value.Value) {}
  Variant(TDate Value) noexcept : FType(varDate), FDouble(Value.Value) {}
  Variant(TTime Value) noexcept : FType(varDate), FDouble(Value.Value) {}
  Variant(const TSQLTimeStamp& Value) noexcept : FType(varSQLTimeStamp), FStamp(Value) {}
  Variant(const TBcd& Value);
  Variant(std::string Value) noexcept : FType(varString), FInt(0), FText(std::move(Value)) {}
  Variant(std::string_view Value) : FType(varString), FInt(0), FText(Value) {}
  Variant(const char* Value) : FType(varString), FInt(0), FText(Value ? Value : "") {}
  // A byte array (varArray | varByte) with bounds 0..size-1.
  explicit Variant(std::span<const std::uint8_t> Bytes);
  Variant(const TBytes& Bytes) : Variant(std::span<const std::uint8_t>(Bytes)) {}

  Variant(const Variant& Other);
  // Moving and destroying are inline: values travel by the million through the ORM.
  Variant(Variant&& Other) noexcept
      : FType(Other.FType),
        FStamp(Other.FStamp),
        FText(std::move(Other.FText)),
        FArray(std::move(Other.FArray)),
        FBcd(std::move(Other.FBcd)) {
    Other.FType = varEmpty;
  }
  Variant& operator=(const Variant& Other);
  Variant& operator=(Variant&& Other) noexcept {
    if (this != &Other) {
      FType = Other.FType;
      FStamp = Other.FStamp;
      FText = std::move(Other.FText);
      FArray = std::move(Other.FArray);
      FBcd = std::move(Other.FBcd);
      Other.FType = varEmpty;
    }
    return *this;
  }
  ~Variant() = default;

  [[nodiscard]] static Variant Null() noexcept {
    Variant V;
    V.FType = varNull;
    return V;
  }

  [[nodiscard]] TVarType VarType() const noexcept { return FType; }
  [[nodiscard]] bool IsEmpty() const noexcept { return FType == varEmpty; }
  [[nodiscard]] bool IsNull() const noexcept { return FType == varNull; }
  [[nodiscard]] bool IsArray() const noexcept { return (FType & varArray) != 0; }

  // Conversions. Empty converts to zero, False, "" or the zero date; Null and arrays
  // raise EVariantTypeCastError; a value outside the target range raises
  // EVariantOverflowError. Floats become integers by rounding halves to even; text is
  // parsed in the invariant form; True is 1.
  [[nodiscard]] std::int32_t AsInteger() const;
  [[nodiscard]] std::int64_t AsInt64() const;
  [[nodiscard]] std::uint64_t AsUInt64() const;
  [[nodiscard]] double AsDouble() const;
  [[nodiscard]] bool AsBoolean() const;
  // Text: integers in decimal, floats with up to 15 significant digits, Currency and
  // TBcd in plain decimal, Booleans "True"/"False", dates "yyyy-mm-dd",
  // "yyyy-mm-dd hh:nn:ss" (".zzz" added when there are milliseconds) or, for a pure
  // time, "hh:nn:ss".
  [[nodiscard]] std::string AsString() const;
  [[nodiscard]] Currency AsCurrency() const;
  [[nodiscard]] TDateTime AsDateTime() const;
  [[nodiscard]] TBcd AsBcd() const;
  [[nodiscard]] TSQLTimeStamp AsSQLTimeStamp() const;
  // A byte array's bytes, or the elements of a variant array each converted to a byte;
  // Empty gives no bytes; anything else raises EVariantTypeCastError.
  [[nodiscard]] TBytes AsBytes() const;
  // The text without conversion, or nullptr when this is not a text variant.
  [[nodiscard]] const std::string* TextPtr() const noexcept { return FType == varString ? &FText : nullptr; }

  // Array access (one dimension). Not an array: EVariantNotAnArrayError; index out of
  // bounds: EVariantBadIndexError.
  [[nodiscard]] int LowBound() const;
  [[nodiscard]] int HighBound() const;
  [[nodiscard]] int ElementCount() const { return HighBound() - LowBound() + 1; }
  [[nodiscard]] TVarType ElementType() const;
  [[nodiscard]] Variant GetElement(int Index) const;
  // Typed arrays convert Value to their element kind.
  void PutElement(int Index, const Variant& Value);
  // The bytes of a byte array, without copying; empty for any other variant.
  [[nodiscard]] std::span<const std::uint8_t> ByteArrayData() const noexcept;

  // Creates an array of High - Low + 1 elements of kind ElementType (varVariant, or a
  // scalar kind); EVariantInvalidArgError for a negative count or a kind that cannot be
  // an element.
  [[nodiscard]] static Variant CreateArray(int Low, int High, TVarType ElementType);

  // Equal kinds of value compare equal: numbers by value across widths, texts
  // byte-wise, Null with Null, Empty with Empty, arrays element by element. Values of
  // unrelated kinds (text against number) are unequal; never raises.
  friend bool operator==(const Variant& A, const Variant& B) noexcept;

 private:
  struct TArrayData {
    TVarType ElementType = varVariant;
    int Low = 0;
    std::vector<Variant> Items;       // every element kind but varByte
    std::vector<std::uint8_t> Bytes;  // varByte
    [[nodiscard]] int Count() const noexcept {
      return static_cast<int>(ElementType == varByte ? Bytes.size() : Items.size());
    }
    // Low + Count - 1, summed so that an upper bound of INT_MAX does not overflow.
    [[nodiscard]] int High() const noexcept { return static_cast<int>(std::int64_t(Low) + Count() - 1); }
  };

  template <class T>
  static constexpr TVarType IntegralType() noexcept {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1)
        return varShortInt;
      else if constexpr (sizeof(T) == 2)
        return varSmallint;
      else if constexpr (sizeof(T) == 4)
        return varInteger;
      else
        return varInt64;
    } else {
      if constexpr (sizeof(T) == 1)
        return varByte;
      else if constexpr (sizeof(T) == 2)
        return varWord;
      else if constexpr (sizeof(T) == 4)
        return varUInt32;
      else
        return varUInt64;
    }
  }
  [[noreturn]] void CastError(TVarType Target) const;
  const TArrayData& Array() const;
  TArrayData& Array();
  void CopyFrom(const Variant& Other);

  TVarType FType = varEmpty;
  union {
    std::int64_t FInt;  // signed integers, Currency (scaled)
    std::uint64_t FUInt;
    double FDouble;  // floats, dates
    bool FBool;
    TSQLTimeStamp FStamp;
  };
  std::string FText;
  std::unique_ptr<TArrayData> FArray;  // arrays
  std::unique_ptr<TBcd> FBcd;          // varFMTBcd
};

[[nodiscard]] inline Variant Null() noexcept { return Variant::Null(); }
[[nodiscard]] inline Variant Unassigned() noexcept { return Variant(); }

[[nodiscard]] inline TVarType VarType(const Variant& V) noexcept { return V.VarType(); }
[[nodiscard]] inline bool VarIsNull(const Variant& V) noexcept { return V.IsNull(); }
[[nodiscard]] inline bool VarIsEmpty(const Variant& V) noexcept { return V.IsEmpty(); }
[[nodiscard]] inline bool VarIsClear(const Variant& V) noexcept { return V.IsEmpty(); }
[[nodiscard]] inline bool VarIsArray(const Variant& V) noexcept { return V.IsArray(); }
[[nodiscard]] bool VarIsStr(const Variant& V) noexcept;
[[nodiscard]] bool VarIsOrdinal(const Variant& V) noexcept;  // integers and Boolean
[[nodiscard]] bool VarIsFloat(const Variant& V) noexcept;    // Single, Double, Currency
[[nodiscard]] bool VarIsNumeric(const Variant& V) noexcept;  // ordinal, float or TBcd
// The kind's name: "Integer", "String", "Array of Byte", ...
[[nodiscard]] std::string VarTypeAsText(TVarType Type);
// Text form with Null (and Empty) giving "".
[[nodiscard]] std::string VarToStr(const Variant& V);
// Converts to a variant of kind Type (a scalar kind, varString, varEmpty or varNull).
[[nodiscard]] Variant VarAsType(const Variant& V, TVarType Type);

[[nodiscard]] inline Variant VarArrayCreate(int Low, int High, TVarType ElementType) {
  return Variant::CreateArray(Low, High, ElementType);
}
// An array of variants with bounds 0..n-1.
[[nodiscard]] Variant VarArrayOf(std::initializer_list<Variant> Items);
[[nodiscard]] Variant VarArrayOf(std::span<const Variant> Items);
[[nodiscard]] inline int VarArrayDimCount(const Variant& V) noexcept { return V.IsArray() ? 1 : 0; }
[[nodiscard]] inline int VarArrayLowBound(const Variant& V) { return V.LowBound(); }
[[nodiscard]] inline int VarArrayHighBound(const Variant& V) { return V.HighBound(); }

}  // namespace Sys
