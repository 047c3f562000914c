// The Microsoft SQL Server dialect: bracket quoting, identity columns read back through
// an OUTPUT table, TOP and ROW_NUMBER() paging, CAST date literals and its own names
// for string and date functions.
#pragma once

#include "orm/core/Corvane.Sql.AnsiGenerator.h"

namespace Corvane {

// Registered once as "MSSQL"; UseBoolean may be set during start-up, before SQL is
// generated, and is only read afterwards.
class TSqlServerSQLGenerator : public TAnsiSQLGenerator {
 public:
  static constexpr const char* OutputTableName = "@CorvaneOutputTbl";

  TSqlServerSQLGenerator();

  [[nodiscard]] bool UseBoolean() const noexcept { return FUseBoolean; }
  void SetUseBoolean(bool Value) noexcept { FUseBoolean = Value; }

  [[nodiscard]] std::string OpenQuote() const override { return "["; }
  [[nodiscard]] std::string CloseQuote() const override { return "]"; }
  [[nodiscard]] std::string GetGeneratorName() const override { return "MSSQL SQL Generator"; }
  [[nodiscard]] std::string GetSqlDialect() const override { return "MSSQL"; }
  [[nodiscard]] std::string GenerateInsert(const TInsertCommand& Command) const override;
  [[nodiscard]] std::string GenerateGetLastInsertId(const TSQLField& Field) const override;
  // A sequence restarts after the value unless its current value is greater; an
  // identity column follows explicit ids by itself.
  [[nodiscard]] std::string GenerateAdvanceIdGenerator(const TAdvanceIdGeneratorCommand& Command) const override;
  [[nodiscard]] std::string GenerateDropField(const TColumnMetadata& Column) const override;
  void DefineColumnType(TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GetSqlLiteral(const Sys::Variant& Value, Sys::TFieldType FieldType) const override;
  [[nodiscard]] TDBFeatures GetSupportedFeatures() const override;
  [[nodiscard]] TFieldTypes GetSupportedFieldTypes() const override;
  [[nodiscard]] int32_t GetMaxConstraintNameLength() const override { return 128; }
  [[nodiscard]] TSequentialGuidMode GetOptimalGuidMode() const override { return TSequentialGuidMode::SequentialAtEnd; }
  [[nodiscard]] std::string GetNullableConstraint(const TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GenerateLimitedSelect(const TSelectSQL& SelectSQL,
                                                  const TSelectCommand& Command) const override;

 protected:
  [[nodiscard]] bool IsReservedWord(std::string_view UpperName) const override;

 private:
  bool FUseBoolean = false;  // report ftBoolean as supported (BIT columns)
};

}  // namespace Corvane
