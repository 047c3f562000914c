#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "platform/Sys.DateTime.h"

using namespace Corvane;

TEST(PostgreSQLParamsTest, NamedParametersBecomeNumbered) {
  const struct {
    const char* Sql;
    const char* Expected;
    std::vector<std::string> Names;
    const char* Why;
  } Cases[] = {
      {"SELECT * FROM T WHERE A = :a AND B = :b", "SELECT * FROM T WHERE A = $1 AND B = $2", {"a", "b"}, "in order"},
      {"SELECT :x, :y, :X", "SELECT $1, $2, $1", {"x", "y"}, "a repeated name keeps its number, in any case"},
      {"SELECT ':a', \":b\", :c", "SELECT ':a', \":b\", $1", {"c"}, "inside literals and quoted names"},
      {"SELECT 'it''s :a', :b", "SELECT 'it''s :a', $1", {"b"}, "doubled quote stays in the literal"},
      {"SELECT E'\\':a', :b", "SELECT E'\\':a', $1", {"b"}, "escaped quote in an E string"},
      {"SELECT :a::text, x::int", "SELECT $1::text, x::int", {"a"}, "casts"},
      {"SELECT 1 -- :a\n, :b", "SELECT 1 -- :a\n, $1", {"b"}, "line comment"},
      {"SELECT /* :a /* :b */ :c */ :d", "SELECT /* :a /* :b */ :c */ $1", {"d"}, "nested block comment"},
      {"SELECT $q$ :a $q$, $$ :b $$, :c", "SELECT $q$ :a $q$, $$ :b $$, $1", {"c"}, "dollar quoting"},
      {"SELECT arr[1:2], :p_1", "SELECT arr[1:2], $1", {"p_1"}, "slice bounds are not names"},
      {"SELECT 'open :a", "SELECT 'open :a", {}, "unterminated literal swallows the rest"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    const TPostgreSQLCommandText Text = TranslateNamedParams(Case.Sql);
    EXPECT_EQ(Text.Sql, Case.Expected);
    EXPECT_EQ(Text.ParamNames, Case.Names);
  }
}

class PostgreSQLDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ConnectionString = std::getenv("TRELK_PG_CONNECTION");
    if (ConnectionString == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    FConnection = std::make_unique<TPostgreSQLConnection>(ConnectionString);
    FConnection->Connect();
    // A temporary table is private to this connection, so tests may run side by side.
    Exec(
        "CREATE TEMP TABLE DrvItems (Id INTEGER PRIMARY KEY, Name VARCHAR(40), Data BYTEA, Price NUMERIC(10,2), At "
        "TIMESTAMP)");
  }

  int64_t Exec(std::string_view Sql, const TDBParams& Params = {}) {
    auto Statement = FConnection->CreateStatement();
    Statement->SetSqlText(Sql);
    Statement->SetParameters(Params);
    return Statement->ExecuteStatement();
  }

  std::shared_ptr<IDBResultSet> Query(std::string_view Sql, const TDBParams& Params = {}) {
    auto Statement = FConnection->CreateStatement();
    Statement->SetSqlText(Sql);
    Statement->SetParameters(Params);
    return Statement->ExecuteQuery();
  }

  std::unique_ptr<TPostgreSQLConnection> FConnection;
};

TEST_F(PostgreSQLDriverTest, ValuesTravelAsParametersNeverAsText) {
  const std::string Hostile = "x'); DROP TABLE DrvItems; --";
  const Sys::TBytes Bytes = {0x00, 0x5C, 0x27, 0xFF};
  const Sys::TDateTime At = Sys::EncodeDateTime(2023, 12, 31, 23, 59, 59, 999);
  EXPECT_EQ(Exec("INSERT INTO DrvItems VALUES (:id, :name, :data, :price, :at)",
                 {{"unused", Sys::ftString, "skipped"},
                  {"id", Sys::ftInteger, 1},
                  {"name", Sys::ftString, Hostile},
                  {"data", Sys::ftBlob, Sys::Variant(Bytes)},
                  {"price", Sys::ftBCD, Sys::Variant("12.34")},
                  {"at", Sys::ftDateTime, Sys::Variant(At)}}),
            1);
  EXPECT_EQ(Exec("INSERT INTO DrvItems (Id, Name) VALUES (:id, :name)",
                 {{"id", Sys::ftInteger, 2}, {"name", Sys::ftString, Sys::Null()}}),
            1);

  // A "::" cast, a quoted ":name" and a comment in the same statement as real parameters.
  auto Rows = Query(
      "SELECT Id::text AS IdText, Name, Data, Price, At, ':id' AS Literal /* :id */ FROM DrvItems "
      "WHERE Id = :id OR Name = :id::text ORDER BY Id",
      {{"id", Sys::ftInteger, 1}});
  ASSERT_TRUE(Rows->Next());
  EXPECT_EQ(Rows->GetFieldValue("IdText").AsString(), "1");
  EXPECT_EQ(Rows->GetFieldValue("Name").AsString(), Hostile);
  EXPECT_EQ(Rows->GetFieldValue("Data").AsBytes(), Bytes);
  EXPECT_EQ(Rows->GetFieldValue("Price").AsString(), "12.34");
  EXPECT_NEAR(Rows->GetFieldValue("At").AsDateTime(), At, 0.5 / Sys::MSecsPerDay);
  EXPECT_EQ(Rows->GetFieldValue("Literal").AsString(), ":id");
  EXPECT_FALSE(Rows->Next());

  auto Null = Query("SELECT Name FROM DrvItems WHERE Id = 2");
  ASSERT_TRUE(Null->Next());
  EXPECT_TRUE(Null->GetFieldValue(0).IsNull());
}

