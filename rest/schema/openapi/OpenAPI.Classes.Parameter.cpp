// Operation parameters and their flattened view of the schema.
#include "rest/schema/openapi/OpenAPI.Classes.Parameter.h"

#include "rest/schema/openapi/OpenAPI.Utils.h"

namespace OpenAPI {

using namespace Orvid;

TParameter::TParameter(std::string Name, TLocation In, std::unique_ptr<TJsonSchema> Schema, std::string Description,
                       bool Required)
    : FIn(In), FName(std::move(Name)), FDescription(std::move(Description)), FRequired(Required),
      FSchema(std::move(Schema)) {}

TJsonSchema* TParameter::JsonSchema() const noexcept { return FIn == TLocation::Body ? FSchema.get() : nullptr; }

std::string TParameter::Definition() const {
  const auto* Reference = dynamic_cast<const TNameReferenceSchema*>(JsonSchema());
  return Reference ? Reference->Name() : std::string();
}

void TParameter::SetDefinition(const std::string& Name) {
  if (FIn == TLocation::Body && !Name.empty()) TOpenAPIUtils::SetNameReference(FSchema, Name);
}

std::string TParameter::Type() const {
  const auto* S = Flat<TJsonSchema>();
  return S ? S->GetType() : std::string();
}

std::string TParameter::Format() const {
  const auto* S = Flat<TJsonSchema>();
  return S ? S->Format() : std::string();
}

TJsonSchema* TParameter::Items() const {
  const auto* S = Flat<TArraySchema>();
  return S && !S->ItemSchemas().IsEmpty() ? S->ItemSchemas()[0] : nullptr;
}

double TParameter::DefaultNum() const {
  const auto* S = Flat<TNumericSchema>();
  return S && S->DefaultValue().HasValue() ? S->DefaultValue().Value() : 0;
}

std::string TParameter::DefaultStr() const {
  const auto* S = Flat<TStringSchema>();
  return S && S->DefaultValue().HasValue() ? S->DefaultValue().Value() : std::string();
}

double TParameter::Maximum() const {
  const auto* S = Flat<TNumericSchema>();
  return S ? S->Maximum() : 0;
}

bool TParameter::ExclusiveMaximum() const {
  const auto* S = Flat<TNumericSchema>();
  return S && S->ExclusiveMaximum();
}

double TParameter::Minimum() const {
  const auto* S = Flat<TNumericSchema>();
  return S ? S->Minimum() : 0;
}

bool TParameter::ExclusiveMinimum() const {
  const auto* S = Flat<TNumericSchema>();
  return S && S->ExclusiveMinimum();
}

double TParameter::MultipleOf() const {
  const auto* S = Flat<TNumericSchema>();
  return S ? S->MultipleOf() : 0;
}

std::int32_t TParameter::MaxLength() const {
  const auto* S = Flat<TStringSchema>();
  return S ? S->MaxLength() : 0;
}

std::int32_t TParameter::MinLength() const {
  const auto* S = Flat<TStringSchema>();
  return S ? S->MinLength() : 0;
}

std::string TParameter::Pattern() const {
  const auto* S = Flat<TStringSchema>();
  return S ? S->Pattern() : std::string();
}

std::vector<std::string> TParameter::Enum() const {
  const auto* S = Flat<TStringSchema>();
  return S ? S->Enum() : std::vector<std::string>();
}

std::int32_t TParameter::MaxItems() const {
  const auto* S = Flat<TArraySchema>();
  return S ? S->MaxItems() : 0;
}

std::int32_t TParameter::MinItems() const {
  const auto* S = Flat<TArraySchema>();
  return S ? S->MinItems() : 0;
}

bool TParameter::UniqueItems() const {
  const auto* S = Flat<TArraySchema>();
  return S && S->UniqueItems();
}

}  // namespace OpenAPI
