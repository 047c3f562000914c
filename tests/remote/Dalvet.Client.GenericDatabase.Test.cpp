/*
 * Runs TGenericDatabase on driver connections and checks that its providers, parameters,
 * transactions and errors keep the contract of the remote connection. The fixture opens a SQLite
 * file with a table T; its tests write with ExecSQL and read through providers, which take
 * ChangeSql, then Open, then Eof and Next, and hand out native bytes for DecodeNative. One test
 * reads the same file through a test server too and compares both sides. The tests outside the
 * fixture build their own database object: on PostgreSQL, without a connection, and on one whose
 * statements are too plain.
 */
#include "remote/Dalvet.Client.GenericDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "DalvetTestServer.h"
#include "DalvetTestSupport.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "remote/Dalvet.Client.Database.h"
#include "remote/Dalvet.Protocol.h"

using namespace Dalvet;
using Dalvet::Testing::ErrorOf;
using Sys::Variant;

namespace {

// Every value of every row of an open provider, decoded by its field types.
std::vector<std::vector<Variant>> ReadAll(TQDatasetProvider& Provider, const TQFieldDefs& Defs) {
  // Reads forward from the current row and leaves the provider at its end, so a second call needs
  // a Close and an Open first. Defs must belong to the open statement, because one index serves
  // both the column and its type.
  std::vector<std::vector<Variant>> Rows;
  for (; !Provider.Eof(); Provider.Next()) {
    std::vector<Variant>& Row = Rows.emplace_back();
    for (std::int32_t I = 0; I < static_cast<std::int32_t>(Defs.size()); ++I) {
      // Null is asked for before any bytes are fetched, which keeps a null apart from an empty
      // text or blob.
      if (Provider.IsNull(I)) {
        Row.push_back(Sys::Null());
        continue;
      }
      Sys::TBytesStream Bytes;
      Provider.BlobToStream(I, Bytes);
      Row.push_back(DecodeNative(Defs[static_cast<std::size_t>(I)]->DataType(), Bytes.Bytes()));
    }
  }
  return Rows;
}

class GenericDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDB.SetConnection(std::make_shared<Corvane::TSQLiteConnection>(FFile.Path()));
    FDB.SetConnected(true);
    // The declared types matter later: INTEGER is reported as ftLargeint and VARCHAR(20) as
    // ftWideString of size 20. A failed ASSERT here keeps the test body from running.
    ASSERT_EQ(FDB.ExecSQL("CREATE TABLE T (ID INTEGER, NAME VARCHAR(20), PRICE NUMERIC(8, 2), DATA BLOB)", nullptr), 0);
  }
  // The count runs on FDB itself, so inside a transaction it sees rows that are not committed yet.
  // at() throws if no row came back.
  std::int64_t Count() {
    auto Provider = FDB.CreateProvider();
    Provider->ChangeSql("SELECT COUNT(*) FROM T");
    Provider->Open(nullptr);
    return ReadAll(*Provider, Provider->GetFieldDefs(nullptr)).at(0).at(0).AsInt64();
  }

  // Members are destroyed in reverse order, so FDB goes before the file object its connection was
  // opened from.
  Testing::TTempDatabaseFile FFile;
  TGenericDatabase FDB;
};

