/*
 * Runs the ElevateDB schema importer against a scripted connection instead of a server. The
 * catalog function stores a canned result set under the full text of each SQL statement, the
 * importer fills a TDatabaseMetadata from those rows, and the test compares the result. Because
 * the statements are the lookup keys, changing an importer query means changing its key here too.
 */
#include "orm/schema/Corvane.Schema.ElevateDB.h"

#include <gtest/gtest.h>

#include "orm/core/Corvane.Schema.Register.h"
#include "orm/schema/ExpectedColumns.h"
#include "orm/core/SchemaTestConnection.h"

using namespace Corvane;
using CorvaneTest::TScriptedConnection;
using Sys::Variant;

namespace {

// Short name for a database null, to keep the row tables below readable.
const Variant N = Sys::Null();

// Builds a catalog of two tables, with one result set for each of the six statements. Each entry
// lists the column names first and then the rows, whose values must follow the same order.
std::shared_ptr<TScriptedConnection> ElevateDBCatalog() {
  auto C = std::make_shared<TScriptedConnection>();
  C->Script["SELECT Name as TABLE_NAME FROM Information.Tables ORDER BY Name"] = {{"TABLE_NAME"},
                                                                                  {{"Invoice"}, {"Item"}}};
  // The rows cover the combinations of Generated and Identity: both true, either one alone, and
  // neither. They also mix letter case in type names and leave lengths, precisions or flags null
  // where the importer has to supply a default.
  C->Script
      ["SELECT TableName as TABLE_NAME, Name as COLUMN_NAME, \"Type\", \"Length\", Precision, Scale, Nullable, "
       "Generated, Identity FROM Information.TableColumns ORDER BY TableName, OrdinalPos"] = {
      {"TABLE_NAME", "COLUMN_NAME", "Type", "Length", "Precision", "Scale", "Nullable", "Generated", "Identity"},
      {{"Invoice", "Id", "INTEGER", N, N, N, false, true, true},
       {"Invoice", "Total", "DECIMAL", N, 12, 4, true, false, true},  // Identity without Generated
       {"Invoice", "Code", "VarChar", 40, N, N, false, false, false},
       {"Invoice", "Stamp", "TIMESTAMP", N, N, N, true, true, false},  // generated, not identity
       {"Invoice", "Raw", "VARBYTE", 16, N, N, N, N, N},               // nulls read as False
       {"Item", "Id", "INTEGER", N, N, N, false, true, true},
       {"Item", "InvoiceId", "INTEGER", N, N, N, false, false, false},
       {"Item", "Price", "numeric", N, 8, 2, true, false, false}}};
  // Item has a two-column key with InvoiceId before Id, the reverse of its column order, so a key
  // built from column positions would be caught.
  C->Script
      ["SELECT I.TableName as TABLE_NAME, C.ColumnName as COLUMN_NAME FROM Information.Indexes I, "
       "Information.IndexColumns C WHERE I.TableName = C.TableName AND I.Name = C.IndexName AND I.Type = 'Primary Key' "
       "ORDER BY I.TableName, I.Name, C.OrdinalPos"] = {{"TABLE_NAME", "COLUMN_NAME"},
                                                        {{"Invoice", "Id"}, {"Item", "InvoiceId"}, {"Item", "Id"}}};
  C->Script
      ["SELECT C.TableName as TABLE_NAME, C.Name as CONSTRAINT_NAME, CC.ColumnName as COLUMN_NAME FROM "
       "Information.Constraints C INNER JOIN Information.ConstraintColumns CC ON C.TableName = CC.TableName AND C.Name "
       "= CC.ConstraintName WHERE (C.Type = 'Unique') ORDER BY C.TableName, C.Name, CC.OrdinalPos"] = {
      {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"}, {{"Invoice", "UniqueCode", "Code"}}};
  // Two rows share the index name ByStamp and must be merged into one index with two columns, in
  // row order.
  C->Script
      ["SELECT I.TableName as TABLE_NAME, I.Name as INDEX_NAME, IC.ColumnName as COLUMN_NAME FROM Information.Indexes "
       "I, Information.IndexColumns IC WHERE I.TableName = IC.TableName AND I.Name = IC.IndexName AND (I.Type = "
       "'Index') ORDER BY I.TableName, I.Name, IC.OrdinalPos"] = {
      {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME"}, {{"Invoice", "ByStamp", "Stamp"}, {"Invoice", "ByStamp", "Total"}}};
  C->Script
      ["SELECT C.TableName as FK_TABLE_NAME, C.Name as CONSTRAINT_NAME, C.TargetTable as PK_TABLE_NAME, CC.ColumnName "
       "AS FK_COLUMN_NAME, CP.ColumnName AS PK_COLUMN_NAME FROM Information.Constraints C INNER JOIN "
       "Information.ConstraintColumns CC    ON C.TableName = CC.TableName AND C.Name = CC.ConstraintName  INNER JOIN "
       "Information.ConstraintColumns CP    ON C.TargetTable = CP.TableName AND C.TargetTableConstraint = "
       "CP.ConstraintName AND CC.OrdinalPos = CP.OrdinalPos WHERE C.Type = 'Foreign Key' ORDER BY C.TableName, C.Name, "
       "CC.OrdinalPos, CP.OrdinalPos"] = {
      {"FK_TABLE_NAME", "CONSTRAINT_NAME", "PK_TABLE_NAME", "FK_COLUMN_NAME", "PK_COLUMN_NAME"},
      {{"Item", "ItemInvoice", "Invoice", "InvoiceId", "Id"}}};
  return C;
}

}  // namespace

// Registration has to come first, since the importer is then fetched from the shared register by
// dialect name, here written in lower case.
TEST(ElevateDBSchemaImporter, ImportsTablesColumnsKeysIndexesAndForeignKeys) {
  RegisterElevateDBSchemaImporter();
  auto Connection = ElevateDBCatalog();
  TDatabaseMetadata Database;
  TSchemaImporterRegister::GetInstance().GetImporter("elevatedb")->GetDatabaseMetadata(Connection, Database);

  // A fatal check, because the references below index into this vector.
  ASSERT_EQ(Database.Tables.size(), 2u);
  const TTableMetadata& Invoice = *Database.Tables[0];
  const TTableMetadata& Item = *Database.Tables[1];
  const CorvaneTest::TExpectedColumn Expected[] = {
      {"Id", "INTEGER", 0, 0, 0, true, true},     {"Total", "NUMERIC", 0, 12, 4, false, false},
      {"Code", "VarChar", 40, 0, 0, true, false}, {"Stamp", "TIMESTAMP", 0, 0, 0, false, false},
      {"Raw", "VARBYTE", 16, 0, 0, true, false},
  };
  CorvaneTest::ExpectColumns(Invoice, Expected);
  // The catalog spells this type in lower case, so it is matched without regard to case and stored
  // as the upper-case name.
  EXPECT_EQ(Item.Columns[2]->DataType, "NUMERIC");

  EXPECT_EQ(Invoice.IdColumns, (std::vector<std::string>{"Id"}));
  EXPECT_EQ(Item.IdColumns, (std::vector<std::string>{"InvoiceId", "Id"}));
  ASSERT_EQ(Invoice.UniqueKeys.size(), 1u);
  EXPECT_EQ(Invoice.UniqueKeys[0]->Columns, (std::vector<std::string>{"Code"}));
  ASSERT_EQ(Invoice.Indexes.size(), 1u);
  EXPECT_EQ(Invoice.Indexes[0]->Columns, (std::vector<std::string>{"Stamp", "Total"}));
  ASSERT_EQ(Item.ForeignKeys.size(), 1u);
  EXPECT_EQ(Item.ForeignKeys[0]->Name, "ItemInvoice");
  EXPECT_EQ(Item.ForeignKeys[0]->ToTable, "Invoice");
  EXPECT_TRUE(Database.Sequences.empty());
  // Six scripted statements and six queries: each kind of object takes one round trip, and none is
  // spent on sequences.
  EXPECT_EQ(Connection->Queries.size(), 6u);
}
