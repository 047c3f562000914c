// The PostgreSQL driver: IDBConnection over libpq. SQL names its parameters ":name";
// the driver rewrites them to PostgreSQL's "$n" outside string literals, quoted
// identifiers, comments, dollar-quoted bodies and "::" casts, and sends every value
// separately from the SQL text (text format; byte arrays in binary).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

// A failure reported by the server or by libpq; carries the five-character SQLSTATE
// when the server sent one. Messages never contain the connection string.
class EPostgreSQLException : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EPostgreSQLException, EOPFBaseException)
  EPostgreSQLException(std::string SqlState, std::string Message)
      : EOPFBaseException(std::move(Message)), FSqlState(std::move(SqlState)) {}
  [[nodiscard]] const std::string& SqlState() const noexcept { return FSqlState; }
  // SQLSTATE class 23, integrity constraint violation.
  [[nodiscard]] bool IsConstraintViolation() const noexcept override { return FSqlState.starts_with("23"); }
  // SQLSTATE class 22, data exception.
  [[nodiscard]] bool IsInvalidValue() const noexcept override { return FSqlState.starts_with("22"); }

 private:
  std::string FSqlState;
};

// The SQL references a parameter that the statement was not given.
SYS_DECLARE_EXCEPTION_MSG(EPostgreSQLParamMissing, EOPFBaseException, "No value given for parameter \"%s\"");

// SQL with its ":name" parameters rewritten as "$1", "$2" ...; ParamNames[i] is the
// name behind "$<i+1>". A name used twice keeps its first number.
struct TPostgreSQLCommandText {
  std::string Sql;
  std::vector<std::string> ParamNames;
};
[[nodiscard]] TPostgreSQLCommandText TranslateNamedParams(std::string_view Sql);

namespace Detail {
struct TPostgreSQLSession;  // the open libpq connection, shared by statements and transactions
}

// A connection described by a libpq connection string ("host=/tmp port=5432 dbname=x").
// Dates travel as ISO text, Booleans as t/f, GUIDs as UUIDs, byte arrays as BYTEA. One
// thread at a time.
class TPostgreSQLConnection final : public IDBConnection {
 public:
  explicit TPostgreSQLConnection(std::string ConnectionString);
  ~TPostgreSQLConnection() override;
  TPostgreSQLConnection(const TPostgreSQLConnection&) = delete;
  TPostgreSQLConnection& operator=(const TPostgreSQLConnection&) = delete;

  // EPostgreSQLException when the server cannot be reached or refuses the login.
  void Connect() override;
  void Disconnect() override;
  [[nodiscard]] bool IsConnected() const override;
  [[nodiscard]] std::shared_ptr<IDBStatement> CreateStatement() override;
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction() override;
  [[nodiscard]] std::string SqlDialect() const override { return "PostgreSQL"; }

 private:
  std::string FConnectionString;                         // may hold a password: never put into messages
  std::shared_ptr<Detail::TPostgreSQLSession> FSession;  // null while disconnected
};

// Makes a new TPostgreSQLConnection with the same connection string for each request.
class TPostgreSQLConnectionFactory final : public IDBConnectionFactory {
 public:
  explicit TPostgreSQLConnectionFactory(std::string ConnectionString)
      : FConnectionString(std::move(ConnectionString)) {}
  [[nodiscard]] std::shared_ptr<IDBConnection> NewConnection() override;

 private:
  std::string FConnectionString;
};

}  // namespace Corvane
