// The SQLite dialect, the embedded default: type names that give SQLite's column
// affinities, INTEGER PRIMARY KEY AUTOINCREMENT identities read back with
// last_insert_rowid(), foreign keys declared with their table, unique keys as unique
// indexes, LIMIT/OFFSET paging and dates as the day serials the SQLite driver stores.
#pragma once

#include "orm/core/Corvane.Sql.AnsiGenerator.h"

namespace Corvane {

// Registered once as "SQLite"; stateless, shared by every thread.
class TSQLiteSQLGenerator : public TAnsiSQLGenerator {
 public:
  TSQLiteSQLGenerator();

  [[nodiscard]] std::string GetGeneratorName() const override { return "SQLite SQL Generator"; }
  [[nodiscard]] std::string GetSqlDialect() const override { return "SQLite"; }
  [[nodiscard]] std::string GenerateGetLastInsertId(const TSQLField& Field) const override;
  [[nodiscard]] std::string GenerateCreateTable(const TTableMetadata& Table) const override;
  [[nodiscard]] std::string GenerateCreateUniqueKey(const TUniqueKeyMetadata& UniqueKey) const override;
  [[nodiscard]] std::string GenerateDropUniqueKey(const TUniqueKeyMetadata& UniqueKey) const override;
  [[nodiscard]] std::string GenerateDropField(const TColumnMetadata& Column) const override;
  void DefineColumnType(TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GenerateEnableForeignKeys(bool AEnable) const override;
  [[nodiscard]] std::string GetSqlLiteral(const Sys::Variant& Value, Sys::TFieldType FieldType) const override;
  [[nodiscard]] TDBFeatures GetSupportedFeatures() const override;
  [[nodiscard]] TFieldTypes GetSupportedFieldTypes() const override;
  [[nodiscard]] std::string GenerateLimitedSelect(const TSelectSQL& SelectSQL,
                                                  const TSelectCommand& Command) const override;

 protected:
  [[nodiscard]] bool IsReservedWord(std::string_view UpperName) const override;
};

}  // namespace Corvane
