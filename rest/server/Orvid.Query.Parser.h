// Parser of the query language: a $filter value into one expression, an $orderby value
// into order items, an $expand value into expand items. Holds the process-wide operator
// and method tables. Tokens come from Orvid.Query.Tokenizer; the tree is declared in
// Orvid.Query.Expression.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rest/server/Orvid.Query.Expression.h"
#include "rest/server/Orvid.Query.Method.h"
#include "rest/server/Orvid.Query.Tokenizer.h"

namespace Orvid {

// One per option value, used for one parse; not thread-safe. Owns its tokenizer. Every
// error is a query syntax error naming the position of the current token, and the nodes
// of a failed parse are freed. Trees nest at most MaxExpressionDepth levels: deeper input
// is refused before it can exhaust the stack of the parser or of a visitor. A chain of
// "and" or of "or" is built balanced, so its length does not count against that limit.
//
// Operators are found by their lower-cased word, so AND, And and and are one operator.
class TQueryParser {
 public:
  // Levels of a tree: a lone literal or member is 1, "a eq 1" is 2, "(a eq 1)" is 3.
  static constexpr std::int32_t MaxExpressionDepth = 500;

  explicit TQueryParser(std::string_view AExpression);
  TQueryParser(const TQueryParser&) = delete;
  TQueryParser& operator=(const TQueryParser&) = delete;
  virtual ~TQueryParser() = default;

  // The whole text as one expression; the caller owns it.
  [[nodiscard]] TQueryExpressionPtr Parse();

  // The operator of a word, compared without regard to case; nullptr for another word.
  [[nodiscard]] static const TQueryOperator* FindOperator(std::string_view Word) noexcept;
  // The method registered under Name (already lower case); nullptr when none is.
  [[nodiscard]] static const TQueryMethod* FindMethod(std::string_view Name);
  // Adds a method under Name, or replaces the one registered under it; the table owns it.
  // Names are looked up lower-cased, so only a lower-case name is ever found. Not
  // synchronised: call it at start-up, never while queries are parsed, and never while a
  // tree calling the replaced method is alive.
  static void AddMethod(std::string Name, std::unique_ptr<TQueryMethod> Method);

 protected:
  // A parsed subtree with its depth (see MaxExpressionDepth).
  struct TParsed {
    TQueryExpressionPtr Node;
    std::int32_t Depth = 1;
  };

  [[nodiscard]] TQueryTokenizer& Tokenizer() noexcept { return *FTokenizer; }
  [[nodiscard]] TParsed ParseExpression();

 private:
  [[nodiscard]] const TQueryOperator* CurrentOperator() const noexcept;
  [[nodiscard]] TParsed Climb(TParsed Left, TOperatorPrecedence MinPrecedence);
  [[nodiscard]] TParsed ParseAtom();
  [[nodiscard]] TParsed ParseNested(const TQueryOperator* Oper);
  [[nodiscard]] TParsed ParseLiteral();
  [[nodiscard]] TParsed ParseMemberPath(std::string FirstName);
  [[nodiscard]] TParsed ParseMethodCall(const std::string& Name);
  [[nodiscard]] TParsed MakeBinary(const TQueryOperator& Oper, TParsed Left, TParsed Right);
  [[nodiscard]] TParsed MakeBalanced(const TQueryOperator& Oper, std::vector<TParsed>& Operands, std::size_t First,
                                     std::size_t Last);
  // Depth of a node over children of depth ChildDepth; refuses trees too deep.
  [[nodiscard]] std::int32_t DepthOver(std::int32_t ChildDepth);

  std::unique_ptr<TQueryTokenizer> FTokenizer;
  std::int32_t FNesting = 0;  // atoms being parsed inside one another
};

class TQueryOrderParser : public TQueryParser {
 public:
  using TQueryParser::TQueryParser;

  // Comma-separated expressions, each optionally followed by asc or desc (any case); an
  // empty text gives no items. The caller owns the items.
  [[nodiscard]] std::vector<std::unique_ptr<TQueryOrderInfo>> ParseOrders();
};

class TQueryExpandParser : public TQueryParser {
 public:
  using TQueryParser::TQueryParser;

  // Comma-separated expressions of any kind; an empty text gives no items. The caller
  // owns the items.
  [[nodiscard]] std::vector<std::unique_ptr<TQueryExpandInfo>> ParseItems();
};

}  // namespace Orvid
