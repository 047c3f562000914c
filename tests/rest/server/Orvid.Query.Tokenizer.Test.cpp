/*
 * Pins down how the tokenizer cuts query text into kinds, values and positions. The Tokens helper
 * reads a text up to Eof and writes what it met as one line, which the table cases compare with an
 * expected line. The error cases go through the same helper, which lets the tokenizer's exception
 * pass to the test that checks its class, message and status. Repeated Eof and very long input are
 * checked on a tokenizer directly.
 */
#include "rest/server/Orvid.Query.Tokenizer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Trelk.SysUtils.h"
#include "core/Trelk.Utils.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace {

using namespace Orvid;

// Every token of Text as "Kind(value)@position", blank-separated, ending with Eof.
std::string Tokens(std::string_view Text) {
  TQueryTokenizer T(Text);
  std::string Out;
  for (;;) {
    // Must come before the reads below: they describe the token this call found. A text that
    // cannot be read throws here, and the tokens gathered so far are lost.
    T.NextToken();
    std::string Token;
    switch (T.TokenType()) {
      case TQueryTokenType::Identifier: Token = "Id(" + T.IdValue() + ")"; break;
      case TQueryTokenType::OpenParen: Token = "("; break;
      case TQueryTokenType::CloseParen: Token = ")"; break;
      case TQueryTokenType::Slash: Token = "/"; break;
      case TQueryTokenType::Comma: Token = ","; break;
      case TQueryTokenType::Negate: Token = "Neg"; break;
      case TQueryTokenType::Eof: Token = "Eof"; break;
      case TQueryTokenType::TextLiteral: Token = "Text(" + T.StringValue() + ")"; break;
      case TQueryTokenType::IntegerLiteral: Token = "Int(" + std::to_string(T.IntegerValue()) + ")"; break;
      // Kept apart from Int so that the choice of width is tested: 3000000000 is above 2147483647
      // and must come as Int64, and so must 5L, small as it is, because of its suffix.
      case TQueryTokenType::Int64Literal: Token = "Int64(" + std::to_string(T.Int64Value()) + ")"; break;
      case TQueryTokenType::DoubleLiteral: Token = "Double(" + Trelk::NumberToStr(T.DoubleValue()) + ")"; break;
      case TQueryTokenType::BooleanLiteral:
        // The std::string is needed: a literal plus the const char* that the conditional yields
        // would add two pointers, which does not compile.
        Token = std::string("Bool(") + (T.BooleanValue() ? "true" : "false") + ")";
        break;
      case TQueryTokenType::NullLiteral: Token = "Null(" + T.IdValue() + ")"; break;
      case TQueryTokenType::DateTimeLiteral:
        Token = "DateTime(" + Trelk::TTrelkUtils::DateTimeToISO(T.DateTimeValue().Value, false) + ")";
        break;
      case TQueryTokenType::GuidLiteral: Token = "Guid(" + T.GuidValue().ToStringNoBraces() + ")"; break;
    }
    Out += Token + "@" + std::to_string(T.LastPosition());
    if (T.TokenType() == TQueryTokenType::Eof) return Out;
    Out += ' ';
  }
}

