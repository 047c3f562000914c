// The SQLite driver over the run-time binding. Text crosses the library in UTF-16, with
// two shortcuts that give the same strings: text that is well-formed UTF-8 is bound and,
// from a database that stores UTF-8, read as UTF-8 without the round trip through UTF-16.
// A statement run again reuses its compiled form. Writers of one file take turns through
// a write gate of the process; statements stop at a stop token or a time limit.
#include "orm/drivers/Corvane.Drivers.SQLite.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "orm/drivers/Corvane.Drivers.SQLite.Import.h"
#include "platform/Sys.Text.h"

namespace Corvane {

struct sqlite3_value;  // opaque, as sqlite3 and sqlite3_stmt
inline constexpr int SQLITE_STMTSTATUS_REPREPARE = 5;

namespace Detail {

// Entry points of the library beyond the bound set, looked up when a connection opens.
// Any may be missing; the driver then reads each column with the bound calls, keeps to
// UTF-16 text and prepares every run, leaves writers to SQLite's busy time-out alone (no
// write gate), and stops statements only between rows. A column is read through its value
// object: one call that takes the connection's lock instead of one per detail of the
// value (a connection is used by one thread at a time).
struct TSQLiteShortcuts {
  sqlite3_value* (*ColumnValue)(sqlite3_stmt*, int) = nullptr;
  int (*ValueType)(sqlite3_value*) = nullptr;
  std::int64_t (*ValueInt64)(sqlite3_value*) = nullptr;
  double (*ValueDouble)(sqlite3_value*) = nullptr;
  const unsigned char* (*ValueText)(sqlite3_value*) = nullptr;
  int (*ValueBytes)(sqlite3_value*) = nullptr;
  int (*BindText)(sqlite3_stmt*, int, const char*, int, Tsqlite3_destructor) = nullptr;
  int (*Reset)(sqlite3_stmt*) = nullptr;
  int (*StatementStatus)(sqlite3_stmt*, int, int) = nullptr;
  const char* (*ColumnDecltype)(sqlite3_stmt*, int) = nullptr;
  int (*StatementReadOnly)(sqlite3_stmt*) = nullptr;
  int (*GetAutocommit)(sqlite3*) = nullptr;
  const char* (*DatabaseFileName)(sqlite3*, const char*) = nullptr;
  void (*ProgressHandler)(sqlite3*, int, int (*)(void*), void*) = nullptr;

  [[nodiscard]] bool CanReadValues() const noexcept {
    return ColumnValue != nullptr && ValueType != nullptr && ValueInt64 != nullptr && ValueDouble != nullptr &&
           ValueText != nullptr && ValueBytes != nullptr;
  }
  // What the write gate needs: which statements write, whether a transaction is open, and
  // the file.
  [[nodiscard]] bool CanGate() const noexcept {
    return StatementReadOnly != nullptr && GetAutocommit != nullptr && DatabaseFileName != nullptr;
  }
};

// The turn to write among the connections of this process to one file: one writer at a
// time, the others waiting in the order they came. Shared by those connections (see
// WriteGateOf); thread-safe.
class TWriteGate {
 public:
  // True once Who has the gate; false when WaitMs passed first. Raises
  // Sys::EOperationCancelled when Stop is stopped while Who waits.
  [[nodiscard]] bool Enter(const void* Who, std::uint32_t WaitMs, const std::stop_token& Stop) {
    std::unique_lock Lock(FLock);
    if (FHolder == nullptr && FWaiting.empty()) {
      FHolder = Who;
      return true;
    }
    const auto Place = FWaiting.insert(FWaiting.end(), Who);
    const bool Mine = FTurn.wait_for(Lock, Stop, std::chrono::milliseconds(WaitMs),
                                     [&] { return FHolder == nullptr && FWaiting.front() == Who; });
    FWaiting.erase(Place);
    if (Mine) {
      FHolder = Who;
      return true;
    }
    if (FHolder == nullptr && !FWaiting.empty()) FTurn.notify_all();  // the next in line may go now
    if (Stop.stop_requested()) throw Sys::EOperationCancelled();
    return false;
  }
  void Leave(const void* Who) noexcept {
    const std::lock_guard Lock(FLock);
    if (FHolder != Who) return;
    FHolder = nullptr;
    if (!FWaiting.empty()) FTurn.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable_any FTurn;
  const void* FHolder = nullptr;    // the connection writing; null: none
  std::list<const void*> FWaiting;  // the connections waiting, the first come first
};

// Why a statement run ends before its end.
enum class TStop : std::uint8_t { None, Cancelled, TimeLimit };

// What one run of a statement, from its first step to its end, watches: its stop token and
// its deadline. Read by the progress handler on the thread that steps.
struct TRun {
  std::stop_token Token;
  std::uint32_t LimitMs = 0;  // the time limit it runs under; 0: none
  std::chrono::steady_clock::time_point Deadline;
  TStop Stopped = TStop::None;  // why the progress handler interrupted it

  [[nodiscard]] TStop Due() const noexcept {
    if (Token.stop_requested()) return TStop::Cancelled;
    if (LimitMs != 0 && std::chrono::steady_clock::now() >= Deadline) return TStop::TimeLimit;
    return TStop::None;
  }
};

struct TPrepared;

// Owns the sqlite3 handle; closed when the connection and every statement let go of it.
// Used by one thread at a time, like its connection. A statement may outlive its
// connection and be let go of on another thread: what that touches (the compiled
// statements, the write gate) has a lock, and the stop token and time limit are read under
// one. SQLite keeps its own lock for the handle.
struct TSQLiteDatabase {
  enum class TTextEncoding : std::uint8_t { Unknown, Utf8, Utf16 };
  // Compiled statements parked between their statements, per connection.
  static constexpr std::size_t MaxParkedStatements = 32;

  sqlite3* Handle = nullptr;
  TSQLiteShortcuts Shortcuts;
  // How the database stores text, once settled (a database without pages may still be
  // switched to another encoding, so it stays Unknown until it has some).
  TTextEncoding Encoding = TTextEncoding::Unknown;
  std::uint64_t Savepoints = 0;  // savepoints begun, for their names
  std::uint64_t Open = 0;        // transactions and savepoints begun here and not ended
  // Compiled statements, reset, that no statement holds any more, with their text, the
  // most recently parked last: a statement of the same text on this connection takes one
  // instead of having SQLite compile the text again. A parked statement holds no
  // reference to the database, which finalizes them before it closes.
  std::list<std::pair<std::string, std::unique_ptr<TPrepared>>> Parked;
  // Guards Parked and the compiled form that each statement of this connection keeps
  // between its runs (TStatementCache::Prepared), which its result sets hand back.
  std::mutex CompiledLock;

