#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Text.h"

namespace Corvane {

bool EPostgreSQLException::IsUnavailable() const noexcept {
  return FSqlState.starts_with("08") || FSqlState == "57P01" || FSqlState == "57P02" || FSqlState == "57P03" ||
         FSqlState == "57014" || FSqlState == "55P03";
}

namespace {

using TResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Type OIDs of the built-in types the driver converts (pg_type.h).
constexpr Oid BoolOid = 16, ByteaOid = 17, NameOid = 19, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, OidOid = 26,
              Float4Oid = 700, Float8Oid = 701, BpCharOid = 1042, VarCharOid = 1043, DateOid = 1082, TimeOid = 1083,
              TimestampOid = 1114, TimestampTzOid = 1184, NumericOid = 1700, UuidOid = 2950;
// The type modifier of a sized text is its length plus this header.
constexpr int VarHeaderSize = 4;

bool IsNameStart(char C) noexcept { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsNameChar(char C) noexcept { return IsNameStart(C) || (C >= '0' && C <= '9'); }

// End of the literal or quoted identifier that opens at Pos with Quote; Escapes: a
// backslash escapes the next character (E'...' strings). A doubled quote stays inside.
size_t SkipQuoted(std::string_view Sql, size_t Pos, char Quote, bool Escapes) {
  for (size_t I = Pos + 1; I < Sql.size(); ++I) {
    if (Escapes && Sql[I] == '\\') {
      ++I;
    } else if (Sql[I] == Quote) {
      if (I + 1 < Sql.size() && Sql[I + 1] == Quote) {
        ++I;
        continue;
      }
      return I + 1;
    }
  }
  return Sql.size();
}

// End of the block comment opening at Pos; block comments nest in PostgreSQL.
size_t SkipBlockComment(std::string_view Sql, size_t Pos) {
  int Depth = 0;
  for (size_t I = Pos; I + 1 < Sql.size(); ++I) {
    if (Sql[I] == '/' && Sql[I + 1] == '*') {
      ++Depth;
      ++I;
    } else if (Sql[I] == '*' && Sql[I + 1] == '/') {
      ++I;
      if (--Depth == 0) return I + 1;
    }
  }
  return Sql.size();
}

// The "$tag$" that opens a dollar-quoted body at Pos, or nothing ("$1" is a parameter).
std::optional<std::string_view> DollarTag(std::string_view Sql, size_t Pos) {
  size_t I = Pos + 1;
  if (I < Sql.size() && Sql[I] != '$' && !IsNameStart(Sql[I])) return std::nullopt;
  while (I < Sql.size() && Sql[I] != '$') {
    if (!IsNameChar(Sql[I])) return std::nullopt;
    ++I;
  }
  if (I >= Sql.size()) return std::nullopt;
  return Sql.substr(Pos, I - Pos + 1);
}

// One parameter value in the form libpq sends it.
struct TWireValue {
  bool IsNull = false;
  bool Binary = false;
  Oid Type = 0;  // 0: the server infers the type from the statement
  std::string Text;
};

std::string DateTimeText(const Sys::Variant& Value, Sys::TFieldType Type) {
  const double Serial = Value.AsDateTime();
  if (Type == Sys::ftDate) return Sys::FormatDateTime("yyyy-mm-dd", Serial);
  if (Type == Sys::ftTime) return Sys::FormatDateTime("hh:nn:ss.zzz", Serial);
  return Sys::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Serial);
}

TWireValue ToWire(const TDBParam& Param) {
  const Sys::Variant& Value = Param.ParamValue();
  TWireValue Wire;
  if (Value.IsNull() || Value.IsEmpty()) {
    Wire.IsNull = true;
    return Wire;
  }
  Sys::TFieldType Type = Param.ParamType();
  if (Type == Sys::ftUnknown) {
    // Untyped parameters are sent by the kind of their value.
    const Sys::TVarType Kind = Value.VarType();
    if (Kind == (Sys::varArray | Sys::varByte))
      Type = Sys::ftBlob;
    else if (Kind == Sys::varBoolean)
      Type = Sys::ftBoolean;
    else if (Kind == Sys::varDate)
      Type = Sys::ftDateTime;
    else if (Sys::VarIsFloat(Value))
      Type = Sys::ftFloat;
  }
  switch (Type) {
    case Sys::ftBoolean:
      Wire.Text = Value.AsBoolean() ? "t" : "f";
      Wire.Type = BoolOid;
      break;
    case Sys::ftFloat:
    case Sys::ftExtended:
    case Sys::ftSingle: Wire.Text = Sys::FloatToStrInvariant(Value.AsDouble(), 17); break;
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime:
    case Sys::ftTimeStamp: Wire.Text = DateTimeText(Value, Type); break;
    case Sys::ftLargeint:
      // A parameter of no stated type takes the type of what it is compared with: a 64-bit
      // value compared with a 32-bit column would be refused as out of range.
      Wire.Text = Value.AsString();
      Wire.Type = Int8Oid;
      break;
    case Sys::ftGuid:
      Wire.Text = Value.IsArray() ? Sys::TGUID::FromBytes(Value.AsBytes()).ToStringNoBraces() : Value.AsString();
      Wire.Type = UuidOid;
      break;
    case Sys::ftBlob:
    case Sys::ftBytes:
    case Sys::ftVarBytes:
    case Sys::ftGraphic: {
      const Sys::TBytes Bytes = Value.AsBytes();
      Wire.Text.assign(Bytes.begin(), Bytes.end());
      Wire.Binary = true;
      Wire.Type = ByteaOid;
      break;
    }
    default: Wire.Text = Value.AsString();
  }
  // Text parameters travel as C strings, and the server's text types cannot hold U+0000
  // anyway: a value with one would arrive cut short, so it is refused instead.
  if (!Wire.Binary && Wire.Text.find('\0') != std::string::npos)
    throw EPostgreSQLException("22021", Sys::Format("Parameter \"%s\" holds the character U+0000, which PostgreSQL "
                                                    "text cannot store",
                                                    Param.ParamName()));
  return Wire;
}

// "\x0a1b..." (the server's default bytea output) to bytes.
Sys::TBytes DecodeBytea(std::string_view Text) {
  Sys::TBytes Bytes;
  if (!Text.starts_with("\\x")) throw EPostgreSQLException("", "Unsupported bytea text form");
  Text.remove_prefix(2);
  Bytes.reserve(Text.size() / 2);
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    const int High = Sys::HexDigitValue(Text[I]), Low = Sys::HexDigitValue(Text[I + 1]);
    if (High < 0 || Low < 0) throw EPostgreSQLException("", "Invalid bytea text");
    Bytes.push_back(static_cast<uint8_t>(High * 16 + Low));
  }
  return Bytes;
}

template <class T>
T ParseNumber(std::string_view Text) {
  T Value{};
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size())
    throw Sys::EConvertError(Sys::Format("\"%s\" is not a valid number", Text));
  return Value;
}

