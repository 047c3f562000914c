#include "remote/Dalvet.Client.Database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "DalvetTestServer.h"
#include "http/Tavik.NativeHttp.Engine.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Guid.h"
#include "remote/Dalvet.Protocol.h"

using namespace Dalvet;
using Dalvet::Testing::TBackend;
using Dalvet::Testing::TDalvetTestServer;
using Sys::TBytes;
using Sys::Variant;

namespace {

// A table name of this process: test processes may share one PostgreSQL database.
std::string TableName(std::string_view Base) { return std::string(Base) + "_" + std::to_string(::getpid()); }

// The value a provider holds for a field of its current row, decoded by the field's type.
Variant ValueOf(TQDatasetProvider& Provider, std::int32_t Field, Sys::TFieldType Type) {
  if (Provider.IsNull(Field)) return Sys::Null();
  Sys::TBytesStream Bytes;
  Provider.BlobToStream(Field, Bytes);
  return DecodeNative(Type, Bytes.Bytes());
}

// Every row of an open provider.
std::vector<std::vector<Variant>> ReadAll(TQDatasetProvider& Provider, const TQFieldDefs& Defs) {
  std::vector<std::vector<Variant>> Rows;
  for (; !Provider.Eof(); Provider.Next()) {
    std::vector<Variant>& Row = Rows.emplace_back();
    for (std::size_t I = 0; I < Defs.size(); ++I)
      Row.push_back(ValueOf(Provider, static_cast<std::int32_t>(I), Defs[I]->DataType()));
  }
  return Rows;
}

// Every row of a direct query.
std::vector<std::vector<Variant>> ReadDirect(Corvane::IDBConnection& Connection, std::string_view SQL) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(SQL);
  auto Rows = Statement->ExecuteQuery();
  std::vector<std::vector<Variant>> Result;
  while (Rows->Next()) {
    std::vector<Variant>& Row = Result.emplace_back();
    for (int I = 0; I < Rows->FieldCount(); ++I) Row.push_back(Rows->GetFieldValue(I));
  }
  return Result;
}

void ExecDirect(Corvane::IDBConnection& Connection, std::string_view SQL) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(SQL);
  (void)Statement->ExecuteStatement();
}

// Equal as values: numbers across widths, Booleans against 0/1, dates by their serial.
bool SameValue(const Variant& Remote, const Variant& Direct) {
  if (Remote.IsNull() || Direct.IsNull()) return Remote.IsNull() && Direct.IsNull();
  if (Remote.VarType() == Sys::varBoolean) return Remote.AsBoolean() == Direct.AsBoolean();
  if (Remote.VarType() == Sys::varDate) return Remote.AsDateTime().Value == Direct.AsDateTime().Value;
  return Remote == Direct;
}

// The exception message of Action; "" when it raises none.
template <class E = Sys::Exception>
std::string ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "";
}

class DalvetClientTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    if (!FServer.Available()) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    FDB = MakeDatabase();
  }
  void TearDown() override {
    if (!FServer.Available()) return;
    FDB.reset();
    for (const std::string& Table : FTables) ExecDirect(*FServer.Direct(), "DROP TABLE IF EXISTS " + Table);
  }

  std::unique_ptr<TDalvetDatabase> MakeDatabase() {
    auto DB = std::make_unique<TDalvetDatabase>();
    DB->SetServerUri(FServer.Url());
    DB->SetUserName(TDalvetTestServer::UserName);
    DB->SetPassword(TDalvetTestServer::Password);
    return DB;
  }
  // A table of this test, dropped afterwards; SQL names it as %s.
  std::string CreateTable(std::string_view Base, std::string_view Columns) {
    const std::string Name = TableName(Base);
    ExecDirect(*FServer.Direct(), "DROP TABLE IF EXISTS " + Name);
    ExecDirect(*FServer.Direct(), "CREATE TABLE " + Name + " (" + std::string(Columns) + ")");
    FTables.push_back(Name);
    return Name;
  }
  bool IsSQLite() const { return GetParam() == TBackend::SQLite; }

  TDalvetTestServer FServer{GetParam()};
  std::unique_ptr<TDalvetDatabase> FDB;
  std::vector<std::string> FTables;
};

INSTANTIATE_TEST_SUITE_P(Backends, DalvetClientTest, ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         [](const auto& Info) { return std::string(Dalvet::Testing::BackendName(Info.param)); });

