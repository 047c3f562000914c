// The database driver contract of the ORM: connections, transactions, statements, result
// sets, connection factories and pools, and the named statement parameter TDBParam.
// Drivers (Corvane.Drivers.SQLite, the PostgreSQL driver) implement it; the object
// manager, the schema importers, the REST server and the remote database module call it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Sys.FieldType.h"
#include "platform/Sys.Variant.h"

namespace Corvane {

// One named statement parameter. SQL refers to it as ":" followed by its name.
class TDBParam {
 public:
  TDBParam() = default;
  TDBParam(std::string Name, Sys::TFieldType DataType, Sys::Variant Value)
      : FParamName(std::move(Name)), FParamType(DataType), FParamValue(std::move(Value)) {}

  [[nodiscard]] const std::string& ParamName() const noexcept { return FParamName; }
  void SetParamName(std::string Value) { FParamName = std::move(Value); }
  [[nodiscard]] Sys::TFieldType ParamType() const noexcept { return FParamType; }
  void SetParamType(Sys::TFieldType Value) noexcept { FParamType = Value; }
  [[nodiscard]] const Sys::Variant& ParamValue() const noexcept { return FParamValue; }
  void SetParamValue(Sys::Variant Value) { FParamValue = std::move(Value); }

 private:
  std::string FParamName;
  Sys::TFieldType FParamType = Sys::ftUnknown;  // the column type the value is meant for
  Sys::Variant FParamValue;                     // Null for SQL NULL
};

// The parameter list of one statement, in the order its SQL text refers to them.
using TDBParams = std::vector<TDBParam>;

// A value of the current row as the database holds it, read without making a Variant.
struct TDBFieldView {
  enum class TKind : std::uint8_t {
    Other,  // ask GetFieldValue (blobs, text that needs converting, a driver without views)
    Null,
    Integer,
    Float,
    Text
  };
  TKind Kind = TKind::Other;
  union {
    std::int64_t Integer = 0;  // when Integer
    double Float;              // when Float
  };
  std::string_view Text;  // UTF-8, borrowed from the result set until it moves or is read again

  [[nodiscard]] static TDBFieldView OfNull() noexcept { return Of(TKind::Null); }
  [[nodiscard]] static TDBFieldView OfInteger(std::int64_t Value) noexcept {
    TDBFieldView View = Of(TKind::Integer);
    View.Integer = Value;
    return View;
  }
  [[nodiscard]] static TDBFieldView OfFloat(double Value) noexcept {
    TDBFieldView View = Of(TKind::Float);
    View.Float = Value;
    return View;
  }
  [[nodiscard]] static TDBFieldView OfText(std::string_view Value) noexcept {
    TDBFieldView View = Of(TKind::Text);
    View.Text = Value;
    return View;
  }

