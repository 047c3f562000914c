// Base of identifier generators.
#include "orm/foundation/Corvane.Id.AbstractGenerator.h"

namespace Corvane {

Sys::Variant TAbstractGenerator::RetrieveIdAfterInsert(Sys::TObject*, ICommandPerformer*) { return Sys::Unassigned(); }

}  // namespace Corvane
