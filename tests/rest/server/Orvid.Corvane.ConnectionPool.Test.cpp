#include "rest/server/Orvid.Corvane.ConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "QuerySampleModel.h"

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

}  // namespace