TEST(TQueryTokenizer, Tokens) {
  struct TCase {
    const char* Why;
    // A std::string, not a const char*, because one case holds a code 0 and gives its length; a
    // pointer would end at that code.
    std::string Text;
    const char* Expected;
  };
  // Positions start at 1, and Eof stands one past the text that is read. In the emoji case the
  // opening apostrophe is 1, the emoji takes 2 and 3, the closing apostrophe 4 and the blank 5,
  // which puts a at 6 and Eof at 7. A text that only looks like a date falls back to numbers:
  // there is no month 13, so 2020-13-01 reads as 2020, -13 and -1, each minus joining the digits
  // after it.
  const TCase Cases[] = {
      {"leading blanks are not part of the token", "  Name", "Id(Name)@3 Eof@7"},
      {"every blank kind but vertical tab", "\t\n\f\r a", "Id(a)@6 Eof@7"},
      {"punctuation", "a/b(c,d)", "Id(a)@1 /@2 Id(b)@3 (@4 Id(c)@5 ,@6 Id(d)@7 )@8 Eof@9"},
      {"doubled apostrophe", "'It''s'", "Text(It's)@1 Eof@8"},
      {"empty text literal and backslash kept", "'' 'a\\b'", "Text()@1 Text(a\\b)@4 Eof@9"},
      {"32-bit integer", "5", "Int(5)@1 Eof@2"},
      {"too big for 32 bits", "3000000000", "Int64(3000000000)@1 Eof@11"},
      {"64-bit suffix", "5L 6l", "Int64(5)@1 Int64(6)@4 Eof@6"},
      {"floating forms", "2.5 2.5d 25E-1 2f 1e+2 3M",
       "Double(2.5)@1 Double(2.5)@5 Double(2.5)@10 Double(2)@16 Double(100)@19 Double(3)@24 Eof@26"},
      {"negative number is one literal", "-5", "Int(-5)@1 Eof@3"},
      {"negative 64-bit and floating", "-3000000000 -2.5", "Int64(-3000000000)@1 Double(-2.5)@13 Eof@17"},
      {"minus then blank negates", "- 5", "Neg@1 Int(5)@3 Eof@4"},
      {"minus before a name negates", "-Price", "Neg@1 Id(Price)@2 Eof@7"},
      {"number runs into a name", "10abc", "Int(10)@1 Id(abc)@3 Eof@6"},
      {"suffix is taken, not the next name", "10dabc", "Double(10)@1 Id(abc)@4 Eof@7"},
      {"date-time", "2020-01-15T10:30:00", "DateTime(2020-01-15T10:30:00)@1 Eof@20"},
      {"date-time ends at a comma, ) or blank", "f(2020-01-15,2020-01-16) 2020-01-17 x",
       "Id(f)@1 (@2 DateTime(2020-01-15T00:00:00)@3 ,@13 DateTime(2020-01-16T00:00:00)@14 )@24 "
       "DateTime(2020-01-17T00:00:00)@26 Id(x)@37 Eof@38"},
      {"not a date: the digits are a number", "2020-13-01", "Int(2020)@1 Int(-13)@5 Int(-1)@8 Eof@11"},
      {"GUID starting with digits", "12345678-9abc-def0-1234-56789abcdef0",
       "Guid(12345678-9ABC-DEF0-1234-56789ABCDEF0)@1 Eof@37"},
      {"GUID starting with digits then letters", "1a345678-9abc-def0-1234-56789abcdef0)",
       "Guid(1A345678-9ABC-DEF0-1234-56789ABCDEF0)@1 )@37 Eof@38"},
      {"GUID starting with a letter", "ab345678-9abc-def0-1234-56789abcdef0",
       "Guid(AB345678-9ABC-DEF0-1234-56789ABCDEF0)@1 Eof@37"},
      {"GUID starting with 0e is no exponent", "0e345678-9abc-def0-1234-56789abcdef0",
       "Guid(0E345678-9ABC-DEF0-1234-56789ABCDEF0)@1 Eof@37"},
      {"name with a minus that is no GUID", "ab-c", "Id(ab)@1 Neg@3 Id(c)@4 Eof@5"},
      {"literal words", "true True false False null Null",
       "Bool(true)@1 Bool(true)@6 Bool(false)@11 Bool(false)@17 Null(null)@23 Null(Null)@28 Eof@32"},
      {"other spellings are names", "TRUE NULL", "Id(TRUE)@1 Id(NULL)@6 Eof@10"},
      {"lower-case x before a text is a name", "x'0A'", "Id(x)@1 Text(0A)@2 Eof@6"},
      {"dollar starts a name only", "$filter a$", "Id($filter)@1 Id(a)@9 Id($)@10 Eof@11"},
      {"underscore and digits in names", "_a1_", "Id(_a1_)@1 Eof@5"},
      {"letters beyond ASCII", "Näme eq 'é'", "Id(Näme)@1 Id(eq)@6 Text(é)@9 Eof@12"},
      {"positions count UTF-16 units", "'\xF0\x9F\x98\x80' a", "Text(\xF0\x9F\x98\x80)@1 Id(a)@6 Eof@7"},
      {"code 0 ends the text", std::string("a\0 #", 4), "Id(a)@1 Eof@2"},
      {"empty text", "", "Eof@1"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Tokens(C.Text), C.Expected);
  }
}

TEST(TQueryTokenizer, EofRepeats) {
  TQueryTokenizer T("a ");
  T.NextToken();
  T.NextToken();
  // Goes beyond the end: the first call gave a, the second already Eof. The position stays 3, one
  // past the two characters, as the trailing blank is skipped.
  T.NextToken();
  EXPECT_EQ(T.TokenType(), TQueryTokenType::Eof);
  EXPECT_EQ(T.LastPosition(), 3);
}

