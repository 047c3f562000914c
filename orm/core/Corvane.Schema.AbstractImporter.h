// Bases of the schema importers. An importer (TAbstractSchemaImporter) makes one
// retriever per import; the retriever (TSchemaRetriever) runs the dialect's catalog
// queries and turns their rows into the database model. Rows are read by column name:
//   tables       TABLE_NAME
//   columns      TABLE_NAME, COLUMN_NAME (the rest through the dialect's callback)
//   primary keys TABLE_NAME, COLUMN_NAME
//   unique keys  TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME
//   indexes      TABLE_NAME, INDEX_NAME, COLUMN_NAME
//   foreign keys CONSTRAINT_NAME, FK_TABLE_NAME, PK_TABLE_NAME, FK_COLUMN_NAME, PK_COLUMN_NAME
//   sequences    SEQUENCE_NAME
// Each query orders its rows so that the rows of one key, index or constraint are
// consecutive and in column order.
//
// Catalogs also describe objects the tables query leaves out on purpose (views, tables
// in a recycle bin). Rows that belong to a table missing from the model are skipped;
// a key column missing from its table raises EColumnMetadataNotFound, and a foreign key
// that refers to a table missing from the model raises ETableMetadataNotFound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Sql.Metadata.h"
#include "orm/foundation/Corvane.Schema.Interfaces.h"
#include "platform/Sys.Variant.h"

namespace Corvane {

class TSchemaRetriever {
 public:
  TSchemaRetriever(std::shared_ptr<IDBConnection> AConnection, TDatabaseMetadata& ADatabase);
  virtual ~TSchemaRetriever() = default;
  TSchemaRetriever(const TSchemaRetriever&) = delete;
  TSchemaRetriever& operator=(const TSchemaRetriever&) = delete;

  // Clears the model and reads the catalog into it.
  virtual void RetrieveDatabase() = 0;

  // Conversions of catalog values; a database null reads as "", 0 and False. Integers
  // past the 32-bit range read as its nearest end.
  [[nodiscard]] static std::string AsString(const Sys::Variant& Value);
  [[nodiscard]] static int32_t AsInteger(const Sys::Variant& Value);
  [[nodiscard]] static bool AsBoolean(const Sys::Variant& Value);

  // The catalog queries of a dialect, run in this order by RetrieveCatalog; an empty text
  // skips its step (a catalog without sequences). The texts are the dialect's constants.
  struct TCatalogQueries {
    std::string_view Tables;
    std::string_view Columns;
    std::string_view PrimaryKeys;
    std::string_view UniqueKeys;
    std::string_view Indexes;
    std::string_view ForeignKeys;
    std::string_view Sequences;
  };

 protected:
  // Called for each new column with the current row of the columns query.
  using TColumnProc = std::function<void(TColumnMetadata& Column, const IDBResultSet& Row)>;

  // Empties the model: every retrieval starts with it.
  void ClearDatabase();
  // The whole retrieval of a dialect: clears the model, then runs each query in the order
  // of TCatalogQueries, typing each new column through OnColumn.
  void RetrieveCatalog(const TCatalogQueries& Queries, const TColumnProc& OnColumn);
  void RetrieveTables(std::string_view SQL);
  void RetrieveColumns(std::string_view SQL, const TColumnProc& OnColumn);
  void RetrievePrimaryKeys(std::string_view SQL);
  void RetrieveUniqueKeys(std::string_view SQL);
  void RetrieveDBIndexes(std::string_view SQL);
  void RetrieveForeignKeys(std::string_view SQL);
  void RetrieveSequences(std::string_view SQL);

  // Runs a catalog query.
  [[nodiscard]] std::shared_ptr<IDBResultSet> OpenQuery(std::string_view SQL);
  // A catalog name read from a row; dialects whose catalog pads names override it.
  [[nodiscard]] virtual std::string NameOf(const Sys::Variant& Value) const;
  // The table of that name; ETableMetadataNotFound when the model lacks it.
  [[nodiscard]] TTableMetadata& GetTable(std::string_view TableName) const;
  // The column of that name; EColumnMetadataNotFound when the table lacks it.
  [[nodiscard]] static TColumnMetadata& GetColumn(const TTableMetadata& Table, std::string_view ColumnName);

  [[nodiscard]] IDBConnection& Connection() const noexcept { return *FConnection; }
  [[nodiscard]] TDatabaseMetadata& Database() const noexcept { return FDatabase; }

 private:
  // Reads rows of (owner table, group name, column) and hands each run of rows with the
  // same table and group to AddGroup with the column names in order.
  void RetrieveColumnGroups(
      std::string_view SQL, std::string_view GroupField,
      const std::function<void(TTableMetadata&, std::string, std::vector<std::string>)>& AddGroup);

  std::shared_ptr<IDBConnection> FConnection;
  TDatabaseMetadata& FDatabase;
};

class TAbstractSchemaImporter : public ISchemaImporter {
 protected:
  // Runs one retriever of type TRetriever over Database; the retriever is gone when
  // this returns or raises.
  template <class TRetriever>
  static void Retrieve(const std::shared_ptr<IDBConnection>& Connection, TDatabaseMetadata& Database) {
    TRetriever Retriever(Connection, Database);
    Retriever.RetrieveDatabase();
  }
};

// An importer that runs one TRetriever per import: a dialect's importer is
// "class TXSchemaImporter : public TRetrieverImporter<TXSchemaRetriever> {};".
template <class TRetriever>
class TRetrieverImporter : public TAbstractSchemaImporter {
 public:
  void GetDatabaseMetadata(const std::shared_ptr<IDBConnection>& Connection, TDatabaseMetadata& Database) override {
    Retrieve<TRetriever>(Connection, Database);
  }
};

}  // namespace Corvane
