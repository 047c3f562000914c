/*
 * Turns calls to named functions into SQL text, either as a plain call or through a template, and
 * keeps the registry that maps names to the objects doing so.
 */
#include "orm/core/Corvane.Sql.Functions.h"

#include "platform/Sys.Format.h"

namespace Corvane {

// Arguments are inserted unquoted, so they must already be SQL: two arguments "x" and "y" give
// "NAME(x, y)", none gives "NAME()".
std::string TSimpleSQLFunction::GetSqlText(std::span<const std::string> Args) const {
  std::string Result = FSqlName;
  Result += '(';
  for (size_t I = 0; I < Args.size(); ++I) {
    if (I > 0) Result += ", ";
    Result += Args[I];
  }
  Result += ')';
  return Result;
}

PSQLTypeInfo TSimpleSQLFunction::GetResultType(std::span<const PSQLTypeInfo> ArgTypes) const {
  // A fixed result type wins; otherwise the first argument's type is used, or null when there are
  // no arguments.
  if (FResultType != nullptr || ArgTypes.empty()) return FResultType;
  return ArgTypes.front();
}

std::string TFormatSQLFunction::GetSqlText(std::span<const std::string> Args) const {
  std::vector<Sys::TFormatArg> FormatArgs;
  FormatArgs.reserve(Args.size());
  for (const std::string& Arg : Args) FormatArgs.emplace_back(std::string_view(Arg));
  return Sys::FormatArgs(FTemplate, FormatArgs);
}

PSQLTypeInfo TFormatSQLFunction::GetResultType(std::span<const PSQLTypeInfo> ArgTypes) const {
  if (FResultType != nullptr || ArgTypes.empty()) return FResultType;
  return ArgTypes.front();
}

void TSQLFunctionRegistry::Register(std::string_view Name, std::shared_ptr<ISQLFunction> Func) {
  auto It = FFunctions.find(Name);
  // Registering an existing name replaces its function, so a later registration overrides an
  // earlier one.
  if (It != FFunctions.end())
    It->second = std::move(Func);
  else
    FFunctions.emplace(std::string(Name), std::move(Func));
}

void TSQLFunctionRegistry::Unregister(std::string_view Name) {
  auto It = FFunctions.find(Name);
  if (It != FFunctions.end()) FFunctions.erase(It);
}

std::shared_ptr<ISQLFunction> TSQLFunctionRegistry::Find(std::string_view Name) const {
  auto It = FFunctions.find(Name);
  // Returns shared ownership, so the function outlives a later replacement or removal; null means
  // unregistered.
  return It == FFunctions.end() ? nullptr : It->second;
}

}  // namespace Corvane
