// The converter registry that writes an OpenAPI document: every schema inside goes to the
// schema writer (Orvid.JSchema.Writer), the document's dictionaries become JSON objects and
// its protocol sets arrays of texts, and its objects are written as plain trees. Documents
// are written only; reading one back raises Sys::ENotImplemented.
#pragma once

#include <memory>

#include "core/serialization/Trelk.Json.Converters.h"

namespace OpenAPI {

// Writes a schema (a TJsonSchema or a descendant) with TJSchemaWriter, as OpenAPI 2.0 wants it.
class TJsonSchemaConverter final : public Trelk::IJsonTypeConverter {
 public:
  void WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) override;
  // Sys::ENotImplemented with the converter's class name.
  void ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) override;
};

// Answers class tokens of TJsonSchema and its descendants.
class TJsonSchemaConverterFactory final : public Trelk::IJsonConverterFactory {
 public:
  [[nodiscard]] std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters& Converters,
                                                                           const Trelk::TTypeToken& Token) override;
};

// The registry of the OpenAPI serializer. Asks, before the built-in converters: the ORM's
// nullable converters, the schema converters, the converters of the document's
// dictionaries and protocol sets, and plain-object converters that write no identifiers.
// Registers the document model with reflection on construction.
class TOpenAPIJsonConverters : public Trelk::TJsonConverters {
 public:
  TOpenAPIJsonConverters();
};

}  // namespace OpenAPI
