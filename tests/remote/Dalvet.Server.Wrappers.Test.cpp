/*
 * Runs the server-side database wrapper straight against an in-memory SQLite connection, with no
 * HTTP between them. A request is written as protocol bytes, its SQL text is read off the front,
 * and the same stream, now standing at the parameters, goes to a statement object; the answer
 * bytes are then decoded and compared. The fixture's helpers share one database object and one
 * connection, and give each call a statement of its own that is removed after use. Failures are
 * checked twice: as the exception raised and as the error text in the answer. The last two tests
 * build their own database object.
 */
#include "remote/Dalvet.Server.Wrappers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "DalvetTestSupport.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "platform/Sys.Threads.h"
#include "remote/Dalvet.Protocol.h"

using namespace Dalvet;
using Sys::TBytes;
using Sys::Variant;

namespace {

// Passes everything to a real SQLite connection; counts the SQL texts its statements
// receive and can hide the dataset interface of its statements.
class TCountingConnection final : public Corvane::IDBConnection {
 public:
  explicit TCountingConnection(bool ADatasetStatements = true) : FDatasetStatements(ADatasetStatements) {}

  void Connect() override { FInner.Connect(); }
  void Disconnect() override { FInner.Disconnect(); }
  bool IsConnected() const override { return FInner.IsConnected(); }
  // The wrapper chosen here decides what a cast of the result to the dataset interface finds:
  // TCounting derives from that interface, TPlain does not, although both hold the same kind of
  // inner statement. Texts set through a TPlain are not counted.
  std::shared_ptr<Corvane::IDBStatement> CreateStatement() override {
    auto Inner = std::dynamic_pointer_cast<Corvane::IDBDatasetStatement>(FInner.CreateStatement());
    if (!FDatasetStatements) return std::make_shared<TPlain>(Inner);
    return std::make_shared<TCounting>(Inner, SqlTexts);
  }
  std::shared_ptr<Corvane::IDBTransaction> BeginTransaction() override { return FInner.BeginTransaction(); }
  std::string SqlDialect() const override { return FInner.SqlDialect(); }

  // Shared with the statements rather than owned by the connection alone, so a statement can still
  // count if it outlives the connection object.
  std::shared_ptr<std::atomic<int>> SqlTexts = std::make_shared<std::atomic<int>>(0);

 private:
  struct TPlain final : Corvane::IDBStatement {
    explicit TPlain(std::shared_ptr<Corvane::IDBDatasetStatement> I) : Inner(std::move(I)) {}
    void SetSqlText(std::string_view SQL) override { Inner->SetSqlText(SQL); }
    void SetParameters(const Corvane::TDBParams& P) override { Inner->SetParameters(P); }
    std::int64_t ExecuteStatement() override { return Inner->ExecuteStatement(); }
    std::shared_ptr<Corvane::IDBResultSet> ExecuteQuery() override { return Inner->ExecuteQuery(); }
    std::shared_ptr<Corvane::IDBDatasetStatement> Inner;
  };
  struct TCounting final : Corvane::IDBDatasetStatement {
    TCounting(std::shared_ptr<Corvane::IDBDatasetStatement> I, std::shared_ptr<std::atomic<int>> C)
        : Inner(std::move(I)), Count(std::move(C)) {}
    // Counts calls, not distinct texts: the same SQL passed twice adds 2. That is what lets a test
    // see whether the caller held back a repeated text.
    void SetSqlText(std::string_view SQL) override {
      ++*Count;
      Inner->SetSqlText(SQL);
    }
    void SetParameters(const Corvane::TDBParams& P) override { Inner->SetParameters(P); }
    std::int64_t ExecuteStatement() override { return Inner->ExecuteStatement(); }
    std::shared_ptr<Corvane::IDBResultSet> ExecuteQuery() override { return Inner->ExecuteQuery(); }
    std::shared_ptr<Corvane::IDBResultSet> ResultDataset() override { return Inner->ResultDataset(); }
    std::shared_ptr<Corvane::IDBDatasetStatement> Inner;
    std::shared_ptr<std::atomic<int>> Count;
  };

