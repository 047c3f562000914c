// Writes an OpenAPI document as JSON through the framework's serializer over the
// OpenAPI converter registry (OpenAPI.Json.Converters).
#pragma once

#include <string>

#include "core/serialization/Trelk.Json.Serializer.h"
#include "rest/schema/openapi/OpenAPI.Document.h"

namespace OpenAPI {

// Owns its converter registry; one thread at a time. Usage:
//   TSerializer().Write(Sys::TValue::From(&Document), JsonWriter);
class TSerializer : public Trelk::TJsonSerializer {
 public:
  TSerializer();

  // The document as compact JSON text.
  [[nodiscard]] static std::string DocumentToJson(TDocument& Document);
};

}  // namespace OpenAPI
