// Syntax tree of the query language: operators, expression nodes, order and expand items,
// and the visitors that consume trees (member resolution and the translation into ORM
// criteria live in their own units). Orvid.Query.Parser builds the trees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Rtti.h"
#include "rest/server/Orvid.Query.Method.h"

namespace Orvid {

class TOrvidProperty;
class TQueryExpression;
class TQueryVisitor;

enum class TOperatorType {
  opNot,
  opMul,
  opDiv,
  opMod,
  opAdd,
  opSub,
  opLt,
  opGt,
  opLe,
  opGe,
  opEq,
  opNe,
  opAnd,
  opOr,
  opLike,
  opILike
};

// Lowest first; Maximum belongs to no operator.
enum class TOperatorPrecedence {
  ConditionalOr,
  ConditionalAnd,
  Equality,
  Relational,
  Additive,
  Multiplicative,
  Unary,
  Maximum
};

// One operator word of the language. Immutable; owned by the parser's operator table and
// shared by every tree that uses it.
class TQueryOperator : public Sys::TObject {
 public:
  TQueryOperator(std::string AName, TOperatorType AType, TOperatorPrecedence APrecedence);

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }  // lower case: "eq"
  [[nodiscard]] TOperatorPrecedence Precedence() const noexcept { return FPrecedence; }
  [[nodiscard]] TOperatorType OperatorType() const noexcept { return FOperatorType; }
  [[nodiscard]] bool IsBinary() const noexcept { return FIsBinary; }  // all but "not"
  [[nodiscard]] bool IsUnary() const noexcept { return !FIsBinary; }
  [[nodiscard]] bool IsLogical() const noexcept { return FIsLogical; }        // not, and, or
  [[nodiscard]] bool IsArithmetic() const noexcept { return FIsArithmetic; }  // mul div mod add sub
  [[nodiscard]] bool IsRelational() const noexcept { return FIsRelational; }  // comparisons, like, ilike

 private:
  std::string FName;
  TOperatorPrecedence FPrecedence;
  TOperatorType FOperatorType;
  bool FIsBinary;
  bool FIsRelational;
  bool FIsLogical;
  bool FIsArithmetic;
};

using TQueryExpressionPtr = std::unique_ptr<TQueryExpression>;

// A node of the tree. Every node owns its children; operators and methods belong to the
// parser's tables. Nodes are consumed through Accept, which calls the visitor operation
// of the node's own kind. ClassName() gives the C++ class name ("TArithmeticExpression").
class TQueryExpression : public Sys::TObject {
 public:
  TQueryExpression() = default;
  TQueryExpression(const TQueryExpression&) = delete;
  TQueryExpression& operator=(const TQueryExpression&) = delete;

  virtual void Accept(TQueryVisitor& Visitor) = 0;
};

// Left Oper Right. Left and Right are never null.
class TBinaryExpression : public TQueryExpression {
 public:
  TBinaryExpression(const TQueryOperator& AOper, TQueryExpressionPtr ALeft, TQueryExpressionPtr ARight);

  [[nodiscard]] const TQueryOperator& Oper() const noexcept { return *FOper; }
  [[nodiscard]] TQueryExpression& Left() const noexcept { return *FLeft; }
  [[nodiscard]] TQueryExpression& Right() const noexcept { return *FRight; }

 private:
  const TQueryOperator* FOper;
  TQueryExpressionPtr FLeft;
  TQueryExpressionPtr FRight;
};

class TLogicalExpression final : public TBinaryExpression {  // and, or
 public:
  using TBinaryExpression::TBinaryExpression;
  void Accept(TQueryVisitor& Visitor) override;
};

class TComparisonExpression final : public TBinaryExpression {  // eq ... ilike
 public:
  using TBinaryExpression::TBinaryExpression;
  void Accept(TQueryVisitor& Visitor) override;
};

class TArithmeticExpression final : public TBinaryExpression {  // mul ... sub
 public:
  using TBinaryExpression::TBinaryExpression;
  void Accept(TQueryVisitor& Visitor) override;
};

// Oper Expression; Expression is never null.
class TUnaryExpression : public TQueryExpression {
 public:
  TUnaryExpression(const TQueryOperator& AOper, TQueryExpressionPtr AExpression);

  [[nodiscard]] const TQueryOperator& Oper() const noexcept { return *FOper; }
  [[nodiscard]] TQueryExpression& Expression() const noexcept { return *FExpression; }

 private:
  const TQueryOperator* FOper;
  TQueryExpressionPtr FExpression;
};

// A minus sign before an operand that is not a number literal. Its operator is "not":
// the operator table has no entry of its own for negation.
class TArithmeticUnaryExpression final : public TUnaryExpression {
 public:
  using TUnaryExpression::TUnaryExpression;
  void Accept(TQueryVisitor& Visitor) override;
};

