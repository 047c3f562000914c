// The server module when a request must stop or the database cannot serve it now: the
// request's stop token reaches the connection and is taken off again before the
// connection goes back, the handler stops between its steps, a stopped write is rolled
// back, a committed one is answered, and stops and database outages are answered 503
// without the driver's text, which goes to the log. Over real sockets: slow queries whose
// clients left, or that a stop finds running, stop in the database too.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "RestServerHost.h"
#include "http/LoopbackHost.h"
#include "http/RawClient.h"
#include "http/RecordingContext.h"
#include "http/Tavik.Utils.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"
#include "rest/server/Orvid.Module.Exceptions.h"
#include "rest/server/Orvid.Server.Module.h"

namespace {

using QuerySample::TBackend;

// What a driver reports when the database is out of reach; its text names the database's
// address and user, as real drivers' texts do.
class EUnreachable final : public Corvane::EOPFBaseException {
  SYS_EXCEPTION_CLASS(EUnreachable, Corvane::EOPFBaseException)
  EUnreachable() : EOPFBaseException(std::string(Text)) {}
  [[nodiscard]] bool IsUnavailable() const noexcept override { return true; }
  static constexpr std::string_view Text =
      "connection to server at \"10.20.30.40\", port 18251 failed: FATAL: password authentication failed for user "
      "\"reporting\"";
};

// A driver failure that is no "not now" (a broken statement, a lost session).
class EBroken final : public Corvane::EOPFBaseException {
  SYS_EXCEPTION_CLASS(EBroken, Corvane::EOPFBaseException)
  EBroken() : EOPFBaseException("server closed the connection to db.internal:5432 unexpectedly") {}
};

class TScriptedConnection;

// Forwards to a transaction of the real connection. The outermost one (the request's
// own, not a savepoint inside it) refuses to roll back while its connection is tied to a
// stopped token, as a driver whose rollback is a statement like any other may.
class TScriptedTransaction final : public Corvane::IDBTransaction {
 public:
  TScriptedTransaction(std::shared_ptr<Corvane::IDBTransaction> AInner, TScriptedConnection& AConnection,
                       bool AOutermost)
      : FInner(std::move(AInner)), FConnection(AConnection), FOutermost(AOutermost) {}
  ~TScriptedTransaction() override;
  void Commit() override;
  void Rollback() override;

 private:
  std::shared_ptr<Corvane::IDBTransaction> FInner;
  TScriptedConnection& FConnection;
  bool FOutermost;
  bool FOpen = true;
};

// A connection over a real one that records the stop tokens it is tied to and the token
// it holds, and follows a script: stop the request when its StopAt-th statement is made,
// fail that many statements with Fail, stop the request right after a commit. With
// Interrupts it behaves as a driver that can interrupt: a statement made while its token
// is stopped raises Sys::EOperationCancelled; without, statements run whatever the token.
class TScriptedConnection final : public Corvane::IDBConnection {
 public:
  explicit TScriptedConnection(std::shared_ptr<Corvane::IDBConnection> AInner) : FInner(std::move(AInner)) {}

  void Connect() override { FInner->Connect(); }
  void Disconnect() override { FInner->Disconnect(); }
  [[nodiscard]] bool IsConnected() const override { return FInner->IsConnected(); }
  [[nodiscard]] std::shared_ptr<Corvane::IDBStatement> CreateStatement() override {
    const int Number = ++Statements;
    if (Number == StopAt) Stop.request_stop();
    if (Interrupts && Held().stop_requested()) throw Sys::EOperationCancelled();
    if (Fail && Number >= FailFrom) Fail();
    return FInner->CreateStatement();
  }
  [[nodiscard]] std::shared_ptr<Corvane::IDBTransaction> BeginTransaction() override {
    auto Inner = FInner->BeginTransaction();
    return std::make_shared<TScriptedTransaction>(std::move(Inner), *this, OpenTransactions++ == 0);
  }
  [[nodiscard]] std::string SqlDialect() const override { return FInner->SqlDialect(); }
  void SetStopToken(std::stop_token Token) override {
    const std::lock_guard Guard(FLock);
    Ties.push_back(Token);
    FHeld = Token;
    FInner->SetStopToken(std::move(Token));
  }

