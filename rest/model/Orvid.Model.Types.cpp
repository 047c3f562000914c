/*
 * Turns the values of the primitive types into literal text and back, and holds the one shared
 * instance of each type. The conversions report success by their result and write through a
 * reference, and for most types the work is passed on to a utility routine. The variant type is
 * built on the others: when parsing it tries them in turn, when formatting it picks one by the
 * kind of value, reaching them through the shared set. That set is created on first use, after
 * which its types can also be found by name.
 */
#include "rest/model/Orvid.Model.Types.h"

#include "core/Trelk.SysUtils.h"
#include "platform/Sys.Text.h"

namespace Orvid {

namespace {

[[nodiscard]] bool TryInt32(std::string_view Text, std::int32_t& Value) { return Trelk::TryStrToInt(Text, Value); }

}  // namespace

// Quotes inside the text are copied as they are, so it's becomes 'it's'. LiteralUnquote looks at
// the two ends alone and therefore gives the same text back.
std::string LiteralQuote(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size() + 2);
  Result += '\'';
  Result += Text;
  Result += '\'';
  return Result;
}

bool LiteralUnquote(std::string& Text) {
  // The length is tested first: front and back need a non-empty string, and a single quote
  // character would otherwise count as both opening and closing. Two quotes with nothing between
  // them are valid and give an empty text.
  if (Text.size() < 2 || Text.front() != '\'' || Text.back() != '\'') return false;
  Text = Text.substr(1, Text.size() - 2);
  return true;
}

bool TOrvidBinaryType::LiteralToValue(std::string_view Text, Sys::TBytes& Value) const {
  Value = Trelk::TTrelkUtils::DecodeBase64(Text);
  return true;
}

bool TOrvidBinaryType::ValueToLiteral(const Sys::TBytes& Value, std::string& Text) const {
  Text = Trelk::TTrelkUtils::EncodeBase64(Value);
  return true;
}

// Value is written only on a match, which lets the variant type try this first and go on to
// numbers when it fails.
bool TOrvidBooleanType::LiteralToValue(std::string_view Text, bool& Value) const {
  if (Sys::SameText(Text, "true")) {
    Value = true;
    return true;
  }
  if (Sys::SameText(Text, "false")) {
    Value = false;
    return true;
  }
  return false;
}

bool TOrvidBooleanType::ValueToLiteral(bool Value, std::string& Text) const {
  Text = Value ? "true" : "false";
  return true;
}

bool TOrvidByteType::LiteralToValue(std::string_view Text, std::uint8_t& Value) const {
  std::int32_t Wide = 0;
  if (!TryInt32(Text, Wide)) return false;
  // Negative numbers wrap as well: "-1" gives 255. Text that is no 32-bit integer has already been
  // refused, with Value untouched.
  Value = static_cast<std::uint8_t>(Wide & 0xFF);
  return true;
}

bool TOrvidByteType::ValueToLiteral(std::uint8_t Value, std::string& Text) const {
  // The byte is promoted to an integer, so 65 is written as "65" and not as the character with
  // that code.
  Text = std::to_string(Value);
  return true;
}

bool TOrvidSByteType::LiteralToValue(std::string_view Text, std::int8_t& Value) const {
  std::int32_t Wide = 0;
  if (!TryInt32(Text, Wide)) return false;
  // The low 8 bits are taken as unsigned and then reinterpreted as signed: "200" gives -56, "300"
  // gives 44 and "-1" stays -1.
  Value = static_cast<std::int8_t>(static_cast<std::uint8_t>(Wide & 0xFF));
  return true;
}

bool TOrvidSByteType::ValueToLiteral(std::int8_t Value, std::string& Text) const {
  Text = std::to_string(Value);
  return true;
}

// Same parsing as Int32, so "40000" is accepted and stays 40000.
bool TOrvidInt16Type::LiteralToValue(std::string_view Text, std::int32_t& Value) const { return TryInt32(Text, Value); }

bool TOrvidInt16Type::ValueToLiteral(std::int32_t Value, std::string& Text) const {
  Text = std::to_string(Value);
  return true;
}

bool TOrvidInt32Type::LiteralToValue(std::string_view Text, std::int32_t& Value) const { return TryInt32(Text, Value); }

bool TOrvidInt32Type::ValueToLiteral(std::int32_t Value, std::string& Text) const {
  Text = std::to_string(Value);
  return true;
}

