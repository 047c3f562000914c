/*
 * Checks the exact texts of three schema exceptions and their place in the hierarchy, asked by
 * class name through InheritsFrom. A missing importer is an EOPFBaseException but not an
 * EOPFInternalError, whereas missing table or column metadata is an internal error.
 */
#include "orm/foundation/Corvane.Schema.Exceptions.h"

#include <gtest/gtest.h>

using namespace Corvane;

TEST(SchemaExceptions, MessagesAndBases) {
  ESchemaImporterNotFound NotFound("DB2");
  EXPECT_STREQ(NotFound.what(),
               "There is no Schema Importer registered for SQL dialect \"DB2\".\r\n"
               "Add unit Corvane.Schema.XXX to your project, where XXX is the SQL dialect you want to use");
  EXPECT_TRUE(NotFound.InheritsFrom("EOPFBaseException"));
  EXPECT_FALSE(NotFound.InheritsFrom("EOPFInternalError"));

  // The second argument leaves no trace in the expected message.
  ETableMetadataNotFound NoTable("CUSTOMER", "ignored context");
  EXPECT_STREQ(NoTable.what(), "Table \"CUSTOMER\" not found in database metadata");
  EXPECT_TRUE(NoTable.InheritsFrom("EOPFInternalError"));

  EColumnMetadataNotFound NoColumn("ID", "CUSTOMER");
  EXPECT_STREQ(NoColumn.what(), "Column \"ID\" not found in table metadata \"CUSTOMER\"");
  EXPECT_TRUE(NoColumn.InheritsFrom("EOPFInternalError"));
  EXPECT_EQ(NoColumn.ClassName(), "EColumnMetadataNotFound");
}
