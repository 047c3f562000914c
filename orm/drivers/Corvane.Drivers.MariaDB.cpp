/*
 * Runs SQL text without parameters through the MariaDB C client and hands results back as
 * variants. A connection opens one client handle and shares it with the statements it creates, so
 * the handle closes when its last holder goes. A statement sends its text, then takes the result
 * off the handle before anything else runs there. Query rows are converted and copied into memory,
 * so a result set needs neither the handle nor the statement.
 */
#include "orm/drivers/Corvane.Drivers.MariaDB.h"

#include <mysql.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "orm/drivers/Corvane.Drivers.ConnectionString.h"
#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace Detail {

// Owns the client handle. Sharing this struct instead of the raw pointer makes the close happen
// once, after the last connection or statement lets go.
struct TMariaDBSession {
  MYSQL* Handle = nullptr;
  ~TMariaDBSession() {
    if (Handle != nullptr) mysql_close(Handle);
  }
  // Reads the error kept on the handle, so call it right after the failing call, before another
  // one replaces it. The message is copied into the exception and outlives the handle.
  [[noreturn]] void Fail() const { throw EMariaDBException(mysql_errno(Handle), mysql_error(Handle)); }
};

}  // namespace Detail

namespace {

constexpr unsigned BinaryCharset = 63;

// Values arrive as text whatever the column type, so numbers are parsed here. Text that does not
// parse is passed on as text.
Sys::Variant ToVariant(const MYSQL_FIELD& Field, const char* Data, unsigned long Length) {
  // A null pointer is SQL NULL; an empty string has a valid pointer and length 0.
  if (Data == nullptr) return Sys::Null();
  std::string_view Text(Data, Length);
  switch (Field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: {
      int64_t Value = 0;
      if (std::from_chars(Text.data(), Text.data() + Text.size(), Value).ec == std::errc()) return Sys::Variant(Value);
      // Reached by unsigned 64-bit values above the signed range: 9223372036854775808 fails the
      // first parse and fits this one.
      uint64_t Unsigned = 0;
      if (std::from_chars(Text.data(), Text.data() + Text.size(), Unsigned).ec == std::errc())
        return Sys::Variant(Unsigned);
      return Sys::Variant(Text);
    }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: {
      double Value = 0;
      if (std::from_chars(Text.data(), Text.data() + Text.size(), Value).ec == std::errc()) return Sys::Variant(Value);
      return Sys::Variant(Text);
    }
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
      Sys::TBcd Value;
      if (Sys::TBcd::TryParse(Text, Value)) return Sys::Variant(Value);
      return Sys::Variant(Text);
    }
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_BIT:
      // Text and binary columns share these type codes; only the character set tells BLOB from
      // TEXT.
      if (Field.charsetnr == BinaryCharset)
        return Sys::Variant(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Data), Length));
      return Sys::Variant(Text);
    default: return Sys::Variant(Text);
  }
}

// The whole result, read at once; keeps nothing of the client library.
class TMariaDBResultSet final : public IDBResultSet {
 public:
  explicit TMariaDBResultSet(MYSQL_RES* Result) {
    unsigned Count = mysql_num_fields(Result);
    MYSQL_FIELD* Fields = mysql_fetch_fields(Result);
    for (unsigned I = 0; I < Count; ++I) FNames.emplace_back(Fields[I].name, Fields[I].name_length);
    while (MYSQL_ROW Row = mysql_fetch_row(Result)) {
      // The lengths belong to the row just fetched, and are needed because a value may contain
      // zero bytes.
      unsigned long* Lengths = mysql_fetch_lengths(Result);
      auto& Values = FRows.emplace_back();
      Values.reserve(Count);
      for (unsigned I = 0; I < Count; ++I) Values.push_back(ToVariant(Fields[I], Row[I], Lengths[I]));
    }
  }
  bool Next() override { return ++FRow < FRows.size(); }
  int FieldCount() const override { return static_cast<int>(FNames.size()); }
  std::string FieldName(int Index) const override { return FNames.at(Index); }
  // With duplicate column names the first one wins; -1 when none matches.
  int FieldIndex(std::string_view Name) const override {
    for (size_t I = 0; I < FNames.size(); ++I)
      if (Sys::SameText(FNames[I], Name)) return static_cast<int>(I);
    return -1;
  }
  Sys::Variant GetFieldValue(int Index) const override {
    Sys::Assert(FRow < FRows.size(), "No current row");
    return FRows[FRow].at(Index);
  }