class TBooleanUnaryExpression final : public TUnaryExpression {  // not
 public:
  using TUnaryExpression::TUnaryExpression;
  void Accept(TQueryVisitor& Visitor) override;
};

class TParenthesisExpression final : public TQueryExpression {
 public:
  explicit TParenthesisExpression(TQueryExpressionPtr AExpression);

  [[nodiscard]] TQueryExpression& Expression() const noexcept { return *FExpression; }
  void Accept(TQueryVisitor& Visitor) override;

 private:
  TQueryExpressionPtr FExpression;
};

// A path of property names as written: Customer/Country/Name.
class TMemberExpression final : public TQueryExpression {
 public:
  explicit TMemberExpression(std::string AFirstName) { FNames.push_back(std::move(AFirstName)); }

  [[nodiscard]] const std::vector<std::string>& Names() const noexcept { return FNames; }
  void AddName(std::string AName) { FNames.push_back(std::move(AName)); }
  void Accept(TQueryVisitor& Visitor) override;

 private:
  std::vector<std::string> FNames;  // never empty
};

// A member path resolved to an ORM member reachable through an association alias. Made
// by member resolution, never by the parser. Borrows the property from the model.
class TResolvedMemberExpression final : public TQueryExpression {
 public:
  TResolvedMemberExpression(std::string AAlias, std::string AMember, TOrvidProperty* AProp)
      : FAlias(std::move(AAlias)), FMember(std::move(AMember)), FProp(AProp) {}

  [[nodiscard]] const std::string& Alias() const noexcept { return FAlias; }  // empty at the root
  [[nodiscard]] const std::string& Member() const noexcept { return FMember; }
  [[nodiscard]] TOrvidProperty* Prop() const noexcept { return FProp; }
  // The property reference of ORM criteria: Member, or Alias.Member.
  [[nodiscard]] std::string FullName() const { return FAlias.empty() ? FMember : FAlias + "." + FMember; }
  void Accept(TQueryVisitor& Visitor) override;

 private:
  std::string FAlias;
  std::string FMember;
  TOrvidProperty* FProp;
};

class TMethodCallExpression final : public TQueryExpression {
 public:
  explicit TMethodCallExpression(const TQueryMethod& AMethod) : FMethod(&AMethod) {}

  [[nodiscard]] const TQueryMethod& Method() const noexcept { return *FMethod; }
  // In call order.
  [[nodiscard]] const std::vector<TQueryExpressionPtr>& Arguments() const noexcept { return FArguments; }
  void AddArgument(TQueryExpressionPtr AArgument);
  void Accept(TQueryVisitor& Visitor) override;

 private:
  const TQueryMethod* FMethod;
  std::vector<TQueryExpressionPtr> FArguments;
};

// Literals: TLiteralExpression<> is the base of every literal, TLiteralExpression<T> the
// base of those that hold a value of type T.
template <class T = void>
class TLiteralExpression;

template <>
class TLiteralExpression<void> : public TQueryExpression {};

template <class T>
class TLiteralExpression : public TLiteralExpression<> {
 public:
  explicit TLiteralExpression(T AValue) : FValue(std::move(AValue)) {}
  [[nodiscard]] const T& Value() const noexcept { return FValue; }

 private:
  T FValue;
};

class TNullLiteralExpression final : public TLiteralExpression<> {
 public:
  void Accept(TQueryVisitor& Visitor) override;
};

#define ORVID_QUERY_LITERAL(Name, Type)                 \
  class Name final : public TLiteralExpression<Type> {  \
   public:                                              \
    using TLiteralExpression<Type>::TLiteralExpression; \
    void Accept(TQueryVisitor& Visitor) override;       \
  }

ORVID_QUERY_LITERAL(TStringLiteralExpression, std::string);
ORVID_QUERY_LITERAL(TIntegerLiteralExpression, std::int32_t);
ORVID_QUERY_LITERAL(TInt64LiteralExpression, std::int64_t);
ORVID_QUERY_LITERAL(TBooleanLiteralExpression, bool);
ORVID_QUERY_LITERAL(TDoubleLiteralExpression, double);
ORVID_QUERY_LITERAL(TDateTimeLiteralExpression, Sys::TDateTime);
ORVID_QUERY_LITERAL(TGuidLiteralExpression, Sys::TGUID);

#undef ORVID_QUERY_LITERAL

// One item of $orderby. Owns its expression.
class TQueryOrderInfo : public Sys::TObject {
 public:
  TQueryOrderInfo(TQueryExpressionPtr AExpression, bool AAscending)
      : FExpression(std::move(AExpression)), FAscending(AAscending) {}

