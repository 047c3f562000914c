#include "orm/drivers/Corvane.Drivers.SQLite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "orm/drivers/Corvane.Drivers.Exceptions.h"
#include "orm/drivers/Corvane.Drivers.SQLite.Import.h"
#include "platform/Sys.Text.h"

using namespace Corvane;
using namespace std::chrono_literals;
using Sys::Variant;
using ::testing::HasSubstr;

namespace {

std::int64_t Exec(IDBConnection& C, std::string_view SQL, const TDBParams& Params = {}) {
  auto S = C.CreateStatement();
  S->SetSqlText(SQL);
  S->SetParameters(Params);
  return S->ExecuteStatement();
}

std::shared_ptr<IDBResultSet> Query(IDBConnection& C, std::string_view SQL, const TDBParams& Params = {}) {
  auto S = C.CreateStatement();
  S->SetSqlText(SQL);
  S->SetParameters(Params);
  return S->ExecuteQuery();
}

// The one value of a one-row query.
Variant Scalar(IDBConnection& C, std::string_view SQL) {
  auto R = Query(C, SQL);
  EXPECT_TRUE(R->Next()) << SQL;
  return R->GetFieldValue(0);
}

std::int64_t CountRows(IDBConnection& C) { return Scalar(C, "SELECT COUNT(*) FROM T").AsInt64(); }

// A database file of the test's own in the temporary folder, removed with its journals
// before and after.
class TTestFile {
 public:
  explicit TTestFile(std::string_view Name)
      : Path(testing::TempDir() + "corvane-" + std::string(Name) + "-" + std::to_string(::getpid()) + ".db") {
    Remove();
  }
  ~TTestFile() { Remove(); }
  TTestFile(const TTestFile&) = delete;
  TTestFile& operator=(const TTestFile&) = delete;

  const std::string Path;

 private:
  void Remove() const {
    for (const char* Suffix : {"", "-wal", "-shm", "-journal", ".link"}) std::filesystem::remove(Path + Suffix);
  }
};

// A query of a hundred million steps, some ten seconds and more: what stops it early is
// the driver, and a driver that fails to still ends the test.
constexpr std::string_view Long =
    "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 100000000) SELECT MAX(X) FROM C";

// Waits so long, and then stops Source, on a thread of its own (joined when it goes).
class TStopLater {
 public:
  TStopLater(std::stop_source& Source, std::chrono::milliseconds After)
      : FThread([&Source, After] {
          std::this_thread::sleep_for(After);
          Source.request_stop();
        }) {}

 private:
  std::jthread FThread;
};

class SQLiteDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FConnection.Connect();
    Exec(FConnection, "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT, AMOUNT REAL, DATA BLOB, FLAG INTEGER)");
  }
  TSQLiteConnection FConnection{":memory:"};
};

TEST_F(SQLiteDriverTest, ValuesRoundTripThroughNamedParameters) {
  const Sys::TBytes Blob = {0x00, 0xFF, 0x80, 0xD8, 0x41};  // odd length, not valid text
  const std::string Name = "Grüße \xF0\x9F\x98\x80 'quoted'";
  const TDBParams Params = {
      {"unused", Sys::ftString, "never bound"},  // not in the SQL: skipped
      {"name", Sys::ftWideString, Name},        {"amount", Sys::ftFloat, 1234.5},
      {"data", Sys::ftBlob, Variant(Blob)},     {"flag", Sys::ftBoolean, true},
  };
  EXPECT_EQ(Exec(FConnection, "INSERT INTO T (NAME, AMOUNT, DATA, FLAG) VALUES (:name, :amount, :data, :flag)", Params),
            1);
  EXPECT_EQ(FConnection.LastInsertId(), 1);
  EXPECT_EQ(Exec(FConnection, "INSERT INTO T (NAME) VALUES (:n)", {{"n", Sys::ftString, Sys::Null()}}), 1);

  auto R = Query(FConnection, "SELECT ID, NAME, AMOUNT, DATA, FLAG FROM T WHERE ID = :id", {{"id", Sys::ftInteger, 1}});
  ASSERT_EQ(R->FieldCount(), 5);
  EXPECT_EQ(R->FieldName(1), "NAME");
  EXPECT_EQ(R->FieldIndex("amount"), 2);
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue("ID").AsInt64(), 1);
  EXPECT_EQ(R->GetFieldValue("NAME").AsString(), Name);
  EXPECT_EQ(R->GetFieldValue("AMOUNT").AsDouble(), 1234.5);
  EXPECT_EQ(R->GetFieldValue("DATA").AsBytes(), Blob);
  EXPECT_EQ(R->GetFieldValue("FLAG").AsInt64(), 1);
  EXPECT_FALSE(R->Next());
  EXPECT_FALSE(R->Next());

  auto Nulls = Query(FConnection, "SELECT NAME, DATA FROM T WHERE ID = 2");
  ASSERT_TRUE(Nulls->Next());
  EXPECT_TRUE(Nulls->GetFieldValue(0).IsNull());
  EXPECT_TRUE(Nulls->GetFieldValue(1).IsNull());
  EXPECT_THROW((void)Nulls->GetFieldValue(2), Sys::EArgumentOutOfRangeException);

  // An empty byte array is a value, not a missing one.
  EXPECT_EQ(Exec(FConnection, "INSERT INTO T (DATA) VALUES (:d)", {{"d", Sys::ftBlob, Variant(Sys::TBytes{})}}), 1);
  auto Empty = Query(FConnection, "SELECT DATA IS NULL, LENGTH(DATA), DATA FROM T WHERE ID = 3");
  ASSERT_TRUE(Empty->Next());
  EXPECT_EQ(Empty->GetFieldValue(0).AsInt64(), 0);
  EXPECT_EQ(Empty->GetFieldValue(1).AsInt64(), 0);
  EXPECT_FALSE(Empty->GetFieldValue(2).IsNull());
  EXPECT_EQ(Empty->GetFieldValue(2).AsBytes(), Sys::TBytes{});
}

