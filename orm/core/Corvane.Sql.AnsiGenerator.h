// The ANSI SQL generator: standard SQL for every statement, clause, type and literal.
// Dialects derive from it and override what their server does differently; the
// Firebird family lives in Corvane.Sql.FirebirdGenerator, the rest in orm/sql/.
#pragma once

#include "orm/core/Corvane.Sql.Generator.h"

namespace Corvane {

class TAnsiSQLGenerator : public TAbstractSQLGenerator {
 public:
  // Registers the standard function table.
  TAnsiSQLGenerator();

  [[nodiscard]] std::string OpenQuote() const override { return "\""; }
  [[nodiscard]] std::string CloseQuote() const override { return "\""; }
  [[nodiscard]] std::string GetGeneratorName() const override { return "ANSI SQL Generator"; }
  [[nodiscard]] std::string GetSqlDialect() const override { return "ANSI"; }

  [[nodiscard]] std::string GenerateSelect(const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateInsert(const TInsertCommand& Command) const override;
  [[nodiscard]] std::string GenerateUpdate(const TUpdateCommand& Command) const override;
  [[nodiscard]] std::string GenerateDelete(const TDeleteCommand& Command) const override;
  [[nodiscard]] std::string GenerateGetNextSequenceValue(const TGetNextSequenceValueCommand& Command) const override;
  [[nodiscard]] std::string GenerateGetLastInsertId(const TSQLField& Field) const override;

  [[nodiscard]] std::string GenerateCreateTable(const TTableMetadata& Table) const override;
  [[nodiscard]] std::string GenerateCreateForeignKey(const TForeignKeyMetadata& ForeignKey) const override;
  [[nodiscard]] std::string GenerateCreateSequence(const TSequenceMetadata& Sequence) const override;
  [[nodiscard]] std::string GenerateCreateUniqueKey(const TUniqueKeyMetadata& UniqueKey) const override;
  [[nodiscard]] std::string GenerateCreateDBIndex(const TIndexMetadata& Index) const override;
  [[nodiscard]] std::string GenerateDropDBIndex(const TIndexMetadata& Index) const override;
  [[nodiscard]] std::string GenerateDropTable(const TTableMetadata& Table) const override;
  [[nodiscard]] std::string GenerateDropForeignKey(const TForeignKeyMetadata& ForeignKey) const override;
  [[nodiscard]] std::string GenerateDropSequence(const TSequenceMetadata& Sequence) const override;
  [[nodiscard]] std::string GenerateCreateColumn(const TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GenerateDropField(const TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GenerateDropUniqueKey(const TUniqueKeyMetadata& UniqueKey) const override;
  void DefineColumnType(TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GenerateEnableForeignKeys(bool AEnable) const override;

  [[nodiscard]] std::string GetSqlLiteral(const Sys::Variant& Value, Sys::TFieldType FieldType) const override;
  [[nodiscard]] TDBFeatures GetSupportedFeatures() const override { return AllDBFeatures(); }
  [[nodiscard]] TFieldTypes GetSupportedFieldTypes() const override;
  [[nodiscard]] std::vector<TFieldTypeEquivalence> GetEquivalentFieldTypes() const override;
  [[nodiscard]] Sys::Variant ConvertValue(const Sys::Variant& Value, Sys::TFieldType FromType,
                                          Sys::TFieldType ToType) const override;
  [[nodiscard]] std::string GetDefaultParamName(const TSQLField& Field) const override;
  [[nodiscard]] std::string GetDefaultColumnName(const TSQLSelectField& Field) const override;
  [[nodiscard]] int32_t GetMaxConstraintNameLength() const override { return 128; }
  [[nodiscard]] std::string GetQualifiedColumnName(const TSQLField& Field) const override;
  [[nodiscard]] std::string GetFullTableName(std::string_view TableName, std::string_view Schema) const override;
  [[nodiscard]] TSequentialGuidMode GetOptimalGuidMode() const override {
    return TSequentialGuidMode::SequentialAsString;
  }
  [[nodiscard]] std::string GetNullableConstraint(const TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GetFieldNames(const std::vector<TSQLField>& Fields, bool Qualified) const override;
  [[nodiscard]] std::string WhereOperatorToSQL(TWhereOperator Operator) const override;
  [[nodiscard]] std::string AggregateFunctionToSQL(TAggregateFunction Function) const override;
  [[nodiscard]] TWhereOperators GetSupportedWhereOperators() const override;
  [[nodiscard]] TAggregateFunctions GetSupportedAggregateFunctions() const override;

  [[nodiscard]] std::string GenerateSelectClause(const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateFromClause(const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateWhereClause(const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateGroupByClause(const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateHavingClause(const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateOrderByClause(const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateLimitedSelect(const TSelectSQL& SelectSQL,
                                                  const TSelectCommand& Command) const override;
  [[nodiscard]] std::string GenerateRegularSelect(const TSelectSQL& SelectSQL) const override;

  [[nodiscard]] std::string GenerateFieldDefinition(const TColumnMetadata& Column) const override;
  [[nodiscard]] std::string GeneratePrimaryKey(const TTableMetadata& Table) const override;
  [[nodiscard]] std::string GenerateForeignKeyDefinition(const TForeignKeyMetadata& ForeignKey) const override;
  [[nodiscard]] std::string GenerateUniqueKeyDefinition(const TUniqueKeyMetadata& UniqueKey) const override;
  // Empty: identity columns that take the largest id written so far (SQLite, MySQL, SQL
  // Server identities) need nothing.
  [[nodiscard]] std::string GenerateAdvanceIdGenerator(const TAdvanceIdGeneratorCommand& Command) const override;

 protected:
  // Registers "contains", "startswith" and "endswith" for a dialect that joins texts with
  // Concat: the pattern's own Wildcards (with the escape character "!") are escaped inside
  // the statement, so that the value matches as written whether it is a parameter or a
  // column. A dialect without REPLACE passes no wildcards and gets plain patterns.
  void RegisterLikeFunctions(std::string_view Concat, std::string_view Wildcards);
  // Sets "NUMERIC($pre, $sca)" for a numeric column with a precision; leaves the type
  // empty otherwise.
  void DefineNumericColumnType(TColumnMetadata& Column) const;
  // "ALTER TABLE t DROP [COLUMN ]c"; UseColumnWord adds the word COLUMN.
  [[nodiscard]] std::string InternalGenerateDropField(const TColumnMetadata& Column, bool UseColumnWord) const;
  // Text in single quotes with every embedded single quote doubled.
  [[nodiscard]] static std::string QuoteText(std::string_view Text);
  // "alias.column operator :param" of one where field.
  [[nodiscard]] std::string WhereFieldCondition(const TSQLWhereField& Field) const;
  [[nodiscard]] std::string TableNameOf(const TTableMetadata* Table) const;
  [[nodiscard]] std::string ColumnList(const std::vector<std::string>& Columns) const;
};

// A field type that the dialect cannot store as a column.
SYS_DECLARE_EXCEPTION_MSG(EColumnTypeNotSupported, EOPFBaseException,
                          "Column \"%s\" of field type %s has no SQL type in dialect %s");
// A value for which the dialect has no literal form.
SYS_DECLARE_EXCEPTION_MSG(ELiteralNotSupported, EOPFBaseException, "Field type %s has no SQL literal in dialect %s");

}  // namespace Corvane
