// The SQLite driver: IDBConnection over the run-time SQLite binding
// (Corvane.Drivers.SQLite.Import). Named parameters (":name") are bound by name;
// parameters that the SQL does not mention are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

// A failure reported by the SQLite library, or by the driver on its behalf; carries
// SQLite's own error code and text.
class ESQLiteException : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(ESQLiteException, EOPFBaseException)
  // Unavailable: the database could not serve the statement now (see IsUnavailable); busy
  // and locked databases say so by their codes.
  ESQLiteException(int ErrorCode, std::string Message, bool Unavailable = false)
      : EOPFBaseException(std::move(Message)), FErrorCode(ErrorCode), FUnavailable(Unavailable) {}
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }
  // SQLITE_CONSTRAINT, whatever the extended code.
  [[nodiscard]] bool IsConstraintViolation() const noexcept override { return (FErrorCode & 0xff) == 19; }
  // SQLITE_TOOBIG (a text or blob past the library's limit) and SQLITE_MISMATCH.
  [[nodiscard]] bool IsInvalidValue() const noexcept override {
    return (FErrorCode & 0xff) == 18 || (FErrorCode & 0xff) == 20;
  }
  // SQLITE_BUSY and SQLITE_LOCKED (another program kept its lock past the busy time-out),
  // the writers of this process kept the file past the write wait, or the statement ran
  // past its time limit.
  [[nodiscard]] bool IsUnavailable() const noexcept override {
    return FUnavailable || (FErrorCode & 0xff) == 5 || (FErrorCode & 0xff) == 6;
  }

 private:
  int FErrorCode;
  bool FUnavailable;
};

SYS_DECLARE_EXCEPTION_MSG(ESQLiteLibraryNotLoaded, EOPFBaseException, "Could not load the SQLite library \"%s\".");

namespace Detail {
struct TSQLiteDatabase;  // the open database handle, shared by statements and transactions
}

// The column type a SQLite declared type names: BOOLEAN, DATE, TIME, DATETIME, DECIMAL
// (with precision and scale) and GUID by name, then SQLite's own affinity rules: integers
// as 64-bit, texts as wide strings with their declared length (0 when none), blobs, floats.
// Any other declared type, or none, gives ftUnknown: such a column may hold any value.
[[nodiscard]] TDBFieldInfo SQLiteDeclaredFieldInfo(std::string_view DeclaredType);

// Which files a connection switches to write-ahead logging, under which readers and the
// one writer of a file no longer wait for each other. The mode is kept in the file: every
// program that opens it afterwards logs ahead too, which needs SQLite 3.7 or later and the
// file on a local disk (its readers share memory with its writers).
enum class TSQLiteJournal : std::uint8_t {
  NewFiles,  // a file without pages yet: one this connection creates, which nobody else uses
  Always,    // every file, also one made earlier with a rollback journal: for files the program owns
  AsFound    // none: each file keeps its journal, a new one SQLite's default (a rollback journal)
};

// How connections use their file. A connection takes its settings when it is made; a
// factory hands its own to every connection it makes.
struct TSQLiteSettings {
  // How long a statement waits for another program's connection to the same file to let
  // go of its lock before it fails with SQLITE_BUSY (SQLite's own busy time-out).
  static constexpr std::uint32_t DefaultBusyTimeoutMs = 5000;
  // A writer waits this long for the other writers of this process on the same file (they
  // take turns in the order they came); 10 s, as long as a request waits for a pooled
  // connection: far beyond the few milliseconds a write of the REST server takes, well
  // within what a client waits for an answer.
  static constexpr std::uint32_t DefaultWriteWaitMs = 10000;

  TSQLiteJournal Journal = TSQLiteJournal::NewFiles;
  std::uint32_t BusyTimeoutMs = DefaultBusyTimeoutMs;
  std::uint32_t WriteWaitMs = DefaultWriteWaitMs;  // 0: fail at once when another writer has the file
  std::uint32_t StatementTimeLimitMs = 0;          // how long one statement may run; 0: no limit
};

// A connection to one database file (":memory:" for a private in-memory database).
// Date-time values are stored as REAL day serials, Booleans as 0/1, byte arrays as BLOBs,
// fixed-point decimals as text. A database it creates stores text in UTF-8 (one made in
// UTF-16 elsewhere is read as it is), and every connection enforces the foreign keys that
// the tables declare. One thread at a time.
//
// Writers of one file take turns inside the process: every connection of the process on
// the file (however its name is spelt) shares one write gate, taken by the outermost
// transaction begun here (BEGIN IMMEDIATE) and by a writing statement run outside one,
// and let go when the write ends. A writer that does not get it within the settings'
// write wait, or that finds the file locked by another program past the busy time-out,
// fails with an ESQLiteException whose IsUnavailable() is true; nothing of it is written.
//
// A statement stops early, within a thousand steps of SQLite's virtual machine or between
// two rows: when the stop token set here is stopped (it raises Sys::EOperationCancelled)
// and when it runs past the statement time limit (an ESQLiteException whose IsUnavailable()
// is true); so does a writer waiting for its turn. SQLite's own busy wait for another
// program is not cut short. When this or another failure makes SQLite roll back the whole
// open transaction (an interrupted write does), every further statement on the connection
// fails until the transaction's owner ends it, whose rollback is never refused.
class TSQLiteConnection final : public IDBConnection {
 public:
  explicit TSQLiteConnection(std::string DatabaseFile, TSQLiteSettings Settings = {});
  ~TSQLiteConnection() override;
  TSQLiteConnection(const TSQLiteConnection&) = delete;
  TSQLiteConnection& operator=(const TSQLiteConnection&) = delete;

  // Loads the library on first use; ESQLiteLibraryNotLoaded when that fails.
  void Connect() override;
  void Disconnect() override;
  [[nodiscard]] bool IsConnected() const override;
  [[nodiscard]] std::shared_ptr<IDBStatement> CreateStatement() override;
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction() override;
  [[nodiscard]] std::string SqlDialect() const override { return "SQLite"; }
  // Also binds the statements made before and their result sets, which may outlive the
  // connection.
  void SetStopToken(std::stop_token Token) override;

  [[nodiscard]] const std::string& DatabaseFile() const noexcept { return FDatabaseFile; }
  [[nodiscard]] const TSQLiteSettings& Settings() const noexcept { return FSettings; }
  // From the next statement on, of this connection and of the statements made before.
  void SetStatementTimeLimit(std::uint32_t LimitMs);
  // Row id of the last row inserted through this connection.
  [[nodiscard]] std::int64_t LastInsertId() const;

 private:
  std::string FDatabaseFile;
  TSQLiteSettings FSettings;
  std::stop_token FStopToken;                          // handed to the database when it opens
  std::shared_ptr<Detail::TSQLiteDatabase> FDatabase;  // null while disconnected
};

// Makes a new TSQLiteConnection on the same file, with the same settings, for each request.
class TSQLiteConnectionFactory final : public IDBConnectionFactory {
 public:
  explicit TSQLiteConnectionFactory(std::string DatabaseFile, TSQLiteSettings Settings = {})
      : FDatabaseFile(std::move(DatabaseFile)), FSettings(Settings) {}
  [[nodiscard]] std::shared_ptr<IDBConnection> NewConnection() override;

 private:
  std::string FDatabaseFile;
  TSQLiteSettings FSettings;
};

}  // namespace Corvane
