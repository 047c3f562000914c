// A small MariaDB (and MySQL) driver over the MariaDB client library, enough to read a
// server's catalog: queries and plain statements without parameters, no transactions.
// Connection string (Corvane.Drivers.ConnectionString): host, port, socket, user,
// password, database. Text travels as UTF-8 (utf8mb4).
#pragma once

#include <memory>
#include <string>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

// A failure reported by the server or the client library, with its error number.
// Messages never contain the connection string.
class EMariaDBException : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EMariaDBException, EOPFBaseException)
  EMariaDBException(unsigned ErrorCode, std::string Message)
      : EOPFBaseException(std::move(Message)), FErrorCode(ErrorCode) {}
  [[nodiscard]] unsigned ErrorCode() const noexcept { return FErrorCode; }
  // Duplicate key (1062), row referenced or reference to nothing (1451, 1452), null in a
  // required column (1048), failed check (3819, 4025).
  [[nodiscard]] bool IsConstraintViolation() const noexcept override {
    return FErrorCode == 1062 || FErrorCode == 1451 || FErrorCode == 1452 || FErrorCode == 1048 || FErrorCode == 3819 ||
           FErrorCode == 4025;
  }
  // A value out of range (1264, 1690), too long (1406), or not of the column's kind (1292, 1366).
  [[nodiscard]] bool IsInvalidValue() const noexcept override {
    return FErrorCode == 1264 || FErrorCode == 1690 || FErrorCode == 1406 || FErrorCode == 1292 || FErrorCode == 1366;
  }

 private:
  unsigned FErrorCode;
};

namespace Detail {
struct TMariaDBSession;  // the open client handle, shared by the statements
}

// Integers read as Int64 (UInt64 past its range), floats as Double, DECIMAL as TBcd,
// binary strings and blobs as byte arrays, everything else (dates included) as text.
class TMariaDBConnection final : public IDBConnection {
 public:
  explicit TMariaDBConnection(std::string ConnectionString);
  ~TMariaDBConnection() override;
  TMariaDBConnection(const TMariaDBConnection&) = delete;
  TMariaDBConnection& operator=(const TMariaDBConnection&) = delete;

  void Connect() override;
  void Disconnect() override;
  [[nodiscard]] bool IsConnected() const override { return FSession != nullptr; }
  [[nodiscard]] std::shared_ptr<IDBStatement> CreateStatement() override;
  // Sys::ENotSupportedException: this driver runs every statement on its own.
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction() override;
  [[nodiscard]] std::string SqlDialect() const override { return "MySQL"; }

 private:
  std::string FConnectionString;  // may hold a password: never put into messages
  std::shared_ptr<Detail::TMariaDBSession> FSession;
};

}  // namespace Corvane
