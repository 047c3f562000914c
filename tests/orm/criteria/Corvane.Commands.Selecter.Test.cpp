/*
 * Runs criteria queries through the selecter against the sample model and checks both the command
 * it builds and the entities it loads. The fixture opens a fresh database for the backend under
 * test, saves two countries and four customers through one manager, and the tests query through
 * that manager or through a new one when its identity map would hide a read. Other tests cover the
 * selecter's open, fetch and end states, raw SQL conditions, text functions, and SQL Server paging
 * tried on SQLite.
 */
#include "orm/criteria/Corvane.Commands.Selecter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "orm/core/OrmSampleModel.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "orm/foundation/Corvane.Global.Config.h"

using namespace Corvane;
using namespace OrmSample;

namespace {

// Country name (group) and number of customers, named "n".
std::unique_ptr<TProjection> CountryCounts() {
  // The criteria must define the alias "k" for the country, or "k.FName" has nothing to refer to.
  // The group column is left unnamed on purpose of the row: tests read it as "f0_", while the
  // count is read as "n".
  auto List = std::make_unique<TProjectionList>();
  List->Add(std::make_unique<TGroupProjection>(TProjections::Prop("k.FName")));
  List->Add(TSimpleProjection::As_(std::make_unique<TAggregateProjection>("Count", TProjections::Prop("FId")), "n"));
  return List;
}

class SelecterTest : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    Connection = OpenSampleDatabase(GetParam());
    // The skip returns from SetUp with Manager still null, and googletest then leaves out the test
    // body.
    if (!Connection) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    Manager = std::make_unique<TObjectManager>(Connection, Explorer());
    auto* Spain = new TCountry;
    Spain->FName = "Spain";
    auto* Chile = new TCountry;
    Chile->FName = "Chile";
    Manager->Save(Spain);
    Manager->Save(Chile);
    // Ana and Bea live in Spain, Ciro in Chile, Dora nowhere; Bea and Dora are VIPs. The cast
    // gives Dora's tuple the same type as the others, which the braced list needs in order to be
    // deduced.
    for (const auto& [Name, Vip, Country] :
         {std::tuple{"Ana", false, Spain}, std::tuple{"Bea", true, Spain}, std::tuple{"Ciro", false, Chile},
          std::tuple{"Dora", true, static_cast<TCountry*>(nullptr)}}) {
      TCustomer* C = Vip ? new TVipCustomer : new TCustomer;
      C->FName = Name;
      C->FCountry = Country;
      Manager->Save(C);
    }
  }

  // Hands out a new selecter on each call, since one selecter can build only one statement.
  std::unique_ptr<TSelecter> Selecter(Sys::TClass Clazz) { return Manager->CreateSelecter(Clazz); }

  // Declared before Manager, so the manager is destroyed first, while the fixture still holds the
  // connection.
  std::shared_ptr<IDBConnection> Connection;
  std::unique_ptr<TObjectManager> Manager;
};

TEST_P(SelecterTest, CommandCarriesPagingDiscriminatorFilterAndEagerJoin) {
  auto C = Manager->CreateCriteria(ClassOf<TCustomer>());
  C->Take(10).Skip(20);
  TSelectCommand Command;
  TDBParams Params;
  Selecter(ClassOf<TCustomer>())->BuildCommand(*C, Command, Params);
  EXPECT_EQ(Command.FirstRow, 20);
  EXPECT_EQ(Command.MaxRows, 10);
  ASSERT_EQ(Command.WhereFields.size(), 1u);
  // A query for the base class must accept the discriminators "C" and "V", so the filter is a list
  // with one parameter for each.
  EXPECT_EQ(Command.WhereFields[0].WhereOperator, TWhereOperator::InList) << "both classes of the hierarchy";
  // A list condition carries its parameter names in one string, joined by a semicolon in the order
  // of Params.
  EXPECT_EQ(Command.WhereFields[0].ParamName, Params[0].ParamName() + ";" + Params[1].ParamName());
  ASSERT_EQ(Command.Joins.size(), 1u) << "the eager country";
  // An inner join would lose customers whose COUNTRY_ID is null.
  EXPECT_EQ(Command.Joins[0].JoinType, TJoinType::Left);

  auto V = Manager->CreateCriteria(ClassOf<TVipCustomer>());
  TSelectCommand VipCommand;
  TDBParams VipParams;
  Selecter(ClassOf<TVipCustomer>())->BuildCommand(*V, VipCommand, VipParams);
  EXPECT_EQ(VipCommand.FirstRow, 0);
  // With no Take or Skip on the criteria, -1 stands for no row limit and 0 for starting at the
  // first row.
  EXPECT_EQ(VipCommand.MaxRows, -1);
  ASSERT_EQ(VipCommand.WhereFields.size(), 1u);
  // TVipCustomer has no sub-classes, so one discriminator value is enough and the list becomes a
  // plain comparison.
  EXPECT_EQ(VipCommand.WhereFields[0].WhereOperator, TWhereOperator::Equal);
}