  [[nodiscard]] std::stop_token Held() const {
    const std::lock_guard Guard(FLock);
    return FHeld;
  }

  std::stop_source Stop;         // of the request the script stops
  int StopAt = 0;                // > 0: Stop is stopped when this statement is made
  bool StopAfterCommit = false;  // Stop is stopped once the outermost transaction has committed
  bool Interrupts = true;        // statements refuse to run under a stopped token
  std::function<void()> Fail;    // raises for statements from FailFrom on
  int FailFrom = 1;
  std::atomic<int> Statements = 0;
  int OpenTransactions = 0;
  std::atomic<int> Rollbacks = 0;         // of the outermost transaction
  std::atomic<int> RefusedRollbacks = 0;  // of the outermost transaction, asked while tied to a stopped token
  std::vector<std::stop_token> Ties;      // every token it was given, in order

 private:
  std::shared_ptr<Corvane::IDBConnection> FInner;
  mutable std::mutex FLock;
  std::stop_token FHeld;
};

TScriptedTransaction::~TScriptedTransaction() {
  if (FOpen) --FConnection.OpenTransactions;
}

void TScriptedTransaction::Commit() {
  FInner->Commit();
  FOpen = false;
  --FConnection.OpenTransactions;
  if (FOutermost && FConnection.StopAfterCommit) FConnection.Stop.request_stop();
}

void TScriptedTransaction::Rollback() {
  if (FOutermost) {
    ++FConnection.Rollbacks;
    if (FConnection.Held().stop_requested()) {
      ++FConnection.RefusedRollbacks;
      throw Sys::EOperationCancelled();
    }
  }
  FInner->Rollback();
  FOpen = false;
  --FConnection.OpenTransactions;
}

// Hands out its one connection and notes, when each hand-out comes back, whether the
// connection still held a token that can stop.
class TScriptedPool final : public Corvane::IDBConnectionPool {
 public:
  explicit TScriptedPool(std::shared_ptr<TScriptedConnection> AConnection) : Connection(std::move(AConnection)) {}

  [[nodiscard]] std::shared_ptr<Corvane::IDBConnection> GetConnection() override {
    ++Taken;
    return std::shared_ptr<Corvane::IDBConnection>(Connection.get(), [this](Corvane::IDBConnection*) {
      ++Returned;
      if (Connection->Held().stop_possible()) ++ReturnedTied;
    });
  }

  std::shared_ptr<TScriptedConnection> Connection;
  std::atomic<int> Taken = 0;
  std::atomic<int> Returned = 0;
  std::atomic<int> ReturnedTied = 0;
};

class TRecordingLog final : public Tavik::ILogEngine {
 public:
  void Log(std::string_view Msg) override {
    const std::lock_guard Guard(FLock);
    FText.append(Msg).append("\n");
  }
  [[nodiscard]] std::string Text() const {
    const std::lock_guard Guard(FLock);
    return FText;
  }

 private:
  mutable std::mutex FLock;
  std::string FText;
};

// What the module answered one request.
struct TServed {
  int Status = 0;
  Tavik::THttpHeaders Headers;
  std::string Body;
  [[nodiscard]] std::string ErrorCode() const {
    return nlohmann::json::parse(Body)["error"]["code"].get<std::string>();
  }
};

// The sample database (with more customers when asked) behind a scripted connection and
// pool, served in process: each request is run through the module with the script's
// stop token as its own.
class ServerModuleStopTest : public testing::Test {
 protected:
  void SetUp() override {
    Real = QuerySample::OpenQueryDatabase(TBackend::SQLite);
    Connection = std::make_shared<TScriptedConnection>(Real);
    Pool = std::make_shared<TScriptedPool>(Connection);
    Module = std::make_unique<Orvid::TOrvidServerModule>("http://localhost/api", Pool, &Q.Model);
    Module->SetLogEngine(Log);
  }

