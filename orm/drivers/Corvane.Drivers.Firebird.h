// A small Firebird (and InterBase) driver over the Firebird client library, enough to
// read a server's catalog: queries and plain statements without parameters, each run
// in a transaction of its own that is committed when it ends. Connection string
// (Corvane.Drivers.ConnectionString): database ("host/port:path" or a path), user,
// password. Text travels as UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

// A failure reported by the server or the client library, with its SQL code. Messages
// never contain the connection string.
class EFirebirdException : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EFirebirdException, EOPFBaseException)
  EFirebirdException(int SqlCode, std::string Message) : EOPFBaseException(std::move(Message)), FSqlCode(SqlCode) {}
  [[nodiscard]] int SqlCode() const noexcept { return FSqlCode; }

 private:
  int FSqlCode;
};

namespace Detail {
struct TFirebirdSession;  // the attachment, shared by the statements
}

// Integers read as Int64 (scaled ones as TBcd), floats as Double, dates and times as
// date-times, Booleans as Boolean, text blobs as text and other blobs as byte arrays.
// CHAR values keep their padding.
class TFirebirdConnection final : public IDBConnection {
 public:
  explicit TFirebirdConnection(std::string ConnectionString);
  ~TFirebirdConnection() override;
  TFirebirdConnection(const TFirebirdConnection&) = delete;
  TFirebirdConnection& operator=(const TFirebirdConnection&) = delete;

  void Connect() override;
  void Disconnect() override;
  [[nodiscard]] bool IsConnected() const override { return FSession != nullptr; }
  [[nodiscard]] std::shared_ptr<IDBStatement> CreateStatement() override;
  // Sys::ENotSupportedException: this driver runs every statement on its own.
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction() override;
  [[nodiscard]] std::string SqlDialect() const override { return "Firebird"; }

  // Creates the (UTF-8) database the connection string names, as its user.
  static void CreateDatabase(std::string_view ConnectionString);
  // Drops the connected database; the connection ends.
  void DropDatabase();

 private:
  std::string FConnectionString;  // may hold a password: never put into messages
  std::shared_ptr<Detail::TFirebirdSession> FSession;
};

}  // namespace Corvane