int Digits(std::string_view Text, size_t Pos, size_t Count) { return ParseNumber<int>(Text.substr(Pos, Count)); }

// "hh:mm:ss[.ffffff]" at Pos to a day fraction.
double ParseTimeOfDay(std::string_view Text, size_t Pos) {
  double Seconds = Digits(Text, Pos, 2) * 3600.0 + Digits(Text, Pos + 3, 2) * 60.0 + Digits(Text, Pos + 6, 2);
  size_t End = Pos + 8;
  if (End < Text.size() && Text[End] == '.') {
    size_t FracEnd = End + 1;
    while (FracEnd < Text.size() && Text[FracEnd] >= '0' && Text[FracEnd] <= '9') ++FracEnd;
    Seconds += ParseNumber<double>(Text.substr(End, FracEnd - End));
  }
  return Seconds / Sys::SecsPerDay;
}

double ParseDate(std::string_view Text) {
  return Sys::EncodeDate(Digits(Text, 0, 4), Digits(Text, 5, 2), Digits(Text, 8, 2));
}

// The text of one result column converted by its type.
Sys::Variant FromWire(std::string_view Text, Oid Type) {
  switch (Type) {
    case BoolOid: return Sys::Variant(Text == "t");
    case Int2Oid:
    case Int4Oid: return Sys::Variant(ParseNumber<int32_t>(Text));
    case Int8Oid:
    case OidOid: return Sys::Variant(ParseNumber<int64_t>(Text));
    case Float4Oid:
    case Float8Oid: return Sys::Variant(ParseNumber<double>(Text));
    case NumericOid: return Sys::Variant(Sys::TBcd::Parse(Text));
    case DateOid: return Sys::Variant(Sys::TDate(ParseDate(Text)));
    case TimeOid: return Sys::Variant(Sys::TTime(ParseTimeOfDay(Text, 0)));
    case TimestampOid:
    case TimestampTzOid: {
      // Time-zone suffixes of timestamptz are dropped: the value is read in session time.
      // Before 1899-12-30 the serial holds the time of day as a fraction below the day.
      const double Day = ParseDate(Text);
      const double Time = ParseTimeOfDay(Text, 11);
      return Sys::Variant(Sys::TDateTime(Day < 0 ? Day - Time : Day + Time));
    }
    case ByteaOid: return Sys::Variant(DecodeBytea(Text));
    case UuidOid: return Sys::Variant("{" + Sys::UpperCase(Text) + "}");
    default: return Sys::Variant(std::string(Text));
  }
}

// The column type of a result column from its type and type modifier. The field types
// follow the values FromWire gives: float4 reads as a double, so it is ftFloat too.
TDBFieldInfo FieldInfoOf(Oid Type, int Modifier) {
  TDBFieldInfo Info;
  const int Declared = Modifier >= VarHeaderSize ? Modifier - VarHeaderSize : 0;
  switch (Type) {
    case BoolOid: Info.DataType = Sys::ftBoolean; break;
    case Int2Oid: Info.DataType = Sys::ftSmallint; break;
    case Int4Oid: Info.DataType = Sys::ftInteger; break;
    case Int8Oid:
    case OidOid: Info.DataType = Sys::ftLargeint; break;
    case Float4Oid:
    case Float8Oid: Info.DataType = Sys::ftFloat; break;
    case NumericOid:
      Info.DataType = Sys::ftFMTBcd;
      Info.Precision = (Declared >> 16) & 0xFFFF;
      Info.Size = Declared & 0xFFFF;
      break;
    case DateOid: Info.DataType = Sys::ftDate; break;
    case TimeOid: Info.DataType = Sys::ftTime; break;
    case TimestampOid:
    case TimestampTzOid: Info.DataType = Sys::ftDateTime; break;
    case ByteaOid: Info.DataType = Sys::ftBlob; break;
    case UuidOid:
      Info.DataType = Sys::ftGuid;
      Info.Size = 38;
      break;
    case NameOid:
      Info.DataType = Sys::ftWideString;
      Info.Size = 63;
      break;
    case BpCharOid:
      Info.DataType = Sys::ftFixedWideChar;
      Info.Size = Declared;
      break;
    default:
      // varchar, text and every type read as its text; size 0 where no length is declared.
      // Not a memo: an empty memo travels as null, and empty texts are not null.
      Info.DataType = Sys::ftWideString;
      Info.Size = Type == VarCharOid ? Declared : 0;
  }
  return Info;
}

}  // namespace

