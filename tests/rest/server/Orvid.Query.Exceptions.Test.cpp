/*
 * Checks the message, error code, HTTP status and ancestry of the query errors by constructing
 * them directly. Syntax errors take a tokenizer that stands on a chosen token, and the start of
 * that token, counted from 1, becomes the position at the end of the message. Errors about an
 * expression or an option value take that instead and carry no position. Which input leads to
 * which error is covered by the parser's tests.
 */
#include "rest/server/Orvid.Query.Exceptions.h"

#include <gtest/gtest.h>

#include "rest/server/Orvid.Query.Expression.h"
#include "rest/server/Orvid.Query.Parser.h"
#include "rest/server/Orvid.Query.Tokenizer.h"

namespace {

using namespace Orvid;

// A tokenizer standing on the first token of Text.
struct TAt {
  explicit TAt(std::string_view Text, int Skip = 0) : Tokenizer(Text) {
    // Runs Skip + 1 times, because a new tokenizer has not read a token yet. With "a eq foo" and
    // Skip 2 it reads a, eq and foo, and stands on foo.
    for (int I = 0; I <= Skip; ++I) Tokenizer.NextToken();
  }
  TQueryTokenizer Tokenizer;
};

// The wording follows the kind of the current token: names and punctuation are quoted, literals
// are named by their type, and the end of the text gives "Unterminated expression".
TEST(EQuerySyntaxError, MessageNamesWhatWasFound) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  const TCase Cases[] = {
      {"foo", "Invalid identifier \"foo\""},
      {"(", "Invalid char \"(\""},
      {")", "Invalid char \")\""},
      {"/", "Invalid char \"/\""},
      {",", "Invalid char \",\""},
      {"- 1", "Invalid char \"-\""},
      {"", "Unterminated expression"},
      {"'a'", "Invalid string literal"},
      {"1", "Invalid integer literal"},
      {"1L", "Invalid int64 literal"},
      {"1.5", "Invalid double literal"},
      {"true", "Invalid boolean literal"},
      {"null", "Invalid null literal"},
      {"2020-01-15", "Invalid datetime literal"},
      {"12345678-9abc-def0-1234-56789abcdef0", "Invalid guid literal"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    // The tokenizer is a temporary and is gone after this line, so the error has to build its
    // message, or copy what it needs, in the constructor.
    const EQuerySyntaxError E(TAt(C.Text).Tokenizer);
    // The token opens the text in these cases, and empty input also counts as position 1.
    EXPECT_EQ(E.Message(), std::string(C.Message) + " at position 1");
  }
  const EQuerySyntaxError E(TAt("a eq foo", 2).Tokenizer);
  EXPECT_EQ(E.Message(), "Invalid identifier \"foo\" at position 6");
}

TEST(EQueryError, EveryErrorIsABadRequestWithItsClassAsCode) {
  // Stands on "eq", the third character, hence "at position 3" in the expectations below.
  const TAt At("a eq x", 1);
  const TMethodCallExpression Call(*TQueryParser::FindMethod("upper"));
  // Serves to show that an unsupported expression is reported by the class name of its node, not
  // by its text.
  const TArithmeticExpression Sum(*TQueryParser::FindOperator("add"), std::make_unique<TMemberExpression>("a"),
                                  std::make_unique<TIntegerLiteralExpression>(1));
  const TResolvedMemberExpression Resolved("a1", "Name", nullptr);
  const TStringLiteralExpression Text("x");

  struct TCase {
    // A reference keeps the derived object whole, where a copy would slice it to EQueryError.
    // Brace initialization extends the life of each temporary to that of Cases; building a case
    // through a constructor would lose that and leave the reference dangling.
    const EQueryError& Error;
    // The class name without its leading E.
    const char* Code;
    const char* Message;
  };
  // The numbers given to the argument count error are the actual count, the least and the most: 2,
  // 3, 3 reads "Expected: 3; Actual: 2", while 0, 1, 2 has a real range and reads "Expected: 1 to
  // 2; Actual: 0".
  const TCase Cases[] = {
      {EQueryUnterminatedStringError(At.Tokenizer), "QueryUnterminatedStringError",
       "Unterminated string at position 3"},
      {EQueryInvalidCharError(At.Tokenizer, "#"), "QueryInvalidCharError", "Invalid char \"#\" at position 3"},
      {EQueryInvalidDateTimeError(At.Tokenizer), "QueryInvalidDateTimeError", "Invalid date time at position 3"},
      {EQueryInvalidGuidError(At.Tokenizer), "QueryInvalidGuidError", "Invalid guid at position 3"},
      {EQueryInvalidNumberError(At.Tokenizer), "QueryInvalidNumberError", "Invalid number at position 3"},
      {EQueryInvalidOperatorSyntaxError(At.Tokenizer, "eq"), "QueryInvalidOperatorSyntaxError",
       "Invalid operator \"eq\" at position 3"},
      {EQueryInternalUnsupportedLiteralTypeError(At.Tokenizer), "QueryInternalUnsupportedLiteralTypeError",
       "Internal error: unsupported literal type at position 3"},
      {EQueryParenCloseExpectedError(At.Tokenizer), "QueryParenCloseExpectedError",
       "Parenthesis close \")\" expected at position 3"},
      {EQueryIndentifierExpectedError(At.Tokenizer), "QueryIndentifierExpectedError",
       "Identifier expected at position 3"},
      {EQueryUnknownMethodError(At.Tokenizer, "toupper"), "QueryUnknownMethodError",
       "Unknown method \"toupper\" at position 3"},
      {EQueryWrongArgumentCountError(At.Tokenizer, 2, 3, 3), "QueryWrongArgumentCountError",
       "Wrong argument count in method call. Expected: 3; Actual: 2 at position 3"},
      {EQueryWrongArgumentCountError(At.Tokenizer, 0, 1, 2), "QueryWrongArgumentCountError",
       "Wrong argument count in method call. Expected: 1 to 2; Actual: 0 at position 3"},
      {EBaseQuerySyntaxError(At.Tokenizer, "Binary literal not supported"), "BaseQuerySyntaxError",
       "Binary literal not supported at position 3"},
      {EQueryNoBooleanMethodError(Call), "QueryNoBooleanMethodError",
       "Method \"upper\" does not return a boolean value"},
      {EQueryInvalidSkip("-x"), "QueryInvalidSkip", "Invalid $skip value: \"-x\""},
      {EQueryInvalidTop("ten"), "QueryInvalidTop", "Invalid $top value: \"ten\""},
      {EQueryInvalidInlineCount("some"), "QueryInvalidInlineCount", "Invalid $inlinecount value: \"some\""},
      {EQueryUnsupportedProjection(Sum), "QueryUnsupportedProjection",
       "Invalid or unsupported query projection: \"TArithmeticExpression\""},
      {EQueryUnsupportedCondition(Resolved), "QueryUnsupportedCondition",
       "Invalid or unsupported query condition: \"TResolvedMemberExpression\""},
      {EQueryUnsupportedExpand(Text), "QueryUnsupportedExpand",
       "Invalid or unsupported expand expression: \"TStringLiteralExpression\""},
      {EQueryInvalidExpand("Name"), "QueryInvalidExpand", "Property \"Name\" cannot be expanded"},
      {EQueryInvalidOperatorError("gt"), "QueryInvalidOperatorError",
       "Internal error: unsupported operator \"gt\" in condition"},
      {EQueryUnknownProperty("Foo"), "QueryUnknownProperty", "Unknown property \"Foo\" in query string"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(C.Error.ErrorCode(), C.Code);
    EXPECT_EQ(C.Error.Message(), C.Message);
    EXPECT_EQ(C.Error.StatusCode(), 400);
    EXPECT_TRUE(C.Error.Is<EOrvidHttpException>());
  }
}

// A handler for EBaseQuerySyntaxError also receives the error about a method without a boolean
// result, though that message has no position. A bad $top value passes it by and is caught as
// EQueryError.
TEST(EQueryError, SyntaxErrorsShareTheirBase) {
  const TAt At("x");
  EXPECT_TRUE(EQueryInvalidNumberError(At.Tokenizer).Is<EBaseQuerySyntaxError>());
  EXPECT_TRUE(EQueryNoBooleanMethodError(TMethodCallExpression(*TQueryParser::FindMethod("year")))
                  .InheritsFrom("EBaseQuerySyntaxError"));
  EXPECT_FALSE(EQueryInvalidTop("x").Is<EBaseQuerySyntaxError>());
  EXPECT_TRUE(EQueryInvalidTop("x").Is<EQueryError>());
}

}  // namespace
