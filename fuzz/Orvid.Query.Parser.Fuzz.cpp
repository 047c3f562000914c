// libFuzzer target: any bytes through the query tokenizer and parser must end in a tree or
// in a query error (status 400), never a crash, a sanitizer report, another exception or a
// tree deeper than the parser's limit. The first byte picks $filter, $orderby or $expand.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rest/server/Orvid.Query.Exceptions.h"
#include "rest/server/Orvid.Query.Parser.h"

namespace {

using namespace Orvid;

// Walks the whole tree and measures its depth.
class TDepthVisitor final : public TQueryVisitor {
 public:
  std::int32_t Depth = 0;

  void NullLiteral(TNullLiteralExpression&) override { Depth = 1; }
  void StringLiteral(TStringLiteralExpression&) override { Depth = 1; }
  void DateTimeLiteral(TDateTimeLiteralExpression&) override { Depth = 1; }
  void GuidLiteral(TGuidLiteralExpression&) override { Depth = 1; }
  void DoubleLiteral(TDoubleLiteralExpression&) override { Depth = 1; }
  void IntegerLiteral(TIntegerLiteralExpression&) override { Depth = 1; }
  void Int64Literal(TInt64LiteralExpression&) override { Depth = 1; }
  void BooleanLiteral(TBooleanLiteralExpression&) override { Depth = 1; }
  void Logical(TLogicalExpression& E) override { Binary(E); }
  void Comparison(TComparisonExpression& E) override { Binary(E); }
  void Arithmetic(TArithmeticExpression& E) override { Binary(E); }
  void ArithmeticUnary(TArithmeticUnaryExpression& E) override { Over(E.Expression()); }
  void Parenthesis(TParenthesisExpression& E) override { Over(E.Expression()); }
  void BooleanUnary(TBooleanUnaryExpression& E) override { Over(E.Expression()); }
  void Member(TMemberExpression& E) override {
    if (E.Names().empty()) std::abort();
    Depth = 1;
  }
  void MethodCall(TMethodCallExpression& E) override {
    const auto Count = static_cast<std::int32_t>(E.Arguments().size());
    if (Count < E.Method().ArgumentCount() || Count > E.Method().MaxArgumentCount()) std::abort();
    std::int32_t Deepest = 0;
    for (const auto& Argument : E.Arguments()) {
      Argument->Accept(*this);
      Deepest = std::max(Deepest, Depth);
    }
    Depth = Deepest + 1;
  }
  void ResolvedMember(TResolvedMemberExpression&) override { std::abort(); }  // never parsed

 private:
  void Over(TQueryExpression& Child) {
    Child.Accept(*this);
    ++Depth;
  }
  void Binary(TBinaryExpression& E) {
    E.Left().Accept(*this);
    const std::int32_t Left = Depth;
    E.Right().Accept(*this);
    Depth = std::max(Left, Depth) + 1;
  }
};

void Check(TQueryExpression& Expression) {
  TDepthVisitor Visitor;
  Expression.Accept(Visitor);
  if (Visitor.Depth < 1 || Visitor.Depth > TQueryParser::MaxExpressionDepth) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::string_view Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  try {
    switch (Data[0] % 3) {
      case 0: {
        TQueryParser Parser(Text);
        Check(*Parser.Parse());
        break;
      }
      case 1:
        for (const auto& Item : TQueryOrderParser(Text).ParseOrders()) Check(Item->Expression());
        break;
      default:
        for (const auto& Item : TQueryExpandParser(Text).ParseItems()) Check(Item->Expression());
        break;
    }
  } catch (const EQueryError& E) {
    if (E.StatusCode() != 400) std::abort();
  }
  return 0;  // anything else escapes and is reported
}