  // What the statements run from now on stop at: guarded by SettingsLock, copied by each
  // run when it starts.
  std::mutex SettingsLock;
  std::stop_token StopToken;
  std::uint32_t StatementTimeLimitMs = 0;  // 0: none
  std::atomic<TRun*> Running = nullptr;    // the run being stepped, for the progress handler

  // The write gate of the file, and this connection's hold of it. Writers counts the
  // writing statements running and the outermost transaction open; the gate goes when
  // none is left and SQLite has no transaction open (one begun by the caller's SQL keeps it).
  std::shared_ptr<TWriteGate> Gate;  // null: no gate (an in-memory database)
  std::uint32_t WriteWaitMs = 0;
  std::mutex WritersLock;               // guards Writers and the holding of the gate
  std::atomic<bool> HoldsGate = false;  // written under WritersLock
  int Writers = 0;

  TSQLiteDatabase() = default;
  TSQLiteDatabase(const TSQLiteDatabase&) = delete;
  TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;
  ~TSQLiteDatabase();

  [[nodiscard]] std::stop_token CurrentStopToken() {
    const std::lock_guard Lock(SettingsLock);
    return StopToken;
  }
  // False while SQLite has a transaction open on the handle.
  [[nodiscard]] bool NoTransaction() const noexcept {
    return Shortcuts.GetAutocommit != nullptr && Shortcuts.GetAutocommit(Handle) != 0;
  }
  // True when a transaction begun here is open but SQLite has none: a failed or stopped
  // statement made SQLite roll it back.
  [[nodiscard]] bool TransactionLost() const noexcept { return Open > 0 && NoTransaction(); }

  // One more writer on this connection: takes the gate when it does not hold it yet,
  // waiting WriteWaitMs at most. Raises ESQLiteException (IsUnavailable) when the wait
  // runs out, Sys::EOperationCancelled when Stop is stopped meanwhile.
  void BeginWrite(const std::stop_token& Stop);
  // One writer fewer; the gate goes if nothing writes any more.
  void EndWrite() noexcept;
  // Lets the gate go if nothing writes any more (a COMMIT of the caller's own SQL ended
  // the transaction that one of its writes began).
  void LetGateGo() noexcept {
    if (Gate == nullptr || !HoldsGate.load(std::memory_order_relaxed)) return;
    const std::lock_guard Lock(WritersLock);
    LetGateGoLocked();
  }

 private:
  void LetGateGoLocked() noexcept {
    if (!HoldsGate || Writers > 0 || !NoTransaction()) return;
    Gate->Leave(this);
    HoldsGate = false;
  }
};

}  // namespace Detail

namespace {

using Detail::TSQLiteDatabase;
using Detail::TSQLiteShortcuts;

std::string FromUtf16(const void* Text, std::size_t Units) {
  if (Text == nullptr) return {};
  return Sys::Utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(Text), Units));
}

std::string FromUtf16z(const void* Text) {
  if (Text == nullptr) return {};
  return Sys::Utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(Text)));
}

template <class F>
void LookUp(void* Library, const char* Name, F& Target) {
  Target = Library != nullptr ? reinterpret_cast<F>(dlsym(Library, Name)) : nullptr;
}

TSQLiteShortcuts LookUpShortcuts() {
  void* Library = LibraryHandle();
  TSQLiteShortcuts S;
  LookUp(Library, "sqlite3_column_value", S.ColumnValue);
  LookUp(Library, "sqlite3_value_type", S.ValueType);
  LookUp(Library, "sqlite3_value_int64", S.ValueInt64);
  LookUp(Library, "sqlite3_value_double", S.ValueDouble);
  LookUp(Library, "sqlite3_value_text", S.ValueText);
  LookUp(Library, "sqlite3_value_bytes", S.ValueBytes);
  LookUp(Library, "sqlite3_bind_text", S.BindText);
  LookUp(Library, "sqlite3_reset", S.Reset);
  LookUp(Library, "sqlite3_stmt_status", S.StatementStatus);
  LookUp(Library, "sqlite3_column_decltype", S.ColumnDecltype);
  LookUp(Library, "sqlite3_stmt_readonly", S.StatementReadOnly);
  LookUp(Library, "sqlite3_get_autocommit", S.GetAutocommit);
  LookUp(Library, "sqlite3_db_filename", S.DatabaseFileName);
  LookUp(Library, "sqlite3_progress_handler", S.ProgressHandler);
  return S;
}

// True when Text is well-formed UTF-8 that SQLite converts to and from UTF-16 exactly as
// this driver does: no U+FFFE or U+FFFF, which SQLite's own decoder turns into U+FFFD.
bool IsPlainUtf8(const char* Text, std::size_t Size) noexcept {
  // Most text is ASCII: all its bytes at once, eight at a time (the last eight overlapping
  // the ones before), or one by one when there are fewer.
  std::uint64_t High = 0;
  if (Size >= 8) {
    std::uint64_t Eight;
    for (std::size_t At = 0; At + 8 <= Size; At += 8) {
      std::memcpy(&Eight, Text + At, 8);
      High |= Eight;
    }
    std::memcpy(&Eight, Text + Size - 8, 8);
    High |= Eight;
  } else {
    for (std::size_t At = 0; At < Size; ++At) High |= static_cast<unsigned char>(Text[At]);
  }
  if ((High & 0x8080808080808080u) == 0) return true;
  const char* const End = Text + Size;
  while (Text != End) {
    std::uint64_t Eight;
    if (End - Text >= 8 && (std::memcpy(&Eight, Text, 8), (Eight & 0x8080808080808080u) == 0)) {
      Text += 8;  // eight ASCII bytes
      continue;
    }
    if (static_cast<unsigned char>(*Text) < 0x80) {
      ++Text;
      continue;
    }
    const int Length = Sys::Utf8SequenceAt(Text, End);
    if (Length <= 0) return false;
    if (Length == 3 && static_cast<unsigned char>(Text[0]) == 0xEF && static_cast<unsigned char>(Text[1]) == 0xBF &&
        static_cast<unsigned char>(Text[2]) >= 0xBE)
      return false;
    Text += Length;
  }
  return true;
}

[[noreturn]] void RaiseError(sqlite3* Db, int Code) {
  std::string Message = Db != nullptr ? FromUtf16z(f_sqlite3_errmsg16(Db)) : std::string();
  if (Message.empty()) Message = "SQLite error " + std::to_string(Code);
  throw ESQLiteException(Code, std::move(Message));
}

void Check(sqlite3* Db, int Code) {
  if (Code != SQLITE_OK) RaiseError(Db, Code);
}

// SQLITE_ABORT: the transaction of a statement was rolled back.
inline constexpr int SQLITE_ABORT = 4;

