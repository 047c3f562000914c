// Errors of schema import (defined here in full: the ORM core raises them): no importer for a dialect, and a table or
// column that the database model does not hold.
#pragma once

#include <string_view>

#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

SYS_DECLARE_EXCEPTION_MSG(ESchemaImporterNotFound, EOPFBaseException,
                          "There is no Schema Importer registered for SQL dialect \"%s\".\r\n"
                          "Add unit Corvane.Schema.XXX to your project, where XXX is the SQL dialect you want to use");

// The second text (the context of the look-up) is kept out of the message.
class ETableMetadataNotFound : public EOPFInternalError {
  SYS_EXCEPTION_CLASS(ETableMetadataNotFound, EOPFInternalError)
  ETableMetadataNotFound(std::string_view TableName, std::string_view /*Context*/)
      : EOPFInternalError("Table \"%s\" not found in database metadata", TableName) {}
};

class EColumnMetadataNotFound : public EOPFInternalError {
  SYS_EXCEPTION_CLASS(EColumnMetadataNotFound, EOPFInternalError)
  EColumnMetadataNotFound(std::string_view ColumnName, std::string_view TableName)
      : EOPFInternalError("Column \"%s\" not found in table metadata \"%s\"", ColumnName, TableName) {}
};

}  // namespace Corvane
