#include "rest/server/Orvid.Criteria.CriterionVisitor.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace Orvid {

using Corvane::TExpression;
using Corvane::TProjections;
using Corvane::TSimpleProjection;
using K = TQueryValueKind;

namespace {

bool IsNumeric(K Kind) { return Kind == K::Integer || Kind == K::Number; }

// Whether Value fits the integer property, and so a parameter of the property's type.
bool FitsProperty(std::int64_t Value, const TOrvidSimpleProperty& Prop) {
  switch (Prop.TypeKind()) {
    case TXTypeKind::xtByte: return Value >= 0 && Value <= 255;
    case TXTypeKind::xtSByte: return Value >= -128 && Value <= 127;
    case TXTypeKind::xtInt16:
      return Value >= std::numeric_limits<std::int16_t>::min() && Value <= std::numeric_limits<std::int16_t>::max();
    case TXTypeKind::xtInt32:
      return Value >= std::numeric_limits<std::int32_t>::min() && Value <= std::numeric_limits<std::int32_t>::max();
    default: return true;
  }
}

// The projection of Other, an operand compared with Member. An integer literal beyond the
// range of Member's type becomes a 64-bit parameter: the comparison then holds or fails for
// every row as the numbers say, where a database would refuse a parameter of Member's type
// (PostgreSQL gives a parameter of no stated type the type of what it is compared with).
std::unique_ptr<TSimpleProjection> Widened(const TQueryOperand& Member, const TQueryExpression& Other,
                                           std::unique_ptr<TSimpleProjection> Projection) {
  std::int64_t Value = 0;
  if (Member.Prop == nullptr || !TryIntegerLiteral(Other, Value) || FitsProperty(Value, *Member.Prop))
    return Projection;
  return TProjections::Value<std::int64_t>(Value);
}

// Refuses operands the operator cannot compare; A and B describe its left and right
// operands. Unknown kinds and null pass (null is only allowed with eq and ne, which the
// translation checks).
void CheckComparison(const TComparisonExpression& Expr, const TQueryOperand& A, const TQueryOperand& B) {
  auto Mismatch = [&] {
    throw EQueryTypeMismatch(
        Sys::Format("Operator \"%s\" cannot compare %s with %s", Expr.Oper().Name(), A.Description, B.Description));
  };
  // A collection has no column to compare, not even with null.
  if (A.Kind == K::Entities || B.Kind == K::Entities) Mismatch();
  if (A.Kind == K::Unknown || B.Kind == K::Unknown || A.Kind == K::Null || B.Kind == K::Null) return;
  const TOperatorType Op = Expr.Oper().OperatorType();
  if (Op == TOperatorType::opLike || Op == TOperatorType::opILike) {
    if (A.Kind != K::Text || B.Kind != K::Text) Mismatch();
    return;
  }
  if (A.Kind == K::Entity || B.Kind == K::Entity || A.Kind == K::Binary || B.Kind == K::Binary) Mismatch();
  if (IsNumeric(A.Kind) && IsNumeric(B.Kind)) {
    // A fractional literal is no value of an integer column.
    if ((A.Kind == K::Integer && !A.IsLiteral && B.IsLiteral && B.Kind == K::Number) ||
        (B.Kind == K::Integer && !B.IsLiteral && A.IsLiteral && A.Kind == K::Number))
      Mismatch();
    return;
  }
  if (A.Kind != B.Kind) Mismatch();
}

bool IsNullProjection(const TSimpleProjection& Projection) {
  return dynamic_cast<const Corvane::TNullProjection*>(&Projection) != nullptr;
}

}  // namespace

std::int32_t ConditionDepth(const Corvane::TCustomCriterion& Criterion) {
  std::int32_t Inner = 0;
  if (const auto* Logical = dynamic_cast<const Corvane::TLogicalExpression*>(&Criterion))
    Inner = std::max(ConditionDepth(Logical->LeftSide()), ConditionDepth(Logical->RightSide()));
  else if (const auto* Not = dynamic_cast<const Corvane::TNotExpression*>(&Criterion))
    Inner = ConditionDepth(Not->Condition());
  else
    for (const Corvane::TProjection* Projection : Criterion.GetUsedProjections())
      Inner = std::max(Inner, ProjectionDepth(*Projection));
  return Inner + 1;
}

