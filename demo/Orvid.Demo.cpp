// The demo server: the sample model (Orvid.Demo.Model) and the demo's service contract
// (Orvid.Demo.Service) published as a REST server at http://ADDRESS:PORT/api on the
// libmicrohttpd host, with its OpenAPI document at /api/openapi/swagger.json, over a pool
// of connections to an embedded SQLite file (created and seeded on the first start, kept
// between starts) or to a PostgreSQL database, until Ctrl-C or termination. Every module
// setting keeps its default. One line per request goes to standard error (--quiet: none).
// The address and port are checked before the database is touched; a problem with either
// ends the program with its reason (exit code 1), a wrong option with the usage (2).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Orvid.Demo.Model.h"
#include "Orvid.Demo.Service.h"
#include "http/Tavik.Logger.h"
#include "http/Tavik.Mhd.Server.h"
#include "http/Tavik.Middleware.RequestLog.h"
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
  std::uint16_t Port = 8080;             // 0: a free one, told in the start-up line
  std::int32_t Threads = 4;              // the host's worker threads
  std::int32_t Connections = 4;          // the pool's connections
  std::int32_t RequestsPerAddress = -1;  // requests of one client address at once; 0 none, -1 from the pool
  bool Quiet = false;                    // no request log
};

constexpr std::string_view UsageLine =
    "usage: trelk-demo [--database FILE | --pg CONNECTION] [--address ADDRESS] [--port PORT] [--threads N] "
    "[--connections N] [--requests-per-address N] [--quiet] [--help]";

constexpr std::string_view HelpText =
    "Serves the sample model (customers, countries, invoices) as a REST server at\n"
    "http://ADDRESS:PORT/api, with its OpenAPI document at /api/openapi/swagger.json,\n"
    "until Ctrl-C. Each request is logged on standard error.\n"
    "\n"
    "  --database FILE    the SQLite database file, created and seeded on the first start\n"
    "                     (default build/trelk-demo.sqlite; a relative path is taken from\n"
    "                     the folder the program starts in)\n"
    "  --pg CONNECTION    a PostgreSQL database instead of the file, as a libpq connection\n"
    "                     string (\"host=localhost dbname=demo\"); its tables are created and\n"
    "                     seeded when missing\n"
    "  --address ADDRESS  the numeric IPv4 or IPv6 address to listen on, such as 0.0.0.0 or ::1\n"
    "                     (default 127.0.0.1; names such as localhost are not looked up)\n"
    "  --port PORT        the port to listen on, 0 for any free one (default 8080)\n"
    "  --threads N        the server's threads, 1 to 256 (default 4)\n"
    "  --connections N    the database connections, 1 to 256 (default 4)\n"
    "  --requests-per-address N\n"
    "                     requests of one client address served at once, 0 for no limit\n"
    "                     (behind a reverse proxy, where every client has its address);\n"
    "                     default half the connections, so that no one client holds them all\n"
    "  --quiet            no request log\n"
    "  --help             this text\n";

// A wrong command line: the problem, the usage, exit code 2.
[[noreturn]] void Usage(std::string_view Problem) {
  std::cerr << "trelk-demo: " << Problem << "\n" << UsageLine << "\n";
  std::exit(2);
}

// What stops the demo from starting: the reason, exit code 1. Every message starts in lower
// case, as the usage's do; a reason that begins with a capitalised word (an exception's
// text, "Cannot start ...") is lowered there, an acronym ("HTTP") is kept.
[[noreturn]] void Fail(std::string Problem) {
  if (Problem.size() > 1 && Problem[0] >= 'A' && Problem[0] <= 'Z' && Problem[1] >= 'a' && Problem[1] <= 'z')
    Problem[0] = static_cast<char>(Problem[0] - 'A' + 'a');
  std::cerr << "trelk-demo: " << Problem << "\n";
  std::exit(1);
}

long Number(const std::string& Value, long Min, long Max, std::string_view Name) {
  char* End = nullptr;
  errno = 0;
  const long N = std::strtol(Value.c_str(), &End, 10);
  if (End == Value.c_str() || *End != '\0' || errno != 0 || N < Min || N > Max)
    Usage("invalid " + std::string(Name) + " \"" + Value + "\" (" + std::to_string(Min) + " to " + std::to_string(Max) +
          ")");
  return N;
}

