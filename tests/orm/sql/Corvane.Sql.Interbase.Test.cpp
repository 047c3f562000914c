#include "orm/sql/Corvane.Sql.Interbase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "orm/drivers/Corvane.Drivers.ConnectionString.h"
#include "orm/drivers/Corvane.Drivers.Firebird.h"

using namespace Corvane;

// The Firebird client library keeps the big numbers of its login handshake until the
// process ends; the leak checker is told those are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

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

// Against the Firebird server scripts/services.sh starts, in a database of this process's
// own: a generator moves up to an id written explicitly, never back.
TEST(InterbaseGeneratorTest, AdvancesAGeneratorPastAnIdAndNeverBack) {
  const char* Settings = std::getenv("TRELK_FIREBIRD_CONNECTION");
  if (Settings == nullptr) GTEST_SKIP() << "TRELK_FIREBIRD_CONNECTION not set";
  std::string Database = TConnectionString(Settings).Value("database");
  Database = Database.substr(0, Database.rfind('/') + 1) + "generator_" + std::to_string(getpid()) + ".fdb";
  const std::string ConnectionString = std::string(Settings) + " database=" + Database;
  TFirebirdConnection::CreateDatabase(ConnectionString);
  const auto Connection = std::make_shared<TFirebirdConnection>(ConnectionString);
  Connection->Connect();
  const auto Run = [&](const std::string& SQL) {
    auto Statement = Connection->CreateStatement();
    Statement->SetSqlText(SQL);
    (void)Statement->ExecuteQuery();
  };
  const auto Current = [&] {
    auto Statement = Connection->CreateStatement();
    Statement->SetSqlText("SELECT GEN_ID(TICKET_SEQ, 0) FROM RDB$DATABASE");
    auto Rows = Statement->ExecuteQuery();
    return Rows->Next() ? Rows->GetFieldValue(0).AsInt64() : -1;
  };
  auto Statement = Connection->CreateStatement();
  Statement->SetSqlText("CREATE SEQUENCE TICKET_SEQ");
  (void)Statement->ExecuteStatement();

  TInterbaseSQLGenerator Generator;
  TAdvanceIdGeneratorCommand Command;
  Command.SequenceName = "TICKET_SEQ";
  const std::pair<int, int> Steps[] = {{5, 5}, {3, 5}, {5, 5}, {6, 6}};  // id written, generator after
  for (const auto& [Id, Expected] : Steps) {
    SCOPED_TRACE(Id);
    Command.Value = Id;
    Run(Generator.GenerateAdvanceIdGenerator(Command));
    EXPECT_EQ(Current(), Expected);
  }
  // Without a generator the dialect gives no ids of its own: nothing to move.
  Command.SequenceName.clear();
  Command.Table = TSQLTable("TICKETS", {});
  Command.ColumnName = "ID";
  EXPECT_EQ(Generator.GenerateAdvanceIdGenerator(Command), "");
  Connection->DropDatabase();
}