  // An in-memory SQLite database lasts no longer than its connection, so a test that disconnects
  // must not rely on table T afterwards.
  Corvane::TSQLiteConnection FInner{":memory:"};
  bool FDatasetStatements;
};

// A statement request body, read up to its parameters as the module does.
struct TRequest {
  Sys::TBytesStream Body;
  // Writing leaves the position at the end of the body; without the rewind Sql() would find
  // nothing to read.
  TRequest(std::string_view SQL, std::initializer_list<TWireParam> Params) {
    WriteStatementRequest(Body, SQL, std::vector<TWireParam>(Params));
    Body.SetPosition(0);
  }
  // Moves Body past the SQL text, and the operations expect the stream at exactly that place. Call
  // it once, before handing Body over; a second call would take parameter bytes for a text.
  std::string Sql() { return TWireReader(Body).ReadText(); }
};

// A null still carries a value buffer, sized by the field type that the wire code maps to, with
// the null flag set beside it. Other values are encoded according to the code itself, so Code must
// suit the kind of Value.
TWireParam Param(std::string Name, std::uint8_t Code, const Variant& Value) {
  if (Value.IsNull()) return {std::move(Name), Code, true, TBytes(NativeSize(ParamFieldType(Code)))};
  return {std::move(Name), Code, false, EncodeParamValue(Code, Value)};
}

// A decoded answer: definitions, how they ended, rows and the error text.
struct TAnswer {
  // Holds the definitions the rows were decoded with, which are the caller's own when the answer
  // carries none. DefsEnd then keeps its initial value and says nothing about the answer.
  std::vector<TWireFieldDef> Defs;
  TWireItem DefsEnd = TWireItem::EndOfBody;
  std::vector<std::vector<Variant>> Rows;
  TWireItem RowsEnd = TWireItem::EndOfBody;
  std::string Error;
};

// Rows carry neither a column count nor types, so they can be read only with definitions at hand:
// from the answer itself if HasDefs is true, otherwise from KnownDefs. With HasDefs false and no
// KnownDefs, rows would be read as having zero columns.
TAnswer Decode(Sys::TBytesStream& Answer, bool HasDefs, const std::vector<TWireFieldDef>& KnownDefs = {}) {
  Answer.SetPosition(0);
  TWireReader R(Answer);
  TAnswer A;
  A.Defs = KnownDefs;
  if (HasDefs) {
    TWireFieldDef Def;
    while ((A.DefsEnd = ReadFieldDef(R, Def, A.Error)) == TWireItem::Item) A.Defs.push_back(Def);
    // Rows follow only after the end marker. On a body that ends here, or on a server error,
    // RowsEnd keeps its initial EndOfBody, so a test should look at DefsEnd before it trusts
    // RowsEnd.
    if (A.DefsEnd != TWireItem::EndMarker) return A;
  }
  std::vector<TWireValue> Row;
  while ((A.RowsEnd = ReadRow(R, A.Defs.size(), Row, A.Error)) == TWireItem::Item) {
    std::vector<Variant> Values;
    // A value without bytes is a null; one with bytes is decoded by the type of the definition at
    // the same index, which ties the order of Defs to the order of the columns.
    for (std::size_t I = 0; I < Row.size(); ++I)
      Values.push_back(Row[I] ? DecodeNative(A.Defs[I].DataType, *Row[I]) : Sys::Null());
    A.Rows.push_back(std::move(Values));
  }
  return A;
}

class RemoteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDB.Connect();
    Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT, MEMO TEXT, PRICE REAL, DATA BLOB)");
  }

  // Returns the affected row count. The SQL is read from the request before Execute gets the body,
  // and S must not be used once its id has been removed.
  std::int32_t Exec(std::string_view SQL, std::initializer_list<TWireParam> Params = {}) {
    TRequest Request(SQL, Params);
    TRemoteStatement& S = FDB.CreateStatement();
    S.ChangeSql(Request.Sql());
    const std::int32_t Rows = S.Execute(Request.Body);
    FDB.RemoveStatement(S.Id());
    return Rows;
  }

  // Runs one of the three data operations; the exception, if any, is kept in Failure.
  TAnswer Run(void (TRemoteStatement::*Operation)(Sys::TStream&, Sys::TStream&), std::string_view SQL,
              std::initializer_list<TWireParam> Params = {}, std::string* Failure = nullptr) {
    TRequest Request(SQL, Params);
    TRemoteStatement& S = FDB.CreateStatement();
    S.ChangeSql(Request.Sql());
    Sys::TBytesStream Answer;
    try {
      (S.*Operation)(Request.Body, Answer);
    } catch (const Sys::Exception& E) {
      // Without a Failure target the exception reaches the test and fails it. With one, the text
      // is built as class name, colon, message, the form in which the answer carries the error, so
      // the two can be compared directly. The statement is then removed and whatever was written
      // before the failure is still decoded.
      if (Failure == nullptr) throw;
      *Failure = std::string(E.ClassName()) + ": " + E.Message();
    }
    FDB.RemoveStatement(S.Id());
    // GetData is the operation that sends rows alone, so a test must fill FDataDefs before running
    // it.
    const bool HasDefs = Operation != &TRemoteStatement::GetData;
    return Decode(Answer, HasDefs, HasDefs ? std::vector<TWireFieldDef>{} : FDataDefs);
  }

  std::int64_t Count() {
    return Run(&TRemoteStatement::GetFieldsData, "SELECT COUNT(*) FROM T").Rows.at(0).at(0).AsInt64();
  }

  std::shared_ptr<TCountingConnection> FConnection = std::make_shared<TCountingConnection>();
  // Declared after FConnection because members are initialised in order of declaration and this
  // one takes the connection.
  TRemoteDatabase FDB{FConnection};
  std::vector<TWireFieldDef> FDataDefs;  // definitions the "open" rows are read with
};

}  // namespace

