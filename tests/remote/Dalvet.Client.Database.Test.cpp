#include "remote/Dalvet.Client.Database.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "DalvetTestSupport.h"
#include "DalvetTestServer.h"
#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.NativeHttp.Engine.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Guid.h"
#include "remote/Dalvet.Client.Dataset.h"
#include "remote/Dalvet.Protocol.h"

using namespace Dalvet;
using Dalvet::Testing::ErrorOf;
using Dalvet::Testing::ExecDirect;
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

// Equal as values: numbers across widths, Booleans against 0/1, dates by their serial.
bool SameValue(const Variant& Remote, const Variant& Direct) {
  if (Remote.IsNull() || Direct.IsNull()) return Remote.IsNull() && Direct.IsNull();
  if (Remote.VarType() == Sys::varBoolean) return Remote.AsBoolean() == Direct.AsBoolean();
  if (Remote.VarType() == Sys::varDate) return Remote.AsDateTime().Value == Direct.AsDateTime().Value;
  return Remote == Direct;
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
  const std::string Table =
      CreateTable("Params", std::string("ID INTEGER, F DOUBLE PRECISION, S VARCHAR(50), M TEXT, W TEXT, B ") +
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
  Remove->Headers().SetValue(
      "authorization", "Basic " + Tavik::TTavikUtils::EncodeBase64(TBytes({'c', 'l', 'i', 'e', 'n', 't', ':', 's', '3',
                                                                           'c', 'r', 'e', 't', '-', 'p', 'w'})));
  Remove->Headers().SetValue(HeaderDbId, Lost);
  ASSERT_EQ(Engine.Send(*Remove)->StatusCode(), 200);
  const std::string Message = ErrorOf<EDalvetClientException>([&] { FDB->Commit(); });
  EXPECT_EQ(Message,
            "Dalvet request error: \n" + FServer.Url() + "/commit\n410\nDatabase instance lost during transaction.");
  EXPECT_FALSE(FDB->Connected());
  EXPECT_FALSE(FDB->InTransaction());
  EXPECT_EQ(FDB->ExecSQL("INSERT INTO " + Table + " VALUES (3)", nullptr), 1);
  EXPECT_FALSE(FDB->DBId().empty());
  EXPECT_NE(FDB->DBId(), Lost);
}

// A transaction left without requests past the server's idle time-out is rolled back, also
// while keep-alive requests come; the writer it held up goes on, and the client learns it
// on its next call.
TEST_P(DalvetClientTest, ATransactionLeftIdleIsRolledBackAndItsClientTold) {
  FServer.Module().SetTransactionIdleTimeout(500);
  const std::string Table = CreateTable("Idle", "N INTEGER");
  ExecDirect(*FServer.Direct(), "INSERT INTO " + Table + " VALUES (1)");
  FDB->BeginTransaction();
  ASSERT_EQ(FDB->ExecSQL("UPDATE " + Table + " SET N = 2", nullptr), 1);
  std::jthread KeepAlive([&] {
    for (int I = 0; I < 8; ++I) {
      FDB->KeepAliveTimerCallback();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto Asked = std::chrono::steady_clock::now();
  EXPECT_EQ(MakeDatabase()->ExecSQL("UPDATE " + Table + " SET N = 3", nullptr), 1) << "the row (or file) is free";
  EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(4));
  KeepAlive.join();
  EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { FDB->Commit(); }),
            "Dalvet request error: \n" + FServer.Url() +
                "/commit\n410\nDatabase instance lost during transaction.\nThe transaction was rolled back: no request "
                "came in it for 500 ms");
  EXPECT_FALSE(FDB->InTransaction());
  EXPECT_EQ(ReadDirect(*FServer.Direct(), "SELECT N FROM " + Table)[0][0].AsInt64(), 3);
  EXPECT_EQ(FDB->ExecSQL("UPDATE " + Table + " SET N = 4", nullptr), 1) << "a new instance serves";
}

// A writer that waits for another client's transaction past its turn is told to come back
// (503), never that the server failed, and never with the driver's text: on PostgreSQL past
// the session's statement time-out, on SQLite past its wait for the file's writer.
TEST_P(DalvetClientTest, AWriterHeldUpPastItsTurnIsToldToComeBack) {
  TDalvetTestServer Server(GetParam(), 1000);
  Server.Module().SetTransactionIdleTimeout(0);
  const std::string Table = TableName("Held");
  FTables.push_back(Table);
  ExecDirect(*Server.Direct(), "DROP TABLE IF EXISTS " + Table);
  ExecDirect(*Server.Direct(), "CREATE TABLE " + Table + " (N INTEGER)");
  ExecDirect(*Server.Direct(), "INSERT INTO " + Table + " VALUES (1)");
  TDalvetDatabase Holder, Writer;
  for (TDalvetDatabase* DB : {&Holder, &Writer}) {
    DB->SetServerUri(Server.Url());
    DB->SetUserName(TDalvetTestServer::UserName);
    DB->SetPassword(TDalvetTestServer::Password);
  }
  Holder.BeginTransaction();
  ASSERT_EQ(Holder.ExecSQL("UPDATE " + Table + " SET N = 2", nullptr), 1);
  const std::string Message =
      ErrorOf<EDalvetClientException>([&] { (void)Writer.ExecSQL("UPDATE " + Table + " SET N = 3", nullptr); });
  EXPECT_NE(Message.find("/execute\n503\n"), std::string::npos) << Message;
  EXPECT_NE(Message.find("The database cannot serve the statement now"), std::string::npos) << Message;
  EXPECT_EQ(Message.find("lock"), std::string::npos) << Message;
  Holder.Rollback();
  EXPECT_EQ(Writer.ExecSQL("UPDATE " + Table + " SET N = 3", nullptr), 1) << "its turn has come";
}

// The rest runs on SQLite only: what is tested is the client, not the database.
class DalvetClientSQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override { FDB = MakeDatabase(FServer.Url()); }
  static std::unique_ptr<TDalvetDatabase> MakeDatabase(std::string Url) {
    auto DB = std::make_unique<TDalvetDatabase>();
    DB->SetServerUri(Url);
    DB->SetUserName(TDalvetTestServer::UserName);
    DB->SetPassword(TDalvetTestServer::Password);
    return DB;
  }
  // Opens SQL on a new provider.
  std::unique_ptr<TQDatasetProvider> OpenQuery(std::string_view SQL) {
    auto Provider = FDB->CreateProvider();
    Provider->ChangeSql(SQL);
    Provider->Open(nullptr);
    return Provider;
  }

  TDalvetTestServer FServer{TBackend::SQLite};
  std::unique_ptr<TDalvetDatabase> FDB;
};

