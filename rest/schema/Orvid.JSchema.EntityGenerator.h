// Schemas of the entity classes of a REST model, described from the model rather than
// from the class: the simple properties with the extension members "x-data-type",
// "x-length", "x-precision" and "x-scale", the navigation properties as references, the
// required property names in "x-required" and the key in "x-keys" (the standard
// "required" keyword is not used for entities).
#pragma once

#include "rest/schema/Orvid.JSchema.Generators.h"

namespace Orvid {

class TOrvidEntityType;

// Answers the classes that the model's mapping holds as entities. Borrows the registry
// and the model; the registry owns the factory.
class TOrvidJSchemaGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  TOrvidJSchemaGeneratorFactory(TJSchemaGenerators& Generators, const TOrvidCorvaneModel& Model) noexcept
      : FModel(Model), FGenerators(Generators) {}
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;

  [[nodiscard]] const TOrvidCorvaneModel& Model() const noexcept { return FModel; }
  [[nodiscard]] TJSchemaGenerators& Generators() const noexcept { return FGenerators; }

 private:
  const TOrvidCorvaneModel& FModel;  // borrowed
  TJSchemaGenerators& FGenerators;   // borrowed
};

// The schema of one entity class:
//   {"type":"object","properties":{...},"definitions":{...},"x-required":[...],"x-keys":[...]}
// Properties of the base types come before the type's own; "definitions" only on the
// outermost schema, "x-required" only when a property is required. Errors of the model
// look-ups (a class without entity type) propagate. Borrows the factory.
class TOrvidJSchemaGenerator final : public IJSchemaGenerator {
 public:
  TOrvidJSchemaGenerator(Sys::TClass Class, TOrvidJSchemaGeneratorFactory& Factory) noexcept
      : FFactory(Factory), FClass(Class) {}
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

 private:
  void AddSimpleProperties(TObjectSchema& Schema, const TOrvidEntityType& Type, Trelk::TJArray& Required) const;
  void AddNavigationProperties(TObjectSchema& Schema, const TOrvidEntityType& Type, Trelk::TJArray& Required) const;

  TOrvidJSchemaGeneratorFactory& FFactory;  // borrowed
  Sys::TClass FClass;
};

}  // namespace Orvid
