/*
 * Builds the dialect registry on first use and resolves dialect names to shared generators;
 * storing and lookup upper-case the name alike, so "mssql" and "MSSQL" reach the same entry.
 */
#include "orm/sql/Corvane.Sql.Register.h"

#include "orm/sql/Corvane.Sql.Interbase.h"
#include "orm/sql/Corvane.Sql.MSSQL.h"
#include "orm/sql/Corvane.Sql.PostgreSQL.h"
#include "orm/sql/Corvane.Sql.SQLite.h"
#include "platform/Sys.Text.h"

namespace Corvane {

TSQLGeneratorRegister& TSQLGeneratorRegister::GetInstance() {
  // Static libraries drop units nobody references, so the dialects are registered here
  // rather than by initialisers of their own units.
  static TSQLGeneratorRegister& Instance = []() -> TSQLGeneratorRegister& {
    static TSQLGeneratorRegister Register;
    // These calls go to the local Register, because calling GetInstance here would re-enter the
    // initialisation of Instance, which is undefined behaviour.
    Register.RegisterGenerator(std::make_shared<TSqlServerSQLGenerator>());
    Register.RegisterGenerator(std::make_shared<TPostgreSQLGenerator>());
    Register.RegisterGenerator(std::make_shared<TInterbaseSQLGenerator>());
    Register.RegisterGenerator(std::make_shared<TSQLiteSQLGenerator>());
    return Register;
  }();
  return Instance;
}

void TSQLGeneratorRegister::RegisterGenerator(std::shared_ptr<ISQLGenerator> SQLGenerator) {
  Sys::Assert(SQLGenerator != nullptr, "RegisterGenerator needs a generator");
  // The dialect name is read before the pointer is emptied, in whichever order the arguments are
  // evaluated: std::move only casts, and the move itself happens inside insert_or_assign.
  FAllGenerators.insert_or_assign(Sys::UpperCase(SQLGenerator->GetSqlDialect()), std::move(SQLGenerator));
}

std::shared_ptr<ISQLGenerator> TSQLGeneratorRegister::GetGenerator(std::string_view SqlDialect) const {
  auto It = FAllGenerators.find(Sys::UpperCase(SqlDialect));
  if (It == FAllGenerators.end()) throw ESQLGeneratorNotFound(SqlDialect);
  return It->second;
}

}  // namespace Corvane