TEST_F(DalvetClientSQLiteTest, ServerErrorsReachTheUser) {
  ASSERT_EQ(FDB->ExecSQL("CREATE TABLE T (N INTEGER)", nullptr), 0);
  ASSERT_EQ(FDB->ExecSQL("INSERT INTO T VALUES (1), (7.5)", nullptr), 2);
  const std::string Open = FServer.Url() + "/openfields";
  for (const bool Chunked : {true, false}) {
    for (const bool Compress : {true, false}) {
      SCOPED_TRACE(std::string(Chunked ? "chunked" : "buffered") + (Compress ? " deflate" : " plain"));
      FDB->SetChunked(Chunked);
      FDB->SetCompress(Compress);
      // A chunked answer carries the error in the rows; a buffered one becomes the 500 page.
      EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { (void)OpenQuery("SELECT * FROM NOWHERE"); }),
                Chunked ? "Server-side error while retrieving data:\nESQLiteException: no such table: NOWHERE"
                        : "Dalvet request error: \n" + Open +
                              "\n500\nException Class: ESQLiteException \r\nMessage: no such table: NOWHERE");
      // The fraction in the INTEGER column is refused, never rounded to 8 or 7.
      std::vector<std::int64_t> Seen;
      const std::string Mixed = ErrorOf<EDalvetClientException>([&] {
        auto Provider = OpenQuery("SELECT N FROM T ORDER BY N");
        for (; !Provider->Eof(); Provider->Next()) Seen.push_back(ValueOf(*Provider, 0, Sys::ftLargeint).AsInt64());
      });
      EXPECT_NE(Mixed.find("Value 7.5 does not fit a field of type ftLargeint"), std::string::npos) << Mixed;
      EXPECT_EQ(Seen, Chunked ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
    }
  }
  FDB->SetChunked(false);
  EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { (void)FDB->ExecSQL("DELETE FROM NOWHERE", nullptr); }),
            "Dalvet request error: \n" + FServer.Url() +
                "/execute\n500\nException Class: ESQLiteException \r\nMessage: no such table: NOWHERE");
}

TEST_F(DalvetClientSQLiteTest, RequestErrorsNameTheUrlAndStatusButNoCredentials) {
  EXPECT_EQ(ErrorOf<EDalvetClientException>([] { TDalvetDatabase().ExecSQL("SELECT 1", nullptr); }),
            "ServerUri not specified.");

  // Wrong credentials, some of them in the URL itself.
  const std::string Port = std::to_string(FServer.Host().Port());
  auto Wrong = MakeDatabase("http://client:url-secret@127.0.0.1:" + Port + "/db");
  Wrong->SetPassword("wrong-secret");
  const std::string Refused = ErrorOf<EDalvetClientException>([&] { (void)Wrong->ExecSQL("SELECT 1", nullptr); });
  EXPECT_EQ(Refused, "Dalvet request error: \nhttp://127.0.0.1:" + Port + "/db/config\n401");
  EXPECT_FALSE(Wrong->Connected());

  // Setting the user name while the password is empty sends no credentials at all.
  std::vector<std::string> Authorizations;
  auto Anonymous = MakeDatabase(FServer.Url());
  Anonymous->SetPassword("");
  Anonymous->SetUserName("someone");
  Anonymous->SetOnRequestSending([&](Sys::TObject*, Tavik::THttpRequest& Request) {
    Authorizations.push_back(Request.Headers().Get("authorization"));
  });
  EXPECT_NE(ErrorOf<EDalvetClientException>([&] { (void)Anonymous->ExecSQL("SELECT 1", nullptr); }).find("\n401"),
            std::string::npos);
  EXPECT_EQ(Authorizations, std::vector<std::string>{""});

  // No module below the URL: the dispatcher's 404 (its JSON-less body adds nothing).
  auto Elsewhere = MakeDatabase(FServer.Host().BaseUrl() + "/nothing");
  EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { (void)Elsewhere->ExecSQL("SELECT 1", nullptr); }),
            "Dalvet request error: \n" + FServer.Host().BaseUrl() + "/nothing/config\n404");
}

