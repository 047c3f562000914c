/*
 * Converts run-time values to URL literals and back by handing the literal syntax to the shared
 * primitive types and adding only value access and quoting here. Unquoted kinds share one template
 * steered by a traits struct; strings, chars and enumeration names go out through a common quoting
 * helper, while binaries wrap their finished literal themselves. The converters keep no parse
 * state and look the primitive type up on each call. Formatting clears the output before it reads
 * the value, and parsing assigns the output value only once everything has succeeded, so a false
 * result leaves the caller's value as it was.
 */
#include "rest/model/Orvid.Types.Converters.h"

#include "rest/model/Orvid.Model.Types.h"

namespace Orvid {

namespace {

const TOrvidPrimitiveTypes& Types() { return TOrvidPrimitiveTypes::Instance(); }

// Strings and enumeration names: the quoted text through the string type's literal form,
// a quote inside written twice ("O'Neil" is 'O''Neil'), as the query language writes it.
bool FormatQuoted(std::string_view Text, std::string& Url) {
  // Doubling has to come before LiteralQuote adds the enclosing pair, or that pair would be
  // doubled as well. O'Neil grows from 6 to 7 characters here and only then gets its outer quotes.
  std::string Doubled;
  Doubled.reserve(Text.size());
  for (const char C : Text) {
    if (C == '\'') Doubled += '\'';
    Doubled += C;
  }
  return Types().StringType()->ValueToLiteral(LiteralQuote(Doubled), Url);
}

// Each doubled quote inside becomes one, exactly once ('O''''K' gives O''K); a lone
// quote is kept as it stands. U+0000 is refused, as the query tokenizer ends an
// expression there: database text types cannot hold it.
bool ParseQuoted(std::string_view Url, std::string& Text) {
  if (Url.find('\0') != std::string_view::npos) return false;
  // Undoes FormatQuoted in reverse order: the string type's literal form first, then the enclosing
  // quotes, then the doubled ones. Text serves as the work buffer and may hold a partial result on
  // false, which is why the caller passes a local.
  if (!Types().StringType()->LiteralToValue(Url, Text)) return false;
  if (!LiteralUnquote(Text)) return false;
  std::string Single;
  Single.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    Single += Text[I];
    if (Text[I] == '\'' && I + 1 < Text.size() && Text[I + 1] == '\'') ++I;
  }
  Text = std::move(Single);
  return true;
}

}  // namespace

// ---- Delegating converters ----

namespace Detail {

// ReadExpr and WrapExpr are pasted in as text and refer to the parameters by name, so they must
// use exactly Value and Native. Type() returns auto* to keep the concrete primitive type, whose
// ValueToLiteral and LiteralToValue take the matching native type.
#define ORVID_TRAITS(Name, TypeGetter, TNativeType, ReadExpr, WrapExpr) \
  struct Name {                                                         \
    using TNative = TNativeType;                                        \
    static auto* Type() { return Types().TypeGetter(); }                \
    static TNative Read(const Sys::TValue& Value) { return ReadExpr; }  \
    static Sys::TValue Wrap(const TNative& Native) { return WrapExpr; } \
  }

ORVID_TRAITS(TInt32Traits, Int32Type, std::int32_t, Value.AsInteger(), Sys::TValue::From(Native));
// The native type is 32 bits wide here too; only the Type() getter differs from the Int32 traits.
ORVID_TRAITS(TInt16Traits, Int16Type, std::int32_t, Value.AsInteger(), Sys::TValue::From(Native));
ORVID_TRAITS(TInt64Traits, Int64Type, std::int64_t, Value.AsOrdinal(), Sys::TValue::From(Native));
ORVID_TRAITS(TBooleanTraits, BooleanType, bool, Value.AsBoolean(), Sys::TValue::From(Native));
ORVID_TRAITS(TDoubleTraits, DoubleType, double, Value.AsExtended(), Sys::TValue::From(Native));
ORVID_TRAITS(TCurrencyTraits, CurrencyType, Sys::Currency, Value.AsCurrency(), Sys::TValue::From(Native));
// The three date kinds all read and parse a plain double. Their Wrap call is what gives the parsed
// value its own type identity, so From(Native) would not do here.
ORVID_TRAITS(TDateTimeTraits, DateTimeType, double, Value.AsExtended(), Sys::TValue::FromDateTime(Native));
ORVID_TRAITS(TDateTraits, DateType, double, Value.AsExtended(), Sys::TValue::FromDate(Native));
ORVID_TRAITS(TTimeTraits, TimeType, double, Value.AsExtended(), Sys::TValue::FromTime(Native));
ORVID_TRAITS(TGuidTraits, GuidType, Sys::TGUID, Value.AsType<Sys::TGUID>(), Sys::TValue::From(Native));
ORVID_TRAITS(TVariantTraits, VariantType, Sys::Variant, Value.AsVariant(), Sys::TValue::From(Native));

#undef ORVID_TRAITS

}  // namespace Detail

template <class TTraits>
TOrvidScalarType* TOrvidPrimitiveConverter<TTraits>::GetOrvidType() const {
  return TTraits::Type();
}

template <class TTraits>
bool TOrvidPrimitiveConverter<TTraits>::TryValueToUrl(const Sys::TValue& Value, std::string& Url,
                                                      const TOrvidSimpleProperty*) const {
  // Cleared before Read runs, so a conversion that raises leaves Url empty instead of holding an
  // earlier result.
  Url.clear();
  return TTraits::Type()->ValueToLiteral(TTraits::Read(Value), Url);
}

