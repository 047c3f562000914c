// The Oracle schema importer, registered as "Oracle": reads the dictionary views of the
// connected user, sequences included. Tables in the recycle bin and names holding "$"
// are left out.
#pragma once

#include <string_view>

#include "orm/core/Corvane.Schema.AbstractImporter.h"

namespace Corvane {

class TOracleSchemaRetriever : public TSchemaRetriever {
 public:
  using TSchemaRetriever::TSchemaRetriever;
  void RetrieveDatabase() override;

  // Types one column: the type name as the catalog returns it, with the length of
  // sized types or the precision and scale of exact numbers.
  static void GetFieldDefinition(TColumnMetadata& Column, std::string_view TypeName, int32_t Size, int32_t Precision,
                                 int32_t Scale);
};

class TOracleSchemaImporter : public TRetrieverImporter<TOracleSchemaRetriever> {};

// Registers a TOracleSchemaImporter as "Oracle"; call once during start-up.
void RegisterOracleSchemaImporter();

}  // namespace Corvane
