// Security of an OpenAPI document: scheme definitions and the requirements that name
// them with their scopes.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "core/Trelk.Collections.h"
#include "platform/Sys.Collections.h"
#include "rest/schema/openapi/OpenAPI.Types.h"

namespace OpenAPI {

// The scopes a requirement asks of one scheme.
class TScopeNames : public Sys::TList<std::string> {
  SYS_CLASS(TScopeNames)

 public:
  TScopeNames() = default;
  TScopeNames(std::initializer_list<std::string> Names) : Sys::TList<std::string>(Names) {}
};

// Scope names by scheme name, owned.
class TSecurityRequirement : public Sys::TObject, public Trelk::TOrderedObjectDictionary<std::string, TScopeNames*> {
  SYS_CLASS(TSecurityRequirement)
};

class TSecurityRequirements : public Sys::TObjectList<TSecurityRequirement> {
  SYS_CLASS(TSecurityRequirements)

 public:
  // Appends a new empty requirement and returns it.
  TSecurityRequirement& AddRequirement();
};

// Descriptions by scope name.
class TScopes : public Sys::TObject, public Trelk::TOrderedDictionary<std::string, std::string> {
  SYS_CLASS(TScopes)
};

class TSecurityDefinition : public Sys::TObject {
  SYS_CLASS(TSecurityDefinition)
  friend void RegisterOpenApiTypes();

 public:
  [[nodiscard]] TSecuritySchemeType Type() const noexcept { return FType; }
  void SetType(TSecuritySchemeType Value) noexcept { FType = Value; }
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  [[nodiscard]] TLocation In() const noexcept { return FIn; }
  void SetIn(TLocation Value) noexcept { FIn = Value; }
  [[nodiscard]] const std::string& AuthorizationUrl() const noexcept { return FAuthorizationUrl; }
  void SetAuthorizationUrl(std::string Value) { FAuthorizationUrl = std::move(Value); }
  [[nodiscard]] const std::string& TokenUrl() const noexcept { return FTokenUrl; }
  void SetTokenUrl(std::string Value) { FTokenUrl = std::move(Value); }
  [[nodiscard]] TSecurityFlow Flow() const noexcept { return FFlow; }
  void SetFlow(TSecurityFlow Value) noexcept { FFlow = Value; }
  // Created on first read; owned.
  [[nodiscard]] TScopes& Scopes();

 private:
  TSecuritySchemeType FType = TSecuritySchemeType::Basic;  // written also when Basic
  std::string FName;
  std::string FDescription;
  TLocation FIn = TLocation::Body;
  std::string FAuthorizationUrl;
  std::string FTokenUrl;
  TSecurityFlow FFlow = TSecurityFlow::None;
  std::unique_ptr<TScopes> FScopes;
};

// Security schemes by name, owned.
class TSecurityDefinitions : public Sys::TObject,
                             public Trelk::TOrderedObjectDictionary<std::string, TSecurityDefinition*> {
  SYS_CLASS(TSecurityDefinitions)
};

}  // namespace OpenAPI
