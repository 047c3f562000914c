/*
 * Cuts one option value into tokens on demand. NextToken skips blanks, records where the token
 * starts, looks at one character and hands over to the reader for a text, a number or a word. A
 * reader moves FPos past what it takes, leaves the kind in FIntTokenType and puts the value into
 * the field of that kind. Dates and GUIDs stand without quotes, so a number that runs into a
 * hyphen or letter, or a word that runs into a hyphen, is first tried as one delimited whole and
 * read as a plain number or word when that fails.
 */
#include "rest/server/Orvid.Query.Tokenizer.h"

#include <limits>

#include "core/Trelk.SysUtils.h"
#include "core/Trelk.Utils.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace Orvid {

namespace {

constexpr bool IsWhitespace(char C) noexcept {
  return C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' ';  // not \v
}

// Ends a date-time or GUID written without quotes.
constexpr bool IsDelimiter(char C) noexcept { return C == ',' || C == ')' || C == ' '; }

bool IsIdentifierStart(char32_t C) { return C == '_' || C == '$' || Sys::IsLetter(C); }
bool IsIdentifierPart(char32_t C) { return C == '_' || Sys::IsAsciiDigit(C) || Sys::IsLetter(C); }

}  // namespace

TQueryTokenizer::TQueryTokenizer(std::string_view AExpression)
    : FExpr(Sys::IsValidUtf8(AExpression) ? std::string(AExpression) : Sys::SanitizeUtf8(AExpression)) {
  // Reading is bounded by FEnd and not by FExpr.size(), so a search over the text has to cut its
  // view to FEnd first, as ReadTextLiteral does.
  FEnd = FExpr.find('\0');
  if (FEnd == std::string::npos) FEnd = FExpr.size();
}

// Answers 0 at the end, which NextToken takes for Eof; no character inside the text can give 0,
// because FEnd lies before the first one. P is a copy, so looking does not move FPos.
char32_t TQueryTokenizer::PeekChar() const noexcept {
  if (FPos >= FEnd) return 0;
  const auto B = static_cast<unsigned char>(FExpr[FPos]);
  if (B < 0x80) return B;
  size_t P = FPos;
  return Sys::DecodeUtf8(std::string_view(FExpr).substr(0, FEnd), P);
}

void TQueryTokenizer::TakeChar() noexcept {
  if (FPos >= FEnd) return;
  const int Length = Sys::Utf8SequenceLength(static_cast<unsigned char>(FExpr[FPos]));
  FPos += Length > 0 ? static_cast<size_t>(Length) : 1;  // the text is well-formed UTF-8
}

void TQueryTokenizer::SkipWhitespace() noexcept {
  while (FPos < FEnd && IsWhitespace(FExpr[FPos])) ++FPos;
}

// Counts just the stretch since the previous token start. In "é eq 1" the word eq begins at byte
// 3, but only two UTF-16 units lie before it, so its position is 3.
void TQueryTokenizer::MarkTokenStart() noexcept {
  FLastPos = FPos;
  FCountedUnits += Sys::Utf16Length(std::string_view(FExpr).substr(FCountedTo, FPos - FCountedTo));
  FCountedTo = FPos;
  constexpr size_t MaxPosition = std::numeric_limits<std::int32_t>::max();
  // Saturates at the largest 32-bit value instead of wrapping to a negative position on a huge
  // text.
  FLastPosition = static_cast<std::int32_t>(FCountedUnits < MaxPosition ? FCountedUnits + 1 : MaxPosition);
}

