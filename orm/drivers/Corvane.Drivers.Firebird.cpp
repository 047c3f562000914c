/*
 * Runs SQL on a Firebird database through its C API. Connect turns the connection string into an
 * attachment held by a session object, which the connection shares with the statements it creates.
 * A statement needs its SQL text set before it is executed, and each execution runs in a
 * transaction of its own. A query copies all its rows into variants before that transaction ends,
 * so the result set can be read without the connection. API calls report through a status array,
 * which Check and Fail turn into EFirebirdException.
 */
#include "orm/drivers/Corvane.Drivers.Firebird.h"

#include <ibase.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "orm/drivers/Corvane.Drivers.ConnectionString.h"
#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

constexpr unsigned short SqlDialect3 = 3;

// Builds one message from the whole status vector. fb_interpret writes one line per call and
// advances Vector, so the loop ends when it returns 0; Status itself stays at the start because
// isc_sqlcode has to read the vector from there.
[[noreturn]] void Fail(const ISC_STATUS* Status) {
  std::string Message;
  const ISC_STATUS* Vector = Status;
  char Buffer[512];
  while (fb_interpret(Buffer, sizeof Buffer, &Vector) > 0) {
    if (!Message.empty()) Message += "\n";
    Message += Buffer;
  }
  if (Message.empty()) Message = "Firebird error";
  throw EFirebirdException(static_cast<int>(isc_sqlcode(Status)), Message);
}

// An error is a vector that starts with 1 (isc_arg_gds) followed by a nonzero code. A successful
// call leaves 0 in the second slot, and a warning does not raise.
void Check(const ISC_STATUS* Status) {
  if (Status[0] == 1 && Status[1] != 0) Fail(Status);
}

}  // namespace

namespace Detail {

// Owns the attachment: the last shared_ptr to go detaches it. A statement that is still alive
// therefore keeps the database attached after Disconnect. A zero Handle means there is nothing to
// detach, and the status is ignored because a destructor must not throw.
struct TFirebirdSession {
  isc_db_handle Handle = 0;
  ~TFirebirdSession() {
    ISC_STATUS_ARRAY Status;
    if (Handle != 0) isc_detach_database(Status, &Handle);
  }
};

}  // namespace Detail

namespace {

// One transaction around one statement: committed by Commit, rolled back otherwise.
class TTransactionGuard {
 public:
  explicit TTransactionGuard(isc_db_handle& Database) {
    // Read committed with record versions: a read gets the latest committed version of a row even
    // while another transaction is changing it. With nowait, a lock conflict comes back as an
    // error at once and does not block the caller.
    static const char Tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_nowait};
    ISC_STATUS_ARRAY Status;
    isc_start_transaction(Status, &Handle, 1, &Database, static_cast<unsigned short>(sizeof Tpb), Tpb);
    Check(Status);
  }
  // After a successful commit the API has zeroed Handle, so nothing is rolled back. After an
  // exception, or a commit that failed, Handle is still set and the work is undone.
  ~TTransactionGuard() {
    ISC_STATUS_ARRAY Status;
    if (Handle != 0) isc_rollback_transaction(Status, &Handle);
  }
  void Commit() {
    ISC_STATUS_ARRAY Status;
    isc_commit_transaction(Status, &Handle);
    Check(Status);
  }
  isc_tr_handle Handle = 0;
};

// Frees the statement handle on each way out, including an exception between allocation and the
// last fetch.
class TStatementGuard {
 public:
  ~TStatementGuard() {
    ISC_STATUS_ARRAY Status;
    if (Handle != 0) isc_dsql_free_statement(Status, &Handle, DSQL_drop);
  }
  isc_stmt_handle Handle = 0;
};

