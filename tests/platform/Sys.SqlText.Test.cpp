/*
 * Checks the SQL tokenizer and the table-name search that must not be misled by quoted text. One
 * statement packed with awkward literals, names and comments is split and its tokens are looked up
 * by their exact text. A table of short statements then covers the name after FROM.
 */
#include "platform/Sys.SqlText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Sys;

TEST(SqlText, TokensCoverTheTextAndKeepLiteralsWhole) {
  const std::string SQL =
      "SELECT a::int, 'it''s -- no' AS \"x y\", E'\\'' , $f$ where $f$ /* c */ -- d\nFROM [t] WHERE b > 1.5e3";
  const auto Tokens = TokenizeSQL(SQL);
  std::string Joined;
  for (const TSQLToken& Token : Tokens) Joined += Token.Text;
  // Joining the tokens must restore the input, so spaces and comments are tokens too and nothing
  // is dropped.
  EXPECT_EQ(Joined, SQL);
  auto KindOf = [&](std::string_view Text) {
    for (const TSQLToken& Token : Tokens)
      if (Token.Text == Text) return Token.Kind;
    ADD_FAILURE() << "no token " << Text;
    // Reached only after the failure is recorded; the lambda still needs a value to return.
    return TSQLTokenKind::tkSpace;
  };
  EXPECT_EQ(KindOf("'it''s -- no'"), TSQLTokenKind::tkString);
  EXPECT_EQ(KindOf("'\\''"), TSQLTokenKind::tkString) << "E'' takes a backslash escape";
  EXPECT_EQ(KindOf("$f$ where $f$"), TSQLTokenKind::tkString);
  EXPECT_EQ(KindOf("\"x y\""), TSQLTokenKind::tkQuotedName);
  EXPECT_EQ(KindOf("[t]"), TSQLTokenKind::tkQuotedName);
  EXPECT_EQ(KindOf("::"), TSQLTokenKind::tkSymbol);
  EXPECT_EQ(KindOf("/* c */"), TSQLTokenKind::tkComment);
  EXPECT_EQ(KindOf("-- d"), TSQLTokenKind::tkComment);
  EXPECT_EQ(KindOf("1.5e3"), TSQLTokenKind::tkNumber);
  // Open literals and comments do not throw: the last token carries the flag.
  EXPECT_TRUE(TokenizeSQL("SELECT 'open").back().Unterminated);
  EXPECT_TRUE(TokenizeSQL("SELECT 1 /* open").back().Unterminated);
}

TEST(SqlText, TableNameAfterTheFirstFrom) {
  struct TCase {
    const char* Why;
    const char* SQL;
    const char* Table;
  } Cases[] = {
      {"plain", "SELECT * FROM Customers WHERE Id = 1", "Customers"},
      {"qualified and quoted", "select a from public.\"Order Lines\" o", "public.\"Order Lines\""},
      {"FROM in a literal or comment", "SELECT 'from x' /* FROM y */ FROM z", "z"},
      {"none", "SELECT 1", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(GetTableNameFromSQL(C.SQL), C.Table);
  }
}

}  // namespace