TEST(SQLiteDeclaredTypeTest, DeclaredTypesGiveFieldTypes) {
  const struct {
    const char* Declared;
    TDBFieldInfo Expected;
    const char* Why;
  } Cases[] = {
      {"INTEGER", {Sys::ftLargeint}, "integers are 64-bit in SQLite"},
      {"smallint", {Sys::ftLargeint}, "any name containing INT, in any case"},
      {"BOOLEAN", {Sys::ftBoolean}, "named before the affinity rules"},
      {"DATE", {Sys::ftDate}, "dates"},
      {"TIME", {Sys::ftTime}, "times"},
      {"DATETIME", {Sys::ftDateTime}, "what the SQLite dialect writes for date-times"},
      {"NUMERIC(18, 4)", {Sys::ftFMTBcd, 4, 18}, "precision and scale, blanks allowed"},
      {"DECIMAL", {Sys::ftFMTBcd}, "a decimal without declared digits"},
      {"NVARCHAR(50)", {Sys::ftWideString, 50}, "a sized text keeps its length"},
      {"CHAR(38)", {Sys::ftWideString, 38}, "GUIDs of the SQLite dialect"},
      {"TEXT", {Sys::ftWideString}, "an unsized text: no length, but never a memo (empty is not null)"},
      {"VARCHAR", {Sys::ftWideString}, "no length given"},
      {"BLOB", {Sys::ftBlob}, "blobs"},
      {"VARBINARY(16)", {Sys::ftBlob}, "binary names that SQLite gives numeric affinity"},
      {"DOUBLE PRECISION", {Sys::ftFloat}, "floats"},
      {"REAL", {Sys::ftFloat}, "floats"},
      {"JSON", {}, "an unknown name holds anything: the values tell"},
      {"", {}, "no declared type"},
      {"NUMERIC(999999999999)", {Sys::ftFMTBcd, 0, 0}, "an absurd width is not read"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    const TDBFieldInfo Info = SQLiteDeclaredFieldInfo(Case.Declared);
    EXPECT_EQ(Info.DataType, Case.Expected.DataType) << Case.Declared;
    EXPECT_EQ(Info.Size, Case.Expected.Size) << Case.Declared;
    EXPECT_EQ(Info.Precision, Case.Expected.Precision) << Case.Declared;
  }
}

TEST_F(SQLiteDriverTest, ResultColumnsCarryTheirDeclaredTypesBeforeAnyRow) {
  auto R = Query(FConnection, "SELECT ID, NAME, AMOUNT, DATA, ID + 1 AS NEXT FROM T");
  const Sys::TFieldType Expected[] = {Sys::ftLargeint, Sys::ftWideString, Sys::ftFloat, Sys::ftBlob, Sys::ftUnknown};
  for (int I = 0; I < 5; ++I) EXPECT_EQ(R->FieldInfo(I).DataType, Expected[I]) << R->FieldName(I);
  EXPECT_FALSE(R->Next()) << "an empty table still tells its types";
  EXPECT_THROW((void)R->FieldInfo(5), Sys::EArgumentOutOfRangeException);
}

TEST_F(SQLiteDriverTest, ParametersAreNeverSQLText) {
  const std::string Hostile = "x'); DROP TABLE T; --";
  Exec(FConnection, "INSERT INTO T (NAME) VALUES (:name)", {{"name", Sys::ftString, Hostile}});
  auto R = Query(FConnection, "SELECT NAME FROM T");
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue(0).AsString(), Hostile);
}

TEST_F(SQLiteDriverTest, ScriptsRunEveryStatement) {
  EXPECT_EQ(Exec(FConnection,
                 "INSERT INTO T (NAME) VALUES (:a);\n-- the second one\nINSERT INTO T (NAME) VALUES (:a); UPDATE T SET "
                 "FLAG = 1;  ",
                 {{"a", Sys::ftString, "x"}}),
            2);
  EXPECT_EQ(CountRows(FConnection), 2);
  EXPECT_EQ(Exec(FConnection, "  -- nothing but a comment\n"), 0);
  // A failing statement stops the script there.
  EXPECT_THROW(Exec(FConnection, "DELETE FROM T; SELECT * FROM MISSING; DELETE FROM T"), ESQLiteException);
  EXPECT_EQ(CountRows(FConnection), 0);
}

TEST_F(SQLiteDriverTest, TransactionsCommitRollBackAndEndOnce) {
  auto T = FConnection.BeginTransaction();
  Exec(FConnection, "INSERT INTO T (NAME) VALUES ('a')");
  T->Rollback();
  EXPECT_EQ(CountRows(FConnection), 0);
  try {
    T->Commit();
    FAIL();
  } catch (const ETransactionNotOpen& E) {
    EXPECT_EQ(E.Message(), "Cannot commit or rollback. Transaction is not open.");
  }

  T = FConnection.BeginTransaction();
  Exec(FConnection, "INSERT INTO T (NAME) VALUES ('b')");
  T->Commit();
  EXPECT_EQ(CountRows(FConnection), 1);

  // An open transaction that is dropped rolls back.
  T = FConnection.BeginTransaction();
  Exec(FConnection, "INSERT INTO T (NAME) VALUES ('c')");
  T.reset();
  EXPECT_EQ(CountRows(FConnection), 1);
}

// A transaction begun inside another is a savepoint of it, whoever began the outer one.
TEST_F(SQLiteDriverTest, TransactionsNestAsSavepoints) {
  for (const bool RawOuter : {false, true}) {
    SCOPED_TRACE(RawOuter ? "outer begun by a statement" : "outer begun by the driver");
    Exec(FConnection, "DELETE FROM T");
    std::shared_ptr<IDBTransaction> Outer;
    if (RawOuter)
      Exec(FConnection, "BEGIN");
    else
      Outer = FConnection.BeginTransaction();
    Exec(FConnection, "INSERT INTO T (NAME) VALUES ('a')");
    auto Inner = FConnection.BeginTransaction();
    Exec(FConnection, "INSERT INTO T (NAME) VALUES ('b')");
    Inner->Rollback();
    EXPECT_EQ(CountRows(FConnection), 1) << "the outer work stays";
    Inner = FConnection.BeginTransaction();
    Exec(FConnection, "INSERT INTO T (NAME) VALUES ('c')");
    Inner->Commit();
    Inner = FConnection.BeginTransaction();
    Exec(FConnection, "INSERT INTO T (NAME) VALUES ('d')");
    Inner.reset();  // dropped open: its own work goes
    EXPECT_EQ(CountRows(FConnection), 2);
    if (RawOuter)
      Exec(FConnection, "ROLLBACK");
    else
      Outer->Rollback();
    EXPECT_EQ(CountRows(FConnection), 0) << "the committed savepoint goes with its transaction";
  }
}

