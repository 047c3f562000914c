/*
 * Runs query strings end to end: the text is parsed and solved, translated into a criteria, run
 * against a seeded sample database, and the ids that come back are compared with expected lists.
 * The fixture opens the connection before each test and creates one object manager on first use.
 * Build does the translation; List and Count run its result as an entity list and as a row count.
 * Tests that need other builder settings, or must inspect a criteria after a failure, repeat
 * Build's steps by hand. The order is fixed: solve the query, construct the builder, set its
 * limits, then update the criteria.
 */
#include "rest/server/Orvid.Corvane.CriteriaBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QuerySampleModel.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "rest/server/Orvid.Query.Exceptions.h"
#include "rest/server/Orvid.Query.Parser.h"

namespace {

using namespace QuerySample;
using Orvid::TOrvidCriteriaBuilder;
using Orvid::TOrvidEntityType;
using Orvid::TOrvidQueryInfo;
using Ids = std::vector<int>;

// Query text -> query options -> criteria -> rows of the sample database, on SQLite and on
// the PostgreSQL server of the test script.
class QueryRoadTest : public testing::TestWithParam<TBackend> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests can use Connection
  // without checking it for null.
  void SetUp() override {
    Connection = OpenQueryDatabase(GetParam());
    if (Connection == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
  }

  // A criteria of Type's class with the query applied; Builder gets its settings from Setup.
  std::unique_ptr<Corvane::TCriteria> Build(TOrvidEntityType& Type, const std::string& Query,
                                            std::int32_t MaxPageSize = 0,
                                            std::vector<Orvid::TOrvidNavigationProperty*>* Touched = nullptr) {
    // Info and Builder live only until Build returns, so the returned criteria has to run without
    // them.
    TOrvidQueryInfo Info(Q.Model, Query);
    Info.Solve();
    auto Criteria = Manager().CreateCriteria(Q.Model.GetEntityTypeClass(&Type));
    TOrvidCriteriaBuilder Builder(Q.Model, Type, Info);
    // Limits have to be set before UpdateCriteria, which is where they take effect. The default of
    // 0 means no cap: List without a page size returns all six customers.
    Builder.SetMaxPageSize(MaxPageSize);
    Builder.UpdateCriteria(*Criteria);
    // Read after UpdateCriteria, since the translation is what finds the navigation properties.
    // The assignment replaces whatever an earlier call left in the vector.
    if (Touched != nullptr) *Touched = Builder.NavigationProperties();
    return Criteria;
  }

  // The ids of the entities the query lists, in the order they come.
  Ids List(TOrvidEntityType& Type, const std::string& Query, std::int32_t MaxPageSize = 0) {
    // Type must have a property named Id, because the result of FindProperty is dereferenced for
    // each row. The shelf test reads Room and Code itself instead of calling this.
    auto Criteria = Build(Type, Query, MaxPageSize);
    Ids Result;
    for (Sys::TObject* Entity : Criteria->List<Sys::TObject>())
      Result.push_back(Q.Model.GetPropertyValue(Entity, *Type.FindProperty("Id")).AsInteger());
    return Result;
  }

  // The number of matching entities, counted the way the handler counts: a clone without
  // paging and orders, projected to Count(*).
  std::int64_t Count(TOrvidEntityType& Type, const std::string& Query) {
    auto Criteria = Build(Type, Query);
    auto Counting = Criteria->Clone();
    // -1 and 0 are the values of a criteria that was never paged. A skip left in place would jump
    // over the single row that Count(*) yields, and the result would be no count at all.
    Counting->Take(-1).Skip(0);
    // PostgreSQL rejects a query that selects only an aggregate but orders by an ungrouped column,
    // so the orders have to go before the projection is run.
    Counting->OrderItems().clear();
    Counting->SetProjections(Corvane::TProjections::Sql<std::int64_t>("Count(*)"));
    // An aggregate without grouping yields exactly one row even when nothing matches, so a count
    // of zero still arrives as a row.
    auto Row = Counting->UniqueValue();
    return Row->Values(0).AsInt64();
  }

  // Created on first use because Connection is null until SetUp has run. Later calls within the
  // same test share the one manager.
  Corvane::TObjectManager& Manager() {
    if (!FManager) FManager = std::make_unique<Corvane::TObjectManager>(Connection, Explorer());
    return *FManager;
  }

  TQueryModel Q;
  std::shared_ptr<Corvane::IDBConnection> Connection;

 private:
  // Declared last and therefore destroyed first, while Connection and the model are still alive.
  std::unique_ptr<Corvane::TObjectManager> FManager;
};

// Why only labels a failure. Filter is placed directly after "$filter=", so it may run on into
// further options, as the invoice case with a second "&$filter=" does.
struct TFilterCase {
  const char* Why;
  const char* Filter;
  Ids Expected;  // in id order
};

// Every operator, method and precedence rule the criteria support, checked against the rows.
TEST_P(QueryRoadTest, FiltersCustomersByEveryOperatorMethodAndPrecedence) {
  // Several rows are chosen so that a wrong reading changes the result. If "or" bound tighter in
  // the Berlin/Paris case, the list would be empty, since customers 2 and 4 are not rated above 4.
  // In "Id ne 4294967297" the literal is 2^32 + 1: cut to 32 bits it would become 1 and drop
  // customer 1.
  const TFilterCase Cases[] = {
      {"eq", "Name eq 'Ana'", {1}},
      {"ne", "Name ne 'Ana'", {2, 3, 4, 5, 6}},
      {"doubled quote in a literal", "Name eq 'Eve O''Neil'", {5}},
      {"eq null", "City eq null", {3}},
      {"null ne, reversed", "null ne City", {1, 2, 4, 5, 6}},
      {"gt on a double", "Rating gt 4", {1, 3}},
      {"ge", "Rating ge 4", {1, 3, 5}},
      {"lt with a double literal", "Rating lt 2.5", {6}},
      {"le", "Rating le 2.5", {4, 6}},
      {"Boolean true", "Active eq true", {1, 3, 4, 6}},
      {"Boolean false", "Active eq false", {2, 5}},
      {"not", "not (Active eq true)", {2, 5}},
      {"and binds tighter than or", "City eq 'Berlin' or City eq 'Paris' and Rating gt 4.6", {2, 4}},
      {"parentheses first", "(City eq 'Berlin' or City eq 'Paris') and Rating gt 4", {1}},
      {"or chains left to right", "Id eq 1 or Id eq 2 or Id eq 3 and Active eq false", {1, 2}},
      {"a 64-bit literal beyond a 32-bit key", "Id lt 3000000000", {1, 2, 3, 4, 5, 6}},
      {"... on either side", "3000000000 lt Id or Id gt 3000000000 or Id eq 3000000000", {}},
      {"... negative", "Id gt -3000000000 and Id ne 4294967297", {1, 2, 3, 4, 5, 6}},
      {"a 64-bit literal within the range", "Id eq 5L", {5}},
      {"operators in any case", "Id GT 4 AND not (Name Eq 'fritz')", {5}},
      {"like", "Name like 'D%'", {4}},
      {"ilike ignores case", "Name ilike 'FR%'", {6}},
      {"startswith", "startswith(Name, 'Ca')", {3}},
      {"endswith", "endswith(Name, 'er')", {4}},
      {"contains", "contains(Name, 'arl')", {3}},
      {"length", "length(Name) eq 3", {1, 2}},
      {"upper", "upper(Name) eq 'FRITZ'", {6}},
      {"lower", "lower(Name) eq 'bob'", {2}},
      {"concat", "concat(Name, City) eq 'AnaParis'", {1}},
      {"substring", "substring(Name, 1, 3) eq 'Die'", {4}},
      {"position", "position('r', Name) eq 3", {3}},
      {"bytelength counts the bytes of UTF-8", "bytelength(Name) eq 3", {1, 2}},
      {"year of a date", "year(Birthday) eq 1990", {1, 4}},
      {"month", "month(Birthday) eq 12", {2}},
      {"day", "day(Birthday) eq 4", {5}},
      {"date literal", "Birthday lt 1990-01-01", {2}},
      {"date-time literal on a date", "Birthday ge 1990-05-17T00:00:00", {1, 5}},
      {"navigation", "Country/Name eq 'France'", {1, 5}},
      {"navigation and a member", "Country/Name eq 'Germany' and City eq 'Berlin'", {2, 4}},
      {"navigation property is null", "Country eq null", {6}},
      {"the constant true", "true", {1, 2, 3, 4, 5, 6}},
      {"the constant false", "false", {}},
      {"through a collection, each customer once", "Invoices/Total gt 50", {1, 2, 4, 5}},
      {"through a collection and back", "Invoices/Customer/Country/Name eq 'Germany'", {2, 4}},
      {"collection and plain condition", "Invoices/Total lt 100 and Active eq true", {4}},
  };
  for (const TFilterCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Why) + ": " + C.Filter);
    // The order by Id is needed because SQL promises no row order without one, and Expected is
    // compared element by element.
    EXPECT_EQ(List(*Q.Customer, std::string("$filter=") + C.Filter + "&$orderby=Id"), C.Expected);
  }
}