// Each column type of the backend, its expected definition, and values that stress it:
// nulls in the first row, empty texts, fractions, large integers, non-ASCII text.
struct TColumnCase {
  const char* Declared;
  Sys::TFieldType Type;
  std::int32_t Size;
  std::int32_t Precision;
  const char* Values[3];  // SQL literals of three rows; the first is NULL for most
};

TEST_P(DalvetClientTest, EveryFieldTypeArrivesAsADirectQueryGivesIt) {
  const std::vector<TColumnCase> SQLiteCases = {
      {"INTEGER", Sys::ftLargeint, 0, 0, {"NULL", "9007199254740993", "-1"}},
      {"REAL", Sys::ftFloat, 0, 0, {"NULL", "0.1", "-2.5e300"}},
      {"NUMERIC(10, 2)", Sys::ftFMTBcd, 2, 10, {"10", "12.5", "NULL"}},
      {"VARCHAR(20)", Sys::ftWideString, 20, 0, {"NULL", "''", "'Grüße €'"}},
      {"TEXT", Sys::ftWideString, 0, 0, {"'x'", "''", "NULL"}},
      {"BLOB", Sys::ftBlob, 0, 0, {"NULL", "X'00FF10'", "X'41'"}},
      {"BOOLEAN", Sys::ftBoolean, 0, 0, {"NULL", "1", "0"}},
      {"DATE", Sys::ftDate, 0, 0, {"NULL", "45000", "'2024-02-29'"}},
      {"TIME", Sys::ftTime, 0, 0, {"NULL", "0.75", "'13:14:15'"}},
      {"DATETIME", Sys::ftDateTime, 0, 0, {"NULL", "45000.5", "'2024-02-29 23:59:58.999'"}},
  };
  const std::vector<TColumnCase> PostgreSQLCases = {
      {"SMALLINT", Sys::ftSmallint, 0, 0, {"NULL", "-32768", "7"}},
      {"INTEGER", Sys::ftInteger, 0, 0, {"NULL", "2147483647", "-1"}},
      {"BIGINT", Sys::ftLargeint, 0, 0, {"NULL", "9007199254740993", "0"}},
      {"REAL", Sys::ftFloat, 0, 0, {"NULL", "1.1", "-3.5"}},
      {"DOUBLE PRECISION", Sys::ftFloat, 0, 0, {"NULL", "0.1", "1e300"}},
      {"NUMERIC(12, 3)", Sys::ftFMTBcd, 3, 12, {"10", "12.5", "-123456789.123"}},
      {"VARCHAR(20)", Sys::ftWideString, 20, 0, {"NULL", "''", "'Grüße €'"}},
      {"TEXT", Sys::ftWideString, 0, 0, {"'x'", "''", "NULL"}},
      {"CHAR(3)", Sys::ftFixedWideChar, 3, 0, {"NULL", "'a'", "'abc'"}},
      {"BYTEA", Sys::ftBlob, 0, 0, {"NULL", "'\\x00ff10'", "'\\x41'"}},
      {"BOOLEAN", Sys::ftBoolean, 0, 0, {"NULL", "TRUE", "FALSE"}},
      {"DATE", Sys::ftDate, 0, 0, {"NULL", "'2024-02-29'", "'1899-12-30'"}},
      {"TIME", Sys::ftTime, 0, 0, {"NULL", "'13:14:15.5'", "'00:00:00'"}},
      {"TIMESTAMP", Sys::ftDateTime, 0, 0, {"NULL", "'2024-02-29 23:59:58.999'", "'1970-01-01 00:00:00'"}},
      {"UUID", Sys::ftGuid, 38, 0, {"NULL", "'0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9'", "NULL"}},
  };
  const auto& Cases = IsSQLite() ? SQLiteCases : PostgreSQLCases;
  std::string Columns, Select;
  std::string Rows[3];
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    const std::string Name = "C" + std::to_string(I);
    Columns += (I ? ", " : "") + Name + " " + Cases[I].Declared;
    Select += (I ? ", " : "") + Name;
    for (int R = 0; R < 3; ++R) Rows[R] += std::string(I ? ", " : "") + Cases[I].Values[R];
  }
  const std::string Table = CreateTable("AllTypes", "ORDERNO INTEGER, " + Columns);
  auto Direct = FServer.Direct();
  for (int R = 0; R < 3; ++R)
    ExecDirect(*Direct, "INSERT INTO " + Table + " VALUES (" + std::to_string(R) + ", " + Rows[R] + ")");
  const std::string SQL = "SELECT " + Select + " FROM " + Table + " ORDER BY ORDERNO";

  for (const bool Compress : {true, false}) {
    SCOPED_TRACE(Compress ? "deflate" : "plain");
    FDB->SetCompress(Compress);
    auto Provider = FDB->CreateProvider();
    Provider->ChangeSql(SQL);
    Provider->Open(nullptr);
    const TQFieldDefs& Defs = Provider->GetFieldDefs(nullptr);
    ASSERT_EQ(Defs.size(), Cases.size());
    for (std::size_t I = 0; I < Cases.size(); ++I) {
      SCOPED_TRACE(Cases[I].Declared);
      EXPECT_EQ(Defs[I]->Name(), IsSQLite() ? "C" + std::to_string(I) : "c" + std::to_string(I));
      EXPECT_EQ(Defs[I]->DataType(), Cases[I].Type) << Sys::FieldTypeName(Defs[I]->DataType());
      EXPECT_EQ(Defs[I]->Size(), Cases[I].Size);
      EXPECT_EQ(Defs[I]->Precision(), Cases[I].Precision);
    }
    const auto Remote = ReadAll(*Provider, Defs);
    const auto Expected = ReadDirect(*Direct, SQL);
    ASSERT_EQ(Remote.size(), Expected.size());
    for (std::size_t R = 0; R < Remote.size(); ++R)
      for (std::size_t I = 0; I < Cases.size(); ++I)
        EXPECT_TRUE(SameValue(Remote[R][I], Expected[R][I]))
            << Cases[I].Declared << " row " << R << ": " << Sys::VarToStr(Remote[R][I]) << " vs "
            << Sys::VarToStr(Expected[R][I]);
    EXPECT_TRUE(Remote[1][IsSQLite() ? 3 : 6].AsString().empty()) << "an empty text is not null";
    EXPECT_FALSE(Remote[1][IsSQLite() ? 3 : 6].IsNull());
  }
}