namespace Detail {

using TClock = std::chrono::steady_clock;

// After the time limit the server should have ended a statement itself; the driver waits
// this much longer before it takes the server for frozen and gives the session up.
constexpr std::chrono::milliseconds AnswerGrace(5000);
// After a cancel sent for a stop request, the server has this long to end the statement
// before the session is given up.
constexpr std::chrono::milliseconds CancelGrace(2000);
// Meanwhile the cancel is sent again this often: the server drops one that comes before it
// reads the statement's last message (while it parses or plans a large one).
constexpr std::chrono::milliseconds CancelRepeat(250);
// An idle session's socket is read at most this often in one look for a closed session.
constexpr int MaxIdleReads = 8;

// A pipe that wakes a session's waits: the stop callback writes a byte into it. Both ends
// are non-blocking and closed on exec.
class TWakePipe {
 public:
  TWakePipe() {
    int Ends[2];
    if (::pipe(Ends) != 0)
      throw EPostgreSQLException("", Sys::Format("Cannot create a pipe: %s", std::strerror(errno)));
    FRead = Ends[0];
    FWrite = Ends[1];
    for (const int End : Ends) {
      (void)::fcntl(End, F_SETFL, ::fcntl(End, F_GETFL) | O_NONBLOCK);
      (void)::fcntl(End, F_SETFD, FD_CLOEXEC);
    }
  }
  ~TWakePipe() {
    ::close(FRead);
    ::close(FWrite);
  }
  TWakePipe(const TWakePipe&) = delete;
  TWakePipe& operator=(const TWakePipe&) = delete;

  [[nodiscard]] int ReadEnd() const noexcept { return FRead; }
  void Signal() const noexcept {
    const char Byte = 1;
    while (::write(FWrite, &Byte, 1) < 0 && errno == EINTR) {
    }
  }
  void Drain() const noexcept {
    char Bytes[64];
    while (::read(FRead, Bytes, sizeof Bytes) > 0) {
    }
  }

 private:
  int FRead = -1;
  int FWrite = -1;
};

// Runs on the thread that requests the stop (a host's network thread): it only wakes the
// session's wait, which sends the cancel itself, so that the requester never waits on
// the database server.
struct TWakeOnStop {
  const TWakePipe* Pipe;
  void operator()() const noexcept { Pipe->Signal(); }
};

// Whitespace runs with line breaks become one blank: libpq's connection messages span
// lines, a log entry should not.
std::string OneLine(std::string_view Text) {
  std::string Line;
  Line.reserve(Text.size());
  bool Blank = false;
  for (const char C : Text) {
    if (C == '\n' || C == '\r' || C == '\t' || C == ' ') {
      Blank = true;
      continue;
    }
    if (Blank && !Line.empty()) Line += ' ';
    Blank = false;
    Line += C;
  }
  return Line;
}

std::string TrimmedMessage(const char* Text) {
  std::string Message = Text != nullptr ? Text : "";
  while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' ')) Message.pop_back();
  return Message;
}

class TPostgreSQLResultSet;

// The open libpq connection (non-blocking) and the command in flight on it. Shared by the
// connection, its statements, transactions and result sets; used by one thread at a time,
// except that the stop callback writes into the wake pipe from any thread.
struct TPostgreSQLSession {
  enum class TWait : std::uint8_t { Ready, Stopped, TimedOut };

  PGconn* Conn = nullptr;
  std::uint64_t Savepoints = 0;               // savepoints begun, for their names
  std::int32_t StatementTimeoutMs = 0;        // the session's limit as the server applies it; 0: none
  bool Broken = false;                        // given up: the server did not answer within the bounds
  bool Ending = false;                        // the server said, unasked, that it ends the session
  TPostgreSQLResultSet* Streaming = nullptr;  // the query whose rows are still read; borrowed
  bool Abandoned = false;                     // a query is in flight whose rows nobody reads

  explicit TPostgreSQLSession(std::stop_token Token) { SetStopToken(std::move(Token)); }
  ~TPostgreSQLSession() {
    FOnStop.reset();
    if (Conn != nullptr) PQfinish(Conn);
  }
  TPostgreSQLSession(const TPostgreSQLSession&) = delete;
  TPostgreSQLSession& operator=(const TPostgreSQLSession&) = delete;

  void SetStopToken(std::stop_token Token) {
    FOnStop.reset();
    FWake.Drain();
    FToken = std::move(Token);
    if (FToken.stop_possible()) FOnStop.emplace(FToken, TWakeOnStop{&FWake});
  }

  void Open(const std::string& ConnectionString, std::int32_t DefaultTimeoutSec);
  void Prepare(std::int32_t StatementTimeoutMs);
  [[nodiscard]] bool IsAlive();

  // Before a command: refuses it on a session given up or (when Interruptible) after a
  // stop request, and frees the session of an earlier query's rows.
  void BeginCommand(bool Interruptible);
  void SendSimple(const std::string& Sql);
  void SendParams(const TPostgreSQLCommandText& Command, const std::vector<TWireValue>& Values, bool RowByRow);
  // The next result of the command in flight, null after its last. Raises only when it
  // gives the session up: Sys::EOperationCancelled after a stop request the server did not
  // act on in time, EPostgreSQLException 57014 when the server did not answer in time.
  [[nodiscard]] TResultPtr NextResult();
  // Reads the command's results to their end; the last one, or the first failure raised.
  TResultPtr Finish();
  // The error of Result (or of the connection) as the exception it stands for.
  [[noreturn]] void Raise(const PGresult* Result) const;
  // Ends the abandoned query: it is cancelled unless it has already ended.
  void Discard();
  // The command in flight may be stopped, and a stop was asked for.
  [[nodiscard]] bool StopRequested() const noexcept { return FCommand.Interruptible && FToken.stop_requested(); }
  // Reads what has arrived of the command in flight without waiting; true when its last
  // result was among it (or the connection is lost: nothing more will come).
  bool EndedWithoutWaiting() noexcept;

 private:
  // The command in flight.
  struct TCommand {
    TClock::time_point Deadline = TClock::time_point::max();        // the server must have answered by then
    bool Interruptible = false;                                     // a stop request cancels it
    bool CancelSent = false;                                        // the server was asked to cancel it
    bool ForStop = false;                                           // ... because of a stop request
    TClock::time_point CancelDeadline = TClock::time_point::max();  // the cancel must have acted by then
    TClock::time_point CancelAgain = TClock::time_point::max();     // when it is sent again
  };

