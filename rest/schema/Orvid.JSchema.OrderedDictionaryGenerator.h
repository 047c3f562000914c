// Schemas of ordered dictionaries keyed by text: an object whose members may have any
// name and whose values are the value type's schema.
#pragma once

#include "rest/schema/Orvid.JSchema.Generators.h"

namespace Orvid {

// Answers TOrderedDictionary<K, V> and TOrderedObjectDictionary<K, V> classes (and their
// descendants) whose key K is a character or string type; the value type is the token's
// item type when it carries one, else V. Any other key falls through to later factories.
class TJSchemaOrderedDictionaryGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

// {"type":"object","additionalProperties":<value>}, the value schema inline. Offers its
// definitions first, so that class members of the value find them.
class TJSchemaOrderedDictionaryGenerator final : public TJSchemaGenerator {
 public:
  // Obtains the value generator at once: EJsonGeneratorNotFound when there is none.
  TJSchemaOrderedDictionaryGenerator(Sys::TClass DictionaryClass, const TTypeToken& ValueToken,
                                     TJSchemaGenerators& Generators);
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

 private:
  std::shared_ptr<IJSchemaGenerator> FItemGenerator;
  TJSchemaGenerators& FGenerators;  // borrowed; its cache holds this generator
};

}  // namespace Orvid
