// The Firebird (and InterBase) schema importer of the ORM core: reads the RDB$ system
// tables. Names in those tables are blank-padded CHARs; the retriever trims them.
// With the Firebird 3 switch on, identity columns are read as auto-generated (the
// catalog of older servers has no identity columns at all).
#pragma once

#include <memory>

#include "orm/core/Corvane.Schema.AbstractImporter.h"

namespace Corvane {

class TFirebirdSchemaRetriever : public TSchemaRetriever {
 public:
  TFirebirdSchemaRetriever(std::shared_ptr<IDBConnection> AConnection, TDatabaseMetadata& ADatabase);
  void RetrieveDatabase() override;

  // The catalog queries (the columns query depends on the Firebird 3 switch).
  static constexpr std::string_view TablesSQL =
      "SELECT R.RDB$RELATION_NAME AS TABLE_NAME FROM RDB$RELATIONS R "
      "WHERE (R.RDB$SYSTEM_FLAG = 0 OR R.RDB$SYSTEM_FLAG IS NULL) AND R.RDB$VIEW_BLR IS NULL "
      "ORDER BY R.RDB$RELATION_NAME";
  static constexpr std::string_view PrimaryKeysSQL =
      "SELECT RC.RDB$RELATION_NAME AS TABLE_NAME, RC.RDB$CONSTRAINT_NAME AS CONSTRAINT_NAME, "
      "S.RDB$FIELD_NAME AS COLUMN_NAME FROM RDB$RELATION_CONSTRAINTS RC "
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
      "WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
      "ORDER BY RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION";
  static constexpr std::string_view UniqueKeysSQL =
      "SELECT RC.RDB$RELATION_NAME AS TABLE_NAME, RC.RDB$CONSTRAINT_NAME AS CONSTRAINT_NAME, "
      "S.RDB$FIELD_NAME AS COLUMN_NAME FROM RDB$RELATION_CONSTRAINTS RC "
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
      "WHERE RC.RDB$CONSTRAINT_TYPE = 'UNIQUE' "
      "ORDER BY RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION";
  // Non-unique indexes of user tables that back no constraint.
  static constexpr std::string_view IndexesSQL =
      "SELECT I.RDB$RELATION_NAME AS TABLE_NAME, I.RDB$INDEX_NAME AS INDEX_NAME, "
      "S.RDB$FIELD_NAME AS COLUMN_NAME FROM RDB$INDICES I "
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
      "WHERE (I.RDB$SYSTEM_FLAG = 0 OR I.RDB$SYSTEM_FLAG IS NULL) "
      "AND (I.RDB$UNIQUE_FLAG = 0 OR I.RDB$UNIQUE_FLAG IS NULL) "
      "AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS RC WHERE RC.RDB$INDEX_NAME = I.RDB$INDEX_NAME) "
      "ORDER BY I.RDB$RELATION_NAME, I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION";
  static constexpr std::string_view ForeignKeysSQL =
      "SELECT RC.RDB$CONSTRAINT_NAME AS CONSTRAINT_NAME, RC.RDB$RELATION_NAME AS FK_TABLE_NAME, "
      "PK.RDB$RELATION_NAME AS PK_TABLE_NAME, FS.RDB$FIELD_NAME AS FK_COLUMN_NAME, "
      "PS.RDB$FIELD_NAME AS PK_COLUMN_NAME FROM RDB$RELATION_CONSTRAINTS RC "
      "JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
      "JOIN RDB$RELATION_CONSTRAINTS PK ON PK.RDB$CONSTRAINT_NAME = REF.RDB$CONST_NAME_UQ "
      "JOIN RDB$INDEX_SEGMENTS FS ON FS.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
      "JOIN RDB$INDEX_SEGMENTS PS ON PS.RDB$INDEX_NAME = PK.RDB$INDEX_NAME "
      "AND PS.RDB$FIELD_POSITION = FS.RDB$FIELD_POSITION "
      "WHERE RC.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' "
      "ORDER BY RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME, FS.RDB$FIELD_POSITION";
  // User generators; Firebird 3 marks the generators behind identity columns as system ones.
  static constexpr std::string_view SequencesSQL =
      "SELECT G.RDB$GENERATOR_NAME AS SEQUENCE_NAME FROM RDB$GENERATORS G "
      "WHERE G.RDB$SYSTEM_FLAG = 0 OR G.RDB$SYSTEM_FLAG IS NULL ORDER BY G.RDB$GENERATOR_NAME";
  [[nodiscard]] std::string ColumnsSQL() const;

  // The SQL type text of a column from its RDB$FIELDS description.
  static void DefineColumn(TColumnMetadata& Column, int32_t FieldType, int32_t SubType, int32_t CharLength,
                           int32_t FieldLength, int32_t Precision, int32_t Scale);

 protected:
  [[nodiscard]] std::string NameOf(const Sys::Variant& Value) const override;

  bool FFirebird3 = false;  // the server has identity columns (Firebird 3 and later)
};

class TFirebirdSchemaImporter : public TRetrieverImporter<TFirebirdSchemaRetriever> {};

}  // namespace Corvane
