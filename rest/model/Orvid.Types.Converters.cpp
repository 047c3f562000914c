#include "rest/model/Orvid.Types.Converters.h"

#include "rest/model/Orvid.Model.Types.h"

namespace Orvid {

namespace {

const TOrvidPrimitiveTypes& Types() { return TOrvidPrimitiveTypes::Instance(); }

// Parses Url with the type's literal form and wraps the result with Wrap.
template <class TType, class TNative, class TWrap>
bool ParseWith(const TType& Type, std::string_view Url, Sys::TValue& Value, TWrap Wrap) {
  TNative Parsed{};
  if (!Type.LiteralToValue(Url, Parsed)) return false;
  Value = Wrap(Parsed);
  return true;
}

template <class TNative>
Sys::TValue Boxed(const TNative& Native) {
  return Sys::TValue::From(Native);
}

// Strings and enumeration names: the quoted text through the string type's literal form.
bool FormatQuoted(std::string_view Text, std::string& Url) {
  return Types().StringType()->ValueToLiteral(LiteralQuote(Text), Url);
}

bool ParseQuoted(std::string_view Url, std::string& Text) {
  if (!Types().StringType()->LiteralToValue(Url, Text)) return false;
  return LiteralUnquote(Text);
}

}  // namespace

// ---- Integers and Booleans ----

TOrvidScalarType* TOrvidInt32Converter::GetOrvidType() const { return Types().Int32Type(); }
bool TOrvidInt32Converter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().Int32Type()->ValueToLiteral(Value.AsInteger(), Url);
}
bool TOrvidInt32Converter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidInt32Type, std::int32_t>(*Types().Int32Type(), Url, Value, Boxed<std::int32_t>);
}

TOrvidScalarType* TOrvidInt16Converter::GetOrvidType() const { return Types().Int16Type(); }
bool TOrvidInt16Converter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().Int16Type()->ValueToLiteral(Value.AsInteger(), Url);
}
bool TOrvidInt16Converter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidInt16Type, std::int32_t>(*Types().Int16Type(), Url, Value, Boxed<std::int32_t>);
}

TOrvidScalarType* TOrvidInt64Converter::GetOrvidType() const { return Types().Int64Type(); }
bool TOrvidInt64Converter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().Int64Type()->ValueToLiteral(Value.AsOrdinal(), Url);
}
bool TOrvidInt64Converter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidInt64Type, std::int64_t>(*Types().Int64Type(), Url, Value, Boxed<std::int64_t>);
}

TOrvidScalarType* TOrvidBooleanConverter::GetOrvidType() const { return Types().BooleanType(); }
bool TOrvidBooleanConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().BooleanType()->ValueToLiteral(Value.AsBoolean(), Url);
}
bool TOrvidBooleanConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidBooleanType, bool>(*Types().BooleanType(), Url, Value, Boxed<bool>);
}

// ---- Numbers ----

TOrvidScalarType* TOrvidDoubleConverter::GetOrvidType() const { return Types().DoubleType(); }
bool TOrvidDoubleConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().DoubleType()->ValueToLiteral(Value.AsExtended(), Url);
}
bool TOrvidDoubleConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidDoubleType, double>(*Types().DoubleType(), Url, Value, Boxed<double>);
}

TOrvidScalarType* TOrvidCurrencyConverter::GetOrvidType() const { return Types().CurrencyType(); }
bool TOrvidCurrencyConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().CurrencyType()->ValueToLiteral(Value.AsCurrency(), Url);
}
bool TOrvidCurrencyConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidCurrencyType, Sys::Currency>(*Types().CurrencyType(), Url, Value, Boxed<Sys::Currency>);
}

// ---- Dates: wrapped with their own type identities ----

TOrvidScalarType* TOrvidDateTimeConverter::GetOrvidType() const { return Types().DateTimeType(); }
bool TOrvidDateTimeConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().DateTimeType()->ValueToLiteral(Value.AsExtended(), Url);
}
bool TOrvidDateTimeConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidDateTimeType, double>(*Types().DateTimeType(), Url, Value, Sys::TValue::FromDateTime);
}

TOrvidScalarType* TOrvidDateConverter::GetOrvidType() const { return Types().DateType(); }
bool TOrvidDateConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().DateType()->ValueToLiteral(Value.AsExtended(), Url);
}
bool TOrvidDateConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidDateType, double>(*Types().DateType(), Url, Value, Sys::TValue::FromDate);
}

TOrvidScalarType* TOrvidTimeConverter::GetOrvidType() const { return Types().TimeType(); }
bool TOrvidTimeConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().TimeType()->ValueToLiteral(Value.AsExtended(), Url);
}
bool TOrvidTimeConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidTimeType, double>(*Types().TimeType(), Url, Value, Sys::TValue::FromTime);
}

