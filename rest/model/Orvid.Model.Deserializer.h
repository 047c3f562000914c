// Reads a model document (the JSON that a server publishes as $model) back into a
// TOrvidModel: schemas, entity types, containers, enumeration types and controllers.
// References stay names until the model's Prepare resolves them. Writing the document
// is the model classes' reflection (RegisterOrvidModelTypes) and the JSON serializer's.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/Trelk.Json.Classes.h"
#include "platform/Sys.Exceptions.h"
#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

// A document the model cannot take: a binding mode that is no member name, an integer
// beyond 32 bits, a chain of base types deeper than MaxBaseTypeDepth.
SYS_DECLARE_EXCEPTION(EOrvidModelDeserialization, Sys::Exception);

// One document, one model. Borrows the model, owns the parsed document; one thread at a
// time. Members are matched by exact name in document order; unknown members are
// skipped at every level. A value of the wrong JSON kind raises the document model's
// EInvalidJsonCast and leaves the model with what was read before it.
//
//   TOrvidModelDeserializer::Deserialize(Model, Text);  // Model now holds the server's
class TOrvidModelDeserializer {
 public:
  // Base types above one entity type that a document may chain; deeper chains raise
  // EOrvidModelDeserialization before anything is resolved.
  static constexpr std::int32_t MaxBaseTypeDepth = 256;

  // Parses Json, which must hold one JSON object: malformed text raises the JSON reader's
  // errors, another kind of value EInvalidJsonCast. The model is not touched yet.
  TOrvidModelDeserializer(TOrvidModel& Model, std::string_view Json);
  TOrvidModelDeserializer(const TOrvidModelDeserializer&) = delete;
  TOrvidModelDeserializer& operator=(const TOrvidModelDeserializer&) = delete;
  ~TOrvidModelDeserializer();

  // Replaces the model's schemas with the document's, then prepares the model: a name
  // that resolves to nothing raises EModelReferenceNotFound.
  void Read();

  // Parses and reads in one step.
  static void Deserialize(TOrvidModel& Model, std::string_view Json);

 private:
  TOrvidModel* FModel;                     // not owned
  std::unique_ptr<Trelk::TJObject> FRoot;  // never null
};

}  // namespace Orvid
