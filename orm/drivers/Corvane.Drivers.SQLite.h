// The SQLite driver: IDBConnection over the run-time SQLite binding
// (Corvane.Drivers.SQLite.Import). Named parameters (":name") are bound by name;
// parameters that the SQL does not mention are skipped.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

// A failure reported by the SQLite library; carries SQLite's own error code and text.
class ESQLiteException : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(ESQLiteException, EOPFBaseException)
  ESQLiteException(int ErrorCode, std::string Message) : EOPFBaseException(std::move(Message)), FErrorCode(ErrorCode) {}
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }
  // SQLITE_CONSTRAINT, whatever the extended code.
  [[nodiscard]] bool IsConstraintViolation() const noexcept override { return (FErrorCode & 0xff) == 19; }
  // SQLITE_TOOBIG (a text or blob past the library's limit) and SQLITE_MISMATCH.
  [[nodiscard]] bool IsInvalidValue() const noexcept override {
    return (FErrorCode & 0xff) == 18 || (FErrorCode & 0xff) == 20;
  }

 private:
  int FErrorCode;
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

// A connection to one database file (":memory:" for a private in-memory database).
// Date-time values are stored as REAL day serials, Booleans as 0/1, byte arrays as BLOBs,
// fixed-point decimals as text. A database it creates stores text in UTF-8 (one made in
// UTF-16 elsewhere is read as it is), and every connection enforces the foreign keys that
// the tables declare. One thread at a time.
class TSQLiteConnection final : public IDBConnection {
 public:
  // How long a statement waits for another connection of the same file to let go of its
  // lock before it fails with SQLITE_BUSY.
  static constexpr int BusyTimeoutMs = 5000;

  explicit TSQLiteConnection(std::string DatabaseFile);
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

  [[nodiscard]] const std::string& DatabaseFile() const noexcept { return FDatabaseFile; }
  // Row id of the last row inserted through this connection.
  [[nodiscard]] std::int64_t LastInsertId() const;

 private:
  std::string FDatabaseFile;
  std::shared_ptr<Detail::TSQLiteDatabase> FDatabase;  // null while disconnected
};

// Makes a new TSQLiteConnection on the same file for each request.
class TSQLiteConnectionFactory final : public IDBConnectionFactory {
 public:
  explicit TSQLiteConnectionFactory(std::string DatabaseFile) : FDatabaseFile(std::move(DatabaseFile)) {}
  [[nodiscard]] std::shared_ptr<IDBConnection> NewConnection() override;

 private:
  std::string FDatabaseFile;
};

}  // namespace Corvane