[[noreturn]] void RaiseTransactionLost() {
  throw ESQLiteException(SQLITE_ABORT,
                         "The transaction was rolled back when one of its statements failed or was stopped; end it "
                         "before running another statement");
}

[[noreturn]] void RaiseStopped(Detail::TStop Why, std::uint32_t LimitMs) {
  if (Why == Detail::TStop::Cancelled) throw Sys::EOperationCancelled();
  throw ESQLiteException(SQLITE_INTERRUPT, "The statement reached its time limit of " + std::to_string(LimitMs) + " ms",
                         true);
}

}  // namespace

namespace Detail {

// A prepared statement; finalized with its owner.
struct TPrepared {
  // Where a bound parameter sits in the SQL, found by name on the first Bind.
  struct TPosition {
    std::string Name;
    int Index = -1;  // -1: not looked up yet; 0: the SQL does not use it
  };

  std::shared_ptr<TSQLiteDatabase> Database;  // keeps the handle open while this lives
  sqlite3_stmt* Handle = nullptr;
  bool Whole = false;                // the compiled statement is the whole text given
  bool Writes = false;               // takes the write gate to run (the database has one)
  bool Bounded = true;               // stops at the stop token and the time limit; false: ends a transaction
  std::vector<TPosition> Positions;  // of the parameters of the last Bind, in their order

  // Compiles the first statement of Text; Consumed receives the code units it took. A text
  // of blanks and comments only leaves Handle null.
  TPrepared(std::shared_ptr<TSQLiteDatabase> Db, std::u16string_view Text, std::size_t* Consumed = nullptr)
      : Database(std::move(Db)) {
    Sys::Assert(Text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max() / 2), "SQL text too long");
    const void* Tail = nullptr;
    const int Code =
        f_sqlite3_prepare16_v2(Database->Handle, Text.data(), static_cast<int>(Text.size() * 2), &Handle, &Tail);
    if (Code != SQLITE_OK) {
      if (Handle != nullptr) f_sqlite3_finalize(Handle);
      RaiseError(Database->Handle, Code);
    }
    const std::size_t Used =
        Tail != nullptr ? static_cast<std::size_t>(static_cast<const char16_t*>(Tail) - Text.data()) : Text.size();
    Whole = Handle != nullptr && Used >= Text.size();
    Writes = Handle != nullptr && Database->Gate != nullptr && Database->Shortcuts.StatementReadOnly(Handle) == 0;
    if (Consumed != nullptr) *Consumed = Used;
  }
  TPrepared(std::shared_ptr<TSQLiteDatabase> Db, std::string_view SQL)
      : TPrepared(std::move(Db), Sys::Utf8ToUtf16(SQL)) {}
  ~TPrepared() {
    if (Handle != nullptr) f_sqlite3_finalize(Handle);
    Finish();  // after SQLite ended what the run wrote
  }
  TPrepared(const TPrepared&) = delete;
  TPrepared& operator=(const TPrepared&) = delete;

  // SQLITE_ROW or SQLITE_DONE; anything else raises. A run begins with the first step after
  // the statement was compiled or reset, and ends with SQLITE_DONE, an error or a reset.
  int Step() {
    if (Handle == nullptr) return SQLITE_DONE;  // nothing to run
    if (!FRunning)
      Start();
    else if (Bounded)
      if (const TStop Why = FRun.Due(); Why != TStop::None) RaiseStopped(Why, FRun.LimitMs);  // between rows
    TSQLiteDatabase& Db = *Database;
    Db.Running.store(Bounded ? &FRun : nullptr, std::memory_order_relaxed);
    FRun.Stopped = TStop::None;
    const int Code = f_sqlite3_step(Handle);
    Db.Running.store(nullptr, std::memory_order_relaxed);
    if (Code == SQLITE_ROW) return Code;
    if (Code != SQLITE_DONE) Fail();
    Finish();
    return Code;
  }

  // Makes a statement that is the whole of its text ready to run again; false when it
  // cannot be kept (the caller then finalizes it).
  bool Reset() noexcept {
    if (!Whole || Database->Shortcuts.Reset == nullptr) return false;
    (void)Database->Shortcuts.Reset(Handle);  // repeats the last run's error, raised already
    Finish();
    return true;
  }