TOptions ParseOptions(int Argc, char** Argv) {
  TOptions Options;
  bool SQLiteGiven = false, PostgreSQLGiven = false;
  for (int I = 1; I < Argc; ++I) {
    const std::string_view Name = Argv[I];
    if (Name == "--help" || Name == "-h") {
      std::cout << UsageLine << "\n\n" << HelpText;
      std::exit(0);
    }
    if (Name == "--quiet") {
      Options.Quiet = true;
      continue;
    }
    if (Name != "--database" && Name != "--pg" && Name != "--address" && Name != "--port" && Name != "--threads" &&
        Name != "--connections" && Name != "--requests-per-address")
      Usage("unknown option \"" + std::string(Name) + "\"");
    if (I + 1 >= Argc) Usage("missing value after " + std::string(Name));
    const std::string Value = Argv[++I];
    if (Name == "--database") {
      Options.Database = Value;
      SQLiteGiven = true;
    } else if (Name == "--pg") {
      Options.PostgreSQL = Value;
      PostgreSQLGiven = true;
    } else if (Name == "--address") {
      Options.Address = Value;
    } else if (Name == "--port") {
      Options.Port = static_cast<std::uint16_t>(Number(Value, 0, 65535, "port"));
    } else if (Name == "--threads") {
      Options.Threads = static_cast<std::int32_t>(Number(Value, 1, 256, "thread count"));
    } else if (Name == "--requests-per-address") {
      Options.RequestsPerAddress = static_cast<std::int32_t>(Number(Value, 0, 65536, "request share"));
    } else {
      Options.Connections = static_cast<std::int32_t>(Number(Value, 1, 256, "connection count"));
    }
  }
  // One database is served: a file or PostgreSQL, never one quietly in place of the other.
  if (SQLiteGiven && PostgreSQLGiven) Usage("--database and --pg cannot be given together: give one database");
  return Options;
}

// Requests of one client address that run at once: given, or half the database
// connections (a request holds one while it loads) and at most half the workers, so that
// one client can take neither.
std::uint32_t RequestShare(const TOptions& Options, std::uint32_t MaxWorkers) {
  if (Options.RequestsPerAddress >= 0) return static_cast<std::uint32_t>(Options.RequestsPerAddress);
  return std::max(1u, std::min(static_cast<std::uint32_t>(Options.Connections), MaxWorkers) / 2);
}

// Empty when nothing is known against opening the SQLite file; else why it cannot be one.
// The driver tells the rest ("unable to open database file", "file is not a database").
std::string SQLiteFileProblem(const std::string& File) {
  namespace fs = std::filesystem;
  if (File == ":memory:" || File.starts_with("file:")) return {};
  std::error_code Error;
  if (fs::is_directory(File, Error)) return "it is a folder";
  const fs::path Folder = fs::path(File).parent_path();
  if (Folder.empty() || fs::is_directory(Folder, Error)) return {};
  std::string Problem = "there is no folder \"" + Folder.string() + "\"";
  // Started elsewhere than meant, the default path names a folder of the wrong place.
  if (Folder.is_relative())
    Problem += " (relative to \"" + fs::current_path(Error).string() + "\", the folder the program started in)";
  return Problem;
}

std::shared_ptr<Corvane::IDBConnection> OpenConnection(const TOptions& Options) {
  std::shared_ptr<Corvane::IDBConnection> Connection;
  // The demo's file is its own: it logs ahead, so that a long read holds up no writer.
  if (Options.PostgreSQL.empty())
    Connection = std::make_shared<Corvane::TSQLiteConnection>(
        Options.Database, Corvane::TSQLiteSettings{.Journal = Corvane::TSQLiteJournal::Always});
  else
    Connection = std::make_shared<Corvane::TPostgreSQLConnection>(Options.PostgreSQL);
  Connection->Connect();
  return Connection;
}

// The database for messages; a PostgreSQL connection string may hold a password.
std::string DatabaseName(const TOptions& Options) {
  return Options.PostgreSQL.empty() ? "the database \"" + Options.Database + "\"" : "the PostgreSQL database";
}

}  // namespace

