// List classes as arrays of their item type.
#include "rest/schema/Orvid.JSchema.ListGenerator.h"

#include "core/Trelk.Collections.h"

namespace Orvid {

// Describes a list class as a JSON array in two stages: the factory settles the item type,
// returning nullptr for a class it cannot describe, and the generator asks the registry for the
// item's schema only when CreateSchema runs.
std::shared_ptr<IJSchemaGenerator> TJSchemaListGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                                 const TTypeToken& TypeToken) {
  const Sys::TClass Class = TypeToken.GetClass();
  if (!Trelk::IsValueList(Class)) return nullptr;
  const Sys::PTypeInfo Item = TypeToken.ItemTypeInfo() ? TypeToken.ItemTypeInfo() : Trelk::ValueListType(Class);
  if (Item == nullptr) return nullptr;
  return std::make_shared<TJSchemaListGenerator>(TypeToken, TTypeToken(Item), Context.Generators());
}

TJSchemaListGenerator::TJSchemaListGenerator(const TTypeToken& /*ListToken*/, TTypeToken ItemToken,
                                             TJSchemaGenerators& Generators) noexcept
    : FGenerators(Generators), FItemTypeToken(ItemToken) {}

std::unique_ptr<TJsonSchema> TJSchemaListGenerator::CreateSchema() {
  auto Schema = std::make_unique<TArraySchema>();
  TJSchemaDefinitionsOffer Offer(FGenerators, *Schema);
  // The item is resolved while Offer is still in scope. After release() the unique_ptr no longer
  // frees the item schema; the array node holds the pointer.
  Schema->ItemSchemas().Add(FGenerators.ProcessRef(FItemTypeToken).release());
  return Schema;
}

}  // namespace Orvid
