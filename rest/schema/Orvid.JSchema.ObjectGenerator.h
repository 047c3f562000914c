// Schemas of plain classes, described from the members the JSON serialization framework
// writes: fields (unless ignored), then properties that carry JsonPropertyAttribute, under
// their JSON names. Its factory is the last default one and answers every class.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "rest/schema/Orvid.JSchema.Generators.h"

namespace Orvid {

// One member of a class as the JSON framework sees it. Borrows the member descriptor,
// which lives as long as the program.
class TJSchemaBoundField {
 public:
  TJSchemaBoundField(std::string Name, const Sys::TRttiMember& Member, bool Serialize, bool Deserialize)
      : FName(std::move(Name)), FMember(&Member), FDeserialize(Deserialize), FSerialize(Serialize) {}

  // The JSON member name.
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] const Sys::TRttiMember& Member() const noexcept { return *FMember; }
  // Whether it is read from JSON (a writable member) and written to JSON (a readable one).
  [[nodiscard]] bool Deserialize() const noexcept { return FDeserialize; }
  [[nodiscard]] bool Serialize() const noexcept { return FSerialize; }
  // The member's declared type.
  [[nodiscard]] const Sys::TRttiType* MemberType() const;

 private:
  std::string FName;
  const Sys::TRttiMember* FMember;  // never null
  bool FDeserialize;
  bool FSerialize;
};

// Answers every class token with an object generator for the class.
class TJSchemaObjectGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

// {"type":"object","properties":{...}}: one property per bound field, in field order; a
// member of a class type is a reference (ProcessRef), any other inline. Required, titles
// and descriptions are not set. Offers its definitions first. Borrows the registry that
// made it, whose cache holds it; one thread at a time.
class TJSchemaObjectGenerator final : public TJSchemaGenerator {
 public:
  TJSchemaObjectGenerator(Sys::TClass Class, TJSchemaGenerators& Generators) noexcept
      : FClass(Class), FGenerators(Generators) {}
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

  // The members of Class the JSON framework binds, computed on first request and kept.
  // Fields come first, then properties, each in the order reflection lists them; names are
  // those of JsonPropertyAttribute, else of the class's naming strategy. TObject has none.
  [[nodiscard]] const std::vector<TJSchemaBoundField>& GetBoundFields(Sys::TClass Class);

 private:
  Sys::TClass FClass;
  std::unordered_map<Sys::TClass, std::vector<TJSchemaBoundField>> FBoundFields;
  TJSchemaGenerators& FGenerators;  // borrowed
};

}  // namespace Orvid