TEST_P(DalvetClientTest, ParametersTravelWithTheirTypes) {
  const std::string Table = CreateTable(
      "Params", std::string("ID INTEGER, F DOUBLE PRECISION, S VARCHAR(50), M TEXT, W TEXT, B ") +
                    (IsSQLite() ? "BLOB" : "BYTEA") + ", D DATE, T TIMESTAMP, A NUMERIC(10, 2), L BOOLEAN");
  const TBytes Blob = {0, 0xFF, 0x27, 0x5C};
  const struct {
    const char* Name;
    Sys::TFieldType Type;
    Variant Value;
  } Sent[] = {
      {"f", Sys::ftFloat, Variant(0.1)},
      {"s", Sys::ftWideString, Variant("x'); DROP TABLE T; -- ü")},
      {"m", Sys::ftMemo, Variant("memo text")},  // sent as text (code 200)
      {"w", Sys::ftWideMemo, Variant("wide memo €")},
      {"b", Sys::ftBlob, Variant(Blob)},
      {"d", Sys::ftDate, Variant(Sys::TDate(45351))},
      {"t", Sys::ftDateTime, Variant(Sys::EncodeDateTime(2024, 2, 29, 23, 59, 58, 500))},
      {"a", Sys::ftFMTBcd, Variant(Sys::TBcd::Parse("12.34"))},
      {"l", Sys::ftBoolean, Variant(true)},
  };
  Sys::TParams Params;
  Params.CreateParam(Sys::ftInteger, "id").SetValue(Variant(1));
  for (const auto& P : Sent) Params.CreateParam(P.Type, P.Name).SetValue(P.Value);
  const std::string Insert = "INSERT INTO " + Table + " VALUES (:id, :f, :s, :m, :w, :b, :d, :t, :a, :l)";
  EXPECT_EQ(FDB->ExecSQL(Insert, &Params), 1);
  // Nulls of every kind (a null integer still carries its four bytes), and memos sent raw.
  Params[0].SetValue(Variant(2));
  for (std::int32_t I = 1; I < Params.Count(); ++I) Params[I].Clear();
  EXPECT_EQ(FDB->ExecSQL(Insert, &Params), 1);
  FDB->SetSendRawMemo(true);
  Params[0].SetValue(Variant(3));
  Params[3].SetValue(Variant("raw memo"));
  Params[4].SetValue(Variant("raw wide ü"));
  EXPECT_EQ(FDB->ExecSQL(Insert, &Params), 1);
  EXPECT_EQ(FDB->ExecSQL("UPDATE " + Table + " SET L = :l WHERE ID >= :id", &Params), 1);

  auto Provider = FDB->CreateProvider();
  Provider->ChangeSql("SELECT F, S, M, W, B, D, T, A, L FROM " + Table + " WHERE ID = :id");
  Sys::TParams Key;
  Key.CreateParam(Sys::ftInteger, "id").SetValue(Variant(1));
  Provider->Open(&Key);
  const auto First = ReadAll(*Provider, Provider->GetFieldDefs(&Key));
  ASSERT_EQ(First.size(), 1u);
  for (std::size_t I = 0; I < std::size(Sent); ++I) {
    SCOPED_TRACE(Sent[I].Name);
    if (Sent[I].Type == Sys::ftDateTime) {  // PostgreSQL keeps microseconds of the sent text
      EXPECT_NEAR(First[0][I].AsDateTime().Value, Sent[I].Value.AsDateTime().Value, 0.5 / Sys::MSecsPerDay);
    } else {
      EXPECT_TRUE(SameValue(First[0][I], Sent[I].Value)) << Sys::VarToStr(First[0][I]);
    }
  }
  // The same provider again with another key: the definitions are kept, "open" is sent.
  Key[0].SetValue(Variant(3));
  Provider->Close();
  Provider->Open(&Key);
  const auto Third = ReadAll(*Provider, Provider->GetFieldDefs(&Key));
  ASSERT_EQ(Third.size(), 1u);
  EXPECT_TRUE(Third[0][0].IsNull());
  EXPECT_EQ(Third[0][2], Variant("raw memo"));
  EXPECT_EQ(Third[0][3], Variant("raw wide ü"));
  EXPECT_TRUE(Third[0][8].IsNull());
  Key[0].SetValue(Variant(2));
  Provider->Close();
  Provider->Open(&Key);
  const auto Nulls = ReadAll(*Provider, Provider->GetFieldDefs(&Key));
  ASSERT_EQ(Nulls.size(), 1u);
  for (const Variant& Value : Nulls[0]) EXPECT_TRUE(Value.IsNull());
}

