// Operation parameters and their flattened view of the schema.
#include "rest/schema/openapi/OpenAPI.Classes.Parameter.h"

#include <type_traits>

#include "rest/schema/openapi/OpenAPI.Utils.h"

namespace OpenAPI {

using namespace Orvid;

// Gives one schema two faces, depending on where the parameter sits. In the body, JsonSchema() and
// Definition() expose the schema and the flattened getters yield empty values; anywhere else it is
// the reverse. Each flattened getter asks Flat() for the schema as the kind it needs and lets
// ReadFlat() fetch the value or fall back. The place is tested on every call, so SetIn() switches
// the view at once.
TParameter::TParameter(std::string Name, TLocation In, std::unique_ptr<TJsonSchema> Schema, std::string Description,
                       bool Required)
    : FIn(In),
      FName(std::move(Name)),
      FDescription(std::move(Description)),
      FRequired(Required),
      FSchema(std::move(Schema)) {}

TJsonSchema* TParameter::JsonSchema() const noexcept { return FIn == TLocation::Body ? FSchema.get() : nullptr; }

std::string TParameter::Definition() const {
  // A body parameter without a schema also ends up with "", since dynamic_cast of a null pointer
  // gives null.
  const auto* Reference = dynamic_cast<const TNameReferenceSchema*>(JsonSchema());
  return Reference ? Reference->Name() : std::string();
}

void TParameter::SetDefinition(const std::string& Name) {
  // Outside the body the schema is left alone, because the flattened getters read their keywords
  // from it.
  if (FIn == TLocation::Body && !Name.empty()) TOpenAPIUtils::SetNameReference(FSchema, Name);
}

namespace {

// Get(schema) when the parameter's schema is an S outside the body, else the empty value.
template <class S, class TGet>
auto ReadFlat(const S* Schema, TGet Get) -> std::remove_cvref_t<decltype(Get(*Schema))> {
  // The fallback is a value-initialized result: "", 0, false, nullptr or an empty vector. For
  // example, MaxLength() of a query parameter with a numeric schema gets a null TStringSchema
  // pointer and so returns 0. Stripping const and reference from the type makes the result a copy
  // even where the schema's getter returns a reference.
  return Schema ? Get(*Schema) : std::remove_cvref_t<decltype(Get(*Schema))>{};
}

}  // namespace

std::string TParameter::Type() const {
  // Asks for the base class, so a schema of any kind passes the cast; only a body parameter or a
  // missing schema takes the fallback.
  return ReadFlat(Flat<TJsonSchema>(), [](const TJsonSchema& S) { return S.GetType(); });
}

std::string TParameter::Format() const {
  return ReadFlat(Flat<TJsonSchema>(), [](const TJsonSchema& S) { return S.Format(); });
}

TJsonSchema* TParameter::Items() const {
  // The emptiness test guards the [0], as an array schema may have no item schema.
  return ReadFlat(Flat<TArraySchema>(),
                  [](const TArraySchema& S) { return S.ItemSchemas().IsEmpty() ? nullptr : S.ItemSchemas()[0]; });
}

double TParameter::DefaultNum() const {
  return ReadFlat(Flat<TNumericSchema>(), [](const TNumericSchema& S) { return S.DefaultValue().ValueOrDefault(); });
}

std::string TParameter::DefaultStr() const {
  return ReadFlat(Flat<TStringSchema>(), [](const TStringSchema& S) { return S.DefaultValue().ValueOrDefault(); });
}

double TParameter::Maximum() const {
  return ReadFlat(Flat<TNumericSchema>(), [](const TNumericSchema& S) { return S.Maximum(); });
}

bool TParameter::ExclusiveMaximum() const {
  // Qualifies Maximum(): with a maximum of 10, true shuts out 10 itself.
  return ReadFlat(Flat<TNumericSchema>(), [](const TNumericSchema& S) { return S.ExclusiveMaximum(); });
}

double TParameter::Minimum() const {
  return ReadFlat(Flat<TNumericSchema>(), [](const TNumericSchema& S) { return S.Minimum(); });
}

bool TParameter::ExclusiveMinimum() const {
  return ReadFlat(Flat<TNumericSchema>(), [](const TNumericSchema& S) { return S.ExclusiveMinimum(); });
}

double TParameter::MultipleOf() const {
  return ReadFlat(Flat<TNumericSchema>(), [](const TNumericSchema& S) { return S.MultipleOf(); });
}

std::int32_t TParameter::MaxLength() const {
  return ReadFlat(Flat<TStringSchema>(), [](const TStringSchema& S) { return S.MaxLength(); });
}

std::int32_t TParameter::MinLength() const {
  return ReadFlat(Flat<TStringSchema>(), [](const TStringSchema& S) { return S.MinLength(); });
}

std::string TParameter::Pattern() const {
  return ReadFlat(Flat<TStringSchema>(), [](const TStringSchema& S) { return S.Pattern(); });
}

std::vector<std::string> TParameter::Enum() const {
  return ReadFlat(Flat<TStringSchema>(), [](const TStringSchema& S) { return S.Enum(); });
}

std::int32_t TParameter::MaxItems() const {
  return ReadFlat(Flat<TArraySchema>(), [](const TArraySchema& S) { return S.MaxItems(); });
}

std::int32_t TParameter::MinItems() const {
  return ReadFlat(Flat<TArraySchema>(), [](const TArraySchema& S) { return S.MinItems(); });
}

bool TParameter::UniqueItems() const {
  return ReadFlat(Flat<TArraySchema>(), [](const TArraySchema& S) { return S.UniqueItems(); });
}

}  // namespace OpenAPI