template <class TTraits>
bool TOrvidPrimitiveConverter<TTraits>::TryUrlToValue(std::string_view Url, Sys::TValue& Value,
                                                      const TOrvidSimpleProperty*) const {
  // Parsing goes into a local, so a rejected literal leaves Value unchanged.
  typename TTraits::TNative Parsed{};
  if (!TTraits::Type()->LiteralToValue(Url, Parsed)) return false;
  Value = TTraits::Wrap(Parsed);
  return true;
}

// The member templates are defined in this source file, where the traits are complete, so other
// sources rely on these instantiations. A new delegating converter needs its traits and a line
// here, or it fails to link.
template class TOrvidPrimitiveConverter<Detail::TInt32Traits>;
template class TOrvidPrimitiveConverter<Detail::TInt16Traits>;
template class TOrvidPrimitiveConverter<Detail::TInt64Traits>;
template class TOrvidPrimitiveConverter<Detail::TBooleanTraits>;
template class TOrvidPrimitiveConverter<Detail::TDoubleTraits>;
template class TOrvidPrimitiveConverter<Detail::TCurrencyTraits>;
template class TOrvidPrimitiveConverter<Detail::TDateTimeTraits>;
template class TOrvidPrimitiveConverter<Detail::TDateTraits>;
template class TOrvidPrimitiveConverter<Detail::TTimeTraits>;
template class TOrvidPrimitiveConverter<Detail::TGuidTraits>;
template class TOrvidPrimitiveConverter<Detail::TVariantTraits>;

// ---- Quoted kinds ----

TOrvidScalarType* TOrvidBinaryConverter::GetOrvidType() const { return Types().BinaryType(); }
bool TOrvidBinaryConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url,
                                          const TOrvidSimpleProperty*) const {
  Url.clear();
  std::string Literal;
  const bool Ok = Types().BinaryType()->ValueToLiteral(Value.AsBytes(), Literal);
  // The quotes go round the finished literal, whereas FormatQuoted passes already quoted text
  // through the string type. No doubling is done on this path.
  Url = LiteralQuote(Literal);
  return Ok;
}
bool TOrvidBinaryConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  // LiteralUnquote edits its argument in place, and Url is only a view, so it works on a copy.
  std::string Text(Url);
  (void)LiteralUnquote(Text);  // the quotes are optional
  Sys::TBytes Bytes;
  if (!Types().BinaryType()->LiteralToValue(Text, Bytes)) return false;
  Value = Sys::TValue::FromBytes(std::move(Bytes));
  return true;
}

TOrvidScalarType* TOrvidStringConverter::GetOrvidType() const { return Types().StringType(); }
bool TOrvidStringConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url,
                                          const TOrvidSimpleProperty*) const {
  Url.clear();
  return FormatQuoted(Value.AsString(), Url);
}
bool TOrvidStringConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  std::string Text;
  if (!ParseQuoted(Url, Text)) return false;
  Value = Sys::TValue::From(std::move(Text));
  return true;
}

// Chars borrow the string type and, through a temporary string converter, its quoting in both
// directions. A parsed char therefore arrives as a string value.
TOrvidScalarType* TOrvidCharConverter::GetOrvidType() const { return Types().StringType(); }
bool TOrvidCharConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url,
                                        const TOrvidSimpleProperty* Prop) const {
  return TOrvidStringConverter().TryValueToUrl(Value, Url, Prop);
}
bool TOrvidCharConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value,
                                        const TOrvidSimpleProperty* Prop) const {
  return TOrvidStringConverter().TryUrlToValue(Url, Value, Prop);
}

// ---- Enumerations ----

bool TOrvidEnumConverter::TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const {
  Url.clear();
  const auto Ordinal = static_cast<std::int32_t>(Value.AsOrdinal());
  // Members are searched in declaration-list order as Members() gives them, so if two share a
  // value the first one supplies the name. A value that no member has gives false with Url empty.
  for (const TOrvidEnumMember* Member : FEnumType->Members())
    if (Member->Value() == Ordinal) return FormatQuoted(Member->Name(), Url);
  return false;
}

bool TOrvidEnumConverter::TryUrlToValue(std::string_view Url, Sys::TValue& Value, const TOrvidSimpleProperty*) const {
  std::string Text(Url);
  if (!LiteralUnquote(Text)) return false;
  for (const TOrvidEnumMember* Member : FEnumType->Members())
    if (Member->Name() == Text) {
      // The result is the member's integer, not its name: if a member Red has the value 2, 'Red'
      // parses to 2. An unknown name falls through to false.
      Value = Sys::TValue::From(Member->Value());
      return true;
    }
  return false;
}

// Each registration hands over a new converter through a unique_ptr. Enumeration converters are
// absent because each one is built for a particular enumeration type.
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
  // Stream uses the same converter class as Binary but gets its own instance, since ownership of
  // each object is passed on separately.
  Converters.RegisterConverter("Stream", std::make_unique<TOrvidBinaryConverter>());
  Converters.RegisterConverter("String", std::make_unique<TOrvidStringConverter>());
  Converters.RegisterConverter("Char", std::make_unique<TOrvidCharConverter>());
  Converters.RegisterConverter("Guid", std::make_unique<TOrvidGuidConverter>());
  Converters.RegisterConverter("Variant", std::make_unique<TOrvidVariantConverter>());
}

}  // namespace Orvid