TEST_P(DalvetClientTest, TransactionsCommitRollBackAndLoseTheirInstance) {
  const std::string Table = CreateTable("Tx", "N INTEGER");
  const std::string Count = "SELECT COUNT(*) FROM " + Table;
  auto Direct = FServer.Direct();
  FDB->BeginTransaction();
  EXPECT_TRUE(FDB->InTransaction());
  EXPECT_EQ(FDB->ExecSQL("INSERT INTO " + Table + " VALUES (1)", nullptr), 1);
  FDB->Rollback();
  EXPECT_FALSE(FDB->InTransaction());
  EXPECT_EQ(ReadDirect(*Direct, Count)[0][0].AsInt64(), 0);
  FDB->BeginTransaction();
  EXPECT_EQ(FDB->ExecSQL("INSERT INTO " + Table + " VALUES (2)", nullptr), 1);
  FDB->Commit();
  EXPECT_EQ(ReadDirect(*Direct, Count)[0][0].AsInt64(), 1);

  // The instance goes away inside a transaction (as on its time-out): the next request
  // is refused, the component is disconnected, and a later request starts afresh.
  FDB->BeginTransaction();
  const std::string Lost = FDB->DBId();
  Tavik::TNativeHttpEngine Engine;
  auto Remove = Engine.CreateRequest();
  Remove->SetUri(FServer.Url() + "/removedb");
  Remove->SetRawMethod("POST");
  Remove->Headers().SetValue("authorization", "Basic " + Tavik::TTavikUtils::EncodeBase64(TBytes(
      {'c', 'l', 'i', 'e', 'n', 't', ':', 's', '3', 'c', 'r', 'e', 't', '-', 'p', 'w'})));
  Remove->Headers().SetValue(HeaderDbId, Lost);
  ASSERT_EQ(Engine.Send(*Remove)->StatusCode(), 200);
  const std::string Message = ErrorOf<EDalvetClientException>([&] { FDB->Commit(); });
  EXPECT_EQ(Message, "Dalvet request error: \n" + FServer.Url() + "/commit\n410\nDatabase instance lost during transaction.");
  EXPECT_FALSE(FDB->Connected());
  EXPECT_FALSE(FDB->InTransaction());
  EXPECT_EQ(FDB->ExecSQL("INSERT INTO " + Table + " VALUES (3)", nullptr), 1);
  EXPECT_FALSE(FDB->DBId().empty());
  EXPECT_NE(FDB->DBId(), Lost);
}

}  // namespace