TEST_F(GenericDatabaseTest, TheSameProviderContractAsTheRemoteConnection) {
  Sys::TParams Params;
  Params.CreateParam(Sys::ftInteger, "id").SetValue(Variant(1));
  Params.CreateParam(Sys::ftWideString, "name").SetValue(Variant("Grüße"));
  Params.CreateParam(Sys::ftFMTBcd, "price").SetValue(Variant(Sys::TBcd::Parse("12.5")));
  Params.CreateParam(Sys::ftBlob, "data").SetValue(Variant(Sys::TBytes{0, 1, 2}));
  const std::string Insert = "INSERT INTO T VALUES (:id, :name, :price, :data)";
  EXPECT_EQ(FDB.ExecSQL(Insert, &Params), 1);
  // The second row reuses the parameters: the id becomes 2 and the other three are cleared, so the
  // row stored is 2 and three nulls.
  Params[0].SetValue(Variant(2));
  for (std::int32_t I = 1; I < Params.Count(); ++I) Params[I].Clear();
  EXPECT_EQ(FDB.ExecSQL(Insert, &Params), 1);
  EXPECT_EQ(FDB.ExecSQL("UPDATE T SET PRICE = PRICE", nullptr), 2) << "no parameters at all";
  EXPECT_EQ(FDB.SqlDialect(), "SQLite");

  // The remote connection over the same file gives the same definitions and values.
  Testing::TDalvetTestServer Server(Testing::TBackend::SQLite);
  TDalvetDatabase Remote;
  Remote.SetServerUri(Server.Url());
  Remote.SetUserName(Testing::TDalvetTestServer::UserName);
  Remote.SetPassword(Testing::TDalvetTestServer::Password);
  (void)Remote.ExecSQL("ATTACH DATABASE '" + FFile.Path() + "' AS Local", nullptr);
  // The prefix is empty for the local side, giving FROM T, and "Local." for the remote one, whose
  // server reaches the file through ATTACH. SQLite keeps an attachment per connection, so the
  // remote SELECT has to run on the instance that attached. ORDER BY lets the rows be compared by
  // position.
  const std::string SQL = "SELECT ID, NAME, PRICE, DATA FROM %sT ORDER BY ID";
  auto Local = FDB.CreateProvider();
  Local->ChangeSql(Sys::Format(SQL, ""));
  auto Far = Remote.CreateProvider();
  Far->ChangeSql(Sys::Format(SQL, "Local."));
  Local->Open(nullptr);
  Far->Open(nullptr);
  const TQFieldDefs& LocalDefs = Local->GetFieldDefs(nullptr);
  const TQFieldDefs& FarDefs = Far->GetFieldDefs(nullptr);
  // A fatal check, since the loop below indexes four definitions on both sides.
  ASSERT_EQ(LocalDefs.size(), 4u);
  ASSERT_EQ(FarDefs.size(), 4u);
  for (std::size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(LocalDefs[I]->Name(), FarDefs[I]->Name());
    EXPECT_EQ(LocalDefs[I]->DataType(), FarDefs[I]->DataType());
    EXPECT_EQ(LocalDefs[I]->Size(), FarDefs[I]->Size());
    EXPECT_EQ(LocalDefs[I]->Precision(), FarDefs[I]->Precision());
  }
  const auto Rows = ReadAll(*Local, LocalDefs);
  EXPECT_EQ(Rows, ReadAll(*Far, FarDefs));
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0][1], Variant("Grüße"));
  EXPECT_EQ(Rows[0][2], Variant(Sys::TBcd::Parse("12.5")));
  EXPECT_TRUE(Rows[1][3].IsNull());
  // The column is called NAME, so the lookup ignores case. A name that is not found gives -1 and
  // no exception.
  EXPECT_EQ(Local->FieldByName("name"), 1);
  EXPECT_EQ(Local->FieldByName("missing"), -1);

  // GetData copies no more than asked, than the value holds, or than the buffer takes.
  Local->Close();
  // ReadAll went to the end of the result; opening it again returns to the row with ID 1.
  Local->Open(nullptr);
  std::uint8_t Buffer[16] = {};
  Local->GetData(0, Buffer, 4);
  EXPECT_EQ(Buffer[0], 1);
  EXPECT_EQ(Buffer[4], 0) << "an 8-byte integer asked for 4 bytes";
  // The 0xEE filling shows which bytes a call leaves alone: the blob 0, 1, 2 covers the first
  // three and byte 3 keeps its 0xEE.
  std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
  Local->GetData(3, Buffer, 16);
  EXPECT_EQ(Buffer[2], 2);
  EXPECT_EQ(Buffer[3], 0xEE) << "a 3-byte blob in a 16-byte request";
  // The span takes 2 of the 16 bytes asked for, the first UTF-16 unit of the name. Buffer[2]
  // therefore still holds the 2 left by the blob.
  Local->GetData(1, std::span(Buffer, 2), 16);
  EXPECT_EQ(Buffer[2], 2) << "never past the buffer";
}

TEST_F(GenericDatabaseTest, DefinitionsBeforeOpeningAndOneOpenAtATime) {
  auto Provider = FDB.CreateProvider();
  Provider->ChangeSql("SELECT ID, NAME FROM T WHERE ID = :id");
  Sys::TParams Params;
  Params.CreateParam(Sys::ftInteger, "id").SetValue(Variant(1));
  const TQFieldDefs& Defs = Provider->GetFieldDefs(&Params);
  ASSERT_EQ(Defs.size(), 2u);
  EXPECT_EQ(Defs[0]->DataType(), Sys::ftLargeint);
  EXPECT_EQ(Defs[1]->DataType(), Sys::ftWideString);
  EXPECT_EQ(Defs[1]->Size(), 20);
  EXPECT_FALSE(Provider->Active()) << "the definitions came without opening the result";
  EXPECT_TRUE(Provider->Eof());
  Provider->Open(&Params);
  EXPECT_TRUE(Provider->Active());
  // T has no rows in this test, so the result is open and at its end at once.
  EXPECT_TRUE(Provider->Eof());
  EXPECT_EQ(ErrorOf([&] { Provider->Open(&Params); }), "query is active!");
  Provider->ChangeSql("SELECT 1 AS ONE");  // closes
  EXPECT_FALSE(Provider->Active());
  Provider->Open(nullptr);
  // The definitions are asked for again because ChangeSql replaced the statement that Defs was
  // taken from.
  EXPECT_EQ(ReadAll(*Provider, Provider->GetFieldDefs(nullptr)),
            (std::vector<std::vector<Variant>>{{Variant(std::int64_t(1))}}));
}

