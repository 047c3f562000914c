// The client dataset as an application meets it: over the remote server on SQLite and
// PostgreSQL, and over the local database on SQLite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DalvetTestServer.h"
#include "DalvetTestSupport.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Provider.h"
#include "remote/Dalvet.Client.Database.h"
#include "remote/Dalvet.Client.Dataset.h"
#include "remote/Dalvet.Client.GenericDatabase.h"

using namespace Dalvet;
using Dalvet::Testing::ErrorOf;
using Dalvet::Testing::ExecDirect;
using Sys::Variant;

namespace {

// --- Parameters and paging of a SQL text, without a database

TEST(QDatasetSqlText, ParametersParsedFromTheText) {
  // Names lists the expected parameters in the order they appear, repeats included, and Copy is
  // the text that should come back with a ? in place of every marker. CreateParams therefore has
  // two results to check: the filled Params and the returned text.
  struct TCase {
    const char* Why;
    const char* SQL;
    std::vector<std::string> Names;
    const char* Copy;
  } Cases[] = {
      {"two one-letter names",
       "SELECT * FROM T WHERE A = :a AND B = :b",
       {"a", "b"},
       "SELECT * FROM T WHERE A = ? AND B = ?"},
      {"a colon inside a literal", "SELECT ':x' FROM T WHERE A = :a", {"a"}, "SELECT ':x' FROM T WHERE A = ?"},
      {"a doubled colon is a colon", "SELECT A::int FROM T", {}, "SELECT A:int FROM T"},
      {"a quoted name keeps its blank", "WHERE A = :\"my name\")", {"my name"}, "WHERE A = ?)"},
      {"each occurrence counts", "WHERE A = :id OR B = :id", {"id", "id"}, "WHERE A = ? OR B = ?"},
      {"delimiters end a name", "VALUES (:a,:b;:c\n)", {"a", "b", "c"}, "VALUES (?,?;?\n)"},
      {"a lone colon names nothing", "SELECT : FROM T", {}, "SELECT : FROM T"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TParams Params;
    EXPECT_EQ(CreateParams(Params, C.SQL), C.Copy);
    // An ASSERT, because the loop below indexes Names by the parameter count and would run past
    // its end if there were too many.
    ASSERT_EQ(Params.Count(), static_cast<std::int32_t>(C.Names.size()));
    for (std::int32_t I = 0; I < Params.Count(); ++I) {
      EXPECT_EQ(Params[I].Name(), C.Names[static_cast<std::size_t>(I)]);
      // Parsing gives a name but no type, so a caller whose value needs one sets it afterwards, as
      // the blob test does with ftBlob.
      EXPECT_EQ(Params[I].DataType(), Sys::ftUnknown);
    }
  }
}

TEST(QDatasetSqlText, PagedFormMovesTheOrderIntoTheRowNumber) {
  Sys::TParams None;
  const auto Paged = BuildPagedSQL("  SELECT ID, NAME FROM T WHERE ID > 3 ORDER BY NAME DESC  ", None);
  ASSERT_TRUE(Paged.has_value());
  // The outer blanks are gone and the ORDER BY has moved into OVER, which numbers the rows before
  // the page is cut out. The outer query sorts again by row_num_internal, since a derived table
  // guarantees no order of its own.
  EXPECT_EQ(*Paged,
            "SELECT * FROM ( \r\nSELECT ROW_NUMBER() OVER(ORDER BY NAME DESC) AS row_num_internal, \r\n"
            "ID, NAME FROM T\r\nWHERE ID > 3\r\n) as tempset \r\n"
            "WHERE row_num_internal BETWEEN :startrow AND :finishrow \r\nORDER BY row_num_internal");
  // ROW_NUMBER gets an order even when the statement has none. CURRENT_TIMESTAMP is the same for
  // the whole statement, so it satisfies the syntax without preferring one row over another.
  const auto Unordered = BuildPagedSQL("SELECT ID FROM T", None);
  ASSERT_TRUE(Unordered.has_value());
  EXPECT_NE(Unordered->find("OVER(ORDER BY CURRENT_TIMESTAMP)"), std::string::npos);
  // A blank text gives an empty string, which is a result. A refusal is the empty optional, and
  // callers have to keep the two apart.
  EXPECT_EQ(BuildPagedSQL("   ", None), std::string());
}

TEST(QDatasetSqlText, StatementsThatCannotBePagedSafelyAreLeftAlone) {
  // The paged form adds :startrow and :finishrow itself. A statement that already uses one of
  // these names would share its value with the page bounds.
  Sys::TParams Own;
  Own.CreateParam(Sys::ftInteger, "startrow");
  EXPECT_FALSE(BuildPagedSQL("SELECT ID FROM T WHERE ID > :startrow", Own).has_value()) << "a name paging uses";
  Sys::TParams None;
  // These would change meaning or break when wrapped. Inside OVER, ORDER BY 1 is a constant and
  // not a column position, and the alias N is not visible there. A row number makes DISTINCT rows
  // all differ, and in a UNION it would number just the first half. Open literals, comments and
  // brackets would swallow the text added after them.
  for (const char* SQL : {
           "SELECT ID FROM T ORDER BY ID LIMIT 5",
           "SELECT ID FROM T ORDER BY ID OFFSET 5 ROWS FETCH NEXT 5 ROWS ONLY",
           "SELECT ID FROM T UNION SELECT ID FROM U",
           "SELECT DISTINCT NAME FROM T",
           "SELECT ID FROM T ORDER BY 1",
           "SELECT ID, NAME AS N FROM T ORDER BY N",
           "SELECT ID FROM T; DELETE FROM T",
           "SELECT ID FROM T WHERE NAME = 'open",
           "SELECT ID FROM T /* open",
           "SELECT ID FROM T FOR UPDATE",
           "WITH X AS (SELECT 1) SELECT * FROM X",
           "UPDATE T SET ID = 1",
           "SELECT ID, row_num_internal FROM T",
           "SELECT ID FROM T WHERE (ID > 1",
       }) {
    SCOPED_TRACE(SQL);
    EXPECT_FALSE(BuildPagedSQL(SQL, None).has_value());
  }
  // Keywords inside literals, quoted names, comments and sub-queries are not clauses.
  const auto Paged = BuildPagedSQL(
      "SELECT ID, (SELECT MAX(ID) FROM U WHERE U.X = T.ID ORDER BY 1 LIMIT 1) AS \"ORDER BY\" FROM T "
      "/* ORDER BY NAME */ WHERE NAME <> 'a WHERE b ORDER BY c' -- ORDER BY nothing\nORDER BY ID",
      None);
  ASSERT_TRUE(Paged.has_value());
  // The line comment ends at the newline, so the ORDER BY ID after it is the real one. The other
  // four ORDER BY texts sit in a sub-query, a quoted name, a block comment or a literal and must
  // not be picked.
  EXPECT_NE(Paged->find("OVER(ORDER BY ID) AS row_num_internal"), std::string::npos) << *Paged;
  EXPECT_NE(Paged->find("\r\nWHERE NAME <> 'a WHERE b ORDER BY c'"), std::string::npos) << *Paged;
  EXPECT_EQ(Paged->find("--"), std::string::npos) << "a line comment could swallow the closing text";
}

// --- The dataset over the database components

enum class TSide { RemoteSQLite, RemotePostgreSQL, LocalSQLite, LocalPostgreSQL };

// Supplies the suffix of the parameterized test names, so each value needs its own text made of
// letters, digits or underscores. The return after the switch covers a value outside the
// enumeration.
const char* SideName(TSide Side) {
  switch (Side) {
    case TSide::RemoteSQLite: return "RemoteSQLite";
    case TSide::RemotePostgreSQL: return "RemotePostgreSQL";
    case TSide::LocalSQLite: return "LocalSQLite";
    case TSide::LocalPostgreSQL: return "LocalPostgreSQL";
  }
  return "";
}

bool IsPostgreSQL(TSide Side) { return Side == TSide::RemotePostgreSQL || Side == TSide::LocalPostgreSQL; }

// Returns the first column of the first row, or an unassigned Variant when the query finds no row.
// Tests rely on that to see that a row is gone: NameOf(3).IsEmpty() holds once row 3 is deleted.
Variant QueryDirect(Corvane::IDBConnection& Connection, std::string_view SQL) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(SQL);
  auto Rows = Statement->ExecuteQuery();
  return Rows->Next() ? Rows->GetFieldValue(0) : Variant();
}

// A table T of 25 rows: ID 1..25, NAME "name01".."name25", PARENT 1, 2, 3, 1, ...
class QDatasetTest : public ::testing::TestWithParam<TSide> {
 protected:
  // Sets up two ways into the same database. FDB is the one the datasets use, and FDirect is a
  // separate path for preparing the table, checking what really arrived and playing another user.
  // A skip returns before FDirect is set, so TearDown has to cope with a null pointer.
  void SetUp() override {
    if (GetParam() == TSide::LocalSQLite || GetParam() == TSide::LocalPostgreSQL) {
      std::shared_ptr<Corvane::IDBConnectionFactory> Factory;
      if (GetParam() == TSide::LocalSQLite) {
        FFile = std::make_unique<Testing::TTempDatabaseFile>();
        Factory = std::make_shared<Corvane::TSQLiteConnectionFactory>(FFile->Path());
      } else {
        const char* Cs = std::getenv("TRELK_PG_CONNECTION");
        if (Cs == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
        Factory = std::make_shared<Corvane::TPostgreSQLConnectionFactory>(Cs);
      }
      auto Local = std::make_unique<TGenericDatabase>();
      Local->SetConnection(Factory->NewConnection());
      Local->SetConnected(true);
      FDB = std::move(Local);
      // A second connection from the same factory, so that changes made through it come from
      // outside the dataset's connection, and its reads don't depend on what the dataset holds in
      // memory.
      FDirect = Factory->NewConnection();
      FDirect->Connect();
    } else {
      FServer = std::make_unique<Testing::TDalvetTestServer>(
          GetParam() == TSide::RemoteSQLite ? Testing::TBackend::SQLite : Testing::TBackend::PostgreSQL);
      // The server object exists even when its database is unavailable, so this has to be asked
      // before its URL or direct connection is used.
      if (!FServer->Available()) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
      auto Remote = std::make_unique<TDalvetDatabase>();
      Remote->SetServerUri(FServer->Url());
      Remote->SetUserName(Testing::TDalvetTestServer::UserName);
      Remote->SetPassword(Testing::TDalvetTestServer::Password);
      FDB = std::move(Remote);
      FDirect = FServer->Direct();
    }
    static std::atomic<int> Counter{0};
    // The process id keeps test processes that share one PostgreSQL server apart, and the counter
    // keeps the tests within a process apart. Process 4711 would use qds_4711_1, then qds_4711_2.
    T = "qds_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter);
    const bool Pg = IsPostgreSQL(GetParam());
    // Process ids come round again, so a table of the same name may be left from a run that was
    // cut short.
    ExecDirect(*FDirect, "DROP TABLE IF EXISTS " + T);
    ExecDirect(*FDirect, "CREATE TABLE " + T + " (ID INTEGER PRIMARY KEY, NAME VARCHAR(80), PARENT INTEGER, DATA " +
                             (Pg ? "BYTEA" : "BLOB") + ")");
    std::string Insert = "INSERT INTO " + T + " (ID, NAME, PARENT) VALUES ";
    // Builds one INSERT with 25 value lists, with a comma before each but the first. Id 4 gives
    // (4, 'name04', 1), since (4 - 1) % 3 + 1 is 1. PARENT 1 gets nine rows (1, 4, ... 25), and
    // PARENT 2 and 3 get eight each; later tests count on these numbers.
    for (int Id = 1; Id <= 25; ++Id)
      Insert += Sys::Format("%s(%d, 'name%.2d', %d)", Id == 1 ? "" : ", ", Id, Id, (Id - 1) % 3 + 1);
    ExecDirect(*FDirect, Insert);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is neither a connection nor a table.
    if (FDirect != nullptr) ExecDirect(*FDirect, "DROP TABLE IF EXISTS " + T);
  }

  // A dataset on the database with this SQL (%s is the table).
  std::unique_ptr<TQDataset> Query(std::string_view SQL) {
    auto Q = std::make_unique<TQDataset>();
    Q->SetDatabase(FDB.get());
    // The table name goes in by Format before the dataset sees the text, so what it parses for
    // parameters is already the final SQL.
    Q->SetSQL(Sys::Format(SQL, T));
    return Q;
  }
  // Counts through the direct connection, so it shows the table itself and not the rows a dataset
  // holds in memory.
  std::int64_t Count() { return QueryDirect(*FDirect, "SELECT COUNT(*) FROM " + T).AsInt64(); }
  // Gives an empty Variant when no row has this ID.
  Variant NameOf(int Id) { return QueryDirect(*FDirect, Sys::Format("SELECT NAME FROM %s WHERE ID = %d", T, Id)); }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // connection and the database go before the temporary file and the server they work on.
  std::unique_ptr<Testing::TDalvetTestServer> FServer;
  std::unique_ptr<Testing::TTempDatabaseFile> FFile;
  std::unique_ptr<TQDatabase> FDB;
  std::shared_ptr<Corvane::IDBConnection> FDirect;
  std::string T;
};

INSTANTIATE_TEST_SUITE_P(Databases, QDatasetTest,
                         ::testing::Values(TSide::RemoteSQLite, TSide::RemotePostgreSQL, TSide::LocalSQLite,
                                           TSide::LocalPostgreSQL),
                         [](const auto& Info) { return std::string(SideName(Info.param)); });

TEST_P(QDatasetTest, NavigatesBookmarksAndSearches) {
  auto Q = Query("SELECT ID, NAME FROM %s ORDER BY ID");
  Q->Open();
  // The reference stays good while the cursor moves; the field reads whatever record is current.
  // The lower-case name finds the column ID because field names are compared without regard to
  // case.
  Sys::TField& Id = Q->FieldByName("id");
  EXPECT_EQ(Id.AsInteger(), 1);
  EXPECT_TRUE(Q->Bof());
  Q->Next();
  EXPECT_EQ(Id.AsInteger(), 2);
  EXPECT_EQ(Q->RecNo(), 2);
  const Sys::TBookmark Second = Q->GetBookmark();
  Q->MoveBy(3);
  // The result is the distance between the records and not just a sign: MoveBy(3) went from record
  // 2 to record 5, and 5 - 2 is 3.
  EXPECT_EQ(Q->CompareBookmarks(Second, Q->GetBookmark()), 3);
  Q->Last();
  EXPECT_EQ(Id.AsInteger(), 25);
  EXPECT_TRUE(Q->Eof());
  EXPECT_EQ(Q->RecordCount(), 25);
  Q->Next();
  EXPECT_EQ(Id.AsInteger(), 25) << "no record after the last";
  Q->Prior();
  EXPECT_EQ(Id.AsInteger(), 24);
  Q->SetRecNo(10);
  EXPECT_EQ(Q->FieldByName("NAME").AsString(), "name10");
  Q->GotoBookmark(Second);
  EXPECT_EQ(Id.AsInteger(), 2);

  // Partial and case-insensitive: the first name starting with "name1" in any case.
  EXPECT_FALSE(Q->Locate("NAME", Variant("NAME1"), {Sys::TLocateOption::loPartialKey}));
  EXPECT_EQ(Id.AsInteger(), 2) << "a failed search leaves the cursor";
  EXPECT_TRUE(
      Q->Locate("NAME", Variant("NAME1"), {Sys::TLocateOption::loPartialKey, Sys::TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(Id.AsInteger(), 10);
  // The bounds 0 and 1 give two elements, one for each field named in "ID;NAME" and in the same
  // order. Both must match the same record.
  Variant Keys = Variant::CreateArray(0, 1, Sys::varVariant);
  Keys.PutElement(0, Variant(7));
  Keys.PutElement(1, Variant("name07"));
  EXPECT_TRUE(Q->Locate("ID;NAME", Keys, {}));
  EXPECT_EQ(Q->RecNo(), 7);
  EXPECT_EQ(Q->Lookup("ID", Variant(12), "NAME"), Variant("name12"));
  EXPECT_EQ(Id.AsInteger(), 7) << "a lookup does not move";
  EXPECT_TRUE(Q->Lookup("ID", Variant(99), "NAME").IsEmpty());

  int Scrolls = 0;
  Q->Events.AfterScroll = [&](Sys::TDataSet&) { ++Scrolls; };
  Q->Events.OnFilterRecord = [](Sys::TDataSet& D, bool& Accept) { Accept = D.FieldByName("ID").AsInteger() % 5 == 0; };
  // Turning the filter on goes to the first accepted record, so the cursor moves back from 7 to 5.
  Q->SetFiltered(true);
  EXPECT_EQ(Id.AsInteger(), 5);
  Q->Next();
  EXPECT_EQ(Id.AsInteger(), 10);
  // One scroll comes from switching the filter on and one from Next. The rejected records 6 to 9
  // that were passed over on the way to 10 raise no event.
  EXPECT_EQ(Scrolls, 2);
}

TEST_P(QDatasetTest, PagesAreFetchedAPageAtATime) {
  // With a page size of 10, 25 rows arrive as 10, 10 and 5, and the short page shows that there
  // are no more. 20 rows arrive as 10 and 10, and it takes a third, empty page to learn that they
  // were the last.
  struct TCase {
    const char* Why;
    int MaxId;
    int Pages;  // requests until fetching ends
  } Cases[] = {{"a short last page ends fetching", 25, 3}, {"a full page always asks for more", 20, 3}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    auto Q = Query("SELECT ID, NAME FROM %s WHERE ID <= :maxid ORDER BY ID DESC");
    Q->ParamByName("maxid").SetValue(Variant(C.MaxId));
    Q->SetPageSize(10);
    ASSERT_TRUE(Q->PagedSQL());
    int Pages = 0;
    // Set before Open so that the first page is counted too.
    Q->SetOnPageRequested([&](Sys::TObject*) { ++Pages; });
    Q->Open();
    EXPECT_EQ(Pages, 1);
    EXPECT_EQ(Q->FieldCount(), 2) << "the row number is no field";
    // Record 11 is the first one beyond the first page, so reaching it takes exactly one more
    // request.
    Q->SetRecNo(11);
    EXPECT_EQ(Pages, 2);
    // The order is descending, so record 11 holds MaxId - 10: 15 in the first case and 10 in the
    // second.
    EXPECT_EQ(Q->FieldByName("ID").AsInteger(), C.MaxId - 10);
    EXPECT_EQ(Q->RecordCount(), C.MaxId);  // the rest in one request
    EXPECT_EQ(Pages, C.Pages);
    // Counting the records reads the remaining rows in one go, and that must not leave a different
    // page size behind.
    EXPECT_EQ(Q->PageSize(), 10);
    std::vector<int> Ids;
    // Walks through the whole result to catch a row that is missing or repeated where two pages
    // meet.
    for (Q->First(); !Q->Eof(); Q->Next()) Ids.push_back(Q->FieldByName("ID").AsInteger());
    ASSERT_EQ(Ids.size(), static_cast<std::size_t>(C.MaxId));
    for (int I = 0; I < C.MaxId; ++I) EXPECT_EQ(Ids[static_cast<std::size_t>(I)], C.MaxId - I);
  }
}

TEST_P(QDatasetTest, PagingLeavesLiteralsCommentsAndOwnLimitsIntact) {
  // Keywords in a literal, a quoted name and comments: paged, with the right rows.
  auto Q = Query(
      "SELECT ID, NAME AS \"where x\" FROM %s /* ORDER BY NAME */ WHERE NAME <> 'a WHERE b ORDER BY c' "
      "-- ORDER BY NAME\nORDER BY ID");
  Q->SetPageSize(4);
  EXPECT_TRUE(Q->PagedSQL());
  Q->Open();
  EXPECT_EQ(Q->RecordCount(), 25);
  // Record 6 lies beyond the first page of four, so it comes from a later request, and the quoted
  // alias must still name the field there.
  Q->SetRecNo(6);
  EXPECT_EQ(Q->FieldByName("where x").AsString(), "name06");

  // A statement with its own limit is fetched unpaged, and keeps its limit.
  auto Limited = Query("SELECT ID FROM %s ORDER BY ID LIMIT 12");
  Limited->SetPageSize(5);
  EXPECT_FALSE(Limited->PagedSQL());
  int Pages = 0;
  Limited->SetOnPageRequested([&](Sys::TObject*) { ++Pages; });
  Limited->Open();
  // Twelve is neither the page size nor the 25 rows of the table, so it shows that the statement's
  // own LIMIT decided.
  EXPECT_EQ(Limited->RecordCount(), 12);
  // The page event belongs to paged fetching; a dataset that can't be paged runs its statement
  // once, without raising it.
  EXPECT_EQ(Pages, 0);
}

TEST_P(QDatasetTest, ParameterValuesAreBoundWhateverTheyHold) {
  // Holds a closing quote, a separator, a comment mark, a parameter marker, a doubled colon and a
  // backslash. Pasted into the text, any of these could change the statement, while as a bound
  // value they are plain characters.
  const std::string Hostile = "x'); DELETE FROM " + T + "; -- :name ::int \"q\" \\";
  auto Insert = Query("INSERT INTO %s (ID, NAME, PARENT) VALUES (:id, :name, 0)");
  Insert->ParamByName("id").SetValue(Variant(100));
  Insert->ParamByName("name").SetValue(Variant(Hostile));
  // Execute returns the number of rows affected.
  EXPECT_EQ(Insert->Execute(), 1);
  // 25 rows plus the new one: the DELETE inside the value was stored as text and not run.
  EXPECT_EQ(Count(), 26);
  EXPECT_EQ(NameOf(100), Variant(Hostile));

  // The quoted ':name' is a literal and not a second parameter. No row has that name, so the one
  // match below comes from the bound value.
  auto Q = Query("SELECT ID, NAME FROM %s WHERE NAME = :name OR NAME = ':name'");
  Q->ParamByName("name").SetValue(Variant(Hostile));
  Q->SetPageSize(10);  // the page parameters are bound the same way
  Q->Open();
  EXPECT_EQ(Q->RecordCount(), 1);
  EXPECT_EQ(Q->FieldByName("NAME").AsString(), Hostile);
  // A new text keeps the value of a parameter of the same name.
  Q->SetSQL(Sys::Format("SELECT ID FROM %s WHERE NAME = :name", T));
  EXPECT_EQ(Q->ParamByName("name").Value(), Variant(Hostile));
  EXPECT_EQ(ErrorOf([&] { (void)Q->ParamByName("nope"); }), "Parameter 'nope' not found");
}

// A source that knows its primary key by an index, when PrimaryKey names one.
class TIndexedSource : public TQDataset {
 public:
  // Empty means that no key is known, and an update then has to find its row by comparing the
  // columns as they were read. Tests change it midway to switch between the two ways.
  std::string PrimaryKey;
  // Returns null when there is no key to report or when the caller did not ask for primary
  // indexes. Otherwise the caller owns the new list.
  std::unique_ptr<Sys::TIndexDefs> PSGetIndexDefs(Sys::TIndexOptions IndexTypes) override {
    if (PrimaryKey.empty() || !IndexTypes.Contains(Sys::TIndexOption::ixPrimary)) return nullptr;
    auto Indexes = std::make_unique<Sys::TIndexDefs>();
    Sys::TIndexDef* Primary = Indexes->AddIndexDef();
    Primary->SetFields(PrimaryKey);
    Primary->SetOptions({Sys::TIndexOption::ixPrimary, Sys::TIndexOption::ixUnique});
    return Indexes;
  }
};

// Applies the dataset's changes through a source dataset over the same SQL, as a provider
// would; every change must reach exactly one row.
struct TApplier {
  // The handlers keep references to this object and to Edited. An applier must therefore stay
  // where it is and live as long as changes are posted; the tests declare it after the dataset and
  // keep it to the end of the test.
  TApplier(TQDataset& Edited, TQDatabase& DB, const std::string& SQL) {
    Source.SetDatabase(&DB);
    Source.SetSQL(SQL);
    // Edited supplies the old and new values, and Source supplies the database, the table and any
    // known key. Source needs its SQL for this but is not opened here.
    Edited.SetOnRecordUpdate(
        [&](Sys::TObject*) { Sys::ApplyRecordUpdate(Source, Sys::TUpdateKind::ukModify, Edited); });
    Edited.SetOnRecordInsert(
        [&](Sys::TObject*) { Sys::ApplyRecordUpdate(Source, Sys::TUpdateKind::ukInsert, Edited); });
    Edited.SetOnRecordDelete(
        [&](Sys::TObject*) { Sys::ApplyRecordUpdate(Source, Sys::TUpdateKind::ukDelete, Edited); });
  }
  // Open to the tests, so that they can set PrimaryKey between two attempts to post.
  TIndexedSource Source;
};

TEST_P(QDatasetTest, PostedChangesReachTheDatabaseAndStaleRowsAreRefused) {
  auto Q = Query("SELECT ID, NAME, PARENT FROM %s ORDER BY ID");
  EXPECT_FALSE(Q->PSUpdateRecord(Sys::TUpdateKind::ukModify, *Q)) << "no handler: the provider's own SQL applies";
  TApplier Applier(*Q, *FDB, Q->SQL());
  Q->Open();
  // Every row read: a local SQLite cursor left open would lock out the other writer below.
  ASSERT_EQ(Q->RecordCount(), 25);
  Sys::TField& Name = Q->FieldByName("NAME");

  Q->Edit();
  Name.SetAsString("renamed");
  // An update is built from the changed fields, so the two untouched ones must not be listed.
  ASSERT_EQ(Q->ModifiedFields().size(), 1u);
  Q->Post();
  EXPECT_EQ(NameOf(1), Variant("renamed"));
  EXPECT_EQ(Name.AsString(), "renamed");
  // Each post runs in a transaction of its own, and none may be left open afterwards.
  EXPECT_FALSE(FDB->InTransaction());

  // Someone else changes row 2 and deletes row 3 after they were read.
  ExecDirect(*FDirect, "UPDATE " + T + " SET NAME = 'theirs' WHERE ID = 2");
  ExecDirect(*FDirect, "DELETE FROM " + T + " WHERE ID = 3");
  // Nothing has been removed from memory yet and the order is by ID, so record numbers and IDs
  // still agree here.
  for (int RecNo : {2, 3}) {
    SCOPED_TRACE(RecNo);
    Q->SetRecNo(RecNo);
    Q->Edit();
    Name.SetAsString("mine");
    // The update looks for the row with its values as read. Row 2 now has another name and row 3
    // is gone, so both attempts match no row, where exactly one is required.
    EXPECT_NE(ErrorOf<Sys::EUpdateError>([&] { Q->Post(); }), "");
    EXPECT_EQ(Q->State(), Sys::TDataSetState::dsEdit) << "the edit is still there to retry or cancel";
    Q->Cancel();
    EXPECT_EQ(Name.AsString(), Sys::Format("name%.2d", RecNo)) << "the row in memory is as it was";
    EXPECT_FALSE(FDB->InTransaction());
  }
  EXPECT_EQ(NameOf(2), Variant("theirs"));
  EXPECT_TRUE(NameOf(3).IsEmpty());
  // The cursor still stands on record 3 from the last pass of the loop, so this is the row that
  // was deleted behind the dataset's back.
  EXPECT_NE(ErrorOf<Sys::EUpdateError>([&] { Q->Delete(); }), "") << "deleting the vanished row";
  // A refused delete keeps the record in memory.
  EXPECT_EQ(Q->RecordCount(), 25);

  Q->SetRecNo(4);
  Q->Delete();
  EXPECT_EQ(Q->RecordCount(), 24);
  // After a delete the cursor stands on the record that followed.
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 5);
  EXPECT_TRUE(NameOf(4).IsEmpty());

  Q->Append();
  Q->FieldByName("ID").SetAsInteger(100);
  Name.SetAsString("new");
  Q->Post();
  EXPECT_EQ(NameOf(100), Variant("new"));
  // The appended record goes after the 24 that were left, which makes it number 25.
  EXPECT_EQ(Q->RecNo(), 25);
  Q->Append();
  Q->FieldByName("ID").SetAsInteger(100);  // the key exists: the database refuses it
  EXPECT_NE(ErrorOf([&] { Q->Post(); }), "");
  EXPECT_EQ(Q->State(), Sys::TDataSetState::dsInsert);
  Q->Cancel();
  // Memory still holds row 3, which the table has lost, so the dataset has 25 records where the
  // table has 24.
  EXPECT_EQ(Q->RecordCount(), 25);
  EXPECT_EQ(Count(), 24);  // 25 - one deleted by them - one by us + one inserted
}

TEST_P(QDatasetTest, ProviderSideRunsCommandsAndTransactions) {
  auto Q = Query("SELECT ID, NAME FROM %s ORDER BY ID");
  Sys::TParams Params;
  Params.CreateParam(Sys::ftInteger, "n").SetValue(Variant(4));
  std::unique_ptr<Sys::TDataSet> Result;
  // For a SELECT the count is the number of rows returned, and the rows themselves come back in
  // Result, which the caller owns.
  EXPECT_EQ(Q->PSExecuteStatement(Sys::Format("SELECT ID FROM %s WHERE ID <= :n ORDER BY ID", T), &Params, Result), 4);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->FieldByName("ID").AsInteger(), 1);
  Result.reset();

  Q->PSStartTransaction();
  EXPECT_TRUE(Q->PSInTransaction());
  Params[0].SetValue(Variant(1));
  // Without a result argument the statement is run for its effect, and the count is the number of
  // rows deleted.
  EXPECT_EQ(Q->PSExecuteStatement(Sys::Format("DELETE FROM %s WHERE ID = :n", T), &Params), 1);
  // False ends the transaction by rolling it back, so the deleted row returns.
  Q->PSEndTransaction(false);
  EXPECT_FALSE(Q->PSInTransaction());
  EXPECT_EQ(Count(), 25) << "rolled back";

  // A change that would touch several rows is refused and rolled back as a whole.
  auto Parents = Query("SELECT PARENT FROM %s");
  TApplier Applier(*Parents, *FDB, Parents->SQL());
  Parents->Open();
  EXPECT_EQ(Parents->RecordCount(), 25);
  Parents->Edit();
  // PARENT is the one column selected, so the old value is all there is to find the row by, and it
  // fits eight or nine rows. The update must notice that it changed more than one.
  Parents->FieldByName("PARENT").SetAsInteger(7);
  EXPECT_NE(ErrorOf<Sys::EUpdateError>([&] { Parents->Post(); }), "");
  // Zero shows that the rows it did reach were changed back as well.
  EXPECT_EQ(QueryDirect(*FDirect, "SELECT COUNT(*) FROM " + T + " WHERE PARENT = 7").AsInt64(), 0);
  EXPECT_FALSE(FDB->InTransaction());
  Parents->Cancel();

  // Reset goes back to the first record, or reopens a dataset standing there.
  Q->Open();
  int Opens = 0;
  Q->Events.AfterOpen = [&](Sys::TDataSet&) { ++Opens; };
  Q->Next();
  // The cursor is on record 2, so this first reset just moves it back, and Opens stays 0. The
  // second reset finds it on the first record already and has to reopen.
  Q->PSReset();
  EXPECT_EQ(Q->RecNo(), 1);
  EXPECT_EQ(Opens, 0);
  Q->PSReset();
  EXPECT_EQ(Opens, 1);
  // Takes over the given set in place of the dataset's own and closes it. The count of 1 below
  // comes from Params, since the SQL of Q has no parameter.
  Q->PSSetParams(Params);
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Q->Params().Count(), 1);
}

TEST_P(QDatasetTest, DetailFollowsItsMaster) {
  // The alias gives the master's field the name of the detail's parameter, and it is by this name
  // that the two are linked.
  auto Master = Query("SELECT ID AS PARENT FROM %s WHERE ID <= 3 ORDER BY ID");
  auto Detail = Query("SELECT ID, NAME FROM %s WHERE PARENT = :PARENT ORDER BY ID");
  Sys::TDataSource MasterSource;
  MasterSource.SetDataSet(Master.get());
  Detail->SetDataSource(&MasterSource);
  int Opens = 0;
  // Counts how often the detail is opened, which tells a real requery from a detail that was left
  // alone.
  Detail->Events.AfterOpen = [&](Sys::TDataSet&) { ++Opens; };
  Master->Open();
  Detail->Open();
  EXPECT_EQ(Detail->FieldByName("ID").AsInteger(), 1);
  // PARENT 1 belongs to IDs 1, 4, ... 25, nine rows. After the master's Next, PARENT 2 belongs to
  // 2, 5, ... 23, eight rows.
  EXPECT_EQ(Detail->RecordCount(), 9);
  Master->Next();
  EXPECT_EQ(Detail->FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(Detail->RecordCount(), 8);
  EXPECT_EQ(Opens, 2);
  Master->Refresh();
  EXPECT_EQ(Opens, 2) << "the same master values leave the detail open";
  std::vector<Sys::TField*> MasterFields, DetailFields;
  Detail->GetDetailLinkFields(MasterFields, DetailFields);
  ASSERT_EQ(MasterFields.size(), 1u);
  EXPECT_EQ(MasterFields[0], &Master->FieldByName("PARENT"));
  // The detail does not select PARENT, so it has no field to pair with the master's.
  EXPECT_TRUE(DetailFields.empty());

  // "OLD_" takes the master field's old value, which is its value while the master browses.
  auto Old = Query("SELECT ID FROM %s WHERE PARENT = :old_parent");
  Old->SetDataSource(&MasterSource);
  // The master still stands on PARENT 2, so :old_parent takes 2 and finds eight rows.
  Old->Open();
  EXPECT_EQ(Old->RecordCount(), 8);

  // A master that would follow its own detail.
  Sys::TDataSource DetailSource;
  // The detail already follows the master, so a master that follows the detail would make each
  // move set off the other. The attempt has to be refused when the source is set, before any
  // record moves.
  DetailSource.SetDataSet(Detail.get());
  EXPECT_EQ(ErrorOf([&] { Master->SetDataSource(&DetailSource); }), "Recursive");
}

TEST_P(QDatasetTest, BlobsReadWriteAndLazily) {
  auto Update = Query("UPDATE %s SET DATA = :data WHERE ID = 1");
  // Parsing left the type unknown, so it is set to say that the bytes are to be bound as a blob.
  Update->ParamByName("data").SetDataType(Sys::ftBlob);
  Update->ParamByName("data").SetValue(Variant(Sys::TBytes{1, 2, 3}));
  EXPECT_EQ(Update->Execute(), 1);

  auto Q = Query("SELECT ID, DATA FROM %s WHERE ID <= 2 ORDER BY ID");
  Q->Open();
  Sys::TField& Data = Q->FieldByName("DATA");
  EXPECT_EQ(Data.AsBytes(), (Sys::TBytes{1, 2, 3}));
  Q->Next();
  EXPECT_TRUE(Data.IsNull());
  Q->Edit();
  Data.SetAsBytes({9, 8});
  ASSERT_EQ(Q->ModifiedFields().size(), 1u);
  // The old value is what the field held when the edit began, here a null and not an empty blob.
  EXPECT_EQ(Data.OldValue(), Variant::Null());
  Q->Post();
  // Moves away and back, so that the value is read from the stored record and not from the edit
  // buffer.
  Q->First();
  Q->Next();
  EXPECT_EQ(Data.AsBytes(), (Sys::TBytes{9, 8})) << "the posted blob is in the row";

  Q->Close();
  Q->SetLazyBlob(true);
  Q->Open();
  // Row 1 does have data in the table, the bytes 1, 2, 3 written above. With lazy blobs the
  // dataset leaves the field null instead of loading them.
  EXPECT_TRUE(Q->FieldByName("DATA").IsNull()) << "a lazy blob is left to a descendant to load";
}

TEST_P(QDatasetTest, UnidirectionalFreesPassedRows) {
  auto Q = Query("SELECT ID FROM %s ORDER BY ID");
  Q->SetUnidirectional(true);
  Q->Open();
  // Goes from record 1 to record 6. One step back to 5 still works, because the record just before
  // the current one is kept, but the next step back would need a row that has been freed.
  EXPECT_EQ(Q->MoveBy(5), 5);
  Q->Prior();
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(ErrorOf([&] { Q->Prior(); }), "TQDataset is unidirectional, cannot select previous record.");
  Q->Close();
  // With the dataset closed the setting can be changed back.
  EXPECT_EQ(ErrorOf([&] { Q->SetUnidirectional(false); }), "");
}

TEST_P(QDatasetTest, InsertsInMemoryWhereTheCursorStands) {
  auto Q = Query("SELECT ID, NAME FROM %s ORDER BY ID");
  Q->Open();
  Q->Append();  // at the end of a dataset still fetching: every row comes first
  Q->FieldByName("ID").SetAsInteger(99);
  Q->Post();
  EXPECT_EQ(Q->RecNo(), 26);
  Q->SetRecNo(3);
  // Insert puts the new record before the current one: it becomes number 3, and the old third
  // record moves to 4, where Next finds it.
  Q->Insert();
  Q->FieldByName("ID").SetAsInteger(98);
  Q->Post();
  EXPECT_EQ(Q->RecNo(), 3);
  Q->Next();
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 3);
  // The 25 rows of the table plus the appended and the inserted one, which exist in memory alone.
  EXPECT_EQ(Q->RecordCount(), 27);
  EXPECT_EQ(Count(), 25) << "without record events nothing reaches the database";
  Q->Insert();
  Q->Cancel();
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 3) << "a cancelled insert goes back";
}

TEST(QDatasetLifecycle, FailuresWithoutADatabase) {
  TQDataset Q;
  Q.SetSQL("SELECT 1");
  EXPECT_EQ(ErrorOf([&] { Q.Open(); }), "Database property not set.");
  EXPECT_FALSE(Q.Active());
  EXPECT_EQ(ErrorOf([&] { (void)Q.Execute(); }), "Database property not set.");
  // A statement without a FROM has no table to update, and the answer is an empty name, not an
  // error.
  EXPECT_EQ(Q.PSGetTableName(), "");
  Q.SetSQL("SELECT A FROM \"My Table\" WHERE B = 1");
  // The quotes stay, so the name can be put back into a statement as it is.
  EXPECT_EQ(Q.PSGetTableName(), "\"My Table\"");
}

TEST(QDatasetLifecycle, ForgetsADestroyedDatabase) {
  Testing::TTempDatabaseFile File;
  auto DB = std::make_unique<TGenericDatabase>();
  DB->SetConnection(std::make_shared<Corvane::TSQLiteConnection>(File.Path()));
  DB->SetConnected(true);
  TQDataset Q;
  Q.SetDatabase(DB.get());
  Q.SetSQL("SELECT NOTHING FROM NOWHERE");
  EXPECT_NE(ErrorOf([&] { Q.Open(); }), "");
  EXPECT_FALSE(Q.Active()) << "a failed open leaves the dataset closed";
  // Two rows, so that the second is still unread when the database goes away below.
  Q.SetSQL("SELECT 1 AS ONE UNION ALL SELECT 2");
  Q.Open();
  EXPECT_EQ(Q.FieldByName("ONE").AsInteger(), 1);
  // The dataset holds a plain pointer to the database, which has to be cleared when the database
  // is destroyed.
  DB.reset();
  EXPECT_EQ(Q.Database(), nullptr);
  Q.Next();  // the rows read so far stay; no more come
  // The second row was never fetched, so the end comes right after the first, and the cursor stays
  // on that one.
  EXPECT_TRUE(Q.Eof());
  EXPECT_EQ(Q.FieldByName("ONE").AsInteger(), 1);
  Q.Close();
}

}  // namespace