  [[nodiscard]] TWait WaitFor(int Events, TClock::time_point Deadline, bool WatchStop);
  [[nodiscard]] TClock::time_point WaitDeadline(TClock::time_point WaitStart) const;
  [[noreturn]] void GiveUp();
  [[noreturn]] void RaiseFromConnection(std::string_view Doing) const;
  void Flush();
  void SendCancel() noexcept;

  // Notices come here: a FATAL one an idle session receives is the server's farewell (a
  // restart, a terminated backend), which may come a moment before the socket closes.
  static void OnNotice(void* Session, const PGresult* Notice) noexcept;

  TCommand FCommand;
  TWakePipe FWake;
  PQnoticeReceiver FPassNotice = nullptr;  // libpq's own receiver, which prints the notice
  std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> FCancel{nullptr, &PQfreeCancel};
  std::stop_token FToken;
  std::optional<std::stop_callback<TWakeOnStop>> FOnStop;  // destroyed before the pipe it writes into
};

// The rows of one query, read from the session as Next asks for them. Rows read ahead
// (when another command needed the session) wait in FRows; an error met while reading
// ahead waits in FError until the reader reaches it.
class TPostgreSQLResultSet final : public IDBResultSet {
 public:
  explicit TPostgreSQLResultSet(std::shared_ptr<TPostgreSQLSession> Session) : FSession(std::move(Session)) {}
  ~TPostgreSQLResultSet() override {
    if (FEnded || FSession->Streaming != this) return;
    FSession->Streaming = nullptr;
    if (FSession->StopRequested()) {
      // Given up because its work was stopped (its client left): cancelled now, since no
      // next command may come soon, and a server blocked on sending rows acts on a cancel
      // only once they are read.
      try {
        FSession->Discard();
      } catch (...) {
        // The server did not end it in time: the session is given up.
      }
      return;
    }
    // Most often the reader took the one row it wanted and the rest has arrived; when the
    // query still runs, the next command cancels it.
    FSession->Abandoned = !FSession->EndedWithoutWaiting();
  }
  TPostgreSQLResultSet(const TPostgreSQLResultSet&) = delete;
  TPostgreSQLResultSet& operator=(const TPostgreSQLResultSet&) = delete;

  // Called right after the query was sent: waits for its first row (or its end), so that
  // a failing query raises here.
  void Start() {
    FSession->Streaming = this;
    while (!FShape && !FEnded) ReadOne();
    if (!FShape) {
      if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
      throw EPostgreSQLException("", "The query gave no result");
    }
  }
  // Reads every remaining row into this result set and frees the session.
  void ReadAhead() {
    while (!FEnded) ReadOne();
  }

  bool Next() override {
    FRow.reset();
    while (FRows.empty() && !FEnded) ReadOne();
    if (!FRows.empty()) {
      FRow = std::move(FRows.front());
      FRows.pop_front();
      return true;
    }
    if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
    return false;
  }
  int FieldCount() const override { return PQnfields(FShape.get()); }
  std::string FieldName(int Index) const override { return PQfname(FShape.get(), CheckedIndex(Index)); }
  int FieldIndex(std::string_view Name) const override {
    for (int I = 0; I < FieldCount(); ++I)
      if (Sys::SameText(PQfname(FShape.get(), I), Name)) return I;
    return -1;
  }
  TDBFieldInfo FieldInfo(int Index) const override {
    const int Column = CheckedIndex(Index);
    return FieldInfoOf(PQftype(FShape.get(), Column), PQfmod(FShape.get(), Column));
  }
  Sys::Variant GetFieldValue(int Index) const override {
    Sys::Assert(FRow != nullptr, "No current row");
    const int Column = CheckedIndex(Index);
    if (PQgetisnull(FRow.get(), 0, Column)) return Sys::Variant::Null();
    const std::string_view Text(PQgetvalue(FRow.get(), 0, Column),
                                static_cast<size_t>(PQgetlength(FRow.get(), 0, Column)));
    return FromWire(Text, PQftype(FShape.get(), Column));
  }

 private:
  int CheckedIndex(int Index) const {
    if (Index < 0 || Index >= FieldCount())
      throw Sys::EArgumentOutOfRangeException(Sys::Format("Field index %d out of range", Index));
    return Index;
  }

  // Takes the query's next result from the session: a row, its end, or its error.
  void ReadOne() {
    TResultPtr Result(nullptr, &PQclear);
    try {
      Result = FSession->NextResult();
    } catch (...) {
      FError = std::current_exception();
      End();
      return;
    }
    if (!Result) {
      End();
      return;
    }
    const ExecStatusType Status = PQresultStatus(Result.get());
    if (Status != PGRES_SINGLE_TUPLE && Status != PGRES_TUPLES_OK && Status != PGRES_COMMAND_OK) {
      try {
        FSession->Raise(Result.get());
      } catch (...) {
        if (!FError) FError = std::current_exception();
      }
      return;  // the result after an error is the end
    }
    if (!FShape) {
      FShape.reset(PQcopyResult(Result.get(), PG_COPYRES_ATTRS));
      if (!FShape) throw EPostgreSQLException("", "Out of memory while reading a PostgreSQL result");
    }
    if (Status == PGRES_SINGLE_TUPLE) FRows.push_back(std::move(Result));
  }
  void End() {
    FEnded = true;
    if (FSession->Streaming == this) FSession->Streaming = nullptr;
  }

  std::shared_ptr<TPostgreSQLSession> FSession;
  TResultPtr FShape{nullptr, &PQclear};  // the columns, without rows
  TResultPtr FRow{nullptr, &PQclear};    // the current row; null before the first and after the last
  std::deque<TResultPtr> FRows;          // rows read but not yet reached by Next
  std::exception_ptr FError;             // the failure that follows the rows read
  bool FEnded = false;                   // the session has given the query's last result
};

// ---- The session ----

