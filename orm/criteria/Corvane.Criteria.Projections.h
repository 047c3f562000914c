// Factory of projections: properties, typed constants (parameters or literal text) and
// SQL text with a result type.
#pragma once

#include <memory>
#include <string>

#include "orm/criteria/Corvane.Criteria.Base.h"

namespace Corvane {

class TProjections {
 public:
  TProjections() = delete;

  // A mapped property ("Name", or "alias.Name" for a property of a sub-criteria).
  [[nodiscard]] static std::unique_ptr<TPropertyProjection> Prop(std::string Name) {
    return std::make_unique<TPropertyProjection>(std::move(Name));
  }
  // A constant sent to the database as a statement parameter.
  template <class T>
  [[nodiscard]] static std::unique_ptr<TConstantProjection> Value(const T& AValue) {
    return std::make_unique<TConstantProjection>(Sys::TValue::From<T>(AValue), false);
  }
  [[nodiscard]] static std::unique_ptr<TConstantProjection> Value(const char* AValue) {
    return Value<std::string>(AValue);
  }
  // A constant written into the SQL text as the dialect's literal. Meant for constants
  // fixed in code; values from outside travel as parameters (Value).
  template <class T>
  [[nodiscard]] static std::unique_ptr<TConstantProjection> Literal(const T& AValue) {
    return std::make_unique<TConstantProjection>(Sys::TValue::From<T>(AValue), true);
  }
  // SQL text written in code ("{Prop}" placeholders allowed) whose result is of type T.
  template <class T>
  [[nodiscard]] static std::unique_ptr<TSQLProjection> Sql(std::string SQL) {
    return std::make_unique<TSQLProjection>(std::move(SQL), Sys::TypeInfo<T>());
  }
};

}  // namespace Corvane