TEST_F(RemoteDatabaseTest, IdsAreUpperCaseGuidsWithoutBraces) {
  const std::string& Id = FDB.Id();
  // 32 hexadecimal digits and 4 hyphens make 36; braces would make it 38.
  ASSERT_EQ(Id.size(), 36u);
  EXPECT_EQ(Id[8], '-');
  EXPECT_EQ(Id.find_first_of("{}abcdef"), std::string::npos);
  TRemoteStatement& S = FDB.CreateStatement();
  EXPECT_EQ(S.Id().size(), 36u);
  EXPECT_NE(S.Id(), Id);
  EXPECT_EQ(&S.Database(), &FDB);
  // A second database object over the same connection gets another id, so the id belongs to the
  // object and not to the connection.
  EXPECT_NE(TRemoteDatabase(FConnection).Id(), Id);
}

TEST_F(RemoteDatabaseTest, StatementsAreFoundUntilRemoved) {
  TRemoteStatement& S = FDB.CreateStatement();
  // A copy, because the statement and the string inside it are gone after the removal while the id
  // is still needed for the last lookup.
  const std::string Id = S.Id();
  const Sys::TDateTime Created = S.LastAccessed();
  EXPECT_EQ(FDB.GetStatement(Id), &S);
  // Not strictly greater: both times may fall within one tick of the clock.
  EXPECT_GE(S.LastAccessed().Value, Created.Value);
  FDB.RemoveStatement("00000000-0000-0000-0000-000000000000");  // unknown: nothing changes
  EXPECT_EQ(FDB.GetStatement(Id), &S);
  FDB.RemoveStatement(Id);
  EXPECT_EQ(FDB.GetStatement(Id), nullptr);
}

