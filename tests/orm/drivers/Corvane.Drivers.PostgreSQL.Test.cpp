#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stop_token>
#include <thread>

#include "PostgreSQLTestServer.h"
#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "platform/Sys.DateTime.h"

using namespace Corvane;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

void ExecOn(IDBConnection& Connection, std::string_view Sql) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(Sql);
  (void)Statement->ExecuteStatement();
}

std::shared_ptr<IDBResultSet> QueryOn(IDBConnection& Connection, std::string_view Sql) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(Sql);
  return Statement->ExecuteQuery();
}

// The first column of the first row as text ("" for none).
std::string Scalar(IDBConnection& Connection, std::string_view Sql) {
  auto Rows = QueryOn(Connection, Sql);
  return Rows->Next() ? Rows->GetFieldValue(0).AsString() : std::string();
}

// What the server says the backend Pid is doing ("active" while it runs a statement).
std::string BackendState(IDBConnection& Observer, const std::string& Pid) {
  return Scalar(Observer, "SELECT state FROM pg_stat_activity WHERE pid = " + Pid);
}

// True once Condition holds, looking again every 50 ms for at most Bound.
bool Eventually(const std::function<bool()>& Condition, std::chrono::milliseconds Bound) {
  const auto Until = TClock::now() + Bound;
  while (!Condition()) {
    if (TClock::now() > Until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Ten rows of 10 KB each, the last after a minute's sleep: the first rows fill the server's
// send buffer and are on their way while the statement still runs.
constexpr std::string_view SlowRows =
    "SELECT g, repeat('x', 10000) FROM generate_series(1, 10) g WHERE g < 10 OR pg_sleep(60) IS NOT NULL";

}  // namespace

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
    EXPECT_TRUE(E.IsUnavailable());
    EXPECT_NE(E.Message().find("/nonexistent-socket-dir"), std::string::npos)
        << "the log learns where: " << E.Message();
  }
  EXPECT_FALSE(Connection.IsConnected());
}

