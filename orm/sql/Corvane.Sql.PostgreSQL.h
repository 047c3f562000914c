// The PostgreSQL dialect: sequences, keys read back with RETURNING, its own column types
// (BOOLEAN, BYTEA, TEXT, UUID) and LIMIT/OFFSET paging.
#pragma once

#include "orm/core/Corvane.Sql.AnsiGenerator.h"

namespace Corvane {

// Registered once as "PostgreSQL"; stateless, shared by every thread.
class TPostgreSQLGenerator : public TAnsiSQLGenerator {
 public:
  TPostgreSQLGenerator();
  [[nodiscard]] std::string GetGeneratorName() const override { return "PostgreSQL SQL Generator"; }
  [[nodiscard]] std::string GetSqlDialect() const override { return "PostgreSQL"; }
  [[nodiscard]] std::string GenerateInsert(const TInsertCommand& Command) const override;
  [[nodiscard]] std::string GenerateGetNextSequenceValue(const TGetNextSequenceValueCommand& Command) const override;
  // A block that reads the sequence's state (the mapped sequence, or the one behind the
  // identity or serial column) and sets it to the value unless it gives greater values
  // already; nothing when the column has no sequence.
  [[nodiscard]] std::string GenerateAdvanceIdGenerator(const TAdvanceIdGeneratorCommand& Command) const override;
  [[nodiscard]] std::string GenerateCreateSequence(const TSequenceMetadata& Sequence) const override;
  [[nodiscard]] std::string GenerateDropSequence(const TSequenceMetadata& Sequence) const override;
  [[nodiscard]] std::string GenerateDropField(const TColumnMetadata& Column) const override;
  void DefineColumnType(TColumnMetadata& Column) const override;
  [[nodiscard]] TDBFeatures GetSupportedFeatures() const override;
  [[nodiscard]] TFieldTypes GetSupportedFieldTypes() const override;
  [[nodiscard]] int32_t GetMaxConstraintNameLength() const override { return 63; }
  [[nodiscard]] std::string GenerateLimitedSelect(const TSelectSQL& SelectSQL,
                                                  const TSelectCommand& Command) const override;

 protected:
  [[nodiscard]] bool IsReservedWord(std::string_view UpperName) const override;
};

}  // namespace Corvane