TEST_F(RemoteDatabaseTest, ConcurrentRemovalsFreeEachStatementOnce) {
  std::vector<std::string> Ids;
  for (int I = 0; I < 512; ++I) Ids.push_back(FDB.CreateStatement().Id());
  // Each thread starts at another quarter, so removals that find their statement overlap.
  std::vector<std::thread> Threads;
  for (std::size_t T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (std::size_t I = 0; I < Ids.size(); ++I) {
        // With 512 ids the threads start at 0, 128, 256 and 384 and wrap around at the end, so
        // each id is removed four times and only one of those calls can find it. The pointer from
        // the lookup is not used, since another thread may free the statement at any moment.
        const std::string& Id = Ids[(I + T * Ids.size() / 4) % Ids.size()];
        (void)FDB.GetStatement(Id);
        FDB.RemoveStatement(Id);
      }
    });
  for (std::thread& T : Threads) T.join();
  for (const std::string& Id : Ids) EXPECT_EQ(FDB.GetStatement(Id), nullptr);
}

TEST_F(RemoteDatabaseTest, ChangeSqlPassesOnlyNewText) {
  TRemoteStatement& S = FDB.CreateStatement();
  // Taken as a baseline because the CREATE TABLE in SetUp has already raised the counter.
  const int Before = *FConnection->SqlTexts;
  S.ChangeSql("SELECT 1");
  S.ChangeSql("SELECT 1");
  EXPECT_EQ(*FConnection->SqlTexts - Before, 1);
  S.ChangeSql("SELECT 2");
  EXPECT_EQ(*FConnection->SqlTexts - Before, 2);
}

TEST_F(RemoteDatabaseTest, TransactionsDoNotNest) {
  FDB.BeginTransaction();
  Exec("INSERT INTO T (NAME) VALUES ('kept')");
  FDB.BeginTransaction();  // the running one stays
  FDB.Commit();
  EXPECT_EQ(Count(), 1);
  // Two begins were followed by one commit, and that commit ended the transaction. Were begins
  // counted, this second commit would succeed instead of raising.
  EXPECT_EQ(Testing::ErrorOf<EDalvetServerException>([&] { FDB.Commit(); }),
            "Cannot commit. Database is not in a transaction.");
  FDB.BeginTransaction();
  Exec("INSERT INTO T (NAME) VALUES ('dropped')");
  FDB.Rollback();
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Testing::ErrorOf<EDalvetServerException>([&] { FDB.Rollback(); }),
            "Cannot rollback. Database is not in a transaction.");
  FDB.BeginTransaction();  // still usable after the errors
  FDB.Rollback();
}

TEST_F(RemoteDatabaseTest, ParametersReachTheDatabase) {
  const TBytes Blob = {0, 0xFF, 0x10};
  EXPECT_EQ(Exec("INSERT INTO T (ID, NAME, MEMO, PRICE, DATA) VALUES (:id, :name, :memo, :price, :data)",
                 {Param("id", Sys::ftInteger, Variant(1)), Param("name", Sys::ftWideString, Variant("Grüße")),
                  Param("memo", WideMemoAsTextCode, Variant("wide memo")),
                  Param("price", Sys::ftCurrency, Variant(1.23456)), Param("data", Sys::ftBlob, Variant(Blob))}),
            1);
  // A null integer carries its 4 bytes; a record without parameters hands over none.
  EXPECT_EQ(Exec("INSERT INTO T (ID, NAME) VALUES (2, :name)", {Param("name", Sys::ftInteger, Sys::Null())}), 1);
  // The table holds the ids 1 and 2, so no row matches and the count is 0 rather than an error.
  EXPECT_EQ(Exec("UPDATE T SET PRICE = 0 WHERE ID > 5"), 0);

  const TAnswer A = Run(&TRemoteStatement::GetFieldsData, "SELECT ID, NAME, MEMO, PRICE, DATA FROM T ORDER BY ID");
  EXPECT_EQ(A.DefsEnd, TWireItem::EndMarker);
  EXPECT_EQ(A.RowsEnd, TWireItem::EndOfBody);
  ASSERT_EQ(A.Defs.size(), 5u);
  // TEXT declares no length, hence the zeros for precision and size.
  EXPECT_EQ(A.Defs[1], (TWireFieldDef{"NAME", Sys::ftWideString, 0, 0, false}));
  EXPECT_EQ(A.Defs[3].DataType, Sys::ftFloat);
  EXPECT_EQ(A.Defs[4].DataType, Sys::ftBlob);
  ASSERT_EQ(A.Rows.size(), 2u);
  EXPECT_EQ(A.Rows[0][0], Variant(std::int64_t(1)));
  EXPECT_EQ(A.Rows[0][1], Variant("Grüße"));
  EXPECT_EQ(A.Rows[0][2], Variant("wide memo"));
  EXPECT_EQ(A.Rows[0][3], Variant(1.2346));  // rounded to the currency's four places
  EXPECT_EQ(A.Rows[0][4].AsBytes(), Blob);
  EXPECT_TRUE(A.Rows[1][1].IsNull());
}