TQueryCriterionVisitor::TQueryCriterionVisitor() : FProjectionVisitor(std::make_unique<TQueryProjectionVisitor>()) {}

// The criteria's ILIKE is PostgreSQL's operator; another dialect gets a LIKE of both sides
// upper-cased, which means the same there.
std::unique_ptr<Corvane::TCustomCriterion> TQueryCriterionVisitor::CaseInsensitiveLike(
    std::unique_ptr<TSimpleProjection> Left, std::unique_ptr<TSimpleProjection> Right) const {
  const Corvane::ISQLGenerator* Generator = FProjectionVisitor->SQLGenerator();
  if (Generator == nullptr || Sys::SameText(Generator->GetSqlDialect(), "PostgreSQL"))
    return TExpression::ILike(std::move(Left), std::move(Right));
  auto Upper = [](std::unique_ptr<TSimpleProjection> Operand) {
    std::vector<std::unique_ptr<TSimpleProjection>> Arguments;
    Arguments.push_back(std::move(Operand));
    return std::make_unique<Corvane::TSQLFunctionProjection>("upper", nullptr, std::move(Arguments));
  };
  return TExpression::Like(Upper(std::move(Left)), Upper(std::move(Right)));
}

void TQueryCriterionVisitor::Comparison(TComparisonExpression& Expr) {
  const TQueryOperand LeftOperand = DescribeOperand(Expr.Left());
  const TQueryOperand RightOperand = DescribeOperand(Expr.Right());
  CheckComparison(Expr, LeftOperand, RightOperand);
  Expr.Right().Accept(*FProjectionVisitor);
  Expr.Left().Accept(*FProjectionVisitor);
  std::unique_ptr<TSimpleProjection> Left = FProjectionVisitor->Pop();
  std::unique_ptr<TSimpleProjection> Right = FProjectionVisitor->Pop();
  Left = Widened(RightOperand, Expr.Left(), std::move(Left));
  Right = Widened(LeftOperand, Expr.Right(), std::move(Right));
  const TOperatorType Op = Expr.Oper().OperatorType();

  // A null operand makes an IS NULL or IS NOT NULL test of the other one.
  if (IsNullProjection(*Left) || IsNullProjection(*Right)) {
    std::unique_ptr<TSimpleProjection> Tested = IsNullProjection(*Left) ? std::move(Right) : std::move(Left);
    if (Op == TOperatorType::opEq)
      Push(TExpression::IsNull(std::move(Tested)));
    else if (Op == TOperatorType::opNe)
      Push(TExpression::IsNotNull(std::move(Tested)));
    else
      throw EQueryInvalidOperatorError(Expr.Oper().Name());
    return;
  }

  switch (Op) {
    case TOperatorType::opLt: Push(TExpression::Lt(std::move(Left), std::move(Right))); break;
    case TOperatorType::opGt: Push(TExpression::Gt(std::move(Left), std::move(Right))); break;
    case TOperatorType::opLe: Push(TExpression::Le(std::move(Left), std::move(Right))); break;
    case TOperatorType::opGe: Push(TExpression::Ge(std::move(Left), std::move(Right))); break;
    case TOperatorType::opEq: Push(TExpression::Eq(std::move(Left), std::move(Right))); break;
    case TOperatorType::opNe: Push(TExpression::Not_(TExpression::Eq(std::move(Left), std::move(Right)))); break;
    case TOperatorType::opLike: Push(TExpression::Like(std::move(Left), std::move(Right))); break;
    case TOperatorType::opILike: Push(CaseInsensitiveLike(std::move(Left), std::move(Right))); break;
    default: throw EQueryInvalidOperatorError(Expr.Oper().Name());
  }
}

