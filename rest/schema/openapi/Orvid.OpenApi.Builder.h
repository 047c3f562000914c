// Describes a REST model as an OpenAPI 2.0 document: one path per service operation and
// two paths per entity set, with the schemas of bodies and results gathered as named
// definitions of the document. The schemas come from TOrvidJSchemaBuilder; the document
// model and its JSON are OpenAPI.Document's and OpenAPI.Json.Serializer's.
#pragma once

#include <memory>
#include <string>

#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/schema/openapi/OpenAPI.Document.h"

namespace Orvid {

// Borrows the model, which must outlive the builder and stay unchanged while it builds.
// One thread at a time; each GetDocument builds a new document with registries of its
// own, so builders on several threads may share one prepared model.
//
//   TOpenApiBuilder Builder(Model);
//   Builder.SetExcludeOperations(true);
//   std::unique_ptr<OpenAPI::TDocument> Document = Builder.GetDocument();
class TOpenApiBuilder {
 public:
  explicit TOpenApiBuilder(const TOrvidCorvaneModel& Model) noexcept : FModel(Model) {}
  TOpenApiBuilder(const TOpenApiBuilder&) = delete;
  TOpenApiBuilder& operator=(const TOpenApiBuilder&) = delete;

  [[nodiscard]] const TOrvidCorvaneModel& Model() const noexcept { return FModel; }
  // When set, service operations are not described.
  [[nodiscard]] bool ExcludeOperations() const noexcept { return FExcludeOperations; }
  void SetExcludeOperations(bool Value) noexcept { FExcludeOperations = Value; }
  // When set, entity sets are not described.
  [[nodiscard]] bool ExcludeEntities() const noexcept { return FExcludeEntities; }
  void SetExcludeEntities(bool Value) noexcept { FExcludeEntities = Value; }

  // A new document of the model; the caller owns it. A type without schema generator
  // raises EJsonGeneratorNotFound (and the partial document is freed).
  [[nodiscard]] std::unique_ptr<OpenAPI::TDocument> GetDocument() const;

 private:
  const TOrvidCorvaneModel& FModel;  // borrowed
  bool FExcludeOperations = false;
  bool FExcludeEntities = false;
};

}  // namespace Orvid
