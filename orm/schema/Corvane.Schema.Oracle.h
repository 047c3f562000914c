// The Oracle schema importer, registered as "Oracle": reads the dictionary views of the
// connected user, sequences included. Tables in the recycle bin and names holding "$"
// are left out.
#pragma once

#include <memory>
#include <string_view>

#include "orm/core/Corvane.Schema.AbstractImporter.h"

namespace Corvane {

class TOracleSchemaRetriever : public TSchemaRetriever {
 public:
  TOracleSchemaRetriever(std::shared_ptr<IDBConnection> AConnection, TDatabaseMetadata& ADatabase)
      : TSchemaRetriever(std::move(AConnection), ADatabase) {}
  void RetrieveDatabase() override;

  // Types one column: the type name as the catalog returns it, with the length of
  // sized types or the precision and scale of exact numbers.
  static void GetFieldDefinition(TColumnMetadata& Column, std::string_view TypeName, int32_t Size,
                                 int32_t Precision, int32_t Scale);

 protected:
  void GetTables();
  void GetColumns();
  void GetPrimaryKeys();
  void GetUniqueKeys();
  void GetDBIndexes();
  void GetForeignKeys();
  void GetSequences();
};

class TOracleSchemaImporter : public TAbstractSchemaImporter {
 public:
  void GetDatabaseMetadata(const std::shared_ptr<IDBConnection>& Connection, TDatabaseMetadata& Database) override;
};

// Registers a TOracleSchemaImporter as "Oracle"; call once during start-up.
void RegisterOracleSchemaImporter();

}  // namespace Corvane