namespace {

// The operands of the chain of Op that starts at Expr, left to right, parentheses looked
// through; walked without recursion, since such chains are as long as the parser allows.
void CollectChain(TQueryExpression& Expr, TOperatorType Op, std::vector<TQueryExpression*>& Operands) {
  std::vector<TQueryExpression*> Pending{&Expr};
  while (!Pending.empty()) {
    TQueryExpression* Node = Pending.back();
    Pending.pop_back();
    while (auto* Inner = dynamic_cast<TParenthesisExpression*>(Node)) Node = &Inner->Expression();
    auto* Chain = dynamic_cast<TLogicalExpression*>(Node);
    if (Chain != nullptr && Chain->Oper().OperatorType() == Op) {
      Pending.push_back(&Chain->Right());
      Pending.push_back(&Chain->Left());
    } else {
      Operands.push_back(Node);
    }
  }
}

// Operands[First, Last) joined by Op as a balanced tree, in their order.
std::unique_ptr<Corvane::TCustomCriterion> Balanced(std::vector<std::unique_ptr<Corvane::TCustomCriterion>>& Operands,
                                                    std::size_t First, std::size_t Last, TOperatorType Op) {
  if (Last - First == 1) return std::move(Operands[First]);
  const std::size_t Middle = First + (Last - First) / 2;
  auto Left = Balanced(Operands, First, Middle, Op);
  auto Right = Balanced(Operands, Middle, Last, Op);
  return Op == TOperatorType::opAnd ? TExpression::And_(std::move(Left), std::move(Right))
                                    : TExpression::Or_(std::move(Left), std::move(Right));
}

}  // namespace

void TQueryCriterionVisitor::Logical(TLogicalExpression& Expr) {
  const TOperatorType Op = Expr.Oper().OperatorType();
  if (Op != TOperatorType::opAnd && Op != TOperatorType::opOr) throw EQueryInvalidOperatorError(Expr.Oper().Name());
  std::vector<TQueryExpression*> Chain;
  CollectChain(Expr, Op, Chain);
  std::vector<std::unique_ptr<Corvane::TCustomCriterion>> Operands;
  Operands.reserve(Chain.size());
  for (TQueryExpression* Operand : Chain) {
    Operand->Accept(*this);
    Operands.push_back(Pop());
  }
  Push(Balanced(Operands, 0, Operands.size(), Op));
}

void TQueryCriterionVisitor::BooleanUnary(TBooleanUnaryExpression& Expr) {
  Expr.Expression().Accept(*this);
  if (Expr.Oper().OperatorType() != TOperatorType::opNot) throw EQueryInvalidOperatorError(Expr.Oper().Name());
  Push(TExpression::Not_(Pop()));
}

void TQueryCriterionVisitor::MethodCall(TMethodCallExpression& Expr) {
  if (!Expr.Method().IsBoolean()) throw EQueryNoBooleanMethodError(Expr);
  auto Arguments = FProjectionVisitor->ProjectArguments(Expr);
  Push(std::make_unique<Corvane::TSqlFunctionCriterion>(Expr.Method().SQLFunctionName(), std::move(Arguments)));
}

// true and false become conditions that always or never hold, written into the SQL text.
void TQueryCriterionVisitor::BooleanLiteral(TBooleanLiteralExpression& Expr) {
  auto Zero = [] { return TProjections::Literal<std::int32_t>(0); };
  Push(Expr.Value() ? TExpression::Eq(Zero(), Zero()) : TExpression::Lt(Zero(), Zero()));
}

void TQueryCriterionVisitor::Parenthesis(TParenthesisExpression& Expr) { Expr.Expression().Accept(*this); }

void TQueryCriterionVisitor::NullLiteral(TNullLiteralExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::StringLiteral(TStringLiteralExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::DateTimeLiteral(TDateTimeLiteralExpression& Expr) {
  throw EQueryUnsupportedCondition(Expr);
}
void TQueryCriterionVisitor::GuidLiteral(TGuidLiteralExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::DoubleLiteral(TDoubleLiteralExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::IntegerLiteral(TIntegerLiteralExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::Int64Literal(TInt64LiteralExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::Arithmetic(TArithmeticExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::ArithmeticUnary(TArithmeticUnaryExpression& Expr) {
  throw EQueryUnsupportedCondition(Expr);
}
void TQueryCriterionVisitor::Member(TMemberExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }
void TQueryCriterionVisitor::ResolvedMember(TResolvedMemberExpression& Expr) { throw EQueryUnsupportedCondition(Expr); }

}  // namespace Orvid