  void BindText(int Index, const std::string& Text) {
    sqlite3* Db = Database->Handle;
    const auto BindUtf8 = Database->Shortcuts.BindText;
    if (BindUtf8 != nullptr && Text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max() / 2) &&
        IsPlainUtf8(Text.data(), Text.size()))
      return Check(Db, BindUtf8(Handle, Index, Text.data(), static_cast<int>(Text.size()),
                                reinterpret_cast<Tsqlite3_destructor>(SQLITE_TRANSIENT)));
    std::u16string Wide = Sys::Utf8ToUtf16(Text);
    // SQLite takes a leading U+FEFF or U+FFFE of UTF-16 text for a byte-order mark: it would
    // drop it (and for U+FFFE swap the bytes of the rest). A mark of our own goes first.
    if (!Wide.empty() && (Wide.front() == u'\uFEFF' || Wide.front() == u'\uFFFE')) Wide.insert(Wide.begin(), u'\uFEFF');
    Sys::Assert(Wide.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max() / 2), "parameter too large");
    Check(Db, f_sqlite3_bind_text16(Handle, Index, Wide.data(), static_cast<int>(Wide.size() * 2),
                                    reinterpret_cast<Tsqlite3_destructor>(SQLITE_TRANSIENT)));
  }

  void BindValue(int Index, const Sys::Variant& V) {
    sqlite3* Db = Database->Handle;
    if (V.IsNull() || V.IsEmpty()) return Check(Db, f_sqlite3_bind_null(Handle, Index));
    if (V.IsArray()) {
      const Sys::TBytes Bytes = V.AsBytes();
      Sys::Assert(Bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()), "parameter too large");
      // SQLite binds NULL for a null pointer, which an empty vector may hand out: an empty
      // array stays an empty blob, as on the other databases.
      static const std::uint8_t NoBytes = 0;
      return Check(Db, f_sqlite3_bind_blob(Handle, Index, Bytes.empty() ? &NoBytes : Bytes.data(),
                                           static_cast<int>(Bytes.size()),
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
      case Sys::varInt64: return Check(Db, f_sqlite3_bind_int64(Handle, Index, V.AsInt64()));
      case Sys::varSingle:
      case Sys::varDouble:
      case Sys::varCurrency:
      case Sys::varDate: return Check(Db, f_sqlite3_bind_double(Handle, Index, V.AsDouble()));
      case Sys::varSQLTimeStamp: return Check(Db, f_sqlite3_bind_double(Handle, Index, V.AsDateTime().Value));
      case Sys::varString: return BindText(Index, *V.TextPtr());
      default:
        // Decimals and 64-bit unsigned values travel as text, which keeps them exact.
        return BindText(Index, V.AsString());
    }
  }

  // Binds the parameters the SQL uses. A statement run before drops the other values of
  // that run, so that a parameter left out reads NULL as on a fresh statement.
  void Bind(const TDBParams& Params, bool Reused) {
    if (Handle == nullptr) return;
    if (Positions.size() > Params.size()) Positions.resize(Params.size());
    for (std::size_t I = 0; I < Params.size(); ++I) {
      const TDBParam& P = Params[I];
      if (I == Positions.size()) Positions.emplace_back();
      TPosition& Position = Positions[I];
      if (Position.Index < 0 || Position.Name != P.ParamName()) {
        Position.Name = P.ParamName();
        Position.Index = f_sqlite3_bind_parameter_index(Handle, (":" + Position.Name).c_str());
      }
      if (Position.Index == 0) continue;  // the SQL does not use this parameter
      BindValue(Position.Index, P.ParamValue());
    }
    if (!Reused) return;
    for (int I = f_sqlite3_bind_parameter_count(Handle); I > 0; --I)
      if (std::none_of(Positions.begin(), Positions.end(), [I](const TPosition& P) { return P.Index == I; }))
        Check(Database->Handle, f_sqlite3_bind_null(Handle, I));
  }

  // The names of the result columns, read once per compiled form of the statement (SQLite
  // compiles it again after a schema change).
  const std::vector<std::string>& ColumnNames() {
    const int Compiled = TimesCompiled();
    if (NamesCompiled >= 0 && Compiled == NamesCompiled) return Names;
    const int Count = f_sqlite3_column_count(Handle);
    Names.clear();
    Names.reserve(static_cast<std::size_t>(Count));
    for (int I = 0; I < Count; ++I) Names.push_back(FromUtf16z(f_sqlite3_column_name16(Handle, I)));
    NamesCompiled = Compiled;
    return Names;
  }

 private:
  // How often SQLite compiled the statement again; -1 when the library cannot tell.
  int TimesCompiled() const noexcept {
    const auto Status = Database->Shortcuts.StatementStatus;
    return Status != nullptr && Handle != nullptr ? Status(Handle, SQLITE_STMTSTATUS_REPREPARE, 0) : -1;
  }

  // Begins a run: under the connection's stop token and time limit unless it ends a
  // transaction, holding the write gate when it writes. Its time runs from when it has
  // the gate.
  void Start() {
    TSQLiteDatabase& Db = *Database;
    FRun = TRun();
    if (Bounded) {
      if (Db.TransactionLost()) RaiseTransactionLost();
      {
        const std::lock_guard Lock(Db.SettingsLock);
        FRun.Token = Db.StopToken;
        FRun.LimitMs = Db.StatementTimeLimitMs;
      }
      if (FRun.Token.stop_requested()) throw Sys::EOperationCancelled();
    }
    if (Writes) Db.BeginWrite(FRun.Token);
    FWriting = Writes;
    FRunning = true;
    if (FRun.LimitMs != 0) FRun.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FRun.LimitMs);
  }

  // Ends the run, if one is on: a writer lets the gate go.
  void Finish() noexcept {
    if (!FRunning) return;
    FRunning = false;
    if (std::exchange(FWriting, false))
      Database->EndWrite();
    else
      Database->LetGateGo();
  }

  // Raises what made the step fail: the stop or time limit that interrupted it, else
  // SQLite's error. The run ends first.
  [[noreturn]] void Fail() {
    sqlite3* Db = Database->Handle;
    const int Error = f_sqlite3_errcode(Db);
    const TStop Why = FRun.Stopped;
    std::string Message = FromUtf16z(f_sqlite3_errmsg16(Db));
    Finish();
    if (Error == SQLITE_INTERRUPT && Why != TStop::None) RaiseStopped(Why, FRun.LimitMs);
    if (Message.empty()) Message = "SQLite error " + std::to_string(Error);
    throw ESQLiteException(Error, std::move(Message));
  }

  std::vector<std::string> Names;  // of the result columns, when read
  int NamesCompiled = -1;          // TimesCompiled when they were read; -1: read them again
  TRun FRun;                       // the current run, or the last one
  bool FRunning = false;           // stepped since it was compiled or reset, and not done
  bool FWriting = false;           // the current run counts among the connection's writers
};

// Stops the statement being stepped when its run is due to stop; SQLite then fails the
// step with SQLITE_INTERRUPT. Called by SQLite every ProgressCheckSteps steps of the
// virtual machine, on the thread that steps.
int OnProgress(void* Database) noexcept {
  TRun* Run = static_cast<TSQLiteDatabase*>(Database)->Running.load(std::memory_order_relaxed);
  if (Run == nullptr) return 0;
  Run->Stopped = Run->Due();
  return Run->Stopped != TStop::None ? 1 : 0;
}

}  // namespace Detail

namespace {

using Detail::TPrepared;

}  // namespace

Detail::TSQLiteDatabase::~TSQLiteDatabase() {
  Parked.clear();  // a statement left unfinalized would keep the handle from closing
  // Closing rolls back a transaction still open, which may have held the gate.
  if (Handle != nullptr) f_sqlite3_close(Handle);
  if (HoldsGate) Gate->Leave(this);
}

void Detail::TSQLiteDatabase::BeginWrite(const std::stop_token& Stop) {
  if (Gate == nullptr) return;
  {
    const std::lock_guard Lock(WritersLock);
    if (HoldsGate) {
      ++Writers;
      return;
    }
  }
  if (!Gate->Enter(this, WriteWaitMs, Stop))
    throw ESQLiteException(
        SQLITE_BUSY,
        "The database is busy: its other writers kept it for longer than " + std::to_string(WriteWaitMs) + " ms", true);
  const std::lock_guard Lock(WritersLock);
  HoldsGate = true;
  ++Writers;
}

void Detail::TSQLiteDatabase::EndWrite() noexcept {
  if (Gate == nullptr) return;
  const std::lock_guard Lock(WritersLock);
  --Writers;
  LetGateGoLocked();
}

