// The InterBase dialect: rendered like Firebird, without the string functions that
// InterBase lacks.
#pragma once

#include "orm/core/Corvane.Sql.FirebirdGenerator.h"

namespace Corvane {

// Registered once as "Interbase"; stateless after construction.
class TInterbaseSQLGenerator : public TFirebirdSQLGenerator {
 public:
  TInterbaseSQLGenerator();

  [[nodiscard]] std::string GetGeneratorName() const override { return "Interbase SQL Generator"; }
  [[nodiscard]] std::string GetSqlDialect() const override { return "Interbase"; }
};

}  // namespace Corvane
