// TIdentifierGenerator, the base of every generator bound to an entity class, a mapping
// model and a SQL dialect, and TNoneGenerator, which generates nothing. Generators are
// created from a class reference (TIdentifierGeneratorClass) with the same three arguments.
#pragma once

#include <memory>
#include <string_view>

#include "orm/foundation/Corvane.Id.AbstractGenerator.h"
#include "platform/Sys.Value.h"

namespace Corvane {

class TMappingExplorer;
class ISQLGenerator;
class TIdentifierGenerator;

// A generator class: its name and its constructor.
struct TIdentifierGeneratorClassInfo {
  std::string_view Name;
  std::unique_ptr<TIdentifierGenerator> (*Create)(Sys::TClass AEntityClass, TMappingExplorer* AExplorer,
                                                  std::shared_ptr<ISQLGenerator> ASQLGenerator);
};
using TIdentifierGeneratorClass = const TIdentifierGeneratorClassInfo*;

// Holds its references for its whole life; one thread at a time.
class TIdentifierGenerator : public TAbstractGenerator {
 public:
  TIdentifierGenerator(Sys::TClass AEntityClass, TMappingExplorer* AExplorer,
                       std::shared_ptr<ISQLGenerator> ASQLGenerator)
      : FExplorer(AExplorer), FSQLGenerator(std::move(ASQLGenerator)), FEntityClass(AEntityClass) {}

  [[nodiscard]] TMappingExplorer* Explorer() const noexcept { return FExplorer; }
  [[nodiscard]] const std::shared_ptr<ISQLGenerator>& SQLGenerator() const noexcept { return FSQLGenerator; }
  [[nodiscard]] Sys::TClass EntityClass() const noexcept { return FEntityClass; }

 private:
  TMappingExplorer* FExplorer;                   // the model of the entity; not owned
  std::shared_ptr<ISQLGenerator> FSQLGenerator;  // the dialect of the target database
  Sys::TClass FEntityClass;
};

// The class reference of generator G, whose constructor takes the three arguments.
template <class G>
[[nodiscard]] TIdentifierGeneratorClass GeneratorClassOf(std::string_view Name) noexcept {
  static const TIdentifierGeneratorClassInfo Info{
      Name,
      [](Sys::TClass C, TMappingExplorer* E, std::shared_ptr<ISQLGenerator> S)
          -> std::unique_ptr<TIdentifierGenerator> { return std::make_unique<G>(C, E, std::move(S)); }};
  return &Info;
}

// Generates nothing: ids come from the application.
class TNoneGenerator : public TIdentifierGenerator {
 public:
  using TIdentifierGenerator::TIdentifierGenerator;
  [[nodiscard]] static TIdentifierGeneratorClass ClassType() noexcept {
    return GeneratorClassOf<TNoneGenerator>("TNoneGenerator");
  }
  [[nodiscard]] Sys::Variant GenerateId(Sys::TObject* Entity, ICommandPerformer* Performer) override;
};

}  // namespace Corvane
