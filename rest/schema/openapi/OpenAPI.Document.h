// The root of an OpenAPI 2.0 (Swagger 2.0) document. Filled by the document builder,
// written as JSON by OpenAPI.Json.Serializer.
#pragma once

#include <memory>
#include <string>

#include "rest/schema/Orvid.JSchema.Classes.h"
#include "rest/schema/openapi/OpenAPI.Classes.Info.h"
#include "rest/schema/openapi/OpenAPI.Classes.Path.h"

namespace OpenAPI {

// Owns its info, paths, definitions, tags, external docs, media type lists and security
// definitions (each but the info and paths created on first read). Parameters, Responses
// and Security are plain references that the document neither creates nor frees.
// One thread at a time.
class TDocument : public Sys::TObject {
  SYS_CLASS(TDocument)
  friend void RegisterOpenApiTypes();

 public:
  TDocument();
  ~TDocument() override;

  [[nodiscard]] const std::string& Swagger() const noexcept { return FSwagger; }
  void SetSwagger(std::string Value) { FSwagger = std::move(Value); }
  [[nodiscard]] TInfo& Info() const noexcept { return *FInfo; }
  [[nodiscard]] const std::string& Host() const noexcept { return FHost; }
  void SetHost(std::string Value) { FHost = std::move(Value); }
  [[nodiscard]] const std::string& BasePath() const noexcept { return FBasePath; }
  void SetBasePath(std::string Value) { FBasePath = std::move(Value); }
  [[nodiscard]] TTags& Tags();
  [[nodiscard]] TProtocols Schemes() const noexcept { return FSchemes; }
  void SetSchemes(TProtocols Value) noexcept { FSchemes = Value; }
  [[nodiscard]] TMimeTypes& Consumes() { return TMimeTypes::Return(FConsumes); }
  [[nodiscard]] TMimeTypes& Produces() { return TMimeTypes::Return(FProduces); }
  [[nodiscard]] TPaths& Paths() const noexcept { return *FPaths; }
  [[nodiscard]] TSecurityDefinitions& SecurityDefinitions();
  [[nodiscard]] Orvid::TJsonSchemaDefinitions& Definitions();
  [[nodiscard]] TParameters* Parameters() const noexcept { return FParameters; }
  void SetParameters(TParameters* Value) noexcept { FParameters = Value; }
  [[nodiscard]] TResponses* Responses() const noexcept { return FResponses; }
  void SetResponses(TResponses* Value) noexcept { FResponses = Value; }
  [[nodiscard]] TSecurityRequirements* Security() const noexcept { return FSecurity; }
  void SetSecurity(TSecurityRequirements* Value) noexcept { FSecurity = Value; }
  [[nodiscard]] TExternalDoc& ExternalDocs();
  void SetExternalDocs(std::unique_ptr<TExternalDoc> Value) { FExternalDocs = std::move(Value); }

  // A new path item under Path; an item already there is freed and replaced.
  TPathItem& AddPath(const std::string& Path);
  // A new tag appended to Tags.
  TTag& AddTag(std::string Name, std::string Description);

 private:
  std::string FSwagger = "2.0";
  std::unique_ptr<TInfo> FInfo;
  std::string FHost;
  std::string FBasePath;
  std::unique_ptr<TTags> FTags;
  TProtocols FSchemes;
  std::unique_ptr<TMimeTypes> FConsumes;
  std::unique_ptr<TMimeTypes> FProduces;
  std::unique_ptr<TPaths> FPaths;
  std::unique_ptr<TSecurityDefinitions> FSecurityDefinitions;
  std::unique_ptr<Orvid::TJsonSchemaDefinitions> FDefinitions;
  TParameters* FParameters = nullptr;          // borrowed, never set by the system
  TResponses* FResponses = nullptr;            // borrowed, never set by the system
  TSecurityRequirements* FSecurity = nullptr;  // borrowed, never set by the system
  std::unique_ptr<TExternalDoc> FExternalDocs;
};

}  // namespace OpenAPI
