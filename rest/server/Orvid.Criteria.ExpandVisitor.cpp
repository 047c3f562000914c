/*
 * Checks $expand items and turns their member paths into aliases or into a set of properties. Any
 * other node raises at once. A member path is resolved against the entity type into its leading
 * navigation steps and its last property, and both derived visitors then walk these in path order.
 * One writes to the shared alias list and the other to the caller's set, so the results are left
 * there and nothing is pushed on the visitor stack.
 */
#include "rest/server/Orvid.Criteria.ExpandVisitor.h"

#include "rest/server/Orvid.Query.Exceptions.h"

namespace Orvid {

using Corvane::TFetchMode;

// A parenthesis is refused like the other nodes, without a look inside, so a member path written
// in parentheses is no expand item either.
void TQueryExpandItemVisitor::NullLiteral(TNullLiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::StringLiteral(TStringLiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::DateTimeLiteral(TDateTimeLiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::GuidLiteral(TGuidLiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::DoubleLiteral(TDoubleLiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::IntegerLiteral(TIntegerLiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::Int64Literal(TInt64LiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::BooleanLiteral(TBooleanLiteralExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::Logical(TLogicalExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::Comparison(TComparisonExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::Arithmetic(TArithmeticExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::ArithmeticUnary(TArithmeticUnaryExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::Parenthesis(TParenthesisExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::MethodCall(TMethodCallExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::BooleanUnary(TBooleanUnaryExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::ResolvedMember(TResolvedMemberExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }
void TQueryExpandItemVisitor::Member(TMemberExpression& Expr) { throw EQueryUnsupportedExpand(Expr); }  // overridden

void TQueryAliasExpandVisitor::Member(TMemberExpression& Expr) {
  const TNavPath Path = TNavPath::CreatePath(FType, Expr.Names());
  for (TOrvidNavigationProperty* NavProp : Path.NavProps) FAliases.AddNavigationProperty(NavProp);
  // The last property is held apart from the leading steps, and it may be a simple one, so
  // IsSimple has to be tested before the cast.
  if (!Path.Prop->IsSimple()) FAliases.AddNavigationProperty(static_cast<TOrvidNavigationProperty*>(Path.Prop));

  std::string CurrentAlias;
  for (TOrvidNavigationProperty* NavProp : Path.NavProps) {
    // For a path A/B/C where B is a collection, A gets an alias and the walk ends here: neither B
    // nor C gets one, though all three were recorded above. Each alias is the parent of the next,
    // starting from the empty string.
    if (IsCollectionNavigation(*NavProp)) return;
    CurrentAlias = FAliases.AddOrSet(CurrentAlias, MemberNameOf(FModel, *NavProp), NavProp, TFetchMode::Eager).Alias();
  }
  if (Path.Prop->IsSimple()) return;
  auto* Last = static_cast<TOrvidNavigationProperty*>(Path.Prop);
  if (!IsCollectionNavigation(*Last))
    (void)FAliases.AddOrSet(CurrentAlias, MemberNameOf(FModel, *Last), Last, TFetchMode::Eager);
}

void TQueryExpandVisitor::Member(TMemberExpression& Expr) {
  const TNavPath Path = TNavPath::CreatePath(FType, Expr.Names());
  // The test comes before the first insert, so a path that is refused leaves the set as it was.
  if (Path.Prop->IsSimple()) throw EQueryInvalidExpand(Path.Prop->Name());
  for (TOrvidNavigationProperty* NavProp : Path.NavProps) FExpandProps.insert(NavProp);
  FExpandProps.insert(Path.Prop);
  (void)FModel;
}

}  // namespace Orvid
