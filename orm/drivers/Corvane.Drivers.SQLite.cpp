// The SQLite driver over the run-time binding. All text crosses the library in UTF-16.
#include "orm/drivers/Corvane.Drivers.SQLite.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "orm/drivers/Corvane.Drivers.SQLite.Import.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace Detail {

// Owns the sqlite3 handle; closed when the connection and every statement let go of it.
struct TSQLiteDatabase {
  sqlite3* Handle = nullptr;
  ~TSQLiteDatabase() {
    if (Handle != nullptr) f_sqlite3_close(Handle);
  }
};

}  // namespace Detail

namespace {

using Detail::TSQLiteDatabase;

std::string FromUtf16(const void* Text, std::size_t Units) {
  if (Text == nullptr) return {};
  return Sys::Utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(Text), Units));
}

std::string FromUtf16z(const void* Text) {
  if (Text == nullptr) return {};
  return Sys::Utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(Text)));
}

[[noreturn]] void RaiseError(sqlite3* Db, int Code) {
  std::string Message = Db != nullptr ? FromUtf16z(f_sqlite3_errmsg16(Db)) : std::string();
  if (Message.empty()) Message = "SQLite error " + std::to_string(Code);
  throw ESQLiteException(Code, std::move(Message));
}

void Check(sqlite3* Db, int Code) {
  if (Code != SQLITE_OK) RaiseError(Db, Code);
}

// A prepared statement; finalized with its owner.
struct TPrepared {
  std::shared_ptr<TSQLiteDatabase> Database;  // keeps the handle open while this lives
  sqlite3_stmt* Handle = nullptr;

  // Compiles the first statement of Text; Consumed receives the code units it took. A text
  // of blanks and comments only leaves Handle null.
  TPrepared(std::shared_ptr<TSQLiteDatabase> Db, std::u16string_view Text, std::size_t* Consumed = nullptr)
      : Database(std::move(Db)) {
    Sys::Assert(Text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max() / 2), "SQL text too long");
    const void* Tail = nullptr;
    const int Code = f_sqlite3_prepare16_v2(Database->Handle, Text.data(), static_cast<int>(Text.size() * 2), &Handle,
                                            &Tail);
    if (Code != SQLITE_OK) {
      if (Handle != nullptr) f_sqlite3_finalize(Handle);
      RaiseError(Database->Handle, Code);
    }
    if (Consumed != nullptr)
      *Consumed = Tail != nullptr ? static_cast<std::size_t>(static_cast<const char16_t*>(Tail) - Text.data()) : Text.size();
  }
  TPrepared(std::shared_ptr<TSQLiteDatabase> Db, std::string_view SQL) : TPrepared(std::move(Db), Sys::Utf8ToUtf16(SQL)) {}
  ~TPrepared() {
    if (Handle != nullptr) f_sqlite3_finalize(Handle);
  }
  TPrepared(const TPrepared&) = delete;
  TPrepared& operator=(const TPrepared&) = delete;

  // SQLITE_ROW or SQLITE_DONE; anything else raises.
  int Step() {
    if (Handle == nullptr) return SQLITE_DONE;  // nothing to run
    const int Code = f_sqlite3_step(Handle);
    if (Code != SQLITE_ROW && Code != SQLITE_DONE) RaiseError(Database->Handle, f_sqlite3_errcode(Database->Handle));
    return Code;
  }

  void BindValue(int Index, const Sys::Variant& V) {
    sqlite3* Db = Database->Handle;
    if (V.IsNull() || V.IsEmpty()) return Check(Db, f_sqlite3_bind_null(Handle, Index));
    if (V.IsArray()) {
      const Sys::TBytes Bytes = V.AsBytes();
      Sys::Assert(Bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()), "parameter too large");
      return Check(Db, f_sqlite3_bind_blob(Handle, Index, Bytes.data(), static_cast<int>(Bytes.size()),
                                           reinterpret_cast<Tsqlite3_destructor>(SQLITE_TRANSIENT)));
    }
    switch (V.VarType()) {
      case Sys::varBoolean:
      case Sys::varShortInt:
      case Sys::varSmallint:
      case Sys::varInteger:
      case Sys::varByte:
      case Sys::varWord:
      case Sys::varUInt32:
      case Sys::varInt64:
        return Check(Db, f_sqlite3_bind_int64(Handle, Index, V.AsInt64()));
      case Sys::varSingle:
      case Sys::varDouble:
      case Sys::varCurrency:
      case Sys::varDate:
        return Check(Db, f_sqlite3_bind_double(Handle, Index, V.AsDouble()));
      case Sys::varSQLTimeStamp:
        return Check(Db, f_sqlite3_bind_double(Handle, Index, V.AsDateTime().Value));
      default: {
        // Text, decimals and 64-bit unsigned values travel as text, which keeps them exact.
        const std::u16string Text = Sys::Utf8ToUtf16(V.AsString());
        Sys::Assert(Text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max() / 2), "parameter too large");
        return Check(Db, f_sqlite3_bind_text16(Handle, Index, Text.data(), static_cast<int>(Text.size() * 2),
                                               reinterpret_cast<Tsqlite3_destructor>(SQLITE_TRANSIENT)));
      }
    }
  }

  void Bind(const TDBParams& Params) {
    for (const TDBParam& P : Params) {
      const std::string Name = ":" + P.ParamName();
      const int Index = f_sqlite3_bind_parameter_index(Handle, Name.c_str());
      if (Index == 0) continue;  // the SQL does not use this parameter
      BindValue(Index, P.ParamValue());
    }
  }
};

