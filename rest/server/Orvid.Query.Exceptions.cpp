/*
 * Turns a tokenizer's state, or an expression the query cannot use, into a status 400 error with a
 * readable message. Syntax errors that have a tokenizer pass it with a short text to
 * EBaseQuerySyntaxError, which adds the position; an empty text makes it describe the current
 * token instead. Errors without a tokenizer hand over a finished message or go straight to
 * EQueryError. Messages are composed during construction, so an error should be raised before the
 * tokenizer moves on.
 */
#include "rest/server/Orvid.Query.Exceptions.h"

#include "rest/server/Orvid.Query.Expression.h"
#include "rest/server/Orvid.Query.Tokenizer.h"

namespace Orvid {

namespace {

constexpr std::int32_t BadRequest = 400;

// The message of a syntax error raised without one: what was found instead.
std::string MessageForToken(const TQueryTokenizer& Token) {
  // The switch has no default label, so compilers that warn about unhandled enumerators can point
  // out a token type added later.
  switch (Token.TokenType()) {
    // The one case that quotes the token's own text: an unexpected name foo gives Invalid
    // identifier "foo". The others have fixed texts.
    case TQueryTokenType::Identifier: return Sys::Format("Invalid identifier \"%s\"", Token.IdValue());
    case TQueryTokenType::OpenParen: return "Invalid char \"(\"";
    case TQueryTokenType::CloseParen: return "Invalid char \")\"";
    case TQueryTokenType::Slash: return "Invalid char \"/\"";
    case TQueryTokenType::Comma: return "Invalid char \",\"";
    case TQueryTokenType::Negate: return "Invalid char \"-\"";
    case TQueryTokenType::Eof: return "Unterminated expression";
    case TQueryTokenType::TextLiteral: return "Invalid string literal";
    case TQueryTokenType::IntegerLiteral: return "Invalid integer literal";
    case TQueryTokenType::Int64Literal: return "Invalid int64 literal";
    case TQueryTokenType::DoubleLiteral: return "Invalid double literal";
    case TQueryTokenType::BooleanLiteral: return "Invalid boolean literal";
    case TQueryTokenType::NullLiteral: return "Invalid null literal";
    case TQueryTokenType::DateTimeLiteral: return "Invalid datetime literal";
    case TQueryTokenType::GuidLiteral: return "Invalid guid literal";
  }
  // Reached for a token type without a case above, so the function still returns a message.
  return "Syntax error";
}

// With an empty Msg, a closing parenthesis and a last position of 7 the result is: Invalid char
// ")" at position 7. With Msg "Invalid guid" it is: Invalid guid at position 7.
std::string PositionedMessage(const TQueryTokenizer& Token, std::string_view Msg) {
  // Both arms of the conditional need a common type, hence the copy of Msg into a std::string.
  // MessageForToken runs just when Msg is empty.
  return Sys::Format("%s at position %d", Msg.empty() ? MessageForToken(Token) : std::string(Msg),
                     Token.LastPosition());
}

}  // namespace

EBaseQuerySyntaxError::EBaseQuerySyntaxError(const TQueryTokenizer& AToken, std::string_view Msg)
    : EQueryError(BadRequest, PositionedMessage(AToken, Msg)) {}

// The wrapper type selects this overload for errors raised without a tokenizer; the text is taken
// as it stands, with no position added.
EBaseQuerySyntaxError::EBaseQuerySyntaxError(Sys::TRawMessage Msg) : EQueryError(BadRequest, std::move(Msg.Text)) {}

// The empty text is what makes PositionedMessage fall back on MessageForToken.
EQuerySyntaxError::EQuerySyntaxError(const TQueryTokenizer& AToken) : EBaseQuerySyntaxError(AToken, "") {}

EQueryUnterminatedStringError::EQueryUnterminatedStringError(const TQueryTokenizer& AToken)
    : EBaseQuerySyntaxError(AToken, "Unterminated string") {}

// The character comes as a string view, so one that takes several bytes in UTF-8 can be quoted
// whole.
EQueryInvalidCharError::EQueryInvalidCharError(const TQueryTokenizer& AToken, std::string_view AChar)
    : EBaseQuerySyntaxError(AToken, Sys::Format("Invalid char \"%s\"", AChar)) {}

EQueryInvalidDateTimeError::EQueryInvalidDateTimeError(const TQueryTokenizer& AToken)
    : EBaseQuerySyntaxError(AToken, "Invalid date time") {}

EQueryInvalidGuidError::EQueryInvalidGuidError(const TQueryTokenizer& AToken)
    : EBaseQuerySyntaxError(AToken, "Invalid guid") {}

EQueryInvalidNumberError::EQueryInvalidNumberError(const TQueryTokenizer& AToken)
    : EBaseQuerySyntaxError(AToken, "Invalid number") {}

EQueryInvalidOperatorSyntaxError::EQueryInvalidOperatorSyntaxError(const TQueryTokenizer& AToken,
                                                                   std::string_view AOperator)
    : EBaseQuerySyntaxError(AToken, Sys::Format("Invalid operator \"%s\"", AOperator)) {}

// Despite the wording the status stays 400, because the base constructor sets it.
EQueryInternalUnsupportedLiteralTypeError::EQueryInternalUnsupportedLiteralTypeError(const TQueryTokenizer& AToken)
    : EBaseQuerySyntaxError(AToken, "Internal error: unsupported literal type") {}

EQueryParenCloseExpectedError::EQueryParenCloseExpectedError(const TQueryTokenizer& AToken)
    : EBaseQuerySyntaxError(AToken, "Parenthesis close \")\" expected") {}

EQueryIndentifierExpectedError::EQueryIndentifierExpectedError(const TQueryTokenizer& AToken)
    : EBaseQuerySyntaxError(AToken, "Identifier expected") {}

EQueryUnknownMethodError::EQueryUnknownMethodError(const TQueryTokenizer& AToken, std::string_view AMethodName)
    : EBaseQuerySyntaxError(AToken, Sys::Format("Unknown method \"%s\"", AMethodName)) {}

// Equal bounds mean a fixed count and shorten the text: one argument where 2 to 2 are allowed
// gives "Expected: 2; Actual: 1", while four where 2 to 3 are allowed gives "Expected: 2 to 3;
// Actual: 4".
EQueryWrongArgumentCountError::EQueryWrongArgumentCountError(const TQueryTokenizer& AToken, std::int32_t AActual,
                                                             std::int32_t AMin, std::int32_t AMax)
    : EBaseQuerySyntaxError(
          AToken, AMin == AMax
                      ? Sys::Format("Wrong argument count in method call. Expected: %d; Actual: %d", AMin, AActual)
                      : Sys::Format("Wrong argument count in method call. Expected: %d to %d; Actual: %d", AMin, AMax,
                                    AActual)) {}

// Just the method call expression is at hand here, so the message carries no position. The name
// quoted comes from SQLFunctionName, not from the query text.
EQueryNoBooleanMethodError::EQueryNoBooleanMethodError(const TMethodCallExpression& AMethod)
    : EBaseQuerySyntaxError(Sys::TRawMessage{
          Sys::Format("Method \"%s\" does not return a boolean value", AMethod.Method().SQLFunctionName())}) {}

// Built on EQueryError directly, so a handler for EBaseQuerySyntaxError does not catch it. The
// message names the expression's class, since the source text is not available here.
EQueryUnsupportedProjection::EQueryUnsupportedProjection(const TQueryExpression& AExpression)
    : EQueryError(BadRequest, Sys::Format("Invalid or unsupported query projection: \"%s\"", AExpression.ClassName())) {
}

EQueryUnsupportedCondition::EQueryUnsupportedCondition(const TQueryExpression& AExpression)
    : EQueryError(BadRequest, Sys::Format("Invalid or unsupported query condition: \"%s\"", AExpression.ClassName())) {}

// Same status and form as the projection and condition errors; the separate type lets a handler
// tell a rejected expand apart.
EQueryUnsupportedExpand::EQueryUnsupportedExpand(const TQueryExpression& AExpression)
    : EQueryError(BadRequest,
                  Sys::Format("Invalid or unsupported expand expression: \"%s\"", AExpression.ClassName())) {}

}  // namespace Orvid