TEST_P(SelecterTest, ProjectionQuerySelectsNoEntityColumns) {
  auto C = Manager->CreateCriteria(ClassOf<TCustomer>());
  C->CreateAlias("FCountry", "k").SetProjections(CountryCounts());
  TSelectCommand Command;
  TDBParams Params;
  Selecter(ClassOf<TCustomer>())->BuildCommand(*C, Command, Params);
  // Entity columns next to the count would be neither grouped nor aggregated, so only the
  // projections may be selected.
  EXPECT_TRUE(Command.SelectFields.empty());
  ASSERT_EQ(Command.Joins.size(), 1u) << "only the association the alias names";
}

TEST_P(SelecterTest, ListsEntitiesByCriteriaAcrossAnAlias) {
  auto C = Manager->CreateCriteria(ClassOf<TCustomer>());
  // Only Ana and Bea have a country named Spain; false sorts downwards, which puts Bea first.
  C->CreateAlias("FCountry", "k")
      .Add(TExpression::Eq(TProjections::Prop("k.FName"), Sys::Variant("Spain")))
      .OrderBy("FName", false);
  const std::vector<TCustomer*> Found = C->List<TCustomer>();
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0]->FName, "Bea");
  // The query asks for TCustomer, yet Bea's discriminator decides the class of the object.
  EXPECT_NE(dynamic_cast<TVipCustomer*>(Found[0]), nullptr);
  EXPECT_EQ(Found[1]->FName, "Ana");
  EXPECT_EQ(Found[0]->FCountry, Found[1]->FCountry) << "one country instance";

  auto Vips = Manager->CreateCriteria(ClassOf<TVipCustomer>());
  EXPECT_EQ(Vips->List<TVipCustomer>().size(), 2u) << "discriminator filter";

  auto Paged = Manager->CreateCriteria(ClassOf<TCustomer>());
  // The names in order are Ana, Bea, Ciro, Dora; skipping one and taking two leaves Bea and Ciro.
  Paged->OrderBy("FName").Skip(1).Take(2);
  const std::vector<TCustomer*> Page = Paged->List<TCustomer>();
  ASSERT_EQ(Page.size(), 2u);
  EXPECT_EQ(Page[0]->FName, "Bea");
  EXPECT_EQ(Page[1]->FName, "Ciro");

  auto One = Manager->CreateCriteria(ClassOf<TCustomer>());
  One->Add(TExpression::Eq(TProjections::Prop("FName"), Sys::Variant("Dora")));
  TCustomer* Dora = One->UniqueResult<TCustomer>();
  ASSERT_NE(Dora, nullptr);
  EXPECT_EQ(Dora->FCountry, nullptr) << "the outer join keeps a customer without country";
}