void TPostgreSQLSession::Open(const std::string& ConnectionString, std::int32_t DefaultTimeoutSec) {
  if (FToken.stop_requested()) throw Sys::EOperationCancelled();
  char* ParseError = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> Options(
      PQconninfoParse(ConnectionString.c_str(), &ParseError), &PQconninfoFree);
  if (!Options) {
    const std::string Why = ParseError != nullptr ? OneLine(ParseError) : "out of memory";
    PQfreemem(ParseError);
    throw EPostgreSQLException("", "Invalid PostgreSQL connection string: " + Why);
  }
  std::vector<const char*> Keys, Values;
  bool HasTimeout = std::getenv("PGCONNECT_TIMEOUT") != nullptr;
  for (const PQconninfoOption* Option = Options.get(); Option->keyword != nullptr; ++Option) {
    if (Option->val == nullptr) continue;
    HasTimeout = HasTimeout || std::string_view(Option->keyword) == "connect_timeout";
    Keys.push_back(Option->keyword);
    Values.push_back(Option->val);
  }
  const std::string DefaultTimeout = std::to_string(DefaultTimeoutSec);
  if (!HasTimeout && DefaultTimeoutSec > 0) {
    Keys.push_back("connect_timeout");
    Values.push_back(DefaultTimeout.c_str());
  }
  Keys.push_back(nullptr);
  Values.push_back(nullptr);
  Conn = PQconnectStartParams(Keys.data(), Values.data(), 0);
  if (Conn == nullptr) throw EPostgreSQLException("", "Out of memory while connecting to PostgreSQL");

  // libpq's own connect_timeout bounds only its blocking connect: the same bound, for the
  // whole attempt, is kept here.
  std::int32_t TimeoutSec = 0;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> Effective(PQconninfo(Conn), &PQconninfoFree);
  for (const PQconninfoOption* Option = Effective.get(); Option != nullptr && Option->keyword != nullptr; ++Option)
    if (std::string_view(Option->keyword) == "connect_timeout" && Option->val != nullptr)
      TimeoutSec = std::atoi(Option->val);
  if (TimeoutSec == 1) TimeoutSec = 2;  // libpq's minimum
  FCommand = TCommand();
  FCommand.Interruptible = true;
  if (TimeoutSec > 0) FCommand.Deadline = TClock::now() + std::chrono::seconds(TimeoutSec);

  PostgresPollingStatusType Status = PGRES_POLLING_WRITING;
  while (Status != PGRES_POLLING_OK) {
    if (Status == PGRES_POLLING_FAILED || PQstatus(Conn) == CONNECTION_BAD) RaiseFromConnection("Cannot connect to");
    switch (WaitFor(Status == PGRES_POLLING_READING ? POLLIN : POLLOUT, FCommand.Deadline, true)) {
      case TWait::Ready: break;
      case TWait::Stopped: throw Sys::EOperationCancelled();
      case TWait::TimedOut:
        throw EPostgreSQLException(
            "08001", Sys::Format("Cannot connect to PostgreSQL at %s:%s: no answer within %d s (connect_timeout)",
                                 PQhost(Conn) != nullptr ? PQhost(Conn) : "",
                                 PQport(Conn) != nullptr ? PQport(Conn) : "", TimeoutSec));
    }
    Status = PQconnectPoll(Conn);
  }
  if (PQsetnonblocking(Conn, 1) != 0) RaiseFromConnection("Cannot use");
  FCancel.reset(PQgetCancel(Conn));
  FPassNotice = PQsetNoticeReceiver(Conn, &TPostgreSQLSession::OnNotice, this);
}

