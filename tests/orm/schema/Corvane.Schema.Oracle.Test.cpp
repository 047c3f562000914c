/*
 * Runs the Oracle schema importer against a scripted connection that answers seven dictionary
 * queries with canned rows, each stored under its full SQL text. The rows deliberately include
 * objects that the table list leaves out, so the test shows that columns, keys and indexes are
 * attached to listed tables and otherwise dropped. A second test empties the sequence result to
 * check that old entries are cleared even when nothing replaces them. Changing a query in the
 * importer requires the same change to its key here.
 */
#include "orm/schema/Corvane.Schema.Oracle.h"

#include <gtest/gtest.h>

#include "orm/core/Corvane.Schema.Register.h"
#include "orm/schema/ExpectedColumns.h"
#include "orm/core/SchemaTestConnection.h"

using namespace Corvane;
using CorvaneTest::TScriptedConnection;
using Sys::Variant;

namespace {

// Short name for a database null, used where a dictionary column does not apply to the type.
const Variant N = Sys::Null();

// The dictionary of a user with two tables, a view, a dropped table still in the
// recycle bin (its columns and index remain in the dictionary) and one sequence.
std::shared_ptr<TScriptedConnection> OracleCatalog() {
  auto C = std::make_shared<TScriptedConnection>();
  // This list decides what gets imported. The recycled table and the view are absent from it, yet
  // they turn up in the results of later queries.
  C->Script
      ["SELECT T.TABLE_NAME FROM USER_TABLES T WHERE T.DROPPED <> 'YES' AND NOT (T.TABLE_NAME LIKE '%$%') ORDER BY "
       "T.TABLE_NAME"] = {{"TABLE_NAME"}, {{"CUSTOMER"}, {"ORDERS"}}};
  // This query has no filter on the table, so it also returns rows for BIN$q7Lx0A==$0 and
  // CUSTOMER_VIEW. The importer has to skip them without failing and without creating tables for
  // them.
  C->Script
      ["SELECT C.TABLE_NAME, C.COLUMN_NAME, C.DATA_TYPE, C.CHAR_COL_DECL_LENGTH, C.DATA_PRECISION, C.DATA_SCALE, "
       "C.NULLABLE FROM USER_TAB_COLS C ORDER BY C.TABLE_NAME, C.COLUMN_ID"] = {
      {"TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "CHAR_COL_DECL_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE"},
      {{"BIN$q7Lx0A==$0", "ID", "NUMBER", N, 10, 0, "N"},
       {"CUSTOMER", "ID", "NUMBER", N, 10, 0, "N"},
       {"CUSTOMER", "NAME", "NVARCHAR2", 40, N, N, "Y"},
       {"CUSTOMER", "CODE", "CHAR", 3, N, N, "N"},
       {"CUSTOMER", "BALANCE", "NUMBER", N, N, N, "Y"},
       {"CUSTOMER", "BORN", "DATE", N, N, N, "Y"},
       {"CUSTOMER", "PHOTO", "BLOB", N, N, N, "Y"},
       {"CUSTOMER_VIEW", "ID", "NUMBER", N, 10, 0, "N"},
       {"ORDERS", "ID", "NUMBER", N, 10, 0, "N"},
       {"ORDERS", "CUSTOMER_ID", "NUMBER", N, 10, 0, "Y"},
       {"ORDERS", "RATE", "float", N, 126, N, "Y"}}};
  // The first row belongs to the recycled table, so a primary key without a matching table must be
  // passed over as well.
  C->Script
      ["SELECT CO.TABLE_NAME, CO.CONSTRAINT_NAME, CC.COLUMN_NAME, CC.POSITION FROM USER_CONSTRAINTS CO INNER JOIN "
       "USER_CONS_COLUMNS CC ON (CO.CONSTRAINT_NAME = CC.CONSTRAINT_NAME AND CO.OWNER = CC.OWNER AND CO.TABLE_NAME = "
       "CC.TABLE_NAME) WHERE CO.CONSTRAINT_TYPE='P' ORDER BY CO.TABLE_NAME, CO.CONSTRAINT_NAME, CC.POSITION"] = {
      {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "POSITION"},
      {{"BIN$q7Lx0A==$0", "BIN$pk==$0", "ID", 1},
       {"CUSTOMER", "PK_CUSTOMER", "ID", 1},
       {"ORDERS", "PK_ORDERS", "ID", 1}}};
  // Two rows with one constraint name form a single unique key, ordered by POSITION: CODE, then
  // NAME.
  C->Script
      ["SELECT CO.TABLE_NAME, CO.CONSTRAINT_NAME, CC.COLUMN_NAME, CC.POSITION FROM USER_CONSTRAINTS CO INNER JOIN "
       "USER_CONS_COLUMNS CC ON (CO.CONSTRAINT_NAME = CC.CONSTRAINT_NAME AND CO.OWNER = CC.OWNER AND CO.TABLE_NAME = "
       "CC.TABLE_NAME) WHERE CO.CONSTRAINT_TYPE='U' ORDER BY CO.TABLE_NAME, CO.CONSTRAINT_NAME, CC.POSITION"] = {
      {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "POSITION"},
      {{"CUSTOMER", "UK_CUSTOMER", "CODE", 1}, {"CUSTOMER", "UK_CUSTOMER", "NAME", 2}}};
  // The recycled table's index comes first, so the importer has to move past an unknown table and
  // still pick up the index on ORDERS.
  C->Script
      ["SELECT IX.TABLE_NAME, IX.INDEX_NAME, IC.COLUMN_NAME FROM USER_INDEXES IX INNER JOIN USER_IND_COLUMNS IC ON   "
       "(IX.TABLE_NAME = IC.TABLE_NAME AND IX.INDEX_NAME = IC.INDEX_NAME) WHERE IX.UNIQUENESS <> 'UNIQUE'ORDER BY "
       "IX.TABLE_NAME, IX.INDEX_NAME, IC.COLUMN_POSITION"] = {
      {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME"},
      {{"BIN$q7Lx0A==$0", "BIN$ix==$0", "ID"}, {"ORDERS", "IX_ORDERS_CUSTOMER", "CUSTOMER_ID"}}};
  // One row per column pair. Rows are ordered by constraint name rather than by table, so the
  // owning table has to be taken from FK_TABLE_NAME.
  C->Script
      ["SELECT C.CONSTRAINT_NAME, C.TABLE_NAME AS FK_TABLE_NAME, Cpar.TABLE_NAME AS PK_TABLE_NAME, "
       "C.R_CONSTRAINT_NAME, F.COLUMN_NAME AS FK_COLUMN_NAME, Fpar.COLUMN_NAME AS PK_COLUMN_NAME FROM USER_CONSTRAINTS "
       "C INNER JOIN USER_CONSTRAINTS Cpar ON (C.R_OWNER = Cpar.OWNER AND C.R_CONSTRAINT_NAME = Cpar.CONSTRAINT_NAME) "
       "INNER JOIN USER_CONS_COLUMNS F ON (C.OWNER = F.OWNER AND C.CONSTRAINT_NAME = F.CONSTRAINT_NAME) INNER JOIN "
       "USER_CONS_COLUMNS Fpar ON (C.R_OWNER = Fpar.OWNER AND C.R_CONSTRAINT_NAME = Fpar.CONSTRAINT_NAME) WHERE "
       "C.CONSTRAINT_TYPE='R' AND F.POSITION = Fpar.POSITION ORDER BY C.CONSTRAINT_NAME, F.POSITION, Fpar.POSITION"] = {
      {"CONSTRAINT_NAME", "FK_TABLE_NAME", "PK_TABLE_NAME", "R_CONSTRAINT_NAME", "FK_COLUMN_NAME", "PK_COLUMN_NAME"},
      {{"FK_ORDERS_CUSTOMER", "ORDERS", "CUSTOMER", "PK_CUSTOMER", "CUSTOMER_ID", "ID"}}};
  C->Script["SELECT SEQUENCE_NAME FROM USER_SEQUENCES ORDER BY SEQUENCE_NAME"] = {{"SEQUENCE_NAME"}, {{"SEQ_ORDERS"}}};
  return C;
}

}  // namespace

// Full import through the register, covering each kind of object the scripted dictionary holds.
TEST(OracleSchemaImporter, ImportsTheUsersTablesKeysIndexesAndSequences) {
  RegisterOracleSchemaImporter();
  auto Connection = OracleCatalog();
  TDatabaseMetadata Database;
  Database.AddTable("STALE");  // cleared first
  // The register finds the importer by dialect name, which works because of the registration call
  // at the top of the test.
  TSchemaImporterRegister::GetInstance().GetImporter("Oracle")->GetDatabaseMetadata(Connection, Database);

  // Exactly the two listed tables: STALE was cleared, and neither the recycled table nor the view
  // was added.
  ASSERT_EQ(Database.Tables.size(), 2u);
  const TTableMetadata& Customer = *Database.Tables[0];
  const TTableMetadata& Orders = *Database.Tables[1];
  EXPECT_EQ(Customer.Name, "CUSTOMER");
  // Oracle columns are never auto-generated.
  const CorvaneTest::TExpectedColumn Expected[] = {
      {"ID", "NUMBER", 0, 10, 0, true, false}, {"NAME", "NVARCHAR2", 40, 0, 0, false, false},
      {"CODE", "CHAR", 3, 0, 0, true, false},  {"BALANCE", "NUMBER", 0, 0, 0, false, false},  // null precision, scale
      {"BORN", "DATE", 0, 0, 0, false, false}, {"PHOTO", "BLOB", 0, 0, 0, false, false},
  };
  CorvaneTest::ExpectColumns(Customer, Expected);
  // The type name keeps the catalog's letter case and is compared without regard to it.
  EXPECT_EQ(Orders.Columns[2]->DataType, "float");
  // The precision is kept for float even though its scale is null in the catalog.
  EXPECT_EQ(Orders.Columns[2]->Precision, 126);

  EXPECT_EQ(Customer.IdColumns, (std::vector<std::string>{"ID"}));
  ASSERT_EQ(Customer.UniqueKeys.size(), 1u);
  EXPECT_EQ(Customer.UniqueKeys[0]->Name, "UK_CUSTOMER");
  EXPECT_EQ(Customer.UniqueKeys[0]->Columns, (std::vector<std::string>{"CODE", "NAME"}));
  // The unique key must not appear a second time as a plain index.
  EXPECT_TRUE(Customer.Indexes.empty());
  ASSERT_EQ(Orders.Indexes.size(), 1u);
  EXPECT_EQ(Orders.Indexes[0]->Name, "IX_ORDERS_CUSTOMER");
  EXPECT_FALSE(Orders.Indexes[0]->Unique);
  ASSERT_EQ(Orders.ForeignKeys.size(), 1u);
  const TForeignKeyMetadata& Key = *Orders.ForeignKeys[0];
  EXPECT_EQ(Key.Name, "FK_ORDERS_CUSTOMER");
  EXPECT_EQ(Key.ToTable, "CUSTOMER");
  EXPECT_EQ(Key.FromColumns, (std::vector<std::string>{"CUSTOMER_ID"}));
  EXPECT_EQ(Key.ToColumns, (std::vector<std::string>{"ID"}));

  ASSERT_EQ(Database.Sequences.size(), 1u);
  EXPECT_EQ(Database.Sequences[0]->Name, "SEQ_ORDERS");
  // Sequences come last.
  EXPECT_EQ(Connection->Queries.back(), "SELECT SEQUENCE_NAME FROM USER_SEQUENCES ORDER BY SEQUENCE_NAME");
  // Seven scripted statements and seven queries, so no statement is repeated per table.
  EXPECT_EQ(Connection->Queries.size(), 7u);
}

// The import has to succeed when the user owns no sequences, and must not leave earlier ones
// behind.
TEST(OracleSchemaImporter, NoSequencesLeaveTheListEmpty) {
  auto Connection = OracleCatalog();
  // Removes the rows but keeps the entry and its column name, so the query is still answered, with
  // an empty result.
  Connection->Script["SELECT SEQUENCE_NAME FROM USER_SEQUENCES ORDER BY SEQUENCE_NAME"].Rows.clear();
  TDatabaseMetadata Database;
  // A leftover from an earlier import. With no new sequence rows to overwrite it, it disappears
  // only if the importer clears the list.
  Database.AddSequence("STALE");
  // The importer is created directly here, so this test does not depend on registration or on the
  // other test having run.
  TOracleSchemaImporter().GetDatabaseMetadata(Connection, Database);
  EXPECT_TRUE(Database.Sequences.empty());
  // The rest of the import is unaffected by the empty sequence result.
  EXPECT_EQ(Database.Tables.size(), 2u);
}