bool TOrvidInt64Type::LiteralToValue(std::string_view Text, std::int64_t& Value) const {
  return Trelk::TryStrToInt64(Text, Value);
}

bool TOrvidInt64Type::ValueToLiteral(std::int64_t Value, std::string& Text) const {
  Text = std::to_string(Value);
  return true;
}

bool TOrvidDoubleType::LiteralToValue(std::string_view Text, double& Value) const {
  return Trelk::TryStrToNumber(Text, Value);
}

bool TOrvidDoubleType::ValueToLiteral(double Value, std::string& Text) const {
  Text = Trelk::NumberToStrShortest(Value);
  return true;
}

// The two separators are fixed here, whatever InitFormatSettings returns; a zero character stands
// for no grouping. The settings are for users of FormatSettings(), as the conversions below go
// through Sys::Currency.
TOrvidCurrencyType::TOrvidCurrencyType() : FFormatSettings(Trelk::TTrelkUtils::InitFormatSettings()) {
  FFormatSettings.DecimalSeparator = '.';
  FFormatSettings.ThousandSeparator = '\0';
}

// Sys::Currency's text forms are the invariant ones the format settings describe.
bool TOrvidCurrencyType::LiteralToValue(std::string_view Text, Sys::Currency& Value) const {
  return Sys::Currency::TryParse(Text, Value);
}

bool TOrvidCurrencyType::ValueToLiteral(Sys::Currency Value, std::string& Text) const {
  Text = Value.ToString();
  return true;
}

bool TOrvidDateTimeType::LiteralToValue(std::string_view Text, double& Value) const {
  return Trelk::TTrelkUtils::TryISOToDateTime(Text, Value);
}

bool TOrvidDateTimeType::ValueToLiteral(double Value, std::string& Text) const {
  Text = Trelk::TTrelkUtils::DateTimeToISO(Value, false);
  return true;
}

bool TOrvidDateType::LiteralToValue(std::string_view Text, double& Value) const {
  return Trelk::TTrelkUtils::TryISOToDate(Text, Value);
}

bool TOrvidDateType::ValueToLiteral(double Value, std::string& Text) const {
  Text = Trelk::TTrelkUtils::DateToISO(Value);
  return true;
}

bool TOrvidTimeType::LiteralToValue(std::string_view Text, double& Value) const {
  return Trelk::TTrelkUtils::TryISOToTime(Text, Value);
}

bool TOrvidTimeType::ValueToLiteral(double Value, std::string& Text) const {
  Text = Trelk::TTrelkUtils::TimeToISO(Value);
  return true;
}

bool TOrvidGuidType::LiteralToValue(std::string_view Text, Sys::TGUID& Value) const {
  return Trelk::TTrelkUtils::TryStringToGuid(Text, Value);
}

bool TOrvidGuidType::ValueToLiteral(const Sys::TGUID& Value, std::string& Text) const {
  Text = Value.ToStringNoBraces();
  return true;
}

// No text is refused and no quotes are removed: 'abc' keeps its quotes, and null is simply four
// letters. The variant type therefore strips quotes itself instead of calling this.
bool TOrvidStringType::LiteralToValue(std::string_view Text, std::string& Value) const {
  Value = Text;
  return true;
}

bool TOrvidStringType::ValueToLiteral(std::string_view Value, std::string& Text) const {
  Text = Value;
  return true;
}

// The order decides the kind of the result: "5" becomes an Int32, "3000000000" is too big for that
// and becomes an Int64, "1.5" a Double. Trying Double earlier would turn whole numbers into
// doubles. Bare text such as abc matches nothing and returns false.
bool TOrvidVariantType::LiteralToValue(std::string_view Text, Sys::Variant& Value) const {
  // Compared exactly, unlike the Boolean words, which match in any letter case.
  if (Text == "null") {
    Value = Sys::Variant::Null();
    return true;
  }
  const auto& Types = TOrvidPrimitiveTypes::Instance();
  if (bool B; Types.BooleanType()->LiteralToValue(Text, B)) {
    Value = B;
    return true;
  }
  if (std::int32_t I; Types.Int32Type()->LiteralToValue(Text, I)) {
    Value = I;
    return true;
  }
  if (std::int64_t I; Types.Int64Type()->LiteralToValue(Text, I)) {
    Value = I;
    return true;
  }
  if (double D; Types.DoubleType()->LiteralToValue(Text, D)) {
    Value = D;
    return true;
  }
  // LiteralUnquote works in place, so it needs a copy of the text; the stripped copy is then moved
  // into the variant.
  if (std::string S(Text); LiteralUnquote(S)) {
    Value = std::move(S);
    return true;
  }
  return false;
}

