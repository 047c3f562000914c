// The ElevateDB schema importer, registered as "ElevateDB": reads the database's
// Information system tables.
#pragma once

#include <memory>
#include <string_view>

#include "orm/core/Corvane.Schema.AbstractImporter.h"

namespace Corvane {

class TElevateDBSchemaRetriever : public TSchemaRetriever {
 public:
  TElevateDBSchemaRetriever(std::shared_ptr<IDBConnection> AConnection, TDatabaseMetadata& ADatabase)
      : TSchemaRetriever(std::move(AConnection), ADatabase) {}
  void RetrieveDatabase() override;

  // Types one column: the type name as returned, the length of character and byte
  // types, and exact numbers as NUMERIC with their precision and scale.
  static void GetFieldDefinition(TColumnMetadata& Column, std::string_view TypeName, int32_t Size,
                                 int32_t Precision, int32_t Scale);

 protected:
  void GetTables();
  void GetColumns();
  void GetPrimaryKeys();
  void GetUniqueKeys();
  void GetDBIndexes();
  void GetForeignKeys();
};

class TElevateDBSchemaImporter : public TAbstractSchemaImporter {
 public:
  void GetDatabaseMetadata(const std::shared_ptr<IDBConnection>& Connection, TDatabaseMetadata& Database) override;
};

// Registers a TElevateDBSchemaImporter as "ElevateDB"; call once during start-up.
void RegisterElevateDBSchemaImporter();

}  // namespace Corvane