  [[nodiscard]] TQueryExpression& Expression() const noexcept { return *FExpression; }
  [[nodiscard]] bool Ascending() const noexcept { return FAscending; }

 private:
  TQueryExpressionPtr FExpression;
  bool FAscending;
};

// One item of $expand. Owns its expression.
class TQueryExpandInfo : public Sys::TObject {
 public:
  explicit TQueryExpandInfo(TQueryExpressionPtr AExpression) : FExpression(std::move(AExpression)) {}

  [[nodiscard]] TQueryExpression& Expression() const noexcept { return *FExpression; }

 private:
  TQueryExpressionPtr FExpression;
};

// One operation per kind of node; Accept picks it.
class TQueryVisitor : public Sys::TObject {
 public:
  virtual void NullLiteral(TNullLiteralExpression& Expr) = 0;
  virtual void StringLiteral(TStringLiteralExpression& Expr) = 0;
  virtual void DateTimeLiteral(TDateTimeLiteralExpression& Expr) = 0;
  virtual void GuidLiteral(TGuidLiteralExpression& Expr) = 0;
  virtual void DoubleLiteral(TDoubleLiteralExpression& Expr) = 0;
  virtual void IntegerLiteral(TIntegerLiteralExpression& Expr) = 0;
  virtual void Int64Literal(TInt64LiteralExpression& Expr) = 0;
  virtual void BooleanLiteral(TBooleanLiteralExpression& Expr) = 0;
  virtual void Logical(TLogicalExpression& Expr) = 0;
  virtual void Comparison(TComparisonExpression& Expr) = 0;
  virtual void Arithmetic(TArithmeticExpression& Expr) = 0;
  virtual void ArithmeticUnary(TArithmeticUnaryExpression& Expr) = 0;
  virtual void Parenthesis(TParenthesisExpression& Expr) = 0;
  virtual void Member(TMemberExpression& Expr) = 0;
  virtual void MethodCall(TMethodCallExpression& Expr) = 0;
  virtual void BooleanUnary(TBooleanUnaryExpression& Expr) = 0;
  virtual void ResolvedMember(TResolvedMemberExpression& Expr) = 0;
};

// Declares every operation of TQueryVisitor as an override, inside a visitor's class body.
#define ORVID_QUERY_VISITOR_OVERRIDES                              \
  void NullLiteral(TNullLiteralExpression& Expr) override;         \
  void StringLiteral(TStringLiteralExpression& Expr) override;     \
  void DateTimeLiteral(TDateTimeLiteralExpression& Expr) override; \
  void GuidLiteral(TGuidLiteralExpression& Expr) override;         \
  void DoubleLiteral(TDoubleLiteralExpression& Expr) override;     \
  void IntegerLiteral(TIntegerLiteralExpression& Expr) override;   \
  void Int64Literal(TInt64LiteralExpression& Expr) override;       \
  void BooleanLiteral(TBooleanLiteralExpression& Expr) override;   \
  void Logical(TLogicalExpression& Expr) override;                 \
  void Comparison(TComparisonExpression& Expr) override;           \
  void Arithmetic(TArithmeticExpression& Expr) override;           \
  void ArithmeticUnary(TArithmeticUnaryExpression& Expr) override; \
  void Parenthesis(TParenthesisExpression& Expr) override;         \
  void Member(TMemberExpression& Expr) override;                   \
  void MethodCall(TMethodCallExpression& Expr) override;           \
  void BooleanUnary(TBooleanUnaryExpression& Expr) override;       \
  void ResolvedMember(TResolvedMemberExpression& Expr) override

// A visitor that builds its results on a stack it owns: what is still on the stack is
// freed with the visitor. Popping from an empty stack is a programming error.
template <class T>
class TStackQueryVisitor : public TQueryVisitor {
 public:
  void Push(std::unique_ptr<T> Item) { FStack.push_back(std::move(Item)); }
  // The caller owns the item.
  [[nodiscard]] std::unique_ptr<T> Pop() {
    Sys::Assert(!FStack.empty(), "Query visitor stack is empty");
    std::unique_ptr<T> Item = std::move(FStack.back());
    FStack.pop_back();
    return Item;
  }
  [[nodiscard]] T* Peek() const {
    Sys::Assert(!FStack.empty(), "Query visitor stack is empty");
    return FStack.back().get();
  }
  // The item below the top.
  [[nodiscard]] T* PeekPrevious() const {
    Sys::Assert(FStack.size() >= 2, "Query visitor stack holds fewer than two items");
    return FStack[FStack.size() - 2].get();
  }

 protected:
  std::vector<std::unique_ptr<T>> FStack;
};

}  // namespace Orvid
