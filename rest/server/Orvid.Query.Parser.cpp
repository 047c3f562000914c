/*
 * Turns query text into a syntax tree by recursive descent, with precedence climbing for binary
 * operators. The parse methods share one tokenizer and one convention: each starts with its first
 * token current and leaves the token after its construct current. Parse, ParseOrders and
 * ParseItems load the first token themselves, then call ParseExpression, which reads an atom and
 * lets Climb attach the operators that follow. Every partial result carries its tree depth beside
 * the node, so excessive depth is refused while the tree is being built. Finished nodes point into
 * the operator and method tables kept here.
 */
#include "rest/server/Orvid.Query.Parser.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace Orvid {

namespace {

using enum TOperatorType;
using enum TOperatorPrecedence;

struct TOperatorTable {
  // "not" has to stay first, since NotOperator reads Items[0]. The precedence column alone decides
  // grouping: "add" binds tighter than "lt", and "lt" tighter than "eq".
  std::array<TQueryOperator, 16> Items{{
      {"not", opNot, Unary},
      {"mul", opMul, Multiplicative},
      {"div", opDiv, Multiplicative},
      {"mod", opMod, Multiplicative},
      {"add", opAdd, Additive},
      {"sub", opSub, Additive},
      {"lt", opLt, Relational},
      {"gt", opGt, Relational},
      {"le", opLe, Relational},
      {"ge", opGe, Relational},
      {"eq", opEq, Equality},
      {"ne", opNe, Equality},
      {"like", opLike, Equality},
      {"ilike", opILike, Equality},
      {"and", opAnd, ConditionalAnd},
      {"or", opOr, ConditionalOr},
  }};
  // Raise this when adding a longer operator word, or FindOperator will reject that word before
  // comparing it.
  size_t LongestName = 5;  // "ilike": longer words are no operator
};

const TOperatorTable& Operators() {
  // Built on first use and never moved, so the operator addresses held by tree nodes stay valid
  // and can be compared for identity.
  static const TOperatorTable Table;
  return Table;
}

const TQueryOperator& NotOperator() { return Operators().Items[0]; }

using TMethodTable = std::unordered_map<std::string, std::unique_ptr<TQueryMethod>>;

TMethodTable& Methods() {
  static TMethodTable Table = [] {
    struct TEntry {
      const char* Name;
      std::int32_t Arguments;
      bool IsBoolean;
    };
    static constexpr TEntry Entries[] = {
        {"startswith", 2, true}, {"endswith", 2, true},    {"contains", 2, true},   {"year", 1, false},
        {"month", 1, false},     {"day", 1, false},        {"hour", 1, false},      {"minute", 1, false},
        {"second", 1, false},    {"concat", 2, false},     {"upper", 1, false},     {"lower", 1, false},
        {"length", 1, false},    {"bytelength", 1, false}, {"substring", 3, false}, {"position", 2, false},
    };
    TMethodTable Result;
    // The query name doubles as the SQL function name, and the one count serves as both minimum
    // and maximum: "substring" takes exactly three arguments.
    for (const TEntry& E : Entries)
      Result.emplace(E.Name, std::make_unique<TQueryMethod>(E.Name, E.Arguments, E.IsBoolean));
    return Result;
  }();
  return Table;
}

// Relies on the order of TQueryTokenType: literal kinds come from TextLiteral onwards, and a kind
// placed there without a case in ParseLiteral ends in its default branch.
bool IsLiteral(TQueryTokenType Type) noexcept { return Type >= TQueryTokenType::TextLiteral; }

// Counts the atoms being parsed inside one another for as long as it lives.
class TNestingGuard {
 public:
  // Pre-increment yields the counter itself, so the reference binds to the caller's variable and
  // the destructor lowers that same counter, also when an exception unwinds the parse.
  explicit TNestingGuard(std::int32_t& Nesting) : FNesting(++Nesting) {}
  ~TNestingGuard() { --FNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  std::int32_t& FNesting;
};

}  // namespace

TQueryParser::TQueryParser(std::string_view AExpression) : FTokenizer(std::make_unique<TQueryTokenizer>(AExpression)) {}

const TQueryOperator* TQueryParser::FindOperator(std::string_view Word) noexcept {
  const TOperatorTable& Table = Operators();
  if (Word.size() > Table.LongestName) return nullptr;
  for (const TQueryOperator& Oper : Table.Items)
    if (Sys::SameText(Oper.Name(), Word)) return &Oper;
  return nullptr;
}

const TQueryMethod* TQueryParser::FindMethod(std::string_view Name) {
  const TMethodTable& Table = Methods();
  const auto It = Table.find(std::string(Name));
  return It == Table.end() ? nullptr : It->second.get();
}

// Name must be in lower case, because ParseMethodCall lowers the written name before the lookup.
// An existing entry of that name is replaced and its method freed, so replace one only while no
// tree refers to it.
void TQueryParser::AddMethod(std::string Name, std::unique_ptr<TQueryMethod> Method) {
  Sys::Assert(Method != nullptr, "AddMethod needs a method");
  Methods().insert_or_assign(std::move(Name), std::move(Method));
}

TQueryExpressionPtr TQueryParser::Parse() {
  FTokenizer->NextToken();
  TParsed Result = ParseExpression();
  // ParseExpression stops at the first token it cannot attach, so leftovers such as the "b" in "a
  // eq 1 b" are caught here.
  if (FTokenizer->TokenType() != TQueryTokenType::Eof) throw EQuerySyntaxError(*FTokenizer);
  // The move is required: a member of a local object is not moved implicitly on return, and the
  // pointer cannot be copied.
  return std::move(Result.Node);
}

// Operator words arrive as ordinary identifiers; only the place where the parser asks makes them
// operators.
const TQueryOperator* TQueryParser::CurrentOperator() const noexcept {
  if (FTokenizer->TokenType() != TQueryTokenType::Identifier) return nullptr;
  return FindOperator(FTokenizer->IdValue());
}

// Limits the height of the tree, which FNesting does not measure: "1 add 1 add 1 ..." never nests
// atoms, yet each "add" puts one more level on top of the left operand. Leaves have depth 1, and
// no node gets beyond MaxExpressionDepth. Recursive work on the tree, its destruction included,
// stays bounded this way.
std::int32_t TQueryParser::DepthOver(std::int32_t ChildDepth) {
  if (ChildDepth >= MaxExpressionDepth) throw EBaseQuerySyntaxError(*FTokenizer, "Expression nested too deeply");
  return ChildDepth + 1;
}

TQueryParser::TParsed TQueryParser::ParseExpression() { return Climb(ParseAtom(), ConditionalOr); }

// Precedence climbing: binary operators are left-associative, and an operator of higher
// precedence takes the right operand first. Each recursion raises the precedence, so the
// recursion depth is bounded by the number of precedence levels. A run of one of "and" and
// "or" (a or b or c ...), which means the same however it is grouped, becomes a balanced
// tree: a list of thousands of alternatives nests only a dozen levels deep.
TQueryParser::TParsed TQueryParser::Climb(TParsed Left, TOperatorPrecedence MinPrecedence) {
  // For "a eq 1 and b eq 2", the first round builds (a eq 1) and stops at "and". The second round
  // takes "and" as Chain, reads b, sees that "eq" binds tighter and lets the inner call build (b
  // eq 2) before joining the two.
  const TQueryOperator* Oper = CurrentOperator();
  while (Oper != nullptr && Oper->IsBinary() && Oper->Precedence() >= MinPrecedence) {
    const TQueryOperator& Chain = *Oper;
    std::vector<TParsed> Operands;
    Operands.push_back(std::move(Left));
    do {
      FTokenizer->NextToken();
      TParsed Right = ParseAtom();
      // The strict comparison leaves an operator of equal precedence to the outer loop, giving (8
      // sub 3) sub 2. One inner call may not be enough: in "a or b add 1 eq 2" the first returns
      // (b add 1) at "eq", which still binds tighter than "or" and needs a second.
      for (const TQueryOperator* Next = CurrentOperator();
           Next != nullptr && Next->IsBinary() && Next->Precedence() > Chain.Precedence(); Next = CurrentOperator())
        Right = Climb(std::move(Right), Next->Precedence());
      Operands.push_back(std::move(Right));
      Oper = CurrentOperator();
    } while (Chain.IsLogical() && Oper == &Chain);
    Left = MakeBalanced(Chain, Operands, 0, Operands.size());
  }
  return Left;
}

// Operands[First, Last) joined by Oper, in their order; the left half takes the middle one,
// so that up to three operands group as the left-associative rule does.
TQueryParser::TParsed TQueryParser::MakeBalanced(const TQueryOperator& Oper, std::vector<TParsed>& Operands,
                                                 std::size_t First, std::size_t Last) {
  if (Last - First == 1) return std::move(Operands[First]);
  // Rounds up: three operands split 2 and 1, giving (a or b) or c. Four split 2 and 2, which for
  // leaves makes a tree of depth 3 where a left-leaning one would have 4.
  const std::size_t Middle = First + (Last - First + 1) / 2;
  TParsed Left = MakeBalanced(Oper, Operands, First, Middle);
  TParsed Right = MakeBalanced(Oper, Operands, Middle, Last);
  return MakeBinary(Oper, std::move(Left), std::move(Right));
}

TQueryParser::TParsed TQueryParser::MakeBinary(const TQueryOperator& Oper, TParsed Left, TParsed Right) {
  const std::int32_t Depth = DepthOver(std::max(Left.Depth, Right.Depth));
  TQueryExpressionPtr Node;
  // "not" is logical too, but Climb passes on binary operators only, so it does not end up as a
  // TLogicalExpression.
  if (Oper.IsLogical())
    Node = std::make_unique<TLogicalExpression>(Oper, std::move(Left.Node), std::move(Right.Node));
  else if (Oper.IsRelational())
    Node = std::make_unique<TComparisonExpression>(Oper, std::move(Left.Node), std::move(Right.Node));
  else if (Oper.IsArithmetic())
    Node = std::make_unique<TArithmeticExpression>(Oper, std::move(Left.Node), std::move(Right.Node));
  else
    throw EQueryInvalidOperatorSyntaxError(*FTokenizer, Oper.Name());
  return {std::move(Node), Depth};
}

TQueryParser::TParsed TQueryParser::ParseAtom() {
  const TNestingGuard Guard(FNesting);
  // Stops deep input such as a long run of "(" before the recursion goes further, whereas
  // DepthOver only acts once the inner atoms have returned. Operands standing side by side do not
  // add up, because each atom's guard ends with it.
  if (FNesting > MaxExpressionDepth) throw EBaseQuerySyntaxError(*FTokenizer, "Expression nested too deeply");

  const TQueryTokenType Type = FTokenizer->TokenType();
  if (IsLiteral(Type)) return ParseLiteral();
  switch (Type) {
    case TQueryTokenType::OpenParen: {
      FTokenizer->NextToken();
      TParsed Inner = ParseExpression();
      if (FTokenizer->TokenType() != TQueryTokenType::CloseParen) throw EQueryParenCloseExpectedError(*FTokenizer);
      FTokenizer->NextToken();
      const std::int32_t Depth = DepthOver(Inner.Depth);
      // Parentheses keep a node of their own and cost a level: "(a)" has depth 2.
      return {std::make_unique<TParenthesisExpression>(std::move(Inner.Node)), Depth};
    }
    case TQueryTokenType::Negate: return ParseNested(nullptr);
    case TQueryTokenType::Identifier: {
      // Operators have to be recognised before names, or "not (a)" would be read as a call of a
      // method named "not". A binary operator here has no left operand and is an error.
      if (const TQueryOperator* Oper = CurrentOperator()) {
        if (Oper->IsUnary()) return ParseNested(Oper);
        throw EQueryInvalidOperatorSyntaxError(*FTokenizer, Oper->Name());
      }
      std::string Name = FTokenizer->IdValue();
      FTokenizer->NextToken();
      if (FTokenizer->TokenType() == TQueryTokenType::OpenParen) return ParseMethodCall(Name);
      return ParseMemberPath(std::move(Name));
    }
    case TQueryTokenType::CloseParen:
    case TQueryTokenType::Slash:
    case TQueryTokenType::Comma:
    // Empty input and a missing last operand, as in "a and", both arrive here as Eof.
    case TQueryTokenType::Eof: throw EQuerySyntaxError(*FTokenizer);
    default: throw EQueryIndentifierExpectedError(*FTokenizer);
  }
}

// "not" (Oper) or a minus sign (nullptr) over the next atom; both carry the "not" operator.
TQueryParser::TParsed TQueryParser::ParseNested(const TQueryOperator* Oper) {
  FTokenizer->NextToken();
  // Takes a single atom, so "not a eq 1" means (not a) eq 1; negating the comparison needs
  // parentheses.
  TParsed Operand = ParseAtom();
  const std::int32_t Depth = DepthOver(Operand.Depth);
  if (Oper != nullptr) return {std::make_unique<TBooleanUnaryExpression>(*Oper, std::move(Operand.Node)), Depth};
  // The node's class, not its operator, tells a minus sign from a logical "not".
  return {std::make_unique<TArithmeticUnaryExpression>(NotOperator(), std::move(Operand.Node)), Depth};
}

TQueryParser::TParsed TQueryParser::ParseLiteral() {
  const TQueryTokenizer& T = *FTokenizer;
  TQueryExpressionPtr Node;
  switch (T.TokenType()) {
    case TQueryTokenType::TextLiteral: Node = std::make_unique<TStringLiteralExpression>(T.StringValue()); break;
    case TQueryTokenType::IntegerLiteral: Node = std::make_unique<TIntegerLiteralExpression>(T.IntegerValue()); break;
    case TQueryTokenType::Int64Literal: Node = std::make_unique<TInt64LiteralExpression>(T.Int64Value()); break;
    case TQueryTokenType::DoubleLiteral: Node = std::make_unique<TDoubleLiteralExpression>(T.DoubleValue()); break;
    case TQueryTokenType::BooleanLiteral: Node = std::make_unique<TBooleanLiteralExpression>(T.BooleanValue()); break;
    case TQueryTokenType::NullLiteral: Node = std::make_unique<TNullLiteralExpression>(); break;
    case TQueryTokenType::DateTimeLiteral:
      Node = std::make_unique<TDateTimeLiteralExpression>(T.DateTimeValue());
      break;
    case TQueryTokenType::GuidLiteral: Node = std::make_unique<TGuidLiteralExpression>(T.GuidValue()); break;
    default: throw EQueryInternalUnsupportedLiteralTypeError(T);
  }
  // Advance only after the value has been read, because T is the live tokenizer and not a copy.
  FTokenizer->NextToken();
  return {std::move(Node), 1};
}

// Called with the token after the first name current. Names after a slash are taken as
// written, operator words included.
TQueryParser::TParsed TQueryParser::ParseMemberPath(std::string FirstName) {
  auto Member = std::make_unique<TMemberExpression>(std::move(FirstName));
  while (FTokenizer->TokenType() == TQueryTokenType::Slash) {
    FTokenizer->NextToken();
    if (FTokenizer->TokenType() != TQueryTokenType::Identifier) throw EQueryIndentifierExpectedError(*FTokenizer);
    Member->AddName(FTokenizer->IdValue());
    FTokenizer->NextToken();
  }
  // All names sit in one flat node, so a path has depth 1 however long it is.
  return {std::move(Member), 1};
}

// Called with the "(" after the name current.
TQueryParser::TParsed TQueryParser::ParseMethodCall(const std::string& Name) {
  // Table keys are in lower case; the error below still quotes the name as it was written.
  const TQueryMethod* Method = FindMethod(Sys::LowerCase(Name));
  if (Method == nullptr) throw EQueryUnknownMethodError(*FTokenizer, Name);
  FTokenizer->NextToken();
  auto Call = std::make_unique<TMethodCallExpression>(*Method);
  std::int32_t Depth = 1;
  // Empty parentheses skip the loop, leaving the count check to decide. A trailing comma, as in
  // "f(a,)", fails in ParseAtom, which finds ")" where an operand should start.
  if (FTokenizer->TokenType() != TQueryTokenType::CloseParen) {
    for (;;) {
      TParsed Argument = ParseExpression();
      Depth = std::max(Depth, DepthOver(Argument.Depth));
      Call->AddArgument(std::move(Argument.Node));
      if (FTokenizer->TokenType() == TQueryTokenType::CloseParen) break;
      if (FTokenizer->TokenType() != TQueryTokenType::Comma) throw EQuerySyntaxError(*FTokenizer);
      FTokenizer->NextToken();
    }
  }
  FTokenizer->NextToken();
  const size_t Count = Call->Arguments().size();
  // Negative limits are raised to 0 before the cast, which would otherwise turn them into huge
  // unsigned counts. With "year" a count of 0 or 2 fails, and 1 passes.
  if (Count < static_cast<size_t>(std::max(Method->ArgumentCount(), 0)) ||
      Count > static_cast<size_t>(std::max(Method->MaxArgumentCount(), 0))) {
    const auto Actual = static_cast<std::int32_t>(std::min<size_t>(Count, INT32_MAX));
    throw EQueryWrongArgumentCountError(*FTokenizer, Actual, Method->ArgumentCount(), Method->MaxArgumentCount());
  }
  return {std::move(Call), Depth};
}

std::vector<std::unique_ptr<TQueryOrderInfo>> TQueryOrderParser::ParseOrders() {
  std::vector<std::unique_ptr<TQueryOrderInfo>> Items;
  TQueryTokenizer& T = Tokenizer();
  T.NextToken();
  if (T.TokenType() == TQueryTokenType::Eof) return Items;
  for (;;) {
    TParsed Expression = ParseExpression();
    bool Ascending = true;
    // "asc" and "desc" are no operators, so ParseExpression leaves them as the current token.
    // "Name desc, Age" yields Name descending and Age ascending, the default.
    if (T.TokenType() == TQueryTokenType::Identifier) {
      if (Sys::SameText(T.IdValue(), "desc"))
        Ascending = false;
      else if (!Sys::SameText(T.IdValue(), "asc"))
        throw EQuerySyntaxError(T);
      T.NextToken();
    }
    Items.push_back(std::make_unique<TQueryOrderInfo>(std::move(Expression.Node), Ascending));
    if (T.TokenType() == TQueryTokenType::Eof) return Items;
    if (T.TokenType() != TQueryTokenType::Comma) throw EQuerySyntaxError(T);
    // Another item must follow the comma; at the end of the text, the next ParseExpression throws.
    T.NextToken();
  }
}

std::vector<std::unique_ptr<TQueryExpandInfo>> TQueryExpandParser::ParseItems() {
  std::vector<std::unique_ptr<TQueryExpandInfo>> Items;
  TQueryTokenizer& T = Tokenizer();
  T.NextToken();
  if (T.TokenType() == TQueryTokenType::Eof) return Items;
  for (;;) {
    // Any expression is accepted as an item, not just a member path; the depth is dropped because
    // nothing is built on top of it.
    Items.push_back(std::make_unique<TQueryExpandInfo>(ParseExpression().Node));
    if (T.TokenType() == TQueryTokenType::Eof) return Items;
    if (T.TokenType() != TQueryTokenType::Comma) throw EQuerySyntaxError(T);
    T.NextToken();
  }
}

}  // namespace Orvid
