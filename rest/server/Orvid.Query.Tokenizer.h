// Tokenizer of the query language ($filter, $orderby, $expand values): cuts one option
// value into identifiers, punctuation and typed literals, left to right in one pass.
// Building trees from the tokens is Orvid.Query.Parser's work; the errors it raises
// are declared in Orvid.Query.Exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Guid.h"

namespace Orvid {

enum class TQueryTokenType {
  Identifier,
  OpenParen,
  CloseParen,
  Slash,
  Comma,
  Negate,
  Eof,  // the end of the text; "EOF" is a C library macro
  TextLiteral,
  IntegerLiteral,
  Int64Literal,
  DoubleLiteral,
  BooleanLiteral,
  NullLiteral,
  DateTimeLiteral,
  GuidLiteral,
};

// One per option value; not thread-safe. Owns a copy of the text. After an error the
// tokenizer is abandoned: nothing is rolled back.
//
//   TQueryTokenizer T("Price gt 10");
//   for (T.NextToken(); T.TokenType() != TQueryTokenType::Eof; T.NextToken()) ...
//
// Only the value of the current token's kind is meaningful; the others keep the value of
// the last token of their kind. Positions count UTF-16 code units from 1. A character
// with code 0 ends the text; malformed UTF-8 reads as U+FFFD.
class TQueryTokenizer {
 public:
  explicit TQueryTokenizer(std::string_view AExpression);
  TQueryTokenizer(const TQueryTokenizer&) = delete;
  TQueryTokenizer& operator=(const TQueryTokenizer&) = delete;

  // Reads the next token; at the end it keeps answering Eof. Raises the syntax errors
  // EQueryInvalidCharError, EQueryUnterminatedStringError, EQueryInvalidNumberError and
  // EBaseQuerySyntaxError (binary literals).
  void NextToken();

  [[nodiscard]] TQueryTokenType TokenType() const noexcept { return FIntTokenType; }
  // Text of the last identifier, also of the words true, false, null (and their
  // capitalised forms), which are literals.
  [[nodiscard]] const std::string& IdValue() const noexcept { return FIdValue; }
  [[nodiscard]] const std::string& StringValue() const noexcept { return FStringValue; }
  [[nodiscard]] std::int64_t Int64Value() const noexcept { return FInt64Value; }
  [[nodiscard]] std::int32_t IntegerValue() const noexcept { return FIntegerValue; }
  [[nodiscard]] double DoubleValue() const noexcept { return FDoubleValue; }
  [[nodiscard]] bool BooleanValue() const noexcept { return FBooleanValue; }
  [[nodiscard]] Sys::TDateTime DateTimeValue() const noexcept { return FDateTimeValue; }
  [[nodiscard]] const Sys::TGUID& GuidValue() const noexcept { return FGuidValue; }
  // 1-based start of the current token; 0 before the first NextToken.
  [[nodiscard]] std::int32_t LastPosition() const noexcept { return FLastPosition; }

 private:
  enum class TNumberKind { Integer, Int64, Floating, DateTime, Guid };

  [[nodiscard]] char PeekByte() const noexcept { return FPos < FEnd ? FExpr[FPos] : '\0'; }
  [[nodiscard]] char32_t PeekChar() const noexcept;
  void TakeChar() noexcept;
  void SkipWhitespace() noexcept;
  void MarkTokenStart() noexcept;
  void ReadTextLiteral();
  TNumberKind ReadNumber(size_t Start);
  void ReadIdentifier(size_t Start);
  void ReadDigits() noexcept;
  [[nodiscard]] std::string_view DelimitedFrom(size_t Start) noexcept;
  [[nodiscard]] bool TryDelimitedGuid(size_t Start);

  TQueryTokenType FIntTokenType = TQueryTokenType::Eof;
  std::string FIdValue;
  std::string FStringValue;
  std::int64_t FInt64Value = 0;
  std::int32_t FIntegerValue = 0;
  double FDoubleValue = 0;
  bool FBooleanValue = false;
  Sys::TDateTime FDateTimeValue;
  Sys::TGUID FGuidValue;
  std::string FExpr;    // the whole text, well-formed UTF-8
  size_t FEnd = 0;      // byte offset of the first character with code 0, else FExpr.size()
  size_t FPos = 0;      // byte offset of the next unread character
  size_t FLastPos = 0;  // byte offset where the current token begins
  std::int32_t FLastPosition = 0;
  // UTF-16 units of FExpr before byte FCountedTo: token starts only move forward, so
  // positions are counted incrementally, once over the whole text.
  size_t FCountedTo = 0;
  size_t FCountedUnits = 0;
  // The last delimited literal found: no delimiter lies after FDelimFrom and before
  // FDelimEnd, so a later search starting inside that range ends at FDelimEnd too.
  // Keeps runs like 1-1-1-... linear.
  size_t FDelimFrom = 0;
  size_t FDelimEnd = 0;
};

}  // namespace Orvid
