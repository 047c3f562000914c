// The ORM core's identifier generators named by the mapping: database identity or
// sequence, and time-ordered GUIDs. The object manager drives them through its performer.
#pragma once

#include "orm/foundation/Corvane.Id.IdentifierGenerator.h"

namespace Corvane {

// The database makes the id: an identity column, or the class's sequence read before the
// insert. Both steps run through the object manager's performer.
class TIdentityOrSequenceGenerator : public TIdentifierGenerator {
 public:
  using TIdentifierGenerator::TIdentifierGenerator;
  [[nodiscard]] static TIdentifierGeneratorClass ClassType() noexcept {
    return GeneratorClassOf<TIdentityOrSequenceGenerator>("TIdentityOrSequenceGenerator");
  }
  // Empty: the performer reads the sequence or the identity for this generator.
  [[nodiscard]] Sys::Variant GenerateId(Sys::TObject* Entity, ICommandPerformer* Performer) override;
};

// A new GUID whose leading bytes carry the clock, so that keys are inserted in order.
class TSmartGuidGenerator : public TIdentifierGenerator {
 public:
  using TIdentifierGenerator::TIdentifierGenerator;
  [[nodiscard]] static TIdentifierGeneratorClass ClassType() noexcept {
    return GeneratorClassOf<TSmartGuidGenerator>("TSmartGuidGenerator");
  }
  [[nodiscard]] Sys::Variant GenerateId(Sys::TObject* Entity, ICommandPerformer* Performer) override;
};

}  // namespace Corvane