// ---- Quoted kinds ----

TOrvidScalarType* TOrvidBinaryConverter::GetOrvidType() const { return Types().BinaryType(); }
bool TOrvidBinaryConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  std::string Literal;
  const bool Ok = Types().BinaryType()->ValueToLiteral(Value.AsBytes(), Literal);
  Url = LiteralQuote(Literal);
  return Ok;
}
bool TOrvidBinaryConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  std::string Text(Url);
  (void)LiteralUnquote(Text);  // the quotes are optional
  return ParseWith<TOrvidBinaryType, Sys::TBytes>(*Types().BinaryType(), Text, Value, Sys::TValue::FromBytes);
}

TOrvidScalarType* TOrvidStringConverter::GetOrvidType() const { return Types().StringType(); }
bool TOrvidStringConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return FormatQuoted(Value.AsString(), Url);
}
bool TOrvidStringConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  std::string Text;
  if (!ParseQuoted(Url, Text)) return false;
  Value = Sys::TValue::From(std::move(Text));
  return true;
}

TOrvidScalarType* TOrvidCharConverter::GetOrvidType() const { return Types().StringType(); }
bool TOrvidCharConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty* Prop) const {
  return TOrvidStringConverter().TryValueToUrl(Value, Url, Prop);
}
bool TOrvidCharConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty* Prop) const {
  return TOrvidStringConverter().TryUrlToValue(Url, Value, Prop);
}

// ---- GUIDs and variants ----

TOrvidScalarType* TOrvidGuidConverter::GetOrvidType() const { return Types().GuidType(); }
bool TOrvidGuidConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().GuidType()->ValueToLiteral(Value.AsType<Sys::TGUID>(), Url);
}
bool TOrvidGuidConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidGuidType, Sys::TGUID>(*Types().GuidType(), Url, Value, Boxed<Sys::TGUID>);
}

TOrvidScalarType* TOrvidVariantConverter::GetOrvidType() const { return Types().VariantType(); }
bool TOrvidVariantConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  return Types().VariantType()->ValueToLiteral(Value.AsVariant(), Url);
}
bool TOrvidVariantConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  return ParseWith<TOrvidVariantType, Sys::Variant>(*Types().VariantType(), Url, Value, Boxed<Sys::Variant>);
}

// ---- Enumerations ----

bool TOrvidEnumConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  const auto Ordinal = static_cast<std::int32_t>(Value.AsOrdinal());
  for (const TOrvidEnumMember* Member : FEnumType->Members())
    if (Member->Value() == Ordinal) return FormatQuoted(Member->Name(), Url);
  return false;
}

bool TOrvidEnumConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  std::string Text(Url);
  if (!LiteralUnquote(Text)) return false;
  for (const TOrvidEnumMember* Member : FEnumType->Members())
    if (Member->Name() == Text) {
      Value = Sys::TValue::From(Member->Value());
      return true;
    }
  return false;
}

void AddDefaultUrlConverters(TOrvidUrlConverters& Converters) {
  Converters.RegisterConverter("Int32", std::make_unique<TOrvidInt32Converter>());
  Converters.RegisterConverter("Int16", std::make_unique<TOrvidInt16Converter>());
  Converters.RegisterConverter("Int64", std::make_unique<TOrvidInt64Converter>());
  Converters.RegisterConverter("Boolean", std::make_unique<TOrvidBooleanConverter>());
  Converters.RegisterConverter("Double", std::make_unique<TOrvidDoubleConverter>());
  Converters.RegisterConverter("Currency", std::make_unique<TOrvidCurrencyConverter>());
  Converters.RegisterConverter("DateTime", std::make_unique<TOrvidDateTimeConverter>());
  Converters.RegisterConverter("Date", std::make_unique<TOrvidDateConverter>());
  Converters.RegisterConverter("Time", std::make_unique<TOrvidTimeConverter>());
  Converters.RegisterConverter("Binary", std::make_unique<TOrvidBinaryConverter>());
  Converters.RegisterConverter("Stream", std::make_unique<TOrvidBinaryConverter>());
  Converters.RegisterConverter("String", std::make_unique<TOrvidStringConverter>());
  Converters.RegisterConverter("Char", std::make_unique<TOrvidCharConverter>());
  Converters.RegisterConverter("Guid", std::make_unique<TOrvidGuidConverter>());
  Converters.RegisterConverter("Variant", std::make_unique<TOrvidVariantConverter>());
}

}  // namespace Orvid