TEST_F(RemoteDatabaseTest, RowValuesKeepNullApartFromEmpty) {
  Exec("INSERT INTO T (ID, NAME, PRICE) VALUES (1, 'x', 2.5)");
  Exec("INSERT INTO T (ID, NAME, PRICE) VALUES (2, '', NULL)");
  TRequest Request("SELECT NAME, PRICE FROM T ORDER BY ID", {});
  TRemoteStatement& S = FDB.CreateStatement();
  S.ChangeSql(Request.Sql());
  Sys::TBytesStream Answer;
  // GetData writes no definitions, so the first byte of the answer already belongs to the first
  // row's NAME.
  S.GetData(Request.Body, Answer);
  // NAME is a wide string whose buffer ends with a zero unit, so the empty text has a
  // length of 2; the null REAL has the length 0.
  TBytes Expected = {4, 0, 0, 0, 'x', 0, 0, 0, 8, 0, 0, 0};
  const double Price = 2.5;
  Expected.insert(Expected.end(), reinterpret_cast<const std::uint8_t*>(&Price),
                  reinterpret_cast<const std::uint8_t*>(&Price) + 8);
  // The second row in ten bytes: length 2 and the zero unit for the empty text, then length 0 for
  // the null with nothing behind it.
  Expected.insert(Expected.end(), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Answer.Bytes(), Expected);
}

TEST_F(RemoteDatabaseTest, ColumnsKeepTheirDeclaredTypesAndValues) {
  Exec("CREATE TABLE D (AMOUNT NUMERIC(10, 2), COUNTED INTEGER, LABEL VARCHAR(20), AT DATETIME)");
  // The first row says little: a whole number, nulls. The declared types decide.
  Exec("INSERT INTO D VALUES (10, NULL, NULL, NULL)");
  Exec("INSERT INTO D VALUES (12.5, 3, 'x', 45000.25)");
  // The order matters to the checks: 10 sorts before 12.5, so the row full of nulls comes first
  // and gives no hint of the column types.
  const TAnswer A = Run(&TRemoteStatement::GetFieldsData, "SELECT AMOUNT, COUNTED, LABEL, AT FROM D ORDER BY AMOUNT");
  ASSERT_EQ(A.Defs.size(), 4u);
  // NUMERIC(10, 2) arrives as precision 10 and scale 2, while VARCHAR(20) below puts its length in
  // the second number and leaves the precision 0.
  EXPECT_EQ(A.Defs[0], (TWireFieldDef{"AMOUNT", Sys::ftFMTBcd, 10, 2, false}));
  EXPECT_EQ(A.Defs[1].DataType, Sys::ftLargeint);
  EXPECT_EQ(A.Defs[2], (TWireFieldDef{"LABEL", Sys::ftWideString, 0, 20, false}));
  EXPECT_EQ(A.Defs[3].DataType, Sys::ftDateTime);
  ASSERT_EQ(A.Rows.size(), 2u);
  EXPECT_EQ(A.Rows[0][0], Variant(Sys::TBcd::Parse("10")));
  EXPECT_EQ(A.Rows[1][0], Variant(Sys::TBcd::Parse("12.5"))) << "never rounded to the first row's kind";
  EXPECT_EQ(A.Rows[1][1], Variant(std::int64_t(3)));
  EXPECT_EQ(A.Rows[1][2], Variant("x"));
  EXPECT_EQ(A.Rows[1][3], Variant(Sys::TDateTime(45000.25)));

  // A fraction stored in an INTEGER column (SQLite keeps it) cannot travel as an integer.
  Exec("INSERT INTO D (COUNTED) VALUES (7.5)");
  std::string Failure;
  const TAnswer Fraction =
      Run(&TRemoteStatement::GetFieldsData, "SELECT COUNTED FROM D WHERE COUNTED = 7.5", {}, &Failure);
  EXPECT_TRUE(Fraction.Rows.empty());
  // Decode reaches the rows only after an end marker, so this also shows that the definitions were
  // complete before the value failed.
  EXPECT_EQ(Fraction.RowsEnd, TWireItem::ServerError);
  EXPECT_NE(Failure.find("7.5"), std::string::npos) << Failure;
}

