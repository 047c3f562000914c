#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace Detail {

struct TPostgreSQLSession {
  PGconn* Conn = nullptr;
  std::uint64_t Savepoints = 0;  // savepoints begun, for their names
  explicit TPostgreSQLSession(PGconn* AConn) : Conn(AConn) {}
  ~TPostgreSQLSession() { PQfinish(Conn); }
  TPostgreSQLSession(const TPostgreSQLSession&) = delete;
  TPostgreSQLSession& operator=(const TPostgreSQLSession&) = delete;
};

}  // namespace Detail

namespace {

using Detail::TPostgreSQLSession;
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

[[noreturn]] void RaiseFromResult(const PGresult* Result, PGconn* Conn) {
  const char* State = Result != nullptr ? PQresultErrorField(Result, PG_DIAG_SQLSTATE) : nullptr;
  std::string Message = Result != nullptr ? PQresultErrorMessage(Result) : PQerrorMessage(Conn);
  while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' ')) Message.pop_back();
  throw EPostgreSQLException(State != nullptr ? State : "", Message);
}

TResultPtr Check(PGresult* Raw, PGconn* Conn) {
  TResultPtr Result(Raw, &PQclear);
  const ExecStatusType Status = Raw != nullptr ? PQresultStatus(Raw) : PGRES_FATAL_ERROR;
  if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK) RaiseFromResult(Raw, Conn);
  return Result;
}

void ExecSimple(TPostgreSQLSession& Session, const char* Sql) { Check(PQexec(Session.Conn, Sql), Session.Conn); }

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

class TPostgreSQLResultSet final : public IDBResultSet {
 public:
  explicit TPostgreSQLResultSet(TResultPtr Result) : FResult(std::move(Result)) {}

  bool Next() override { return ++FRow < PQntuples(FResult.get()); }
  int FieldCount() const override { return PQnfields(FResult.get()); }
  std::string FieldName(int Index) const override { return PQfname(FResult.get(), CheckedIndex(Index)); }
  int FieldIndex(std::string_view Name) const override {
    for (int I = 0; I < FieldCount(); ++I)
      if (Sys::SameText(PQfname(FResult.get(), I), Name)) return I;
    return -1;
  }
  TDBFieldInfo FieldInfo(int Index) const override {
    const int Column = CheckedIndex(Index);
    return FieldInfoOf(PQftype(FResult.get(), Column), PQfmod(FResult.get(), Column));
  }
  Sys::Variant GetFieldValue(int Index) const override {
    Sys::Assert(FRow >= 0 && FRow < PQntuples(FResult.get()), "No current row");
    const int Column = CheckedIndex(Index);
    if (PQgetisnull(FResult.get(), FRow, Column)) return Sys::Variant::Null();
    const std::string_view Text(PQgetvalue(FResult.get(), FRow, Column),
                                static_cast<size_t>(PQgetlength(FResult.get(), FRow, Column)));
    return FromWire(Text, PQftype(FResult.get(), Column));
  }

 private:
  int CheckedIndex(int Index) const {
    if (Index < 0 || Index >= FieldCount())
      throw Sys::EArgumentOutOfRangeException(Sys::Format("Field index %d out of range", Index));
    return Index;
  }

  TResultPtr FResult;
  int FRow = -1;  // before the first row
};

class TPostgreSQLStatement final : public IDBDatasetStatement {
 public:
  explicit TPostgreSQLStatement(std::shared_ptr<TPostgreSQLSession> Session) : FSession(std::move(Session)) {}

  void SetSqlText(std::string_view SQL) override { FCommand = TranslateNamedParams(SQL); }
  void SetParameters(const TDBParams& Params) override { FParams = Params; }
  int64_t ExecuteStatement() override {
    TResultPtr Result = Execute();
    const char* Tuples = PQcmdTuples(Result.get());
    return Tuples[0] != '\0' ? ParseNumber<int64_t>(Tuples) : 0;
  }
  std::shared_ptr<IDBResultSet> ExecuteQuery() override { return std::make_shared<TPostgreSQLResultSet>(Execute()); }
  std::shared_ptr<IDBResultSet> ResultDataset() override { return ExecuteQuery(); }