class TSQLiteResultSet final : public IDBResultSet {
 public:
  explicit TSQLiteResultSet(std::unique_ptr<TPrepared> Statement) : FStatement(std::move(Statement)) {
    const int Count = f_sqlite3_column_count(FStatement->Handle);
    FNames.reserve(static_cast<std::size_t>(Count));
    for (int I = 0; I < Count; ++I) FNames.push_back(FromUtf16z(f_sqlite3_column_name16(FStatement->Handle, I)));
  }

  using IDBResultSet::GetFieldValue;

  bool Next() override {
    if (FDone) return false;
    FDone = FStatement->Step() == SQLITE_DONE;
    return !FDone;
  }
  int FieldCount() const override { return static_cast<int>(FNames.size()); }
  std::string FieldName(int Index) const override {
    CheckIndex(Index);
    return FNames[static_cast<std::size_t>(Index)];
  }
  int FieldIndex(std::string_view Name) const override {
    for (std::size_t I = 0; I < FNames.size(); ++I)
      if (Sys::SameText(FNames[I], Name)) return static_cast<int>(I);
    return -1;
  }
  Sys::Variant GetFieldValue(int Index) const override {
    CheckIndex(Index);
    sqlite3_stmt* S = FStatement->Handle;
    switch (f_sqlite3_column_type(S, Index)) {
      case SQLITE_INTEGER:
        return Sys::Variant(f_sqlite3_column_int64(S, Index));
      case SQLITE_FLOAT:
        return Sys::Variant(f_sqlite3_column_double(S, Index));
      case SQLITE_TEXT: {
        const void* Text = f_sqlite3_column_text16(S, Index);  // before the size, as the library asks
        const int Bytes = f_sqlite3_column_bytes16(S, Index);
        return Sys::Variant(FromUtf16(Text, static_cast<std::size_t>(Bytes) / 2));
      }
      case SQLITE_BLOB: {
        const auto* Data = static_cast<const std::uint8_t*>(f_sqlite3_column_blob(S, Index));
        // For a blob the UTF-16 size call reports the stored byte count without converting.
        const int Size = f_sqlite3_column_bytes16(S, Index);
        return Sys::Variant(std::span<const std::uint8_t>(Data, Data ? static_cast<std::size_t>(Size) : 0));
      }
      default:
        return Sys::Null();
    }
  }

 private:
  void CheckIndex(int Index) const {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FNames.size())
      throw Sys::EArgumentOutOfRangeException("Field index " + std::to_string(Index) + " out of range");
  }

  std::unique_ptr<TPrepared> FStatement;
  std::vector<std::string> FNames;  // column names, by index
  bool FDone = false;
};

class TSQLiteStatement final : public IDBDatasetStatement {
 public:
  explicit TSQLiteStatement(std::shared_ptr<TSQLiteDatabase> Database) : FDatabase(std::move(Database)) {}

  void SetSqlText(std::string_view SQL) override { FSQL = SQL; }
  void SetParameters(const TDBParams& Params) override { FParams = Params; }

