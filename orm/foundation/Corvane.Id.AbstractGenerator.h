// Base of identifier generators: makes the id of a new entity before the insert, or reads
// it back from the database after it.
#pragma once

#include "platform/Sys.Variant.h"

namespace Sys {
class TObject;
}

namespace Corvane {

class ICommandPerformer;  // the object manager's performer of the insert that needs the id

class TAbstractGenerator {
 public:
  virtual ~TAbstractGenerator() = default;
  // The id of a new entity, or Empty when the database makes it.
  [[nodiscard]] virtual Sys::Variant GenerateId(Sys::TObject* Entity, ICommandPerformer* Performer) = 0;
  // The id the database gave the entity just inserted; Empty in the base.
  [[nodiscard]] virtual Sys::Variant RetrieveIdAfterInsert(Sys::TObject* Entity, ICommandPerformer* Performer);
};

}  // namespace Corvane
