// SQL text as tokens: words, quoted names, string literals, numbers, symbols, comments
// and blanks, so that code looking for a keyword or a parameter never finds one inside a
// literal, a quoted name or a comment. Knows no dialect's grammar; what the tokens mean
// is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Sys {

enum class TSQLTokenKind : std::uint8_t {
  tkWord,        // a name or keyword: letters, digits, "_" and "$", not starting with a digit
  tkQuotedName,  // "name", `name` or [name]
  tkString,      // 'text' ('' inside; E'...' takes backslash escapes), or $tag$text$tag$
  tkNumber,      // digits with an optional fraction and exponent
  tkSymbol,      // one character of anything else (":" and "::" included)
  tkComment,     // -- to the end of the line, or /* ... */
  tkSpace,       // blanks and line ends
};

struct TSQLToken {
  TSQLTokenKind Kind = TSQLTokenKind::tkSymbol;
  std::string_view Text;      // a view into the scanned text, which the caller keeps alive
  bool Unterminated = false;  // a literal, quoted name or comment that runs to the end
};

// The tokens of SQL, in order; their texts joined give SQL back.
[[nodiscard]] std::vector<TSQLToken> TokenizeSQL(std::string_view SQL);

// The table named after the first FROM of a statement (outside literals and comments), as
// written there: a quoted name keeps its quotes, a qualified name its dots; "" when none.
[[nodiscard]] std::string GetTableNameFromSQL(std::string_view SQL);

}  // namespace Sys
