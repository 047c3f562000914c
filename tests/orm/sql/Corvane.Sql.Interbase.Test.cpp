#include "orm/sql/Corvane.Sql.Interbase.h"

#include <gtest/gtest.h>

using namespace Corvane;

TEST(InterbaseGeneratorTest, DropsTheFunctionsInterbaseLacks) {
  TInterbaseSQLGenerator Generator;
  EXPECT_EQ(Generator.GetGeneratorName(), "Interbase SQL Generator");
  EXPECT_EQ(Generator.GetSqlDialect(), "Interbase");
  for (const char* Missing : {"lower", "length", "substring", "position", "bytelength"}) {
    SCOPED_TRACE(Missing);
    EXPECT_EQ(Generator.FindSQLFunction(Missing), nullptr);
  }
  for (const char* Kept : {"upper", "concat", "contains", "year", "second"}) {
    SCOPED_TRACE(Kept);
    EXPECT_NE(Generator.FindSQLFunction(Kept), nullptr);
  }
  // Everything else is rendered the Firebird way.
  EXPECT_EQ(Generator.GenerateGetNextSequenceValue(TGetNextSequenceValueCommand("G")),
            "SELECT GEN_ID(G, 1) FROM RDB$DATABASE");
  EXPECT_EQ(Generator.GetMaxConstraintNameLength(), 31);
}