void TPostgreSQLSession::OnNotice(void* Session, const PGresult* Notice) noexcept {
  auto* Self = static_cast<TPostgreSQLSession*>(Session);
  const char* Severity = PQresultErrorField(Notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (Severity != nullptr && (std::strcmp(Severity, "FATAL") == 0 || std::strcmp(Severity, "PANIC") == 0))
    Self->Ending = true;
  if (Self->FPassNotice != nullptr) Self->FPassNotice(nullptr, Notice);
}

void TPostgreSQLSession::Prepare(std::int32_t DefaultStatementTimeoutMs) {
  // Text values are UTF-8 on both sides, and dates are written as ISO text. A session
  // without a statement time limit of its own gets the driver's; the limit in force is
  // read back for the driver's own wait. The server's JIT is off unless someone chose it
  // (string options, role, database, server file): while it compiles a large statement,
  // for seconds, neither a cancel nor the time limit acts.
  std::string Sql =
      "SET client_encoding TO 'UTF8'; SET DateStyle TO 'ISO, YMD'; "
      "SELECT set_config('jit', 'off', false) FROM pg_settings WHERE name = 'jit' AND "
      "source = 'default'; ";
  if (DefaultStatementTimeoutMs > 0)
    Sql += "SELECT set_config('statement_timeout', '" + std::to_string(DefaultStatementTimeoutMs) +
           "', false) WHERE current_setting('statement_timeout') = '0'; ";
  Sql += "SELECT setting FROM pg_settings WHERE name = 'statement_timeout'";
  const TClock::time_point ConnectDeadline = FCommand.Deadline;
  BeginCommand(true);
  if (ConnectDeadline != TClock::time_point::max())
    FCommand.Deadline = std::max(ConnectDeadline, TClock::now() + AnswerGrace);
  SendSimple(Sql);
  const TResultPtr Limit = Finish();
  if (Limit && PQntuples(Limit.get()) == 1) StatementTimeoutMs = std::atoi(PQgetvalue(Limit.get(), 0, 0));
}

bool TPostgreSQLSession::IsAlive() {
  if (Broken || Ending || PQstatus(Conn) != CONNECTION_OK) return false;
  // While a query's rows are on their way, there is nothing to learn from the socket.
  if (Abandoned && EndedWithoutWaiting()) Abandoned = false;
  if (Streaming != nullptr || Abandoned || PQtransactionStatus(Conn) == PQTRANS_ACTIVE) return true;
  // An idle session hears from the server only in notices or in its farewell before it
  // closes the connection (a restart, a terminated backend): read what is there, and see
  // whether the connection has ended.
  for (int I = 0; I < MaxIdleReads; ++I) {
    pollfd Socket{PQsocket(Conn), POLLIN, 0};
    if (::poll(&Socket, 1, 0) <= 0) break;
    if (PQconsumeInput(Conn) == 0) return false;
    (void)PQisBusy(Conn);  // hands what came to the notice receiver
  }
  return !Ending && PQstatus(Conn) == CONNECTION_OK;
}

void TPostgreSQLSession::BeginCommand(bool Interruptible) {
  if (Broken)
    throw EPostgreSQLException("08006", "The PostgreSQL session was given up after its server stopped answering");
  if (Ending) throw EPostgreSQLException("08006", "Lost the connection to PostgreSQL: the server ended the session");
  if (Interruptible && FToken.stop_requested()) throw Sys::EOperationCancelled();
  if (Streaming != nullptr) Streaming->ReadAhead();
  if (Abandoned) Discard();
  FCommand = TCommand();
  FCommand.Interruptible = Interruptible;
  if (StatementTimeoutMs > 0)
    FCommand.Deadline = TClock::now() + std::chrono::milliseconds(StatementTimeoutMs) + AnswerGrace;
}

void TPostgreSQLSession::SendSimple(const std::string& Sql) {
  if (PQsendQuery(Conn, Sql.c_str()) == 0) RaiseFromConnection("Cannot send a statement to");
  Flush();
}

void TPostgreSQLSession::SendParams(const TPostgreSQLCommandText& Command, const std::vector<TWireValue>& Values,
                                    bool RowByRow) {
  std::vector<Oid> Types;
  std::vector<const char*> Texts;
  std::vector<int> Lengths, Formats;
  for (const TWireValue& Value : Values) {
    Types.push_back(Value.Type);
    Texts.push_back(Value.IsNull ? nullptr : Value.Text.c_str());
    Lengths.push_back(static_cast<int>(Value.Text.size()));
    Formats.push_back(Value.Binary ? 1 : 0);
  }
  if (PQsendQueryParams(Conn, Command.Sql.c_str(), static_cast<int>(Values.size()), Types.data(), Texts.data(),
                        Lengths.data(), Formats.data(), 0) == 0)
    RaiseFromConnection("Cannot send a statement to");
  // Must follow the send at once, before anything is read.
  if (RowByRow && PQsetSingleRowMode(Conn) == 0) {
    Broken = true;
    throw EPostgreSQLException("", "PostgreSQL refused to give the rows one by one");
  }
  Flush();
}

// In non-blocking mode a large statement leaves the send buffer in parts; the server's
// answers are read meanwhile, as libpq asks, so that neither side waits for the other.
void TPostgreSQLSession::Flush() {
  for (;;) {
    const int Left = PQflush(Conn);
    if (Left == 0) return;
    if (Left < 0) RaiseFromConnection("Lost the connection to");
    switch (WaitFor(POLLIN | POLLOUT, FCommand.Deadline, FCommand.Interruptible)) {
      case TWait::Ready:
        if (PQconsumeInput(Conn) == 0) RaiseFromConnection("Lost the connection to");
        break;
      case TWait::Stopped:
        // Part of the statement is out: the session cannot be used for another.
        Broken = true;
        throw Sys::EOperationCancelled();
      case TWait::TimedOut: GiveUp();
    }
  }
}

TResultPtr TPostgreSQLSession::NextResult() {
  const TClock::time_point WaitStart = TClock::now();
  while (PQisBusy(Conn) != 0) {
    const bool WatchStop = FCommand.Interruptible && !FCommand.CancelSent;
    switch (WaitFor(POLLIN, WaitDeadline(WaitStart), WatchStop)) {
      case TWait::Ready:
        // A lost connection ends the wait: libpq then gives the failure as a result.
        (void)PQconsumeInput(Conn);
        break;
      case TWait::Stopped:
        SendCancel();
        FCommand.ForStop = true;
        break;
      case TWait::TimedOut:
        if (!FCommand.CancelSent || TClock::now() >= FCommand.CancelDeadline) GiveUp();
        SendCancel();
    }
  }
  return TResultPtr(PQgetResult(Conn), &PQclear);
}

TResultPtr TPostgreSQLSession::Finish() {
  TResultPtr Last(nullptr, &PQclear), Failed(nullptr, &PQclear);
  while (TResultPtr Result = NextResult()) {
    const ExecStatusType Status = PQresultStatus(Result.get());
    if (Status == PGRES_COMMAND_OK || Status == PGRES_TUPLES_OK || Status == PGRES_EMPTY_QUERY)
      Last = std::move(Result);
    else if (!Failed)
      Failed = std::move(Result);
  }
  if (Failed) Raise(Failed.get());
  return Last;
}

void TPostgreSQLSession::Discard() {
  Abandoned = false;
  if (EndedWithoutWaiting()) return;
  SendCancel();
  while (NextResult()) {  // what still comes is dropped
  }
}

bool TPostgreSQLSession::EndedWithoutWaiting() noexcept {
  if (PQconsumeInput(Conn) == 0) return true;  // lost: nothing more will come
  while (PQisBusy(Conn) == 0) {
    TResultPtr Result(PQgetResult(Conn), &PQclear);
    if (!Result) return true;
  }
  return false;
}

void TPostgreSQLSession::Raise(const PGresult* Result) const {
  const char* State = Result != nullptr ? PQresultErrorField(Result, PG_DIAG_SQLSTATE) : nullptr;
  std::string SqlState = State != nullptr ? State : "";
  if (SqlState.empty() && PQstatus(Conn) == CONNECTION_BAD) SqlState = "08006";
  if (SqlState == "57014" && FCommand.ForStop) throw Sys::EOperationCancelled();
  std::string Message = TrimmedMessage(Result != nullptr ? PQresultErrorMessage(Result) : PQerrorMessage(Conn));
  if (SqlState.starts_with("08") || SqlState.starts_with("57P0"))
    Message = "Lost the connection to PostgreSQL: " + OneLine(Message);
  throw EPostgreSQLException(SqlState, Message);
}

void TPostgreSQLSession::RaiseFromConnection(std::string_view Doing) const {
  const bool Lost = PQstatus(Conn) == CONNECTION_BAD;
  throw EPostgreSQLException(Lost ? (Doing.starts_with("Cannot connect") ? "08001" : "08006") : "",
                             std::string(Doing) + " PostgreSQL: " + OneLine(TrimmedMessage(PQerrorMessage(Conn))));
}

void TPostgreSQLSession::GiveUp() {
  Broken = true;
  if (FCommand.ForStop) throw Sys::EOperationCancelled();
  throw EPostgreSQLException(
      "57014", Sys::Format("No answer from the PostgreSQL server within %d ms past the statement time limit of %d ms; "
                           "the session is given up",
                           static_cast<int>(AnswerGrace.count()), StatementTimeoutMs));
}

TClock::time_point TPostgreSQLSession::WaitDeadline(TClock::time_point WaitStart) const {
  if (FCommand.CancelSent) return std::min(FCommand.CancelDeadline, FCommand.CancelAgain);
  if (FCommand.Deadline == TClock::time_point::max()) return FCommand.Deadline;
  // A reader that took its time between rows still gives the server the grace to answer.
  return std::max(FCommand.Deadline, WaitStart + AnswerGrace);
}

TPostgreSQLSession::TWait TPostgreSQLSession::WaitFor(int Events, TClock::time_point Deadline, bool WatchStop) {
  for (;;) {
    if (WatchStop && FToken.stop_requested()) return TWait::Stopped;
    int TimeoutMs = -1;
    if (Deadline != TClock::time_point::max()) {
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      if (Left <= 0) return TWait::TimedOut;
      TimeoutMs = static_cast<int>(std::min<std::int64_t>(Left, std::numeric_limits<int>::max()));
    }
    pollfd Fds[2] = {{PQsocket(Conn), static_cast<short>(Events), 0}, {FWake.ReadEnd(), POLLIN, 0}};
    const int Ready = ::poll(Fds, WatchStop ? 2 : 1, TimeoutMs);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready < 0) return TWait::Ready;  // libpq meets the failure itself
    if (WatchStop && Fds[1].revents != 0) FWake.Drain();
    if (Fds[0].revents != 0) return TWait::Ready;
  }
}

