#include "rest/server/Orvid.Corvane.ConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QuerySampleModel.h"
#include "RestServerHost.h"
#include "http/LoopbackHost.h"
#include "orm/drivers/PostgreSQLTestServer.h"

namespace {

using namespace Orvid;
using namespace QuerySample;
using Corvane::IDBConnection;

std::int64_t CountOne(IDBConnection& Connection) {
  auto S = Connection.CreateStatement();
  S->SetSqlText("SELECT 1");
  auto Rows = S->ExecuteQuery();
  EXPECT_TRUE(Rows->Next());
  return Rows->GetFieldValue(0).AsInt64();
}

// SQLite connections made by a function that counts them and can be told to fail.
struct TSQLiteSource {
  std::atomic<int> Made = 0;
  std::atomic<int> FailNext = 0;
  std::shared_ptr<IDBConnection> operator()() {
    if (FailNext > 0) {
      --FailNext;
      throw std::runtime_error("database unreachable");
    }
    ++Made;
    return std::make_shared<Corvane::TSQLiteConnection>(":memory:");
  }
};

TEST(OrvidConnectionPool, HandsOutOneConnectionPerSlotAndTakesItBackWithTheLastReference) {
  TSQLiteSource Source;
  TDBConnectionPool Pool(1, [&] { return Source(); });
  Pool.Pool().SetAcquireTimeout(20);
  {
    std::shared_ptr<IDBConnection> First = Pool.GetConnection();
    First->Connect();
    EXPECT_EQ(First->SqlDialect(), "SQLite");
    EXPECT_EQ(CountOne(*First), 1);
    std::shared_ptr<IDBConnection> Copy = First;
    First.reset();
    EXPECT_THROW((void)Pool.GetConnection(), Tavik::EObjectPoolException) << "a copy still holds it";
  }
  std::shared_ptr<IDBConnection> Again = Pool.GetConnection();
  EXPECT_TRUE(Again->IsConnected()) << "the same connection, still open";
  EXPECT_EQ(Source.Made, 1);
}

TEST(OrvidConnectionPool, WaitsForAFreeConnectionAndFailsAfterTheTimeOut) {
  TSQLiteSource Source;
  auto Pool = std::make_shared<TDBConnectionPool>(1, [&] { return Source(); });
  Pool->Pool().SetAcquireTimeout(2000);
  std::shared_ptr<IDBConnection> Held = Pool->GetConnection();
  std::thread Releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Held.reset();
  });
  std::shared_ptr<IDBConnection> Waited = Pool->GetConnection();  // blocks until the release
  Releaser.join();
  EXPECT_NE(Waited, nullptr);
  Pool->Pool().SetAcquireTimeout(20);
  EXPECT_THROW((void)Pool->GetConnection(), Tavik::EObjectPoolException);
}

TEST(OrvidConnectionPool, NeverLosesCapacityToFailedFillsOrBrokenConnections) {
  TSQLiteSource Source;
  TDBConnectionPool Pool(2, [&] { return Source(); });
  Pool.Pool().SetAcquireTimeout(20);
  Source.FailNext = 5;
  for (int I = 0; I < 5; ++I) EXPECT_THROW((void)Pool.GetConnection(), std::runtime_error);

  // A connection that lost its session comes back and is replaced, not handed out again.
  std::shared_ptr<IDBConnection> A = Pool.GetConnection();
  std::shared_ptr<IDBConnection> B = Pool.GetConnection();
  A->Connect();
  B->Connect();
  A->Disconnect();
  A.reset();
  std::shared_ptr<IDBConnection> C = Pool.GetConnection();
  EXPECT_EQ(Source.Made, 3) << "a new connection took the broken one's slot";
  C->Connect();
  EXPECT_EQ(CountOne(*C), 1);
  EXPECT_EQ(Pool.Pool().ObjectCount(), 2);
}

