// The ElevateDB schema importer, registered as "ElevateDB": reads the database's
// Information system tables.
#pragma once

#include <string_view>

#include "orm/core/Corvane.Schema.AbstractImporter.h"

namespace Corvane {

class TElevateDBSchemaRetriever : public TSchemaRetriever {
 public:
  using TSchemaRetriever::TSchemaRetriever;
  void RetrieveDatabase() override;

  // Types one column: the type name as returned, the length of character and byte
  // types, and exact numbers as NUMERIC with their precision and scale.
  static void GetFieldDefinition(TColumnMetadata& Column, std::string_view TypeName, int32_t Size, int32_t Precision,
                                 int32_t Scale);
};

class TElevateDBSchemaImporter : public TRetrieverImporter<TElevateDBSchemaRetriever> {};

// Registers a TElevateDBSchemaImporter as "ElevateDB"; call once during start-up.
void RegisterElevateDBSchemaImporter();

}  // namespace Corvane
