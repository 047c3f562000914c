// The replication serializer and deserializer: the JSON serialization framework over a
// converter registry of one mapping explorer, with blobs as Base64 text and every class
// through the replication converter (Mirel.Json.Converter).
#pragma once

#include <memory>

#include "core/serialization/Trelk.Json.Serializer.h"
#include "replication/Mirel.Json.Converter.h"

namespace Mirel {

// Blobs, then the replication converters, before the framework's own; objects read are
// made by the explorer's object factory. One thread at a time.
class TMirelJsonConverters final : public Trelk::TJsonConverters {
 public:
  // The explorer is borrowed and must outlive the registry.
  explicit TMirelJsonConverters(Corvane::TMappingExplorer& Explorer);

  [[nodiscard]] TMirelJsonConverterFactory& EntityFactory() const noexcept { return *FEntityFactory; }

 private:
  std::shared_ptr<TMirelJsonConverterFactory> FEntityFactory;
};

// Writes entities as replication JSON: whole (nested entities as their identifiers), or,
// in identifier-only mode, every object as its identifier members.
class TMirelJsonSerializer final : public Trelk::TJsonSerializer {
 public:
  explicit TMirelJsonSerializer(Corvane::TMappingExplorer& Explorer, bool IsMasterObject = false);

  [[nodiscard]] TMirelJsonConverterFactory& EntityFactory() const noexcept;
};

// Reads replication JSON back into objects of the explorer's model. Owns what it creates
// unless told otherwise (Trelk::TJsonDeserializer).
class TMirelJsonDeserializer final : public Trelk::TJsonDeserializer {
 public:
  explicit TMirelJsonDeserializer(Corvane::TMappingExplorer& Explorer);
};

}  // namespace Mirel
