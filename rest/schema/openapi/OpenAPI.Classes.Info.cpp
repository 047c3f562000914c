// The "info" object of an OpenAPI document.
#include "rest/schema/openapi/OpenAPI.Classes.Info.h"

namespace OpenAPI {

TInfo::TContact& TInfo::Contact() {
  if (!FContact) FContact = std::make_unique<TContact>();
  return *FContact;
}

TInfo::TLicense& TInfo::License() {
  if (!FLicense) FLicense = std::make_unique<TLicense>();
  return *FLicense;
}

}  // namespace OpenAPI
