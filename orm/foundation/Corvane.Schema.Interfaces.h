// The contract of a schema importer: reads the catalog of a live database into a
// database model. Importers are kept by dialect name in TSchemaImporterRegister.
#pragma once

#include <memory>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Sql.Metadata.h"

namespace Corvane {

class ISchemaImporter {
 public:
  virtual ~ISchemaImporter() = default;
  // Fills Database (cleared first) from the catalog Connection sees. Errors of the
  // connection or of a catalog query propagate; Database keeps what was read before.
  virtual void GetDatabaseMetadata(const std::shared_ptr<IDBConnection>& Connection, TDatabaseMetadata& Database) = 0;
};

}  // namespace Corvane
