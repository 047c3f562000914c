// SQL functions a dialect offers to criteria ("upper", "year", "contains", ...): a
// function renders its call from the SQL texts of its arguments and tells its result
// type. Each generator keeps its own table of them (TSQLFunctionRegistry).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Sys.Text.h"
#include "platform/Sys.Value.h"

namespace Corvane {

// Type identity of a function's arguments and result; nullptr when unknown.
using PSQLTypeInfo = Sys::PTypeInfo;

// Shared by the generators that register it; stateless, so usable from any thread.
class ISQLFunction {
 public:
  virtual ~ISQLFunction() = default;
  // SQL text of the call, given the SQL text of each argument.
  [[nodiscard]] virtual std::string GetSqlText(std::span<const std::string> Args) const = 0;
  // Result type of the call, given the argument types (entries may be nullptr).
  [[nodiscard]] virtual PSQLTypeInfo GetResultType(std::span<const PSQLTypeInfo> ArgTypes) const = 0;
};

// A function rendered as its SQL name and the parenthesised argument list: "upper(x)".
// A null result type means "the type of the first argument".
class TSimpleSQLFunction : public ISQLFunction {
 public:
  TSimpleSQLFunction(std::string ASqlName, PSQLTypeInfo AResultType)
      : FSqlName(std::move(ASqlName)), FResultType(AResultType) {}

  [[nodiscard]] std::string GetSqlText(std::span<const std::string> Args) const override;
  [[nodiscard]] PSQLTypeInfo GetResultType(std::span<const PSQLTypeInfo> ArgTypes) const override;

 private:
  std::string FSqlName;
  PSQLTypeInfo FResultType;
};

// A function rendered through a format template in which "%0:s", "%1:s" ... stand for the
// argument texts and "%%" for a percent sign: "(%0:s) LIKE ('%%' + (%1:s) + '%%')".
// Rendering with fewer arguments than the template uses raises Sys::EConvertError.
class TFormatSQLFunction : public ISQLFunction {
 public:
  TFormatSQLFunction(std::string ATemplate, PSQLTypeInfo AResultType)
      : FTemplate(std::move(ATemplate)), FResultType(AResultType) {}

  [[nodiscard]] std::string GetSqlText(std::span<const std::string> Args) const override;
  [[nodiscard]] PSQLTypeInfo GetResultType(std::span<const PSQLTypeInfo> ArgTypes) const override;

 private:
  std::string FTemplate;
  PSQLTypeInfo FResultType;
};

// Function table of one generator: names compared without regard to case; registering a
// name again replaces the function. Filled while the generator is built, then only read.
class TSQLFunctionRegistry {
 public:
  void Register(std::string_view Name, std::shared_ptr<ISQLFunction> Func);
  void Unregister(std::string_view Name);  // a name not registered is ignored
  // The function registered under Name, or nullptr.
  [[nodiscard]] std::shared_ptr<ISQLFunction> Find(std::string_view Name) const;
  [[nodiscard]] size_t Count() const noexcept { return FFunctions.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<ISQLFunction>, Sys::TTextHash, Sys::TTextEqual> FFunctions;
};

}  // namespace Corvane
