// Test support: the remote database module behind the libmicrohttpd host on a free
// loopback port, over a SQLite file of its own or over the PostgreSQL server of the test
// script, and a direct driver connection to the same database to compare with.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "http/Tavik.Mhd.Server.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "remote/Dalvet.Server.Module.h"

namespace Dalvet::Testing {

enum class TBackend { SQLite, PostgreSQL };

inline const char* BackendName(TBackend Backend) { return Backend == TBackend::SQLite ? "SQLite" : "PostgreSQL"; }
inline void PrintTo(TBackend Backend, std::ostream* Out) { *Out << BackendName(Backend); }

// A fresh SQLite file in the temporary folder, removed with the object.
class TTempDatabaseFile {
 public:
  TTempDatabaseFile() {
    static std::atomic<int> Counter{0};
    FPath = (std::filesystem::temp_directory_path() /
             ("trelk-dalvet-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter) + ".db"))
                .string();
    std::filesystem::remove(FPath);
  }
  ~TTempDatabaseFile() {
    std::error_code Ignored;
    for (const char* Suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(FPath + Suffix, Ignored);
  }
  TTempDatabaseFile(const TTempDatabaseFile&) = delete;
  TTempDatabaseFile& operator=(const TTempDatabaseFile&) = delete;
  [[nodiscard]] const std::string& Path() const noexcept { return FPath; }

 private:
  std::string FPath;
};

// Runs a statement without a result on a direct connection.
inline void ExecDirect(Corvane::IDBConnection& Connection, std::string_view SQL) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(SQL);
  (void)Statement->ExecuteStatement();
}

// The server, started; Module() is the remote database module at "/db". Tests that need
// PostgreSQL skip when the test script did not start one. DatabaseWaitMs (0: the driver's
// default) bounds how long a statement waits for another's locks: PostgreSQL's statement
// time-out, SQLite's wait for the file's other writers of the process.
class TDalvetTestServer {
 public:
  static constexpr const char* UserName = "client";
  static constexpr const char* Password = "s3cret-pw";

  explicit TDalvetTestServer(TBackend Backend, std::int32_t DatabaseWaitMs = 0) : FBackend(Backend) {
    if (Backend == TBackend::PostgreSQL) {
      const char* Cs = std::getenv("TRELK_PG_CONNECTION");
      if (Cs == nullptr) return;
      auto Factory = std::make_shared<Corvane::TPostgreSQLConnectionFactory>(Cs);
      if (DatabaseWaitMs > 0) Factory->SetStatementTimeout(DatabaseWaitMs);
      FFactory = std::move(Factory);
    } else {
      FFile = std::make_unique<TTempDatabaseFile>();
      Corvane::TSQLiteSettings Settings;
      if (DatabaseWaitMs > 0) Settings.WriteWaitMs = static_cast<std::uint32_t>(DatabaseWaitMs);
      FFactory = std::make_shared<Corvane::TSQLiteConnectionFactory>(FFile->Path(), Settings);
    }
    auto Module = std::make_unique<TDalvetModule>("/db", FFactory);
    Module->SetUserName(UserName);
    Module->SetPassword(Password);
    FModule = Module.get();
    FHost.SetThreadPoolSize(2);
    FHost.Dispatcher().AddModule(std::move(Module));
    FHost.Start();
  }

  [[nodiscard]] bool Available() const noexcept { return FFactory != nullptr; }
  [[nodiscard]] TBackend Backend() const noexcept { return FBackend; }
  [[nodiscard]] std::string Url() const { return FHost.BaseUrl() + "/db"; }
  [[nodiscard]] TDalvetModule& Module() const noexcept { return *FModule; }
  [[nodiscard]] Tavik::TMhdHttpServer& Host() noexcept { return FHost; }
  // A direct connection to the module's database, connected.
  [[nodiscard]] std::shared_ptr<Corvane::IDBConnection> Direct() const {
    auto Connection = FFactory->NewConnection();
    Connection->Connect();
    return Connection;
  }

 private:
  TBackend FBackend;
  std::unique_ptr<TTempDatabaseFile> FFile;
  std::shared_ptr<Corvane::IDBConnectionFactory> FFactory;
  Tavik::TMhdHttpServer FHost;
  TDalvetModule* FModule = nullptr;
};

}  // namespace Dalvet::Testing