TEST_F(GenericDatabaseTest, TransactionsNestAsSavepointsAndDriverErrorsPassThrough) {
  EXPECT_EQ(ErrorOf([&] { FDB.Commit(); }), "Cannot commit. Not in transaction.");
  EXPECT_EQ(ErrorOf([&] { FDB.Rollback(); }), "Cannot rollback. Not in transaction.");
  FDB.BeginTransaction();
  EXPECT_TRUE(FDB.InTransaction());
  (void)FDB.ExecSQL("INSERT INTO T (ID) VALUES (1)", nullptr);
  // A transaction begun inside another is a savepoint: rolling it back keeps the outer one.
  FDB.BeginTransaction();
  (void)FDB.ExecSQL("INSERT INTO T (ID) VALUES (2)", nullptr);
  EXPECT_EQ(Count(), 2);
  // Ends the inner level: row 2 goes, while row 1 and the outer transaction stay. The next
  // Rollback takes row 1 as well and leaves no transaction.
  FDB.Rollback();
  EXPECT_TRUE(FDB.InTransaction());
  EXPECT_EQ(Count(), 1);
  FDB.Rollback();
  EXPECT_FALSE(FDB.InTransaction());
  EXPECT_EQ(Count(), 0);
  // The driver's own errors come through unchanged.
  EXPECT_THROW((void)FDB.ExecSQL("INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)", nullptr), Corvane::ESQLiteException);
  FDB.BeginTransaction();
  (void)FDB.ExecSQL("INSERT INTO T (ID) VALUES (1)", nullptr);
  FDB.Commit();
  EXPECT_EQ(Count(), 1);
}

TEST(GenericDatabase, NestedTransactionsEndInnermostFirst) {
  const char* Cs = std::getenv("TRELK_PG_CONNECTION");
  // GTEST_SKIP returns from the test, so a null Cs never reaches the connection's constructor.
  if (Cs == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
  TGenericDatabase DB;
  DB.SetConnection(std::make_shared<Corvane::TPostgreSQLConnection>(Cs));
  DB.SetConnected(true);
  DB.BeginTransaction();
  DB.BeginTransaction();  // the server warns and keeps one transaction; the stack has two
  // Each Commit takes one of the two levels off the stack, so InTransaction turns false after the
  // second, and a third raises.
  DB.Commit();
  EXPECT_TRUE(DB.InTransaction());
  DB.Commit();
  EXPECT_FALSE(DB.InTransaction());
  EXPECT_EQ(ErrorOf([&] { DB.Commit(); }), "Cannot commit. Not in transaction.");
}

TEST(GenericDatabase, WithoutAConnection) {
  TGenericDatabase DB;
  EXPECT_FALSE(DB.Connected());
  EXPECT_EQ(DB.SqlDialect(), "");
  DB.SetConnected(false);  // nothing to disconnect
  DB.Loading();
  EXPECT_EQ(ErrorOf([&] { DB.SetConnected(true); }), "Connection property not set on TGenericDatabase component")
      << "not deferred while loading";
  EXPECT_THROW((void)DB.ExecSQL("SELECT 1", nullptr), EGenericDatabaseException);
  EXPECT_THROW(DB.BeginTransaction(), EGenericDatabaseException);
}

// A driver connection whose statements cannot hand out a dataset.
class TPlainStatementConnection final : public Corvane::IDBConnection {
 public:
  // Connecting and transactions are forwarded to an in-memory SQLite database, so they work as
  // usual. The statement alone differs: it implements IDBStatement and not IDBDatasetStatement.
  void Connect() override { FInner.Connect(); }
  void Disconnect() override { FInner.Disconnect(); }
  bool IsConnected() const override { return FInner.IsConnected(); }
  std::shared_ptr<Corvane::IDBStatement> CreateStatement() override {
    struct TPlain final : Corvane::IDBStatement {
      void SetSqlText(std::string_view) override {}
      void SetParameters(const Corvane::TDBParams&) override {}
      std::int64_t ExecuteStatement() override { return 0; }
      std::shared_ptr<Corvane::IDBResultSet> ExecuteQuery() override { return nullptr; }
    };
    return std::make_shared<TPlain>();
  }
  std::shared_ptr<Corvane::IDBTransaction> BeginTransaction() override { return FInner.BeginTransaction(); }
  std::string SqlDialect() const override { return "Plain"; }

 private:
  Corvane::TSQLiteConnection FInner{":memory:"};
};

// Connecting succeeds; the missing interface is reported when ExecSQL needs a statement.
TEST(GenericDatabase, StatementsMustHandOutDatasets) {
  TGenericDatabase DB;
  DB.SetConnection(std::make_shared<TPlainStatementConnection>());
  DB.SetConnected(true);
  EXPECT_EQ(
      ErrorOf([&] { (void)DB.ExecSQL("SELECT 1", nullptr); }),
      "IDBConnection does not support IDBDatasetStatement interfaces. Could not create Dalvet connection instance.");
}

}  // namespace