 private:
  std::vector<std::string> FNames;
  std::vector<std::vector<Sys::Variant>> FRows;
  // One before the first row: the first Next wraps it to 0. With two rows, Next gives true at 0
  // and 1, then false at 2.
  size_t FRow = static_cast<size_t>(-1);
};

class TMariaDBStatement final : public IDBStatement {
 public:
  explicit TMariaDBStatement(std::shared_ptr<Detail::TMariaDBSession> Session) : FSession(std::move(Session)) {}
  void SetSqlText(std::string_view SQL) override { FSql = SQL; }
  void SetParameters(const TDBParams& Params) override {
    if (!Params.empty()) throw Sys::ENotSupportedException("The MariaDB driver takes no statement parameters");
  }
  std::int64_t ExecuteStatement() override {
    Run();
    // A statement that does return rows must have them taken off the handle, or the next command
    // on it is refused as out of sync.
    if (MYSQL_RES* Result = mysql_store_result(FSession->Handle)) mysql_free_result(Result);
    return static_cast<std::int64_t>(mysql_affected_rows(FSession->Handle));
  }
  std::shared_ptr<IDBResultSet> ExecuteQuery() override {
    Run();
    MYSQL_RES* Result = mysql_store_result(FSession->Handle);
    if (Result == nullptr) {
      // A null result with columns expected means fetching failed; with none, the statement was of
      // a kind that yields no rows.
      if (mysql_field_count(FSession->Handle) != 0) FSession->Fail();
      throw EMariaDBException(0, "The statement returned no rows");
    }
    // Frees the client's result even if copying the rows throws.
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> Guard(Result, &mysql_free_result);
    return std::make_shared<TMariaDBResultSet>(Result);
  }

 private:
  void Run() {
    if (mysql_real_query(FSession->Handle, FSql.data(), FSql.size()) != 0) FSession->Fail();
  }
  std::shared_ptr<Detail::TMariaDBSession> FSession;
  std::string FSql;
};

}  // namespace

TMariaDBConnection::TMariaDBConnection(std::string ConnectionString) : FConnectionString(std::move(ConnectionString)) {}

TMariaDBConnection::~TMariaDBConnection() = default;

void TMariaDBConnection::Connect() {
  if (FSession) return;
  TConnectionString Settings(FConnectionString);
  auto Session = std::make_shared<Detail::TMariaDBSession>();
  Session->Handle = mysql_init(nullptr);
  if (Session->Handle == nullptr) throw EMariaDBException(0, "Out of memory for a MariaDB connection");
  // Must come between mysql_init and mysql_real_connect to apply to this connection.
  mysql_options(Session->Handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  std::string Host = Settings.Value("host"), User = Settings.Value("user"), Password = Settings.Value("password"),
              Database = Settings.Value("database"), Socket = Settings.Value("socket");
  unsigned Port = 0;
  std::string PortText = Settings.Value("port", "0");
  // Port 0 leaves the choice to the client library. 70000 parses as a number, so the range needs
  // its own test.
  if (std::from_chars(PortText.data(), PortText.data() + PortText.size(), Port).ec != std::errc() || Port > 65535)
    throw Sys::EArgumentException("MariaDB connection string: port is not a number from 0 to 65535");
  // Null makes the client library use its default for a setting left empty.
  auto OrNull = [](const std::string& S) { return S.empty() ? nullptr : S.c_str(); };
  if (mysql_real_connect(Session->Handle, OrNull(Host), OrNull(User), OrNull(Password), OrNull(Database), Port,
                         OrNull(Socket), 0) == nullptr)
    Session->Fail();
  // Stored only once connected: after a failure the object stays disconnected and Connect can be
  // called again.
  FSession = std::move(Session);
}

// Drops only this object's share; statements still alive keep the handle open and usable.
void TMariaDBConnection::Disconnect() { FSession.reset(); }

std::shared_ptr<IDBStatement> TMariaDBConnection::CreateStatement() {
  if (!FSession) throw EConnectionNotOpen();
  return std::make_shared<TMariaDBStatement>(FSession);
}

std::shared_ptr<IDBTransaction> TMariaDBConnection::BeginTransaction() {
  throw Sys::ENotSupportedException("The MariaDB driver runs no transactions");
}

}  // namespace Corvane
