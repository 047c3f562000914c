// Shared classes of the OpenAPI 2.0 document model: external documentation, tags, media
// type lists, headers and responses. Containers are created by their getters on first
// read and freed by their owner; lists and dictionaries own their elements.
#pragma once

#include <memory>
#include <string>

#include "core/Trelk.Collections.h"
#include "platform/Sys.Collections.h"
#include "rest/schema/Orvid.JSchema.Classes.h"
#include "rest/schema/openapi/OpenAPI.Types.h"

namespace OpenAPI {

class TExternalDoc : public Sys::TObject {
  SYS_CLASS(TExternalDoc)
  friend void RegisterOpenApiTypes();

 public:
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  [[nodiscard]] const std::string& Url() const noexcept { return FUrl; }
  void SetUrl(std::string Value) { FUrl = std::move(Value); }

 private:
  std::string FDescription;
  std::string FUrl;
};

class TTag : public Sys::TObject {
  SYS_CLASS(TTag)
  friend void RegisterOpenApiTypes();

 public:
  TTag() = default;
  TTag(std::string Name, std::string Description) : FName(std::move(Name)), FDescription(std::move(Description)) {}

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  // Created on first read; owned.
  [[nodiscard]] TExternalDoc& ExternalDocs();
  void SetExternalDocs(std::unique_ptr<TExternalDoc> Value) { FExternalDocs = std::move(Value); }

 private:
  std::string FName;
  std::string FDescription;
  std::unique_ptr<TExternalDoc> FExternalDocs;
};

class TTags : public Sys::TObjectList<TTag> {
  SYS_CLASS(TTags)
};

// Media types ("application/json", ...).
class TMimeTypes : public Sys::TList<std::string> {
  SYS_CLASS(TMimeTypes)

 public:
  // Clears the list, then appends every text of Source.
  void Assign(const Sys::TList<std::string>& Source);
  // The list in List, created there first when List is empty.
  static TMimeTypes& Return(std::unique_ptr<TMimeTypes>& List);
};

// Response headers: schemas by header name, owned.
class THeaders : public Sys::TObject, public Trelk::TOrderedObjectDictionary<std::string, Orvid::TJsonSchema*> {
  SYS_CLASS(THeaders)
};

class TResponse : public Sys::TObject {
  SYS_CLASS(TResponse)
  friend void RegisterOpenApiTypes();

 public:
  TResponse() = default;
  // Takes the schema over (nullptr: a response without body).
  TResponse(std::string Description, std::unique_ptr<Orvid::TJsonSchema> Schema)
      : FDescription(std::move(Description)), FSchema(std::move(Schema)) {}

  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  // Borrowed; the response owns it.
  [[nodiscard]] Orvid::TJsonSchema* Schema() const noexcept { return FSchema.get(); }
  // Created on first read; owned.
  [[nodiscard]] THeaders& Headers();

  // The definition name when the schema is a name reference, else "".
  [[nodiscard]] std::string Definition() const;
  // A non-empty name makes the schema refer to that definition (TOpenAPIUtils::SetNameReference).
  void SetDefinition(const std::string& Name);
  // The additional-property schema of an object schema; nullptr for any other schema.
  [[nodiscard]] Orvid::TJsonSchema* AdditionalProperties() const;
  // The schema must be an object schema; it takes Value over.
  void SetAdditionalProperties(Orvid::TJsonSchema* Value);

 private:
  std::string FDescription;
  std::unique_ptr<Orvid::TJsonSchema> FSchema;
  std::unique_ptr<THeaders> FHeaders;
};

// Responses by status code text ("200", "404", ...), owned.
class TResponses : public Sys::TObject, public Trelk::TOrderedObjectDictionary<std::string, TResponse*> {
  SYS_CLASS(TResponses)
};

}  // namespace OpenAPI