// Spain has Ana and Bea, Chile has Ciro: a condition on the list of customers joins Spain
// twice. Asked to list each entity once, the criteria pages and counts countries, not rows;
// without the flag the joined rows stay as they are (a projection may want them).
TEST_P(SelecterTest, ListingEachEntityOnceKeepsPagesAndCountsWhole) {
  // Each call makes a new criteria. Names below "D" are Ana, Bea and Ciro, so the join gives two
  // rows for Spain and one for Chile.
  auto Matching = [&] {
    auto C = Manager->CreateCriteria(ClassOf<TCountry>());
    C->CreateAlias("FCustomers", "c").Add(TExpression::Lt(TProjections::Prop("c.FName"), Sys::Variant("D")));
    return C;
  };
  auto Page = Matching();
  // Sorted downwards, the joined rows are Spain, Spain, Chile. Taking two of those rows would give
  // Spain alone, so the limit has to apply after duplicates are removed.
  Page->RemovingDuplicatedEntities().OrderBy("FName", false).Take(2);
  const std::vector<TCountry*> Found = Page->List<TCountry>();
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0]->FName, "Spain");
  EXPECT_EQ(Found[1]->FName, "Chile");

  // The clone keeps the condition and the once-each flag. The page limit is lifted and the order
  // cleared, because a bare count has no FName left to sort by.
  auto Count = Page->Clone();
  Count->Take(-1).SetProjections(TProjections::Sql<std::int64_t>("Count(*)"));
  Count->OrderItems().clear();
  EXPECT_EQ(Count->UniqueValue()->Values(0).AsInt64(), 2);

  // The same condition without the flag counts the joined rows: Ana, Bea and Ciro make 3.
  auto Rows = Matching();
  Rows->SetProjections(TProjections::Sql<std::int64_t>("Count(*)"));
  EXPECT_EQ(Rows->UniqueValue()->Values(0).AsInt64(), 3) << "one row per matching customer";
}

TEST_P(SelecterTest, ProjectionRowsAreNamedByUserAliasElseSqlAlias) {
  auto C = Manager->CreateCriteria(ClassOf<TCustomer>());
  C->CreateAlias("FCountry", "k").SetProjections(CountryCounts()).OrderBy("k.FName");
  // Dora has no country, so this keeps her out of the groups and leaves Chile with 1 and Spain
  // with 2.
  C->Add(TExpression::IsNotNull(TProjections::Prop("k.FName")));
  const auto Rows = C->ListValues();
  ASSERT_EQ(Rows.size(), 2u);
  // The group projection has no alias from the user, so its row name falls back to the one used in
  // the SQL.
  EXPECT_EQ(Rows[0]->GetPropName(0), "f0_");
  EXPECT_EQ(Sys::VarToStr(Rows[0]->Values(0)), "Chile");
  EXPECT_EQ(Rows[0]->Values("n").AsInteger(), 1);
  EXPECT_EQ(Rows[1]->Values("n").AsInteger(), 2);

  auto Total = Manager->CreateCriteria(ClassOf<TCustomer>());
  // No join or condition here, so all four customers count, Dora included.
  Total->SetProjections(std::make_unique<TAggregateProjection>("Count", TProjections::Prop("FId")));
  EXPECT_EQ(Total->UniqueValue()->Values(0).AsInteger(), 4);
}

// A raw SQL condition keeps its own precedence next to the others: (A OR B) AND C.
TEST_P(SelecterTest, RawSqlConditionsAreParenthesized) {
  const auto Names = [](const std::vector<TCustomer*>& Found) {
    std::vector<std::string> Result;
    for (const TCustomer* C : Found) Result.push_back(C->FName);
    return Result;
  };
  const Sys::PTypeInfo Text = Sys::TypeInfo<std::string>();
  auto Typed = Manager->CreateCriteria(ClassOf<TCustomer>());
  // With parentheses this is (Ana or Bea) and Bea, which leaves Bea. Without them AND binds
  // tighter, giving Ana or (Bea and Bea), and Ana would come back too.
  Typed->Add(std::make_unique<TSqlCriterion>(
      "{FName} = ? OR {FName} = ?",
      std::vector<Sys::TValue>{Sys::TValue::From<std::string>("Ana"), Sys::TValue::From<std::string>("Bea")},
      std::vector<Sys::PTypeInfo>{Text, Text}));
  Typed->Add(TExpression::Eq(TProjections::Prop("FName"), Sys::Variant("Bea")));
  EXPECT_EQ(Names(Typed->List<TCustomer>()), std::vector<std::string>{"Bea"});

  auto Db = Manager->CreateCriteria(ClassOf<TCustomer>());
  Db->Add(TExpression::Eq(TProjections::Prop("FName"), Sys::Variant("Dora")));
  // Here the raw condition comes second. Unparenthesized, (Dora and Ciro) or 1 = 1 would hold for
  // every customer.
  Db->Add(std::make_unique<TSqlDBCriterion>("{FName} = ? OR 1 = 1", Sys::Variant("Ciro"), Sys::ftString));
  EXPECT_EQ(Names(Db->List<TCustomer>()), std::vector<std::string>{"Dora"});
}

