// URL literal converters: one class per primitive type, turning run-time values into the
// type's literal form and back (strings and binaries quoted), and one for enumeration
// types, which travel as their quoted member names. Literal forms are Orvid.Model.Types'.
#pragma once

#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

// Base of the converters that delegate to a primitive type.
class TOrvidTypeBaseConverter : public TOrvidTypeConverter {};

// Each converter reads the value with the accessor of its kind (an unconvertible value
// raises EInvalidCast) and parses into a value of that kind. None looks at Prop.
#define ORVID_DECLARE_CONVERTER(Name)                                                                   \
  class Name : public TOrvidTypeBaseConverter {                                                         \
   public:                                                                                              \
    [[nodiscard]] TOrvidScalarType* GetOrvidType() const override;                                      \
    [[nodiscard]] bool TryValueToUrl(const Sys::TValue& Value, std::string& Url,                        \
                                     const TOrvidSimpleProperty* Prop) const override;                  \
    [[nodiscard]] bool TryUrlToValue(std::string_view Url, Sys::TValue& Value,                          \
                                     const TOrvidSimpleProperty* Prop) const override;                  \
  }

ORVID_DECLARE_CONVERTER(TOrvidInt32Converter);
ORVID_DECLARE_CONVERTER(TOrvidInt16Converter);
ORVID_DECLARE_CONVERTER(TOrvidInt64Converter);
ORVID_DECLARE_CONVERTER(TOrvidBooleanConverter);
ORVID_DECLARE_CONVERTER(TOrvidDoubleConverter);
ORVID_DECLARE_CONVERTER(TOrvidCurrencyConverter);
ORVID_DECLARE_CONVERTER(TOrvidDateTimeConverter);
ORVID_DECLARE_CONVERTER(TOrvidDateConverter);
ORVID_DECLARE_CONVERTER(TOrvidTimeConverter);
// Formats 'base64'; parses with or without the quotes.
ORVID_DECLARE_CONVERTER(TOrvidBinaryConverter);
// Formats 'text' (inner quotes kept as they are); parsing requires the enclosing quotes.
ORVID_DECLARE_CONVERTER(TOrvidStringConverter);
ORVID_DECLARE_CONVERTER(TOrvidCharConverter);
ORVID_DECLARE_CONVERTER(TOrvidGuidConverter);
ORVID_DECLARE_CONVERTER(TOrvidVariantConverter);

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