TEST_F(RemoteDatabaseTest, FieldsAndEmptyResults) {
  Exec("INSERT INTO T (ID, NAME) VALUES (1, 'a')");
  const TAnswer Fields = Run(&TRemoteStatement::GetFields, "SELECT ID, NAME FROM T");
  EXPECT_EQ(Fields.DefsEnd, TWireItem::EndOfBody);  // no end marker after the definitions
  ASSERT_EQ(Fields.Defs.size(), 2u);
  EXPECT_EQ(Fields.Defs[0].DataType, Sys::ftLargeint);

  // "openfields" of a query without rows: the definitions, the -1 and nothing else.
  const TAnswer Empty = Run(&TRemoteStatement::GetFieldsData, "SELECT ID, NAME FROM T WHERE ID < 0");
  EXPECT_EQ(Empty.DefsEnd, TWireItem::EndMarker);
  EXPECT_EQ(Empty.Defs.size(), 2u);
  EXPECT_TRUE(Empty.Rows.empty());
  EXPECT_EQ(Empty.RowsEnd, TWireItem::EndOfBody);

  // GetData sends no definitions, so those that GetFields returned for the same SELECT list serve
  // to decode its rows.
  FDataDefs = Fields.Defs;
  const TAnswer Data = Run(&TRemoteStatement::GetData, "SELECT ID, NAME FROM T");
  ASSERT_EQ(Data.Rows.size(), 1u);
  EXPECT_EQ(Data.Rows[0][1], Variant("a"));
}

TEST_F(RemoteDatabaseTest, FailuresWriteTheErrorMarkerAndRaise) {
  std::string Failure;
  const TAnswer Missing = Run(&TRemoteStatement::GetFieldsData, "SELECT * FROM NOWHERE", {}, &Failure);
  // The query fails before a single definition is written, so the error stands where the first one
  // would be.
  EXPECT_EQ(Missing.DefsEnd, TWireItem::ServerError);
  EXPECT_NE(Failure.find("NOWHERE"), std::string::npos);
  EXPECT_EQ(Missing.Error, Failure);

  // A value that does not fit its column's type ends the rows written so far.
  Exec("INSERT INTO T (ID, NAME) VALUES (1, '5')");
  Exec("INSERT INTO T (ID, NAME) VALUES (2, 'x')");
  // Run writes to Failure only when something is raised; the text of the previous failure would
  // otherwise satisfy the check below.
  Failure.clear();
  // The CASE expression has no declared column type. ID 1 yields the number 5 and ID 2 the text
  // 'x', and the ORDER BY makes sure the number is sent first, leaving exactly one good row ahead
  // of the error.
  const TAnswer Mixed = Run(&TRemoteStatement::GetFieldsData,
                            "SELECT CASE WHEN ID = 1 THEN 5 ELSE NAME END FROM T ORDER BY ID", {}, &Failure);
  EXPECT_EQ(Mixed.DefsEnd, TWireItem::EndMarker);
  ASSERT_EQ(Mixed.Rows.size(), 1u);
  EXPECT_EQ(Mixed.RowsEnd, TWireItem::ServerError);
  EXPECT_FALSE(Failure.empty());
  EXPECT_EQ(Mixed.Error, Failure);

  // A request body that ends inside a parameter record is refused.
  Sys::TBytesStream Cut;
  WriteStatementRequest(Cut, "SELECT :p", std::vector<TWireParam>{Param("p", Sys::ftInteger, Variant(1))});
  // One byte off the end leaves the SQL text whole, so ReadText still succeeds and the shortage
  // shows up only when Execute reads the parameter.
  Cut.SetSize(Cut.Size() - 1);
  Cut.SetPosition(0);
  TRemoteStatement& S = FDB.CreateStatement();
  S.ChangeSql(TWireReader(Cut).ReadText());
  EXPECT_THROW(S.Execute(Cut), EDalvetProtocolException);
}