namespace {

// Rows whose date and time values are stored as the database keeps them: microseconds in
// PostgreSQL, text (and a number written through the driver) in SQLite. Each is found by
// every column as it was read, a change at the stored precision is still refused, and
// with the key known the row is found by its key alone.
TEST_P(QDatasetTest, DateAndTimeValuesAreComparedAsStored) {
  const bool Pg = IsPostgreSQL(GetParam());
  const std::string D = T + "_dates";
  // A second table beside T. TearDown drops just T, so the test takes care of this one itself,
  // here and at its end.
  ExecDirect(*FDirect, "DROP TABLE IF EXISTS " + D);
  ExecDirect(*FDirect, "CREATE TABLE " + D + " (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), STAMP " +
                           (Pg ? "TIMESTAMP" : "DATETIME") + ", DAY DATE, AT TIME)");
  if (Pg) {
    // Covers a full microsecond fraction, values of the moment, the upper end of the range, a
    // single microsecond past midnight and dates long before 1970. The comparison must lose none
    // of it.
    ExecDirect(*FDirect, "INSERT INTO " + D +
                             " VALUES (1, 'a', '2024-05-06 07:08:09.123456', '2024-02-29', '10:11:12.345678'), "
                             "(2, 'b', now(), CURRENT_DATE, LOCALTIME), "
                             "(3, 'c', '9999-12-31 23:59:59.999999', '9999-12-31', '23:59:59.999999'), "
                             "(4, 'd', '1970-01-01 00:00:00.000001', '0001-01-01', '00:00:00.000001'), "
                             "(5, 'e', '1899-12-29 06:00:00.5', '1899-12-29', '00:00:00')");
  } else {
    // SQLite has no date type and keeps such texts as written. The rows therefore mix spellings: a
    // T between date and time, a date with a midnight time, a time without seconds and four
    // fraction digits.
    ExecDirect(*FDirect, "INSERT INTO " + D +
                             " VALUES (1, 'a', '2024-05-06 07:08:09.123', '2024-02-29', '10:11:12.345'), "
                             "(2, 'b', '2024-05-06T07:08:09', '2024-02-29 00:00:00', '10:11'), "
                             "(3, 'c', '2024-05-06 07:08:09.9996', '2024-02-29', '23:59:59.9999'), "
                             "(5, 'e', '1899-12-29 06:00:00', '1899-12-30 10:11', '1899-12-30')");
    auto Insert = FDirect->CreateStatement();  // a date the driver writes itself
    Insert->SetSqlText("INSERT INTO " + D + " VALUES (4, 'd', :s, :s, :t)");
    // :s is used for both STAMP and DAY, so the DAY column of this row holds a value with a time
    // part.
    Insert->SetParameters({{"s", Sys::ftDateTime, Variant(Sys::EncodeDateTime(2024, 5, 6, 7, 8, 9, 123))},
                           {"t", Sys::ftTime, Variant(Sys::EncodeTime(10, 11, 12, 345))}});
    (void)Insert->ExecuteStatement();
  }
  auto Names = [&](std::string_view Name) {
    return QueryDirect(*FDirect, Sys::Format("SELECT COUNT(*) FROM %s WHERE NAME = '%s'", D, Name)).AsInt64();
  };
  const std::string SQL = "SELECT ID, NAME, STAMP, DAY, AT FROM " + D + " ORDER BY ID";
  auto Q = Query(SQL);
  TApplier Applier(*Q, *FDB, SQL);
  Q->Open();
  ASSERT_EQ(Q->RecordCount(), 5);
  // The source has no key here, so each post has to find its row by comparing the date and time
  // columns too. One value that doesn't compare equal to its stored form would show as an update
  // error.
  for (Q->First(); !Q->Eof(); Q->Next()) {
    SCOPED_TRACE(Q->FieldByName("ID").AsInteger());
    Q->Edit();
    Q->FieldByName("NAME").SetAsString("all");
    EXPECT_EQ(ErrorOf([&] { Q->Post(); }), "");
    // If the post failed, the record is still being edited. Cancelling lets the loop go on with
    // the next row and report that one by itself.
    Q->Cancel();
  }
  EXPECT_EQ(Names("all"), 5);
  Q->SetRecNo(5);
  EXPECT_EQ(ErrorOf([&] { Q->Delete(); }), "");
  EXPECT_EQ(QueryDirect(*FDirect, "SELECT COUNT(*) FROM " + D).AsInt64(), 4);

  // Someone moves row 1 by the smallest step the comparison tells apart.
  ExecDirect(*FDirect, "UPDATE " + D + " SET STAMP = " +
                           (Pg ? "STAMP + interval '1 microsecond'" : "'2024-05-06 07:08:09.125'") + " WHERE ID = 1");
  Q->First();
  Q->Edit();
  Q->FieldByName("NAME").SetAsString("mine");
  // Row 1 was read before the outside change, so its STAMP no longer matches: by one microsecond
  // on PostgreSQL, and by .123 against .125 on SQLite.
  EXPECT_NE(ErrorOf<Sys::EUpdateError>([&] { Q->Post(); }), "") << "a changed row is not found by every column";
  // With ID marked as a key field the row is looked up by it alone. The failed post left the edit
  // in place, so it can simply be posted again.
  Q->FieldByName("ID").SetProviderFlags({Sys::TProviderFlag::pfInKey, Sys::TProviderFlag::pfInWhere});
  EXPECT_EQ(ErrorOf([&] { Q->Post(); }), "") << "the key finds it";
  EXPECT_EQ(Names("mine"), 1);
  ExecDirect(*FDirect, "DROP TABLE " + D);
}

// A dataset whose records are locked against the first Refusals edits.
class TLockingDataset : public TQDataset {
 public:
  // Counts down with each refused edit; at zero, edits go through.
  int Refusals = 0;

