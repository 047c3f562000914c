// The entity JSON writers of the server and the client: the framework's serializer over a
// registry of one model (Orvid.Json.Converters) with the options each side needs. The
// payload writers create one per payload and hand it their JSON writer.
//
//   TOrvidJsonServerSerializer Serializer(Model);
//   Serializer.Write(Sys::TValue::From(Order), Writer);  // links beyond the expand level
#pragma once

#include <cstdint>
#include <memory>

#include "core/serialization/Trelk.Json.Serializer.h"
#include "rest/model/Orvid.Json.Converters.h"

namespace Orvid {

// Owns its registry; borrows the model, which must outlive it. Every object written by
// the last Write is in WrittenObjects. One thread at a time.
class TOrvidJsonSerializer : public Trelk::TJsonSerializer {
 public:
  explicit TOrvidJsonSerializer(const TOrvidCorvaneModel& Model);
  [[nodiscard]] TOrvidJsonConverterFactory& EntityFactory() const noexcept { return *FEntityFactory; }

 private:
  TOrvidJsonConverterFactory* FEntityFactory;  // the registry's
};

// What the server sends: blobs of persistent entities as links, associations as links
// beyond the expand level (0: the outermost object's associations are links already).
class TOrvidJsonServerSerializer final : public TOrvidJsonSerializer {
 public:
  explicit TOrvidJsonServerSerializer(const TOrvidCorvaneModel& Model);
  void SetExpandLevel(std::int32_t Value) noexcept { EntityFactory().SetExpandLevel(Value); }
  void SetExpander(std::shared_ptr<IJsonExpander> Value) noexcept { EntityFactory().SetExpander(std::move(Value)); }
  void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) noexcept {
    EntityFactory().SetInstanceRefSerialization(Value);
  }
  void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) noexcept {
    EntityFactory().SetInstanceTypeSerialization(Value);
  }
};

// What the client sends: blobs inline and every loaded association in full.
class TOrvidJsonClientSerializer final : public TOrvidJsonSerializer {
 public:
  explicit TOrvidJsonClientSerializer(const TOrvidCorvaneModel& Model);
  [[nodiscard]] bool ForceProxyLoading() const noexcept { return EntityFactory().ForceProxyLoading(); }
  void SetForceProxyLoading(bool Value) noexcept { EntityFactory().SetForceProxyLoading(Value); }
};

}  // namespace Orvid
