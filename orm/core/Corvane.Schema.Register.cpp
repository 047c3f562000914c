/*
 * Hands out importers by dialect name from one shared map, which already holds the Firebird
 * importer when the first caller receives it.
 */
#include "orm/core/Corvane.Schema.Register.h"

#include "orm/core/Corvane.Schema.Firebird.h"
#include "orm/foundation/Corvane.Schema.Exceptions.h"
#include "platform/Sys.Exceptions.h"

namespace Corvane {

TSchemaImporterRegister& TSchemaImporterRegister::GetInstance() {
  // The registration runs inside the static's initializer, so it happens once even when first
  // calls coincide, and other threads wait until Firebird is in the map.
  static TSchemaImporterRegister& Instance = []() -> TSchemaImporterRegister& {
    static TSchemaImporterRegister Register;
    Register.RegisterImporter("Firebird", std::make_shared<TFirebirdSchemaImporter>());
    return Register;
  }();
  return Instance;
}

void TSchemaImporterRegister::RegisterImporter(std::string_view SqlDialect, std::shared_ptr<ISchemaImporter> Importer) {
  Sys::Assert(Importer != nullptr, "RegisterImporter needs an importer");
  FImporters.insert_or_assign(std::string(SqlDialect), std::move(Importer));
}

std::shared_ptr<ISchemaImporter> TSchemaImporterRegister::GetImporter(std::string_view SqlDialect) const {
  auto It = FImporters.find(SqlDialect);
  if (It == FImporters.end()) throw ESchemaImporterNotFound(SqlDialect);
  return It->second;
}

}  // namespace Corvane
