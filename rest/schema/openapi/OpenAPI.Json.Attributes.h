// The attributes that shape the JSON of the OpenAPI document model, and the registration
// of the model with reflection, which places them: every object of the model leaves out
// members that hold their default value and names its members in camel case.
#pragma once

#include <memory>

#include "core/serialization/Trelk.Json.Converters.h"

namespace OpenAPI {

// Leaves out members holding their type's default value (inclusion mode 1).
class OAJsonInclusionAttribute : public Trelk::JsonIncludeAttribute {
 public:
  OAJsonInclusionAttribute() : Trelk::JsonIncludeAttribute(Trelk::TInclusionMode::NonDefault) {}
};

// Camel-case member names: FBasePath -> basePath.
class OAJsonNamingAttribute : public Trelk::JsonNamingStrategyAttribute {
 public:
  OAJsonNamingAttribute() : Trelk::JsonNamingStrategyAttribute(std::make_shared<Trelk::TCamelCaseNamingStrategy>()) {}
};

// Registers the document model (enumerations with their JSON texts, the protocol set,
// classes with their members and attributes) and the schema classes. Idempotent; the
// OpenAPI converter registry calls it before first use.
void RegisterOpenApiTypes();

}  // namespace OpenAPI
