// Security requirements and scheme definitions.
#include "rest/schema/openapi/OpenAPI.Classes.Security.h"

namespace OpenAPI {

// Appends requirements that the list then owns, and creates a definition's scope dictionary when
// it is first asked for.
TSecurityRequirement& TSecurityRequirements::AddRequirement() {
  auto* Requirement = new TSecurityRequirement;
  Add(Requirement);
  return *Requirement;
}

TScopes& TSecurityDefinition::Scopes() {
  if (!FScopes) FScopes = std::make_unique<TScopes>();
  return *FScopes;
}

}  // namespace OpenAPI