TEST_F(SQLiteDriverTest, ErrorsCarrySQLiteText) {
  try {
    Exec(FConnection, "SELECT * FROM MISSING");
    FAIL();
  } catch (const ESQLiteException& E) {
    EXPECT_NE(E.Message().find("no such table: MISSING"), std::string::npos) << E.Message();
    EXPECT_NE(E.ErrorCode(), SQLITE_OK);
  }
  FConnection.Disconnect();
  EXPECT_FALSE(FConnection.IsConnected());
  try {
    (void)FConnection.CreateStatement();
    FAIL();
  } catch (const EConnectionNotOpen& E) {
    EXPECT_EQ(E.Message(), "Cannot perform operation, connection is not open.");
  }
  EXPECT_THROW((void)FConnection.BeginTransaction(), EConnectionNotOpen);
}

TEST_F(SQLiteDriverTest, StatementsRunAgainWithTheirNewParametersOnly) {
  auto Insert = FConnection.CreateStatement();
  Insert->SetSqlText("INSERT INTO T (NAME, FLAG) VALUES (:name, :flag)");
  Insert->SetParameters({{"name", Sys::ftString, "first"}, {"flag", Sys::ftInteger, 1}});
  EXPECT_EQ(Insert->ExecuteStatement(), 1);
  Insert->SetParameters({{"name", Sys::ftString, "second"}});  // :flag left out reads NULL, as on a new statement
  EXPECT_EQ(Insert->ExecuteStatement(), 1);
  auto Flags = Query(FConnection, "SELECT FLAG FROM T ORDER BY ID");
  ASSERT_TRUE(Flags->Next());
  EXPECT_EQ(Flags->GetFieldValue(0).AsInt64(), 1);
  ASSERT_TRUE(Flags->Next());
  EXPECT_TRUE(Flags->GetFieldValue(0).IsNull());

  // Two result sets of one statement at once keep their own places.
  auto Names = FConnection.CreateStatement();
  Names->SetSqlText("SELECT * FROM T ORDER BY ID");
  auto First = Names->ExecuteQuery();
  auto Second = Names->ExecuteQuery();
  ASSERT_TRUE(First->Next());
  ASSERT_TRUE(Second->Next());
  ASSERT_TRUE(Second->Next());
  EXPECT_EQ(First->GetFieldValue("NAME").AsString(), "first");
  EXPECT_EQ(Second->GetFieldValue("NAME").AsString(), "second");
  First.reset();
  Second.reset();
  // Run again after the table changed, the query answers with the columns it has now.
  Exec(FConnection, "ALTER TABLE T ADD COLUMN EXTRA TEXT DEFAULT 'x'");
  auto Again = Names->ExecuteQuery();
  ASSERT_TRUE(Again->Next());
  EXPECT_EQ(Again->FieldCount(), 6);
  EXPECT_EQ(Again->GetFieldValue("EXTRA").AsString(), "x");

  // A script runs every one of its statements each time.
  Insert->SetSqlText("INSERT INTO T (NAME) VALUES ('s'); INSERT INTO T (NAME) VALUES ('s')");
  EXPECT_EQ(Insert->ExecuteStatement(), 1);
  EXPECT_EQ(Insert->ExecuteStatement(), 1);
  EXPECT_EQ(CountRows(FConnection), 6);
}

// A statement of a text run before on the connection takes up its compiled form: it must
// behave as a new statement, whatever changed since.
TEST_F(SQLiteDriverTest, StatementsOfOneTextBehaveAsNewWhenTheyReuseItsCompiledForm) {
  const std::string Insert = "INSERT INTO T (NAME, FLAG) VALUES (:name, :flag)";
  Exec(FConnection, Insert, {{"name", Sys::ftString, "first"}, {"flag", Sys::ftInteger, 1}});
  Exec(FConnection, Insert, {{"name", Sys::ftString, "second"}});  // :flag left out reads NULL
  auto Flags = Query(FConnection, "SELECT FLAG FROM T ORDER BY ID");
  ASSERT_TRUE(Flags->Next());
  EXPECT_EQ(Flags->GetFieldValue(0).AsInt64(), 1);
  ASSERT_TRUE(Flags->Next());
  EXPECT_TRUE(Flags->GetFieldValue(0).IsNull());
  Flags.reset();

  // A result set outliving its statement hands the compiled form back all the same.
  auto Names = Query(FConnection, "SELECT * FROM T ORDER BY ID");
  ASSERT_TRUE(Names->Next());
  Names.reset();
  Exec(FConnection, "ALTER TABLE T ADD COLUMN EXTRA TEXT DEFAULT 'x'");
  Names = Query(FConnection, "SELECT * FROM T ORDER BY ID");
  ASSERT_TRUE(Names->Next());
  EXPECT_EQ(Names->FieldCount(), 6);
  EXPECT_EQ(Names->GetFieldValue("EXTRA").AsString(), "x");
  Names.reset();

  // Parked statements hold no lock: the table can go, and come back in another form.
  Exec(FConnection, "DROP TABLE T");
  Exec(FConnection, "CREATE TABLE T (OTHER TEXT)");
  Exec(FConnection, "INSERT INTO T (OTHER) VALUES ('o')");
  EXPECT_THROW((void)Query(FConnection, "SELECT * FROM T ORDER BY ID")->Next(), ESQLiteException);  // no ID any more
  Names = Query(FConnection, "SELECT * FROM T");
  ASSERT_TRUE(Names->Next());
  EXPECT_EQ(Names->FieldCount(), 1);
  EXPECT_EQ(Names->GetFieldValue("OTHER").AsString(), "o");
  Names.reset();

  // More texts than the connection parks: the oldest are compiled again.
  for (int I = 0; I < 100; ++I) {
    auto R = Query(FConnection, "SELECT " + std::to_string(I));
    ASSERT_TRUE(R->Next());
    EXPECT_EQ(R->GetFieldValue(0).AsInt64(), I);
  }
  EXPECT_EQ(Exec(FConnection, "INSERT INTO T (OTHER) VALUES (:o)", {{"o", Sys::ftString, "p"}}), 1);
}

