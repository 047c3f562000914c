/*
 * Pins down how filter, order and expand texts become expression trees, and which error, at which
 * position, wrong input gives. A visitor prints each tree back with its grouping made visible, so
 * most cases are compared as plain strings. Further tests cover the limits on depth and chain
 * length, the lookup of operators and methods, and two helpers for expression trees. The method
 * table is static and shared by all parsers in the process, so methods added by one test are still
 * there for tests that run later.
 */
#include "rest/server/Orvid.Query.Parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/Trelk.SysUtils.h"
#include "core/Trelk.Utils.h"
#include "rest/model/Orvid.Model.Classes.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace {

using namespace Orvid;

// Writes a tree back as text with every composite node bracketed: binary nodes as
// "(L op R)", "not" as "(not X)", a negation as "(-X)", a parenthesis as "[X]". Checks on
// the way that each binary node's class fits its operator.
class TPrinter final : public TQueryVisitor {
 public:
  // Grows during the walk and is never cleared, so each tree needs a fresh printer.
  std::string Out;

  void NullLiteral(TNullLiteralExpression&) override { Out += "null"; }
  void StringLiteral(TStringLiteralExpression& E) override { Out += "'" + E.Value() + "'"; }
  void DateTimeLiteral(TDateTimeLiteralExpression& E) override {
    Out += "dt'" + Trelk::TTrelkUtils::DateTimeToISO(E.Value().Value, false) + "'";
  }
  void GuidLiteral(TGuidLiteralExpression& E) override { Out += "g'" + E.Value().ToStringNoBraces() + "'"; }
  // The suffixes keep the numeric node kinds apart in the text: an integer prints bare, a double
  // ends in d and an int64 in L. That is how the tests see that 3000000000, too big for 32 signed
  // bits, became an int64 node without an L in the filter.
  void DoubleLiteral(TDoubleLiteralExpression& E) override { Out += Trelk::NumberToStr(E.Value()) + "d"; }
  void IntegerLiteral(TIntegerLiteralExpression& E) override { Out += std::to_string(E.Value()); }
  void Int64Literal(TInt64LiteralExpression& E) override { Out += std::to_string(E.Value()) + "L"; }
  void BooleanLiteral(TBooleanLiteralExpression& E) override { Out += E.Value() ? "true" : "false"; }
  void Logical(TLogicalExpression& E) override {
    // A failed check here does not stop the walk, so the printed tree is still compared
    // afterwards.
    EXPECT_TRUE(E.Oper().IsLogical());
    Binary(E);
  }
  void Comparison(TComparisonExpression& E) override {
    EXPECT_TRUE(E.Oper().IsRelational());
    Binary(E);
  }
  void Arithmetic(TArithmeticExpression& E) override {
    EXPECT_TRUE(E.Oper().IsArithmetic());
    Binary(E);
  }
  void ArithmeticUnary(TArithmeticUnaryExpression& E) override {
    // A numeric negation carries the "not" operator, so its name cannot be printed here as
    // BooleanUnary does; the minus sign is written out instead.
    EXPECT_EQ(E.Oper().OperatorType(), TOperatorType::opNot);
    Out += "(-";
    E.Expression().Accept(*this);
    Out += ")";
  }
  void BooleanUnary(TBooleanUnaryExpression& E) override {
    Out += "(" + E.Oper().Name() + " ";
    E.Expression().Accept(*this);
    Out += ")";
  }
  void Parenthesis(TParenthesisExpression& E) override {
    Out += "[";
    E.Expression().Accept(*this);
    Out += "]";
  }
  void Member(TMemberExpression& E) override {
    for (size_t I = 0; I < E.Names().size(); ++I) Out += (I ? "/" : "") + E.Names()[I];
  }
  void MethodCall(TMethodCallExpression& E) override {
    // Prints the SQL name, not the word used in the filter. SUBSTRING therefore appears as
    // substring, and a method registered with another SQL name shows that one.
    Out += E.Method().SQLFunctionName() + "(";
    for (size_t I = 0; I < E.Arguments().size(); ++I) {
      if (I) Out += ",";
      E.Arguments()[I]->Accept(*this);
    }
    Out += ")";
  }
  void ResolvedMember(TResolvedMemberExpression& E) override { Out += E.FullName(); }