namespace {

// Parks P, a statement of SQL that is reset and ready, with its database; the oldest
// parked one goes when there are too many.
void Park(std::string SQL, std::unique_ptr<TPrepared> P) noexcept {
  // The database may go with the last reference, which P holds: it finalizes what it
  // parked, P included.
  const std::shared_ptr<TSQLiteDatabase> Database = std::move(P->Database);
  std::unique_ptr<TPrepared> Oldest;  // finalized once the lock is let go
  {
    const std::lock_guard Lock(Database->CompiledLock);
    try {
      Database->Parked.emplace_back(std::move(SQL), std::move(P));
    } catch (...) {
      Oldest = std::move(P);  // out of memory: finalized while the database is open
    }
    if (Database->Parked.size() > TSQLiteDatabase::MaxParkedStatements) {
      Oldest = std::move(Database->Parked.front().second);
      Database->Parked.pop_front();
    }
  }
}

// A parked statement of SQL, taken back for Database; nullptr when none is parked.
std::unique_ptr<TPrepared> TakeParked(const std::shared_ptr<TSQLiteDatabase>& Database, std::string_view SQL) {
  const std::lock_guard Lock(Database->CompiledLock);
  auto& Parked = Database->Parked;
  for (auto It = Parked.end(); It != Parked.begin();) {
    --It;
    if (It->first != SQL) continue;
    std::unique_ptr<TPrepared> P = std::move(It->second);
    Parked.erase(It);
    P->Database = Database;
    return P;
  }
  return nullptr;
}

// True when the database keeps its text in UTF-8 for good, so that text columns can be
// read as stored; asked once per connection, once the database has pages.
bool StoresUtf8(const std::shared_ptr<TSQLiteDatabase>& Db) {
  using enum TSQLiteDatabase::TTextEncoding;
  if (Db->Encoding != Unknown || !Db->Shortcuts.CanReadValues()) return Db->Encoding == Utf8;
  try {
    TPrepared Pages(Db, "PRAGMA page_count");
    if (Pages.Step() != SQLITE_ROW || f_sqlite3_column_int64(Pages.Handle, 0) <= 0) return false;
    TPrepared Encoding(Db, "PRAGMA encoding");
    if (Encoding.Step() != SQLITE_ROW) return false;
    Db->Encoding = FromUtf16z(f_sqlite3_column_text16(Encoding.Handle, 0)) == "UTF-8" ? Utf8 : Utf16;
  } catch (const ESQLiteException&) {
    return false;  // a busy database, say: read through UTF-16 this time
  }
  return Db->Encoding == Utf8;
}

// The compiled form of a statement's text between runs; a result set hands it back here
// when it is done with it, and it goes to the connection's parked statements when the
// statement lets go of it. A result set may be let go of on another thread than the one
// that runs its statement: Prepared is taken and kept under the connection's CompiledLock.
struct TStatementCache {
  explicit TStatementCache(std::string_view ASQL) : SQL(ASQL) {}
  TStatementCache(const TStatementCache&) = delete;
  TStatementCache& operator=(const TStatementCache&) = delete;
  ~TStatementCache() {  // nothing else holds the cache any more
    if (Prepared != nullptr) Park(std::move(SQL), std::move(Prepared));
  }

  // The compiled form kept, if any; the cache is left empty.
  [[nodiscard]] std::unique_ptr<TPrepared> Take(TSQLiteDatabase& Database) {
    const std::lock_guard Lock(Database.CompiledLock);
    return std::move(Prepared);
  }
  // Keeps P, a statement of SQL that is reset and ready, unless the cache holds one already
  // (another run returned first): P is handed back then, for the caller to park.
  [[nodiscard]] std::unique_ptr<TPrepared> Keep(std::unique_ptr<TPrepared> P) noexcept {
    const std::lock_guard Lock(P->Database->CompiledLock);
    if (Prepared == nullptr) Prepared = std::move(P);
    return P;
  }

  std::string SQL;
  std::unique_ptr<TPrepared> Prepared;  // reset and ready, or null; see Take and Keep
};

class TSQLiteResultSet final : public IDBResultSet {
 public:
  // Reused: the statement ran before; its columns are read again after the first step,
  // in case a schema change made SQLite compile it anew.
  TSQLiteResultSet(std::unique_ptr<TPrepared> Statement, std::string SQL, std::weak_ptr<TStatementCache> ReturnTo,
                   bool Reused)
      : FStatement(std::move(Statement)),
        FSQL(std::move(SQL)),
        FReturnTo(std::move(ReturnTo)),
        FReused(Reused),
        FUtf8(StoresUtf8(FStatement->Database)),
        FViews(FStatement->Database->Shortcuts.CanReadValues()),
        FNames(&FStatement->ColumnNames()) {}
  ~TSQLiteResultSet() override {
    if (!FStatement->Reset()) return;
    // Back to the statement that ran it; parked when that is gone or another run of it
    // returned first.
    if (const std::shared_ptr<TStatementCache> Cache = FReturnTo.lock())
      FStatement = Cache->Keep(std::move(FStatement));
    if (FStatement != nullptr) Park(std::move(FSQL), std::move(FStatement));
  }
  TSQLiteResultSet(const TSQLiteResultSet&) = delete;
  TSQLiteResultSet& operator=(const TSQLiteResultSet&) = delete;

  using IDBResultSet::GetFieldValue;

  bool Next() override {
    if (FDone) return false;
    FDone = FStatement->Step() == SQLITE_DONE;
    if (FReused) {
      FReused = false;
      FNames = &FStatement->ColumnNames();
    }
    return !FDone;
  }
  int FieldCount() const override { return static_cast<int>(FNames->size()); }
  std::string FieldName(int Index) const override {
    CheckIndex(Index);
    return (*FNames)[static_cast<std::size_t>(Index)];
  }
  int FieldIndex(std::string_view Name) const override {
    for (std::size_t I = 0; I < FNames->size(); ++I)
      if (Sys::SameText((*FNames)[I], Name)) return static_cast<int>(I);
    return -1;
  }
  TDBFieldInfo FieldInfo(int Index) const override {
    CheckIndex(Index);
    const auto Decltype = FStatement->Database->Shortcuts.ColumnDecltype;
    if (Decltype == nullptr) return {};
    const char* Declared = Decltype(FStatement->Handle, Index);
    return Declared != nullptr ? SQLiteDeclaredFieldInfo(Declared) : TDBFieldInfo{};
  }
  TDBFieldView GetFieldView(int Index) const override {
    CheckIndex(Index);
    return FViews ? ReadView(Index) : TDBFieldView();
  }
  // A value of SQLite's own stays valid until the row moves, whatever else is read.
  void GetFieldViews(std::span<const int> Indexes, std::span<TDBFieldView> Views) const override {
    Sys::Assert(Views.size() == Indexes.size(), "a view for every column asked for");
    for (const int Index : Indexes) CheckIndex(Index);
    if (!FViews) {
      std::fill(Views.begin(), Views.end(), TDBFieldView());
      return;
    }
    for (std::size_t I = 0; I < Indexes.size(); ++I) Views[I] = ReadView(Indexes[I]);
  }
  Sys::Variant GetFieldValue(int Index) const override {
    const TDBFieldView View = GetFieldView(Index);
    switch (View.Kind) {
      case TDBFieldView::TKind::Null: return Sys::Null();
      case TDBFieldView::TKind::Integer: return Sys::Variant(View.Integer);
      case TDBFieldView::TKind::Float: return Sys::Variant(View.Float);
      case TDBFieldView::TKind::Text: return Sys::Variant(std::string(View.Text));
      case TDBFieldView::TKind::Other: break;
    }
    sqlite3_stmt* S = FStatement->Handle;
    switch (f_sqlite3_column_type(S, Index)) {
      case SQLITE_INTEGER: return Sys::Variant(f_sqlite3_column_int64(S, Index));
      case SQLITE_FLOAT: return Sys::Variant(f_sqlite3_column_double(S, Index));
      case SQLITE_TEXT: return Sys::Variant(ReadUtf16Text(Index));
      case SQLITE_BLOB: return ReadBlob(Index);
      default: return Sys::Null();
    }
  }

