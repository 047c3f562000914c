// The entity JSON readers of the server and the client: the framework's deserializer over a
// registry of one model (Orvid.Json.Converters), given the solver that resolves links. The
// payload readers create one per payload.
//
//   TOrvidJsonServerDeserializer Reader(Model, Solver);
//   Sys::TObject* Order = Reader.CreateObject(JsonReader, Model.GetEntitySet("ShopOrder")->EntityType());
//   Reader.SetOwnsObjects(false);  // the caller now owns what was read
#pragma once

#include <memory>

#include "core/serialization/Trelk.Json.Serializer.h"
#include "rest/model/Orvid.Json.Converters.h"

namespace Orvid {

class TOrvidEntityType;

// Owns its registry; borrows the model, which must outlive it; holds the solver. Objects
// read belong to it until SetOwnsObjects(false) (the framework's rule). One thread at a time.
class TOrvidJsonDeserializer : public Trelk::TJsonDeserializer {
 public:
  TOrvidJsonDeserializer(const TOrvidCorvaneModel& Model, std::shared_ptr<IJsonReferenceSolver> Solver);
  [[nodiscard]] TOrvidJsonConverterFactory& EntityFactory() const noexcept { return *FEntityFactory; }

  // The next JSON value read as an object of EntityType's class (Sys::EInvalidCast when the
  // type is bound to no class), or as a plain object without an entity type.
  [[nodiscard]] Sys::TObject* CreateObject(Trelk::TJsonReader& Reader, const TOrvidEntityType* EntityType);

 private:
  TOrvidJsonConverterFactory* FEntityFactory;  // the registry's
};

// What the server reads: association links are resolved (through the solver), blob links
// become empty blobs, and a member the entity lacks is an error unless changed here.
class TOrvidJsonServerDeserializer final : public TOrvidJsonDeserializer {
 public:
  TOrvidJsonServerDeserializer(const TOrvidCorvaneModel& Model, std::shared_ptr<IJsonReferenceSolver> Solver);
  void SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value) noexcept {
    EntityFactory().SetUnknownMemberHandling(Value);
  }
};

// What the client reads: association and blob links are resolved, lazily where the member
// loads on access.
class TOrvidJsonClientDeserializer final : public TOrvidJsonDeserializer {
 public:
  TOrvidJsonClientDeserializer(const TOrvidCorvaneModel& Model, std::shared_ptr<IJsonReferenceSolver> Solver);
};

}  // namespace Orvid