bool TOrvidVariantType::ValueToLiteral(const Sys::Variant& Value, std::string& Text) const {
  const auto& Types = TOrvidPrimitiveTypes::Instance();
  switch (Value.VarType()) {
    // Both kinds give the same text, so an empty variant reads back as Null.
    case Sys::varEmpty:
    case Sys::varNull: Text = "null"; return true;
    case Sys::varSmallint:
    case Sys::varInteger:
    case Sys::varShortInt:
    case Sys::varByte:
    case Sys::varWord:
    case Sys::varUInt32:
      // Taken as a 32-bit signed integer: large unsigned values wrap, as they always did.
      return Types.Int32Type()->ValueToLiteral(static_cast<std::int32_t>(Value.AsInt64()), Text);
    case Sys::varInt64: return Types.Int64Type()->ValueToLiteral(Value.AsInt64(), Text);
    case Sys::varUInt64: return Types.Int64Type()->ValueToLiteral(static_cast<std::int64_t>(Value.AsUInt64()), Text);
    // A single is widened first and written with the digits of the double: 0.1 held as a single
    // gives 0.10000000149011612.
    case Sys::varSingle:
    case Sys::varDouble: return Types.DoubleType()->ValueToLiteral(Value.AsDouble(), Text);
    // The text carries no mark of its kind: a currency of 12.5 reads back through LiteralToValue
    // as a Double.
    case Sys::varCurrency: return Types.CurrencyType()->ValueToLiteral(Value.AsCurrency(), Text);
    case Sys::varBoolean: Text = Value.AsBoolean() ? "true" : "false"; return true;
    // The quotes keep strings apart from other literals: the string true is written 'true' and
    // does not read back as a Boolean.
    case Sys::varString: Text = LiteralQuote(*Value.TextPtr()); return true;
    default: return false;
  }
}

// FAll copies the raw pointers of the members before it, so it must stay declared after them. A
// new type needs its own entry here and a larger array size; a larger size without the entry
// leaves a null pointer that Find would dereference.
TOrvidPrimitiveTypes::TOrvidPrimitiveTypes()
    : FBinaryType(std::make_unique<TOrvidBinaryType>()),
      FBooleanType(std::make_unique<TOrvidBooleanType>()),
      FByteType(std::make_unique<TOrvidByteType>()),
      FDateTimeType(std::make_unique<TOrvidDateTimeType>()),
      FDateType(std::make_unique<TOrvidDateType>()),
      FDoubleType(std::make_unique<TOrvidDoubleType>()),
      FInt16Type(std::make_unique<TOrvidInt16Type>()),
      FInt32Type(std::make_unique<TOrvidInt32Type>()),
      FInt64Type(std::make_unique<TOrvidInt64Type>()),
      FSByteType(std::make_unique<TOrvidSByteType>()),
      FStringType(std::make_unique<TOrvidStringType>()),
      FTimeType(std::make_unique<TOrvidTimeType>()),
      FStreamType(std::make_unique<TOrvidStreamType>()),
      FGuidType(std::make_unique<TOrvidGuidType>()),
      FCurrencyType(std::make_unique<TOrvidCurrencyType>()),
      FVariantType(std::make_unique<TOrvidVariantType>()),
      FAll{FBinaryType.get(), FBooleanType.get(), FByteType.get(),     FDateTimeType.get(),
           FDateType.get(),   FDoubleType.get(),  FInt16Type.get(),    FInt32Type.get(),
           FInt64Type.get(),  FSByteType.get(),   FStringType.get(),   FTimeType.get(),
           FStreamType.get(), FGuidType.get(),    FCurrencyType.get(), FVariantType.get()} {}

// The variant type calls this while converting. A type's constructor must not, because it runs
// during the initialization of this very object, and re-entering that is undefined.
TOrvidPrimitiveTypes& TOrvidPrimitiveTypes::Instance() {
  static TOrvidPrimitiveTypes Types;
  return Types;
}

// A linear scan, which is enough for sixteen entries. Their names are all different, so the order
// of FAll does not affect which type is found.
TOrvidPrimitiveType* TOrvidPrimitiveTypes::Find(std::string_view Name) const noexcept {
  for (TOrvidPrimitiveType* Type : FAll)
    if (Sys::SameText(Type->GetName(), Name)) return Type;
  return nullptr;
}

}  // namespace Orvid
