// Tags, media type lists and responses of the OpenAPI document model.
#include "rest/schema/openapi/OpenAPI.Classes.h"

#include "rest/schema/openapi/OpenAPI.Utils.h"

namespace OpenAPI {

// Creates the optional parts of tags and responses on first use and gives shortcuts into a
// response's schema. Those shortcuts test the schema's class at run time, so what Definition() and
// AdditionalProperties() answer depends on the schema held at that moment.
TExternalDoc& TTag::ExternalDocs() {
  if (!FExternalDocs) FExternalDocs = std::make_unique<TExternalDoc>();
  return *FExternalDocs;
}

void TMimeTypes::Assign(const Sys::TList<std::string>& Source) {
  // Without this test, Clear() would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  for (const std::string& Text : Source) Add(Text);
}

TMimeTypes& TMimeTypes::Return(std::unique_ptr<TMimeTypes>& List) {
  if (!List) List = std::make_unique<TMimeTypes>();
  return *List;
}

THeaders& TResponse::Headers() {
  if (!FHeaders) FHeaders = std::make_unique<THeaders>();
  return *FHeaders;
}

std::string TResponse::Definition() const {
  const auto* Reference = dynamic_cast<const Orvid::TNameReferenceSchema*>(FSchema.get());
  return Reference ? Reference->Name() : std::string();
}

void TResponse::SetDefinition(const std::string& Name) {
  // An empty name keeps the present schema; it does not remove a reference.
  if (!Name.empty()) TOpenAPIUtils::SetNameReference(FSchema, Name);
}

Orvid::TJsonSchema* TResponse::AdditionalProperties() const {
  const auto* Object = dynamic_cast<const Orvid::TObjectSchema*>(FSchema.get());
  return Object ? Object->AdditionalPropertySchema() : nullptr;
}

void TResponse::SetAdditionalProperties(Orvid::TJsonSchema* Value) {
  auto* Object = dynamic_cast<Orvid::TObjectSchema*>(FSchema.get());
  // A missing schema fails here just like one of another class, since the cast gives null for
  // both.
  Sys::Assert(Object != nullptr, "Additional properties need an object schema");
  Object->SetAdditionalPropertySchema(Value);
}

}  // namespace OpenAPI
