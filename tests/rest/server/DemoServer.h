// The demo model's REST server (with the demo's service contract) on the libmicrohttpd host at a free loopback port,
// over a fresh seeded database (SQLite in memory, or a schema of the test's own on PostgreSQL): what the client tests
// talk to, only through HTTP.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Orvid.Demo.Model.h"
#include "Orvid.Demo.Service.h"
#include "http/Tavik.Mhd.Server.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "rest/server/Orvid.Server.Module.h"

namespace ClientTesting {

inline void RegisterDemoModelOnce() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    Demo::RegisterDemoModel();
    Demo::RegisterDemoService();
  });
}

inline void Exec(Corvane::IDBConnection& Connection, const std::string& Sql) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(Sql);
  (void)Statement->ExecuteStatement();
}

// A new seeded SQLite database in memory.
inline std::shared_ptr<Corvane::IDBConnection> OpenSQLite() {
  auto Connection = std::make_shared<Corvane::TSQLiteConnection>(":memory:");
  Connection->Connect();
  return Connection;
}

// A connection whose search path is a fresh schema of the current test's own; nullptr
// without TRELK_PG_CONNECTION.
inline std::shared_ptr<Corvane::IDBConnection> OpenPostgreSQL() {
  const char* Cs = std::getenv("TRELK_PG_CONNECTION");
  if (Cs == nullptr) return nullptr;
  auto Connection = std::make_shared<Corvane::TPostgreSQLConnection>(Cs);
  Connection->Connect();
  const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string Schema =
      "client" + std::to_string(std::hash<std::string>()(std::string(Test->test_suite_name()) + "." + Test->name()));
  Exec(*Connection, "DROP SCHEMA IF EXISTS " + Schema + " CASCADE");
  Exec(*Connection, "CREATE SCHEMA " + Schema);
  Exec(*Connection, "SET search_path TO " + Schema);
  return Connection;
}

// Serves the demo model at BaseUrl() + "/api" until destroyed; Setup may change the
// module's settings before the first request.
class TDemoServer {
 public:
  explicit TDemoServer(std::shared_ptr<Corvane::IDBConnection> Connection,
                       const std::function<void(Orvid::TOrvidServerModule&)>& Setup = {}) {
    RegisterDemoModelOnce();
    (void)Demo::PrepareDatabase(*Connection);
    FServer.SetThreadPoolSize(2);
    FServer.Start();  // port 0: a free one
    auto Module = std::make_unique<Orvid::TOrvidServerModule>(ApiUrl(), std::move(Connection));
    FModule = Module.get();
    if (Setup) Setup(*Module);
    FServer.Dispatcher().AddModule(std::move(Module));
  }
  ~TDemoServer() { FServer.Stop(); }

  [[nodiscard]] std::string ApiUrl() const { return FServer.BaseUrl() + "/api"; }
  [[nodiscard]] Orvid::TOrvidServerModule& Module() const { return *FModule; }

 private:
  Tavik::TMhdHttpServer FServer;
  Orvid::TOrvidServerModule* FModule = nullptr;  // the dispatcher's
};

}  // namespace ClientTesting