TEST(OrvidConnectionPool, CleanUpClosesIdleConnectionsAndTheFactoryMakesNewOnes) {
  auto Factory = std::make_shared<Corvane::TSQLiteConnectionFactory>(":memory:");
  TDBConnectionPool Pool(2, Factory);
  EXPECT_EQ(Pool.Factory(), Factory);
  std::shared_ptr<IDBConnection> Held = Pool.GetConnection();
  Pool.GetConnection()->Connect();
  EXPECT_EQ(Pool.Pool().ObjectCount(), 2);
  Pool.CleanUp(0);
  EXPECT_EQ(Pool.Pool().ObjectCount(), 1) << "the held connection stays";
  std::shared_ptr<IDBConnection> Fresh = Pool.GetConnection();
  EXPECT_FALSE(Fresh->IsConnected()) << "made anew by the factory";
}

TEST(OrvidConnectionPool, AConnectionOutlivesThePoolThatLentIt) {
  TSQLiteSource Source;
  std::shared_ptr<IDBConnection> Kept;
  {
    TDBConnectionPool Pool(1, [&] { return Source(); });
    Kept = Pool.GetConnection();
  }
  Kept->Connect();
  EXPECT_EQ(CountOne(*Kept), 1);
  Kept.reset();  // the slots go with the last connection
}

// A connection whose server session ended (the backend was terminated) fails its
// statement, comes back broken and is replaced by a working one.
TEST(OrvidConnectionPool, APostgreSQLConnectionWhoseSessionDiedIsReplaced) {
  const char* Cs = PostgreSQLConnectionString();
  if (Cs == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
  TDBConnectionPool Pool(
      1, [Cs]() -> std::shared_ptr<IDBConnection> { return std::make_shared<Corvane::TPostgreSQLConnection>(Cs); });
  Pool.Pool().SetAcquireTimeout(2000);
  {
    std::shared_ptr<IDBConnection> Victim = Pool.GetConnection();
    Victim->Connect();
    auto S = Victim->CreateStatement();
    S->SetSqlText("SELECT pg_backend_pid()");
    auto Rows = S->ExecuteQuery();
    ASSERT_TRUE(Rows->Next());
    const std::int64_t Pid = Rows->GetFieldValue(0).AsInt64();
    Corvane::TPostgreSQLConnection Killer(Cs);
    Killer.Connect();
    Exec(Killer, "SELECT pg_terminate_backend(" + std::to_string(Pid) + ")");
    EXPECT_ANY_THROW((void)CountOne(*Victim));
    EXPECT_FALSE(Victim->IsConnected()) << "the driver noticed the lost session";
  }
  std::shared_ptr<IDBConnection> Next = Pool.GetConnection();
  Next->Connect();
  EXPECT_EQ(CountOne(*Next), 1);
}

// ---- Behind the REST server, over a PostgreSQL server of the test's own ----

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

std::string ScalarOf(IDBConnection& Connection, const std::string& Sql) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(Sql);
  auto Rows = Statement->ExecuteQuery();
  return Rows->Next() ? Rows->GetFieldValue(0).AsString() : std::string();
}

// The sample database on the test's own server, served through a pool of the test's size
// behind the libmicrohttpd host; a connect waits at most ConnectTimeoutSec. The tables live
// in a schema that each new session is pointed to, as applications set their sessions up:
// a connection that silently opened a new session would lose that.
class PooledPostgreSQL : public PgTesting::OwnPostgreSQLTest {
 protected:
  void Serve(std::int32_t PoolSize, std::int32_t ConnectTimeoutSec) {
    auto First = Open(ConnectTimeoutSec);
    CreateTables(*First, TBackend::PostgreSQL);
    Seed(*First);
    Pool = std::make_shared<TDBConnectionPool>(PoolSize, [this, ConnectTimeoutSec] { return Open(ConnectTimeoutSec); });
    Loopback.Host.SetThreadPoolSize(8);
    Loopback.Host.SetMaxConnectionsPerAddress(0);
    Loopback.Host.Dispatcher().AddModule(std::make_unique<TOrvidServerModule>("/api", Pool, &Q.Model));
    Loopback.Start();
  }
  std::shared_ptr<IDBConnection> Open(std::int32_t ConnectTimeoutSec) {
    auto Connection = std::make_shared<Corvane::TPostgreSQLConnection>(Server->ConnectionString());
    Connection->SetConnectTimeout(ConnectTimeoutSec);
    Connection->Connect();
    Exec(*Connection, "CREATE SCHEMA IF NOT EXISTS shop");
    Exec(*Connection, "SET search_path TO shop");
    return Connection;
  }
  // Fills every slot; the backend process of each, in slot order.
  std::vector<std::string> OpenEverySlot() {
    std::vector<std::shared_ptr<IDBConnection>> Held;
    std::vector<std::string> Pids;
    for (std::int32_t I = 0; I < Pool->Pool().Size(); ++I) {
      Held.push_back(Pool->GetConnection());
      Pids.push_back(ScalarOf(*Held.back(), "SELECT pg_backend_pid()"));
    }
    return Pids;
  }
  RestHost::TAnswer Get(const std::string& Path, Tavik::THttpClient& Client) {
    return RestHost::Send(Client, Loopback.Url("/api/" + Path));
  }