TEST_F(DalvetClientSQLiteTest, AnUnreachableServerRaisesTheTransportErrorAndDestructionStaysQuiet) {
  ASSERT_EQ(FDB->ExecSQL("SELECT 1", nullptr), 0);
  ASSERT_TRUE(FDB->Connected());
  FServer.Host().Stop();
  EXPECT_THROW((void)FDB->ExecSQL("SELECT 1", nullptr), Tavik::ENativeHttpException);
  EXPECT_NO_THROW(FDB.reset());  // its "removedb" cannot be sent either
}

TEST_F(DalvetClientSQLiteTest, TheFirstRequestConnectsAndDisconnectingRemovesTheInstance) {
  std::vector<std::string> Sent;  // command and instance id of each request
  int Clients = 0;
  FDB->SetOnHttpClientCreate([&, Self = FDB.get()](Sys::TObject* Sender, Tavik::THttpClient&) {
    EXPECT_EQ(Sender, Self);
    ++Clients;
  });
  FDB->SetOnRequestSending([&](Sys::TObject*, Tavik::THttpRequest& Request) {
    EXPECT_EQ(Request.Headers().Get("authorization"), "Basic Y2xpZW50OnMzY3JldC1wdw==");
    EXPECT_EQ(Request.Headers().Get("accept-encoding"), "deflate");
    EXPECT_EQ(Request.Headers().Get("te"), "chunked");
    Sent.push_back(Request.Uri().substr(FServer.Url().size()) + " " + Request.Headers().Get(HeaderDbId));
  });
  EXPECT_FALSE(FDB->Connected());
  EXPECT_EQ(FDB->SqlDialect(), "SQLite");  // loads the configuration, which makes an instance
  EXPECT_EQ(FDB->ServerVersion(), 3);
  EXPECT_EQ(FDB->ServerInstanceTimeout(), TDalvetModule::DefaultTimeout);
  ASSERT_TRUE(FDB->Connected());
  const std::string Id = FDB->DBId();
  EXPECT_EQ(FServer.Module().InstanceCount(), 1u);
  EXPECT_EQ(FDB->ExecSQL("SELECT 1", nullptr), 0);
  EXPECT_EQ(Sent, (std::vector<std::string>{"/config ", "/execute " + Id}));

  FDB->SetConnected(false);
  EXPECT_FALSE(FDB->Connected());
  EXPECT_EQ(FDB->ServerVersion(), 0) << "the configuration goes with the instance";
  EXPECT_EQ(FServer.Module().InstanceCount(), 0u);
  EXPECT_EQ(Sent.back(), "/removedb " + Id);
  FDB->SetConnected(false);  // already disconnected: nothing is sent
  EXPECT_EQ(Sent.size(), 3u);

  // Connecting explicitly: the configuration makes the instance; connecting again with
  // the configuration loaded sends the create-instance request.
  int Before = 0, After = 0;
  FDB->SetBeforeConnect([&](Sys::TObject*) { ++Before; });
  FDB->SetAfterConnect([&](Sys::TObject*) { ++After; });
  FDB->SetConnected(true);
  EXPECT_TRUE(FDB->Connected());
  EXPECT_EQ(Sent.back(), "/config ");
  FDB->DestroyDBInstance(true);
  FDB->SetConnected(true);
  EXPECT_EQ(Sent.back(), " ");
  EXPECT_EQ(Before, 2);
  EXPECT_EQ(After, 2);
  EXPECT_EQ(Clients, static_cast<int>(Sent.size()));

  // A new URL drops the instance of the old one; so does destruction.
  FDB->SetServerUri(FServer.Url() + "/");
  EXPECT_FALSE(FDB->Connected());
  EXPECT_EQ(FServer.Module().InstanceCount(), 0u);
  (void)FDB->ExecSQL("SELECT 1", nullptr);
  EXPECT_EQ(FServer.Module().InstanceCount(), 1u);
  FDB.reset();
  EXPECT_EQ(FServer.Module().InstanceCount(), 0u);
}

TEST_F(DalvetClientSQLiteTest, ConnectedSetWhileLoadingWaitsForTheEndOfLoading) {
  FDB->Loading();
  FDB->SetConnected(true);
  EXPECT_FALSE(FDB->Connected());
  EXPECT_EQ(FServer.Module().InstanceCount(), 0u);
  FDB->Loaded();
  EXPECT_TRUE(FDB->Connected());
  EXPECT_EQ(FServer.Module().InstanceCount(), 1u);
}

