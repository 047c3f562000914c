/*
 * Converts nullable records by reflection, reaching the flag and the value through the fields
 * FHasValue and FValue. The factory checks that both fields exist, fetches the converter of the
 * wrapped type and binds the two together. That inner converter does the work whenever there is a
 * value; null is handled here.
 */
#include "orm/foundation/Corvane.Json.NullableConverter.h"

#include "core/Trelk.Rtti.Utils.h"

namespace Corvane {

TJsonNullableConverter::TJsonNullableConverter(Sys::PTypeInfo ANullableType,
                                               Trelk::IJsonTypeConverter& ARealTypeConverter)
    : FRttiType(ANullableType),
      FValueField(ANullableType->GetField("FValue")),
      FHasValueField(ANullableType->GetField("FHasValue")),
      FRealTypeConverter(ARealTypeConverter) {
  Sys::Assert(FValueField != nullptr && FHasValueField != nullptr, "A nullable record has FValue and FHasValue");
}

void TJsonNullableConverter::WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) {
  const void* Record = Value.GetReferenceToRawData();
  // The flag decides alone: whatever FValue holds is ignored when it is false, and a 0 is written
  // as 0 when it is true.
  if (FHasValueField->GetValue(Record).AsBoolean())
    FRealTypeConverter.WriteJson(Writer, FValueField->GetValue(Record));
  else
    Writer.WriteNull();
}

void TJsonNullableConverter::ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) {
  // Starting from a default record drops the old content. It must come before the raw pointer is
  // taken, as that pointer leads into Value.
  Value = Sys::TValue::Default(FRttiType);
  void* Record = Value.GetMutableRawData();
  if (Reader.IsNull()) {
    Reader.ReadNull();
    FHasValueField->SetValue(Record, Sys::TValue::From(false));
    return;
  }
  Sys::TValue Inner;
  FRealTypeConverter.ReadJson(Reader, Inner);
  // Set after the inner read, so an exception there leaves the flag unset by this call.
  FHasValueField->SetValue(Record, Sys::TValue::From(true));
  FValueField->SetValue(Record, Inner);
}

std::shared_ptr<Trelk::IJsonTypeConverter> TJsonNullableConverterFactory::CreateConverter(
    Trelk::TJsonConverters& Converters, const Trelk::TTypeToken& Token) {
  const auto& Utils = Trelk::TRttiUtils::GetInstance();
  if (!Utils.IsNullable(Token.TypeInfo())) return nullptr;
  // Without FValue a nullable would be its own real type: refuse before asking for it.
  if (Token.TypeInfo()->GetField("FValue") == nullptr || Token.TypeInfo()->GetField("FHasValue") == nullptr)
    throw Trelk::EJsonSerializationException("Nullable type \"" + Token.Name() +
                                             "\" lacks the field FValue or FHasValue");
  Trelk::IJsonTypeConverter& Real = Converters.Get(Trelk::TTypeToken(Utils.GetRealType(Token.TypeInfo())));
  return std::make_shared<TJsonNullableConverter>(Token.TypeInfo(), Real);
}

}  // namespace Corvane
