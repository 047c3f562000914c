// A parameter of an operation. Parameters outside the body carry their schema's keywords
// directly (OpenAPI 2.0): the flattened view reads them from the schema and yields empty
// values for a body parameter or a schema of another kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Trelk.Collections.h"
#include "rest/schema/Orvid.JSchema.Classes.h"
#include "rest/schema/openapi/OpenAPI.Types.h"

namespace OpenAPI {

class TParameter : public Sys::TObject {
  SYS_CLASS(TParameter)
  friend void RegisterOpenApiTypes();

 public:
  TParameter() = default;
  // Takes the schema over.
  TParameter(std::string Name, TLocation In, std::unique_ptr<Orvid::TJsonSchema> Schema, std::string Description,
             bool Required);

  [[nodiscard]] TLocation In() const noexcept { return FIn; }
  void SetIn(TLocation Value) noexcept { FIn = Value; }
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  [[nodiscard]] bool AllowEmptyValue() const noexcept { return FAllowEmptyValue; }
  [[nodiscard]] TCollectionFormat CollectionFormat() const noexcept { return FCollectionFormat; }
  void SetCollectionFormat(TCollectionFormat Value) noexcept { FCollectionFormat = Value; }
  // Borrowed; the parameter owns it.
  [[nodiscard]] Orvid::TJsonSchema* Schema() const noexcept { return FSchema.get(); }
  // Frees the schema held before.
  void SetSchema(std::unique_ptr<Orvid::TJsonSchema> Value) { FSchema = std::move(Value); }

  // The schema itself for a body parameter; nullptr otherwise.
  [[nodiscard]] Orvid::TJsonSchema* JsonSchema() const noexcept;
  // For a body parameter: the definition its schema refers to ("" when none). Setting a
  // non-empty name makes the schema refer to it; for other parameters it does nothing.
  [[nodiscard]] std::string Definition() const;
  void SetDefinition(const std::string& Name);

  // The flattened view: empty for a body parameter or a schema of another kind.
  [[nodiscard]] std::string Type() const;
  [[nodiscard]] std::string Format() const;
  [[nodiscard]] Orvid::TJsonSchema* Items() const;  // the first item of an array schema
  [[nodiscard]] double DefaultNum() const;
  [[nodiscard]] std::string DefaultStr() const;
  [[nodiscard]] double Maximum() const;
  [[nodiscard]] bool ExclusiveMaximum() const;
  [[nodiscard]] double Minimum() const;
  [[nodiscard]] bool ExclusiveMinimum() const;
  [[nodiscard]] double MultipleOf() const;
  [[nodiscard]] std::int32_t MaxLength() const;
  [[nodiscard]] std::int32_t MinLength() const;
  [[nodiscard]] std::string Pattern() const;
  [[nodiscard]] std::vector<std::string> Enum() const;  // empty unless the string schema has values
  [[nodiscard]] std::int32_t MaxItems() const;
  [[nodiscard]] std::int32_t MinItems() const;
  [[nodiscard]] bool UniqueItems() const;

 private:
  // The schema as S when the parameter is not in the body; nullptr otherwise.
  template <class S>
  [[nodiscard]] const S* Flat() const noexcept {
    return FIn == TLocation::Body ? nullptr : dynamic_cast<const S*>(FSchema.get());
  }

  TLocation FIn = TLocation::Query;
  std::string FName;
  std::string FDescription;
  bool FRequired = false;
  bool FAllowEmptyValue = false;  // nothing sets it
  TCollectionFormat FCollectionFormat = TCollectionFormat::CSV;
  std::unique_ptr<Orvid::TJsonSchema> FSchema;
};

// Parameters shared by a document's operations, by name, owned, in insertion order
// (OpenAPI 2.0 writes them as an object, never as an array).
class TParameters : public Sys::TObject, public Trelk::TOrderedObjectDictionary<std::string, TParameter*> {
  SYS_CLASS(TParameters)
};

}  // namespace OpenAPI