  // Runs every statement of the text in turn (a script of DDL, for instance); the rows
  // changed by the last one.
  std::int64_t ExecuteStatement() override {
    const std::u16string Text = Sys::Utf8ToUtf16(FSQL);
    std::u16string_view Rest = Text;
    std::int64_t Changes = 0;
    while (!Rest.empty()) {
      std::size_t Used = 0;
      TPrepared P(FDatabase, Rest, &Used);
      Rest.remove_prefix(std::min(Used, Rest.size()));
      if (P.Handle == nullptr) {
        if (Used == 0) break;
        continue;  // blanks or comments
      }
      P.Bind(FParams);
      while (P.Step() == SQLITE_ROW) {
      }
      Changes = f_sqlite3_changes(FDatabase->Handle);
    }
    return Changes;
  }

  std::shared_ptr<IDBResultSet> ExecuteQuery() override {
    auto P = std::make_unique<TPrepared>(FDatabase, FSQL);
    P->Bind(FParams);
    return std::make_shared<TSQLiteResultSet>(std::move(P));
  }

  std::shared_ptr<IDBResultSet> ResultDataset() override { return ExecuteQuery(); }

 private:
  std::shared_ptr<TSQLiteDatabase> FDatabase;
  std::string FSQL;
  TDBParams FParams;
};

void ExecuteSQL(const std::shared_ptr<TSQLiteDatabase>& Database, std::string_view SQL) {
  TPrepared P(Database, SQL);
  while (P.Step() == SQLITE_ROW) {
  }
}

class TSQLiteTransaction final : public IDBTransaction {
 public:
  explicit TSQLiteTransaction(std::shared_ptr<TSQLiteDatabase> Database) : FDatabase(std::move(Database)) {
    ExecuteSQL(FDatabase, "BEGIN");
  }
  ~TSQLiteTransaction() override {
    if (FDatabase == nullptr) return;
    try {
      ExecuteSQL(FDatabase, "ROLLBACK");
    } catch (...) {  // a destructor never fails; the open transaction ends with the handle
    }
  }
  void Commit() override { End("COMMIT"); }
  void Rollback() override { End("ROLLBACK"); }

 private:
  void End(std::string_view SQL) {
    if (FDatabase == nullptr) throw ETransactionNotOpen();
    auto Database = std::move(FDatabase);  // ended even when the statement fails
    FDatabase.reset();
    ExecuteSQL(Database, SQL);
  }
  std::shared_ptr<TSQLiteDatabase> FDatabase;  // null once ended
};

}  // namespace

TSQLiteConnection::TSQLiteConnection(std::string DatabaseFile) : FDatabaseFile(std::move(DatabaseFile)) {}

TSQLiteConnection::~TSQLiteConnection() = default;

void TSQLiteConnection::Connect() {
  if (FDatabase != nullptr) return;
  if (!LoadSQLiteLibrary()) throw ESQLiteLibraryNotLoaded(SQLiteLibraryPath());
  auto Db = std::make_shared<TSQLiteDatabase>();
  const std::u16string Name = Sys::Utf8ToUtf16(FDatabaseFile);
  const int Code = f_sqlite3_open16(Name.c_str(), &Db->Handle);
  if (Code != SQLITE_OK) RaiseError(Db->Handle, Code);  // Db closes the handle it may have got
  FDatabase = std::move(Db);
}

void TSQLiteConnection::Disconnect() { FDatabase.reset(); }

bool TSQLiteConnection::IsConnected() const { return FDatabase != nullptr; }

std::shared_ptr<IDBStatement> TSQLiteConnection::CreateStatement() {
  if (FDatabase == nullptr) throw EConnectionNotOpen();
  return std::make_shared<TSQLiteStatement>(FDatabase);
}

std::shared_ptr<IDBTransaction> TSQLiteConnection::BeginTransaction() {
  if (FDatabase == nullptr) throw EConnectionNotOpen();
  return std::make_shared<TSQLiteTransaction>(FDatabase);
}

std::int64_t TSQLiteConnection::LastInsertId() const {
  if (FDatabase == nullptr) throw EConnectionNotOpen();
  return f_sqlite3_last_insert_rowid(FDatabase->Handle);
}

std::shared_ptr<IDBConnection> TSQLiteConnectionFactory::NewConnection() {
  return std::make_shared<TSQLiteConnection>(FDatabaseFile);
}

}  // namespace Corvane
