// Schemas of generic list classes (TList<T>, TObjectList<T> and their descendants): an
// array of the item type, whose class items are name references. The string list has a
// generator of its own (Orvid.JSchema.Generators), asked first.
#pragma once

#include "rest/schema/Orvid.JSchema.Generators.h"

namespace Orvid {

// Answers list classes whose item type is known: the token's own item type when it
// carries one, else the class's single generic argument.
class TJSchemaListGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

// {"type":"array","items":<item>}, where a class item is a name reference when the
// registry stores definitions. Offers its definitions first. Borrows the registry that
// made it, whose cache holds it; one thread at a time.
class TJSchemaListGenerator final : public TJSchemaGenerator {
 public:
  // Keeps only the registry and the item token.
  TJSchemaListGenerator(const TTypeToken& ListToken, TTypeToken ItemToken, TJSchemaGenerators& Generators) noexcept;
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

 private:
  TJSchemaGenerators& FGenerators;  // borrowed
  TTypeToken FItemTypeToken;
};

}  // namespace Orvid
