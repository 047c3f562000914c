// The generator that generates nothing.
#include "orm/foundation/Corvane.Id.IdentifierGenerator.h"

namespace Corvane {

Sys::Variant TNoneGenerator::GenerateId(Sys::TObject*, ICommandPerformer*) { return Sys::Unassigned(); }

}  // namespace Corvane
