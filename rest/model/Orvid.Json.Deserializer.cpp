/*
 * Builds the entity JSON readers. The base constructor makes a converter registry for the model,
 * keeps a pointer to the entity factory inside it and gives that factory the solver; the server
 * reader then changes three factory options, while the client reader keeps the factory as it was
 * made. CreateObject picks the class and leaves the parsing to the framework's Read.
 */
#include "rest/model/Orvid.Json.Deserializer.h"

#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

TOrvidJsonDeserializer::TOrvidJsonDeserializer(const TOrvidCorvaneModel& Model,
                                               std::shared_ptr<IJsonReferenceSolver> Solver)
    : TJsonDeserializer(std::make_unique<TOrvidJsonConverters>(Model)),
      FEntityFactory(&static_cast<TOrvidJsonConverters&>(Converters()).EntityFactory()) {
  FEntityFactory->SetSolver(std::move(Solver));
}

Sys::TObject* TOrvidJsonDeserializer::CreateObject(Trelk::TJsonReader& Reader, const TOrvidEntityType* EntityType) {
  const Sys::TClass Clazz =
      EntityType != nullptr ? EntityType->Data().AsClass() : static_cast<Sys::TClass>(Sys::TypeInfo<Sys::TObject>());
  const Sys::TValue Value = Read(Reader, Trelk::TTypeToken(Clazz));
  // An empty value has no object to unwrap, so it becomes nullptr here instead of reaching
  // AsObject.
  return Value.IsEmpty() ? nullptr : Value.AsObject();
}

TOrvidJsonServerDeserializer::TOrvidJsonServerDeserializer(const TOrvidCorvaneModel& Model,
                                                           std::shared_ptr<IJsonReferenceSolver> Solver)
    : TOrvidJsonDeserializer(Model, std::move(Solver)) {
  EntityFactory().SetProxyControllerOnReferences(false);
  EntityFactory().SetIgnoreProxies(false);
  EntityFactory().SetIgnoreBlobProxies(true);
}

TOrvidJsonClientDeserializer::TOrvidJsonClientDeserializer(const TOrvidCorvaneModel& Model,
                                                           std::shared_ptr<IJsonReferenceSolver> Solver)
    : TOrvidJsonDeserializer(Model, std::move(Solver)) {}

}  // namespace Orvid