TEST_P(QueryRoadTest, FiltersInvoicesByNumbersTimesGuidsAndNestedNavigation) {
  // Repeated filters are joined with "and". In the last case invoice 15 passes the total but drops
  // out because its customer, number 5, is not active, while 10 and 11 belong to the active
  // customer 1.
  const TFilterCase Cases[] = {
      {"currency range", "Total ge 100 and Total le 300", {10, 11, 15}},
      {"currency with a fraction", "Total eq 250.5", {11}},
      {"date-time", "Issued gt 2023-01-15T11:00:00", {11, 12, 14, 15}},
      {"hour", "hour(Issued) eq 12", {14}},
      {"minute", "minute(Issued) eq 45", {12}},
      {"64-bit literal", "Serial gt 3000000000", {10}},
      {"64-bit literal with suffix", "Serial eq 5000000000L", {10}},
      {"guid", "Code eq 6F9619FF-8B86-D011-B42D-00C04FC964FF", {10}},
      {"nested navigation", "Customer/Country/Name eq 'France'", {10, 11, 15}},
      {"two paths share an alias", "Customer/Name eq 'Dieter' and Customer/City eq 'Berlin'", {13, 14}},
      {"several filters all apply", "Total gt 50&$filter=Customer/Active eq true", {10, 11, 13}},
  };
  for (const TFilterCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Why) + ": " + C.Filter);
    EXPECT_EQ(List(*Q.Invoice, std::string("$filter=") + C.Filter + "&$orderby=Id"), C.Expected);
  }
}

