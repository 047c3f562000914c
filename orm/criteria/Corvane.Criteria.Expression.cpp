/*
 * Builds the condition tree of a criteria query. Each factory moves its operands into a new node,
 * so conditions nest from the leaves up, as in Not_(And_(Eq(...), IsNull(...))), and the outermost
 * pointer owns the whole tree. The comparisons all pass through the two Compare helpers, which
 * pick the node type by whether the right side is a projection or a value. No SQL is produced and
 * no operand is checked at this stage.
 */
#include "orm/criteria/Corvane.Criteria.Expression.h"

namespace Corvane {

using Sys::Variant;

namespace {

using TCriterionPtr = TExpression::TCriterionPtr;
using TProjectionPtr = TExpression::TProjectionPtr;

// Both sides are projections, so the node is a TProjectionExpression. Left and Right keep their
// order, which matters for the operators that are not symmetric, such as Less.
TCriterionPtr Compare(TProjectionPtr Left, TProjectionPtr Right, TExpressionOperator Operator) {
  return std::make_unique<TProjectionExpression>(std::move(Left), std::move(Right), Operator);
}

// The right side is a plain value, so the node is a TSimpleExpression. A null Variant takes this
// same path and is not turned into a NULL test; that needs IsNull.
TCriterionPtr Compare(TProjectionPtr Projection, Variant Value, TExpressionOperator Operator) {
  return std::make_unique<TSimpleExpression>(std::move(Projection), std::move(Value), Operator);
}

}  // namespace

// clang-format off
TCriterionPtr TExpression::Eq(TProjectionPtr L, TProjectionPtr R) { return Compare(std::move(L), std::move(R), TExpressionOperator::Equal); }
// In this group the caller's two pointers are empty after the call, so a projection cannot be
// reused in a second condition; build a new one for each.
TCriterionPtr TExpression::Lt(TProjectionPtr L, TProjectionPtr R) { return Compare(std::move(L), std::move(R), TExpressionOperator::Less); }
TCriterionPtr TExpression::Gt(TProjectionPtr L, TProjectionPtr R) { return Compare(std::move(L), std::move(R), TExpressionOperator::Greater); }
TCriterionPtr TExpression::Le(TProjectionPtr L, TProjectionPtr R) { return Compare(std::move(L), std::move(R), TExpressionOperator::LessEqual); }
TCriterionPtr TExpression::Ge(TProjectionPtr L, TProjectionPtr R) { return Compare(std::move(L), std::move(R), TExpressionOperator::GreaterEqual); }
TCriterionPtr TExpression::Like(TProjectionPtr L, TProjectionPtr R) { return Compare(std::move(L), std::move(R), TExpressionOperator::Like); }
TCriterionPtr TExpression::ILike(TProjectionPtr L, TProjectionPtr R) { return Compare(std::move(L), std::move(R), TExpressionOperator::ILike); }

// Overload resolution on the second argument selects this group: a Variant comes here, a
// projection pointer goes to the group above.
TCriterionPtr TExpression::Eq(TProjectionPtr P, Variant V) { return Compare(std::move(P), std::move(V), TExpressionOperator::Equal); }
TCriterionPtr TExpression::Lt(TProjectionPtr P, Variant V) { return Compare(std::move(P), std::move(V), TExpressionOperator::Less); }
TCriterionPtr TExpression::Gt(TProjectionPtr P, Variant V) { return Compare(std::move(P), std::move(V), TExpressionOperator::Greater); }
TCriterionPtr TExpression::Le(TProjectionPtr P, Variant V) { return Compare(std::move(P), std::move(V), TExpressionOperator::LessEqual); }
TCriterionPtr TExpression::Ge(TProjectionPtr P, Variant V) { return Compare(std::move(P), std::move(V), TExpressionOperator::GreaterEqual); }
TCriterionPtr TExpression::Like(TProjectionPtr P, Variant V) { return Compare(std::move(P), std::move(V), TExpressionOperator::Like); }
TCriterionPtr TExpression::ILike(TProjectionPtr P, Variant V) { return Compare(std::move(P), std::move(V), TExpressionOperator::ILike); }
// clang-format on

TCriterionPtr TExpression::IsNull(std::unique_ptr<TProjection> Projection) {
  return std::make_unique<TNullExpression>(std::move(Projection));
}

TCriterionPtr TExpression::IsNotNull(std::unique_ptr<TProjection> Projection) {
  return std::make_unique<TNotNullExpression>(std::move(Projection));
}

// Takes exactly two conditions; three or more are combined by nesting, as in And_(And_(A, B), C),
// and the nesting fixes the grouping.
TCriterionPtr TExpression::And_(TCriterionPtr Left, TCriterionPtr Right) {
  return std::make_unique<TAndExpression>(std::move(Left), std::move(Right));
}

TCriterionPtr TExpression::Or_(TCriterionPtr Left, TCriterionPtr Right) {
  return std::make_unique<TOrExpression>(std::move(Left), std::move(Right));
}

TCriterionPtr TExpression::Not_(TCriterionPtr Condition) {
  return std::make_unique<TNotExpression>(std::move(Condition));
}

}  // namespace Corvane