TEST(TQueryTokenizer, Errors) {
  struct TCase {
    const char* Why;
    std::string Text;
    // Compared by name because the catch below takes the base class and would accept any error
    // derived from it.
    std::string_view Class;
    const char* Message;
  };
  // The position is where the failing token starts, not where reading broke off: in a eq 'x'' the
  // doubled apostrophe continues the literal to the end of the text, and the message gives 6, the
  // opening apostrophe.
  const TCase Cases[] = {
      {"unclosed text", "'abc", "EQueryUnterminatedStringError", "Unterminated string at position 1"},
      {"unclosed after a doubled apostrophe", "a eq 'x''", "EQueryUnterminatedStringError",
       "Unterminated string at position 6"},
      {"code 0 ends the text inside a literal", std::string("'a\0'", 4), "EQueryUnterminatedStringError",
       "Unterminated string at position 1"},
      {"twenty nines", "99999999999999999999", "EQueryInvalidNumberError", "Invalid number at position 1"},
      {"64-bit suffix after a fraction", "1.5L", "EQueryInvalidNumberError", "Invalid number at position 1"},
      {"64-bit suffix too big", "9999999999999999999L", "EQueryInvalidNumberError", "Invalid number at position 1"},
      {"full stop without digits", "a eq 1.", "EQueryInvalidNumberError", "Invalid number at position 6"},
      {"full stop then exponent", "1.e5", "EQueryInvalidNumberError", "Invalid number at position 1"},
      {"exponent without digits", "1e+", "EQueryInvalidNumberError", "Invalid number at position 1"},
      {"double out of range", "1e999", "EQueryInvalidNumberError", "Invalid number at position 1"},
      {"negative number errors keep the minus", "-1.", "EQueryInvalidNumberError", "Invalid number at position 1"},
      {"leading full stop", ".5", "EQueryInvalidCharError", "Invalid char \".\" at position 1"},
      {"brace before a GUID", "{12345678-9abc-def0-1234-56789abcdef0}", "EQueryInvalidCharError",
       "Invalid char \"{\" at position 1"},
      {"non-ASCII symbol is named whole", "a €", "EQueryInvalidCharError", "Invalid char \"€\" at position 3"},
      {"vertical tab is no blank", "\va", "EQueryInvalidCharError", "Invalid char \"\v\" at position 1"},
      {"binary literal X", "X'0A'", "EBaseQuerySyntaxError", "Binary literal not supported at position 1"},
      {"binary literal in any case", "a eq BINARY'0A'", "EBaseQuerySyntaxError",
       "Binary literal not supported at position 6"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      (void)Tokens(C.Text);
      // Reached only when the whole text was read without an exception. It records a failure and
      // lets the loop go on to the next case.
      ADD_FAILURE() << "no error";
    } catch (const EBaseQuerySyntaxError& E) {
      EXPECT_EQ(E.ClassName(), C.Class);
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.StatusCode(), 400);
    }
  }
}

TEST(TQueryTokenizer, MalformedUtf8ReadsAsReplacementCharacter) {
  // The byte FF cannot occur in UTF-8. It comes back as U+FFFD, written EF BF BD, and counts as
  // one UTF-16 unit, not three: the literal covers 1 to 4 and b stands at 6.
  EXPECT_EQ(Tokens("'a\xFF' b"), "Text(a\xEF\xBF\xBD)@1 Id(b)@6 Eof@7");
}

// Runs of minus-joined digits or names try a date-time or GUID at every token; the
// text must still be read token by token to its end.
TEST(TQueryTokenizer, LongMinusRunsReadToTheEnd) {
  std::string Text;
  // Builds -a-1-a-1 and so on, 10000 of each pair, 40000 bytes in all.
  for (int I = 0; I < 20000; ++I) Text += I % 2 ? "-1" : "-a";
  TQueryTokenizer T(Text);
  int Count = 0;
  for (T.NextToken(); T.TokenType() != TQueryTokenType::Eof; T.NextToken()) ++Count;
  EXPECT_EQ(Count, 30000);  // "-a" is two tokens, "-1" one
  // The size in bytes equals the count of UTF-16 units only because the text is plain ASCII; Eof
  // is then at 40001.
  EXPECT_EQ(T.LastPosition(), static_cast<int>(Text.size()) + 1);
}

}  // namespace