// The text functions match their argument as written: its LIKE wildcards are plain
// characters, whether it comes as a parameter or as SQL text (a literal).
TEST_P(SelecterTest, TextFunctionsMatchWildcardsLiterally) {
  // Near misses stand beside the real matches: were "%" and "_" wildcards, "0%" would also find
  // "500 off", and "a_" would also find "axb".
  for (const char* Name : {"50% off", "500 off", "a_b", "axb", "x!y", "[b]", "b"}) {
    auto* C = new TCustomer;
    C->FName = Name;
    Manager->Save(C);
  }
  // AsLiteral chooses whether the argument is written into the SQL text or bound as a parameter.
  // The "off" case has no wildcard and shows that ordinary matching still finds several rows.
  const struct {
    const char* Function;
    const char* Argument;
    bool AsLiteral;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"contains", "0%", false, {"50% off"}},
      {"startswith", "a_", false, {"a_b"}},
      {"endswith", "_b", false, {"a_b"}},
      {"contains", "!y", false, {"x!y"}},
      {"startswith", "[b", false, {"[b]"}},
      {"contains", "%", true, {"50% off"}},
      {"endswith", "off", false, {"50% off", "500 off"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Function) + " " + Case.Argument);
    std::vector<std::unique_ptr<TSimpleProjection>> Args;
    // The order matters: first the member to search in, then the text to look for.
    Args.push_back(TProjections::Prop("FName"));
    Args.push_back(Case.AsLiteral ? TProjections::Literal<std::string>(Case.Argument)
                                  : TProjections::Value<std::string>(Case.Argument));
    auto C = Manager->CreateCriteria(ClassOf<TCustomer>());
    C->Add(std::make_unique<TSqlFunctionCriterion>(Case.Function, std::move(Args)));
    std::vector<std::string> Names;
    for (const TCustomer* Found : C->List<TCustomer>()) Names.push_back(Found->FName);
    std::sort(Names.begin(), Names.end());  // byte order: the server's collation may differ
    EXPECT_EQ(Names, Case.Expected);
  }
}

// Sets the eager depth for the life of the guard.
class TEagerDepth {
 public:
  // The depth is a process-wide setting, so the old value is kept and put back by the destructor,
  // even when a failed ASSERT leaves the test early.
  explicit TEagerDepth(std::int32_t Depth) : FSaved(TGlobalConfigs::GetInstance().MaxEagerFetchDepth()) {
    TGlobalConfigs::GetInstance().SetMaxEagerFetchDepth(Depth);
  }
  ~TEagerDepth() { TGlobalConfigs::GetInstance().SetMaxEagerFetchDepth(FSaved); }
  // A copy would restore the saved depth a second time, perhaps while another guard is in force.
  TEagerDepth(const TEagerDepth&) = delete;
  TEagerDepth& operator=(const TEagerDepth&) = delete;

 private:
  std::int32_t FSaved;
};

// Past the eager depth a reference is read by a select of its own, never left null (and
// then cached null in the identity map).
TEST_P(SelecterTest, EagerReferencePastTheDepthIsStillRead) {
  // Depth 0 leaves no room for joining Ana's country, so it has to be read separately.
  const TEagerDepth Guard(0);
  // The fixture's manager already holds Ana with her country from SetUp; a new one has to load
  // both from the database.
  TObjectManager Fresh(Connection, Explorer());
  auto C = Fresh.CreateCriteria(ClassOf<TCustomer>());
  C->Add(TExpression::Eq(TProjections::Prop("FName"), Sys::Variant("Ana")));
  TCustomer* Ana = C->UniqueResult<TCustomer>();
  ASSERT_NE(Ana, nullptr);
  ASSERT_NE(Ana->FCountry, nullptr);
  EXPECT_EQ(Ana->FCountry->FName, "Spain");
  EXPECT_EQ(Fresh.Find<TCustomer>(Ana->FId)->FCountry, Ana->FCountry) << "the identity map holds it as read";
}