void TQueryTokenizer::NextToken() {
  SkipWhitespace();
  MarkTokenStart();
  const size_t Start = FPos;
  const char32_t C = PeekChar();
  switch (C) {
    case 0: FIntTokenType = TQueryTokenType::Eof; return;
    case '(':
      FIntTokenType = TQueryTokenType::OpenParen;
      ++FPos;
      return;
    case ')':
      FIntTokenType = TQueryTokenType::CloseParen;
      ++FPos;
      return;
    case ',':
      FIntTokenType = TQueryTokenType::Comma;
      ++FPos;
      return;
    case '/':
      FIntTokenType = TQueryTokenType::Slash;
      ++FPos;
      return;
    case '\'': ReadTextLiteral(); return;
    // A minus directly before a digit belongs to the number: -5 is one IntegerLiteral, while
    // -Price is Negate followed by an identifier.
    case '-': {
      ++FPos;
      if (Sys::IsAsciiDigit(PeekChar())) {
        const TNumberKind Kind = ReadNumber(Start);
        // Should the text with its sign convert to a date or a GUID, that result is dropped: the
        // token becomes Negate, and the next call reads the rest again from just after the sign.
        if (Kind != TNumberKind::DateTime && Kind != TNumberKind::Guid) return;
      }
      FIntTokenType = TQueryTokenType::Negate;
      FPos = Start + 1;
      return;
    }
    default: break;
  }
  if (Sys::IsAsciiDigit(C)) {
    (void)ReadNumber(Start);
    return;
  }
  if (IsIdentifierStart(C)) {
    ReadIdentifier(Start);
    return;
  }
  std::string Char;
  Sys::AppendUtf8(Char, C);
  throw EQueryInvalidCharError(*this, Char);
}

// Copies the text piece by piece between apostrophes. For 'O''Neil' it appends O, then one
// apostrophe for the doubled pair, then Neil; a pair with nothing between or after it gives an
// empty text.
void TQueryTokenizer::ReadTextLiteral() {
  FStringValue.clear();
  size_t From = FPos + 1;  // after the opening apostrophe
  for (;;) {
    const size_t Quote = std::string_view(FExpr).substr(0, FEnd).find('\'', From);
    if (Quote == std::string_view::npos) {
      FPos = FEnd;
      throw EQueryUnterminatedStringError(*this);
    }
    FStringValue.append(FExpr, From, Quote - From);
    if (Quote + 1 < FEnd && FExpr[Quote + 1] == '\'') {  // '' stands for one apostrophe
      FStringValue += '\'';
      From = Quote + 2;
      continue;
    }
    FPos = Quote + 1;
    FIntTokenType = TQueryTokenType::TextLiteral;
    return;
  }
}

std::string_view TQueryTokenizer::DelimitedFrom(size_t Start) noexcept {
  // In 1-1-1 the search from byte 0 ends at 5, so the token -1 starting at byte 1 gets bytes 1 to
  // 5 without a new scan. Both bounds start at 0, which makes the first call scan.
  if (Start < FDelimFrom || Start >= FDelimEnd) {
    size_t I = Start + 1;  // the first character is taken whatever it is
    while (I < FEnd && !IsDelimiter(FExpr[I])) ++I;
    FDelimFrom = Start;
    FDelimEnd = I;
  }
  return std::string_view(FExpr).substr(Start, FDelimEnd - Start);
}

bool TQueryTokenizer::TryDelimitedGuid(size_t Start) {
  const std::string_view Text = DelimitedFrom(Start);
  // A failed try leaves FPos and the token type alone, so the caller can go on reading the same
  // text as a number or a word.
  if (!Tavik::TTavikUtils::TryStringToGuid(Text, FGuidValue)) return false;
  FPos = Start + Text.size();
  FIntTokenType = TQueryTokenType::GuidLiteral;
  return true;
}

void TQueryTokenizer::ReadDigits() noexcept {
  while (FPos < FEnd && Sys::IsAsciiDigit(static_cast<unsigned char>(FExpr[FPos]))) ++FPos;
}

