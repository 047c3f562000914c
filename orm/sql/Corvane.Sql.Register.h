// The process-wide registry of SQL generators, keyed by dialect name (compared
// upper-cased, ASCII only). The built-in dialects (MSSQL, PostgreSQL, Interbase, SQLite)
// are registered when the registry is first reached; applications may register more or
// replace one during start-up. After start-up it is only read, from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orm/core/Corvane.Sql.Generator.h"

namespace Corvane {

class TSQLGeneratorRegister {
 public:
  // The single instance, created with the built-in dialects on the first call.
  static TSQLGeneratorRegister& GetInstance();

  // Registers SQLGenerator under its own dialect name; a generator already registered
  // under that name is replaced (the last registration wins).
  void RegisterGenerator(std::shared_ptr<ISQLGenerator> SQLGenerator);
  // The generator of that dialect, in any letter case; ESQLGeneratorNotFound carrying
  // SqlDialect as given when none is registered.
  [[nodiscard]] std::shared_ptr<ISQLGenerator> GetGenerator(std::string_view SqlDialect) const;

  TSQLGeneratorRegister() = default;
  TSQLGeneratorRegister(const TSQLGeneratorRegister&) = delete;
  TSQLGeneratorRegister& operator=(const TSQLGeneratorRegister&) = delete;

 private:
  std::unordered_map<std::string, std::shared_ptr<ISQLGenerator>> FAllGenerators;  // key: upper-cased dialect
};

}  // namespace Corvane