// Serials before 1899-12-30 count the time of day down from the day (-1.25 is 1899-12-29
// 06:00): read back, such a time stamp keeps its day.
TEST_F(PostgreSQLDriverTest, TimeStampsKeepTheirDayOnEitherSideOfTheEpoch) {
  const struct {
    const char* Why;
    Sys::TDateTime At;
  } Cases[] = {
      {"after the epoch", Sys::EncodeDateTime(2023, 12, 31, 23, 59, 59, 999)},
      {"the day before the epoch", Sys::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0)},
      {"the first day of the years", Sys::EncodeDateTime(1, 1, 1, 12, 0, 0, 0)},
  };
  int Id = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    ++Id;
    Exec("INSERT INTO DrvItems (Id, At) VALUES (:id, :at)",
         {{"id", Sys::ftInteger, Id}, {"at", Sys::ftDateTime, Sys::Variant(C.At)}});
    auto Rows = Query("SELECT At, At::text FROM DrvItems WHERE Id = :id", {{"id", Sys::ftInteger, Id}});
    ASSERT_TRUE(Rows->Next());
    EXPECT_NEAR(Rows->GetFieldValue(0).AsDateTime(), C.At, 0.5 / Sys::MSecsPerDay);
    EXPECT_EQ(Rows->GetFieldValue(1).AsString().substr(0, 19), Sys::FormatDateTime("yyyy-mm-dd hh:nn:ss", C.At))
        << "the day written";
  }
}

TEST_F(PostgreSQLDriverTest, ResultColumnsCarryTheirTypesSizesAndPrecisions) {
  auto Rows = Query(
      "SELECT Id, Name, Data, Price, At, CAST(NULL AS SMALLINT) AS S, CAST(1 AS BIGINT) AS B, "
      "TRUE AS F, 1.5::float4 AS R, 'x'::text AS T, 'y'::char(3) AS C, CURRENT_DATE AS D, "
      "gen_random_uuid() AS U, NUMERIC '1.5' AS N FROM DrvItems");
  const struct {
    const char* Column;
    TDBFieldInfo Expected;
  } Cases[] = {
      {"Id", {Sys::ftInteger}},
      {"Name", {Sys::ftWideString, 40}},
      {"Data", {Sys::ftBlob}},
      {"Price", {Sys::ftFMTBcd, 2, 10}},
      {"At", {Sys::ftDateTime}},
      {"S", {Sys::ftSmallint}},
      {"B", {Sys::ftLargeint}},
      {"F", {Sys::ftBoolean}},
      {"R", {Sys::ftFloat}},
      {"T", {Sys::ftWideString}},
      {"C", {Sys::ftFixedWideChar, 3}},
      {"D", {Sys::ftDate}},
      {"U", {Sys::ftGuid, 38}},
      {"N", {Sys::ftFMTBcd}},
  };
  for (const auto& Case : Cases) {
    const TDBFieldInfo Info = Rows->FieldInfo(Rows->FieldIndex(Case.Column));
    EXPECT_EQ(Info.DataType, Case.Expected.DataType) << Case.Column;
    EXPECT_EQ(Info.Size, Case.Expected.Size) << Case.Column;
    EXPECT_EQ(Info.Precision, Case.Expected.Precision) << Case.Column;
  }
}