 private:
  TResultPtr Execute() {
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
    std::vector<Oid> Types;
    std::vector<const char*> Texts;
    std::vector<int> Lengths, Formats;
    for (const TWireValue& Value : Values) {
      Types.push_back(Value.Type);
      Texts.push_back(Value.IsNull ? nullptr : Value.Text.c_str());
      Lengths.push_back(static_cast<int>(Value.Text.size()));
      Formats.push_back(Value.Binary ? 1 : 0);
    }
    PGconn* Conn = FSession->Conn;
    return Check(PQexecParams(Conn, FCommand.Sql.c_str(), static_cast<int>(Values.size()), Types.data(), Texts.data(),
                              Lengths.data(), Formats.data(), 0),
                 Conn);
  }

  std::shared_ptr<TPostgreSQLSession> FSession;
  TPostgreSQLCommandText FCommand;
  TDBParams FParams;
};

// A transaction, or inside one (however it was begun) a savepoint of it: rolling that back
// undoes its own work and leaves the enclosing transaction usable, even after an error.
class TPostgreSQLTransaction final : public IDBTransaction {
 public:
  explicit TPostgreSQLTransaction(std::shared_ptr<TPostgreSQLSession> Session) : FSession(std::move(Session)) {
    if (PQtransactionStatus(FSession->Conn) != PQTRANS_IDLE)
      FSavepoint = "corvane_sp" + std::to_string(++FSession->Savepoints);
    ExecSimple(*FSession, FSavepoint.empty() ? "BEGIN" : ("SAVEPOINT " + FSavepoint).c_str());
  }
  ~TPostgreSQLTransaction() override {
    if (!FOpen) return;
    // Destructors do not throw: a failed rollback leaves the server to abort the work.
    PQclear(PQexec(FSession->Conn, RollbackSql().c_str()));
  }
  void Commit() override { End(FSavepoint.empty() ? "COMMIT" : "RELEASE SAVEPOINT " + FSavepoint); }
  void Rollback() override { End(RollbackSql()); }

 private:
  [[nodiscard]] std::string RollbackSql() const {
    return FSavepoint.empty() ? "ROLLBACK"
                              : "ROLLBACK TO SAVEPOINT " + FSavepoint + "; RELEASE SAVEPOINT " + FSavepoint;
  }
  void End(const std::string& Sql) {
    if (!FOpen) throw ETransactionNotOpen();
    FOpen = false;
    ExecSimple(*FSession, Sql.c_str());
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
  PGconn* Conn = PQconnectdb(FConnectionString.c_str());
  if (Conn == nullptr) throw EPostgreSQLException("", "Out of memory while connecting to PostgreSQL");
  auto Session = std::make_shared<TPostgreSQLSession>(Conn);
  if (PQstatus(Conn) != CONNECTION_OK) RaiseFromResult(nullptr, Conn);
  // Text values are UTF-8 on both sides, and dates are written as ISO text.
  ExecSimple(*Session, "SET client_encoding TO 'UTF8'; SET DateStyle TO 'ISO, YMD'");
  FSession = std::move(Session);
}

void TPostgreSQLConnection::Disconnect() { FSession.reset(); }

// libpq marks the connection bad once it notices the server gone (a failed statement).
bool TPostgreSQLConnection::IsConnected() const {
  return FSession != nullptr && PQstatus(FSession->Conn) == CONNECTION_OK;
}

std::shared_ptr<IDBStatement> TPostgreSQLConnection::CreateStatement() {
  if (!FSession) throw EConnectionNotOpen();
  return std::make_shared<TPostgreSQLStatement>(FSession);
}

std::shared_ptr<IDBTransaction> TPostgreSQLConnection::BeginTransaction() {
  if (!FSession) throw EConnectionNotOpen();
  return std::make_shared<TPostgreSQLTransaction>(FSession);
}

std::shared_ptr<IDBConnection> TPostgreSQLConnectionFactory::NewConnection() {
  return std::make_shared<TPostgreSQLConnection>(FConnectionString);
}

}  // namespace Corvane
