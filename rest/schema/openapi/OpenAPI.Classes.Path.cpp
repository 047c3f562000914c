// Path items of the OpenAPI document model.
#include "rest/schema/openapi/OpenAPI.Classes.Path.h"

namespace OpenAPI {

TPathItem::TPathItem() = default;
TPathItem::~TPathItem() = default;

Sys::TObjectList<TParameter>& TPathItem::Parameters() {
  if (!FParameters) FParameters = std::make_unique<Sys::TObjectList<TParameter>>();
  return *FParameters;
}

TOperation* TPathItem::GetOperation(std::string_view Method) {
  if (Method == "POST") return &Post();
  if (Method == "GET") return &Get();
  if (Method == "PUT") return &Put();
  if (Method == "DELETE") return &Delete();
  if (Method == "OPTIONS") return &Options();
  if (Method == "HEAD") return &Head();
  if (Method == "PATCH") return &Patch();
  return nullptr;
}

}  // namespace OpenAPI