// Returns the kind as well as setting the token type, because NextToken must tell a signed number
// from a signed date or GUID. FPos stays behind the leading digits until one of the forms is
// accepted.
TQueryTokenizer::TNumberKind TQueryTokenizer::ReadNumber(size_t Start) {
  FPos = Start + 1;  // the first digit or the "-"
  ReadDigits();
  if (PeekByte() == '-') {
    const std::string_view Text = DelimitedFrom(Start);
    double Value = 0;
    if (Tavik::TTavikUtils::TryISOToDateTime(Text, Value)) {
      FDateTimeValue = Sys::TDateTime(Value);
      FPos = Start + Text.size();
      FIntTokenType = TQueryTokenType::DateTimeLiteral;
      return TNumberKind::DateTime;
    }
    if (TryDelimitedGuid(Start)) return TNumberKind::Guid;
  }
  // A GUID may begin with digits and go on with a letter, as 3f25... does. Numbers such as 10d or
  // 1e5 come through here too, fail the conversion and are read below.
  if (Sys::IsLetter(PeekChar()) && TryDelimitedGuid(Start)) return TNumberKind::Guid;

  TNumberKind Kind = TNumberKind::Integer;
  if (PeekByte() == '.') {
    Kind = TNumberKind::Floating;
    ++FPos;
    if (!Sys::IsAsciiDigit(static_cast<unsigned char>(PeekByte()))) throw EQueryInvalidNumberError(*this);
    ReadDigits();
  }
  if (PeekByte() == 'E' || PeekByte() == 'e') {
    Kind = TNumberKind::Floating;
    ++FPos;
    if (PeekByte() == '-' || PeekByte() == '+') ++FPos;
    if (!Sys::IsAsciiDigit(static_cast<unsigned char>(PeekByte()))) throw EQueryInvalidNumberError(*this);
    ReadDigits();
  }
  // Taken before the suffix is consumed, so that 10L is converted as 10.
  const std::string_view Text = std::string_view(FExpr).substr(Start, FPos - Start);
  switch (PeekByte()) {
    case 'd':
    case 'D':
    case 'f':
    case 'F':
    case 'm':
    case 'M':
      Kind = TNumberKind::Floating;
      ++FPos;
      break;
    case 'l':
    case 'L':
      // The 64-bit suffix needs a whole number: 1.5L is refused, 15L is accepted.
      if (Kind == TNumberKind::Floating) throw EQueryInvalidNumberError(*this);
      Kind = TNumberKind::Int64;
      ++FPos;
      break;
    default: break;
  }

  switch (Kind) {
    case TNumberKind::Integer:
      // An unsuffixed number too large for 32 bits becomes 64-bit: 3000000000 fails here, falls
      // through and ends as Int64Literal. One too large for 64 bits is an error and does not turn
      // into a double.
      if (Trelk::TryStrToInt(Text, FIntegerValue)) {
        FIntTokenType = TQueryTokenType::IntegerLiteral;
        return Kind;
      }
      [[fallthrough]];
    case TNumberKind::Int64:
      if (!Trelk::TryStrToInt64(Text, FInt64Value)) throw EQueryInvalidNumberError(*this);
      FIntTokenType = TQueryTokenType::Int64Literal;
      return TNumberKind::Int64;
    default:
      if (!Trelk::TryStrToNumber(Text, FDoubleValue)) throw EQueryInvalidNumberError(*this);
      FIntTokenType = TQueryTokenType::DoubleLiteral;
      return TNumberKind::Floating;
  }
}

void TQueryTokenizer::ReadIdentifier(size_t Start) {
  TakeChar();  // a letter, "_" or "$"; "$" only here
  while (IsIdentifierPart(PeekChar())) TakeChar();
  // The word stops at the hyphen, so a GUID starting with a letter shows up here. If the
  // conversion fails, the word stays an identifier and the hyphen begins the next token.
  if (PeekByte() == '-' && TryDelimitedGuid(Start)) return;

  FIntTokenType = TQueryTokenType::Identifier;
  FIdValue.assign(FExpr, Start, FPos - Start);
  if (FIdValue == "true" || FIdValue == "True") {
    FIntTokenType = TQueryTokenType::BooleanLiteral;
    FBooleanValue = true;
  } else if (FIdValue == "false" || FIdValue == "False") {
    FIntTokenType = TQueryTokenType::BooleanLiteral;
    FBooleanValue = false;
  } else if (FIdValue == "null" || FIdValue == "Null") {
    FIntTokenType = TQueryTokenType::NullLiteral;
  } else if (PeekByte() == '\'' && (FIdValue == "X" || Sys::SameText(FIdValue, "binary"))) {
    throw EBaseQuerySyntaxError(*this, "Binary literal not supported");
  }
}

}  // namespace Orvid