TEST_P(SelecterTest, SelectStateErrors) {
  auto C = Manager->CreateCriteria(ClassOf<TCountry>());
  // One selecter goes through all its states here: not open, open before the first row, on a row,
  // and ended.
  auto S = Selecter(ClassOf<TCountry>());
  EXPECT_THROW((void)S->SelectNext(), ESelectNotOpen);
  S->SelectBegin(*C);
  // The select is open, but SelectNext has not yet moved to a row.
  EXPECT_THROW((void)S->SelectFetch(), ECursorNotFetching);
  EXPECT_THROW(S->SelectBegin(*C), ESelectAlreadyOpen);
  ASSERT_TRUE(S->SelectNext());
  EXPECT_NE(S->SelectFetch(), nullptr);
  S->SelectEnd();
  EXPECT_THROW((void)S->SelectFetch(), ESelectNotOpen);
  // Ending the select does not make the selecter reusable; a second query needs a new one.
  EXPECT_ANY_THROW(S->SelectBegin(*C)) << "a selecter builds one statement in its life";
}

TEST_P(SelecterTest, FailedSelectLeavesNoCursorOpen) {
  auto C = Manager->CreateCriteria(ClassOf<TCountry>());
  C->Add(
      std::make_unique<TSqlCriterion>("NO_SUCH_COLUMN = 1", std::vector<Sys::TValue>{}, std::vector<Sys::PTypeInfo>{}));
  auto S = Selecter(ClassOf<TCountry>());
  // The exception type is left open because the failure comes from a different driver on each
  // backend.
  EXPECT_ANY_THROW(S->SelectBegin(*C));
  // After the failed begin the selecter must count as not open, rather than offer a half-opened
  // cursor.
  EXPECT_THROW((void)S->SelectNext(), ESelectNotOpen);
}

TEST_P(SelecterTest, DetailConditionsQuoteColumnsAndMatchNullKeys) {
  // The member belongs to the master class TShopOrder, while the selecter and criteria are for the
  // detail class TOrderItem.
  const TRttiOptimization Items(*FindMember(ClassOf<TShopOrder>(), "FItems"));
  auto S = Selecter(ClassOf<TOrderItem>());
  auto C = Manager->CreateCriteria(ClassOf<TOrderItem>());
  // In SQL, comparing a column with a null parameter is never true, so a null key must become IS
  // NULL, which needs no parameter.
  S->DefineDetailsCriteria(*C, Items, Sys::Null());
  TSelectCommand Command;
  TDBParams Params;
  Selecter(ClassOf<TOrderItem>())->BuildCommand(*C, Command, Params);
  EXPECT_EQ(Command.WhereStatement, "(A.\"ORDER\" IS NULL)");
  EXPECT_TRUE(Params.empty());
  // The order comes from the mapping of FItems, "FPosition DESC", not from the criteria.
  EXPECT_EQ(Command.OrderByStatement, "A.POSITION Desc");

  std::vector<Sys::TObject*> Found;
  // The sample data has no orders, so an empty result is right; the point is that the quoted
  // column name is accepted when the statement runs.
  Selecter(ClassOf<TOrderItem>())->SelectDetails(Items, Sys::Variant(12345), Found, 1, false);
  EXPECT_TRUE(Found.empty()) << "the reserved column name runs on the database";
}

TEST_P(SelecterTest, CursorWalksResultsAndLeavesTheCriteriaToItsOwner) {
  auto C = Manager->CreateCriteria(ClassOf<TCountry>());
  C->OrderBy("FName");
  std::vector<std::string> Names;
  {
    // The inner block destroys the cursor before the criteria is used again, so a cursor that
    // freed its criteria would show up in the last check.
    auto Cursor = C->Open();
    while (Cursor->Next()) Names.push_back(static_cast<TCountry*>(Cursor->Fetch())->FName);
    EXPECT_EQ(Cursor->BaseClass(), ClassOf<TCountry>());
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"Chile", "Spain"}));
  EXPECT_EQ(C->List<TCountry>().size(), 2u) << "the criteria still lives and runs again";
}

