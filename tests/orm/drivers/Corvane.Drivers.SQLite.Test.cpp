#include "orm/drivers/Corvane.Drivers.SQLite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "orm/drivers/Corvane.Drivers.SQLite.Import.h"

using namespace Corvane;
using Sys::Variant;

namespace {

std::int64_t Exec(IDBConnection& C, std::string_view SQL, const TDBParams& Params = {}) {
  auto S = C.CreateStatement();
  S->SetSqlText(SQL);
  S->SetParameters(Params);
  return S->ExecuteStatement();
}

std::shared_ptr<IDBResultSet> Query(IDBConnection& C, std::string_view SQL, const TDBParams& Params = {}) {
  auto S = C.CreateStatement();
  S->SetSqlText(SQL);
  S->SetParameters(Params);
  return S->ExecuteQuery();
}

std::int64_t CountRows(IDBConnection& C) {
  auto R = Query(C, "SELECT COUNT(*) FROM T");
  EXPECT_TRUE(R->Next());
  return R->GetFieldValue(0).AsInt64();
}

class SQLiteDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FConnection.Connect();
    Exec(FConnection, "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT, AMOUNT REAL, DATA BLOB, FLAG INTEGER)");
  }
  TSQLiteConnection FConnection{":memory:"};
};

TEST_F(SQLiteDriverTest, ValuesRoundTripThroughNamedParameters) {
  const Sys::TBytes Blob = {0x00, 0xFF, 0x80, 0xD8, 0x41};  // odd length, not valid text
  const std::string Name = "Grüße \xF0\x9F\x98\x80 'quoted'";
  const TDBParams Params = {
      {"unused", Sys::ftString, "never bound"},  // not in the SQL: skipped
      {"name", Sys::ftWideString, Name},
      {"amount", Sys::ftFloat, 1234.5},
      {"data", Sys::ftBlob, Variant(Blob)},
      {"flag", Sys::ftBoolean, true},
  };
  EXPECT_EQ(Exec(FConnection, "INSERT INTO T (NAME, AMOUNT, DATA, FLAG) VALUES (:name, :amount, :data, :flag)", Params), 1);
  EXPECT_EQ(FConnection.LastInsertId(), 1);
  EXPECT_EQ(Exec(FConnection, "INSERT INTO T (NAME) VALUES (:n)", {{"n", Sys::ftString, Sys::Null()}}), 1);

  auto R = Query(FConnection, "SELECT ID, NAME, AMOUNT, DATA, FLAG FROM T WHERE ID = :id", {{"id", Sys::ftInteger, 1}});
  ASSERT_EQ(R->FieldCount(), 5);
  EXPECT_EQ(R->FieldName(1), "NAME");
  EXPECT_EQ(R->FieldIndex("amount"), 2);
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue("ID").AsInt64(), 1);
  EXPECT_EQ(R->GetFieldValue("NAME").AsString(), Name);
  EXPECT_EQ(R->GetFieldValue("AMOUNT").AsDouble(), 1234.5);
  EXPECT_EQ(R->GetFieldValue("DATA").AsBytes(), Blob);
  EXPECT_EQ(R->GetFieldValue("FLAG").AsInt64(), 1);
  EXPECT_FALSE(R->Next());
  EXPECT_FALSE(R->Next());

  auto Nulls = Query(FConnection, "SELECT NAME, DATA FROM T WHERE ID = 2");
  ASSERT_TRUE(Nulls->Next());
  EXPECT_TRUE(Nulls->GetFieldValue(0).IsNull());
  EXPECT_TRUE(Nulls->GetFieldValue(1).IsNull());
  EXPECT_THROW((void)Nulls->GetFieldValue(2), Sys::EArgumentOutOfRangeException);
}

TEST_F(SQLiteDriverTest, ParametersAreNeverSQLText) {
  const std::string Hostile = "x'); DROP TABLE T; --";
  Exec(FConnection, "INSERT INTO T (NAME) VALUES (:name)", {{"name", Sys::ftString, Hostile}});
  auto R = Query(FConnection, "SELECT NAME FROM T");
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue(0).AsString(), Hostile);
}