  void AddCustomers(int Count) {
    QuerySample::Exec(*Real, "WITH RECURSIVE N(I) AS (SELECT 100 UNION ALL SELECT I + 1 FROM N WHERE I < " +
                                 std::to_string(99 + Count) +
                                 ") INSERT INTO CUSTOMER (ID, NAME, ACTIVE, RATING) SELECT I, 'c' || I, 1, 1.5 FROM N");
  }

  TServed Serve(const std::string& Method, const std::string& Path, const std::string& Body = {},
                const RestHost::Headers& RequestHeaders = {}) {
    Tavik::Testing::TRecordingContext Http(Method, "http://localhost/api/" + Path);
    Http.Request().SetStopToken(Connection->Stop.get_token());
    for (const auto& [Name, Value] : RequestHeaders) Http.Request().Headers().SetValue(Name, Value);
    if (!Body.empty()) {
      Http.Request().Headers().SetValue("content-type", "application/json");
      Http.Request().Headers().SetValue("content-length", std::to_string(Body.size()));
      Http.Request().SetContentStream(std::make_unique<Sys::TStringStream>(Body));
    }
    Module->ProcessRequest(Http);
    Http.Response().Close();
    TServed Served;
    Served.Status = Http.Recorded().SentStatus;
    Served.Headers = Http.Recorded().SentHeaders;
    Served.Body = Http.Recorded().Body();
    return Served;
  }

  std::string CustomerName(int Id) {
    const auto Statement = Real->CreateStatement();
    Statement->SetSqlText("SELECT NAME FROM CUSTOMER WHERE ID = " + std::to_string(Id));
    const auto Rows = Statement->ExecuteQuery();
    return Rows->Next() ? Rows->GetFieldValue(0).AsString() : std::string();
  }

  // The stop answer: 503, when to try again, a fixed message.
  static void ExpectStopAnswer(const TServed& Served) {
    EXPECT_EQ(Served.Status, 503) << Served.Body;
    EXPECT_EQ(Served.Headers.Get("retry-after"), std::to_string(Orvid::UnavailableRetryAfterSeconds));
    EXPECT_EQ(Served.ErrorCode(), "OperationCancelled");
  }
  // Every connection taken came back, untied.
  void ExpectConnectionBackUntied() const {
    EXPECT_EQ(Pool->Returned, Pool->Taken);
    EXPECT_EQ(Pool->ReturnedTied, 0) << "a connection went back still tied to the request's token";
    EXPECT_EQ(Orvid::TOrvidOperationContext::Current(), nullptr);
  }