// Reads a blob piece by piece into one string. A row holds just the blob's id, so this has to run
// while the transaction that fetched the row is still open.
Sys::Variant ReadBlob(isc_db_handle& Database, isc_tr_handle& Transaction, ISC_QUAD Id, bool Text) {
  ISC_STATUS_ARRAY Status;
  isc_blob_handle Blob = 0;
  isc_open_blob2(Status, &Database, &Transaction, &Blob, &Id, 0, nullptr);
  Check(Status);
  std::string Bytes;
  char Segment[8192];
  for (;;) {
    unsigned short Got = 0;
    ISC_STATUS Result = isc_get_segment(Status, &Blob, &Got, sizeof Segment, Segment);
    // isc_segment is not a failure: it says the buffer took part of a segment and the rest comes
    // with the next call. A single segment of 20000 bytes arrives as 8192, 8192 and 3616. The end
    // of the blob is reported as isc_segstr_eof.
    if (Result != 0 && Result != isc_segment) {
      if (Result == isc_segstr_eof) break;
      // Closing writes a status of its own, so it gets a separate array; otherwise the error that
      // Fail is to report would be overwritten.
      ISC_STATUS_ARRAY Ignored;
      isc_close_blob(Ignored, &Blob);
      Fail(Status);
    }
    Bytes.append(Segment, Got);
  }
  isc_close_blob(Status, &Blob);
  if (Text) return Sys::Variant(std::move(Bytes));
  return Sys::Variant(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()));
}

// Firebird stores NUMERIC and DECIMAL as integers with a scale of zero or less. The point is
// placed in the digit text, so no precision is lost to floating point: 12345 with scale -2 becomes
// 123.45.
Sys::Variant ScaledInteger(int64_t Value, int Scale) {
  if (Scale == 0) return Sys::Variant(Value);
  // Negating as unsigned keeps the smallest int64_t valid, whose positive counterpart does not fit
  // into the signed type.
  std::string Digits = std::to_string(Value < 0 ? -static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value));
  size_t Places = static_cast<size_t>(-Scale);
  // Pads so that at least one digit stands before the point: -5 with scale -2 has the digits "5",
  // becomes "005", then "0.05", and is parsed as "-0.05".
  if (Digits.size() <= Places) Digits.insert(0, Places - Digits.size() + 1, '0');
  Digits.insert(Digits.size() - Places, ".");
  return Sys::Variant(Sys::TBcd::Parse((Value < 0 ? "-" : "") + Digits));
}

