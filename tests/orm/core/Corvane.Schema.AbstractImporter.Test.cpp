/*
 * Runs schema imports against a scripted connection whose catalog answers are canned row sets,
 * then checks the resulting TDatabaseMetadata. The importer passes connection and model to the
 * retriever, which empties the model and reads tables, columns, primary keys and foreign keys in
 * that order. Tests that need an error change one entry of the script before importing.
 */
#include "orm/core/Corvane.Schema.AbstractImporter.h"

#include <gtest/gtest.h>

#include "orm/core/SchemaTestConnection.h"
#include "orm/foundation/Corvane.Schema.Exceptions.h"

using namespace Corvane;
using CorvaneTest::TScriptedConnection;
using Sys::Variant;

namespace {

// A dialect whose catalog queries are the plain words below.
class TWordRetriever : public TSchemaRetriever {
 public:
  using TSchemaRetriever::TSchemaRetriever;
  // The order matters: columns attach to tables already read, and key rows name columns that must
  // already exist.
  void RetrieveDatabase() override {
    ClearDatabase();
    RetrieveTables("tables");
    // The callback fills in only the dialect's own details of a column; table and column names are
    // not its concern.
    RetrieveColumns("columns", [](TColumnMetadata& Column, const IDBResultSet& Row) {
      Column.DataType = AsString(Row.GetFieldValue("TYPE"));
      Column.Length = AsInteger(Row.GetFieldValue("SIZE"));
      Column.NotNull = AsBoolean(Row.GetFieldValue("REQUIRED"));
    });
    RetrievePrimaryKeys("primary keys");
    RetrieveForeignKeys("foreign keys");
  }
};

class TWordImporter : public TAbstractSchemaImporter {
 public:
  void GetDatabaseMetadata(const std::shared_ptr<IDBConnection>& Connection, TDatabaseMetadata& Database) override {
    Retrieve<TWordRetriever>(Connection, Database);
  }
};

const Variant N = Sys::Null();

// Each call builds a new connection, so a test can alter its script without affecting another. An
// entry holds the result's column names first, then its rows.
std::shared_ptr<TScriptedConnection> Catalog() {
  auto C = std::make_shared<TScriptedConnection>();
  C->Script["tables"] = {{"TABLE_NAME"}, {{"A"}, {"B"}}};
  // REQUIRED comes as true, false, 1 and null, so the import has to cope with each of these forms.
  C->Script["columns"] = {{"TABLE_NAME", "COLUMN_NAME", "TYPE", "SIZE", "REQUIRED"},
                          {{"A", "ID", "int", N, true},
                           {"A", "B_ID", "int", N, N},
                           {"A_VIEW", "ID", "int", N, N},  // a view: the tables query left it out
                           {"B", "ID", "varchar", 20, false},
                           {"B", "ID2", "varchar", 20, 1}}};
  C->Script["primary keys"] = {{"TABLE_NAME", "COLUMN_NAME"},
                               {{"A", "ID"}, {"A_VIEW", "ID"}, {"B", "ID"}, {"B", "ID2"}}};
  // Both rows carry the name FK1, but the second belongs to the skipped A_VIEW and must not add
  // its column to the key of A.
  C->Script["foreign keys"] = {
      {"CONSTRAINT_NAME", "FK_TABLE_NAME", "PK_TABLE_NAME", "FK_COLUMN_NAME", "PK_COLUMN_NAME"},
      {{"FK1", "A", "B", "B_ID", "ID"}, {"FK1", "A_VIEW", "B", "ID", "ID"}}};
  return C;
}

}  // namespace