TEST_F(SQLiteDriverTest, ScriptsRunEveryStatement) {
  EXPECT_EQ(Exec(FConnection,
                 "INSERT INTO T (NAME) VALUES (:a);\n-- the second one\nINSERT INTO T (NAME) VALUES (:a); UPDATE T SET FLAG = 1;  ",
                 {{"a", Sys::ftString, "x"}}),
            2);
  EXPECT_EQ(CountRows(FConnection), 2);
  EXPECT_EQ(Exec(FConnection, "  -- nothing but a comment\n"), 0);
  // A failing statement stops the script there.
  EXPECT_THROW(Exec(FConnection, "DELETE FROM T; SELECT * FROM MISSING; DELETE FROM T"), ESQLiteException);
  EXPECT_EQ(CountRows(FConnection), 0);
}

TEST_F(SQLiteDriverTest, TransactionsCommitRollBackAndEndOnce) {
  auto T = FConnection.BeginTransaction();
  Exec(FConnection, "INSERT INTO T (NAME) VALUES ('a')");
  T->Rollback();
  EXPECT_EQ(CountRows(FConnection), 0);
  try {
    T->Commit();
    FAIL();
  } catch (const ETransactionNotOpen& E) {
    EXPECT_EQ(E.Message(), "Cannot commit or rollback. Transaction is not open.");
  }

  T = FConnection.BeginTransaction();
  Exec(FConnection, "INSERT INTO T (NAME) VALUES ('b')");
  T->Commit();
  EXPECT_EQ(CountRows(FConnection), 1);

  // An open transaction that is dropped rolls back.
  T = FConnection.BeginTransaction();
  Exec(FConnection, "INSERT INTO T (NAME) VALUES ('c')");
  T.reset();
  EXPECT_EQ(CountRows(FConnection), 1);
}

TEST_F(SQLiteDriverTest, ErrorsCarrySQLiteText) {
  try {
    Exec(FConnection, "SELECT * FROM MISSING");
    FAIL();
  } catch (const ESQLiteException& E) {
    EXPECT_NE(E.Message().find("no such table: MISSING"), std::string::npos) << E.Message();
    EXPECT_NE(E.ErrorCode(), SQLITE_OK);
  }
  FConnection.Disconnect();
  EXPECT_FALSE(FConnection.IsConnected());
  try {
    (void)FConnection.CreateStatement();
    FAIL();
  } catch (const EConnectionNotOpen& E) {
    EXPECT_EQ(E.Message(), "Cannot perform operation, connection is not open.");
  }
  EXPECT_THROW((void)FConnection.BeginTransaction(), EConnectionNotOpen);
}

TEST(SQLiteDriverFileTest, FactoryConnectionsShareTheFile) {
  const auto Path = std::filesystem::temp_directory_path() / ("corvane-sqlite-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(Path);
  TSQLiteConnectionFactory Factory(Path.string());
  {
    auto Writer = Factory.NewConnection();
    Writer->Connect();
    Exec(*Writer, "CREATE TABLE T (NAME TEXT)");
    Exec(*Writer, "INSERT INTO T VALUES (:v)", {{"v", Sys::ftString, "kept"}});
  }
  auto Reader = Factory.NewConnection();
  Reader->Connect();
  EXPECT_EQ(Reader->SqlDialect(), "SQLite");
  auto R = Query(*Reader, "SELECT NAME FROM T");
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue(0).AsString(), "kept");
  Reader->Disconnect();
  std::filesystem::remove(Path);
}

TEST(SQLiteDriverLibraryTest, MissingLibraryFailsToConnect) {
  FinalizeSQLiteUnit();
  const std::string Default = SQLiteLibraryPath();
  SetSQLiteLibraryPath("/nonexistent/libsqlite3.so");
  TSQLiteConnection C(":memory:");
  try {
    C.Connect();
    FAIL();
  } catch (const ESQLiteLibraryNotLoaded& E) {
    EXPECT_EQ(E.Message(), "Could not load the SQLite library \"/nonexistent/libsqlite3.so\".");
  }
  EXPECT_FALSE(C.IsConnected());
  SetSQLiteLibraryPath(Default);
}

}  // namespace
