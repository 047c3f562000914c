// The OpenAPI serializer.
#include "rest/schema/openapi/OpenAPI.Json.Serializer.h"

#include "rest/schema/openapi/OpenAPI.Json.Converters.h"

namespace OpenAPI {

// Binds the framework's serializer to a new OpenAPI converter registry; DocumentToJson creates a
// temporary serializer for each call.
TSerializer::TSerializer() : Trelk::TJsonSerializer(std::make_unique<TOpenAPIJsonConverters>()) {}

std::string TSerializer::DocumentToJson(TDocument& Document) {
  return TSerializer().Write(Sys::TValue::From(&Document));
}

}  // namespace OpenAPI