// SQLite under another dialect's name: runs the SQL that dialect's generator writes.
class TDialectOver final : public IDBConnection {
 public:
  TDialectOver(std::shared_ptr<IDBConnection> AInner, std::string ADialect)
      : FInner(std::move(AInner)), FDialect(std::move(ADialect)) {}
  void Connect() override { FInner->Connect(); }
  void Disconnect() override { FInner->Disconnect(); }
  [[nodiscard]] bool IsConnected() const override { return FInner->IsConnected(); }
  [[nodiscard]] std::shared_ptr<IDBStatement> CreateStatement() override { return FInner->CreateStatement(); }
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction() override { return FInner->BeginTransaction(); }
  // The one answer not passed on to the inner connection; statements and transactions still go to
  // SQLite.
  [[nodiscard]] std::string SqlDialect() const override { return FDialect; }

 private:
  std::shared_ptr<IDBConnection> FInner;
  std::string FDialect;
};

// SQL Server pages with a row-number column put in front of the select list; SQLite runs
// that SQL too, so the loader is tried on it end to end: it must read the columns it
// asked for, not the ones at the positions it asked them in.
TEST(SqlServerPaging, RowNumberPagesLoadTheColumnsTheyAskedFor) {
  // An in-memory SQLite database belongs to its connection, so the writer and the paging manager
  // must share this one to see the same rows.
  auto SQLite = OpenSampleDatabase(TBackend::SQLite);
  std::map<std::string, std::int32_t> Ids;
  {
    // The writer is gone before the page is read, so the entities checked below come from rows and
    // not from its identity map.
    TObjectManager Writer(SQLite, Explorer());
    // Spain is not saved by itself: the SaveUpdate cascade on FCountry stores it along with the
    // first customer.
    auto* Spain = new TCountry;
    Spain->FName = "Spain";
    // Saved in reverse order of name, so the ids run against the sort order and an id taken from
    // the wrong row or column is noticed.
    for (const char* Name : {"Dora", "Ciro", "Bea", "Ana"}) {
      auto* C = std::string_view(Name) == "Bea" ? new TVipCustomer : new TCustomer;
      C->FName = Name;
      C->FCountry = Spain;
      if (auto* Vip = dynamic_cast<TVipCustomer*>(C)) Vip->FDiscount = 0.5;
      Writer.Save(C);
      Ids[Name] = C->FId;
    }
  }
  TObjectManager Paging(std::make_shared<TDialectOver>(SQLite, "MSSQL"), Explorer());
  auto C = Paging.CreateCriteria(ClassOf<TCustomer>());
  // Ana, Bea, Ciro, Dora by name, so this page holds Bea and Ciro.
  C->OrderBy("FName").Skip(1).Take(2);
  std::vector<TCustomer*> Page = C->List<TCustomer>();
  ASSERT_EQ(Page.size(), 2u);
  // Sorting here makes the checks depend on which rows the page holds, not on the order they
  // arrive in.
  std::sort(Page.begin(), Page.end(), [](const TCustomer* L, const TCustomer* R) { return L->FName < R->FName; });
  EXPECT_EQ(Page[0]->FName, "Bea");
  EXPECT_EQ(Page[0]->FId, Ids["Bea"]);
  ASSERT_NE(dynamic_cast<TVipCustomer*>(Page[0]), nullptr);
  // Reading one column off because of the added row number would spoil this value, the ids or the
  // country.
  EXPECT_DOUBLE_EQ(static_cast<TVipCustomer*>(Page[0])->FDiscount, 0.5);
  EXPECT_EQ(Page[1]->FName, "Ciro");
  EXPECT_EQ(Page[1]->FId, Ids["Ciro"]);
  ASSERT_NE(Page[1]->FCountry, nullptr);
  EXPECT_EQ(Page[1]->FCountry->FName, "Spain");
}

// Runs each TEST_P once per backend; the PostgreSQL runs are skipped in SetUp when no server is
// configured.
INSTANTIATE_TEST_SUITE_P(Backends, SelecterTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

}  // namespace
