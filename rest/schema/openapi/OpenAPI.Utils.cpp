// Schema shorthands of the OpenAPI document model.
#include "rest/schema/openapi/OpenAPI.Utils.h"

namespace OpenAPI {

using namespace Orvid;

// Creates schemas for the document and turns existing ones into references to named definitions.
std::unique_ptr<TArraySchema> TOpenAPIUtils::NewArraySchema(std::unique_ptr<TJsonSchema> ItemSchema) {
  auto Result = std::make_unique<TArraySchema>();
  // The list takes a raw pointer and owns it from here on, hence the release.
  Result->ItemSchemas().Add(ItemSchema.release());
  return Result;
}

std::unique_ptr<TBooleanSchema> TOpenAPIUtils::NewBooleanSchema() { return std::make_unique<TBooleanSchema>(); }

std::unique_ptr<TFileSchema> TOpenAPIUtils::NewFileSchema() { return std::make_unique<TFileSchema>(); }

std::unique_ptr<TIntegerSchema> TOpenAPIUtils::NewIntegerSchema(std::string Format) {
  auto Result = std::make_unique<TIntegerSchema>();
  Result->SetFormat(std::move(Format));
  return Result;
}

std::unique_ptr<TStringSchema> TOpenAPIUtils::NewStringSchema(std::string Format) {
  auto Result = std::make_unique<TStringSchema>();
  Result->SetFormat(std::move(Format));
  return Result;
}

std::unique_ptr<TObjectSchema> TOpenAPIUtils::NewObjectSchema() { return std::make_unique<TObjectSchema>(); }

void TOpenAPIUtils::SetNameReference(std::unique_ptr<TJsonSchema>& Schema, const std::string& Name) {
  auto Reference = std::make_unique<TNameReferenceSchema>(Name);
  // A null Schema fails this cast too and simply receives the reference.
  if (auto* Array = dynamic_cast<TArraySchema*>(Schema.get())) {
    // Clearing first leaves the reference as the sole item, while pointers to the array itself
    // stay valid.
    Array->ItemSchemas().Clear();
    Array->ItemSchemas().Add(Reference.release());
    return;
  }
  // The assignment frees the former schema, so pointers to it must not be used afterwards.
  Schema = std::move(Reference);
}

}  // namespace OpenAPI
