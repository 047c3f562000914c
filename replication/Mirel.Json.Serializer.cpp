/*
 * Assembles the converter registry that the replication serializer and deserializer share in
 * design, each building its own instance over the explorer it is given.
 */
#include "replication/Mirel.Json.Serializer.h"

#include "orm/core/Corvane.Json.BlobConverter.h"
#include "orm/core/Corvane.Mapping.Explorer.h"

namespace Mirel {

TMirelJsonConverters::TMirelJsonConverters(Corvane::TMappingExplorer& Explorer)
    : FEntityFactory(std::make_shared<TMirelJsonConverterFactory>(Explorer)) {
  SetObjectFactory(Explorer.ObjectFactory());
  // Blobs are registered ahead of the entity factory, which accepts every class type except lists.
  AddFactory(Corvane::TJsonBlobConverter::Factory());
  AddFactory(FEntityFactory);
}

TMirelJsonSerializer::TMirelJsonSerializer(Corvane::TMappingExplorer& Explorer, bool IsMasterObject)
    : TJsonSerializer(std::make_unique<TMirelJsonConverters>(Explorer)) {
  EntityFactory().SetIsMasterObject(IsMasterObject);
}

TMirelJsonConverterFactory& TMirelJsonSerializer::EntityFactory() const noexcept {
  // The cast holds because the constructor always hands a TMirelJsonConverters to the base class.
  return static_cast<TMirelJsonConverters&>(Converters()).EntityFactory();
}

TMirelJsonDeserializer::TMirelJsonDeserializer(Corvane::TMappingExplorer& Explorer)
    : TJsonDeserializer(std::make_unique<TMirelJsonConverters>(Explorer)) {}

}  // namespace Mirel
