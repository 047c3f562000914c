/*
 * Builds the operators and inner nodes of the query syntax tree and sends each node to its
 * visitor. Constructors take ownership of child nodes and assert that they are present, so code
 * that walks a finished tree needs no null checks on operands. Operators are only pointed to and
 * have to outlive the tree. A visitor enters through Accept, which handles one node and leaves it
 * to the visitor to descend into the children.
 */
#include "rest/server/Orvid.Query.Expression.h"

namespace Orvid {

TQueryOperator::TQueryOperator(std::string AName, TOperatorType AType, TOperatorPrecedence APrecedence)
    : FName(std::move(AName)), FPrecedence(APrecedence), FOperatorType(AType) {
  using enum TOperatorType;
  // The flags follow from the type alone. "not" is logical without being binary, so IsLogical by
  // itself does not prove that there are two operands. Each type falls into exactly one of the
  // logical, arithmetic and relational groups, which the parser relies on to choose a node class.
  FIsBinary = AType != opNot;
  FIsLogical = AType == opNot || AType == opAnd || AType == opOr;
  FIsArithmetic = AType == opMul || AType == opDiv || AType == opMod || AType == opAdd || AType == opSub;
  FIsRelational = AType == opLt || AType == opGt || AType == opLe || AType == opGe || AType == opEq || AType == opNe ||
                  AType == opLike || AType == opILike;
}

TBinaryExpression::TBinaryExpression(const TQueryOperator& AOper, TQueryExpressionPtr ALeft, TQueryExpressionPtr ARight)
    : FOper(&AOper), FLeft(std::move(ALeft)), FRight(std::move(ARight)) {
  // Tests the members, because the parameters are already empty after the moves above.
  Sys::Assert(FLeft && FRight, "A binary query expression needs both operands");
}

TUnaryExpression::TUnaryExpression(const TQueryOperator& AOper, TQueryExpressionPtr AExpression)
    : FOper(&AOper), FExpression(std::move(AExpression)) {
  Sys::Assert(FExpression != nullptr, "A unary query expression needs an operand");
}

TParenthesisExpression::TParenthesisExpression(TQueryExpressionPtr AExpression) : FExpression(std::move(AExpression)) {
  Sys::Assert(FExpression != nullptr, "A parenthesis expression needs an expression");
}

void TMethodCallExpression::AddArgument(TQueryExpressionPtr AArgument) {
  Sys::Assert(AArgument != nullptr, "A method argument cannot be nil");
  FArguments.push_back(std::move(AArgument));
}

// Each node class needs its own override: the static type of *this selects the visitor operation,
// which a shared base class could not do.
void TLogicalExpression::Accept(TQueryVisitor& Visitor) { Visitor.Logical(*this); }
void TComparisonExpression::Accept(TQueryVisitor& Visitor) { Visitor.Comparison(*this); }
void TArithmeticExpression::Accept(TQueryVisitor& Visitor) { Visitor.Arithmetic(*this); }
void TArithmeticUnaryExpression::Accept(TQueryVisitor& Visitor) { Visitor.ArithmeticUnary(*this); }
void TBooleanUnaryExpression::Accept(TQueryVisitor& Visitor) { Visitor.BooleanUnary(*this); }
void TParenthesisExpression::Accept(TQueryVisitor& Visitor) { Visitor.Parenthesis(*this); }
void TMemberExpression::Accept(TQueryVisitor& Visitor) { Visitor.Member(*this); }
void TResolvedMemberExpression::Accept(TQueryVisitor& Visitor) { Visitor.ResolvedMember(*this); }
void TMethodCallExpression::Accept(TQueryVisitor& Visitor) { Visitor.MethodCall(*this); }
void TNullLiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.NullLiteral(*this); }
void TStringLiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.StringLiteral(*this); }
void TIntegerLiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.IntegerLiteral(*this); }
void TInt64LiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.Int64Literal(*this); }
void TBooleanLiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.BooleanLiteral(*this); }
void TDoubleLiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.DoubleLiteral(*this); }
void TDateTimeLiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.DateTimeLiteral(*this); }
void TGuidLiteralExpression::Accept(TQueryVisitor& Visitor) { Visitor.GuidLiteral(*this); }

}  // namespace Orvid