 private:
  [[gnu::always_inline]] TDBFieldView ReadView(int Index) const {
    const TSQLiteShortcuts& Call = FStatement->Database->Shortcuts;
    sqlite3_value* V = Call.ColumnValue(FStatement->Handle, Index);
    switch (Call.ValueType(V)) {
      case SQLITE_INTEGER: return TDBFieldView::OfInteger(Call.ValueInt64(V));
      case SQLITE_FLOAT: return TDBFieldView::OfFloat(Call.ValueDouble(V));
      case SQLITE_NULL: return TDBFieldView::OfNull();
      case SQLITE_TEXT:
        if (FUtf8) {
          const auto* Data = reinterpret_cast<const char*>(Call.ValueText(V));  // before the size
          const auto Bytes = static_cast<std::size_t>(Call.ValueBytes(V));
          if (Data != nullptr && IsPlainUtf8(Data, Bytes)) return TDBFieldView::OfText(std::string_view(Data, Bytes));
        }
        return {};  // through UTF-16
      default: return {};
    }
  }

  std::string ReadUtf16Text(int Index) const {
    sqlite3_stmt* S = FStatement->Handle;
    const void* Text = f_sqlite3_column_text16(S, Index);  // before the size, as the library asks
    const int Bytes = f_sqlite3_column_bytes16(S, Index);
    return FromUtf16(Text, static_cast<std::size_t>(Bytes) / 2);
  }

  Sys::Variant ReadBlob(int Index) const {
    sqlite3_stmt* S = FStatement->Handle;
    const auto* Data = static_cast<const std::uint8_t*>(f_sqlite3_column_blob(S, Index));
    // For a blob the UTF-16 size call reports the stored byte count without converting.
    const int Size = f_sqlite3_column_bytes16(S, Index);
    return Sys::Variant(std::span<const std::uint8_t>(Data, Data ? static_cast<std::size_t>(Size) : 0));
  }

  void CheckIndex(int Index) const {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FNames->size())
      throw Sys::EArgumentOutOfRangeException("Field index " + std::to_string(Index) + " out of range");
  }

  std::unique_ptr<TPrepared> FStatement;
  std::string FSQL;                          // its text, for parking it once the statement is gone
  std::weak_ptr<TStatementCache> FReturnTo;  // the statement that ran it, while it lives
  bool FReused;
  bool FUtf8;                              // text columns may be read as stored
  bool FViews;                             // the library has what GetFieldView reads with
  const std::vector<std::string>* FNames;  // column names, by index (the statement's)
  bool FDone = false;
};

class TSQLiteStatement final : public IDBDatasetStatement {
 public:
  explicit TSQLiteStatement(std::shared_ptr<TSQLiteDatabase> Database) : FDatabase(std::move(Database)) {}

  void SetSqlText(std::string_view SQL) override {
    if (SQL == FSQL) return;
    FSQL = SQL;
    FCache = std::make_shared<TStatementCache>(FSQL);  // result sets of the old text keep theirs
  }
  void SetParameters(const TDBParams& Params) override { FParams = Params; }

  // Runs every statement of the text in turn (a script of DDL, for instance); the rows
  // changed by the last one.
  std::int64_t ExecuteStatement() override {
    if (std::unique_ptr<TPrepared> P = Compiled()) return RunAndKeep(std::move(P), true);
    const std::u16string Text = Sys::Utf8ToUtf16(FSQL);
    std::u16string_view Rest = Text;
    std::int64_t Changes = 0;
    while (!Rest.empty()) {
      std::size_t Used = 0;
      auto P = std::make_unique<TPrepared>(FDatabase, Rest, &Used);
      if (P->Whole && Rest.size() == Text.size()) return RunAndKeep(std::move(P), false);
      Rest.remove_prefix(std::min(Used, Rest.size()));
      if (P->Handle == nullptr) {
        if (Used == 0) break;
        continue;  // blanks or comments
      }
      P->Bind(FParams, false);
      while (P->Step() == SQLITE_ROW) {
      }
      Changes = f_sqlite3_changes(FDatabase->Handle);
    }
    return Changes;
  }

  std::shared_ptr<IDBResultSet> ExecuteQuery() override {
    std::unique_ptr<TPrepared> P = Compiled();
    const bool Reused = P != nullptr;
    if (!Reused) P = std::make_unique<TPrepared>(FDatabase, FSQL);
    P->Bind(FParams, Reused);
    return std::make_shared<TSQLiteResultSet>(std::move(P), FSQL, FCache, Reused);
  }

  std::shared_ptr<IDBResultSet> ResultDataset() override { return ExecuteQuery(); }

 private:
  // The text compiled before and ready to run again: this statement's own, else one the
  // connection parked; nullptr when there is none.
  std::unique_ptr<TPrepared> Compiled() {
    if (std::unique_ptr<TPrepared> Own = FCache->Take(*FDatabase)) return Own;
    return TakeParked(FDatabase, FSQL);
  }

  // Runs a statement that is the whole text and keeps it for the next run.
  std::int64_t RunAndKeep(std::unique_ptr<TPrepared> P, bool Reused) {
    P->Bind(FParams, Reused);
    while (P->Step() == SQLITE_ROW) {
    }
    const std::int64_t Changes = f_sqlite3_changes(FDatabase->Handle);
    if (P->Reset())
      if (std::unique_ptr<TPrepared> Spare = FCache->Keep(std::move(P))) Park(FSQL, std::move(Spare));
    return Changes;
  }

  std::shared_ptr<TSQLiteDatabase> FDatabase;
  std::string FSQL;
  TDBParams FParams;
  std::shared_ptr<TStatementCache> FCache = std::make_shared<TStatementCache>(std::string_view());
};

void ExecuteSQL(const std::shared_ptr<TSQLiteDatabase>& Database, std::string_view SQL, bool Bounded = true) {
  TPrepared P(Database, SQL);
  P.Bounded = Bounded;
  while (P.Step() == SQLITE_ROW) {
  }
}