// PostgreSQL text cannot hold U+0000: such a value is refused, never stored cut short.
TEST_F(PostgreSQLDriverTest, TextWithANulCharacterIsRefused) {
  for (const Sys::TFieldType Type : {Sys::ftString, Sys::ftWideString, Sys::ftMemo, Sys::ftUnknown}) {
    SCOPED_TRACE(Sys::FieldTypeName(Type));
    try {
      Exec("INSERT INTO DrvItems (Id, Name) VALUES (:id, :name)",
           {{"id", Sys::ftInteger, 3}, {"name", Type, Sys::Variant(std::string("before\0after", 12))}});
      ADD_FAILURE() << "stored";
    } catch (const EPostgreSQLException& E) {
      EXPECT_EQ(E.SqlState(), "22021");  // character not in repertoire
      EXPECT_NE(E.Message().find("\"name\""), std::string::npos) << E.Message();
    }
  }
  auto Count = Query("SELECT COUNT(*) FROM DrvItems");
  ASSERT_TRUE(Count->Next());
  EXPECT_EQ(Count->GetFieldValue(0).AsInt64(), 0);
}

TEST_F(PostgreSQLDriverTest, ErrorsAndTransactions) {
  EXPECT_THROW(Exec("INSERT INTO DrvItems (Id) VALUES (:id)"), EPostgreSQLParamMissing);
  try {
    Exec("SELECT * FROM NoSuchTable");
    ADD_FAILURE() << "no error";
  } catch (const EPostgreSQLException& E) {
    EXPECT_EQ(E.SqlState(), "42P01");  // undefined table
  }

  {
    auto Transaction = FConnection->BeginTransaction();
    Exec("INSERT INTO DrvItems (Id) VALUES (10)");
    Transaction->Rollback();
    EXPECT_THROW(Transaction->Commit(), ETransactionNotOpen);
  }
  {
    auto Transaction = FConnection->BeginTransaction();
    Exec("INSERT INTO DrvItems (Id) VALUES (11)");
  }  // dropped while open: rolled back
  {
    auto Transaction = FConnection->BeginTransaction();
    Exec("INSERT INTO DrvItems (Id) VALUES (12)");
    Transaction->Commit();
  }
  auto Count = Query("SELECT COUNT(*) FROM DrvItems");
  ASSERT_TRUE(Count->Next());
  EXPECT_EQ(Count->GetFieldValue(0).AsInt64(), 1);

  FConnection->Disconnect();
  EXPECT_THROW((void)FConnection->CreateStatement(), EConnectionNotOpen);
}

// A transaction begun inside another is a savepoint of it: rolling it back after a failed
// statement leaves the outer one usable, whoever began that.
TEST_F(PostgreSQLDriverTest, TransactionsNestAsSavepoints) {
  for (const bool RawOuter : {false, true}) {
    SCOPED_TRACE(RawOuter ? "outer begun by a statement" : "outer begun by the driver");
    Exec("DELETE FROM DrvItems");
    std::shared_ptr<IDBTransaction> Outer;
    if (RawOuter)
      Exec("BEGIN");
    else
      Outer = FConnection->BeginTransaction();
    Exec("INSERT INTO DrvItems (Id) VALUES (1)");
    auto Inner = FConnection->BeginTransaction();
    Exec("INSERT INTO DrvItems (Id) VALUES (2)");
    EXPECT_THROW(Exec("INSERT INTO DrvItems (Id) VALUES (1)"), EPostgreSQLException);  // the key is taken
    Inner->Rollback();
    Exec("INSERT INTO DrvItems (Id) VALUES (3)");  // the outer transaction goes on
    Inner = FConnection->BeginTransaction();
    Exec("INSERT INTO DrvItems (Id) VALUES (4)");
    Inner->Commit();
    Inner = FConnection->BeginTransaction();
    Exec("INSERT INTO DrvItems (Id) VALUES (5)");
    Inner.reset();  // dropped open: its own work goes
    if (RawOuter)
      Exec("COMMIT");
    else
      Outer->Commit();
    auto Ids = Query("SELECT Id FROM DrvItems ORDER BY Id");
    std::vector<std::int64_t> Seen;
    while (Ids->Next()) Seen.push_back(Ids->GetFieldValue(0).AsInt64());
    EXPECT_EQ(Seen, (std::vector<std::int64_t>{1, 3, 4}));
  }
}

TEST(PostgreSQLConnectionTest, RefusedLoginDoesNotRevealTheConnectionString) {
  TPostgreSQLConnection Connection(
      "host=/nonexistent-socket-dir port=1 user=nobody password=Secret123 connect_timeout=2");
  try {
    Connection.Connect();
    ADD_FAILURE() << "connected";
  } catch (const EPostgreSQLException& E) {
    EXPECT_EQ(E.Message().find("Secret123"), std::string::npos);
  }
  EXPECT_FALSE(Connection.IsConnected());
}
