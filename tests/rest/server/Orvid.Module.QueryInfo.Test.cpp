#include "rest/server/Orvid.Module.QueryInfo.h"

#include <gtest/gtest.h>

#include "rest/server/Orvid.Module.Exceptions.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace {

using namespace Orvid;

TOrvidModel& EmptyModel() {
  static TOrvidModel Model;
  return Model;
}

std::unique_ptr<TOrvidQueryInfo> Solve(std::string Query) {
  auto Info = std::make_unique<TOrvidQueryInfo>(EmptyModel(), std::move(Query));
  Info->Solve();
  return Info;
}

TEST(OrvidQueryInfo, EmptyQueriesAreSolvedFromTheStart) {
  for (const char* Query : {"", "?"}) {
    SCOPED_TRACE(Query);
    TOrvidQueryInfo Info(EmptyModel(), Query);
    EXPECT_TRUE(Info.IsEmpty());
    EXPECT_TRUE(Info.Solved());
    EXPECT_FALSE(Info.HasTop());
    EXPECT_EQ(Info.Format(), TQueryPayloadFormat::None);
  }
  TOrvidQueryInfo Info(EmptyModel(), "?&");
  EXPECT_FALSE(Info.Solved()) << "anything else waits for Solve";
  Info.Solve();
  EXPECT_TRUE(Info.Solved());
  EXPECT_TRUE(Info.Filters().empty()) << "empty pairs are skipped";
}

TEST(OrvidQueryInfo, ParsesTheExpressionOptionsAndAddsRepeatedOnes) {
  auto Info =
      Solve("?$FILTER=Name eq 'A'&$filter=b&$OrderBy=Name desc,Age&$orderby=Id&$expand=Country,Orders&$expand=X");
  ASSERT_EQ(Info->Filters().size(), 2u);
  EXPECT_STREQ(Info->Filters()[0]->ClassName().data(), "TComparisonExpression");
  EXPECT_STREQ(Info->Filters()[1]->ClassName().data(), "TMemberExpression");
  ASSERT_EQ(Info->Orders().size(), 3u);
  EXPECT_FALSE(Info->Orders()[0]->Ascending());
  EXPECT_TRUE(Info->Orders()[1]->Ascending());
  EXPECT_EQ(Info->ExpandItems().size(), 3u);
  EXPECT_TRUE(Info->Custom().empty());
}

TEST(OrvidQueryInfo, ValidatesTheValueOptionsAndKeepsTheLastOne) {
  auto Info = Solve("$top=5&$top=10&$skip=-3&$inlinecount=AllPages&$format= json ");
  EXPECT_TRUE(Info->HasTop());
  EXPECT_EQ(Info->Top(), 10);
  EXPECT_TRUE(Info->HasSkip());
  EXPECT_EQ(Info->Skip(), -3) << "negative values are accepted here";
  EXPECT_EQ(Info->InlineCount(), TQueryInlineCount::AllPages);
  EXPECT_EQ(Info->Format(), TQueryPayloadFormat::Json);

  struct TFormatCase {
    const char* Value;
    TQueryPayloadFormat Format;
  };
  for (const TFormatCase& C :
       {TFormatCase{"VerboseJson", TQueryPayloadFormat::VerboseJson}, TFormatCase{"atom", TQueryPayloadFormat::Atom},
        TFormatCase{"XML", TQueryPayloadFormat::Xml}, TFormatCase{"csv", TQueryPayloadFormat::Custom}}) {
    SCOPED_TRACE(C.Value);
    auto F = Solve(std::string("$format=") + C.Value);
    EXPECT_EQ(F->Format(), C.Format);
    EXPECT_EQ(F->FormatValue(), C.Value);
  }
  EXPECT_EQ(Solve("$inlinecount=allpages&$inlinecount=NONE")->InlineCount(), TQueryInlineCount::None);
}

TEST(OrvidQueryInfo, KeepsOtherParametersReEncoded) {
  auto Info = Solve("a%20b=c%20d&word&x=");
  ASSERT_EQ(Info->Custom().size(), 3u);
  EXPECT_EQ(Info->Custom()[0], "a%20b=c%20d");
  EXPECT_EQ(Info->Custom()[1], "=word") << "a parameter without \"=\" has an empty name";
  EXPECT_EQ(Info->Custom()[2], "x=");
}

// Every refusal is a 400 with its own error class and message.
TEST(OrvidQueryInfo, RefusesBadOptionValuesAsClientErrors) {
  struct TCase {
    const char* Why;
    const char* Query;
    const char* ClassName;
    const char* Message;
  };
  const TCase Cases[] = {
      {"$top not a number", "$top=ten", "EQueryInvalidTop", "Invalid $top value: \"ten\""},
      {"$top beyond 32 bits", "$top=2147483648", "EQueryInvalidTop", "Invalid $top value: \"2147483648\""},
      {"$top alone reads its own name as value", "$top", "EQueryInvalidTop", "Invalid $top value: \"$top\""},
      {"$skip with blanks", "$skip=%201", "EQueryInvalidSkip", "Invalid $skip value: \" 1\""},
      {"$inlinecount other word", "$inlinecount=some", "EQueryInvalidInlineCount",
       "Invalid $inlinecount value: \"some\""},
      {"unknown option", "$select=Name", "EOrvidHttpUnsupportedQuery", "Unsupported query string: \"$select\""},
      {"name as received", "$Select=Name", "EOrvidHttpUnsupportedQuery", "Unsupported query string: \"$Select\""},
      {"unknown option without =", "$select", "EOrvidHttpUnsupportedQuery", "Unsupported query string: \"\""},
      {"empty filter", "$filter=", "EQuerySyntaxError", "Unterminated expression at position 1"},
      {"unknown method", "$filter=toupper(Name) eq 'A'", "EQueryUnknownMethodError",
       "Unknown method \"toupper\" at position 8"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TOrvidQueryInfo Info(EmptyModel(), C.Query);
    try {
      Info.Solve();
      ADD_FAILURE() << "no error";
    } catch (const EOrvidHttpException& E) {
      EXPECT_EQ(E.ClassName(), C.ClassName);
      EXPECT_EQ(E.StatusCode(), 400);
      EXPECT_EQ(E.Message(), C.Message);
    }
    EXPECT_FALSE(Info.Solved());
  }
}

TEST(OrvidQueryInfo, KeepsTheOptionsParsedBeforeAFailure) {
  TOrvidQueryInfo Info(EmptyModel(), "$filter=a eq 1&$top=2&$filter=(");
  EXPECT_THROW(Info.Solve(), EQueryError);
  EXPECT_EQ(Info.Filters().size(), 1u);
  EXPECT_EQ(Info.Top(), 2);
  EXPECT_FALSE(Info.Solved());
}

}  // namespace
