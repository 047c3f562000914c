// The PostgreSQL driver: IDBConnection over libpq. SQL names its parameters ":name";
// the driver rewrites them to PostgreSQL's "$n" outside string literals, quoted
// identifiers, comments, dollar-quoted bodies and "::" casts, and sends every value
// separately from the SQL text (text format; byte arrays in binary). Every wait on the
// server is bounded (connect time-out, statement time limit) and can be cut short by the
// connection's stop token; query rows are read from the server as the caller asks for them.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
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
  // The server could not be reached or the session was lost (class 08), it is stopping or
  // starting (57P01-57P03), the statement ran past its time limit (57014) or a lock was
  // not had within its time-out (55P03). The message says why for the log; it may name
  // the server's host and port.
  [[nodiscard]] bool IsUnavailable() const noexcept override;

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
struct TPostgreSQLSession;  // the open libpq connection, shared by statements, transactions and result sets
}

// A connection described by a libpq connection string ("host=/tmp port=5432 dbname=x").
// Dates travel as ISO text, Booleans as t/f, GUIDs as UUIDs, byte arrays as BYTEA. One
// thread at a time; only the stop token's owner may act from another.
//
// Bounds: connecting waits at most the string's connect_timeout (or ConnectTimeout); a
// session without a statement_timeout of its own (from the string's options, the role,
// the database or the server) gets StatementTimeout, and the driver gives a session up
// when the server has not answered a little past that limit (a server that froze). Each
// failure of that kind raises an EPostgreSQLException that IsUnavailable. The server's JIT
// is off in a session that does not choose it, since its compiling heeds neither a cancel
// nor the limit.
//
// Query rows are read one at a time as Next asks for them (single-row mode). A statement
// run while an earlier result set is still being read first reads that one's remaining
// rows into it; the rest of a result set dropped early is cancelled on the server.
class TPostgreSQLConnection final : public IDBConnection {
 public:
  // Seconds a connect waits when neither the connection string nor PGCONNECT_TIMEOUT says.
  static constexpr std::int32_t DefaultConnectTimeoutSec = 5;
  // The statement time limit of a session that has none of its own, in milliseconds.
  static constexpr std::int32_t DefaultStatementTimeoutMs = 30000;

  explicit TPostgreSQLConnection(std::string ConnectionString);
  ~TPostgreSQLConnection() override;
  TPostgreSQLConnection(const TPostgreSQLConnection&) = delete;
  TPostgreSQLConnection& operator=(const TPostgreSQLConnection&) = delete;

  // EPostgreSQLException (IsUnavailable) when the server cannot be reached in time or
  // refuses the session; Sys::EOperationCancelled when the stop token stops the wait.
  void Connect() override;
  void Disconnect() override;
  // False as well once the server has closed the session (a restart, a terminated
  // backend): an idle session's socket is looked at without waiting.
  [[nodiscard]] bool IsConnected() const override;
  [[nodiscard]] std::shared_ptr<IDBStatement> CreateStatement() override;
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction() override;
  [[nodiscard]] std::string SqlDialect() const override { return "PostgreSQL"; }
  // A stop cancels the running statement on the server (and a connect in progress); the
  // statement raises Sys::EOperationCancelled, and so does each later one until another
  // token is set. A rollback still runs.
  void SetStopToken(std::stop_token Token) override;

  // Seconds; 0: no limit unless the connection string names one. Taken at the next Connect.
  [[nodiscard]] std::int32_t ConnectTimeout() const noexcept { return FConnectTimeoutSec; }
  void SetConnectTimeout(std::int32_t Seconds);
  // Milliseconds; 0: the driver sets no limit. Taken at the next Connect.
  [[nodiscard]] std::int32_t StatementTimeout() const noexcept { return FStatementTimeoutMs; }
  void SetStatementTimeout(std::int32_t Ms);

 private:
  std::string FConnectionString;  // may hold a password: never put into messages
  std::int32_t FConnectTimeoutSec = DefaultConnectTimeoutSec;
  std::int32_t FStatementTimeoutMs = DefaultStatementTimeoutMs;
  std::stop_token FStopToken;                            // handed to each session
  std::shared_ptr<Detail::TPostgreSQLSession> FSession;  // null while disconnected
};

// Makes a new TPostgreSQLConnection with the same connection string and limits for each
// request.
class TPostgreSQLConnectionFactory final : public IDBConnectionFactory {
 public:
  explicit TPostgreSQLConnectionFactory(std::string ConnectionString)
      : FConnectionString(std::move(ConnectionString)) {}
  [[nodiscard]] std::shared_ptr<IDBConnection> NewConnection() override;

  // See TPostgreSQLConnection; set before connections are made.
  void SetConnectTimeout(std::int32_t Seconds) { FConnectTimeoutSec = Seconds; }
  void SetStatementTimeout(std::int32_t Ms) { FStatementTimeoutMs = Ms; }

 private:
  std::string FConnectionString;
  std::int32_t FConnectTimeoutSec = TPostgreSQLConnection::DefaultConnectTimeoutSec;
  std::int32_t FStatementTimeoutMs = TPostgreSQLConnection::DefaultStatementTimeoutMs;
};

}  // namespace Corvane