TEST(SchemaRetriever, ConversionsAcceptADatabaseNull) {
  EXPECT_EQ(TSchemaRetriever::AsString(N), "");
  EXPECT_EQ(TSchemaRetriever::AsInteger(N), 0);
  EXPECT_FALSE(TSchemaRetriever::AsBoolean(N));
  EXPECT_EQ(TSchemaRetriever::AsString(Variant(int64_t(42))), "42");
  EXPECT_EQ(TSchemaRetriever::AsInteger(Variant("17")), 17);
  EXPECT_TRUE(TSchemaRetriever::AsBoolean(Variant(1)));
  // A LONGTEXT's length does not fit 32 bits.
  EXPECT_EQ(TSchemaRetriever::AsInteger(Variant(uint64_t(4294967295u))), 2147483647);
  // Values below the 32-bit range are clamped to its minimum. The minimum is written as a
  // subtraction because 2147483648 itself does not fit an int.
  EXPECT_EQ(TSchemaRetriever::AsInteger(Variant(int64_t(-5000000000))), -2147483647 - 1);
}

TEST(SchemaRetriever, ObjectsOfTablesLeftOutOfTheModelAreSkipped) {
  TDatabaseMetadata Database;
  TWordImporter().GetDatabaseMetadata(Catalog(), Database);
  // ASSERT rather than EXPECT, since the lines below index into the list and must not run if it is
  // shorter.
  ASSERT_EQ(Database.Tables.size(), 2u);
  const TTableMetadata& A = *Database.Tables[0];
  const TTableMetadata& B = *Database.Tables[1];
  ASSERT_EQ(A.Columns.size(), 2u);
  EXPECT_TRUE(A.Columns[0]->NotNull);
  EXPECT_FALSE(A.Columns[1]->NotNull);
  EXPECT_EQ(B.Columns[0]->Length, 20);
  EXPECT_EQ(A.IdColumns, (std::vector<std::string>{"ID"}));
  EXPECT_EQ(B.IdColumns, (std::vector<std::string>{"ID", "ID2"}));
  ASSERT_EQ(A.ForeignKeys.size(), 1u);
  EXPECT_EQ(A.ForeignKeys[0]->ToTable, "B");
  EXPECT_EQ(A.ForeignKeys[0]->FromColumns, (std::vector<std::string>{"B_ID"}));
}

TEST(SchemaRetriever, MissingColumnAndMissingTableRaise) {
  auto C = Catalog();
  // Table A is in the model but has no column CODE, so this raises, unlike a row whose own table
  // is absent, which is skipped.
  C->Script["primary keys"].Rows = {{"A", "CODE"}};
  TDatabaseMetadata Database;
  try {
    TWordImporter().GetDatabaseMetadata(C, Database);
    FAIL() << "no error";
  } catch (const EColumnMetadataNotFound& E) {
    EXPECT_STREQ(E.what(), "Column \"CODE\" not found in table metadata \"A\"");
  }

  C = Catalog();
  // The owning table A is known and only the referenced table is absent; such a key raises instead
  // of being skipped.
  C->Script["foreign keys"].Rows = {{"FK1", "A", "GONE", "B_ID", "ID"}};
  try {
    // Database still holds tables from the failed import; the retriever clears them before it
    // reads.
    TWordImporter().GetDatabaseMetadata(C, Database);
    FAIL() << "no error";
  } catch (const ETableMetadataNotFound& E) {
    EXPECT_STREQ(E.what(), "Table \"GONE\" not found in database metadata");
  }
}

TEST(SchemaRetriever, AFailingQueryPropagatesAndKeepsWhatWasRead) {
  auto C = Catalog();
  // Primary keys are the third query, so tables and columns are complete by the time it fails.
  C->FailingQuery = "primary keys";
  TDatabaseMetadata Database;
  // This table must be gone afterwards, which shows that the model is cleared even when the import
  // fails later.
  Database.AddTable("OLD");
  EXPECT_THROW(TWordImporter().GetDatabaseMetadata(C, Database), Sys::EInvalidOpException);
  ASSERT_EQ(Database.Tables.size(), 2u);
  EXPECT_EQ(Database.Tables[0]->Name, "A");
  EXPECT_EQ(Database.Tables[0]->Columns.size(), 2u);
  EXPECT_TRUE(Database.Tables[0]->IdColumns.empty());
}