// A connection to a new in-memory database whose text encoding is chosen before its
// first table.
TSQLiteConnection& OpenWithEncoding(TSQLiteConnection& C, std::string_view Encoding) {
  C.Connect();
  Exec(C, "PRAGMA encoding = '" + std::string(Encoding) + "'");
  Exec(C, "CREATE TABLE T (V TEXT)");
  auto R = Query(C, "PRAGMA encoding");
  EXPECT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue(0).AsString(), Encoding);
  return C;
}

// Text a database stores in UTF-8 is read without the round trip through UTF-16 when that
// gives the same string; what SQLite's own conversion changes must read as it always did.
TEST(SQLiteDriverTextTest, StoredUtf8ReadsAsThroughUtf16) {
  struct TCase {
    const char* Why;
    std::string Stored;
    std::string Read;
  };
  const TCase Cases[] = {
      {"ASCII", "abc", "abc"},
      {"two-, three- and four-byte forms",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"an embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"U+FFFE, which SQLite replaces", "\xEF\xBF\xBE", "\xEF\xBF\xBD"},
      {"U+FFFF, likewise", "x\xEF\xBF\xBF", "x\xEF\xBF\xBD"},
      {"a stray byte",
       "A\xFF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
      {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD"},
      {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD"},
  };
  TSQLiteConnection C(":memory:");
  OpenWithEncoding(C, "UTF-8");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    const Sys::TBytes Bytes(Case.Stored.begin(), Case.Stored.end());
    Exec(C, "DELETE FROM T");
    Exec(C, "INSERT INTO T VALUES (CAST(:v AS TEXT))", {{"v", Sys::ftBlob, Variant(Bytes)}});
    auto R = Query(C, "SELECT V, CAST(V AS BLOB) FROM T");
    ASSERT_TRUE(R->Next());
    ASSERT_EQ(R->GetFieldValue(1).AsBytes(), Bytes);  // stored as given
    EXPECT_EQ(R->GetFieldValue(0).AsString(), Case.Read);
  }
}

// Parameter text is stored as given whether it is handed over as UTF-8 or, when it is not
// well-formed or holds what SQLite's UTF-8 decoder would change, as UTF-16; malformed
// sequences become U+FFFD. Characters that SQLite takes for a byte-order mark at the start
// of UTF-16 text are kept.
TEST(SQLiteDriverTextTest, BoundTextIsStoredAsGiven) {
  struct TCase {
    const char* Why;
    std::string Bound;
    std::string Stored;  // as the UTF-8 database keeps it
  };
  const TCase Cases[] = {
      {"multi-byte forms",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80"},
      {"an embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"U+FFFE, which SQLite's UTF-8 decoder would replace", "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
      {"a leading U+FEFF",
       "\xEF\xBB\xBF"
       "A",
       "\xEF\xBB\xBF"
       "A"},
      {"a leading U+FFFE before more text",
       "\xEF\xBF\xBE"
       "AB",
       "\xEF\xBF\xBE"
       "AB"},
      {"a stray byte",
       "A\xFF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
  };
  TSQLiteConnection Utf8(":memory:"), Utf16(":memory:");
  OpenWithEncoding(Utf8, "UTF-8");
  OpenWithEncoding(Utf16, "UTF-16le");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    for (TSQLiteConnection* C : {&Utf8, &Utf16}) {
      Exec(*C, "DELETE FROM T");
      Exec(*C, "INSERT INTO T VALUES (:v)", {{"v", Sys::ftWideString, Case.Bound}});
    }
    auto Bytes = Query(Utf8, "SELECT CAST(V AS BLOB) FROM T");
    ASSERT_TRUE(Bytes->Next());
    EXPECT_EQ(Bytes->GetFieldValue(0).AsBytes(), Sys::TBytes(Case.Stored.begin(), Case.Stored.end()));
    auto Text = Query(Utf16, "SELECT V FROM T");
    ASSERT_TRUE(Text->Next());
    EXPECT_EQ(Text->GetFieldValue(0).AsString(), Case.Stored);
  }
}

TEST(SQLiteDriverFileTest, FactoryConnectionsShareTheFile) {
  const auto Path = std::filesystem::temp_directory_path() / ("corvane-sqlite-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(Path);
  TSQLiteConnectionFactory Factory(Path.string());
  {
    auto Writer = Factory.NewConnection();
    Writer->Connect();
    Exec(*Writer, "CREATE TABLE T (NAME TEXT)");
    Exec(*Writer, "INSERT INTO T VALUES (:v)", {{"v", Sys::ftString, "kept"}});
  }
  auto Reader = Factory.NewConnection();
  Reader->Connect();
  EXPECT_EQ(Reader->SqlDialect(), "SQLite");
  auto R = Query(*Reader, "SELECT NAME FROM T");
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue(0).AsString(), "kept");
  R.reset();  // the last to hold the file: its write-ahead log goes with it
  Reader->Disconnect();
  std::filesystem::remove(Path);
}

// Two transactions that read before they write: the second waits for the first one's
// write lock instead of failing, and both changes are kept.
TEST(SQLiteDriverFileTest, WritersOnOneFileWaitForEachOther) {
  const auto Path = std::filesystem::temp_directory_path() / ("corvane-writers-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(Path);
  TSQLiteConnectionFactory Factory(Path.string());
  auto First = Factory.NewConnection();
  auto Second = Factory.NewConnection();
  First->Connect();
  Second->Connect();
  Exec(*First, "CREATE TABLE T (ID INTEGER PRIMARY KEY, HITS INTEGER)");
  Exec(*First, "INSERT INTO T VALUES (1, 0)");
  const auto Increment = [](IDBConnection& C) {
    auto Transaction = C.BeginTransaction();
    auto R = Query(C, "SELECT HITS FROM T WHERE ID = 1");
    EXPECT_TRUE(R->Next());
    const std::int64_t Hits = R->GetFieldValue(0).AsInt64();
    R.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Exec(C, "UPDATE T SET HITS = :h WHERE ID = 1", {{"h", Sys::ftLargeint, Variant(Hits + 1)}});
    Transaction->Commit();
  };
  std::thread Other([&] { Increment(*Second); });
  Increment(*First);
  Other.join();
  auto R = Query(*First, "SELECT HITS FROM T");
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue(0).AsInt64(), 2) << "no update lost";
  R.reset();
  First->Disconnect();
  Second->Disconnect();
  std::filesystem::remove(Path);
}

// A connection the driver opens checks the references that the tables declare: neither a
// dangling key nor the removal of a row that others still refer to gets through.
TEST(SQLiteDriverFileTest, EveryConnectionEnforcesForeignKeys) {
  const auto Path = std::filesystem::temp_directory_path() / ("corvane-fk-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(Path);
  TSQLiteConnectionFactory Factory(Path.string());
  auto First = Factory.NewConnection();
  First->Connect();
  Exec(*First, "CREATE TABLE P (ID INTEGER PRIMARY KEY)");
  Exec(*First, "CREATE TABLE C (ID INTEGER PRIMARY KEY, P_ID INTEGER REFERENCES P (ID))");
  Exec(*First, "INSERT INTO P VALUES (1)");
  Exec(*First, "INSERT INTO C VALUES (1, 1)");
  auto Second = Factory.NewConnection();
  Second->Connect();
  for (IDBConnection* C : {First.get(), Second.get()}) {
    const auto Refused = [&](std::string_view SQL) {
      SCOPED_TRACE(SQL);
      try {
        Exec(*C, SQL);
        ADD_FAILURE() << "not refused";
      } catch (const ESQLiteException& E) {
        EXPECT_TRUE(E.IsConstraintViolation()) << E.what();
      }
    };
    Refused("INSERT INTO C VALUES (2, 555)");
    Refused("DELETE FROM P WHERE ID = 1");
    Refused("UPDATE C SET P_ID = 7 WHERE ID = 1");
  }
  auto R = Query(*Second, "SELECT COUNT(*) FROM C WHERE P_ID = 1");
  ASSERT_TRUE(R->Next());
  EXPECT_EQ(R->GetFieldValue(0).AsInt64(), 1);
  R.reset();
  First->Disconnect();
  Second->Disconnect();
  std::filesystem::remove(Path);
}

// A database the driver creates keeps its text in UTF-8, as the other databases count its
// bytes; a file made in UTF-16 elsewhere stays UTF-16 and reads and writes as before.
TEST(SQLiteDriverFileTest, NewFilesStoreUtf8AndUtf16FilesKeepTheirEncoding) {
  const std::string Text =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // five characters, seven bytes in UTF-8
  const auto Encoding = [](IDBConnection& C) {
    auto R = Query(C, "PRAGMA encoding");
    EXPECT_TRUE(R->Next());
    return R->GetFieldValue(0).AsString();
  };
  struct TCase {
    const char* Why;
    const char* MadeWith;  // the encoding asked for before the first table; nullptr: none
    const char* Stored;
    std::int64_t Bytes;  // of the text as stored
  };
  const TCase Cases[] = {{"a new file", nullptr, "UTF-8", 7}, {"a UTF-16 file", "UTF-16le", "UTF-16le", 10}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    const auto Path =
        std::filesystem::temp_directory_path() / ("corvane-encoding-" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(Path);
    TSQLiteConnectionFactory Factory(Path.string());
    {
      auto Maker = Factory.NewConnection();
      Maker->Connect();
      if (Case.MadeWith != nullptr) Exec(*Maker, "PRAGMA encoding = '" + std::string(Case.MadeWith) + "'");
      Exec(*Maker, "CREATE TABLE T (V TEXT)");
      Exec(*Maker, "INSERT INTO T VALUES (:v)", {{"v", Sys::ftWideString, Text}});
    }
    auto Later = Factory.NewConnection();
    Later->Connect();
    EXPECT_EQ(Encoding(*Later), Case.Stored);
    Exec(*Later, "INSERT INTO T VALUES (:v)", {{"v", Sys::ftWideString, Text + "!"}});
    auto R = Query(*Later, "SELECT V, length(CAST(V AS BLOB)) FROM T ORDER BY V");
    ASSERT_TRUE(R->Next());
    EXPECT_EQ(R->GetFieldValue(0).AsString(), Text);
    EXPECT_EQ(R->GetFieldValue(1).AsInt64(), Case.Bytes);
    ASSERT_TRUE(R->Next());
    EXPECT_EQ(R->GetFieldValue(0).AsString(), Text + "!");
    R.reset();
    Later->Disconnect();
    std::filesystem::remove(Path);
  }
}

// The journal a connection finds, or leaves, in its file.
std::string JournalMode(IDBConnection& C) { return Scalar(C, "PRAGMA journal_mode").AsString(); }

// A file the driver creates logs ahead; a file made before keeps its journal unless the
// program says the file is its own. The mode stays with the file.
TEST(SQLiteDriverFileTest, NewFilesLogAheadAndOthersKeepTheirJournal) {
  const struct {
    const char* Why;
    bool MadeBefore;  // by a connection that leaves the journal as SQLite makes it
    TSQLiteJournal Journal;
    const char* Expected;
  } Cases[] = {
      {"a file the driver creates", false, TSQLiteJournal::NewFiles, "wal"},
      {"a file made before with a rollback journal", true, TSQLiteJournal::NewFiles, "delete"},
      {"a file the program owns", true, TSQLiteJournal::Always, "wal"},
      {"a connection that keeps every journal", false, TSQLiteJournal::AsFound, "delete"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TTestFile File("journal");
    if (Case.MadeBefore) {
      TSQLiteConnection Maker(File.Path, {.Journal = TSQLiteJournal::AsFound});
      Maker.Connect();
      Exec(Maker, "CREATE TABLE T (V TEXT)");
    }
    TSQLiteConnection C(File.Path, {.Journal = Case.Journal});
    C.Connect();
    Exec(C, "CREATE TABLE IF NOT EXISTS T (V TEXT)");
    EXPECT_EQ(JournalMode(C), Case.Expected);
    TSQLiteConnection Later(File.Path, {.Journal = TSQLiteJournal::AsFound});
    Later.Connect();
    EXPECT_EQ(JournalMode(Later), Case.Expected) << "kept in the file";
  }
  TSQLiteConnection Memory(":memory:");
  Memory.Connect();
  EXPECT_EQ(JournalMode(Memory), "memory");
}

// While a reader is in the middle of its rows, a writer of the same file commits at once
// when the file logs ahead. Under a rollback journal its commit waits for the reader and,
// past the busy time-out, fails as unavailable with nothing written.
TEST(SQLiteDriverFileTest, ReadersHoldUpWritersOnlyUnderARollbackJournal) {
  for (const TSQLiteJournal Journal : {TSQLiteJournal::NewFiles, TSQLiteJournal::AsFound}) {
    const bool Ahead = Journal == TSQLiteJournal::NewFiles;
    SCOPED_TRACE(Ahead ? "write-ahead log" : "rollback journal");
    TTestFile File("reader");
    TSQLiteConnectionFactory Factory(File.Path, {.Journal = Journal, .BusyTimeoutMs = 200});
    auto Reader = Factory.NewConnection();
    auto Writer = Factory.NewConnection();
    Reader->Connect();
    Writer->Connect();
    Exec(*Writer, "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT)");
    Exec(*Writer, "INSERT INTO T (NAME) VALUES ('a'), ('b'), ('c')");
    const auto Write = [&] {
      auto Transaction = Writer->BeginTransaction();
      Exec(*Writer, "INSERT INTO T (NAME) VALUES ('w')");
      Transaction->Commit();
    };

    auto Rows = Query(*Reader, "SELECT NAME FROM T");
    ASSERT_TRUE(Rows->Next());
    if (Ahead) {
      EXPECT_NO_THROW(Write());
    } else {
      try {
        Write();
        ADD_FAILURE() << "the commit went through under a reader";
      } catch (const ESQLiteException& E) {
        EXPECT_TRUE(E.IsUnavailable()) << E.Message();
      }
    }
    ASSERT_TRUE(Rows->Next());
    Rows.reset();
    EXPECT_EQ(CountRows(*Reader), Ahead ? 4 : 3);
    EXPECT_NO_THROW(Write()) << "the writer is left without a transaction";
  }
}

// Writers of one file in this process take turns, whatever name they opened it by. One
// that cannot have its turn within the write wait fails as unavailable, long before
// SQLite's own busy time-out, with nothing written and no transaction left open; one whose
// stop token is stopped while it waits gives up at once.
TEST(SQLiteDriverFileTest, WritersTakeTurnsWithinTheWriteWait) {
  TTestFile File("gate");
  const TSQLiteSettings Settings{.BusyTimeoutMs = 20000, .WriteWaitMs = 300};
  TSQLiteConnection Holder(File.Path, Settings);
  Holder.Connect();
  Exec(Holder, "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT)");
  std::filesystem::create_symlink(File.Path, File.Path + ".link");
  TSQLiteConnection Waiter(File.Path + ".link", Settings);
  Waiter.Connect();

  auto Held = Holder.BeginTransaction();
  Exec(Holder, "INSERT INTO T (NAME) VALUES ('held')");
  const struct {
    const char* Why;
    std::function<void()> Write;
  } Cases[] = {
      {"a statement outside a transaction", [&] { Exec(Waiter, "INSERT INTO T (NAME) VALUES ('late')"); }},
      {"a transaction", [&] { (void)Waiter.BeginTransaction(); }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    const auto Start = std::chrono::steady_clock::now();
    try {
      Case.Write();
      ADD_FAILURE() << "written while another writer had the file";
    } catch (const ESQLiteException& E) {
      EXPECT_TRUE(E.IsUnavailable());
      EXPECT_THAT(E.Message(), HasSubstr("busy"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s) << "the write wait, not SQLite's busy time-out";
  }
  {
    std::stop_source Stop;
    TSQLiteConnection Patient(File.Path, {.WriteWaitMs = 60000});
    Patient.Connect();
    Patient.SetStopToken(Stop.get_token());
    const auto Start = std::chrono::steady_clock::now();
    const TStopLater Stopper(Stop, 100ms);
    EXPECT_THROW(Exec(Patient, "INSERT INTO T (NAME) VALUES ('stopped')"), Sys::EOperationCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  }

  // One that waits has its turn once the holder commits.
  std::atomic<bool> Written = false;
  std::thread Next([&] {
    Exec(Waiter, "INSERT INTO T (NAME) VALUES ('next')");
    Written = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Written);
  Held->Commit();
  Next.join();
  EXPECT_TRUE(Written);
  auto Names = Query(Holder, "SELECT GROUP_CONCAT(NAME, ',') FROM (SELECT NAME FROM T ORDER BY ID)");
  ASSERT_TRUE(Names->Next());
  EXPECT_EQ(Names->GetFieldValue(0).AsString(), "held,next");
  Names.reset();

  // A transaction the caller begins by SQL holds the turn from its first write to its end.
  Exec(Holder, "BEGIN");
  Exec(Holder, "INSERT INTO T (NAME) VALUES ('raw')");
  EXPECT_THROW(Exec(Waiter, "INSERT INTO T (NAME) VALUES ('late')"), ESQLiteException);
  Exec(Holder, "COMMIT");
  EXPECT_NO_THROW(Exec(Waiter, "INSERT INTO T (NAME) VALUES ('after')"));
  EXPECT_EQ(CountRows(Holder), 4);
}

// Another program's connection to a file: SQLite's own handle, outside this process's write
// gate.
class TForeignConnection {
 public:
  explicit TForeignConnection(const std::string& Path) {
    EXPECT_TRUE(LoadSQLiteLibrary());
    const std::u16string Name = Sys::Utf8ToUtf16(Path);
    EXPECT_EQ(f_sqlite3_open16(Name.c_str(), &FHandle), SQLITE_OK);
  }
  ~TForeignConnection() { f_sqlite3_close(FHandle); }
  TForeignConnection(const TForeignConnection&) = delete;
  TForeignConnection& operator=(const TForeignConnection&) = delete;

  void Run(std::string_view SQL) {
    const std::u16string Text = Sys::Utf8ToUtf16(SQL);
    sqlite3_stmt* Statement = nullptr;
    ASSERT_EQ(f_sqlite3_prepare16_v2(FHandle, Text.data(), static_cast<int>(Text.size() * 2), &Statement, nullptr),
              SQLITE_OK);
    EXPECT_EQ(f_sqlite3_step(Statement), SQLITE_DONE) << SQL;
    f_sqlite3_finalize(Statement);
  }

 private:
  sqlite3* FHandle = nullptr;
};

// A file another program keeps locked for writing past SQLite's busy time-out is
// unavailable to this process's writers, one after the other (the first lets its turn go
// when it fails), and readable meanwhile; once the other program commits, they write.
TEST(SQLiteDriverFileTest, AnotherProgramsWriteLockMakesTheFileUnavailable) {
  TTestFile File("foreign");
  TSQLiteConnectionFactory Factory(File.Path, {.BusyTimeoutMs = 200});
  auto First = Factory.NewConnection();
  auto Second = Factory.NewConnection();
  First->Connect();
  Second->Connect();
  Exec(*First, "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT)");
  TForeignConnection Foreign(File.Path);
  Foreign.Run("BEGIN IMMEDIATE");
  Foreign.Run("INSERT INTO T (NAME) VALUES ('foreign')");
  const struct {
    const char* Why;
    std::function<void()> Write;
  } Cases[] = {
      {"a transaction", [&] { (void)First->BeginTransaction(); }},
      {"a statement outside one", [&] { Exec(*First, "INSERT INTO T (NAME) VALUES ('first')"); }},
      {"another connection's statement", [&] { Exec(*Second, "INSERT INTO T (NAME) VALUES ('second')"); }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    const auto Start = std::chrono::steady_clock::now();
    try {
      Case.Write();
      ADD_FAILURE() << "written under another program's lock";
    } catch (const ESQLiteException& E) {
      EXPECT_TRUE(E.IsUnavailable()) << E.Message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s) << "the busy time-out, not the write wait";
  }
  EXPECT_EQ(CountRows(*Second), 0) << "readers go on";
  Foreign.Run("COMMIT");
  EXPECT_NO_THROW(Exec(*Second, "INSERT INTO T (NAME) VALUES ('second')"));
  auto Transaction = First->BeginTransaction();
  Exec(*First, "INSERT INTO T (NAME) VALUES ('first')");
  Transaction->Commit();
  EXPECT_EQ(CountRows(*First), 3);
}

// Eight writers (transactions that read before they write, and single statements) and
// two readers of long queries on one file: every write is stored exactly once, none fails.
TEST(SQLiteDriverFileTest, ConcurrentWritersAndLongReadersAllSucceed) {
  TTestFile File("many");
  TSQLiteConnectionFactory Factory(File.Path);
  {
    auto Maker = Factory.NewConnection();
    Maker->Connect();
    Exec(*Maker, "CREATE TABLE T (ID INTEGER PRIMARY KEY, HITS INTEGER)");
    Exec(*Maker, "CREATE TABLE LOG (ID INTEGER PRIMARY KEY, WRITER INTEGER)");
    Exec(*Maker, "INSERT INTO T VALUES (1, 0)");
  }
  constexpr int Writers = 8, Rounds = 10;
  std::atomic<int> Failures = 0, WritersLeft = Writers;
  std::vector<std::thread> Threads;
  for (int W = 0; W < Writers; ++W)
    Threads.emplace_back([&, W] {
      auto C = Factory.NewConnection();
      C->Connect();
      for (int I = 0; I < Rounds; ++I) try {
          if (W % 2 == 0) {
            auto Transaction = C->BeginTransaction();
            const std::int64_t Hits = Scalar(*C, "SELECT HITS FROM T WHERE ID = 1").AsInt64();
            Exec(*C, "UPDATE T SET HITS = :h WHERE ID = 1", {{"h", Sys::ftLargeint, Variant(Hits + 1)}});
            Transaction->Commit();
          } else {
            Exec(*C, "INSERT INTO LOG (WRITER) VALUES (:w)", {{"w", Sys::ftInteger, W}});
          }
        } catch (const std::exception& E) {
          ++Failures;
          ADD_FAILURE() << E.what();
        }
      --WritersLeft;
    });
  for (int R = 0; R < 2; ++R)
    Threads.emplace_back([&] {
      auto C = Factory.NewConnection();
      C->Connect();
      while (WritersLeft > 0)
        (void)Scalar(*C,
                     "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 200000) "
                     "SELECT COUNT(*) FROM C, T");
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Failures, 0);
  auto C = Factory.NewConnection();
  C->Connect();
  EXPECT_EQ(Scalar(*C, "SELECT HITS FROM T").AsInt64(), Writers / 2 * Rounds) << "no update lost";
  EXPECT_EQ(Scalar(*C, "SELECT COUNT(*) FROM LOG").AsInt64(), Writers / 2 * Rounds);
}

// A stopped token interrupts the statement running, and every later one until another
// token is set; a result set stops between two rows, also once its connection is gone.
TEST(SQLiteDriverStopTest, AStoppedTokenInterruptsStatements) {
  TSQLiteConnection C(":memory:");
  C.Connect();
  Exec(C, "CREATE TABLE T (X INTEGER)");
  Exec(C,
       "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 1000) INSERT INTO T SELECT X FROM C");
  {
    std::stop_source Stop;
    C.SetStopToken(Stop.get_token());
    const auto Start = std::chrono::steady_clock::now();
    const TStopLater Stopper(Stop, 200ms);
    EXPECT_THROW((void)Query(C, Long)->Next(), Sys::EOperationCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
    EXPECT_THROW((void)Scalar(C, "SELECT 1"), Sys::EOperationCancelled) << "a later statement";
  }
  C.SetStopToken({});
  EXPECT_EQ(Scalar(C, "SELECT 2").AsInt64(), 2);

  std::stop_source Stop;
  C.SetStopToken(Stop.get_token());
  auto Rows = Query(C, "SELECT X FROM T");
  ASSERT_TRUE(Rows->Next());
  ASSERT_TRUE(Rows->Next());
  C.Disconnect();
  ASSERT_TRUE(Rows->Next()) << "the result set keeps its database";
  Stop.request_stop();
  EXPECT_THROW((void)Rows->Next(), Sys::EOperationCancelled);
}

// A write stopped inside a transaction leaves the file as it was: SQLite rolls the whole
// transaction back, nothing more runs in it until its owner ends it, and the file's other
// writers go on at once.
TEST(SQLiteDriverStopTest, AStoppedWriteLeavesTheFileWhole) {
  TTestFile File("stopped");
  TSQLiteConnectionFactory Factory(File.Path, {.WriteWaitMs = 2000});
  auto C = Factory.NewConnection();
  C->Connect();
  Exec(*C, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V TEXT)");
  Exec(*C, "INSERT INTO T (V) VALUES ('kept'), ('kept')");
  std::stop_source Stop;
  C->SetStopToken(Stop.get_token());
  auto Outer = C->BeginTransaction();
  Exec(*C, "INSERT INTO T (V) VALUES ('outer')");
  auto Inner = C->BeginTransaction();
  {
    const TStopLater Stopper(Stop, 200ms);
    EXPECT_THROW(Exec(*C,
                      "INSERT INTO T (V) SELECT 'inner' FROM (WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 "
                      "FROM C WHERE X < 100000000) SELECT X FROM C) WHERE X % 1000 = 0"),
                 Sys::EOperationCancelled);
  }
  EXPECT_NO_THROW(Inner->Rollback());
  C->SetStopToken({});
  EXPECT_THROW(Exec(*C, "INSERT INTO T (V) VALUES ('after')"), ESQLiteException)
      << "it would not be in the transaction";
  EXPECT_THROW(Outer->Commit(), ESQLiteException);

  auto Other = Factory.NewConnection();
  Other->Connect();
  EXPECT_EQ(Scalar(*Other, "PRAGMA integrity_check").AsString(), "ok");
  EXPECT_EQ(Scalar(*Other, "SELECT GROUP_CONCAT(V, ',') FROM T").AsString(), "kept,kept");
  EXPECT_NO_THROW(Exec(*Other, "INSERT INTO T (V) VALUES ('other')")) << "the write gate is free";
  EXPECT_NO_THROW(Exec(*C, "INSERT INTO T (V) VALUES ('again')")) << "the connection serves again";
  EXPECT_EQ(CountRows(*Other), 4);
}

// A statement that runs past the connection's time limit, in one step or between its rows,
// stops as unavailable; the next statement has its own time.
TEST(SQLiteDriverStopTest, AStatementStopsAtItsTimeLimit) {
  TSQLiteConnection C(":memory:", {.StatementTimeLimitMs = 200});
  C.Connect();
  const auto Expect = [](const std::function<void()>& Run) {
    const auto Start = std::chrono::steady_clock::now();
    try {
      Run();
      ADD_FAILURE() << "not stopped";
    } catch (const ESQLiteException& E) {
      EXPECT_TRUE(E.IsUnavailable());
      EXPECT_THAT(E.Message(), HasSubstr("time limit of 200 ms"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  };
  Expect([&] { (void)Query(C, Long)->Next(); });
  EXPECT_EQ(Scalar(C, "SELECT 1").AsInt64(), 1);

  auto Rows = Query(C, "SELECT 1 UNION ALL SELECT 2");
  ASSERT_TRUE(Rows->Next());
  std::this_thread::sleep_for(300ms);
  Expect([&] { (void)Rows->Next(); });
  Rows.reset();
  C.SetStatementTimeLimit(0);
  EXPECT_EQ(Scalar(C, "SELECT 3").AsInt64(), 3);
}

// Result sets let go of on another thread while their statement runs again on its own (a
// pooled connection's statement serving the next request): the compiled form they hand back
// is neither lost to a run nor finalized under it. An unguarded hand-back shows as a data
// race under ThreadSanitizer; otherwise only when the threads meet at the wrong moment.
TEST(SQLiteDriverThreadTest, ResultSetsMayBeLetGoOfOnAnotherThread) {
  TSQLiteConnection C(":memory:");
  C.Connect();
  Exec(C, "CREATE TABLE T (X INTEGER)");
  Exec(C, "INSERT INTO T VALUES (1), (2)");
  auto Statement = C.CreateStatement();
  Statement->SetSqlText("SELECT X FROM T ORDER BY X");
  std::mutex Lock;
  std::condition_variable Handed;
  std::vector<std::shared_ptr<IDBResultSet>> ToLetGo;
  bool Done = false;
  std::thread Other([&] {
    for (;;) {
      std::unique_lock Guard(Lock);
      Handed.wait(Guard, [&] { return Done || !ToLetGo.empty(); });
      if (ToLetGo.empty()) return;
      std::vector<std::shared_ptr<IDBResultSet>> Batch;
      Batch.swap(ToLetGo);
      Guard.unlock();
      Batch.clear();
    }
  });
  for (int I = 0; I < 3000; ++I) {
    auto Rows = Statement->ExecuteQuery();
    ASSERT_TRUE(Rows->Next());
    ASSERT_EQ(Rows->GetFieldValue(0).AsInt64(), 1);
    const std::lock_guard Guard(Lock);
    ToLetGo.push_back(std::move(Rows));
    Handed.notify_one();
  }
  {
    const std::lock_guard Guard(Lock);
    Done = true;
    Handed.notify_one();
  }
  Other.join();
  EXPECT_EQ(Scalar(C, "SELECT COUNT(*) FROM T").AsInt64(), 2);
}

TEST(SQLiteDriverLibraryTest, MissingLibraryFailsToConnect) {
  FinalizeSQLiteUnit();
  const std::string Default = SQLiteLibraryPath();
  SetSQLiteLibraryPath("/nonexistent/libsqlite3.so");
  TSQLiteConnection C(":memory:");
  try {
    C.Connect();
    FAIL();
  } catch (const ESQLiteLibraryNotLoaded& E) {
    EXPECT_EQ(E.Message(), "Could not load the SQLite library \"/nonexistent/libsqlite3.so\".");
  }
  EXPECT_FALSE(C.IsConnected());
  SetSQLiteLibraryPath(Default);
}

}  // namespace