 private:
  // Brackets every binary node, even where precedence makes them redundant, so two different trees
  // cannot print alike: "a sub b sub c" gives "((a sub b) sub c)".
  void Binary(TBinaryExpression& E) {
    Out += "(";
    E.Left().Accept(*this);
    Out += " " + E.Oper().Name() + " ";
    E.Right().Accept(*this);
    Out += ")";
  }
};

std::string Print(TQueryExpression& Expr) {
  TPrinter P;
  Expr.Accept(P);
  return P.Out;
}

std::string ParseFilter(std::string_view Text) {
  TQueryParser Parser(Text);
  // The tree is a temporary that lives until Print has returned its text, and is freed with this
  // statement.
  return Print(*Parser.Parse());
}

// Runs the action and compares the run-time class and the full message of the query error it
// throws. Another kind of exception is not caught here and fails the test through the framework.
template <class Fn>
void ExpectError(Fn&& Run, std::string_view Class, std::string_view Message) {
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const EQueryError& E) {
    EXPECT_EQ(E.ClassName(), Class);
    EXPECT_EQ(E.Message(), Message);
  }
}

TEST(TQueryParser, Filters) {
  struct TCase {
    const char* Why;
    const char* Text;
    const char* Expected;
  };
  // Runs of one logical operator are halved, with the odd operand going left: five operands split
  // into 3 and 2, and the 3 into 2 and 1, giving "(((a and b) and c) and (d and e))". In the mixed
  // case the "or" run has four operands, a, b, the whole "and" group and f, and splits into 2 and
  // 2. Arithmetic chains are not regrouped and lean left, since "sub" and "div" would change their
  // result.
  const TCase Cases[] = {
      {"comparison", "Name eq 'A'", "(Name eq 'A')"},
      {"multiplication binds tighter", "a add b mul c", "(a add (b mul c))"},
      {"left-associative", "a sub b sub c", "((a sub b) sub c)"},
      {"same level chains left", "a mod b div c mul d", "(((a mod b) div c) mul d)"},
      {"and binds tighter than or", "x eq 1 or y eq 2 and z eq 3", "((x eq 1) or ((y eq 2) and (z eq 3)))"},
      {"three alternatives group as the rule says", "a or b or c", "((a or b) or c)"},
      {"a longer run of one of and, or is balanced", "a and b and c and d and e", "(((a and b) and c) and (d and e))"},
      {"a run ends where the operator changes", "a or b or c and d and e or f",
       "((a or b) or (((c and d) and e) or f))"},
      {"relational binds tighter than equality", "a lt b eq c", "((a lt b) eq c)"},
      {"higher precedence on the right", "a eq b lt c", "(a eq (b lt c))"},
      {"every level at once", "a add b eq c mul d or e and not f", "(((a add b) eq (c mul d)) or (e and (not f)))"},
      {"operator words in any case", "Name Eq 'A' And Age GT 18", "((Name eq 'A') and (Age gt 18))"},
      {"like and ilike are equality operators", "a like 'x%' or b ilike 'y'", "((a like 'x%') or (b ilike 'y'))"},
      {"not takes one atom", "not Active eq true", "((not Active) eq true)"},
      {"not over parentheses", "not (Active eq true)", "(not [(Active eq true)])"},
      {"double not", "not not a", "(not (not a))"},
      {"negation of a name", "-Price gt - Cost", "((-Price) gt (-Cost))"},
      {"negative literal is no negation", "Price gt -1", "(Price gt -1)"},
      {"negated negation", "- -a", "(-(-a))"},
      {"parentheses are kept", "(a or b) and c", "([(a or b)] and c)"},
      {"member path", "Customer/Country/Name eq 1", "(Customer/Country/Name eq 1)"},
      {"operator words after a slash are names", "Customer/eq eq 1", "(Customer/eq eq 1)"},
      {"method names in any case", "SUBSTRING(Name, 1, 2) eq 'x'", "(substring(Name,1,2) eq 'x')"},
      {"nested calls", "contains(concat(a, b), 'x')", "contains(concat(a,b),'x')"},
      {"call arguments are expressions", "startswith(Name, 'A' ) and year(Born) ge 1990",
       "(startswith(Name,'A') and (year(Born) ge 1990))"},
      {"lone literal", "true", "true"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(ParseFilter(C.Text), C.Expected);
  }
  // Every literal kind becomes its own node.
  EXPECT_EQ(ParseFilter("a eq null or b eq 5L or c eq 2.5 or d eq 2020-01-15T10:30:00 or "
                        "e eq 12345678-9abc-def0-1234-56789abcdef0 or f eq 3000000000"),
            "((((a eq null) or (b eq 5L)) or (c eq 2.5d)) or (((d eq dt'2020-01-15T10:30:00') or "
            "(e eq g'12345678-9ABC-DEF0-1234-56789ABCDEF0')) or (f eq 3000000000L)))");
}

TEST(TQueryParser, FilterErrors) {
  struct TCase {
    const char* Why;
    const char* Text;
    std::string_view Class;
    const char* Message;
  };
  // Positions count from 1 and name the token where the parser gave up; at the end of the text
  // that is one past the last character, so "Name eq" gives 8. Argument counts are checked after
  // the closing parenthesis has been consumed: "substring(Name, 1)" is 18 characters long, and the
  // error points at the "eq" in column 20. A misplaced binary operator is named in lower case,
  // while "not" between operands is reported as an identifier.
  const TCase Cases[] = {
      {"empty filter", "", "EQuerySyntaxError", "Unterminated expression at position 1"},
      {"operand missing at the end", "Name eq", "EQuerySyntaxError", "Unterminated expression at position 8"},
      {"parenthesis not closed", "(Name eq 1", "EQueryParenCloseExpectedError",
       "Parenthesis close \")\" expected at position 11"},
      {"parenthesis closed twice", "Name eq 1)", "EQuerySyntaxError", "Invalid char \")\" at position 10"},
      {"binary operator first", "eq 1", "EQueryInvalidOperatorSyntaxError", "Invalid operator \"eq\" at position 1"},
      {"binary operator named in lower case", "a and OR", "EQueryInvalidOperatorSyntaxError",
       "Invalid operator \"or\" at position 7"},
      {"not where a binary operator belongs", "a not b", "EQuerySyntaxError",
       "Invalid identifier \"not\" at position 3"},
      {"two operands", "Name eq 1 2", "EQuerySyntaxError", "Invalid integer literal at position 11"},
      {"operand is punctuation", "Name eq ,", "EQuerySyntaxError", "Invalid char \",\" at position 9"},
      {"slash without a name", "Customer/'x'", "EQueryIndentifierExpectedError", "Identifier expected at position 10"},
      {"slash before a literal word", "Customer/null", "EQueryIndentifierExpectedError",
       "Identifier expected at position 10"},
      {"unknown method, at its parenthesis", "toupper(Name)", "EQueryUnknownMethodError",
       "Unknown method \"toupper\" at position 8"},
      {"too few arguments, after the call", "substring(Name, 1) eq 'a'", "EQueryWrongArgumentCountError",
       "Wrong argument count in method call. Expected: 3; Actual: 2 at position 20"},
      {"no arguments", "upper()", "EQueryWrongArgumentCountError",
       "Wrong argument count in method call. Expected: 1; Actual: 0 at position 8"},
      {"arguments not separated", "upper(Name Name)", "EQuerySyntaxError",
       "Invalid identifier \"Name\" at position 12"},
      {"argument list not closed", "upper(Name", "EQuerySyntaxError", "Unterminated expression at position 11"},
      {"trailing comma in a call", "concat(a,)", "EQuerySyntaxError", "Invalid char \")\" at position 10"},
      {"tokenizer errors pass through", "a eq 'x", "EQueryUnterminatedStringError",
       "Unterminated string at position 6"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The parsed text is of no interest, just the exception.
    ExpectError([&] { (void)ParseFilter(C.Text); }, C.Class, C.Message);
  }
}

// One call returns the complete list. The direction word may be in any case and defaults to
// ascending, blanks around commas do not matter, and an item may be any expression, such as a
// method call.
TEST(TQueryParser, Orders) {
  TQueryOrderParser Parser("Name desc, Age,Customer/City DESC ,  upper(Name) asc");
  const auto Items = Parser.ParseOrders();
  // Stops the test on a wrong count, before the loop would index past the arrays of expected
  // values.
  ASSERT_EQ(Items.size(), 4u);
  const char* Names[] = {"Name", "Age", "Customer/City", "upper(Name)"};
  const bool Ascending[] = {false, true, false, true};
  for (size_t I = 0; I < Items.size(); ++I) {
    EXPECT_EQ(Print(Items[I]->Expression()), Names[I]);
    EXPECT_EQ(Items[I]->Ascending(), Ascending[I]);
  }
  EXPECT_TRUE(TQueryOrderParser("").ParseOrders().empty());
  // Blank text means no ordering, whereas a comma with nothing after it is an error, as ListErrors
  // shows.
  EXPECT_TRUE(TQueryOrderParser("  ").ParseOrders().empty());
}

// Items have no direction word here; otherwise they are split at commas as in an order list, and
// empty text gives an empty list.
TEST(TQueryParser, Expands) {
  TQueryExpandParser Parser("Customer, Orders/Items,(Customer)");
  const auto Items = Parser.ParseItems();
  ASSERT_EQ(Items.size(), 3u);
  EXPECT_EQ(Print(Items[0]->Expression()), "Customer");
  EXPECT_EQ(Print(Items[1]->Expression()), "Orders/Items");
  EXPECT_EQ(Print(Items[2]->Expression()), "[Customer]") << "any expression is an item";
  EXPECT_TRUE(TQueryExpandParser("").ParseItems().empty());
}

TEST(TQueryParser, ListErrors) {
  struct TCase {
    const char* Why;
    // Chooses the parser: true for the order list, false for the expand list.
    bool Orders;
    const char* Text;
    const char* Message;
  };
  // After an item just a comma or the end may follow, and in an order list one direction word
  // before that. In "Name desc Age" the direction is taken, so Age at position 11 is the error.
  // Empty items are refused at the front, in the middle and at the end.
  const TCase Cases[] = {
      {"unknown direction word", true, "Name descending", "Invalid identifier \"descending\" at position 6"},
      {"items not separated", true, "Name desc Age", "Invalid identifier \"Age\" at position 11"},
      {"direction word twice", true, "Name asc desc", "Invalid identifier \"desc\" at position 10"},
      {"missing item after a comma", true, "Name,", "Unterminated expression at position 6"},
      {"leading comma", true, ",Name", "Invalid char \",\" at position 1"},
      {"expand items not separated", false, "Customer Orders", "Invalid identifier \"Orders\" at position 10"},
      {"expand item missing", false, "Customer,,Orders", "Invalid char \",\" at position 10"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    ExpectError(
        [&] {
          if (C.Orders)
            (void)TQueryOrderParser(C.Text).ParseOrders();
          else
            (void)TQueryExpandParser(C.Text).ParseItems();
        },
        "EQuerySyntaxError", C.Message);
  }
}

// Input nesting past the limit is refused with a query error instead of exhausting the
// stack while parsing, freeing or visiting; input just within it parses.
TEST(TQueryParser, DepthIsBounded) {
  const int Max = TQueryParser::MaxExpressionDepth;
  // Captures nothing itself, but the builders in Cases hold it by reference, so it has to stay in
  // scope as long as they are called.
  auto Repeat = [](std::string_view Part, int Count) {
    std::string S;
    for (int I = 0; I < Count; ++I) S += Part;
    return S;
  };
  struct TCase {
    const char* Why;
    std::function<std::string(int)> Text;  // an expression of depth N + 1
  };
  // Wrapping an atom N times gives N + 1 levels. The left-deep chain uses "add" because a run of
  // "or" would be balanced and stay shallow. The right-deep one uses "or (", where the parentheses
  // break the run; each repeat adds two levels, the operator and the parenthesis, hence N / 2. An
  // odd N loses one level there, which still leaves Max + 1 levels in the case that must fail.
  const TCase Cases[] = {
      {"parentheses", [&](int N) { return Repeat("(", N) + "a" + Repeat(")", N); }},
      {"not", [&](int N) { return Repeat("not ", N) + "a"; }},
      {"negation", [&](int N) { return Repeat("-", N) + "a"; }},
      {"method calls", [&](int N) { return Repeat("upper(", N) + "a" + Repeat(")", N); }},
      {"left-deep chain", [&](int N) { return "a" + Repeat(" add a", N); }},
      {"right-deep chain", [&](int N) { return Repeat("a or (", N / 2) + "a" + Repeat(")", N / 2); }},
  };
  auto ExpectTooDeep = [](const std::string& Text) {
    try {
      (void)TQueryParser(Text).Parse();
      ADD_FAILURE() << "no error";
    } catch (const EBaseQuerySyntaxError& E) {
      EXPECT_EQ(E.ClassName(), "EBaseQuerySyntaxError");
      // Compares just the beginning, because the position depends on the shape of the input.
      EXPECT_TRUE(E.Message().starts_with("Expression nested too deeply at position ")) << E.Message();
    }
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The text has Max levels, the deepest that must still be accepted.
    EXPECT_NO_THROW((void)TQueryParser(C.Text(Max - 1)).Parse());
    // The text has Max + 2 levels, or one fewer for the right-deep chain when Max is even, so it
    // is past the limit in every case.
    ExpectTooDeep(C.Text(Max + 1));
  }
  // None of these parentheses is closed. The depth error has to come while the parser is still
  // descending, long before it could miss a closing one.
  ExpectTooDeep(Repeat("(", 100000));
}

// A list of ids can only be written as a chain of alternatives: its length is limited by
// the request, not by the depth limit, because the chain is built balanced.
TEST(TQueryParser, LongChainsOfAndOrOrParse) {
  for (const char* Op : {" or ", " and "}) {
    SCOPED_TRACE(Op);
    std::string Text = "Id eq 0";
    // Adds comparisons 1 to 19999 to the one above, 20000 in all, a count that would be far too
    // deep as a one-sided chain.
    for (int I = 1; I < 20000; ++I) Text += Op + std::string("Id eq ") + std::to_string(I);
    const TQueryExpressionPtr Tree = TQueryParser(Text).Parse();
    std::int32_t Depth = 0;
    // Follows the left operands down and counts each node, ending at the first that is not a
    // logical one. The left side is the deepest because it receives the odd operand: 625 splits
    // into 313 and 312.
    for (const TQueryExpression* Node = Tree.get(); Node != nullptr; ++Depth) {
      const auto* Binary = dynamic_cast<const TLogicalExpression*>(Node);
      Node = Binary != nullptr ? &Binary->Left() : nullptr;
    }
    // Fourteen halvings reach 2^14 = 16384 operands at most and fifteen reach 32768, so 20000
    // operands need 15 logical levels; the comparison at the bottom makes 16.
    EXPECT_EQ(Depth, 16) << "ceil(log2(20000)) levels of the chain, then the comparison";
  }
}

// Both spellings give the same pointer, so operators are shared objects that a caller may compare
// by address. The whole word has to match, which rules out "andx", and the minus sign has no name
// of its own to be found by.
TEST(TQueryParser, OperatorsAreFoundWithoutRegardToCase) {
  const TQueryOperator* And = TQueryParser::FindOperator("and");
  ASSERT_NE(And, nullptr);
  EXPECT_EQ(TQueryParser::FindOperator("AND"), And);
  EXPECT_EQ(And->OperatorType(), TOperatorType::opAnd);
  EXPECT_EQ(TQueryParser::FindOperator("nOt")->IsUnary(), true);
  EXPECT_EQ(TQueryParser::FindOperator("ilike")->Precedence(), TOperatorPrecedence::Equality);
  EXPECT_EQ(TQueryParser::FindOperator("andx"), nullptr);
  EXPECT_EQ(TQueryParser::FindOperator("neg"), nullptr);
}

// These registrations are not undone: padleft and PadRight stay in the shared table after the
// test, so other tests should not expect those names to be free.
TEST(TQueryParser, AddMethod) {
  // Two numbers give a range, here one or two arguments, which the error below reports as "1 to
  // 2".
  TQueryParser::AddMethod("padleft", std::make_unique<TQueryMethod>("padleft", 1, 2, false));
  EXPECT_EQ(ParseFilter("PadLeft(a) eq PADLEFT(a, 2)"), "(padleft(a) eq padleft(a,2))");
  ExpectError([] { (void)ParseFilter("padleft(a, 2, 3)"); }, "EQueryWrongArgumentCountError",
              "Wrong argument count in method call. Expected: 1 to 2; Actual: 3 at position 17");

  // This form takes a single argument count. Three arguments were refused a moment ago and are
  // accepted now, and the output changes to the new SQL name.
  TQueryParser::AddMethod("padleft", std::make_unique<TQueryMethod>("lpad", 3, true));
  EXPECT_EQ(ParseFilter("padleft(a, 2, 3)"), "lpad(a,2,3)") << "a name registered again is replaced";

  // The lookup ignores the case used in the filter but expects the key in lower case. A key with
  // capitals is never matched, not even by the same spelling, so methods have to be registered in
  // lower case.
  TQueryParser::AddMethod("PadRight", std::make_unique<TQueryMethod>("rpad", 1, false));
  ExpectError([] { (void)ParseFilter("PadRight(a)"); }, "EQueryUnknownMethodError",
              "Unknown method \"PadRight\" at position 9");
}

TEST(TQueryExpression, ResolvedMember) {
  TOrvidSimpleProperty Prop;
  Prop.SetName("CustomerName");
  // With an empty alias the name stands alone, without a leading dot. The text comes from the
  // field name given here, not from the property's own name.
  const TResolvedMemberExpression Root("", "FName", &Prop);
  EXPECT_EQ(Root.FullName(), "FName");
  EXPECT_EQ(Root.Prop(), &Prop) << "borrowed from the model";
  EXPECT_EQ(TResolvedMemberExpression("a1", "FName", &Prop).FullName(), "a1.FName");
}

TEST(TQueryExpression, StackVisitor) {
  // A minimal visitor that pushes a result for the two kinds of node this test visits and ignores
  // the others.
  struct TStack final : TStackQueryVisitor<TQueryExpression> {
    void NullLiteral(TNullLiteralExpression&) override { Push(std::make_unique<TNullLiteralExpression>()); }
    void StringLiteral(TStringLiteralExpression&) override {}
    void DateTimeLiteral(TDateTimeLiteralExpression&) override {}
    void GuidLiteral(TGuidLiteralExpression&) override {}
    void DoubleLiteral(TDoubleLiteralExpression&) override {}
    void IntegerLiteral(TIntegerLiteralExpression& E) override {
      // Pushes a new node, because the stack owns its entries while E still belongs to the caller.
      Push(std::make_unique<TIntegerLiteralExpression>(E.Value()));
    }
    void Int64Literal(TInt64LiteralExpression&) override {}
    void BooleanLiteral(TBooleanLiteralExpression&) override {}
    void Logical(TLogicalExpression&) override {}
    void Comparison(TComparisonExpression&) override {}
    void Arithmetic(TArithmeticExpression&) override {}
    void ArithmeticUnary(TArithmeticUnaryExpression&) override {}
    void Parenthesis(TParenthesisExpression&) override {}
    void Member(TMemberExpression&) override {}
    void MethodCall(TMethodCallExpression&) override {}
    void BooleanUnary(TBooleanUnaryExpression&) override {}
    void ResolvedMember(TResolvedMemberExpression&) override {}
  } Stack;
  EXPECT_THROW((void)Stack.Peek(), Sys::EAssertionFailed);
  EXPECT_THROW((void)Stack.Pop(), Sys::EAssertionFailed);

  TIntegerLiteralExpression Seven(7);
  Seven.Accept(Stack);
  // One entry is not enough: PeekPrevious looks below the top and needs at least two.
  EXPECT_THROW((void)Stack.PeekPrevious(), Sys::EAssertionFailed);
  // The visited literal is destroyed at the end of this line; the entry examined next is the
  // separate node that the visitor pushed.
  TNullLiteralExpression().Accept(Stack);
  EXPECT_EQ(Stack.Peek()->ClassName(), "TNullLiteralExpression");
  EXPECT_EQ(Stack.PeekPrevious()->ClassName(), "TIntegerLiteralExpression");
  // Ownership moves to Top, which frees the node at the end of the test, and the integer literal
  // becomes the top again.
  const std::unique_ptr<TQueryExpression> Top = Stack.Pop();
  EXPECT_EQ(Stack.Peek()->ClassName(), "TIntegerLiteralExpression") << "Pop hands the top out";
  // The copy left on the stack is freed with the visitor.
}

}  // namespace