TEST_F(DalvetClientSQLiteTest, TheInstanceTimeoutIsAskedForAndKeptDuringTransactions) {
  std::int32_t Seen = 0;
  FServer.Module().SetOnDBRetrieved(
      [&](TRemoteDatabase& DB, Tavik::THttpServerContext&) { Seen = DB.InstanceTimeout(); });
  FDB->SetInstanceTimeout(5000);
  (void)FDB->ExecSQL("SELECT 1", nullptr);
  EXPECT_EQ(Seen, 5000);
  FDB->BeginTransaction();
  FDB->SetInstanceTimeout(5000);  // the same value is accepted
  EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { FDB->SetInstanceTimeout(6000); }),
            "Cannot change InstanceTimeout during a transaction");
  FDB->Rollback();
  FDB->SetInstanceTimeout(6000);
  EXPECT_EQ(FDB->InstanceTimeout(), 6000);
}

TEST_F(DalvetClientSQLiteTest, TheKeepAliveCallbackPostsForTheHeldInstance) {
  // The component never starts its timer; its callback still does what the timer would.
  FDB->KeepAliveTimerCallback();  // no instance: nothing to keep alive
  (void)FDB->ExecSQL("SELECT 1", nullptr);
  std::string Recreate;
  FDB->SetOnRequestSending([&](Sys::TObject*, Tavik::THttpRequest& Request) {
    EXPECT_EQ(Request.Uri(), FServer.Url() + "/keepalive");
    Recreate = Request.Headers().Get(HeaderDbRecreate);
  });
  FDB->KeepAliveTimerCallback();
  EXPECT_EQ(Recreate, "deny");
  EXPECT_TRUE(FDB->Connected());
  FDB->SetOnRequestSending(nullptr);
}

bool FileExists(const std::string& Path) { return !Path.empty() && std::filesystem::exists(Path); }