// Runs SQL that ends a transaction without committing it: neither a stop nor a time limit
// may keep it from running.
void ExecuteUnbounded(const std::shared_ptr<TSQLiteDatabase>& Database, std::string_view SQL) {
  ExecuteSQL(Database, SQL, false);
}

// The outermost transaction begun here takes the write lock at once (BEGIN IMMEDIATE):
// a transaction that read first and then wrote could only fail when another connection of
// the file got there before, while one that waits for the lock runs after it. It waits for
// the write gate of the process first, and then (SQLite's busy time-out) for other programs.
// Inside an open transaction, however it was begun, it is a savepoint, so a transaction may
// be begun whether or not one is open on the connection.
class TSQLiteTransaction final : public IDBTransaction {
 public:
  explicit TSQLiteTransaction(std::shared_ptr<TSQLiteDatabase> Database) : FDatabase(std::move(Database)) {
    if (FDatabase->TransactionLost()) RaiseTransactionLost();
    if (FDatabase->Open == 0) BeginOutermost();
    if (!FOutermost) {
      FName = "corvane_sp" + std::to_string(++FDatabase->Savepoints);
      ExecuteSQL(FDatabase, "SAVEPOINT " + FName);
    }
    ++FDatabase->Open;
  }
  ~TSQLiteTransaction() override {
    if (FDatabase == nullptr) return;
    try {
      Rollback();
    } catch (...) {  // a destructor never fails; the open transaction ends with the handle
    }
  }
  void Commit() override {
    const bool Lost = FDatabase != nullptr && FDatabase->TransactionLost();
    const std::shared_ptr<TSQLiteDatabase> Database = Ended();
    const TWriteEnd End(*Database, FOutermost);
    if (Lost) RaiseTransactionLost();
    if (!FOutermost) {
      ExecuteSQL(Database, "RELEASE SAVEPOINT " + FName);
      return;
    }
    try {
      ExecuteSQL(Database, "COMMIT");
    } catch (...) {
      try {
        Undo(Database);  // a failed commit leaves nothing half done
      } catch (...) {    // the commit's failure is the one to tell
      }
      throw;
    }
  }
  void Rollback() override {
    const std::shared_ptr<TSQLiteDatabase> Database = Ended();
    const TWriteEnd End(*Database, FOutermost);
    Undo(Database);
  }

 private:
  // Ends the outermost transaction's hold of the write gate when it ends, however it ends.
  class TWriteEnd {
   public:
    TWriteEnd(TSQLiteDatabase& Database, bool Outermost) noexcept : FDatabase(Outermost ? &Database : nullptr) {}
    ~TWriteEnd() {
      if (FDatabase != nullptr) FDatabase->EndWrite();
    }
    TWriteEnd(const TWriteEnd&) = delete;
    TWriteEnd& operator=(const TWriteEnd&) = delete;

   private:
    TSQLiteDatabase* FDatabase;  // null: not the outermost
  };

  void BeginOutermost() {
    const auto Autocommit = FDatabase->Shortcuts.GetAutocommit;
    if (Autocommit != nullptr && Autocommit(FDatabase->Handle) == 0) return;  // begun by SQL of the caller's: nest
    FDatabase->BeginWrite(FDatabase->CurrentStopToken());
    try {
      ExecuteSQL(FDatabase, "BEGIN IMMEDIATE");
      FOutermost = true;
    } catch (const ESQLiteException& E) {
      FDatabase->EndWrite();
      if (E.ErrorCode() != SQLITE_ERROR) throw;  // busy past the time-out, say
      // A transaction begun by SQL of the caller's, where the library cannot tell: nest in it.
    } catch (...) {
      FDatabase->EndWrite();
      throw;
    }
  }

  // The database, taken out: the transaction counts as ended even when ending it fails.
  std::shared_ptr<TSQLiteDatabase> Ended() {
    if (FDatabase == nullptr) throw ETransactionNotOpen();
    --FDatabase->Open;
    return std::exchange(FDatabase, nullptr);
  }
  void Undo(const std::shared_ptr<TSQLiteDatabase>& Database) const {
    if (Database->NoTransaction()) return;  // SQLite rolled it back already
    if (FOutermost) {
      ExecuteUnbounded(Database, "ROLLBACK");
      return;
    }
    ExecuteUnbounded(Database, "ROLLBACK TO SAVEPOINT " + FName);
    ExecuteUnbounded(Database, "RELEASE SAVEPOINT " + FName);
  }
  std::shared_ptr<TSQLiteDatabase> FDatabase;  // null once ended
  bool FOutermost = false;                     // began the transaction itself
  std::string FName;                           // the savepoint's, unique on its connection
};

// The numbers between the parentheses of a declared type: "(10, 2)" gives 10 and 2.
void DeclaredArguments(std::string_view Text, std::int32_t& First, std::int32_t& Second) {
  First = Second = 0;
  const std::size_t Open = Text.find('(');
  if (Open == std::string_view::npos) return;
  std::int32_t* Target = &First;
  for (std::size_t I = Open + 1; I < Text.size() && Text[I] != ')'; ++I) {
    const char C = Text[I];
    if (C == ',') {
      if (Target == &Second) return;
      Target = &Second;
    } else if (C >= '0' && C <= '9') {
      if (*Target > 100000000) {  // no column is declared that wide
        First = Second = 0;
        return;
      }
      *Target = *Target * 10 + (C - '0');
    }
  }
}

}  // namespace