  QuerySample::TQueryModel Q;
  std::shared_ptr<Corvane::IDBConnection> Real;
  std::shared_ptr<TScriptedConnection> Connection;
  std::shared_ptr<TScriptedPool> Pool;
  std::unique_ptr<Orvid::TOrvidServerModule> Module;
  std::shared_ptr<TRecordingLog> Log = std::make_shared<TRecordingLog>();
};

TEST_F(ServerModuleStopTest, ARequestStoppedBeforeItRunsTakesNoConnection) {
  Connection->Stop.request_stop();
  ExpectStopAnswer(Serve("GET", "Customer(1)"));
  EXPECT_EQ(Pool->Taken, 0);
  EXPECT_EQ(Log->Text(), "") << "a stop is no failure of the server";
}

// The request is stopped at its first statement: the driver refuses the statement, the
// answer says so, and the connection carried exactly the request's token until it went
// back, untied.
TEST_F(ServerModuleStopTest, TheConnectionCarriesTheRequestsTokenUntilItGoesBack) {
  Connection->StopAt = 1;
  ExpectStopAnswer(Serve("GET", "Customer(1)"));
  ASSERT_EQ(Pool->Taken, 1);
  ExpectConnectionBackUntied();
  ASSERT_FALSE(Connection->Ties.empty());
  EXPECT_TRUE(Connection->Ties.front() == Connection->Stop.get_token()) << "tied to the request's own token";
  EXPECT_FALSE(Connection->Ties.back().stop_possible()) << "untied last";

  // A request that fails while its manager is made (a header it reads then is wrong)
  // gives the connection back untied too.
  Connection->Stop = std::stop_source();
  EXPECT_EQ(Serve("GET", "Customer(1)", {}, {{"orvid-proxy-load-depth", "deep"}}).Status, 400);
  EXPECT_EQ(Pool->Taken, 2);
  ExpectConnectionBackUntied();
}

// A driver that cannot interrupt runs every statement; the handler itself stops while it
// writes a long collection (each customer's invoices are one more statement), well
// before its end, and nothing is answered but the stop.
TEST_F(ServerModuleStopTest, AHandlerStopsBetweenTheItemsOfACollection) {
  constexpr int Customers = 300;
  AddCustomers(Customers);
  Connection->Interrupts = false;
  Connection->StopAt = 10;
  const TServed Served = Serve("GET", "Customer?$expand=Invoices");
  ExpectStopAnswer(Served);
  EXPECT_LT(Connection->Statements - Connection->StopAt, 64) << "items written after the stop";
  EXPECT_EQ(Served.Body.find("\"value\""), std::string::npos);
  ExpectConnectionBackUntied();
}

// Stopped in the middle of a write (at its update): the write is rolled back, with the
// connection untied for the rollback, and nothing of it stays.
TEST_F(ServerModuleStopTest, AWriteStoppedMidwayIsRolledBack) {
  Connection->StopAt = 2;  // the read of the entity is the first statement
  ExpectStopAnswer(Serve("PATCH", "Customer(1)", R"({"Name": "Changed"})"));
  EXPECT_EQ(Connection->Rollbacks, 1);
  EXPECT_EQ(Connection->RefusedRollbacks, 0) << "the write's rollback was asked under the stopped token";
  EXPECT_EQ(CustomerName(1), "Ana");
  ExpectConnectionBackUntied();
  Connection->Stop = std::stop_source();
  Connection->StopAt = 0;
  EXPECT_EQ(Serve("PATCH", "Customer(1)", R"({"Name": "Changed"})").Status, 200) << "the connection serves again";
  EXPECT_EQ(CustomerName(1), "Changed");
}

// A stop that comes once the write has committed changes nothing of the answer: the
// client is told what happened (and the expand that follows still reads), not invited to
// write again.
TEST_F(ServerModuleStopTest, ACommittedWriteIsAnsweredWhateverTheStop) {
  Connection->StopAfterCommit = true;
  const TServed Served = Serve("PATCH", "Customer(1)?$expand=Invoices", R"({"Name": "Changed"})");
  ASSERT_EQ(Served.Status, 200) << Served.Body;
  const auto Body = nlohmann::json::parse(Served.Body);
  EXPECT_EQ(Body["Name"], "Changed");
  EXPECT_EQ(Body["Invoices"].size(), 2u);
  ExpectConnectionBackUntied();
}

// What the database says when it cannot serve, or fails, may name its host, port and user:
// the answer does not, the log does.
TEST_F(ServerModuleStopTest, DatabaseFailuresAreAnsweredWithoutTheDriversText) {
  struct TCase {
    const char* Why;
    std::function<void()> Fail;
    int Status;
    const char* Code;
    std::string_view Message;
    std::string_view DriverText;
    const char* RetryAfter;
  };
  const TCase Cases[] = {
      {"out of reach", [] { throw EUnreachable(); }, 503, "DatabaseUnavailable", Orvid::DatabaseUnavailableMessage,
       EUnreachable::Text, "5"},
      {"another failure", [] { throw EBroken(); }, 500, "Broken", Orvid::DatabaseFailureMessage, "db.internal:5432",
       ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    Connection->Fail = C.Fail;
    Connection->FailFrom = Connection->Statements + 1;
    const TServed Served = Serve("GET", "Customer?$expand=Invoices");
    EXPECT_EQ(Served.Status, C.Status);
    EXPECT_EQ(Served.Headers.Get("retry-after"), C.RetryAfter);
    const auto Error = nlohmann::json::parse(Served.Body)["error"];
    EXPECT_EQ(Error["code"], C.Code);
    EXPECT_EQ(Error["message"], C.Message);
    EXPECT_EQ(Served.Body.find(std::string(C.DriverText)), std::string::npos);
    EXPECT_NE(Log->Text().find(std::string(C.DriverText)), std::string::npos) << Log->Text();
    ExpectConnectionBackUntied();
  }
}

// ---- Over real sockets ----

// The sample database in a file behind a pool of scripted connections and the
// libmicrohttpd host.
class ServerModuleUnavailableHttpTest : public testing::Test {
 protected:
  void SetUp() override {
    FFile = testing::TempDir() + "rest-unavailable-" + std::to_string(::getpid()) + ".sqlite";
    std::remove(FFile.c_str());
    auto First = QuerySample::OpenSharedDatabase(TBackend::SQLite, FFile);
    QuerySample::CreateTables(*First, TBackend::SQLite);
    QuerySample::Seed(*First);
    auto Pool = std::make_shared<Orvid::TDBConnectionPool>(2, [this] {
      auto Made = std::make_shared<TScriptedConnection>(QuerySample::OpenSharedDatabase(TBackend::SQLite, FFile));
      Made->Fail = [this] {
        if (Down) throw EUnreachable();
      };
      const std::lock_guard Guard(FLock);
      FConnections.push_back(Made);
      return Made;
    });
    Loopback.Host.Dispatcher().SetLogEngine(Log);  // the dispatcher gives it to its modules
    Loopback.Host.Dispatcher().AddModule(std::make_unique<Orvid::TOrvidServerModule>("/api", Pool, &Q.Model));
    Loopback.Start();
  }
  void TearDown() override {
    Loopback.Host.Stop();
    std::remove(FFile.c_str());
  }

  QuerySample::TQueryModel Q;
  Tavik::Testing::TLoopbackHost Loopback;
  std::shared_ptr<TRecordingLog> Log = std::make_shared<TRecordingLog>();
  std::atomic<bool> Down = false;

  // True when every connection the pool made was given its request's token through the
  // pool's wrapper (whatever token the host gave) and a default one after it.
  [[nodiscard]] bool EveryConnectionWasTiedAndUntied() {
    const std::lock_guard Guard(FLock);
    for (const auto& Made : FConnections)
      if (Made->Ties.size() < 2 || Made->Held().stop_possible()) return false;
    return !FConnections.empty();
  }

 private:
  std::mutex FLock;
  std::string FFile;
  std::vector<std::shared_ptr<TScriptedConnection>> FConnections;
};

TEST_F(ServerModuleUnavailableHttpTest, AnOutageIsA503WithoutTheDatabasesAddress) {
  Down = true;
  Tavik::THttpClient Client;
  const RestHost::TAnswer Answer = RestHost::Send(Client, Loopback.Url("/api/Customer(1)"));
  EXPECT_EQ(Answer.Status, 503);
  EXPECT_EQ(Answer.Headers.Get("retry-after"), std::to_string(Orvid::UnavailableRetryAfterSeconds));
  EXPECT_EQ(Answer.ErrorCode(), "DatabaseUnavailable");
  for (const char* Secret : {"10.20.30.40", "18251", "reporting"}) {
    SCOPED_TRACE(Secret);
    EXPECT_EQ(Answer.Body.find(Secret), std::string::npos) << Answer.Body;
    EXPECT_NE(Log->Text().find(Secret), std::string::npos);
  }
  Down = false;
  EXPECT_EQ(RestHost::Send(Client, Loopback.Url("/api/Customer(1)")).Status, 200) << "served once it is back";
  EXPECT_TRUE(EveryConnectionWasTiedAndUntied());
}

// ---- Slow queries whose clients left, and a stop, over real sockets ----

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The CPU time of this process, every thread's: the host's workers, and SQLite in them.
double ProcessCpuSeconds() {
  timespec Used{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Used);
  return static_cast<double>(Used.tv_sec) + static_cast<double>(Used.tv_nsec) / 1e9;
}

// Waits at most Limit for Done to hold; Done's last answer.
bool Eventually(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  for (const auto Until = TClock::now() + Limit; TClock::now() < Until; std::this_thread::sleep_for(50ms))
    if (Done()) return true;
  return Done();
}

// The sample database with many more invoices (in a file, or the test's schema on
// PostgreSQL), served through a pool of four by the libmicrohttpd host with its default
// scheduling. The slow query compares every invoice's total with hundreds of values that
// none has: no index helps, and no row comes out before the statement's end, so only an
// interrupt stops it early.
class SlowQueryHttpTest : public testing::Test {
 protected:
  static constexpr int PoolSize = 4;

  void TearDown() override {
    Loopback.Host.Stop();
    FWatcher.reset();
    if (!FFile.empty()) QuerySample::RemoveSQLiteFile(FFile);
  }

  // False when the backend is not there.
  bool Start(TBackend Backend, int Invoices) {
    if (Backend == TBackend::PostgreSQL && QuerySample::PostgreSQLConnectionString() == nullptr) return false;
    FBackend = Backend;
    if (Backend == TBackend::SQLite) {
      FFile = testing::TempDir() + "rest-slow-" + std::to_string(::getpid()) + ".sqlite";
      QuerySample::RemoveSQLiteFile(FFile);
    }
    FWatcher = QuerySample::OpenSharedDatabase(Backend, FFile);
    QuerySample::CreateTables(*FWatcher, Backend);
    QuerySample::Seed(*FWatcher);
    const std::string Last = std::to_string(999 + Invoices);
    if (Backend == TBackend::SQLite)
      QuerySample::Exec(*FWatcher,
                        "WITH RECURSIVE N(I) AS (SELECT 1000 UNION ALL SELECT I + 1 FROM N WHERE I < " + Last +
                            ") INSERT INTO INVOICE (ID, CUSTOMER_ID, TOTAL, SERIAL) SELECT I, 1 + I % 6, I, I "
                            "FROM N");
    else
      QuerySample::Exec(*FWatcher,
                        "INSERT INTO INVOICE (ID, CUSTOMER_ID, TOTAL, SERIAL) SELECT G, 1 + G % 6, G, G FROM "
                        "generate_series(1000, " +
                            Last + ") G");
    auto Pool = std::make_shared<Orvid::TDBConnectionPool>(PoolSize, [this] { return OpenPooled(); });
    Loopback.Host.Dispatcher().AddModule(std::make_unique<Orvid::TOrvidServerModule>("/api", Pool, &Q.Model));
    Loopback.Start();
    return true;
  }

  // The slow query: the invoices whose total is one of Values values that none has.
  [[nodiscard]] static std::string SlowPath(int Values) {
    std::string Filter = "Total eq -1.5";
    for (int I = 2; I <= Values; ++I) Filter += " or Total eq -" + std::to_string(I) + ".5";
    return "/api/Invoice?$filter=" + Tavik::TTavikUtils::PercentEncode(Filter);
  }

  // A client of its own that asks for Path; it hangs up when it goes.
  [[nodiscard]] std::unique_ptr<Tavik::Testing::TRawClient> AskFor(const std::string& Path) const {
    auto Client = std::make_unique<Tavik::Testing::TRawClient>(Loopback.Host.Port());
    Client->Send("GET " + Path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return Client;
  }

  // PostgreSQL: the statements that the pool's sessions, or parallel workers of theirs, run
  // on the server now.
  [[nodiscard]] int RunningOnTheServer() {
    std::string Pids;
    {
      const std::lock_guard Guard(FLock);
      for (const std::string& Pid : FPids) Pids += (Pids.empty() ? "" : ",") + Pid;
    }
    if (Pids.empty()) return 0;
    auto Statement = FWatcher->CreateStatement();
    Statement->SetSqlText("SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND (pid IN (" + Pids +
                          ") OR leader_pid IN (" + Pids + "))");
    auto Rows = Statement->ExecuteQuery();
    return Rows->Next() ? static_cast<int>(Rows->GetFieldValue(0).AsInt64()) : 0;
  }

  QuerySample::TQueryModel Q;
  Tavik::Testing::TLoopbackHost Loopback;

 private:
  std::shared_ptr<Corvane::IDBConnection> OpenPooled() {
    auto Made = QuerySample::OpenSharedDatabase(FBackend, FFile);
    if (FBackend == TBackend::PostgreSQL) {
      auto Statement = Made->CreateStatement();
      Statement->SetSqlText("SELECT pg_backend_pid()");
      auto Rows = Statement->ExecuteQuery();
      const std::lock_guard Guard(FLock);
      if (Rows->Next()) FPids.push_back(Rows->GetFieldValue(0).AsString());
    }
    return Made;
  }

  TBackend FBackend = TBackend::SQLite;
  std::string FFile;
  std::shared_ptr<Corvane::IDBConnection> FWatcher;  // made the tables; looks at the server
  std::mutex FLock;
  std::vector<std::string> FPids;  // of the pool's PostgreSQL sessions
};

// Twelve clients ask for the slow query on SQLite and hang up half a second later, as a
// client that gives up does: the statements that run are interrupted and the others never
// start, so the burst costs the server less CPU than two of those queries run to their
// end (all twelve would cost twelve), and a new client is served at once, not after them.
TEST_F(SlowQueryHttpTest, AbandonedSQLiteQueriesStopAndANewClientIsServedAtOnce) {
  ASSERT_TRUE(Start(TBackend::SQLite, 400000));
  const std::string Slow = SlowPath(500);
  Tavik::THttpClient Client;
  double Before = ProcessCpuSeconds();
  const RestHost::TAnswer Whole = RestHost::Send(Client, Loopback.Url(Slow));
  const double OneQuery = ProcessCpuSeconds() - Before;
  ASSERT_EQ(Whole.Status, 200) << Whole.Body.substr(0, 200);
  ASSERT_TRUE(Whole.Ids().empty());
  ASSERT_GT(OneQuery, 0.5) << "the query is no slow one: the test would show nothing";

  Before = ProcessCpuSeconds();
  {
    std::vector<std::unique_ptr<Tavik::Testing::TRawClient>> Leaving;
    for (int I = 0; I < 12; ++I) Leaving.push_back(AskFor(Slow));
    std::this_thread::sleep_for(500ms);
  }
  const auto Asked = TClock::now();
  EXPECT_EQ(RestHost::Send(Client, Loopback.Url("/api/Customer(1)")).Status, 200);
  EXPECT_LT(TClock::now() - Asked, 2s) << "a new client waited for work whose clients had left";

  // The server has nothing left to do once the process's CPU time stands still.
  double Last = ProcessCpuSeconds();
  for (const auto Until = TClock::now() + 30s; TClock::now() < Until;) {
    std::this_thread::sleep_for(250ms);
    const double Now = ProcessCpuSeconds();
    const bool Idle = Now - Last < 0.05;
    Last = Now;
    if (Idle) break;
  }
  EXPECT_LT(Last - Before, 2 * OneQuery) << "statements ran on for clients that had left (one costs " << OneQuery
                                         << " s)";
}

// On PostgreSQL, the slow query of a client that leaves is cancelled on the server, and a
// stop of the host that finds one running ends within five seconds, with an answer to its
// client and the statement cancelled too.
TEST_F(SlowQueryHttpTest, PostgreSQLQueriesStopOnTheServerWhenTheClientLeavesOrTheHostStops) {
  if (!Start(TBackend::PostgreSQL, 300000)) GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
  const std::string Slow = SlowPath(2000);
  {
    const auto Leaving = AskFor(Slow);
    ASSERT_TRUE(Eventually([&] { return RunningOnTheServer() > 0; }, 30s)) << "the query never ran";
  }
  EXPECT_TRUE(Eventually([&] { return RunningOnTheServer() == 0; }, 3s)) << "it ran on after its client left";

  const auto Staying = AskFor(Slow);
  ASSERT_TRUE(Eventually([&] { return RunningOnTheServer() > 0; }, 30s)) << "the query never ran";
  const auto Stopping = TClock::now();
  Loopback.Host.Stop();
  EXPECT_LT(TClock::now() - Stopping, 5s);
  std::string Rest;
  const auto Answers = Tavik::Testing::ParseAnswers(Staying->Read(2000), Rest);
  ASSERT_EQ(Answers.size(), 1u) << Rest;
  EXPECT_EQ(Answers.front().Status, 503);
  EXPECT_TRUE(Eventually([&] { return RunningOnTheServer() == 0; }, 3s)) << "it ran on after the stop";
}

}  // namespace
