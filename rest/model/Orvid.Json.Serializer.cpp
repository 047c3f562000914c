/*
 * Builds the entity JSON writers over a registry of one model, whose entity factory holds the
 * options that each side sets in its constructor.
 */
#include "rest/model/Orvid.Json.Serializer.h"

#include <limits>

namespace Orvid {

TOrvidJsonSerializer::TOrvidJsonSerializer(const TOrvidCorvaneModel& Model)
    : TJsonSerializer(std::make_unique<TOrvidJsonConverters>(Model)),
      FEntityFactory(&static_cast<TOrvidJsonConverters&>(Converters()).EntityFactory()) {}

TOrvidJsonServerSerializer::TOrvidJsonServerSerializer(const TOrvidCorvaneModel& Model) : TOrvidJsonSerializer(Model) {
  EntityFactory().SetSerializeBlobReferences(true);
  EntityFactory().SetExpandLevel(0);
}

TOrvidJsonClientSerializer::TOrvidJsonClientSerializer(const TOrvidCorvaneModel& Model) : TOrvidJsonSerializer(Model) {
  EntityFactory().SetSerializeBlobReferences(false);
  // The largest 32-bit value leaves the expand level without a practical limit.
  EntityFactory().SetExpandLevel(std::numeric_limits<std::int32_t>::max());
}

}  // namespace Orvid