  TQueryModel Q;
  Tavik::Testing::TLoopbackHost Loopback;
  std::shared_ptr<TDBConnectionPool> Pool;
};

// One pooled session has ended and the postmaster is frozen: the request that meets the
// ended session waits for a new connect, which fails within its time-out; a request on a
// healthy connection meanwhile is answered at once. Once the server is back, the pool
// fills the slot again.
TEST_F(PooledPostgreSQL, AFrozenServerLeavesRequestsOnHealthyConnectionsAnswered) {
  Serve(2, 5);
  const std::vector<std::string> Pids = OpenEverySlot();
  auto Observer = Open(5);
  (void)ScalarOf(*Observer, "SELECT pg_terminate_backend(" + Pids[0] + ")");
  for (int I = 0; I < 100 && ScalarOf(*Observer, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + Pids[0]) != "0";
       ++I)
    std::this_thread::sleep_for(50ms);
  Server->Freeze();

  RestHost::TAnswer Stuck;
  std::thread Waiting([&] {
    Tavik::THttpClient Own;
    Stuck = Get("Customer(1)", Own);  // takes the first slot: its session has ended
  });
  for (int I = 0; I < 40 && Pool->Pool().ObjectCount() != 1; ++I) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Pool->Pool().ObjectCount(), 1) << "the ended session was dropped and its slot is being filled";
  Tavik::THttpClient Client;
  const auto Start = TClock::now();
  const RestHost::TAnswer Healthy = Get("Customer(2)", Client);
  EXPECT_EQ(Healthy.Status, 200) << Healthy.Body;
  EXPECT_LT(TClock::now() - Start, 2s) << "served while a connect to the frozen server waits";
  Waiting.join();
  EXPECT_GE(Stuck.Status, 500) << "the connect failed within its time-out";

  Server->Thaw();
  EXPECT_EQ(Get("Customer(1)", Client).Status, 200);
}

// After an idle restart every pooled session has ended; each is found so before it is
// handed out and replaced, so that no read fails.
TEST_F(PooledPostgreSQL, ARestartCostsNoRead) {
  Serve(4, 5);
  (void)OpenEverySlot();
  Server->Restart();
  std::atomic<int> Answered = 0;
  std::vector<std::thread> Clients;
  for (int I = 0; I < 16; ++I)
    Clients.emplace_back([&, I] {
      Tavik::THttpClient Own;
      const RestHost::TAnswer Answer = Get("Customer(" + std::to_string(1 + I % 6) + ")", Own);
      if (Answer.Status == 200)
        ++Answered;
      else
        ADD_FAILURE() << Answer.Status << " " << Answer.Body;
    });
  for (std::thread& Client : Clients) Client.join();
  EXPECT_EQ(Answered, 16);
}

// While the server is down a request is told to come back later, and the answer names no
// host, socket or user of the database; once the server is up again, requests succeed.
TEST_F(PooledPostgreSQL, AnOutageIsAnswered503WithoutTheAddress) {
  Serve(2, 5);
  Server->Stop();
  Tavik::THttpClient Client;
  const RestHost::TAnswer Down = Get("Customer(1)", Client);
  EXPECT_EQ(Down.Status, 503) << Down.Body;
  EXPECT_TRUE(Down.Headers.Exists("Retry-After"));
  for (const std::string& Secret : {Server->Folder(), std::string(".s.PGSQL"), std::string("postgres\"")})
    EXPECT_EQ(Down.Body.find(Secret), std::string::npos) << Down.Body;
  Server->Start();
  EXPECT_EQ(Get("Customer(1)", Client).Status, 200);
}

}  // namespace