// PQcancel opens a connection of its own to the server; it blocks this thread, not the one
// that asked for the stop. A failed cancel leaves the wait to its deadline; the first one
// sets that deadline, the others (sent while no answer came) keep it.
void TPostgreSQLSession::SendCancel() noexcept {
  const TClock::time_point Now = TClock::now();
  if (!FCommand.CancelSent) FCommand.CancelDeadline = Now + CancelGrace;
  FCommand.CancelSent = true;
  FCommand.CancelAgain = Now + CancelRepeat;
  if (!FCancel) return;
  char Error[256];
  (void)PQcancel(FCancel.get(), Error, static_cast<int>(sizeof Error));
}

}  // namespace Detail

namespace {

using Detail::TPostgreSQLResultSet;
using Detail::TPostgreSQLSession;

class TPostgreSQLStatement final : public IDBDatasetStatement {
 public:
  explicit TPostgreSQLStatement(std::shared_ptr<TPostgreSQLSession> Session) : FSession(std::move(Session)) {}

  void SetSqlText(std::string_view SQL) override { FCommand = TranslateNamedParams(SQL); }
  void SetParameters(const TDBParams& Params) override { FParams = Params; }
  int64_t ExecuteStatement() override {
    const std::vector<TWireValue> Values = WireValues();
    FSession->BeginCommand(true);
    FSession->SendParams(FCommand, Values, false);
    const TResultPtr Result = FSession->Finish();
    const char* Tuples = Result ? PQcmdTuples(Result.get()) : "";
    return Tuples[0] != '\0' ? ParseNumber<int64_t>(Tuples) : 0;
  }
  std::shared_ptr<IDBResultSet> ExecuteQuery() override {
    const std::vector<TWireValue> Values = WireValues();
    auto Rows = std::make_shared<TPostgreSQLResultSet>(FSession);
    FSession->BeginCommand(true);
    FSession->SendParams(FCommand, Values, true);
    Rows->Start();
    return Rows;
  }
  std::shared_ptr<IDBResultSet> ResultDataset() override { return ExecuteQuery(); }

 private:
  // The values of the parameters the SQL names, in their order.
  std::vector<TWireValue> WireValues() const {
    std::vector<TWireValue> Values;
    Values.reserve(FCommand.ParamNames.size());
    for (const std::string& Name : FCommand.ParamNames) {
      const TDBParam* Found = nullptr;
      for (const TDBParam& Param : FParams)
        if (Sys::SameText(Param.ParamName(), Name)) {
          Found = &Param;
          break;
        }
      if (Found == nullptr) throw EPostgreSQLParamMissing(Name);
      Values.push_back(ToWire(*Found));
    }
    return Values;
  }

  std::shared_ptr<TPostgreSQLSession> FSession;
  TPostgreSQLCommandText FCommand;
  TDBParams FParams;
};

// A transaction, or inside one (however it was begun) a savepoint of it: rolling that back
// undoes its own work and leaves the enclosing transaction usable, even after an error.
// A stop request refuses a begin or a commit; a rollback runs regardless.
class TPostgreSQLTransaction final : public IDBTransaction {
 public:
  explicit TPostgreSQLTransaction(std::shared_ptr<TPostgreSQLSession> Session) : FSession(std::move(Session)) {
    FSession->BeginCommand(true);
    if (PQtransactionStatus(FSession->Conn) != PQTRANS_IDLE)
      FSavepoint = "corvane_sp" + std::to_string(++FSession->Savepoints);
    FSession->SendSimple(FSavepoint.empty() ? "BEGIN" : "SAVEPOINT " + FSavepoint);
    (void)FSession->Finish();
  }
  ~TPostgreSQLTransaction() override {
    if (!FOpen) return;
    // Destructors do not throw: a failed rollback leaves the server to abort the work.
    try {
      End(RollbackSql(), false);
    } catch (...) {
    }
  }
  void Commit() override { End(FSavepoint.empty() ? "COMMIT" : "RELEASE SAVEPOINT " + FSavepoint, true); }
  void Rollback() override { End(RollbackSql(), false); }