TEST(PostgreSQLConnectionTest, FailuresThatOnlyMeanNotNowAreToldApart) {
  const struct {
    const char* SqlState;
    bool Unavailable;
    const char* Why;
  } Cases[] = {
      {"08006", true, "the session was lost"},
      {"08001", true, "no connection could be made"},
      {"57P01", true, "the server is shutting down"},
      {"57P03", true, "the server is starting up"},
      {"57014", true, "the statement ran past its time limit"},
      {"55P03", true, "a lock not had within its time-out"},
      {"57000", false, "another operator intervention"},
      {"23505", false, "a duplicate key"},
      {"42P01", false, "a statement naming no table"},
      {"", false, "no SQLSTATE at all"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    EXPECT_EQ(EPostgreSQLException(Case.SqlState, "x").IsUnavailable(), Case.Unavailable);
  }
}

// ---- Bounds and cancellation, on the shared server ----

// A session without a limit of its own gets the driver's; one it has (from the connection
// string, the role, the database) stays. A statement past the limit is cancelled on the
// server and told as "not now"; the session goes on.
TEST_F(PostgreSQLDriverTest, StatementsAreLimitedInTime) {
  const std::string Cs = std::getenv("TRELK_PG_CONNECTION");
  const struct {
    std::string Extra;
    std::int32_t LimitMs;  // -1: the driver's default
    const char* Shown;
    const char* Jit;  // the JIT heeds no cancel: off unless the session chose it
    const char* Why;
  } Cases[] = {
      {"", -1, "30s", "off", "the driver's default for a session without a limit"},
      {"options='-c statement_timeout=700 -c jit=on'", 100, "700ms", "on", "a limit of the session's own stays"},
      {"", 0, "0", "off", "no limit when the driver is told to set none"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TPostgreSQLConnection Connection(Cs + " " + Case.Extra);
    if (Case.LimitMs >= 0) Connection.SetStatementTimeout(Case.LimitMs);
    Connection.Connect();
    EXPECT_EQ(Scalar(Connection, "SHOW statement_timeout"), Case.Shown);
    EXPECT_EQ(Scalar(Connection, "SHOW jit"), Case.Jit);
  }

  TPostgreSQLConnection Limited(Cs);
  Limited.SetStatementTimeout(300);
  Limited.Connect();
  const std::string Pid = Scalar(Limited, "SELECT pg_backend_pid()");
  const auto Start = TClock::now();
  try {
    ExecOn(Limited, "SELECT pg_sleep(30)");
    ADD_FAILURE() << "ran to its end";
  } catch (const EPostgreSQLException& E) {
    EXPECT_EQ(E.SqlState(), "57014") << E.Message();
    EXPECT_TRUE(E.IsUnavailable());
  }
  EXPECT_LT(TClock::now() - Start, 10s);
  EXPECT_NE(BackendState(*FConnection, Pid), "active");
  EXPECT_EQ(Scalar(Limited, "SELECT 1"), "1");
}

// A stop request cancels the statement on the server at once: it raises
// EOperationCancelled, the backend stops running it, later statements are refused until
// another token is set, and a rollback still runs. Rows being read stop the same way.
TEST_F(PostgreSQLDriverTest, AStopRequestCancelsTheStatementOnTheServer) {
  TPostgreSQLConnection Connection(std::getenv("TRELK_PG_CONNECTION"));
  Connection.Connect();
  const std::string Pid = Scalar(Connection, "SELECT pg_backend_pid()");
  auto Transaction = Connection.BeginTransaction();
  std::stop_source Stop;
  Connection.SetStopToken(Stop.get_token());
  std::jthread Stopper([&] {
    std::this_thread::sleep_for(300ms);
    Stop.request_stop();
  });
  const auto Start = TClock::now();
  EXPECT_THROW(ExecOn(Connection, "SELECT pg_sleep(30)"), Sys::EOperationCancelled);
  EXPECT_LT(TClock::now() - Start, 10s);
  EXPECT_TRUE(Eventually([&] { return BackendState(*FConnection, Pid) != "active"; }, 5s));
  EXPECT_THROW(ExecOn(Connection, "SELECT 1"), Sys::EOperationCancelled) << "refused until another token is set";
  EXPECT_THROW(Transaction->Commit(), Sys::EOperationCancelled);
  Transaction.reset();  // rolled back regardless
  EXPECT_EQ(BackendState(*FConnection, Pid), "idle") << "not left inside the transaction";

  std::stop_source Reading;
  Connection.SetStopToken(Reading.get_token());
  auto Rows = QueryOn(Connection, SlowRows);
  ASSERT_TRUE(Rows->Next());
  Reading.request_stop();
  const auto Stopped = TClock::now();
  EXPECT_THROW(while (Rows->Next()){}, Sys::EOperationCancelled);
  EXPECT_LT(TClock::now() - Stopped, 10s);

  Connection.SetStopToken({});
  EXPECT_EQ(Scalar(Connection, "SELECT 1"), "1");
}

// Rows are read from the server as Next asks for them, not whole when the query ends; the
// rest of a result set dropped early is cancelled, not waited for.
TEST_F(PostgreSQLDriverTest, RowsComeAsTheReaderAsksForThem) {
  const auto Start = TClock::now();
  auto Rows = QueryOn(*FConnection, SlowRows);
  for (int Row = 1; Row <= 3; ++Row) {
    ASSERT_TRUE(Rows->Next());
    EXPECT_EQ(Rows->GetFieldValue(0).AsInteger(), Row);
  }
  EXPECT_LT(TClock::now() - Start, 15s) << "the first rows came before the statement's end";
  Rows.reset();
  EXPECT_EQ(Scalar(*FConnection, "SELECT 2"), "2");
  EXPECT_LT(TClock::now() - Start, 15s) << "the rest of the dropped rows was not waited for";
}

// A statement run while a result set is still read reads that one's rest ahead; its rows
// stay readable, and an error met in them is raised when the reader reaches it.
TEST_F(PostgreSQLDriverTest, AStatementRunBetweenRowsReadsTheirRestAhead) {
  auto Rows = QueryOn(*FConnection, "SELECT 10 / (3 - g) FROM generate_series(1, 5) g");
  ASSERT_TRUE(Rows->Next());
  EXPECT_EQ(Rows->GetFieldValue(0).AsInteger(), 5);
  Exec("INSERT INTO DrvItems (Id) VALUES (1)");
  ASSERT_TRUE(Rows->Next());
  EXPECT_EQ(Rows->GetFieldValue(0).AsInteger(), 10);
  try {
    (void)Rows->Next();
    ADD_FAILURE() << "no error at the third row";
  } catch (const EPostgreSQLException& E) {
    EXPECT_EQ(E.SqlState(), "22012");  // division by zero
  }
  EXPECT_EQ(Scalar(*FConnection, "SELECT COUNT(*) FROM DrvItems"), "1");
}

// ---- Faults of a server of the test's own ----

using PostgreSQLServerFaults = PgTesting::OwnPostgreSQLTest;

// A frozen postmaster answers no connect: each fails as "not now" within its time-out (the
// string's, or the setting's when the string names none), while an open session goes on.
// A frozen backend is given up a little past its statement limit.
TEST_F(PostgreSQLServerFaults, NoWaitOnAFrozenServerIsUnbounded) {
  TPostgreSQLConnection Open(Server->ConnectionString());
  Open.SetStatementTimeout(500);
  Open.Connect();
  Server->Freeze();
  const struct {
    const char* Extra;
    std::int32_t SettingSec;
    const char* Why;
  } Cases[] = {
      {"connect_timeout=2", 60, "the connection string's time-out"},
      {"", 2, "the setting, when the string names none"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TPostgreSQLConnection Connection(Server->ConnectionString(Case.Extra));
    Connection.SetConnectTimeout(Case.SettingSec);
    const auto Start = TClock::now();
    try {
      Connection.Connect();
      ADD_FAILURE() << "connected to a frozen server";
    } catch (const EPostgreSQLException& E) {
      EXPECT_TRUE(E.IsUnavailable()) << E.Message();
    }
    EXPECT_LT(TClock::now() - Start, 8s);
  }
  EXPECT_EQ(Scalar(Open, "SELECT 1"), "1") << "an open session is served";
  Server->Thaw();

  const int Pid = std::stoi(Scalar(Open, "SELECT pg_backend_pid()"));
  ASSERT_EQ(::kill(Pid, SIGSTOP), 0);
  const auto Start = TClock::now();
  try {
    ExecOn(Open, "SELECT 1");
    ADD_FAILURE() << "a frozen backend answered";
  } catch (const EPostgreSQLException& E) {
    EXPECT_TRUE(E.IsUnavailable()) << E.Message();
  }
  EXPECT_LT(TClock::now() - Start, 15s);
  EXPECT_FALSE(Open.IsConnected()) << "a session given up is not used again";
  ::kill(Pid, SIGCONT);
}

// A restart or a stop ends the sessions: an idle one is seen closed without a statement,
// a statement on one fails as "not now", and so does a connect while the server is down,
// with a message that tells the log where. Once the server is back, connects succeed.
TEST_F(PostgreSQLServerFaults, ARestartOrAnOutageIsSeenAndToldAsNotNow) {
  TPostgreSQLConnection Idle(Server->ConnectionString());
  Idle.Connect();
  TPostgreSQLConnection Busy(Server->ConnectionString());
  Busy.Connect();
  Server->Restart();
  EXPECT_FALSE(Idle.IsConnected()) << "the server closed the session";
  try {
    ExecOn(Busy, "SELECT 1");
    ADD_FAILURE() << "ran on a session the server had ended";
  } catch (const EPostgreSQLException& E) {
    EXPECT_TRUE(E.IsUnavailable()) << E.SqlState() << " " << E.Message();
  }

  Server->Stop();
  TPostgreSQLConnection Refused(Server->ConnectionString("password=Secret123"));
  try {
    Refused.Connect();
    ADD_FAILURE() << "connected to a stopped server";
  } catch (const EPostgreSQLException& E) {
    EXPECT_TRUE(E.IsUnavailable());
    EXPECT_NE(E.Message().find(Server->Folder()), std::string::npos) << E.Message();
    EXPECT_EQ(E.Message().find("Secret123"), std::string::npos);
  }
  Server->Start();
  Idle.Connect();
  EXPECT_EQ(Scalar(Idle, "SELECT 1"), "1");
}