Sys::Variant ToVariant(const XSQLVAR& Var, isc_db_handle& Database, isc_tr_handle& Transaction) {
  // The low bit of sqltype marks a column that can be NULL; for such a column a negative indicator
  // means this row's value is NULL and the data buffer must not be read. The switch masks the same
  // bit off to get the bare type.
  if ((Var.sqltype & 1) != 0 && *Var.sqlind < 0) return Sys::Null();
  const char* Data = Var.sqldata;
  switch (Var.sqltype & ~1) {
    // CHAR values come at their full declared length, so trailing blanks are part of the result.
    case SQL_TEXT: return Sys::Variant(std::string_view(Data, static_cast<size_t>(Var.sqllen)));
    // A VARCHAR buffer begins with a two-byte length, and the text follows it. The values here are
    // copied out with memcpy because the buffer is raw char storage.
    case SQL_VARYING: {
      short Length;
      std::memcpy(&Length, Data, sizeof Length);
      return Sys::Variant(std::string_view(Data + sizeof Length, static_cast<size_t>(Length)));
    }
    case SQL_SHORT: {
      short V;
      std::memcpy(&V, Data, sizeof V);
      return ScaledInteger(V, Var.sqlscale);
    }
    case SQL_LONG: {
      ISC_LONG V;
      std::memcpy(&V, Data, sizeof V);
      return ScaledInteger(V, Var.sqlscale);
    }
    case SQL_INT64: {
      ISC_INT64 V;
      std::memcpy(&V, Data, sizeof V);
      return ScaledInteger(V, Var.sqlscale);
    }
    case SQL_FLOAT: {
      float V;
      std::memcpy(&V, Data, sizeof V);
      return Sys::Variant(static_cast<double>(V));
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double V;
      std::memcpy(&V, Data, sizeof V);
      return Sys::Variant(V);
    }
    case SQL_BOOLEAN: return Sys::Variant(*reinterpret_cast<const unsigned char*>(Data) != 0);
    case SQL_TYPE_DATE: {
      ISC_DATE V;
      std::memcpy(&V, Data, sizeof V);
      std::tm T{};
      isc_decode_sql_date(&V, &T);
      // std::tm counts years from 1900 and months from 0, hence the two corrections.
      return Sys::Variant(Sys::EncodeDate(T.tm_year + 1900, T.tm_mon + 1, T.tm_mday));
    }
    case SQL_TYPE_TIME: {
      ISC_TIME V;
      std::memcpy(&V, Data, sizeof V);
      std::tm T{};
      isc_decode_sql_time(&V, &T);
      // ISC_TIME counts ten-thousandths of a second and std::tm has no fraction, so the
      // milliseconds come from the raw value: 1234567 gives 4567 / 10 = 456.
      return Sys::Variant(Sys::EncodeTime(T.tm_hour, T.tm_min, T.tm_sec, static_cast<int>(V % 10000 / 10)));
    }
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP V;
      std::memcpy(&V, Data, sizeof V);
      std::tm T{};
      isc_decode_timestamp(&V, &T);
      return Sys::Variant(Sys::EncodeDateTime(T.tm_year + 1900, T.tm_mon + 1, T.tm_mday, T.tm_hour, T.tm_min, T.tm_sec,
                                              static_cast<int>(V.timestamp_time % 10000 / 10)));
    }
    case SQL_BLOB: {
      ISC_QUAD Id;
      std::memcpy(&Id, Data, sizeof Id);
      return ReadBlob(Database, Transaction, Id, Var.sqlsubtype == 1);
    }
    default: throw EFirebirdException(0, Sys::Format("Unsupported Firebird column type %d", Var.sqltype & ~1));
  }
}

// The whole result, read at once.
class TFirebirdResultSet final : public IDBResultSet {
 public:
  std::vector<std::string> Names;
  std::vector<std::vector<Sys::Variant>> Rows;

  // FRow starts at the largest size_t, so the first call wraps it to 0; Next must be called before
  // the first row is read. On an empty result that first call already returns false.
  bool Next() override { return ++FRow < Rows.size(); }
  int FieldCount() const override { return static_cast<int>(Names.size()); }
  std::string FieldName(int Index) const override { return Names.at(Index); }
  // Ignores case and returns the first match, so of two columns with the same name the later one
  // can be reached just by index. An unknown name gives -1.
  int FieldIndex(std::string_view Name) const override {
    for (size_t I = 0; I < Names.size(); ++I)
      if (Sys::SameText(Names[I], Name)) return static_cast<int>(I);
    return -1;
  }
  Sys::Variant GetFieldValue(int Index) const override {
    Sys::Assert(FRow < Rows.size(), "No current row");
    return Rows[FRow].at(Index);
  }

 private:
  size_t FRow = static_cast<size_t>(-1);
};

