/*
 * Turns the rows of catalog queries into the tables, columns, keys, indexes and sequences of one
 * database model. RetrieveCatalog runs the steps in the order they depend on: tables are added
 * first, columns attach to them, and the key and index steps then look both up by name. Each step
 * opens its query, resolves column positions once by name and walks the rows, passing each name it
 * reads through NameOf. Primary keys, unique keys and indexes share one grouping loop, which
 * relies on the rows of a group being consecutive. The model is written in place, so an exception
 * midway leaves it partly filled.
 */
#include "orm/core/Corvane.Schema.AbstractImporter.h"

#include <limits>
#include <utility>
#include <vector>

#include "orm/foundation/Corvane.Schema.Exceptions.h"
#include "platform/Sys.Exceptions.h"

namespace Corvane {

namespace {

// Column index of a result column the query must name.
int RequiredField(const IDBResultSet& Rows, std::string_view Name) {
  // FieldIndex reports an absent column as a negative number. Raising here, before a row is read,
  // names the column instead of letting -1 reach GetFieldValue.
  int Index = Rows.FieldIndex(Name);
  if (Index < 0) throw EOPFInternalError("Catalog query has no column \"%s\"", Name);
  return Index;
}

}  // namespace

// Keeps a reference to the caller's model, which must therefore outlive the retriever, and a share
// in the connection.
TSchemaRetriever::TSchemaRetriever(std::shared_ptr<IDBConnection> AConnection, TDatabaseMetadata& ADatabase)
    : FConnection(std::move(AConnection)), FDatabase(ADatabase) {
  // Tests the member, since AConnection has been moved from by now.
  Sys::Assert(FConnection != nullptr, "A schema retriever needs a connection");
}

std::string TSchemaRetriever::AsString(const Sys::Variant& Value) {
  return Value.IsNull() ? std::string() : Value.AsString();
}

// Only an overflow is turned into a limit; other conversion errors pass to the caller. The double
// serves just to pick the end, so -3000000000 reads as -2147483648.
int32_t TSchemaRetriever::AsInteger(const Sys::Variant& Value) {
  if (Value.IsNull()) return 0;
  try {
    return Value.AsInteger();
  } catch (const Sys::EVariantOverflowError&) {
    // Catalogs report sizes past 32 bits (4294967295 for a LONGTEXT's length); such a
    // size is as large as an Integer gets.
    return Value.AsDouble() < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
}

bool TSchemaRetriever::AsBoolean(const Sys::Variant& Value) { return Value.IsNull() ? false : Value.AsBoolean(); }

void TSchemaRetriever::ClearDatabase() {
  FDatabase.Tables.clear();
  FDatabase.Sequences.clear();
}

void TSchemaRetriever::RetrieveCatalog(const TCatalogQueries& Queries, const TColumnProc& OnColumn) {
  ClearDatabase();
  if (!Queries.Tables.empty()) RetrieveTables(Queries.Tables);
  // Has to come before the key and index steps: GetColumn raises for a column that has not been
  // added yet.
  if (!Queries.Columns.empty()) RetrieveColumns(Queries.Columns, OnColumn);
  if (!Queries.PrimaryKeys.empty()) RetrievePrimaryKeys(Queries.PrimaryKeys);
  if (!Queries.UniqueKeys.empty()) RetrieveUniqueKeys(Queries.UniqueKeys);
  if (!Queries.Indexes.empty()) RetrieveDBIndexes(Queries.Indexes);
  if (!Queries.ForeignKeys.empty()) RetrieveForeignKeys(Queries.ForeignKeys);
  if (!Queries.Sequences.empty()) RetrieveSequences(Queries.Sequences);
}

std::string TSchemaRetriever::NameOf(const Sys::Variant& Value) const { return AsString(Value); }

std::shared_ptr<IDBResultSet> TSchemaRetriever::OpenQuery(std::string_view SQL) {
  auto Statement = FConnection->CreateStatement();
  Statement->SetSqlText(SQL);
  return Statement->ExecuteQuery();
}

TTableMetadata& TSchemaRetriever::GetTable(std::string_view TableName) const {
  TTableMetadata* Table = FDatabase.FindTable(TableName);
  if (Table == nullptr) throw ETableMetadataNotFound(TableName, "");
  return *Table;
}

TColumnMetadata& TSchemaRetriever::GetColumn(const TTableMetadata& Table, std::string_view ColumnName) {
  TColumnMetadata* Column = Table.FindColumn(ColumnName);
  if (Column == nullptr) throw EColumnMetadataNotFound(ColumnName, Table.Name);
  return *Column;
}

void TSchemaRetriever::RetrieveTables(std::string_view SQL) {
  auto Rows = OpenQuery(SQL);
  int NameField = RequiredField(*Rows, "TABLE_NAME");
  while (Rows->Next()) FDatabase.AddTable(NameOf(Rows->GetFieldValue(NameField)));
}

void TSchemaRetriever::RetrieveColumns(std::string_view SQL, const TColumnProc& OnColumn) {
  auto Rows = OpenQuery(SQL);
  int TableField = RequiredField(*Rows, "TABLE_NAME");
  int ColumnField = RequiredField(*Rows, "COLUMN_NAME");
  std::string LastName;
  TTableMetadata* Table = nullptr;
  bool First = true;
  while (Rows->Next()) {
    // Rows come grouped by table: look each table up once.
    std::string TableName = NameOf(Rows->GetFieldValue(TableField));
    // First forces the lookup on the first row; a first table name that reads as empty would
    // otherwise equal the initial LastName and never be looked up.
    if (First || TableName != LastName) {
      First = false;
      Table = FDatabase.FindTable(TableName);
      LastName = std::move(TableName);
    }
    // Views and tables the tables query left out have columns too: not ours.
    if (Table == nullptr) continue;
    // The column starts as ftUnknown and keeps that type unless OnColumn, given the same row, sets
    // another.
    TColumnMetadata& Column = Table->AddColumn(NameOf(Rows->GetFieldValue(ColumnField)), Sys::ftUnknown);
    if (OnColumn) OnColumn(Column, *Rows);
  }
}

// Collects columns until the table or the group name changes. Rows (A, K1, X), (A, K1, Y), (B, K1,
// Z) give AddGroup(A, K1, {X, Y}) and then AddGroup(B, K1, {Z}); comparing the table too keeps
// equal names of two tables apart. Rows of one group that are not consecutive would arrive as two
// groups.
void TSchemaRetriever::RetrieveColumnGroups(
    std::string_view SQL, std::string_view GroupField,
    const std::function<void(TTableMetadata&, std::string, std::vector<std::string>)>& AddGroup) {
  auto Rows = OpenQuery(SQL);
  int TableField = RequiredField(*Rows, "TABLE_NAME");
  int ColumnField = RequiredField(*Rows, "COLUMN_NAME");
  // The group column is optional: without it the index is -1, the names stay empty and a table's
  // consecutive rows form one group.
  int NameField = GroupField.empty() ? -1 : Rows->FieldIndex(GroupField);

  TTableMetadata* Current = nullptr;
  std::string CurrentTable;
  std::string CurrentName;
  std::vector<std::string> Columns;
  bool Skipping = false;
  // Delivers the finished group, if there is one, and resets the state. It moves CurrentName and
  // Columns out, so it must run before the new group's values are stored.
  auto Flush = [&] {
    if (Current != nullptr && !Columns.empty()) AddGroup(*Current, std::move(CurrentName), std::move(Columns));
    Current = nullptr;
    Columns.clear();
  };
  bool First = true;
  while (Rows->Next()) {
    std::string TableName = NameOf(Rows->GetFieldValue(TableField));
    std::string Name = NameField >= 0 ? NameOf(Rows->GetFieldValue(NameField)) : std::string();
    if (First || TableName != CurrentTable || Name != CurrentName) {
      Flush();
      First = false;
      CurrentTable = TableName;
      CurrentName = Name;
      Current = FDatabase.FindTable(TableName);
      Skipping = Current == nullptr;
    }
    if (Skipping) continue;
    // Stores the name as the model's column has it, not as the row gives it.
    Columns.push_back(GetColumn(*Current, NameOf(Rows->GetFieldValue(ColumnField))).Name);
  }
  // The last group has no following row to trigger its delivery.
  Flush();
}

void TSchemaRetriever::RetrievePrimaryKeys(std::string_view SQL) {
  RetrieveColumnGroups(SQL, "CONSTRAINT_NAME",
                       [](TTableMetadata& Table, std::string, std::vector<std::string> Columns) {
                         // Assigned rather than appended, so a second group for the same table
                         // would replace the first. The constraint name is dropped.
                         Table.IdColumns = std::move(Columns);
                       });
}

void TSchemaRetriever::RetrieveUniqueKeys(std::string_view SQL) {
  RetrieveColumnGroups(SQL, "CONSTRAINT_NAME",
                       [](TTableMetadata& Table, std::string Name, std::vector<std::string> Columns) {
                         Table.AddUniqueKey(std::move(Columns), std::move(Name));
                       });
}

void TSchemaRetriever::RetrieveDBIndexes(std::string_view SQL) {
  RetrieveColumnGroups(SQL, "INDEX_NAME",
                       [](TTableMetadata& Table, std::string Name, std::vector<std::string> Columns) {
                         Table.AddIndex(std::move(Name), std::move(Columns));
                       });
}

void TSchemaRetriever::RetrieveForeignKeys(std::string_view SQL) {
  auto Rows = OpenQuery(SQL);
  int NameField = RequiredField(*Rows, "CONSTRAINT_NAME");
  int FromTableField = RequiredField(*Rows, "FK_TABLE_NAME");
  int ToTableField = RequiredField(*Rows, "PK_TABLE_NAME");
  int FromColumnField = RequiredField(*Rows, "FK_COLUMN_NAME");
  int ToColumnField = RequiredField(*Rows, "PK_COLUMN_NAME");

  TForeignKeyMetadata* Current = nullptr;
  TTableMetadata* CurrentTo = nullptr;
  std::string CurrentTable;
  std::string CurrentName;
  bool First = true;
  while (Rows->Next()) {
    std::string Name = NameOf(Rows->GetFieldValue(NameField));
    std::string FromTableName = NameOf(Rows->GetFieldValue(FromTableField));
    if (First || Name != CurrentName || FromTableName != CurrentTable) {
      First = false;
      CurrentName = Name;
      CurrentTable = FromTableName;
      // Cleared before the lookup, so that the remaining rows of a skipped key are passed over by
      // the null test below.
      Current = nullptr;
      TTableMetadata* FromTable = FDatabase.FindTable(FromTableName);
      if (FromTable == nullptr) continue;  // a key of a table left out of the model
      // Resolved before the key is added: if this raises, no key without a target is left in the
      // model.
      CurrentTo = &GetTable(NameOf(Rows->GetFieldValue(ToTableField)));
      Current = &FromTable->AddForeignKey({}, CurrentTo->Name, {}, Name);
    }
    if (Current == nullptr) continue;
    Current->FromColumns.push_back(GetColumn(*Current->FromTable, NameOf(Rows->GetFieldValue(FromColumnField))).Name);
    Current->ToColumns.push_back(GetColumn(*CurrentTo, NameOf(Rows->GetFieldValue(ToColumnField))).Name);
  }
}

void TSchemaRetriever::RetrieveSequences(std::string_view SQL) {
  auto Rows = OpenQuery(SQL);
  int NameField = RequiredField(*Rows, "SEQUENCE_NAME");
  while (Rows->Next()) FDatabase.AddSequence(NameOf(Rows->GetFieldValue(NameField)));
}

}  // namespace Corvane
