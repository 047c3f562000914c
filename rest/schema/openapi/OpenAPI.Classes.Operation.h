// One operation of a path: tags, identification, media types, parameters, responses and
// security. Builders chain: AddParameter and BodyParameter return the parameter added.
#pragma once

#include <memory>
#include <string>

#include "platform/Sys.Collections.h"
#include "rest/schema/openapi/OpenAPI.Classes.h"
#include "rest/schema/openapi/OpenAPI.Classes.Parameter.h"
#include "rest/schema/openapi/OpenAPI.Classes.Security.h"
#include "rest/schema/openapi/OpenAPI.Types.h"

namespace OpenAPI {

class TOperation : public Sys::TObject {
  SYS_CLASS(TOperation)
  friend void RegisterOpenApiTypes();

 public:
  TOperation();
  ~TOperation() override;

  // Created on first read; owned.
  [[nodiscard]] TOpenAPIStrings& Tags() { return TOpenAPIStrings::Return(FTags); }
  [[nodiscard]] const std::string& Summary() const noexcept { return FSummary; }
  void SetSummary(std::string Value) { FSummary = std::move(Value); }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  [[nodiscard]] const std::string& OperationId() const noexcept { return FOperationId; }
  void SetOperationId(std::string Value) { FOperationId = std::move(Value); }
  // Borrowed: the operation does not free it.
  [[nodiscard]] TExternalDoc* ExternalDocs() const noexcept { return FExternalDocs; }
  void SetExternalDocs(TExternalDoc* Value) noexcept { FExternalDocs = Value; }
  [[nodiscard]] TMimeTypes& Consumes() { return TMimeTypes::Return(FConsumes); }
  [[nodiscard]] TMimeTypes& Produces() { return TMimeTypes::Return(FProduces); }
  [[nodiscard]] Sys::TObjectList<TParameter>& Parameters() const noexcept { return *FParameters; }
  [[nodiscard]] TProtocols Schemes() const noexcept { return FProtocols; }
  void SetSchemes(TProtocols Value) noexcept { FProtocols = Value; }
  [[nodiscard]] TResponses& Responses();
  [[nodiscard]] TSecurityRequirements& Security();
  [[nodiscard]] bool Deprecated() const noexcept { return FDeprecated; }
  void SetDeprecated(bool Value) noexcept { FDeprecated = Value; }

  // Appends a new parameter, which takes the schema over.
  TParameter& AddParameter(std::string Name, TLocation Location, std::unique_ptr<Orvid::TJsonSchema> Schema,
                           std::string Description, bool Required);
  // The body parameter: named "body", in the body, required.
  TParameter& BodyParameter(std::unique_ptr<Orvid::TJsonSchema> Schema, std::string Description);

  // The operation in Operation, created there first when Operation is empty.
  static TOperation& Return(std::unique_ptr<TOperation>& Operation);

 private:
  std::unique_ptr<TOpenAPIStrings> FTags;
  std::string FSummary;
  std::string FDescription;
  std::string FOperationId;
  TExternalDoc* FExternalDocs = nullptr;  // borrowed
  std::unique_ptr<TMimeTypes> FConsumes;
  std::unique_ptr<TMimeTypes> FProduces;
  std::unique_ptr<Sys::TObjectList<TParameter>> FParameters;
  TProtocols FProtocols;
  std::unique_ptr<TResponses> FResponses;
  std::unique_ptr<TSecurityRequirements> FSecurity;
  bool FDeprecated = false;
};

}  // namespace OpenAPI
