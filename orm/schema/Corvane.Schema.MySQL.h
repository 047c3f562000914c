// The MySQL (and MariaDB) schema importer, registered as "MySQL": reads the current
// database's INFORMATION_SCHEMA.
#pragma once

#include <string_view>

#include "orm/core/Corvane.Schema.AbstractImporter.h"

namespace Corvane {

class TMySQLSchemaRetriever : public TSchemaRetriever {
 public:
  using TSchemaRetriever::TSchemaRetriever;
  void RetrieveDatabase() override;

  // Types one column from the catalog's type name, size, precision and scale.
  static void GetFieldDefinition(TColumnMetadata& Column, std::string_view TypeName, int32_t Size, int32_t Precision,
                                 int32_t Scale);
};

class TMySQLSchemaImporter : public TRetrieverImporter<TMySQLSchemaRetriever> {};

// Registers a TMySQLSchemaImporter as "MySQL"; call once during start-up.
void RegisterMySQLSchemaImporter();

}  // namespace Corvane
