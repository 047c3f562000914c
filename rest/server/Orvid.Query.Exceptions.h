// Errors of the query language: syntax errors of the tokenizer and parser (with the
// position of the offending token), invalid option values, and expressions the criteria
// layer cannot translate. Every one is an EOrvidHttpException with status 400; its error
// code is the class name without the leading "E", so the class names are part of the
// REST interface (EQueryIndentifierExpectedError included, spelling and all).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

class TQueryTokenizer;
class TQueryExpression;
class TMethodCallExpression;

// Root of every query error.
class EQueryError : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EQueryError, EOrvidHttpException)
 public:
  using EOrvidHttpException::EOrvidHttpException;
};

// An error at the current token of a tokenizer: the message gets " at position N", N
// being the token's 1-based start. An empty message is chosen by the token's kind
// ("Invalid identifier \"foo\"", "Unterminated expression", ...).
class EBaseQuerySyntaxError : public EQueryError {
  SYS_EXCEPTION_CLASS(EBaseQuerySyntaxError, EQueryError)
 public:
  EBaseQuerySyntaxError(const TQueryTokenizer& AToken, std::string_view Msg);

 protected:
  // A syntax error without a position: the message is taken as is.
  explicit EBaseQuerySyntaxError(Sys::TRawMessage Msg);
};

// Declares a syntax error whose constructor takes the tokenizer and Args...
#define ORVID_QUERY_SYNTAX_ERROR(Name, ...)                                  \
  class Name : public EBaseQuerySyntaxError {                                \
    SYS_EXCEPTION_CLASS(Name, EBaseQuerySyntaxError)                         \
   public:                                                                   \
    explicit Name(const TQueryTokenizer& AToken __VA_OPT__(, ) __VA_ARGS__); \
  }

ORVID_QUERY_SYNTAX_ERROR(EQuerySyntaxError);
ORVID_QUERY_SYNTAX_ERROR(EQueryUnterminatedStringError);
ORVID_QUERY_SYNTAX_ERROR(EQueryInvalidCharError, std::string_view AChar);
ORVID_QUERY_SYNTAX_ERROR(EQueryInvalidDateTimeError);
ORVID_QUERY_SYNTAX_ERROR(EQueryInvalidGuidError);
ORVID_QUERY_SYNTAX_ERROR(EQueryInvalidNumberError);
ORVID_QUERY_SYNTAX_ERROR(EQueryInvalidOperatorSyntaxError, std::string_view AOperator);
ORVID_QUERY_SYNTAX_ERROR(EQueryInternalUnsupportedLiteralTypeError);
ORVID_QUERY_SYNTAX_ERROR(EQueryParenCloseExpectedError);
ORVID_QUERY_SYNTAX_ERROR(EQueryIndentifierExpectedError);
ORVID_QUERY_SYNTAX_ERROR(EQueryUnknownMethodError, std::string_view AMethodName);
// "Expected: Min; Actual: N" when AMin equals AMax, "Expected: Min to Max; ..." otherwise.
ORVID_QUERY_SYNTAX_ERROR(EQueryWrongArgumentCountError, std::int32_t AActual, std::int32_t AMin, std::int32_t AMax);

#undef ORVID_QUERY_SYNTAX_ERROR

// A method whose result is no condition used as one. Carries no position.
class EQueryNoBooleanMethodError : public EBaseQuerySyntaxError {
  SYS_EXCEPTION_CLASS(EQueryNoBooleanMethodError, EBaseQuerySyntaxError)
 public:
  explicit EQueryNoBooleanMethodError(const TMethodCallExpression& AMethod);
};

// Query errors without a position; the constructor's arguments fill the message.
#define ORVID_QUERY_ERROR(Name, Template)                                                     \
  class Name : public EQueryError {                                                           \
    SYS_EXCEPTION_CLASS(Name, EQueryError)                                                    \
   public:                                                                                    \
    explicit Name(std::string_view Value) : EQueryError(400, Sys::Format(Template, Value)) {} \
  }

ORVID_QUERY_ERROR(EQueryInvalidSkip, "Invalid $skip value: \"%s\"");
ORVID_QUERY_ERROR(EQueryInvalidTop, "Invalid $top value: \"%s\"");
ORVID_QUERY_ERROR(EQueryInvalidInlineCount, "Invalid $inlinecount value: \"%s\"");
ORVID_QUERY_ERROR(EQueryInvalidExpand, "Property \"%s\" cannot be expanded");
ORVID_QUERY_ERROR(EQueryInvalidOperatorError, "Internal error: unsupported operator \"%s\" in condition");
ORVID_QUERY_ERROR(EQueryUnknownProperty, "Unknown property \"%s\" in query string");

// A value that the operand's type cannot take: a literal or argument of the wrong type
// ("Name eq 5"), or a method argument outside the range the method takes.
class EQueryTypeMismatch : public EQueryError {
  SYS_EXCEPTION_CLASS(EQueryTypeMismatch, EQueryError)
 public:
  explicit EQueryTypeMismatch(std::string Msg) : EQueryError(400, std::move(Msg)) {}
};

// A method of the query language that the database's dialect does not offer.
ORVID_QUERY_ERROR(EQueryUnsupportedMethod, "Method \"%s\" is not supported by the database");
// An $orderby path through a collection: a row would have several values to order by.
ORVID_QUERY_ERROR(EQueryInvalidOrder, "Cannot order by \"%s\": the path goes through a collection");

// Limits on what one query may ask; the constructor takes the limit.
#define ORVID_QUERY_LIMIT_ERROR(Name, Template)                                             \
  class Name : public EQueryError {                                                         \
    SYS_EXCEPTION_CLASS(Name, EQueryError)                                                  \
   public:                                                                                  \
    explicit Name(std::int32_t ALimit) : EQueryError(400, Sys::Format(Template, ALimit)) {} \
  }

// The query options need more association joins than the server allows.
ORVID_QUERY_LIMIT_ERROR(EQueryNavigationLimit, "Query string navigates through more than %d associations");
// A translated condition or order nested deeper than databases parse reliably.
ORVID_QUERY_LIMIT_ERROR(EQueryNestingLimit, "Query expression nested more than %d levels deep");
// More distinct sort keys in $orderby than the server allows.
ORVID_QUERY_LIMIT_ERROR(EQueryOrderLimit, "Query string orders by more than %d keys");

#undef ORVID_QUERY_LIMIT_ERROR
#undef ORVID_QUERY_ERROR

// Expressions the criteria layer cannot translate; the message names the node's class.
#define ORVID_QUERY_NODE_ERROR(Name)                    \
  class Name : public EQueryError {                     \
    SYS_EXCEPTION_CLASS(Name, EQueryError)              \
   public:                                              \
    explicit Name(const TQueryExpression& AExpression); \
  }

ORVID_QUERY_NODE_ERROR(EQueryUnsupportedProjection);
ORVID_QUERY_NODE_ERROR(EQueryUnsupportedCondition);
ORVID_QUERY_NODE_ERROR(EQueryUnsupportedExpand);

#undef ORVID_QUERY_NODE_ERROR

}  // namespace Orvid
