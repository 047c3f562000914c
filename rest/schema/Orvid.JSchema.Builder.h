// The facade through which callers obtain schemas: a builder owns one registry and
// builds the schema of a type with it. The REST server answers an entity set's "$schema"
// with TOrvidJSchemaBuilder; the OpenAPI builder stores its document's definitions in the
// registry (Generators().SetDefinitions) and asks Generators().ProcessRef for each body and
// result type, so that classes become references to one shared set of definitions.
#pragma once

#include <memory>

#include "rest/schema/Orvid.JSchema.Generators.h"

namespace Orvid {

// A builder and its registry serve one top-level schema: the first structured schema
// built becomes the holder of the definitions and the registry keeps pointing at it.
// Create a new builder for every schema (build, write, free both). One thread at a time.
//
//   TOrvidJSchemaBuilder Builder(Model);
//   std::unique_ptr<TJsonSchema> Schema = Builder.Build(Sys::TypeInfo<TCustomer>());
class TJSchemaBuilder {
 public:
  TJSchemaBuilder() = default;
  TJSchemaBuilder(const TJSchemaBuilder&) = delete;
  TJSchemaBuilder& operator=(const TJSchemaBuilder&) = delete;
  virtual ~TJSchemaBuilder();

  // The schema of the type itself (never a name reference); the caller owns it.
  // EJsonGeneratorNotFound when no factory answers the type or one of its members.
  [[nodiscard]] std::unique_ptr<TJsonSchema> Build(Sys::PTypeInfo TypeInfo);

  // The registry, created with CreateGenerators on first use; owned by the builder.
  [[nodiscard]] TJSchemaGenerators& Generators();

 protected:
  // A plain registry; TOrvidJSchemaBuilder's is bound to its model.
  [[nodiscard]] virtual std::unique_ptr<TJSchemaGenerators> CreateGenerators();

 private:
  std::unique_ptr<TJSchemaGenerators> FGenerators;  // nullptr until first use
};

// A builder whose registry knows the entity classes of a REST model. Borrows the model,
// which must outlive the builder.
class TOrvidJSchemaBuilder : public TJSchemaBuilder {
 public:
  explicit TOrvidJSchemaBuilder(const TOrvidCorvaneModel& Model) noexcept : FModel(Model) {}

 protected:
  [[nodiscard]] std::unique_ptr<TJSchemaGenerators> CreateGenerators() override;

 private:
  const TOrvidCorvaneModel& FModel;  // borrowed
};

}  // namespace Orvid
