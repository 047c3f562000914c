// JSON for the ORM's nullable records (Nullable<T> and any record that reflection
// recognises as nullable and that has the fields FValue and FHasValue): a nullable with a
// value is written as the value alone, one without as null; reading does the reverse.
// The REST server adds the factory to its converter registry.
#pragma once

#include <memory>

#include "core/serialization/Trelk.Json.Converters.h"
#include "platform/Sys.Rtti.h"

namespace Corvane {

class TJsonNullableConverter final : public Trelk::IJsonTypeConverter {
 public:
  // ARealTypeConverter converts the wrapped type; it is borrowed from the registry that
  // holds this converter too. The record must have the fields FValue and FHasValue.
  TJsonNullableConverter(Sys::PTypeInfo ANullableType, Trelk::IJsonTypeConverter& ARealTypeConverter);

  void WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) override;
  // Value is replaced by a new nullable record: without a value for JSON null, with the
  // value read otherwise (0 and "" included).
  void ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) override;

 private:
  Sys::PTypeInfo FRttiType;
  const Sys::TRttiField* FValueField;
  const Sys::TRttiField* FHasValueField;
  Trelk::IJsonTypeConverter& FRealTypeConverter;
};

class TJsonNullableConverterFactory final : public Trelk::IJsonConverterFactory {
 public:
  // A converter for nullable types; nullptr for every other type.
  // Trelk::EJsonSerializationException for a nullable lacking FValue or FHasValue.
  [[nodiscard]] std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters& Converters,
                                                                           const Trelk::TTypeToken& Token) override;
};

}  // namespace Corvane
