// URL literal converters: one class per primitive type, turning run-time values into the
// type's literal form and back (strings and binaries quoted), and one for enumeration
// types, which travel as their quoted member names. Literal forms are Orvid.Model.Types'.
#pragma once

#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

// Base of the converters that delegate to a primitive type.
class TOrvidTypeBaseConverter : public TOrvidTypeConverter {};

// A converter that delegates to one primitive type's literal form, without quoting. Traits
// name the type (Type()), read a value for formatting (Read, whose conversion raises
// EInvalidCast for an unconvertible value) and wrap a parsed one (Wrap). Prop is not used.
template <class TTraits>
class TOrvidPrimitiveConverter : public TOrvidTypeBaseConverter {
 public:
  [[nodiscard]] TOrvidScalarType* GetOrvidType() const override;
  [[nodiscard]] bool TryValueToUrl(const Sys::TValue& Value, std::string& Url,
                                   const TOrvidSimpleProperty* Prop) const override;
  [[nodiscard]] bool TryUrlToValue(std::string_view Url, Sys::TValue& Value,
                                   const TOrvidSimpleProperty* Prop) const override;
};

namespace Detail {
// One per delegating converter; defined with the converters.
struct TInt32Traits;
struct TInt16Traits;
struct TInt64Traits;
struct TBooleanTraits;
struct TDoubleTraits;
struct TCurrencyTraits;
struct TDateTimeTraits;
struct TDateTraits;
struct TTimeTraits;
struct TGuidTraits;
struct TVariantTraits;
}  // namespace Detail

class TOrvidInt32Converter : public TOrvidPrimitiveConverter<Detail::TInt32Traits> {};
class TOrvidInt16Converter : public TOrvidPrimitiveConverter<Detail::TInt16Traits> {};
class TOrvidInt64Converter : public TOrvidPrimitiveConverter<Detail::TInt64Traits> {};
class TOrvidBooleanConverter : public TOrvidPrimitiveConverter<Detail::TBooleanTraits> {};
class TOrvidDoubleConverter : public TOrvidPrimitiveConverter<Detail::TDoubleTraits> {};
class TOrvidCurrencyConverter : public TOrvidPrimitiveConverter<Detail::TCurrencyTraits> {};
// Dates parse into values of their own type identities (TDateTime, TDate, TTime) and
// format any value that converts to a float.
class TOrvidDateTimeConverter : public TOrvidPrimitiveConverter<Detail::TDateTimeTraits> {};
class TOrvidDateConverter : public TOrvidPrimitiveConverter<Detail::TDateTraits> {};
class TOrvidTimeConverter : public TOrvidPrimitiveConverter<Detail::TTimeTraits> {};
class TOrvidGuidConverter : public TOrvidPrimitiveConverter<Detail::TGuidTraits> {};
class TOrvidVariantConverter : public TOrvidPrimitiveConverter<Detail::TVariantTraits> {};

// The quoted kinds; Prop is not used.
#define ORVID_DECLARE_CONVERTER(Name)                                                  \
  class Name : public TOrvidTypeBaseConverter {                                        \
   public:                                                                             \
    [[nodiscard]] TOrvidScalarType* GetOrvidType() const override;                     \
    [[nodiscard]] bool TryValueToUrl(const Sys::TValue& Value, std::string& Url,       \
                                     const TOrvidSimpleProperty* Prop) const override; \
    [[nodiscard]] bool TryUrlToValue(std::string_view Url, Sys::TValue& Value,         \
                                     const TOrvidSimpleProperty* Prop) const override; \
  }

// Formats 'base64'; parses with or without the quotes.
ORVID_DECLARE_CONVERTER(TOrvidBinaryConverter);
// Formats 'text' (inner quotes kept as they are); parsing requires the enclosing quotes.
ORVID_DECLARE_CONVERTER(TOrvidStringConverter);
ORVID_DECLARE_CONVERTER(TOrvidCharConverter);

#undef ORVID_DECLARE_CONVERTER

// An enumeration type's values: the quoted member name (matched case-sensitively) stands
// for the member's integer value. Borrows the type.
class TOrvidEnumConverter : public TOrvidTypeConverter {
 public:
  explicit TOrvidEnumConverter(TOrvidEnumType* AEnumType) noexcept : FEnumType(AEnumType) {}
  [[nodiscard]] TOrvidScalarType* GetOrvidType() const override { return FEnumType; }
  [[nodiscard]] bool TryValueToUrl(const Sys::TValue& Value, std::string& Url,
                                   const TOrvidSimpleProperty* Prop) const override;
  [[nodiscard]] bool TryUrlToValue(std::string_view Url, Sys::TValue& Value,
                                   const TOrvidSimpleProperty* Prop) const override;

 private:
  TOrvidEnumType* FEnumType;  // not owned
};

// Registers the primitive converters under the primitive type names: Int32, Int16, Int64,
// Boolean, Double, Currency, DateTime, Date, Time, Binary, Stream, String, Char, Guid and
// Variant (none for Byte and SByte).
void AddDefaultUrlConverters(TOrvidUrlConverters& Converters);

}  // namespace Orvid