TEST_F(RemoteDatabaseTest, StatementsNeedAConnection) {
  TRemoteStatement& S = FDB.CreateStatement();  // made while connected
  TRequest Request("SELECT 1", {});
  S.ChangeSql(Request.Sql());
  // Disconnects the driver connection directly, not through FDB, so the next check shows that
  // Connected() follows the connection's real state.
  FConnection->Disconnect();
  EXPECT_FALSE(FDB.Connected());
  Sys::TBytesStream Answer;
  std::string Failure;
  // Run cannot serve here: it creates and uses its statement in one go, with no chance to
  // disconnect in between.
  try {
    S.GetFields(Request.Body, Answer);
  } catch (const EDalvetServerException& E) {
    Failure = std::string(E.ClassName()) + ": " + E.Message();
  }
  EXPECT_EQ(Failure, "EDalvetServerException: Connect call required before Execute");
  EXPECT_EQ(Decode(Answer, true).Error, Failure);
  FDB.Connect();
  EXPECT_TRUE(FDB.Connected());
  // A new statement works after reconnecting. The query touches no table, so it does not depend on
  // T having survived, and a SELECT reports 0 affected rows.
  EXPECT_EQ(Exec("SELECT 1"), 0);
}

TEST(RemoteDatabase, ConnectionWithoutDatasetStatements) {
  // With false, statements come back as TPlain, so the wrapper cannot get the dataset interface it
  // needs and refuses at creation, not at the first query.
  TRemoteDatabase DB(std::make_shared<TCountingConnection>(false));
  DB.Connect();
  EXPECT_EQ(
      Testing::ErrorOf<EDalvetServerException>([&] { (void)DB.CreateStatement(); }),
      "IDBConnection does not support IDBDatasetStatement interfaces. Could not create Dalvet connection instance.");
}

TEST(RemoteDatabase, TimeoutReportsTheInstanceId) {
  TRemoteDatabase DB(std::make_shared<Corvane::TSQLiteConnection>(":memory:"));
  Sys::TAutoResetEvent Fired;
  std::string Reported;
  // Set before the timeout is started, so the 20 ms cannot run out with no handler in place.
  // Reported is written before the event is signalled, and the test reads it only after the wait
  // has succeeded.
  DB.SetOnTimeout([&](const std::string& Id) {
    Reported = Id;
    Fired.SetEvent();
  });
  DB.SetInstanceTimeout(20);
  EXPECT_EQ(DB.InstanceTimeout(), 20);
  // The 10 seconds are only an upper bound for a slow machine; the wait ends as soon as the
  // handler signals. DB was never connected, so the timeout does not depend on an open connection.
  ASSERT_EQ(Fired.WaitFor(10000), Sys::TWaitResult::wrSignaled);
  EXPECT_EQ(Reported, DB.Id());
}
