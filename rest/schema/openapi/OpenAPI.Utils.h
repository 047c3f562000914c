// Shorthands for the schemas an OpenAPI document is built from. Every function returns a
// new schema that the caller owns.
#pragma once

#include <memory>
#include <string>

#include "rest/schema/Orvid.JSchema.Classes.h"
#include "rest/schema/openapi/OpenAPI.Types.h"

namespace OpenAPI {

class TOpenAPIUtils {
 public:
  TOpenAPIUtils() = delete;

  // An array schema with ItemSchema as its single item.
  [[nodiscard]] static std::unique_ptr<Orvid::TArraySchema> NewArraySchema(
      std::unique_ptr<Orvid::TJsonSchema> ItemSchema);
  [[nodiscard]] static std::unique_ptr<Orvid::TBooleanSchema> NewBooleanSchema();
  [[nodiscard]] static std::unique_ptr<TFileSchema> NewFileSchema();
  [[nodiscard]] static std::unique_ptr<Orvid::TIntegerSchema> NewIntegerSchema(std::string Format);
  [[nodiscard]] static std::unique_ptr<Orvid::TStringSchema> NewStringSchema(std::string Format);
  [[nodiscard]] static std::unique_ptr<Orvid::TObjectSchema> NewObjectSchema();
  // Makes Schema refer to the definition Name: an array schema keeps itself and gets the
  // reference as its only item (its items are freed); any other schema is freed and
  // replaced by the reference.
  static void SetNameReference(std::unique_ptr<Orvid::TJsonSchema>& Schema, const std::string& Name);
};

}  // namespace OpenAPI
