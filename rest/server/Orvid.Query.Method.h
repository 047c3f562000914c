// A method of the query language (startswith, year, substring, ...): the SQL function
// it stands for and how many arguments it takes. The table of known methods belongs to
// TQueryParser (Orvid.Query.Parser).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Sys.Rtti.h"

namespace Orvid {

// Immutable; owned by the parser's method table and shared by every tree that calls it.
class TQueryMethod : public Sys::TObject {
 public:
  // A method taking exactly AArgCount arguments.
  TQueryMethod(std::string ASQLFunctionName, std::int32_t AArgCount, bool AIsBoolean)
      : TQueryMethod(std::move(ASQLFunctionName), AArgCount, AArgCount, AIsBoolean) {}
  TQueryMethod(std::string ASQLFunctionName, std::int32_t AArgCount, std::int32_t AMaxArgCount, bool AIsBoolean)
      : FSQLFunctionName(std::move(ASQLFunctionName)),
        FArgumentCount(AArgCount),
        FMaxArgumentCount(AMaxArgCount),
        FIsBoolean(AIsBoolean) {}

  // Handed unchanged to the ORM's SQL-function projection and criterion, which resolve
  // it in the database dialect.
  [[nodiscard]] const std::string& SQLFunctionName() const noexcept { return FSQLFunctionName; }
  [[nodiscard]] std::int32_t ArgumentCount() const noexcept { return FArgumentCount; }  // the minimum
  [[nodiscard]] std::int32_t MaxArgumentCount() const noexcept { return FMaxArgumentCount; }
  // True when the result is a condition (startswith), false for a value (year).
  [[nodiscard]] bool IsBoolean() const noexcept { return FIsBoolean; }

 private:
  std::string FSQLFunctionName;
  std::int32_t FArgumentCount;
  std::int32_t FMaxArgumentCount;
  bool FIsBoolean;
};

}  // namespace Orvid
