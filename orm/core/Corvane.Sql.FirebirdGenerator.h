// The Firebird generator: generators (sequences) read through GEN_ID, FIRST/SKIP paging,
// BLOB sub-types and UNICODE_FSS text columns. The InterBase dialect derives from it.
#pragma once

#include "orm/core/Corvane.Sql.AnsiGenerator.h"

namespace Corvane {

class TFirebirdSQLGenerator : public TAnsiSQLGenerator {
 public:
  [[nodiscard]] std::string GetGeneratorName() const override { return "Firebird SQL Generator"; }
  [[nodiscard]] std::string GetSqlDialect() const override { return "Firebird"; }

  [[nodiscard]] std::string GenerateGetNextSequenceValue(const TGetNextSequenceValueCommand& Command) const override;
  // A generator is stepped up to the value when it is below it; without a generator the
  // dialect has no id source of its own, so nothing.
  [[nodiscard]] std::string GenerateAdvanceIdGenerator(const TAdvanceIdGeneratorCommand& Command) const override;
  // "CREATE GENERATOR name": a generator starts at 0, so the first GEN_ID with the
  // sequence's increment yields the increment; other initial values are not carried.
  [[nodiscard]] std::string GenerateCreateSequence(const TSequenceMetadata& Sequence) const override;
  [[nodiscard]] std::string GenerateDropSequence(const TSequenceMetadata& Sequence) const override;
  [[nodiscard]] std::string GenerateDropDBIndex(const TIndexMetadata& Index) const override;
  void DefineColumnType(TColumnMetadata& Column) const override;
  [[nodiscard]] TDBFeatures GetSupportedFeatures() const override;
  [[nodiscard]] int32_t GetMaxConstraintNameLength() const override { return 31; }
  [[nodiscard]] std::string GenerateLimitedSelect(const TSelectSQL& SelectSQL,
                                                  const TSelectCommand& Command) const override;

 protected:
  [[nodiscard]] bool IsReservedWord(std::string_view UpperName) const override;
};

}  // namespace Corvane
