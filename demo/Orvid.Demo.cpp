// The demo server: the sample model (Orvid.Demo.Model) and the demo's service contract
// (Orvid.Demo.Service) published as a REST server at http://ADDRESS:PORT/api on the
// libmicrohttpd host, with its OpenAPI document at /api/openapi/swagger.json, over a pool
// of connections to an embedded SQLite file (created and seeded on the first start, kept
// between starts) or to a PostgreSQL database, until Ctrl-C. Every module setting keeps
// its default.
//   trelk-demo [--database FILE | --pg CONNECTION] [--address ADDRESS] [--port PORT]
//              [--threads N] [--connections N]
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "Orvid.Demo.Model.h"
#include "Orvid.Demo.Service.h"
#include "http/Tavik.Mhd.Server.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "rest/schema/openapi/Orvid.OpenApi.Service.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"
#include "rest/server/Orvid.Server.Module.h"

namespace {

struct TOptions {
  std::string Database = "build/trelk-demo.sqlite";
  std::string PostgreSQL;  // a libpq connection string; empty: SQLite
  std::string Address = Tavik::TMhdHttpServer::DefaultAddress;
  std::uint16_t Port = 8080;
  std::int32_t Threads = 4;      // the host's worker threads
  std::int32_t Connections = 4;  // the pool's connections
};

constexpr std::string_view UsageText =
    "usage: trelk-demo [--database FILE | --pg CONNECTION] [--address ADDRESS] [--port PORT] [--threads N] "
    "[--connections N]";

[[noreturn]] void Usage(std::string_view Problem) {
  std::cerr << Problem << "\n" << UsageText << "\n";
  std::exit(2);
}

long Number(const std::string& Value, long Min, long Max, std::string_view Name) {
  char* End = nullptr;
  const long N = std::strtol(Value.c_str(), &End, 10);
  if (End == Value.c_str() || *End != '\0' || N < Min || N > Max) Usage("invalid " + std::string(Name) + " " + Value);
  return N;
}

TOptions ParseOptions(int Argc, char** Argv) {
  TOptions Options;
  for (int I = 1; I < Argc; ++I) {
    const std::string_view Name = Argv[I];
    if (I + 1 >= Argc) Usage("missing value after " + std::string(Name));
    const std::string Value = Argv[++I];
    if (Name == "--database")
      Options.Database = Value;
    else if (Name == "--pg")
      Options.PostgreSQL = Value;
    else if (Name == "--address")
      Options.Address = Value;
    else if (Name == "--port")
      Options.Port = static_cast<std::uint16_t>(Number(Value, 1, 65535, "port"));
    else if (Name == "--threads")
      Options.Threads = static_cast<std::int32_t>(Number(Value, 1, 256, "thread count"));
    else if (Name == "--connections")
      Options.Connections = static_cast<std::int32_t>(Number(Value, 1, 256, "connection count"));
    else
      Usage("unknown option " + std::string(Name));
  }
  return Options;
}

std::shared_ptr<Corvane::IDBConnection> OpenConnection(const TOptions& Options) {
  std::shared_ptr<Corvane::IDBConnection> Connection;
  if (Options.PostgreSQL.empty())
    Connection = std::make_shared<Corvane::TSQLiteConnection>(Options.Database);
  else
    Connection = std::make_shared<Corvane::TPostgreSQLConnection>(Options.PostgreSQL);
  Connection->Connect();
  return Connection;
}

}  // namespace

int main(int Argc, char** Argv) {
  const TOptions Options = ParseOptions(Argc, Argv);

  // Ctrl-C and termination are taken by sigwait below; block them before the daemon's
  // threads start so that they inherit the mask.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  try {
    Demo::RegisterDemoModel();
    Demo::RegisterDemoService();
    Orvid::RegisterOpenApiService();
    auto Pool =
        std::make_shared<Orvid::TDBConnectionPool>(Options.Connections, [&Options] { return OpenConnection(Options); });
    if (Demo::PrepareDatabase(*Pool->GetConnection())) std::cout << "Created and seeded the sample tables" << std::endl;

    Tavik::TMhdHttpServer Server;
    Server.SetAddress(Options.Address);
    Server.SetPort(Options.Port);
    Server.SetThreadPoolSize(static_cast<std::uint32_t>(Options.Threads));
    const std::string BaseUrl = Server.BaseUrl() + "/api";
    Server.Dispatcher().AddModule(std::make_unique<Orvid::TOrvidServerModule>(BaseUrl, Pool));
    Server.Start();
    std::cout << "Serving the sample model at " << BaseUrl << " from "
              << (Options.PostgreSQL.empty() ? Options.Database : std::string("PostgreSQL")) << " (Ctrl-C stops)"
              << std::endl;

    int Signal = 0;
    sigwait(&Signals, &Signal);
    std::cout << "Stopping" << std::endl;
    Server.Stop();
  } catch (const std::exception& E) {
    std::cerr << "trelk-demo: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