class TFirebirdStatement final : public IDBStatement {
 public:
  explicit TFirebirdStatement(std::shared_ptr<Detail::TFirebirdSession> Session) : FSession(std::move(Session)) {}
  void SetSqlText(std::string_view SQL) override { FSql = SQL; }
  // An empty list is accepted, so a caller may pass its parameters along without testing for them
  // first.
  void SetParameters(const TDBParams& Params) override {
    if (!Params.empty()) throw Sys::ENotSupportedException("The Firebird driver takes no statement parameters");
  }
  std::int64_t ExecuteStatement() override {
    TTransactionGuard Transaction(FSession->Handle);
    ISC_STATUS_ARRAY Status;
    // The length 0 tells the API that the text is null-terminated. An error leaves through Check
    // before the commit, and the guard then rolls back.
    isc_dsql_execute_immediate(Status, &FSession->Handle, &Transaction.Handle, 0, FSql.c_str(), SqlDialect3, nullptr);
    Check(Status);
    Transaction.Commit();
    return 0;
  }
  std::shared_ptr<IDBResultSet> ExecuteQuery() override {
    TTransactionGuard Transaction(FSession->Handle);
    // Declared after Transaction so that it is destroyed first: on an exception the statement is
    // dropped before its transaction is rolled back.
    TStatementGuard Statement;
    ISC_STATUS_ARRAY Status;
    isc_dsql_allocate_statement(Status, &FSession->Handle, &Statement.Handle);
    Check(Status);

    // The number of columns is unknown before the prepare, so the first descriptor has room for
    // one. The API stores the real count in sqld, and a larger result is described again into a
    // descriptor of that size.
    std::vector<char> Area(XSQLDA_LENGTH(1));
    auto* Descriptor = reinterpret_cast<XSQLDA*>(Area.data());
    Descriptor->version = SQLDA_VERSION1;
    Descriptor->sqln = 1;
    isc_dsql_prepare(Status, &Transaction.Handle, &Statement.Handle, 0, FSql.c_str(), SqlDialect3, Descriptor);
    Check(Status);
    if (Descriptor->sqld > Descriptor->sqln) {
      short Count = Descriptor->sqld;
      Area.assign(XSQLDA_LENGTH(Count), 0);
      // assign may have moved the storage, so the descriptor pointer has to be taken again.
      Descriptor = reinterpret_cast<XSQLDA*>(Area.data());
      Descriptor->version = SQLDA_VERSION1;
      Descriptor->sqln = Count;
      isc_dsql_describe(Status, &Statement.Handle, SQLDA_VERSION1, Descriptor);
      Check(Status);
    }
    auto Result = std::make_shared<TFirebirdResultSet>();
    const int Count = Descriptor->sqld;
    // Sized once and not resized afterwards, because the descriptor keeps raw pointers into both
    // vectors during the whole fetch loop.
    std::vector<std::vector<char>> Buffers(Count);
    std::vector<short> Indicators(Count);
    for (int I = 0; I < Count; ++I) {
      XSQLVAR& Var = Descriptor->sqlvar[I];
      Result->Names.emplace_back(Var.aliasname, static_cast<size_t>(Var.aliasname_length));
      // sqllen leaves out the length prefix of a VARCHAR, so its two bytes are added: a sqllen of
      // 40 gives 40 + 2, and 50 with the spare bytes.
      size_t Size = static_cast<size_t>(Var.sqllen) + ((Var.sqltype & ~1) == SQL_VARYING ? sizeof(short) : 0);
      Buffers[I].assign(Size + 8, 0);
      Var.sqldata = Buffers[I].data();
      Var.sqlind = &Indicators[I];
    }
    isc_dsql_execute(Status, &Transaction.Handle, &Statement.Handle, SQLDA_VERSION1, nullptr);
    Check(Status);
    for (;;) {
      ISC_STATUS Fetched = isc_dsql_fetch(Status, &Statement.Handle, SQLDA_VERSION1, Descriptor);
      // A fetch returns 100 when there are no more rows; other nonzero results are errors.
      if (Fetched == 100) break;
      if (Fetched != 0) Fail(Status);
      auto& Row = Result->Rows.emplace_back();
      Row.reserve(Count);
      for (int I = 0; I < Count; ++I)
        Row.push_back(ToVariant(Descriptor->sqlvar[I], FSession->Handle, Transaction.Handle));
    }
    isc_dsql_free_statement(Status, &Statement.Handle, DSQL_drop);
    // Cleared so that the guard's destructor does not free the statement a second time.
    Statement.Handle = 0;
    Transaction.Commit();
    return Result;
  }

 private:
  std::shared_ptr<Detail::TFirebirdSession> FSession;
  std::string FSql;
};

}  // namespace

TFirebirdConnection::TFirebirdConnection(std::string ConnectionString)
    : FConnectionString(std::move(ConnectionString)) {}

