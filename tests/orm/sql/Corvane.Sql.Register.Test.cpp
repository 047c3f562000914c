/*
 * Checks how SQL generators are filed and found by dialect name, and which identifiers each
 * dialect quotes. Lookups of built-in dialects go through the shared registry, while tests that
 * add or replace generators build a registry of their own, so their entries do not reach the
 * shared one. A generator is filed under the dialect it reports itself, so a small stub with a
 * settable dialect can take the place of a real generator.
 */
#include "orm/sql/Corvane.Sql.Register.h"

#include <gtest/gtest.h>

#include "orm/sql/Corvane.Sql.MSSQL.h"

using namespace Corvane;

namespace {

// A generator that reports whatever dialect it is given.
class TNamedGenerator : public TAnsiSQLGenerator {
 public:
  explicit TNamedGenerator(std::string Dialect) : FDialect(std::move(Dialect)) {}
  [[nodiscard]] std::string GetSqlDialect() const override { return FDialect; }

 private:
  std::string FDialect;
};

}  // namespace

TEST(SQLGeneratorRegisterTest, BuiltInDialectsAreFoundInAnyCase) {
  TSQLGeneratorRegister& Register = TSQLGeneratorRegister::GetInstance();
  // Both calls must yield one object, otherwise a generator registered through one reference would
  // not be found through another.
  EXPECT_EQ(&Register, &TSQLGeneratorRegister::GetInstance());
  const struct {
    const char* Name;
    const char* GeneratorName;
  } Cases[] = {
      {"postgresql", "PostgreSQL SQL Generator"}, {"PostgreSQL", "PostgreSQL SQL Generator"},
      {"mssql", "MSSQL SQL Generator"},           {"INTERBASE", "Interbase SQL Generator"},
      {"interbase", "Interbase SQL Generator"},   {"SQLite", "SQLite SQL Generator"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A missing dialect raises an exception instead of giving null, so the result is dereferenced
    // without a check.
    EXPECT_EQ(Register.GetGenerator(Case.Name)->GetGeneratorName(), Case.GeneratorName);
  }
}

TEST(SQLGeneratorRegisterTest, RegisteringADialectAgainReplacesIt) {
  TSQLGeneratorRegister Register;
  auto First = std::make_shared<TSqlServerSQLGenerator>();
  // The stub reports its dialect in lower case and the lookup below uses upper case, so both
  // spellings have to lead to the same entry.
  auto Second = std::make_shared<TNamedGenerator>("mssql");
  Register.RegisterGenerator(First);
  Register.RegisterGenerator(Second);
  EXPECT_EQ(Register.GetGenerator("MSSQL"), Second);
  // A count of 1 leaves only the local pointer. Had the old entry stayed under another spelling,
  // the count would be 2.
  EXPECT_EQ(First.use_count(), 1);  // the registry let go of the first one
}

TEST(SQLGeneratorRegisterTest, MissingDialectNamesTheDialectAsGiven) {
  TSQLGeneratorRegister Register;
  try {
    (void)Register.GetGenerator("Oracle9i");
    // Reached only when the lookup returns. Without it the test would pass even if nothing were
    // thrown.
    ADD_FAILURE() << "found";
  } catch (const ESQLGeneratorNotFound& E) {
    EXPECT_EQ(E.Message(), "SQL generator not found for dialect \"Oracle9i\"");
    EXPECT_TRUE(E.InheritsFrom("EOPFBaseException"));
  }
  // The empty name is an ordinary key.
  EXPECT_THROW((void)Register.GetGenerator(""), ESQLGeneratorNotFound);
  // The same lookup that threw above must now succeed, which shows that an empty name is not
  // redirected to some default dialect.
  Register.RegisterGenerator(std::make_shared<TNamedGenerator>(""));
  EXPECT_EQ(Register.GetGenerator("")->GetSqlDialect(), "");
}

// Each dialect quotes the words it refuses as bare names, and only where quoting keeps the
// name as written (a quoted name is case-sensitive on PostgreSQL and Firebird).
TEST(SQLGeneratorRegisterTest, EachDialectQuotesItsOwnReservedWords) {
  // SQL Server names are quoted with brackets, the others with double quotes. The same word can
  // differ by dialect: Position stays bare on PostgreSQL but is quoted on Interbase.
  const struct {
    const char* Dialect;
    const char* Name;
    const char* Expected;
  } Cases[] = {
      {"PostgreSQL", "Only", "\"Only\""},
      {"PostgreSQL", "array", "\"array\""},
      {"PostgreSQL", "DO", "\"DO\""},
      {"PostgreSQL", "Analyse", "\"Analyse\""},
      {"PostgreSQL", "window", "\"window\""},
      {"PostgreSQL", "Returning", "\"Returning\""},
      {"PostgreSQL", "ILike", "\"ILike\""},
      {"PostgreSQL", "Order", "\"Order\""},
      {"PostgreSQL", "Position", "Position"},  // a keyword PostgreSQL takes as a column name
      {"PostgreSQL", "Key", "Key"},
      {"PostgreSQL", "Date", "Date"},
      {"MSSQL", "Percent", "[Percent]"},
      {"MSSQL", "File", "[File]"},
      {"MSSQL", "Plan", "[Plan]"},
      {"MSSQL", "Order", "[Order]"},
      {"MSSQL", "Name", "Name"},
      {"SQLite", "Escape", "\"Escape\""},
      {"SQLite", "NotNull", "\"NotNull\""},
      {"SQLite", "Order", "\"Order\""},
      {"SQLite", "Name", "Name"},
      {"Interbase", "VALUE", "\"VALUE\""},
      {"Interbase", "ROWS", "\"ROWS\""},
      {"Interbase", "POSITION", "\"POSITION\""},
      {"Interbase", "NAME", "NAME"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Dialect) + " " + C.Name);
    EXPECT_EQ(TSQLGeneratorRegister::GetInstance().GetGenerator(C.Dialect)->IdName(C.Name), C.Expected);
  }
}
