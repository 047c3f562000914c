// Factory of criterions: comparisons, NULL tests and logical combinations. Every
// function returns a new criterion that owns the operands it is given.
#pragma once

#include <memory>

#include "orm/criteria/Corvane.Criteria.Base.h"

namespace Corvane {

class TExpression {
 public:
  TExpression() = delete;

  using TCriterionPtr = std::unique_ptr<TCustomCriterion>;
  using TProjectionPtr = std::unique_ptr<TSimpleProjection>;

  // Comparisons of two projections: "<left> <op> <right>".
  [[nodiscard]] static TCriterionPtr Eq(TProjectionPtr Left, TProjectionPtr Right);
  [[nodiscard]] static TCriterionPtr Lt(TProjectionPtr Left, TProjectionPtr Right);
  [[nodiscard]] static TCriterionPtr Gt(TProjectionPtr Left, TProjectionPtr Right);
  [[nodiscard]] static TCriterionPtr Le(TProjectionPtr Left, TProjectionPtr Right);
  [[nodiscard]] static TCriterionPtr Ge(TProjectionPtr Left, TProjectionPtr Right);
  [[nodiscard]] static TCriterionPtr Like(TProjectionPtr Left, TProjectionPtr Right);
  [[nodiscard]] static TCriterionPtr ILike(TProjectionPtr Left, TProjectionPtr Right);

  // Comparisons of a projection with a value, which travels as a statement parameter
  // typed like the projection: "<projection> <op> :<parameter>".
  [[nodiscard]] static TCriterionPtr Eq(TProjectionPtr Projection, Sys::Variant Value);
  [[nodiscard]] static TCriterionPtr Lt(TProjectionPtr Projection, Sys::Variant Value);
  [[nodiscard]] static TCriterionPtr Gt(TProjectionPtr Projection, Sys::Variant Value);
  [[nodiscard]] static TCriterionPtr Le(TProjectionPtr Projection, Sys::Variant Value);
  [[nodiscard]] static TCriterionPtr Ge(TProjectionPtr Projection, Sys::Variant Value);
  [[nodiscard]] static TCriterionPtr Like(TProjectionPtr Projection, Sys::Variant Value);
  [[nodiscard]] static TCriterionPtr ILike(TProjectionPtr Projection, Sys::Variant Value);

  [[nodiscard]] static TCriterionPtr IsNull(std::unique_ptr<TProjection> Projection);
  [[nodiscard]] static TCriterionPtr IsNotNull(std::unique_ptr<TProjection> Projection);
  [[nodiscard]] static TCriterionPtr And_(TCriterionPtr Left, TCriterionPtr Right);
  [[nodiscard]] static TCriterionPtr Or_(TCriterionPtr Left, TCriterionPtr Right);
  [[nodiscard]] static TCriterionPtr Not_(TCriterionPtr Condition);
};

}  // namespace Corvane
