// Schema builders over a plain registry and over the registry of a REST model.
#include "rest/schema/Orvid.JSchema.Builder.h"

namespace Orvid {

TJSchemaBuilder::~TJSchemaBuilder() = default;

std::unique_ptr<TJsonSchema> TJSchemaBuilder::Build(Sys::PTypeInfo TypeInfo) {
  return Generators().Get(TTypeToken(TypeInfo))->CreateSchema();
}

TJSchemaGenerators& TJSchemaBuilder::Generators() {
  if (!FGenerators) FGenerators = CreateGenerators();
  return *FGenerators;
}

std::unique_ptr<TJSchemaGenerators> TJSchemaBuilder::CreateGenerators() {
  return std::make_unique<TJSchemaGenerators>();
}

std::unique_ptr<TJSchemaGenerators> TOrvidJSchemaBuilder::CreateGenerators() {
  return std::make_unique<TOrvidJSchemaGenerators>(FModel);
}

}  // namespace Orvid