TDBFieldInfo SQLiteDeclaredFieldInfo(std::string_view DeclaredType) {
  const std::string Upper = Sys::UpperCase(DeclaredType);
  const std::string_view Name = Sys::Trim(std::string_view(Upper).substr(0, Upper.find('(')));
  const auto Contains = [&](std::string_view Part) { return Name.find(Part) != std::string_view::npos; };
  const auto OneOf = [&](std::initializer_list<std::string_view> Names) {
    return std::find(Names.begin(), Names.end(), Name) != Names.end();
  };
  TDBFieldInfo Info;
  std::int32_t First, Second;
  DeclaredArguments(Upper, First, Second);
  // Names with a meaning of their own first; then SQLite's own affinity rules, in its order.
  if (OneOf({"BOOLEAN", "BOOL", "BIT"})) {
    Info.DataType = Sys::ftBoolean;
  } else if (Name == "DATE") {
    Info.DataType = Sys::ftDate;
  } else if (Name == "TIME") {
    Info.DataType = Sys::ftTime;
  } else if (OneOf({"DATETIME", "TIMESTAMP"})) {
    Info.DataType = Sys::ftDateTime;
  } else if (OneOf({"DECIMAL", "NUMERIC", "NUMBER", "MONEY", "CURRENCY"})) {
    Info.DataType = Sys::ftFMTBcd;
    Info.Precision = First;
    Info.Size = Second;
  } else if (OneOf({"GUID", "UUID", "UNIQUEIDENTIFIER"})) {
    Info.DataType = Sys::ftGuid;
    Info.Size = 38;
  } else if (Contains("INT")) {
    Info.DataType = Sys::ftLargeint;  // SQLite keeps every integer in 64 bits
  } else if (Contains("CHAR") || Contains("CLOB") || Contains("TEXT")) {
    // A text without a declared length stays a string of size 0, not a memo: an empty
    // memo would travel as null, and empty texts are not null.
    Info.DataType = Sys::ftWideString;
    Info.Size = First;
  } else if (Contains("BLOB") || OneOf({"BINARY", "VARBINARY", "BYTEA", "IMAGE"})) {
    Info.DataType = Sys::ftBlob;
  } else if (Contains("REAL") || Contains("FLOA") || Contains("DOUB")) {
    Info.DataType = Sys::ftFloat;
  }
  // Any other name (or none) holds whatever is stored: the values have to tell.
  return Info;
}

TSQLiteConnection::TSQLiteConnection(std::string DatabaseFile, TSQLiteSettings Settings)
    : FDatabaseFile(std::move(DatabaseFile)), FSettings(Settings) {}

TSQLiteConnection::~TSQLiteConnection() = default;

namespace {

// How many steps of SQLite's virtual machine a statement runs between two looks at its
// stop token and deadline: some microseconds.
constexpr int ProgressCheckSteps = 1000;

// The write gate of the file Db has open, shared by every connection of the process to
// it, whatever the name it was opened by; null for a database without a file, or a
// library that cannot tell what a gate needs.
std::shared_ptr<Detail::TWriteGate> WriteGateOf(const TSQLiteDatabase& Db) {
  if (!Db.Shortcuts.CanGate()) return nullptr;
  const char* File = Db.Shortcuts.DatabaseFileName(Db.Handle, "main");
  struct stat Status;
  if (File == nullptr || *File == '\0' || ::stat(File, &Status) != 0) return nullptr;
  using TFileId = std::pair<dev_t, ino_t>;
  static std::mutex Lock;
  static std::map<TFileId, std::weak_ptr<Detail::TWriteGate>> Gates;  // of the files with connections
  const std::lock_guard Guard(Lock);
  std::weak_ptr<Detail::TWriteGate>& Slot = Gates[TFileId(Status.st_dev, Status.st_ino)];
  if (std::shared_ptr<Detail::TWriteGate> Gate = Slot.lock()) return Gate;
  std::erase_if(Gates, [](const auto& Entry) { return Entry.second.expired(); });  // files no longer open
  auto Gate = std::make_shared<Detail::TWriteGate>();
  Gates[TFileId(Status.st_dev, Status.st_ino)] = Gate;
  return Gate;
}

std::int64_t PageCount(const std::shared_ptr<TSQLiteDatabase>& Db) {
  TPrepared Pages(Db, "PRAGMA page_count");
  return Pages.Step() == SQLITE_ROW ? f_sqlite3_column_int64(Pages.Handle, 0) : 0;
}

// Switches the file to write-ahead logging as Journal asks. A database without a file
// (in memory, temporary) keeps its own journal.
void SetJournal(const std::shared_ptr<TSQLiteDatabase>& Db, TSQLiteJournal Journal) {
  if (Journal == TSQLiteJournal::AsFound || Db->Shortcuts.DatabaseFileName == nullptr) return;
  const char* File = Db->Shortcuts.DatabaseFileName(Db->Handle, "main");
  if (File == nullptr || *File == '\0') return;
  if (Journal == TSQLiteJournal::NewFiles && PageCount(Db) > 0) return;  // made before, maybe by another program
  ExecuteSQL(Db, "PRAGMA journal_mode = WAL");
}

}  // namespace

void TSQLiteConnection::Connect() {
  if (FDatabase != nullptr) return;
  if (!LoadSQLiteLibrary()) throw ESQLiteLibraryNotLoaded(SQLiteLibraryPath());
  auto Db = std::make_shared<TSQLiteDatabase>();
  Db->Shortcuts = LookUpShortcuts();
  Db->StopToken = FStopToken;
  Db->StatementTimeLimitMs = FSettings.StatementTimeLimitMs;
  Db->WriteWaitMs = FSettings.WriteWaitMs;
  const std::u16string Name = Sys::Utf8ToUtf16(FDatabaseFile);
  const int Code = f_sqlite3_open16(Name.c_str(), &Db->Handle);
  if (Code != SQLITE_OK) RaiseError(Db->Handle, Code);  // Db closes the handle it may have got
  if (Db->Shortcuts.ProgressHandler != nullptr)
    Db->Shortcuts.ProgressHandler(Db->Handle, ProgressCheckSteps, &Detail::OnProgress, Db.get());
  // Another program writing to the file makes this one wait, not fail at once.
  ExecuteSQL(Db, "PRAGMA busy_timeout = " + std::to_string(FSettings.BusyTimeoutMs));
  // Opened through the UTF-16 interface, a new database would store its text in UTF-16:
  // twice the size, and byte lengths unlike those of the other databases. A database that
  // has pages already keeps the encoding it was made with.
  ExecuteSQL(Db, "PRAGMA encoding = 'UTF-8'");
  // SQLite checks the references that tables declare only when each connection asks.
  ExecuteSQL(Db, "PRAGMA foreign_keys = ON");
  SetJournal(Db, FSettings.Journal);
  Db->Gate = WriteGateOf(*Db);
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

void TSQLiteConnection::SetStopToken(std::stop_token Token) {
  FStopToken = Token;
  if (FDatabase == nullptr) return;
  const std::lock_guard Lock(FDatabase->SettingsLock);
  FDatabase->StopToken = std::move(Token);
}

void TSQLiteConnection::SetStatementTimeLimit(std::uint32_t LimitMs) {
  FSettings.StatementTimeLimitMs = LimitMs;
  if (FDatabase == nullptr) return;
  const std::lock_guard Lock(FDatabase->SettingsLock);
  FDatabase->StatementTimeLimitMs = LimitMs;
}

std::int64_t TSQLiteConnection::LastInsertId() const {
  if (FDatabase == nullptr) throw EConnectionNotOpen();
  return f_sqlite3_last_insert_rowid(FDatabase->Handle);
}

std::shared_ptr<IDBConnection> TSQLiteConnectionFactory::NewConnection() {
  return std::make_shared<TSQLiteConnection>(FDatabaseFile, FSettings);
}

}  // namespace Corvane