 private:
  [[nodiscard]] static TDBFieldView Of(TKind Kind) noexcept {
    TDBFieldView View;
    View.Kind = Kind;
    return View;
  }
};

// Field types whose values the ORM reads converted from what the driver hands (to
// Booleans, to date values: TAbstractSQLPerformer::ReadFieldValue); the others as read.
[[nodiscard]] constexpr bool IsConvertedOnRead(Sys::TFieldType FieldType) noexcept {
  switch (FieldType) {
    case Sys::ftBoolean:
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime:
    case Sys::ftTimeStamp: return true;
    default: return false;
  }
}

// What the database declares of one result column. A driver fills what its database
// tells; DataType stays ftUnknown where it tells nothing (an expression column of SQLite),
// and the caller then has only the values to go by.
struct TDBFieldInfo {
  Sys::TFieldType DataType = Sys::ftUnknown;
  std::int32_t Size = 0;       // characters of a sized text, scale of a decimal; 0 when not declared
  std::int32_t Precision = 0;  // digits of a decimal; 0 when not declared
  bool Required = false;       // the column is declared NOT NULL, where the database tells
  friend bool operator==(const TDBFieldInfo&, const TDBFieldInfo&) = default;
};

// Rows of an executed query. Not thread-safe; keeps its statement alive while it lives.
class IDBResultSet {
 public:
  virtual ~IDBResultSet() = default;
  // Moves to the next row (the first on the first call); false when there is none.
  [[nodiscard]] virtual bool Next() = 0;
  [[nodiscard]] virtual int FieldCount() const = 0;
  [[nodiscard]] virtual std::string FieldName(int Index) const = 0;
  // Index of the column named Name (ASCII case-insensitive), -1 when none.
  [[nodiscard]] virtual int FieldIndex(std::string_view Name) const = 0;
  // Value of a column of the current row; Null for SQL NULL.
  [[nodiscard]] virtual Sys::Variant GetFieldValue(int Index) const = 0;
  [[nodiscard]] Sys::Variant GetFieldValue(std::string_view Name) const;
  // The same value as a view where the driver has one: integers, floats, Null and text as
  // GetFieldValue would give them. The default answers Other for every column.
  [[nodiscard]] virtual TDBFieldView GetFieldView(int Index) const {
    (void)Index;
    return {};
  }
  // The views of several columns of the current row, Views[I] of column Indexes[I] (Views
  // is as long as Indexes); all of them stay valid until the row moves. The default asks
  // GetFieldView column by column: a driver whose views of one row do not stay valid
  // together overrides it.
  virtual void GetFieldViews(std::span<const int> Indexes, std::span<TDBFieldView> Views) const;
  // The declared type of a column, known before the first row; a driver that cannot tell
  // answers ftUnknown (the default).
  [[nodiscard]] virtual TDBFieldInfo FieldInfo(int Index) const;
};

// One SQL statement with its parameters; may be executed several times.
class IDBStatement {
 public:
  virtual ~IDBStatement() = default;
  virtual void SetSqlText(std::string_view SQL) = 0;
  // Copies the parameters; the caller keeps its list. Parameters whose name does not
  // occur in the SQL text are skipped.
  virtual void SetParameters(const TDBParams& Params) = 0;
  // Runs a statement without rows; the number of rows it changed.
  virtual std::int64_t ExecuteStatement() = 0;
  // Runs a query; the rows it yields.
  [[nodiscard]] virtual std::shared_ptr<IDBResultSet> ExecuteQuery() = 0;
};

// A statement whose result can also be taken as a dataset for the remote database module.
class IDBDatasetStatement : public IDBStatement {
 public:
  // Runs the query; its rows as a dataset.
  [[nodiscard]] virtual std::shared_ptr<IDBResultSet> ResultDataset() = 0;
};

// An open transaction. Commit or Rollback ends it; ending it again raises
// ETransactionNotOpen. Dropping an open transaction rolls it back. One begun while another
// is open on the connection is a savepoint of that one: its rollback undoes only its own
// work and leaves the enclosing transaction open (and usable after a failed statement).
class IDBTransaction {
 public:
  virtual ~IDBTransaction() = default;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

// A database connection. Used by one thread at a time; statements and transactions keep
// the underlying database handle alive.
class IDBConnection {
 public:
  virtual ~IDBConnection() = default;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  [[nodiscard]] virtual bool IsConnected() const = 0;
  // Raise EConnectionNotOpen while not connected.
  [[nodiscard]] virtual std::shared_ptr<IDBStatement> CreateStatement() = 0;
  [[nodiscard]] virtual std::shared_ptr<IDBTransaction> BeginTransaction() = 0;
  // The dialect name under which the SQL generator is registered ("SQLite", "PostgreSQL").
  [[nodiscard]] virtual std::string SqlDialect() const = 0;
  // Ties the statements run from now on to Token: once a stop is requested, the statement
  // running is interrupted and raises Sys::EOperationCancelled, and so does every later
  // one until another token is set. A default token (the one a pooled connection gets
  // back when it is returned) ties them to nothing. A driver that cannot interrupt a
  // statement runs it to its end and ignores the token.
  virtual void SetStopToken(std::stop_token Token) { (void)Token; }
};

class IDBConnectionFactory {
 public:
  virtual ~IDBConnectionFactory() = default;
  [[nodiscard]] virtual std::shared_ptr<IDBConnection> NewConnection() = 0;
};

class IDBConnectionPool {
 public:
  virtual ~IDBConnectionPool() = default;
  [[nodiscard]] virtual std::shared_ptr<IDBConnection> GetConnection() = 0;
};

}  // namespace Corvane