 private:
  [[nodiscard]] std::string RollbackSql() const {
    return FSavepoint.empty() ? "ROLLBACK"
                              : "ROLLBACK TO SAVEPOINT " + FSavepoint + "; RELEASE SAVEPOINT " + FSavepoint;
  }
  void End(const std::string& Sql, bool Interruptible) {
    if (!FOpen) throw ETransactionNotOpen();
    // A commit refused before it was sent leaves the transaction open for the rollback.
    FSession->BeginCommand(Interruptible);
    FOpen = false;
    FSession->SendSimple(Sql);
    (void)FSession->Finish();
  }

  std::shared_ptr<TPostgreSQLSession> FSession;
  std::string FSavepoint;  // empty for a transaction of its own
  bool FOpen = true;
};

}  // namespace

TPostgreSQLCommandText TranslateNamedParams(std::string_view Sql) {
  TPostgreSQLCommandText Result;
  Result.Sql.reserve(Sql.size());
  size_t I = 0;
  auto CopyTo = [&](size_t End) {
    Result.Sql.append(Sql.substr(I, End - I));
    I = End;
  };
  while (I < Sql.size()) {
    const char C = Sql[I];
    const char Next = I + 1 < Sql.size() ? Sql[I + 1] : '\0';
    if (C == '\'') {
      // E'...' strings take backslash escapes.
      const bool Escapes = I > 0 && (Sql[I - 1] == 'E' || Sql[I - 1] == 'e') && (I < 2 || !IsNameChar(Sql[I - 2]));
      CopyTo(SkipQuoted(Sql, I, '\'', Escapes));
    } else if (C == '"') {
      CopyTo(SkipQuoted(Sql, I, '"', false));
    } else if (C == '-' && Next == '-') {
      const size_t End = Sql.find('\n', I);
      CopyTo(End == std::string_view::npos ? Sql.size() : End);
    } else if (C == '/' && Next == '*') {
      CopyTo(SkipBlockComment(Sql, I));
    } else if (C == '$' && (I == 0 || !IsNameChar(Sql[I - 1])) && DollarTag(Sql, I)) {
      const std::string_view Tag = *DollarTag(Sql, I);
      const size_t Close = Sql.find(Tag, I + Tag.size());
      CopyTo(Close == std::string_view::npos ? Sql.size() : Close + Tag.size());
    } else if (C == ':' && Next == ':') {
      CopyTo(I + 2);
    } else if (C == ':' && IsNameStart(Next)) {
      size_t End = I + 1;
      while (End < Sql.size() && IsNameChar(Sql[End])) ++End;
      const std::string_view Name = Sql.substr(I + 1, End - I - 1);
      size_t Number = 0;
      while (Number < Result.ParamNames.size() && !Sys::SameText(Result.ParamNames[Number], Name)) ++Number;
      if (Number == Result.ParamNames.size()) Result.ParamNames.emplace_back(Name);
      Result.Sql += '$' + std::to_string(Number + 1);
      I = End;
    } else {
      Result.Sql += C;
      ++I;
    }
  }
  return Result;
}

TPostgreSQLConnection::TPostgreSQLConnection(std::string ConnectionString)
    : FConnectionString(std::move(ConnectionString)) {}

TPostgreSQLConnection::~TPostgreSQLConnection() = default;

void TPostgreSQLConnection::Connect() {
  if (IsConnected()) return;
  FSession.reset();  // a session the server dropped is not reused
  auto Session = std::make_shared<TPostgreSQLSession>(FStopToken);
  Session->Open(FConnectionString, FConnectTimeoutSec);
  Session->Prepare(FStatementTimeoutMs);
  FSession = std::move(Session);
}

void TPostgreSQLConnection::Disconnect() { FSession.reset(); }

bool TPostgreSQLConnection::IsConnected() const { return FSession != nullptr && FSession->IsAlive(); }

std::shared_ptr<IDBStatement> TPostgreSQLConnection::CreateStatement() {
  if (!FSession) throw EConnectionNotOpen();
  return std::make_shared<TPostgreSQLStatement>(FSession);
}

std::shared_ptr<IDBTransaction> TPostgreSQLConnection::BeginTransaction() {
  if (!FSession) throw EConnectionNotOpen();
  return std::make_shared<TPostgreSQLTransaction>(FSession);
}

void TPostgreSQLConnection::SetStopToken(std::stop_token Token) {
  FStopToken = Token;
  if (FSession) FSession->SetStopToken(std::move(Token));
}

void TPostgreSQLConnection::SetConnectTimeout(std::int32_t Seconds) {
  Sys::Assert(Seconds >= 0, "A connect time-out cannot be negative");
  FConnectTimeoutSec = Seconds;
}

void TPostgreSQLConnection::SetStatementTimeout(std::int32_t Ms) {
  Sys::Assert(Ms >= 0, "A statement time limit cannot be negative");
  FStatementTimeoutMs = Ms;
}

std::shared_ptr<IDBConnection> TPostgreSQLConnectionFactory::NewConnection() {
  auto Connection = std::make_shared<TPostgreSQLConnection>(FConnectionString);
  Connection->SetConnectTimeout(FConnectTimeoutSec);
  Connection->SetStatementTimeout(FStatementTimeoutMs);
  return Connection;
}

}  // namespace Corvane