 protected:
  void InternalEdit() override {
    // Throws before the inherited method runs, so a refused edit leaves the dataset browsing.
    if (Refusals > 0) {
      --Refusals;
      throw Sys::EDatabaseError("Record locked by another user");
    }
    TQDataset::InternalEdit();
  }
};

// The framework's error events decide what a failed edit, post or delete does: fail with
// the error, abort silently, or run again (here once the source knows the key).
TEST_P(QDatasetTest, ErrorEventsFailAbortOrRetryAnApply) {
  TLockingDataset Q;
  Q.SetDatabase(FDB.get());
  Q.SetSQL(Sys::Format("SELECT ID, NAME FROM %s ORDER BY ID", T));
  TApplier Applier(Q, *FDB, Q.SQL());
  Q.Open();
  ASSERT_EQ(Q.RecordCount(), 25);
  ExecDirect(*FDirect, "UPDATE " + T + " SET NAME = 'theirs' WHERE ID = 1");
  ExecDirect(*FDirect, "DELETE FROM " + T + " WHERE ID = 2");
  std::vector<std::string> Heard;
  Sys::TDataAction Answer = Sys::TDataAction::daFail;
  // Reads Answer at the time of the error, so the test can change the reaction without setting a
  // new handler. On a retry it also gives the source its key, which is what lets the second
  // attempt at a stale post succeed.
  const Sys::TDataSetErrorEvent Handler = [&](Sys::TDataSet&, Sys::EDatabaseError& E, Sys::TDataAction& Action) {
    Heard.push_back(std::string(E.ClassName()) + ": " + E.Message());
    Action = Answer;
    if (Answer == Sys::TDataAction::daRetry) Applier.Source.PrimaryKey = "ID";
  };
  Q.Events.OnEditError = Q.Events.OnPostError = Q.Events.OnDeleteError = Handler;
  const std::string Stale =
      "EUpdateError: The record was changed or deleted by another user; the change was not applied";

  Q.Refusals = 1;
  EXPECT_EQ(ErrorOf<Sys::EDatabaseError>([&] { Q.Edit(); }), "Record locked by another user");
  EXPECT_EQ(Q.State(), Sys::TDataSetState::dsBrowse);
  Answer = Sys::TDataAction::daRetry;
  // Two refusals and two retries, then the third try succeeds. With the failure before, the
  // handler has been called three times.
  Q.Refusals = 2;
  Q.Edit();
  EXPECT_EQ(Q.State(), Sys::TDataSetState::dsEdit) << "the third try";
  EXPECT_EQ(Heard.size(), 3u);
  // The retry handler has set the key as a side effect. It is cleared so that the next post
  // compares the columns again and fails as intended.
  Applier.Source.PrimaryKey.clear();

  Q.FieldByName("NAME").SetAsString("mine");
  Answer = Sys::TDataAction::daFail;
  EXPECT_NE(ErrorOf<Sys::EUpdateError>([&] { Q.Post(); }), "");
  // Abort replaces the update error with the silent EAbort, but the record stays in edit as it
  // does after a failure.
  Answer = Sys::TDataAction::daAbort;
  EXPECT_EQ(ErrorOf<Sys::EAbort>([&] { Q.Post(); }), "Operation aborted");
  EXPECT_EQ(Q.State(), Sys::TDataSetState::dsEdit);
  EXPECT_EQ(NameOf(1), Variant("theirs"));
  Heard.clear();
  Answer = Sys::TDataAction::daRetry;  // the handler tells the source its primary key
  Q.Post();
  // One entry means that the first attempt failed and the second did not. Had the key been known
  // from the start, the handler would not have been called at all.
  EXPECT_EQ(Heard, std::vector<std::string>{Stale});
  EXPECT_EQ(NameOf(1), Variant("mine")) << "found by its key the second time";
  Applier.Source.PrimaryKey.clear();

  Q.Next();
  Heard.clear();
  Answer = Sys::TDataAction::daAbort;
  EXPECT_EQ(ErrorOf<Sys::EAbort>([&] { Q.Delete(); }), "Operation aborted");
  EXPECT_EQ(Heard, std::vector<std::string>{Stale}) << "the row they deleted";
  EXPECT_EQ(Q.RecordCount(), 25) << "the row stays in memory";

  // A database's own refusal reaches the event as an update error made from it.
  Q.Append();
  // ID 5 exists already, so the database itself refuses the insert. This is a different path from
  // the stale rows above, where a statement ran but matched nothing.
  Q.FieldByName("ID").SetAsInteger(5);
  Answer = Sys::TDataAction::daFail;
  Heard.clear();
  std::exception_ptr Original;
  // This handler leaves Action alone, so the default applies and the post fails with the error. An
  // ASSERT in a lambda ends just the lambda; Original then stays null, and the check after the
  // post stops the test.
  Q.Events.OnPostError = [&](Sys::TDataSet&, Sys::EDatabaseError& E, Sys::TDataAction&) {
    const auto* Update = dynamic_cast<const Sys::EUpdateError*>(&E);
    ASSERT_NE(Update, nullptr);
    // -1 stands for an error that brought no update error code of its own.
    EXPECT_EQ(Update->ErrorCode(), -1);
    Original = Update->OriginalException();
  };
  EXPECT_NE(ErrorOf<Sys::EUpdateError>([&] { Q.Post(); }), "");
  ASSERT_NE(Original, nullptr);
  try {
    // Throwing the kept exception again is the way to look at its real type, which an
    // exception_ptr doesn't show.
    std::rethrow_exception(Original);
  } catch (const Sys::Exception& E) {
    EXPECT_FALSE(E.Is<Sys::EUpdateError>()) << "the database's own error: " << E.ClassName();
  }
  Q.Cancel();
}

TEST(QDatasetProviderSupport, KnowsNoOrderOrIndexAndReportsUpdateErrorsAsTheFrameworkDoes) {
  TQDataset Q;
  EXPECT_EQ(Q.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(Q.PSGetIndexDefs({Sys::TIndexOption::ixPrimary}), nullptr);
  const Sys::EUpdateError Before("earlier", "", 7);
  // Prev is the error that came before, and its code is expected as PreviousCode: 7 from Before,
  // or 0 when there is none. Context and Code come from the raised error if it is an update error,
  // and are otherwise empty and -1.
  struct TCase {
    const char* Why;
    std::function<void()> Raise;
    const Sys::EUpdateError* Prev;
    std::string Context;
    std::int32_t Code, PreviousCode;
  } Cases[] = {
      {"any error", [] { throw Sys::EConvertError("bad value"); }, &Before, "", -1, 7},
      {"an update error keeps its context and code", [] { throw Sys::EUpdateError("bad value", "UPDATE T", 42); },
       nullptr, "UPDATE T", 42, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      C.Raise();
    } catch (const Sys::Exception& E) {
      // Called inside the catch block, while the raised exception is still the current one.
      const Sys::EUpdateError Made = Q.PSGetUpdateException(E, C.Prev);
      EXPECT_EQ(Made.Message(), "bad value");
      EXPECT_EQ(Made.Context(), C.Context);
      EXPECT_EQ(Made.ErrorCode(), C.Code);
      EXPECT_EQ(Made.PreviousError(), C.PreviousCode);
      EXPECT_EQ(ErrorOf([&] { std::rethrow_exception(Made.OriginalException()); }), "bad value");
    }
  }
}

// A dataset nested in a dataset field of its parent opens and closes with it and follows
// its current record; a parent may also make one itself.
TEST_P(QDatasetTest, NestedDatasetsLiveInAFieldOfTheirParent) {
  auto Parent = Query("SELECT ID AS PARENT, NAME FROM %s WHERE ID <= 3 ORDER BY ID");
  (void)Parent->AddField("PARENT", Sys::ftInteger);
  (void)Parent->AddField("NAME", Sys::ftWideString, 80);
  // No column of the SELECT is called CHILDREN or COUNTED, so the fields are declared by hand
  // before opening, and the two real columns along with them.
  auto& Children = dynamic_cast<Sys::TDataSetField&>(Parent->AddField("CHILDREN", Sys::ftDataSet));
  auto& Counted = dynamic_cast<Sys::TDataSetField&>(Parent->AddField("COUNTED", Sys::ftDataSet));
  auto Nested = Query("SELECT ID, NAME FROM %s WHERE PARENT = :PARENT ORDER BY ID");
  Nested->SetDataSetField(&Children);
  EXPECT_EQ(&Children.NestedDataSet(), Nested.get());
  // Nothing was assigned to COUNTED, so asking for its dataset makes one. It is of the parent's
  // kind and shares its database, and still needs its SQL.
  auto* Made = dynamic_cast<TQDataset*>(&Counted.NestedDataSet());
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(Made->DataSetField(), &Counted);
  EXPECT_EQ(Made->Database(), FDB.get());
  Made->SetSQL(Sys::Format("SELECT COUNT(*) AS N FROM %s WHERE PARENT = :PARENT", T));
  // The list follows the order of the fields, not the order in which the datasets were attached.
  EXPECT_EQ(Parent->NestedDataSets(), (std::vector<Sys::TDataSet*>{Nested.get(), Made}));

  Parent->Open();
  ASSERT_TRUE(Nested->Active());
  EXPECT_EQ(Nested->FieldByName("ID").AsInteger(), 1) << "re-synchronised with the parent's first record";
  EXPECT_EQ(Nested->RecordCount(), 9);
  EXPECT_EQ(Made->FieldByName("N").AsInteger(), 9);
  EXPECT_TRUE(Children.IsNull()) << "the field holds its dataset, not a column";
  Parent->Next();
  EXPECT_EQ(Nested->FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(Made->FieldByName("N").AsInteger(), 8);

  // Moved into the field of an open parent: it opens there and the one before leaves.
  auto Later = Query("SELECT ID FROM %s WHERE PARENT = :PARENT ORDER BY ID DESC");
  // A field holds one nested dataset, so the one that was there is detached and closed. The parent
  // is open on PARENT 2, so Later opens at once, and its descending order begins with ID 23.
  Later->SetDataSetField(&Children);
  EXPECT_EQ(Later->FieldByName("ID").AsInteger(), 23);
  EXPECT_EQ(Nested->DataSetField(), nullptr);
  EXPECT_FALSE(Nested->Active());
  Parent->Last();
  // The last parent record has PARENT 3, whose largest ID is 24.
  EXPECT_EQ(Later->FieldByName("ID").AsInteger(), 24);
  Parent->Close();
  EXPECT_FALSE(Later->Active());
  EXPECT_FALSE(Made->Active());

  // Nesting a dataset in its own field, or in one of a dataset nested in it, goes in circles.
  EXPECT_EQ(ErrorOf([&] { Parent->SetDataSetField(&Children); }), "Circular datalinks are not allowed");
  // Made is nested in Parent, so a field of Made lies below Parent, and the check has to climb
  // more than one level to find the circle.
  auto& Deeper = dynamic_cast<Sys::TDataSetField&>(Made->AddField("DEEPER", Sys::ftDataSet));
  EXPECT_EQ(ErrorOf([&] { Parent->SetDataSetField(&Deeper); }), "Circular datalinks are not allowed");

  // A nested dataset that goes first leaves its field; a parent that goes first lets its
  // nested datasets go.
  Later.reset();
  // FindNestedDataSet only reports what is there, while NestedDataSet would make a new dataset
  // here.
  EXPECT_EQ(Children.FindNestedDataSet(), nullptr);
  Nested->SetDataSetField(&Children);
  Parent.reset();
  EXPECT_EQ(Nested->DataSetField(), nullptr);
  Nested->Open();
  // Nested last followed the parent while it stood on its second record, so :PARENT is still 2,
  // which has eight rows.
  EXPECT_EQ(Nested->RecordCount(), 8) << "on its own it keeps the values it last had";
}

}  // namespace
