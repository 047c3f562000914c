// Small types of the OpenAPI document model.
#include "rest/schema/openapi/OpenAPI.Types.h"

namespace OpenAPI {

TOpenAPIStrings& TOpenAPIStrings::Return(std::unique_ptr<TOpenAPIStrings>& List) {
  if (!List) List = std::make_unique<TOpenAPIStrings>();
  return *List;
}

std::string TFileSchema::GetType() const { return "file"; }

}  // namespace OpenAPI