int main(int Argc, char** Argv) {
  const TOptions Options = ParseOptions(Argc, Argv);
#ifdef __GLIBC__
  // Every request allocates and frees about as much memory as the one before: keep what
  // is freed instead of handing it back to the system and faulting it in again.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif

  // Ctrl-C and termination are taken by sigwait below; block them before the daemon's
  // threads start so that they inherit the mask.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  Tavik::TMhdHttpServer Server;
  try {
    Server.SetAddress(Options.Address);
    Server.SetPort(Options.Port);
    Server.SetThreadPoolSize(static_cast<std::uint32_t>(Options.Threads));
    // A request holds a database connection while it loads: more at once would only wait
    // inside the pool, where a new client has no turn before those that keep it busy.
    Server.SetMaxRunningRequests(static_cast<std::uint32_t>(Options.Connections));
    Server.SetMaxRunningRequestsPerAddress(
        RequestShare(Options, std::max(Server.ThreadPoolSize(), Server.MaxWorkerThreads())));
    Server.CheckAddress();
  } catch (const Tavik::EMhdServerAddressError& E) {
    Fail(std::string(E.what()) +
         ": give a numeric IPv4 or IPv6 address such as 127.0.0.1 or ::1 (names are not looked up)");
  } catch (const std::exception& E) {
    Fail(E.what());
  }

  Demo::RegisterDemoModel();
  Demo::RegisterDemoService();
  Orvid::RegisterOpenApiService();
  const auto Pool =
      std::make_shared<Orvid::TDBConnectionPool>(Options.Connections, [&Options] { return OpenConnection(Options); });
  try {
    if (Options.PostgreSQL.empty())
      if (const std::string Problem = SQLiteFileProblem(Options.Database); !Problem.empty())
        Fail("cannot open " + DatabaseName(Options) + ": " + Problem);
    if (Demo::PrepareDatabase(*Pool->GetConnection()))
      std::cout << "Created and seeded the sample tables in " << DatabaseName(Options) << std::endl;
  } catch (const std::exception& E) {
    Fail("cannot open " + DatabaseName(Options) + ": " + E.what());
  }

  try {
    // Modules take the log engine when they are added: the REST module logs what it
    // answers with a server error, the dispatcher what escaped a module.
    std::shared_ptr<Tavik::ILogEngine> Log;
    if (!Options.Quiet) Log = std::make_shared<Tavik::TFileLogEngine>(stderr);
    Server.Server().SetLogEngine(Log);
    const auto RequestLog = Log ? std::make_shared<Tavik::TRequestLogMiddleware>(Log) : nullptr;

    auto Api = std::make_unique<Orvid::TOrvidServerModule>("/api", Pool);
    if (RequestLog) Api->AddMiddleware(RequestLog);
    Server.Dispatcher().AddModule(std::move(Api));
    // Every other path: a hint where the API is (a newcomer opens "/" first).
    auto Elsewhere = std::make_unique<Tavik::TAnonymousServerModule>("/", [](Tavik::THttpServerContext& Context) {
      static constexpr std::string_view Hint =
          "Not found. The sample model is served below /api (try /api/Customer); its OpenAPI document is "
          "/api/openapi/swagger.json.\n";
      Tavik::THttpServerResponse& Response = Context.Response();
      Response.SetStatusCode(404);
      Response.SetContentType("text/plain; charset=utf-8");
      Response.SetContentLength(static_cast<std::int64_t>(Hint.size()));
      Response.Content().WriteBuffer(Hint.data(), static_cast<std::int64_t>(Hint.size()));
    });
    if (RequestLog) Elsewhere->AddMiddleware(RequestLog);
    Server.Dispatcher().AddModule(std::move(Elsewhere));

    Server.Start();
    std::cout << "Serving the sample model at " << Server.BaseUrl() << "/api from " << DatabaseName(Options)
              << " (Ctrl-C stops)" << std::endl;

    int Signal = 0;
    sigwait(&Signals, &Signal);
    std::cout << "Stopping" << std::endl;
    Server.Stop();
  } catch (const std::exception& E) {
    Fail(E.what());
  }
  return 0;
}