TEST(DalvetTableData, SpillsWholeWritesToAPrivateFileAndDeletesIt) {
  std::string Bytes(300, '\0');
  for (std::size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<char>(I * 7);
  std::string File;
  {
    TTableData Table(100);
    EXPECT_EQ(Table.Write(Bytes.data(), 40), 40);  // below the limit: memory
    EXPECT_TRUE(Table.FileName().empty());
    EXPECT_EQ(Table.Write(Bytes.data() + 40, 60), 60);  // 40 + 60 reaches the limit: the file, whole
    File = Table.FileName();
    ASSERT_TRUE(FileExists(File));
    EXPECT_EQ(std::filesystem::path(File).parent_path(), std::filesystem::temp_directory_path());
    EXPECT_EQ(std::filesystem::path(File).extension(), ".qvx");
    EXPECT_EQ(std::filesystem::path(File).stem().string().size(), 32u) << "a GUID's hexadecimal digits";
    struct stat Info {};
    ASSERT_EQ(::stat(File.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    EXPECT_EQ(Table.Write(Bytes.data() + 100, 200), 200);
    Table.Reset();
    EXPECT_EQ(Table.State(), TDataState::Read);
    std::string Back(300, '\0');
    EXPECT_EQ(Table.Read(Back.data(), 1), 1);
    EXPECT_EQ(Table.Read(Back.data() + 1, 500), 299);  // across memory and file
    EXPECT_EQ(Back, Bytes);
    EXPECT_EQ(Table.Read(Back.data(), 1), 0);
  }
  EXPECT_FALSE(FileExists(File));
  {
    TTableData Table(100);  // one 300-byte write: all of it in the file
    Table.Write(Bytes.data(), 300);
    File = Table.FileName();
    Table.Reset();
    std::string Back(300, '\0');
    EXPECT_EQ(Table.Read(Back.data(), 300), 300);
    EXPECT_EQ(Back, Bytes);
  }
  EXPECT_FALSE(FileExists(File));
}

TEST_F(DalvetClientSQLiteTest, LargeResultsSpillToTheirFileUntilTheProviderCloses) {
  ASSERT_EQ(FDB->ExecSQL("CREATE TABLE T (N INTEGER, S VARCHAR(40))", nullptr), 0);
  ASSERT_EQ(FDB->ExecSQL("WITH RECURSIVE C(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM C WHERE N < 500) "
                         "INSERT INTO T SELECT N, 'row ' || N FROM C",
                         nullptr),
            500);
  FDB->SetMemoryCacheSize(100);
  auto Provider = FDB->CreateProvider();
  Provider->ChangeSql("SELECT N, S FROM T ORDER BY N");
  Provider->Open(nullptr);
  auto& Remote = dynamic_cast<TDalvetProvider&>(*Provider);
  const std::string File = Remote.TableData()->FileName();
  EXPECT_TRUE(FileExists(File));
  std::uint8_t Buffer[16];
  std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
  Provider->GetData(0, Buffer, 16);
  EXPECT_EQ(Buffer[0], 1);
  EXPECT_EQ(Buffer[8], 0xEE) << "an 8-byte value in a 16-byte request";
  std::int64_t Expected = 0;
  for (; !Provider->Eof(); Provider->Next()) {
    ++Expected;
    ASSERT_EQ(ValueOf(*Provider, 0, Sys::ftLargeint).AsInt64(), Expected);
    ASSERT_EQ(ValueOf(*Provider, 1, Sys::ftWideString).AsString(), "row " + std::to_string(Expected));
  }
  EXPECT_EQ(Expected, 500);
  EXPECT_TRUE(Provider->Active()) << "rows exhausted, the buffer stays until Close";
  Provider->Close();
  EXPECT_FALSE(FileExists(File));

  // Opened again, and its connection destroyed under it: the file goes with the
  // connection, and the provider refuses to talk to a server it no longer has.
  Provider->Open(nullptr);
  const std::string Second = Remote.TableData()->FileName();
  EXPECT_TRUE(FileExists(Second));
  FDB.reset();
  EXPECT_FALSE(FileExists(Second));
  EXPECT_FALSE(Provider->Active());
  EXPECT_THROW(Provider->Open(nullptr), EDalvetClientException);
}

TEST_F(DalvetClientSQLiteTest, AnswersOfWholeCopyPiecesAreReadToTheEnd) {
  // One row of one blob: a 4-byte length and 8188 bytes make the rows exactly 8192 bytes.
  ASSERT_EQ(FDB->ExecSQL("CREATE TABLE T (B BLOB)", nullptr), 0);
  ASSERT_EQ(FDB->ExecSQL("INSERT INTO T VALUES (randomblob(8188)), (randomblob(8188))", nullptr), 2);
  for (const char* SQL : {"SELECT B FROM T LIMIT 1", "SELECT B FROM T"}) {
    for (const bool Compress : {false, true}) {
      FDB->SetCompress(Compress);
      auto Provider = OpenQuery(SQL);
      int Rows = 0;
      for (; !Provider->Eof(); Provider->Next(), ++Rows)
        EXPECT_EQ(ValueOf(*Provider, 0, Sys::ftBlob).AsBytes().size(), 8188u);
      EXPECT_EQ(Rows, std::string_view(SQL).ends_with("1") ? 1 : 2) << SQL;
    }
  }
}

TEST_F(DalvetClientSQLiteTest, ProvidersKeepDefinitionsUntilClosedAndFindFieldsByName) {
  ASSERT_EQ(FDB->ExecSQL("CREATE TABLE T (id INTEGER, Name VARCHAR(10))", nullptr), 0);
  std::vector<std::string> Commands;
  FDB->SetOnRequestSending([&](Sys::TObject*, Tavik::THttpRequest& Request) {
    Commands.push_back(Request.Uri().substr(Request.Uri().rfind('/') + 1));
  });
  auto Provider = FDB->CreateProvider();
  Provider->ChangeSql("SELECT id, Name FROM T");
  EXPECT_FALSE(Provider->Active());
  EXPECT_TRUE(Provider->Eof());
  EXPECT_EQ(Provider->GetFieldDefs(nullptr).size(), 2u);  // "fields"
  EXPECT_EQ(Provider->FieldByName("ID"), 0);
  EXPECT_EQ(Provider->FieldByName("name"), 1);
  EXPECT_EQ(Provider->FieldByName("other"), -1);
  Provider->Open(nullptr);  // definitions known: "open"
  EXPECT_TRUE(Provider->Active());
  EXPECT_TRUE(Provider->Eof()) << "no rows";
  Provider->Close();
  EXPECT_EQ(Provider->FieldByName("ID"), -1);
  Provider->Open(nullptr);  // after Close: "openfields" again
  EXPECT_EQ(Commands, (std::vector<std::string>{"fields", "open", "openfields"}));
  FDB->SetOnRequestSending(nullptr);
}

// --- Hostile servers ------------------------------------------------------------------------

using TWire = Dalvet::Testing::TBytesBuilder;

TBytes DoubleBytes(double Value) {
  TBytes Bytes(sizeof Value);
  std::memcpy(Bytes.data(), &Value, sizeof Value);
  return Bytes;
}

TBytes Deflated(const TBytes& Plain) {
  uLongf Size = compressBound(static_cast<uLong>(Plain.size()));
  TBytes Out(Size);
  EXPECT_EQ(compress(Out.data(), &Size, Plain.data(), static_cast<uLong>(Plain.size())), Z_OK);
  Out.resize(Size);
  return Out;
}

// A module at "/fake" that answers the configuration and an instance like a server, and
// every other command with the answer the test put into Answer.
class DalvetHostileServerTest : public ::testing::Test {
 protected:
  struct TAnswer {
    int Status = 200;
    std::string ContentType = std::string(MediaTypeDataFields);
    std::string ContentEncoding;
    TBytes Body;
    std::vector<std::pair<std::string, std::string>> Headers;
  };

  void SetUp() override {
    FHost.SetThreadPoolSize(2);
    FHost.Dispatcher().AddModule(
        std::make_unique<Tavik::TAnonymousServerModule>("/fake", [this](Tavik::THttpServerContext& Context) {
          Tavik::THttpServerResponse& Response = Context.Response();
          const std::string& Uri = Context.Request().Uri().Path();
          if (Uri.ends_with("/config")) {
            Response.SetStatusCode(200);
            Response.SetContentType(MediaTypeJson);
            Response.Headers().SetValue(HeaderDbId, "FAKE-ID");
            Response.Close(AsSpan(R"({"config":{"version":3,"sqldialect":"Fake","instancetimeout":1000}})"));
            return;
          }
          if (Uri.ends_with("/removedb")) {
            Response.SetStatusCode(200);
            return;
          }
          Response.SetStatusCode(Answer.Status);
          if (!Answer.ContentType.empty()) Response.SetContentType(Answer.ContentType);
          if (!Answer.ContentEncoding.empty()) Response.SetContentEncoding(Answer.ContentEncoding);
          for (const auto& [Name, Value] : Answer.Headers) Response.Headers().SetValue(Name, Value);
          Response.Close(Answer.Body);
        }));
    FHost.Start();
    FDB.SetServerUri(Url());
    FDB.SetPassword("");
  }
  static std::span<const std::uint8_t> AsSpan(std::string_view Text) {
    return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
  }
  std::string Url() const { return FHost.BaseUrl() + "/fake"; }
  // Opens "SELECT" and reads every row; the error it raised, "" when none.
  std::string OpenAndRead() {
    return ErrorOf([&] {
      auto Provider = FDB.CreateProvider();
      Provider->ChangeSql("SELECT");
      Provider->Open(nullptr);
      for (; !Provider->Eof(); Provider->Next()) {
      }
    });
  }

  Tavik::TMhdHttpServer FHost;
  TAnswer Answer;  // set before a request; read by the server thread that answers it
  TDalvetDatabase FDB;
};

TEST_F(DalvetHostileServerTest, BrokenAnswersRaiseAndNeverShortenTheResult) {
  const TBytes OneRow = TWire().Def("N", Sys::ftLargeint).I32(-1).Int64Value(42).Bytes;
  TBytes Trailing = Deflated(OneRow);
  Trailing.push_back(0);
  TBytes Cut = Deflated(TWire().Def("N", Sys::ftLargeint).I32(-1).Int64Value(1).Int64Value(2).Int64Value(3).Bytes);
  Cut.resize(Cut.size() - 3);
  const struct {
    const char* Why;
    TBytes Body;
    std::string Expected;  // a part of the message
    std::string Encoding = {};
    std::string ContentType = std::string(MediaTypeDataFields);
  } Cases[] = {
      {"a name longer than the body", TWire().I32(50).Raw("N").Bytes, "Invalid answer from the Dalvet server"},
      {"definitions without their end marker", TWire().Def("N", Sys::ftLargeint).Bytes, "inside the field definitions"},
      {"a type code past the field types", TWire().Text("N").U8(99).I32(0).I32(0).U8(0).I32(-1).Bytes, "type code 99"},
      {"a row cut after its first value",
       TWire().Def("A", Sys::ftLargeint).Def("B", Sys::ftLargeint).I32(-1).Int64Value(1).Bytes,
       "the answer ends inside a row"},
      {"a value cut short", TWire().Def("N", Sys::ftLargeint).I32(-1).I32(8).Raw("abc").Bytes, "ends inside a row"},
      {"a length far beyond the body", TWire().Def("N", Sys::ftBlob).I32(-1).I32(0x7FFFFFFF).Raw("abc").Bytes,
       "ends inside a row"},
      {"a negative length", TWire().Def("N", Sys::ftLargeint).I32(-1).I32(-7).Bytes, "invalid value length -7"},
      {"an integer of two bytes", TWire().Def("N", Sys::ftInteger).I32(-1).I32(2).Raw("ab").Bytes,
       "field \"N\": A value of type ftInteger needs 4 bytes, not 2"},
      {"a currency beyond its range", TWire().Def("C", Sys::ftCurrency).I32(-1).I32(8).Raw(DoubleBytes(1e300)).Bytes,
       "field \"C\": 1E300 is not within the valid range of Currency"},
      {"a server error in the definitions", TWire().I32(-2).Text("EBoom: broken").Bytes,
       "Server-side error while retrieving data:\nEBoom: broken"},
      {"a server error after a row",
       TWire().Def("N", Sys::ftLargeint).I32(-1).Int64Value(1).I32(-2).Text("EBoom: late").Bytes,
       "Server-side error while retrieving data:\nEBoom: late"},
      {"compressed data cut short", Cut, "the compressed data ends early", "deflate"},
      {"compressed data that is not", TBytes{1, 2, 3, 4, 5, 6, 7, 8}, "the compressed data is corrupt", "deflate"},
      {"bytes after the compressed data", Trailing, "bytes follow the compressed data", "deflate"},
      {"a coding not asked for", OneRow, "the content coding \"gzip\" was not asked for", "gzip"},
      {"another media type", OneRow, "\"text/html\" where \"application/vnd.zeth.qorm.datafields\" was expected", "",
       "text/html"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    Answer.Body = Case.Body;
    Answer.ContentEncoding = Case.Encoding;
    Answer.ContentType = Case.ContentType;
    const std::string Message = OpenAndRead();
    EXPECT_NE(Message.find(Case.Expected), std::string::npos) << Message;
  }
  // The sound answer the broken ones were made from reads whole.
  Answer = {};
  Answer.Body = Deflated(OneRow);
  Answer.ContentEncoding = "deflate";
  EXPECT_EQ(OpenAndRead(), "");
}

TEST_F(DalvetHostileServerTest, FixedSizeValuesOfTheWrongFormNameTheirField) {
  const struct {
    const char* Why;
    Sys::TFieldType Type;
    TBytes Value;
  } Cases[] = {
      {"an integer of two bytes", Sys::ftInteger, {1, 2}},
      {"a small integer of four bytes", Sys::ftSmallint, {1, 2, 3, 4}},
      {"a float of one byte", Sys::ftFloat, {7}},
      {"a date-time that is not a number", Sys::ftDateTime, DoubleBytes(std::nan(""))},
      {"an infinite date", Sys::ftDate, DoubleBytes(HUGE_VAL)},
      {"a date-time past the year 9999", Sys::ftDateTime, DoubleBytes(1e300)},
      {"a time stamp in month 13", Sys::ftTimeStamp, TWire().I32(0x000D07E8).I32(1).I32(0).I32(0).Bytes},
  };
  TQDataset Q;
  Q.SetDatabase(&FDB);
  Q.SetSQL("SELECT");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    Answer.Body = TWire()
                      .Def("ID", Sys::ftLargeint)
                      .Def("N", Case.Type)
                      .I32(-1)
                      .Int64Value(1)
                      .Raw(TWire().I32(static_cast<std::int32_t>(Case.Value.size())).Raw(Case.Value).Bytes)
                      .Bytes;
    std::string Read;
    const std::string Message = ErrorOf<EDalvetClientException>([&] {
      Q.Open();
      Read = Q.FieldByName("N").AsString();
    });
    EXPECT_NE(Message.find("Invalid answer from the Dalvet server: field \"N\""), std::string::npos)
        << Message << " / read as " << Read;
    EXPECT_FALSE(Q.Active());
    Q.Close();
  }
  Answer.Body = TWire()
                    .Def("ID", Sys::ftLargeint)
                    .Def("N", Sys::ftInteger)
                    .I32(-1)
                    .Int64Value(1)
                    .I32(4)
                    .Raw(TBytes{1, 2, 0, 0})
                    .Bytes;
  Q.Open();
  EXPECT_EQ(Q.FieldByName("N").AsInteger(), 513);
}

// Rows are read where they lie in the buffer's memory; values that run across its blocks,
// or into its file, read the same, and every row comes back once.
TEST_F(DalvetHostileServerTest, ValuesAcrossMemoryBlocksAndIntoTheFileReadWhole) {
  const auto Blob = [](std::int32_t Row) {
    return TBytes(static_cast<std::size_t>(Row * 7919 % 70001), static_cast<std::uint8_t>(Row));
  };
  constexpr std::int32_t Rows = 60;  // about 2 MiB: values straddle several 256 KiB blocks
  TWire Body = TWire().Def("I", Sys::ftInteger).Def("B", Sys::ftBlob).I32(-1);
  for (std::int32_t Row = 0; Row < Rows; ++Row) {
    const TBytes Value = Blob(Row);
    Body.I32(4).I32(Row).I32(static_cast<std::int32_t>(Value.size())).Raw(Value);
  }
  Answer.Body = Body.Bytes;
  for (const std::int32_t MemoryLimit : {100000000, 600000}) {
    SCOPED_TRACE(MemoryLimit);
    FDB.SetMemoryCacheSize(MemoryLimit);
    auto Provider = FDB.CreateProvider();
    Provider->ChangeSql("SELECT");
    for (int Open = 0; Open < 2; ++Open) {  // the second open reuses the first one's blocks
      Provider->Close();
      Provider->Open(nullptr);
      std::int32_t Row = 0;
      for (; !Provider->Eof(); Provider->Next(), ++Row) {
        std::int32_t I = -1;
        Provider->GetData(0, {reinterpret_cast<std::uint8_t*>(&I), sizeof I}, sizeof I);
        ASSERT_EQ(I, Row);
        Sys::TBytesStream B;
        Provider->BlobToStream(1, B);
        ASSERT_EQ(B.Bytes(), Blob(Row)) << "row " << Row;
        ASSERT_EQ(Provider->IsNull(1), Blob(Row).empty());
      }
      EXPECT_EQ(Row, Rows);
      EXPECT_EQ(dynamic_cast<TDalvetProvider&>(*Provider).TableData()->FileName().empty(), MemoryLimit == 100000000);
    }
  }
}

TEST_F(DalvetHostileServerTest, AFailureAfterSpillingLeavesNoFileBehind) {
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("trelk-dalvet-tmp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder);
  const char* Saved = std::getenv("TMPDIR");
  const std::string Restore = Saved != nullptr ? Saved : "";
  ::setenv("TMPDIR", Folder.c_str(), 1);
  TWire Rows;
  Rows.Def("N", Sys::ftLargeint).I32(-1);
  for (int I = 0; I < 5000; ++I) Rows.Int64Value(I);
  TBytes Cut = Deflated(Rows.Bytes);
  Cut.resize(Cut.size() - 2);
  Answer.Body = Cut;
  Answer.ContentEncoding = "deflate";
  FDB.SetMemoryCacheSize(64);
  EXPECT_NE(OpenAndRead().find("ends early"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(Folder)) << "the spilled file is removed with the failed open";
  Answer.Body = Deflated(Rows.Bytes);
  EXPECT_EQ(OpenAndRead(), "");
  EXPECT_TRUE(std::filesystem::is_empty(Folder));
  if (Saved != nullptr)
    ::setenv("TMPDIR", Restore.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  std::filesystem::remove_all(Folder);
}

TEST_F(DalvetHostileServerTest, OddAnswersOfTheOtherCommands) {
  // No row count in the answer of "execute".
  Answer.ContentType.clear();
  EXPECT_EQ(FDB.ExecSQL("UPDATE", nullptr), -1);
  Answer.Headers = {{std::string(HeaderRowsAffected), "lots"}};
  EXPECT_EQ(FDB.ExecSQL("UPDATE", nullptr), -1);

  // A create-instance answer without an instance id.
  FDB.DestroyDBInstance(false);
  Answer = {};
  Answer.Status = 201;
  EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { FDB.SetConnected(true); }),
            "Could not connect to Dalvet Server at " + Url());

  // A 500 page adds its text, a 404 with a JSON body does not.
  Answer = {.Status = 500,
            .ContentType = "text/plain",
            .ContentEncoding = {},
            .Body = TBytes{'B', 'o', 'o', 'm'},
            .Headers = {}};
  EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { (void)FDB.ExecSQL("X", nullptr); }),
            "Dalvet request error: \n" + Url() + "/execute\n500\nBoom");
  Answer = {
      .Status = 404, .ContentType = "application/json", .ContentEncoding = {}, .Body = TBytes{'{', '}'}, .Headers = {}};
  EXPECT_EQ(ErrorOf<EDalvetClientException>([&] { (void)FDB.ExecSQL("X", nullptr); }),
            "Dalvet request error: \n" + Url() + "/execute\n404");
}

// A server on a raw socket that answers the configuration properly and every data
// request with a head that promises more body than it sends, then closes the connection.
class TDroppingServer {
 public:
  explicit TDroppingServer(std::string AHead) : FHead(std::move(AHead)) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) != 0 || ::listen(FSocket, 8) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
      ADD_FAILURE() << "cannot listen";
    FPort = ntohs(Address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TDroppingServer() {
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    FThread.join();
  }
  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/db"; }

 private:
  void Serve() {
    for (;;) {
      const int Client = ::accept(FSocket, nullptr, nullptr);
      if (Client < 0) return;
      std::string Request;
      char Buffer[4096];
      // The head, then as much body as it announces.
      while (Request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t Got = ::recv(Client, Buffer, sizeof Buffer, 0);
        if (Got <= 0) break;
        Request.append(Buffer, static_cast<std::size_t>(Got));
      }
      const std::string Config = R"({"config":{"version":3,"sqldialect":"Raw","instancetimeout":1000}})";
      const std::string Answer =
          Request.starts_with("POST /db/config ")
              ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nqorm-db-id: RAW\r\nConnection: close\r\n"
                "Content-Length: " +
                    std::to_string(Config.size()) + "\r\n\r\n" + Config
              : FHead;
      (void)::send(Client, Answer.data(), Answer.size(), MSG_NOSIGNAL);
      ::shutdown(Client, SHUT_RDWR);
      ::close(Client);
    }
  }

  std::string FHead;
  int FSocket = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

TEST(DalvetDroppedConnection, AnAnswerCutByTheConnectionRaises) {
  // The definitions and one row arrive; the rest that was announced never does.
  const TBytes Bytes = TWire().Def("N", Sys::ftLargeint).I32(-1).Int64Value(1).Bytes;
  const std::string Body(Bytes.begin(), Bytes.end());
  char ChunkSize[16];
  std::snprintf(ChunkSize, sizeof ChunkSize, "%zx", Body.size());
  const std::string Type = "Content-Type: application/vnd.zeth.qorm.datafields\r\nConnection: close\r\n";
  for (const std::string& Head :
       {"HTTP/1.1 200 OK\r\n" + Type + "Content-Length: 1000\r\n\r\n" + Body,
        "HTTP/1.1 200 OK\r\n" + Type + "Transfer-Encoding: chunked\r\n\r\n" + ChunkSize + "\r\n" + Body + "\r\n"}) {
    SCOPED_TRACE(Head.substr(0, Head.find("\r\n\r\n")));
    TDroppingServer Server(Head);
    TDalvetDatabase DB;
    DB.SetServerUri(Server.Url());
    DB.SetPassword("");
    DB.SetTimeout(5000);
    auto Provider = DB.CreateProvider();
    Provider->ChangeSql("SELECT N");
    EXPECT_NE(ErrorOf([&] { Provider->Open(nullptr); }).find("transfer closed"), std::string::npos);
    EXPECT_FALSE(Provider->Active());
    EXPECT_TRUE(Provider->Eof());
  }
}

}  // namespace