TEST_P(QueryRoadTest, OrdersAndPages) {
  struct TCase {
    const char* Query;
    Ids Expected;
  };
  // The first two cases filter nulls out because SQLite sorts them lowest and PostgreSQL highest.
  // Keys from several $orderby options are chained in order of appearance, so "Id desc" leads and
  // Name never decides. A $top of 0 is a real limit and gives nothing, while negative values count
  // as absent. Customer 1 has two invoices above 50, so paging over joined rows would return that
  // customer alone for $top=2.
  const TCase Cases[] = {
      {"$filter=City ne null&$orderby=City desc,Name", {1, 6, 5, 2, 4}},
      {"$filter=Country ne null&$orderby=Country/Name,Name desc", {5, 1, 4, 2, 3}},
      {"$orderby=length(Name) desc,Id", {5, 4, 3, 6, 1, 2}},
      {"$orderby=Id desc&$orderby=Name", {6, 5, 4, 3, 2, 1}},
      {"$orderby=Id&$top=2&$skip=1", {2, 3}},
      {"$orderby=Id&$skip=4", {5, 6}},
      {"$orderby=Id&$top=0", {}},
      {"$orderby=Id&$top=-1&$skip=-2", {1, 2, 3, 4, 5, 6}},
      // Paging counts customers, not the joined invoice rows.
      {"$filter=Invoices/Total gt 50&$orderby=Id&$top=2", {1, 2}},
      {"$filter=Invoices/Total gt 50&$orderby=Name desc&$skip=1&$top=2", {4, 2}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    EXPECT_EQ(List(*Q.Customer, C.Query), C.Expected);
  }
}

TEST_P(QueryRoadTest, CountsEachEntityOnce) {
  // Invoices 10, 11 and 15 belong to customers 1 and 5 and all exceed 50, so counting joined rows
  // would count customer 1 twice.
  EXPECT_EQ(Count(*Q.Customer, "$filter=Invoices/Total gt 50"), 4);
  EXPECT_EQ(Count(*Q.Customer, "$filter=Invoices/Total gt 50&$top=1"), 4);
  EXPECT_EQ(Count(*Q.Invoice, "$filter=Customer/Country/Name eq 'France'"), 3);
}

// An entity with a two-column key is matched column by column when a collection path
// would repeat it.
TEST_P(QueryRoadTest, ListsEntitiesWithACompositeKeyOnceThroughACollection) {
  // Shelves 1A and 1B share a room, so matching on Room alone could not tell them apart. Three
  // shelves hold books, which means $top=2 really cuts the list.
  auto Criteria = Build(*Q.Shelf, "$filter=Books/Id gt 0&$orderby=Room,Code&$top=2");
  std::vector<std::string> Keys;
  for (TShelf* Shelf : Criteria->List<TShelf>()) Keys.push_back(std::to_string(Shelf->FRoom) + Shelf->FCode);
  EXPECT_EQ(Keys, (std::vector<std::string>{"1A", "1B"}));
  EXPECT_EQ(Count(*Q.Shelf, "$filter=Books/Id gt 0"), 3);
  EXPECT_EQ(Count(*Q.Shelf, "$filter=startswith(Books/Title, 'D')"), 2);
}

TEST_P(QueryRoadTest, AServerPageSizeCapsEveryList) {
  // Only the size is checked here, since without an order the database may return any four
  // customers.
  EXPECT_EQ(List(*Q.Customer, "", 4).size(), 4u) << "also without query options";
  EXPECT_EQ(List(*Q.Customer, "$orderby=Id", 4), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(List(*Q.Customer, "$orderby=Id&$top=100", 4), (Ids{1, 2, 3, 4}));
  // The smaller of $top and the page size wins. A negative $top sets no limit of its own, so the
  // cap of 4 applies, and $skip works as usual beneath the cap.
  EXPECT_EQ(List(*Q.Customer, "$orderby=Id&$top=-1", 4), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(List(*Q.Customer, "$orderby=Id&$top=2&$skip=3", 4), (Ids{4, 5}));
  EXPECT_EQ(Count(*Q.Customer, "$top=1"), 6) << "the count is not paged";
}

TEST_P(QueryRoadTest, ExpandsLoadTheirTargetsWithTheRows) {
  auto Criteria = Build(*Q.Invoice, "$filter=Customer/Name eq 'Dieter'&$expand=Customer/Country&$orderby=Id");
  // The filter needs Customer and the expand needs Customer/Country; both use the same Customer
  // alias rather than joining it twice.
  ASSERT_EQ(Criteria->SubCriteriaList().size(), 1u) << "one alias tree: Customer, then its Country";
  const auto Invoices = Criteria->List<TInvoice>();
  // Fatal checks, because the lines below index the list and follow the pointers.
  ASSERT_EQ(Invoices.size(), 2u);
  ASSERT_NE(Invoices[0]->FCustomer, nullptr);
  ASSERT_NE(Invoices[0]->FCustomer->FCountry, nullptr);
  EXPECT_EQ(Invoices[0]->FCustomer->FCountry->FName, "Germany");
  // Expanding must not change which rows are listed: customer 1 has two invoices yet appears once,
  // and customer 6 has no country yet is kept.
  EXPECT_EQ(List(*Q.Customer, "$expand=Invoices,Country&$orderby=Id"), (Ids{1, 2, 3, 4, 5, 6}));
}

// The handler checks the read rights of everything a query goes through.
TEST_P(QueryRoadTest, TellsWhichNavigationPropertiesAQueryReads) {
  std::vector<Orvid::TOrvidNavigationProperty*> Touched;
  (void)Build(*Q.Customer, "$filter=Invoices/Total gt 1&$orderby=Country/Name&$expand=Invoices/Customer", 0, &Touched);
  std::vector<std::string> Names;
  for (auto* Nav : Touched) Names.push_back(Nav->QualifiedName());
  // The order follows filter, orderby, expand. Customer.Invoices is used by both the filter and
  // the expand but is reported once, and each name is qualified by the type that declares the
  // property, not by the path.
  EXPECT_EQ(Names, (std::vector<std::string>{"Customer.Invoices", "Customer.Country", "Invoice.Customer"}));
  (void)Build(*Q.Customer, "$filter=Name eq 'x'&$orderby=Id", 0, &Touched);
  EXPECT_TRUE(Touched.empty());
}

// The parser's nesting limit holds through the translation: long chains of and/or run as
// balanced trees, and true nesting is capped below what the SQL parsers take (SQLite's
// stops near 40 nested function calls), also inside the sub-select of a collection path.
TEST_P(QueryRoadTest, DeepFiltersRunOrAreRefusedAsClientErrors) {
  // Nested one inside the next, 5000 comparisons would exceed SQLite's default expression depth of
  // 1000; a balanced tree needs about 13 levels. The remainders 0 to 6 cover every customer id.
  std::string Chain = "Id eq 0";
  for (int I = 1; I < 5000; ++I) Chain += " or Id eq " + std::to_string(I % 7);
  EXPECT_EQ(List(*Q.Customer, "$filter=" + Chain + "&$orderby=Id"), (Ids{1, 2, 3, 4, 5, 6}));
  std::string Conjunction = "Id ne 0";
  for (int I = 1; I < 300; ++I) Conjunction += " and (Id ne 7 and Name ne 'x')";
  EXPECT_EQ(Count(*Q.Customer, "$filter=" + Conjunction), 6);
  // Brackets only group and add no condition level, so 240 of them are accepted where as many
  // nested calls would be refused.
  const std::string Parenthesised = std::string(240, '(') + "Name eq 'Bob'" + std::string(240, ')');
  EXPECT_EQ(List(*Q.Customer, "$filter=" + Parenthesised), (Ids{2}));

  // The path starts with a collection, so the nested calls end up inside the sub-select, the
  // harder place for the depth limit to hold.
  auto NestedUpper = [](int Levels) {
    std::string Text = "Invoices/Customer/Name";
    for (int I = 0; I < Levels; ++I) Text = "upper(" + Text + ")";
    return "$filter=" + Text + " eq 'DIETER'";
  };
  const int Deepest = TOrvidCriteriaBuilder::MaxConditionDepth - 1;  // the comparison is a level too
  EXPECT_EQ(List(*Q.Customer, NestedUpper(Deepest)), (Ids{4}));
  EXPECT_THROW((void)List(*Q.Customer, NestedUpper(Deepest + 1)), Orvid::EQueryNestingLimit);
  std::string Nots = "Invoices/Total gt 50";
  // This makes Deepest - 1 negations plus the comparison, one level below the limit, so the two
  // added further down exceed it by one. The expected ids equal those of the plain filter only if
  // the negations cancel out, which requires MaxConditionDepth to be even.
  for (int I = 0; I < Deepest - 1; ++I) Nots = "not (" + Nots + ")";
  EXPECT_EQ(List(*Q.Customer, "$filter=" + Nots + "&$orderby=Id"), (Ids{1, 2, 4, 5}));
  EXPECT_THROW((void)List(*Q.Customer, "$filter=not (not (" + Nots + "))"), Orvid::EQueryNestingLimit);
  std::string Order = "Name";
  // The loop runs Deepest + 2 times, giving MaxConditionDepth + 1 calls. A sort key has no
  // comparison to add a level, so this is one more than the limit.
  for (int I = 0; I <= Deepest + 1; ++I) Order = "upper(" + Order + ")";
  EXPECT_THROW((void)List(*Q.Customer, "$orderby=" + Order), Orvid::EQueryNestingLimit);
}

// Client mistakes end as query errors with status 400 before the criteria is touched.
TEST_P(QueryRoadTest, RefusesClientMistakesWithoutTouchingTheCriteria) {
  struct TCase {
    const char* Query;
    const char* ClassName;
  };
  const TCase Cases[] = {
      {"$filter=Foo eq 1", "EQueryUnknownProperty"},
      {"$filter=Country/Foo eq 1", "EQueryUnknownProperty"},
      {"$filter=Name/Foo eq 1", "EQueryUnknownProperty"},
      {"$orderby=Nope", "EQueryUnknownProperty"},
      {"$expand=Nope", "EQueryUnknownProperty"},
      {"$filter=Name eq 5", "EQueryTypeMismatch"},
      {"$filter=Id eq 'x'", "EQueryTypeMismatch"},
      {"$filter=year(Name) eq 1990", "EQueryTypeMismatch"},
      {"$filter=Name gt null", "EQueryInvalidOperatorError"},
      {"$filter=Active", "EQueryUnsupportedCondition"},
      {"$filter=Rating add 1 gt 2", "EQueryUnsupportedProjection"},
      {"$filter=upper(Name)", "EQueryNoBooleanMethodError"},
      {"$expand=(Country)", "EQueryUnsupportedExpand"},
      {"$orderby=Invoices/Total", "EQueryInvalidOrder"},
      {"$orderby=Invoices", "EQueryInvalidOrder"},
      {"$filter=Invoices eq null", "EQueryTypeMismatch"},
      {"$filter=Country/Name eq 'x'&$orderby=Name add 1", "EQueryUnsupportedProjection"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    TOrvidQueryInfo Info(Q.Model, C.Query);
    // Solve stays outside the try block: these queries are well formed, and the error has to come
    // from the builder.
    Info.Solve();
    auto Criteria = Manager().CreateCriteria(ClassOf<TCustomer>());
    TOrvidCriteriaBuilder Builder(Q.Model, *Q.Customer, Info);
    try {
      Builder.UpdateCriteria(*Criteria);
      ADD_FAILURE() << "no error";
    } catch (const Orvid::EQueryError& E) {
      EXPECT_EQ(E.ClassName(), C.ClassName) << E.Message();
      EXPECT_EQ(E.StatusCode(), 400);
    }
    // In the last case a valid filter precedes a bad sort key, so these checks also show that
    // nothing is applied until every part of the query has been translated.
    EXPECT_TRUE(Criteria->SubCriteriaList().empty());
    EXPECT_TRUE(Criteria->Criteria().empty());
    EXPECT_TRUE(Criteria->OrderItems().empty());
    EXPECT_EQ(Criteria->MaxRows(), -1);
  }
}

TEST_P(QueryRoadTest, LimitsTheJoinsAQueryMayAskFor) {
  TOrvidQueryInfo Info(Q.Model, "$filter=Invoices/Customer/Country/Name eq 'x'");
  Info.Solve();
  auto Criteria = Manager().CreateCriteria(ClassOf<TCustomer>());
  // The last argument limits the navigation steps to 2; the path takes three: Invoices, Customer
  // and Country.
  TOrvidCriteriaBuilder Builder(Q.Model, *Q.Customer, Info, 2);
  EXPECT_THROW(Builder.UpdateCriteria(*Criteria), Orvid::EQueryNavigationLimit);
  EXPECT_TRUE(Criteria->SubCriteriaList().empty());

  std::string Many = "$filter=Id eq 1";
  // Forty copies of a four-step path would make 160 joins if each had its own aliases; shared,
  // they need only four.
  for (int I = 0; I < 40; ++I) Many += " or Invoices/Customer/Invoices/Customer/Name eq 'x'";
  EXPECT_EQ(List(*Q.Customer, Many), (Ids{1})) << "equal paths share their aliases";
}

// A sort key given again adds no work for the database: the first occurrence decides its
// direction. The distinct keys are capped.
TEST_P(QueryRoadTest, RepeatedSortKeysCountOnceAndTheirNumberIsCapped) {
  auto Criteria = Build(*Q.Customer,
                        "$orderby=City desc,Id,city,City asc,upper(Name),UPPER(name) desc,Country/Name,"
                        "Country/Name desc,upper(City)");
  // Nine keys are given and five are distinct: City, Id, upper(Name), Country/Name and
  // upper(City). Property and function names are compared without regard to case, and a function
  // of a member is a different key from the member.
  ASSERT_EQ(Criteria->OrderItems().size(), 5u);
  EXPECT_FALSE(Criteria->OrderItems()[0]->Ascending()) << "the first City decides";
  const std::string Repeated = "$orderby=" + [] {
    std::string Keys = "Name";
    for (int I = 0; I < 200; ++I) Keys += ",Name desc";
    return Keys;
  }();
  EXPECT_EQ(List(*Q.Customer, Repeated), (Ids{1, 2, 3, 4, 5, 6})) << "by Name ascending, as the first said";
  EXPECT_EQ(Build(*Q.Customer, Repeated)->OrderItems().size(), 1u);

  // Repeats the steps of Build because the key cap has to be set between constructing the builder
  // and updating the criteria.
  const auto Capped = [&](const std::string& Query) {
    TOrvidQueryInfo Info(Q.Model, Query);
    Info.Solve();
    auto Result = Manager().CreateCriteria(ClassOf<TCustomer>());
    TOrvidCriteriaBuilder Builder(Q.Model, *Q.Customer, Info);
    Builder.SetMaxOrderKeys(2);
    Builder.UpdateCriteria(*Result);
    return Result;
  };
  // The cap counts distinct keys: four are given here but only two differ, so the query passes
  // with a limit of 2.
  EXPECT_EQ(Capped("$orderby=Name,Id,Name desc,Id")->OrderItems().size(), 2u);
  try {
    (void)Capped("$orderby=Name,Id,City");
    ADD_FAILURE() << "no error";
  } catch (const Orvid::EQueryOrderLimit& E) {
    EXPECT_EQ(E.StatusCode(), 400);
    EXPECT_EQ(E.Message(), "Query string orders by more than 2 keys");
  }
}

TEST_P(QueryRoadTest, AnEmptyQueryLeavesTheCriteriaAsItWas) {
  auto Criteria = Build(*Q.Customer, "");
  EXPECT_TRUE(Criteria->SubCriteriaList().empty());
  EXPECT_TRUE(Criteria->Criteria().empty());
  // These defaults are the same values Count sets on its clone to remove paging.
  EXPECT_EQ(Criteria->MaxRows(), -1);
  EXPECT_EQ(Criteria->FirstRow(), 0);
}

// Each test above runs once per backend, with BackendName supplying the suffix of the test name.
// Expected results must therefore hold on both databases.
INSTANTIATE_TEST_SUITE_P(Backends, QueryRoadTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

}  // namespace
