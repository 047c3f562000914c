// The process-wide registry of schema importers, keyed by dialect name (compared
// without regard to case). The ORM core's own Firebird importer is registered as
// "Firebird" when the registry is first reached; each importer unit of orm/schema
// registers its importer through its Register...SchemaImporter function, called during
// start-up. After start-up the registry is only read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orm/foundation/Corvane.Schema.Interfaces.h"
#include "platform/Sys.Text.h"

namespace Corvane {

class TSchemaImporterRegister {
 public:
  static TSchemaImporterRegister& GetInstance();

  // Registers Importer under SqlDialect; an importer registered before under that name
  // is replaced.
  void RegisterImporter(std::string_view SqlDialect, std::shared_ptr<ISchemaImporter> Importer);
  // The importer of that dialect; ESchemaImporterNotFound (naming the unit to add) when
  // none is registered.
  [[nodiscard]] std::shared_ptr<ISchemaImporter> GetImporter(std::string_view SqlDialect) const;

  TSchemaImporterRegister() = default;
  TSchemaImporterRegister(const TSchemaImporterRegister&) = delete;
  TSchemaImporterRegister& operator=(const TSchemaImporterRegister&) = delete;

 private:
  std::unordered_map<std::string, std::shared_ptr<ISchemaImporter>, Sys::TTextHash, Sys::TTextEqual> FImporters;
};

}  // namespace Corvane