TFirebirdConnection::~TFirebirdConnection() = default;

// Calling it while connected does nothing. FSession is set as the last step, so a failed attempt
// leaves the connection closed and Connect can be called again.
void TFirebirdConnection::Connect() {
  if (FSession) return;
  TConnectionString Settings(FConnectionString);
  std::string Database = Settings.Value("database");
  if (Database.empty()) throw Sys::EArgumentException("Firebird connection string: database is missing");
  std::vector<char> Dpb{isc_dpb_version1};
  // Appends one setting as a tag, a length and the bytes, so "app" as the user adds the tag, 3,
  // 'a', 'p', 'p'. The length is a single byte, hence the limit of 255. Empty settings are left
  // out of the block entirely.
  auto Add = [&](char Tag, const std::string& Value) {
    if (Value.empty()) return;
    if (Value.size() > 255) throw Sys::EArgumentException("Firebird connection string: a setting is too long");
    Dpb.push_back(Tag);
    Dpb.push_back(static_cast<char>(Value.size()));
    Dpb.insert(Dpb.end(), Value.begin(), Value.end());
  };
  Add(isc_dpb_user_name, Settings.Value("user"));
  Add(isc_dpb_password, Settings.Value("password"));
  Add(isc_dpb_lc_ctype, "UTF8");
  auto Session = std::make_shared<Detail::TFirebirdSession>();
  ISC_STATUS_ARRAY Status;
  isc_attach_database(Status, 0, Database.c_str(), &Session->Handle, static_cast<short>(Dpb.size()), Dpb.data());
  Check(Status);
  FSession = std::move(Session);
}

// Gives up the connection's share of the session; the detach itself happens in the session's
// destructor.
void TFirebirdConnection::Disconnect() { FSession.reset(); }

// Works on a local attachment that is closed again at the end, leaving FSession untouched, so
// using the new database still takes a Connect.
void TFirebirdConnection::CreateDatabase(std::string_view ConnectionString) {
  TConnectionString Settings(ConnectionString);
  // Doubles each quote inside the text, so it's becomes 'it''s' and the SQL literal does not end
  // early.
  auto Quoted = [](std::string_view Text) {
    std::string Result = "'";
    for (char C : Text) Result += C == '\'' ? std::string("''") : std::string(1, C);
    return Result + "'";
  };
  std::string SQL = "CREATE DATABASE " + Quoted(Settings.Value("database")) + " USER " +
                    Quoted(Settings.Value("user")) + " PASSWORD " + Quoted(Settings.Value("password")) +
                    " DEFAULT CHARACTER SET UTF8";
  ISC_STATUS_ARRAY Status;
  isc_db_handle Database = 0;
  isc_tr_handle Transaction = 0;
  // Both handles start at zero because no database exists yet; CREATE DATABASE fills in the
  // database handle, which the detach below then needs.
  isc_dsql_execute_immediate(Status, &Database, &Transaction, 0, SQL.c_str(), SqlDialect3, nullptr);
  Check(Status);
  isc_detach_database(Status, &Database);
}

void TFirebirdConnection::DropDatabase() {
  if (!FSession) throw EConnectionNotOpen();
  ISC_STATUS_ARRAY Status;
  isc_drop_database(Status, &FSession->Handle);
  Check(Status);
  // The attachment went with the database. Zeroing the handle in the shared session keeps its
  // destructor from detaching, even when a statement still holds the session.
  FSession->Handle = 0;
  FSession.reset();
}

std::shared_ptr<IDBStatement> TFirebirdConnection::CreateStatement() {
  if (!FSession) throw EConnectionNotOpen();
  return std::make_shared<TFirebirdStatement>(FSession);
}

// Every statement already opens and commits its own transaction, so there is none that could span
// several statements.
std::shared_ptr<IDBTransaction> TFirebirdConnection::BeginTransaction() {
  throw Sys::ENotSupportedException("The Firebird driver runs no transactions");
}

}  // namespace Corvane
