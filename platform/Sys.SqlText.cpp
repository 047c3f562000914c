// The SQL tokenizer.
#include "platform/Sys.SqlText.h"

#include "platform/Sys.Text.h"

namespace Sys {

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name stays one word without being decoded. The
// cast is needed because plain char may be signed.
bool IsNameStart(char C) noexcept {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || static_cast<unsigned char>(C) >= 0x80;
}

bool IsNameChar(char C) noexcept { return IsNameStart(C) || IsAsciiDigit(C) || C == '$'; }

bool IsBlank(char C) noexcept { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\v'; }

// The end of a literal opened at Start by Quote (closed by Close); a doubled closing
// character stands for itself. Unterminated is set when the text ends first.
std::size_t SkipQuoted(std::string_view SQL, std::size_t Start, char Close, bool Backslashes, bool& Unterminated) {
  std::size_t I = Start + 1;
  while (I < SQL.size()) {
    if (Backslashes && SQL[I] == '\\') {
      I += 2;
      continue;
    }
    if (SQL[I] == Close) {
      // In 'it''s' the quote after "it" is followed by another, so both are skipped and the last
      // quote closes the literal.
      if (I + 1 < SQL.size() && SQL[I + 1] == Close) {
        I += 2;
        continue;
      }
      return I + 1;
    }
    ++I;
  }
  Unterminated = true;
  return SQL.size();
}

// The length of a dollar-quote tag ("$$", "$tag$") at Start; 0 when there is none.
std::size_t DollarTagLength(std::string_view SQL, std::size_t Start) noexcept {
  std::size_t I = Start + 1;
  while (I < SQL.size() && IsNameChar(SQL[I]) && SQL[I] != '$') ++I;
  if (I < SQL.size() && SQL[I] == '$' && (I == Start + 1 || !IsAsciiDigit(SQL[Start + 1]))) return I - Start + 1;
  return 0;
}

// Scans the token that starts at I, which must be below SQL.size(), and returns the index just
// after it. End starts at I + 1, so at least one character is consumed and the loop in TokenizeSQL
// moves on whatever the input. What no branch claims stays a symbol of one character.
std::size_t ScanToken(std::string_view SQL, std::size_t I, const std::vector<TSQLToken>& Before, TSQLToken& Token) {
  const char C = SQL[I];
  const char Next = I + 1 < SQL.size() ? SQL[I + 1] : '\0';
  std::size_t End = I + 1;
  Token.Kind = TSQLTokenKind::tkSymbol;
  if (IsBlank(C)) {
    while (End < SQL.size() && IsBlank(SQL[End])) ++End;
    Token.Kind = TSQLTokenKind::tkSpace;
  } else if (C == '-' && Next == '-') {
    // The line end is left out of the comment and starts the next tkSpace token.
    End = SQL.find('\n', I);
    End = End == std::string_view::npos ? SQL.size() : End;
    Token.Kind = TSQLTokenKind::tkComment;
  } else if (C == '/' && Next == '*') {
    const std::size_t Close = SQL.find("*/", I + 2);
    Token.Unterminated = Close == std::string_view::npos;
    End = Token.Unterminated ? SQL.size() : Close + 2;
    Token.Kind = TSQLTokenKind::tkComment;
  } else if (C == '\'') {
    // Blanks are tokens too, so the last token is the word that touches the quote: E'a\'b' takes
    // escapes, E 'a' does not.
    const bool Escapes =
        !Before.empty() && Before.back().Kind == TSQLTokenKind::tkWord && SameText(Before.back().Text, "E");
    End = SkipQuoted(SQL, I, '\'', Escapes, Token.Unterminated);
    Token.Kind = TSQLTokenKind::tkString;
  } else if (C == '"' || C == '`' || C == '[') {
    End = SkipQuoted(SQL, I, C == '[' ? ']' : C, false, Token.Unterminated);
    Token.Kind = TSQLTokenKind::tkQuotedName;
  } else if (C == '$' && DollarTagLength(SQL, I) > 0) {
    const std::string_view Tag = SQL.substr(I, DollarTagLength(SQL, I));
    // The closing tag must equal the opening one byte for byte, so $a$ x $$ y $a$ is one literal.
    const std::size_t Close = SQL.find(Tag, I + Tag.size());
    Token.Unterminated = Close == std::string_view::npos;
    End = Token.Unterminated ? SQL.size() : Close + Tag.size();
    Token.Kind = TSQLTokenKind::tkString;
  } else if (IsNameStart(C)) {
    while (End < SQL.size() && IsNameChar(SQL[End])) ++End;
    Token.Kind = TSQLTokenKind::tkWord;
  } else if (IsAsciiDigit(C) || (C == '.' && IsAsciiDigit(Next))) {
    while (End < SQL.size() && (IsAsciiDigit(SQL[End]) || SQL[End] == '.')) ++End;
    if (End < SQL.size() && (SQL[End] == 'e' || SQL[End] == 'E')) {
      // The exponent is taken only if a digit follows its optional sign: "1e-5" is one number,
      // "1em" is the number 1 and the word em.
      std::size_t Exp = End + 1;
      if (Exp < SQL.size() && (SQL[Exp] == '+' || SQL[Exp] == '-')) ++Exp;
      if (Exp < SQL.size() && IsAsciiDigit(SQL[Exp])) {
        End = Exp;
        while (End < SQL.size() && IsAsciiDigit(SQL[End])) ++End;
      }
    }
    Token.Kind = TSQLTokenKind::tkNumber;
  } else if (C == ':' && Next == ':') {
    End = I + 2;
  }
  Token.Text = SQL.substr(I, End - I);
  return End;
}

}  // namespace

std::vector<TSQLToken> TokenizeSQL(std::string_view SQL) {
  std::vector<TSQLToken> Tokens;
  std::size_t I = 0;
  while (I < SQL.size()) {
    TSQLToken Token;
    I = ScanToken(SQL, I, Tokens, Token);
    Tokens.push_back(Token);
  }
  return Tokens;
}

std::string GetTableNameFromSQL(std::string_view SQL) {
  const std::vector<TSQLToken> Tokens = TokenizeSQL(SQL);
  std::size_t I = 0;
  while (I < Tokens.size() && !(Tokens[I].Kind == TSQLTokenKind::tkWord && SameText(Tokens[I].Text, "FROM"))) ++I;
  std::string Name;
  bool WantPart = true;
  for (++I; I < Tokens.size(); ++I) {
    const TSQLToken& Token = Tokens[I];
    if (Token.Kind == TSQLTokenKind::tkSpace || Token.Kind == TSQLTokenKind::tkComment) {
      if (Name.empty()) continue;
      break;
    }
    // Parts and dots must alternate: "FROM dbo.[My Table] t" joins dbo, the dot and [My Table],
    // and the blank after them ends the name.
    if (WantPart && (Token.Kind == TSQLTokenKind::tkWord || Token.Kind == TSQLTokenKind::tkQuotedName)) {
      Name += Token.Text;
      WantPart = false;
    } else if (!WantPart && Token.Text == ".") {
      Name += '.';
      WantPart = true;
    } else {
      // A bracket lands here at once, so "FROM (SELECT" gives an empty name.
      break;
    }
  }
  return Name;
}

}  // namespace Sys
