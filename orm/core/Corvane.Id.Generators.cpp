// The ORM core's identifier generators.
#include "orm/core/Corvane.Id.Generators.h"

#include "orm/foundation/Corvane.Global.Utils.h"

namespace Corvane {

// Supplies ids without consulting the entity or performer: one generator leaves the id unassigned,
// the other makes a new sequential GUID in binary order.
Sys::Variant TIdentityOrSequenceGenerator::GenerateId(Sys::TObject*, ICommandPerformer*) { return Sys::Unassigned(); }

Sys::Variant TSmartGuidGenerator::GenerateId(Sys::TObject*, ICommandPerformer*) {
  return TUtils::GuidToVariant(TUtils::NewSequentialGuid(TSequentialGuidMode::SequentialAsBinary));
}

}  // namespace Corvane
