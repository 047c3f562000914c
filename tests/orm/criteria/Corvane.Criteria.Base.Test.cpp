/*
 * Checks how a criteria tree turns into SQL text and bound parameters, and how it reaches the
 * object manager. Most tests build a tree on a sample class with NewCriteria, add conditions,
 * projections or orders, then render it and compare the clause texts and parameter lists; others
 * call BuildSql, GetTypes or BuildGroupSql on single nodes with the fixture's Solver and
 * Generator. The rest cover tree state, alias search, cloning, running queries through the
 * fixture's Manager, result rows and visitor dispatch. Names are resolved and parameters numbered
 * while rendering, so the order of the text, not the order of the calls, decides which value
 * becomes p_0.
 */
#include "orm/criteria/Corvane.Criteria.Base.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "CriteriaSampleModel.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"

namespace Corvane {
namespace {

using namespace CriteriaSample;
using P = TProjections;
using E = TExpression;

// Makes a new property node on each call. Expressions, lists and criteria take their nodes by
// unique_ptr, so one node cannot be shared between two places in a tree.
std::unique_ptr<TSimpleProjection> Prop(std::string Name) { return P::Prop(std::move(Name)); }

// ---------------------------------------------------------------------------------------
// Golden SQL: one criteria per row, its five clause texts and its parameters.

struct TGoldenCase {
  // Passed to SCOPED_TRACE, so a failing expectation names its row.
  const char* Why;
  // Runs on a fresh Customer criteria, the root that renders as table A.
  std::function<void(TCriteria&)> Build;
  // Rows name just the clauses they expect to be filled; a clause left out of the initializer is
  // expected to be empty.
  TClauses Expected;
  // Name, field type and value of each parameter, listed in the order of their p_ numbers.
  std::vector<TExpectedParam> Params;
};

// Supplies NewCriteria, Render, ExpectRendering and the Solver, Generator and Manager the tests
// adjust. GoogleTest builds a new fixture object for each TEST_F, so an override set in one test
// does not reach the next.
class CriteriaGolden : public TSampleFixture {};

// Each row goes through the same steps: build on a new criteria, render, compare. To cover a new
// node or clause rule, add a row; only cases that need another root class, a changed solver or an
// expected exception need their own test.
TEST_F(CriteriaGolden, RendersClausesAndParametersInTextOrder) {
  const TGoldenCase Cases[] = {
      {"a criteria without anything gives five empty texts", [](TCriteria&) {}, {}, {}},
      {"Like on a string property: expression, LIKE, parameter of the column's type",
       [](TCriteria& C) { C.Add(E::Like(Prop("Name"), "J%")); },
       {.Where = "A.NAME LIKE :p_0"},
       {{"p_0", ftWideString, "J%"}}},
      {"ILike reaches every dialect unchanged",
       [](TCriteria& C) { C.Add(E::ILike(Prop("Name"), "j%")); },
       {.Where = "A.NAME ILIKE :p_0"},
       {{"p_0", ftWideString, "j%"}}},
      {"every comparison operator renders its fixed text",
       [](TCriteria& C) {
         // Top-level conditions are joined by AND followed by two blanks. The comparison is on
         // exact text, so a change to that spacing breaks each row with more than one condition.
         C.Add(E::Lt(Prop("Id"), 1)).Add(E::Gt(Prop("Id"), 2)).Add(E::Le(Prop("Id"), 3)).Add(E::Ge(Prop("Id"), 4));
         // NotEqual renders as <>, not as !=.
         C.Add(std::make_unique<TSimpleExpression>(Prop("Id"), 5, TExpressionOperator::NotEqual));
       },
       {.Where = "A.ID < :p_0 AND  A.ID > :p_1 AND  A.ID <= :p_2 AND  A.ID >= :p_3 AND  A.ID <> :p_4"},
       {{"p_0", ftInteger, 1},
        {"p_1", ftInteger, 2},
        {"p_2", ftInteger, 3},
        {"p_3", ftInteger, 4},
        {"p_4", ftInteger, 5}}},
      {"IN: references without blanks, parameters in value order",
       [](TCriteria& C) {
         // Each value gets its own parameter: 7, 8 and 9 become :p_0, :p_1 and :p_2, separated by
         // a bare comma.
         C.Add(std::make_unique<TInExpression>(Prop("Id"), std::vector<Variant>{7, 8, 9}));
       },
       {.Where = "A.ID in (:p_0,:p_1,:p_2)"},
       {{"p_0", ftInteger, 7}, {"p_1", ftInteger, 8}, {"p_2", ftInteger, 9}}},
      {"an empty IN list is valid SQL that matches nothing",
       [](TCriteria& C) { C.Add(std::make_unique<TInExpression>(Prop("Id"), std::vector<Variant>{})); },
       {.Where = "1 = 0"},
       {}},
      {"And and Or nest in parentheses; Not wraps its condition",
       [](TCriteria& C) {
         // And and Or each put one pair of parentheses around both operands, which keeps the
         // grouping whatever the SQL precedence. Parameters are numbered left to right through the
         // nesting: "x" is p_0, 1 is p_1 and 9 is p_2.
         C.Add(E::And_(E::Or_(E::Eq(Prop("Name"), "x"), E::Gt(Prop("Id"), 1)), E::Not_(E::Lt(Prop("Id"), 9))));
       },
       {.Where = "((A.NAME = :p_0 Or A.ID > :p_1) And not (A.ID < :p_2))"},
       {{"p_0", ftWideString, "x"}, {"p_1", ftInteger, 1}, {"p_2", ftInteger, 9}}},
      {"NULL tests make no parameter",
       [](TCriteria& C) { C.Add(E::IsNull(Prop("Name"))).Add(E::IsNotNull(Prop("Id"))); },
       {.Where = "A.NAME Is Null AND  A.ID Is Not Null"},
       {}},
      {"a comparison of two projections",
       [](TCriteria& C) { C.Add(E::Eq(Prop("Name"), P::Value<std::string>("Ann"))); },
       {.Where = "A.NAME = :p_0"},
       {{"p_0", ftWideString, "Ann"}}},
      {"literal constants become SQL text and leave no parameter",
       [](TCriteria& C) { C.Add(E::Eq(P::Literal<std::int32_t>(0), P::Literal<std::int32_t>(0))); },
       {.Where = "0 = 0"},
       {}},
      {"an alias through an association: the property of the aliased node",
       [](TCriteria& C) { C.CreateAlias("Country", "c").Add(E::Eq(Prop("c.Name"), "Spain")); },
       {.Where = "B.NAME = :p_0"},
       {{"p_0", ftWideString, "Spain"}}},
      {"the root's conditions come before a sub-criteria's",
       [](TCriteria& C) {
         // Added before the root's conditions on purpose: the root still renders first, so Id
         // takes p_0 and "Spain" takes p_1 although "Spain" was added earlier.
         C.SubCriteria("Country").Add(E::Eq(Prop("Name"), "Spain"));
         // The NOT NULL test uses no number, so the sub-criteria's value follows directly as p_1.
         C.Add(E::Eq(Prop("Id"), 1)).Add(E::IsNotNull(Prop("Name")));
       },
       {.Where = "A.ID = :p_0 AND  A.NAME Is Not Null AND  B.NAME = :p_1"},
       {{"p_0", ftInteger, 1}, {"p_1", ftWideString, "Spain"}}},
      {"group, aggregate with a user alias, HAVING on the aggregate, order by the alias",
       [](TCriteria& C) {
         // Built on its own first, because Select takes over ownership and List is empty after the
         // move.
         auto List = std::make_unique<TProjectionList>();
         // The columns get the generated aliases f0_ and f1_. The user alias "Total" does not
         // appear in the SQL; it serves for look-ups such as the order below.
         List->Add(std::make_unique<TGroupProjection>(Prop("Name")))
             .Add(TSimpleProjection::As_(std::make_unique<TAggregateProjection>("Count", Prop("Id")), "Total"));
         C.Select(std::move(List));
         // Added before the Like, yet its value 2 becomes p_1: the WHERE text is rendered before
         // HAVING, so "A%" takes p_0.
         C.Add(E::Gt(std::make_unique<TAggregateProjection>("Count", Prop("Id")), 2));
         // Name is also a grouped column, but this condition is on the plain property and
         // therefore stays in WHERE.
         C.Add(E::Like(Prop("Name"), "A%"));
         // "total" matches the user alias "Total" without regard to case, so the order uses that
         // column's generated alias f1_; false gives Desc.
         C.OrderBy("total", false);
       },
       {.Select = "A.NAME As f0_, Count(A.ID) As f1_",
        .Where = "A.NAME LIKE :p_0",
        .GroupBy = "A.NAME",
        .Having = "Count(A.ID) > :p_1",
        .OrderBy = "f1_ Desc"},
       {{"p_0", ftWideString, "A%"}, {"p_1", ftInteger, 2}}},
      {"a condition on a group projection goes to HAVING",
       [](TCriteria& C) {
         // The selected group yields the GROUP BY text, which carries no alias, unlike the same
         // column in the select list.
         C.Select(std::make_unique<TGroupProjection>(Prop("Name")));
         // The condition holds its own group node. It is this node, not the selected one, that
         // sends the condition to HAVING.
         C.Add(E::Eq(std::make_unique<TGroupProjection>(Prop("Name")), "x"));
       },
       {.Select = "A.NAME As f0_", .GroupBy = "A.NAME", .Having = "A.NAME = :p_0"},
       {{"p_0", ftWideString, "x"}}},
      {"aggregates without grouping give no GROUP BY",
       [](TCriteria& C) { C.Select(std::make_unique<TAggregateProjection>("Max", Prop("Id"))); },
       {.Select = "Max(A.ID) As f0_"},
       {}},
      {"CASE: parameters in the order condition, then, else",
       [](TCriteria& C) {
         // The three parts are rendered in text order, so 10 is p_0, "big" is p_1 and "small" is
         // p_2. A select list can therefore use up parameter numbers before WHERE is reached.
         C.Select(std::make_unique<TConditionalProjection>(E::Gt(Prop("Id"), 10), P::Value<std::string>("big"),
                                                           P::Value<std::string>("small")));
       },
       {.Select = "(Case When A.ID > :p_0 Then :p_1 Else :p_2 End) As f0_"},
       {{"p_0", ftInteger, 10}, {"p_1", ftWideString, "big"}, {"p_2", ftWideString, "small"}}},
      {"nested lists number their columns without gaps; NULL keeps its place",
       [](TCriteria& C) {
         // The inner list spans two columns. Name is f0_, the inner Id and NULL are f1_ and f2_,
         // and the next outer column has to continue at f3_ rather than at f2_.
         auto Inner = std::make_unique<TProjectionList>();
         Inner->Add(Prop("Id")).Add(std::make_unique<TNullProjection>());
         auto Outer = std::make_unique<TProjectionList>();
         // The column projection is given a column name, not a property name, and still gets the
         // table alias, as A.NAME.
         Outer->Add(Prop("Name")).Add(std::move(Inner)).Add(std::make_unique<TColumnProjection>("NAME"));
         C.Select(std::move(Outer));
       },
       {.Select = "A.NAME As f0_, A.ID As f1_, NULL As f2_, A.NAME As f3_"},
       {}},
      {"SQL functions of the dialect, as projection and as condition",
       [](TCriteria& C) {
         // The arguments are move-only pointers, which cannot be copied out of an initializer
         // list, so the vector is filled step by step.
         std::vector<std::unique_ptr<TSimpleProjection>> Args;
         Args.push_back(Prop("Name"));
         // The null type leaves the result type to the function registered with the dialect.
         C.Select(std::make_unique<TSQLFunctionProjection>("upper", nullptr, std::move(Args)));
         std::vector<std::unique_ptr<TSimpleProjection>> CondArgs;
         CondArgs.push_back(Prop("Name"));
         CondArgs.push_back(P::Value<std::string>("an"));
         // The search value is bound as it is and escaped inside the SQL. The innermost REPLACE
         // must double the escape character first: "5!%" becomes "5!!%" and then "5!!!%". With the
         // order turned round, the marks added for % and _ would be doubled as well and the
         // wildcards would work again.
         C.Add(std::make_unique<TSqlFunctionCriterion>("contains", std::move(CondArgs)));
       },
       {.Select = "upper(A.NAME) As f0_",
        .Where = "(A.NAME) LIKE ('%' || REPLACE(REPLACE(REPLACE((:p_0), '!', '!!'), '%', '!%'), '_', '!_') || '%') "
                 "ESCAPE '!'"},
       {{"p_0", ftWideString, "an"}}},
      {"SQL projection placeholders resolve through aliases",
       [](TCriteria& C) {
         // The alias c leads to the joined table B, so {c.Name} becomes B.NAME while the
         // unqualified {Name} stays on the root.
         C.CreateAlias("Country", "c");
         // The text between the placeholders is kept as written, and the result is aliased like
         // any other column.
         C.Select(P::Sql<std::string>("{Name} || {c.Name}"));
       },
       {.Select = "A.NAME || B.NAME As f0_"},
       {}},
      {"orders: by property, by projection without alias, joined by a comma and two blanks",
       [](TCriteria& C) {
         C.Select(Prop("Name"));
         // The last order names the alias c before CreateAlias has made it. This works because the
         // name is looked up at rendering; a check at the time of AddOrder would break this row.
         C.OrderBy("Name").OrderBy(Prop("Id"), false).AddOrder(TOrder::Asc("c.Name"));
         C.CreateAlias("Country", "c");
       },
       {.Select = "A.NAME As f0_", .OrderBy = "A.NAME Asc,  A.ID Desc,  B.NAME Asc"},
       {}},
      {"orders on a sub-criteria take no part", [](TCriteria& C) { C.SubCriteria("Country").OrderBy("Name"); }, {}, {}},
      {"user SQL: markers take the values in order, then placeholders",
       [](TCriteria& C) {
         // Values and types are parallel lists: the first pair belongs to the first question mark,
         // the second to the next. The braces are then replaced by column names.
         C.Add(std::make_unique<TSqlCriterion>(
             "{Name} = ? or {Id} = ?",
             std::vector<TValue>{TValue::From<std::string>("a"), TValue::From<std::int32_t>(3)},
             std::vector<PTypeInfo>{Sys::TypeInfo<std::string>(), Sys::TypeInfo<std::int32_t>()}));
         // This form takes one value with a field type given directly, so p_2 is a ftDateTime
         // parameter although the variant holds the number 2.5. Numbering goes on from the
         // criterion before it.
         C.Add(std::make_unique<TSqlDBCriterion>("A.BIRTHDAY > ?", Variant(2.5), ftDateTime));
       },
       {.Where = "(A.NAME = :p_0 or A.ID = :p_1) AND  (A.BIRTHDAY > :p_2)"},
       {{"p_0", ftWideString, "a"}, {"p_1", ftInteger, 3}, {"p_2", ftDateTime, 2.5}}},
      {"a value without a marker is still a parameter",
       [](TCriteria& C) {
         // Three values meet two markers. The third still becomes p_2 in the parameter list,
         // though nothing in the text refers to it.
         C.Add(std::make_unique<TSqlCriterion>(
             "A = ? or B = ?",
             std::vector<TValue>{TValue::From<std::int32_t>(1), TValue::From<std::int32_t>(2),
                                 TValue::From<std::int32_t>(3)},
             std::vector<PTypeInfo>(3, Sys::TypeInfo<std::int32_t>())));
       },
       {.Where = "(A = :p_0 or B = :p_1)"},
       {{"p_0", ftInteger, 1}, {"p_1", ftInteger, 2}, {"p_2", ftInteger, 3}}},
      {"identifier: one column, with a value and with Null",
       [](TCriteria& C) {
         // A value gives a comparison with a parameter.
         C.Add(std::make_unique<TIdentifierEqExpression>(5));
         // Null must turn into IS NULL, since a comparison with NULL is never true in SQL. It adds
         // no parameter.
         C.Add(std::make_unique<TIdentifierEqExpression>(Variant::Null()));
       },
       {.Where = "A.ID = :p_0 AND  A.ID IS NULL"},
       {{"p_0", ftInteger, 5}}},
  };
  for (const TGoldenCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    // A new criteria for each row keeps conditions and aliases of one row out of the next. The
    // solver and generator are shared by all rows.
    auto C = NewCriteria(CustomerClass());
    Case.Build(*C);
    ExpectRendering(*C, Case.Expected, Case.Params);
  }
}

TEST_F(CriteriaGolden, CompositeIdentifierMatchesElementByElement) {
  auto C = NewCriteria(OrderLineClass());
  // Elements are matched to the identifier columns by position: 1 becomes A.ORDER_ID = :p_0, and
  // Null becomes A.LINE_NO IS NULL without a parameter. The whole match has its own parentheses so
  // that it stays one condition.
  C->Add(std::make_unique<TIdentifierEqExpression>(Sys::VarArrayOf({1, Variant::Null()})));
  ExpectRendering(*C, {.Where = "((A.ORDER_ID = :p_0) AND (A.LINE_NO IS NULL))"}, {{"p_0", ftInteger, 1}});
}

TEST_F(CriteriaGolden, CompositeIdentifierRejectsValuesThatDoNotFit) {
  // Both rows run against OrderLine, whose identifier has two columns.
  struct TCase {
    const char* Why;
    Variant Value;
    const char* Message;
  };
  const TCase Cases[] = {
      {"not an array", Variant(1), "Composite Id value must be a variant array"},
      {"too short", Sys::VarArrayOf({1}),
       "Composite Id variant array must have same length as number of Entity Id columns"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    auto C = NewCriteria(OrderLineClass());
    // Stands outside the try block: building the expression accepts any value, because the number
    // of identifier columns is checked when the SQL is rendered.
    C->Add(std::make_unique<TIdentifierEqExpression>(Case.Value));
    try {
      (void)Render(*C);
      // Reached only if Render did not throw. FAIL returns from the test function, so rows after
      // this one are not run.
      FAIL() << "no assertion";
    } catch (const Sys::EAssertionFailed& Error) {
      EXPECT_EQ(Error.Message(), Case.Message);
    }
  }
}

TEST_F(CriteriaGolden, SolverAndMappingMustAgreeOnIdentifierColumns) {
  // Makes the solver report two identifier columns while Customer's mapping has one. Rendering has
  // to stop with an assertion instead of pairing values with the wrong columns.
  Solver->IdColumnsOverride = {"A.ID", "A.OTHER"};
  auto C = NewCriteria(CustomerClass());
  C->Add(std::make_unique<TIdentifierEqExpression>(1));
  EXPECT_THROW((void)Render(*C), Sys::EAssertionFailed);
}

// ---------------------------------------------------------------------------------------
// Placeholder substitution

TEST_F(CriteriaGolden, PlaceholderSubstitutionAlwaysEnds) {
  // Each row is a text, and the text expected after its placeholders are replaced.
  struct TCase {
    const char* Why;
    const char* SQL;
    const char* Expected;
  };
  // Gives these names fixed answers instead of mapped columns. The answer for Odd holds its own
  // name in braces, so substitution that scanned replaced text again would never finish.
  Solver->Rename = {{"Odd", "{Odd}"}, {"a.City", "X.CITY"}};
  const TCase Cases[] = {
      {"no braces: unchanged", "1 + 2", "1 + 2"},
      {"two placeholders, asked in order", "{Name} || {a.City}", "A.NAME || X.CITY"},
      {"an expression holding braces is not substituted again", "{Odd} + {Name}", "{Odd} + A.NAME"},
      {"an unclosed brace ends substitution", "{Name} + {Id", "A.NAME + {Id"},
      {"a closing brace alone is text", "} {Name}", "} A.NAME"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    auto C = NewCriteria(CustomerClass());
    TDBParams Params;
    // Rendered directly, without a criteria clause around it. With the alias flag false the result
    // has no As part; -1 stands where a column position is passed otherwise.
    const TSQLProjection Projection(Case.SQL, Sys::TypeInfo<std::string>());
    EXPECT_EQ(Projection.BuildSql(*C, *Solver, *Generator, false, -1, Params), Case.Expected);
  }
  // The solver keeps its record over all five rows: none from the first, Name and a.City from the
  // second, Odd and Name from the third, then Name from each of the last two. Id is absent because
  // its brace is never closed, and Odd appears once, which proves its answer was not resolved
  // again.
  EXPECT_EQ(Solver->Asked, (std::vector<std::string>{"Name", "a.City", "Odd", "Name", "Name", "Name"}));
}

// ---------------------------------------------------------------------------------------
// Projections: aliases, types, parameters and failures

TEST_F(CriteriaGolden, ProjectionListAliases) {
  // Used without a criteria at first: aliases depend only on the list and the start position
  // passed in.
  TProjectionList List;
  List.Add(Prop("Name"))
      .Add(TSimpleProjection::As_(std::make_unique<TAggregateProjection>("Count", Prop("Id")), "Total"));
  // The argument is the number of the first column, so starting at 0 gives f0_ and f1_.
  EXPECT_EQ(List.GetSqlAliases(0), (TStringArray{"f0_", "f1_"}));
  // A column without a user alias keeps an empty entry, so positions stay in line with the
  // generated aliases.
  EXPECT_EQ(List.GetUserAliases(0), (TStringArray{"", "Total"}));
  // The search ignores case and returns the generated alias of the matching column.
  EXPECT_EQ(List.GetSqlAliasesFromProjectionAlias("TOTAL", 0), (TStringArray{"f1_"}));
  // An unknown alias gives an empty array, not an exception, so a caller can go on and treat the
  // name as a property.
  EXPECT_EQ(List.GetSqlAliasesFromProjectionAlias("Missing", 0), TStringArray{});
  TDBParams Params;
  auto C = NewCriteria(CustomerClass());
  // A list without groups returns an empty text here, while a single projection that is no group
  // throws.
  EXPECT_EQ(List.BuildGroupSql(*C, *Solver, *Generator, Params), "");
  EXPECT_FALSE(List.IsGroup());
  // One aggregate among the columns is enough to make the list an aggregate; the plain Name column
  // does not prevent it.
  EXPECT_TRUE(List.IsAggregate());

  const TProjectionList Empty;
  // Even with aliases requested, no column means no text and no stray alias.
  EXPECT_EQ(Empty.BuildSql(*C, *Solver, *Generator, true, 0, Params), "");
  EXPECT_TRUE(Empty.GetSqlAliases(0).empty());
  EXPECT_TRUE(Empty.GetTypes(*C, *Solver, *Generator).empty());
}

TEST_F(CriteriaGolden, ProjectionTypes) {
  auto C = NewCriteria(CustomerClass());
  C->CreateAlias("Country", "c");
  auto List = std::make_unique<TProjectionList>();
  List->Add(Prop("Name"))
      .Add(Prop("c.Id"))
      .Add(std::make_unique<TAggregateProjection>("Count", Prop("Name"), Sys::TypeInfo<std::int64_t>()))
      .Add(std::make_unique<TAggregateProjection>("Max", Prop("Id")))
      .Add(std::make_unique<TNullProjection>())
      .Add(P::Value<double>(1.5))
      .Add(std::make_unique<TColumnProjection>("BIRTHDAY"));
  // One type per column, in column order. Count uses the declared 64-bit type although it counts a
  // string property; Max has none declared and takes the type of Id. The NULL column reports a
  // 32-bit integer, and BIRTHDAY gets its type from the mapping of the column.
  EXPECT_EQ(List->GetTypes(*C, *Solver, *Generator),
            (TTypeInfoArray{Sys::TypeInfo<std::string>(), Sys::TypeInfo<std::int32_t>(), Sys::TypeInfo<std::int64_t>(),
                            Sys::TypeInfo<std::int32_t>(), Sys::TypeInfo<std::int32_t>(), Sys::TypeInfo<double>(),
                            Sys::TypeInfo<Sys::TDateTime>()}));
}

TEST_F(CriteriaGolden, ConditionalBranchesMustAgreeOnTypes) {
  auto C = NewCriteria(CustomerClass());
  // The then branch is an integer property and the else branch a string property.
  TConditionalProjection Case(E::Gt(Prop("Id"), 1), Prop("Id"), Prop("Name"));
  TDBParams Params;
  // Building the SQL does not compare the branch types, so this succeeds.
  EXPECT_EQ(Case.BuildSql(*C, *Solver, *Generator, false, -1, Params),
            "(Case When A.ID > :p_0 Then A.ID Else A.NAME End)");
  // The mismatch shows only when the result types are asked for, since one column can have just
  // one type.
  EXPECT_THROW((void)Case.GetTypes(*C, *Solver, *Generator), ETypesNotEqualInWhenCondition);
}

TEST_F(CriteriaGolden, ConditionalGroupSqlCollectsItsGroupParts) {
  auto C = NewCriteria(CustomerClass());
  TDBParams Params;
  // No part is a group, so the group text is empty and nothing is thrown.
  const TConditionalProjection Plain(E::Gt(Prop("Id"), 1), Prop("Id"), Prop("Id"));
  EXPECT_FALSE(Plain.IsGroup());
  EXPECT_EQ(Plain.BuildGroupSql(*C, *Solver, *Generator, Params), "");
  // Groups sit in the condition and in the then branch; the else branch is a plain property.
  const TConditionalProjection Grouped(E::Gt(std::make_unique<TGroupProjection>(Prop("Id")), 1),
                                       std::make_unique<TGroupProjection>(Prop("Name")), Prop("Name"));
  EXPECT_TRUE(Grouped.IsGroup());
  // The parts are collected in text order: A.ID from the condition, then A.NAME from the then
  // branch. The plain else branch adds nothing, so A.NAME is listed once.
  EXPECT_EQ(Grouped.BuildGroupSql(*C, *Solver, *Generator, Params), "A.ID, A.NAME");
}

TEST_F(CriteriaGolden, OnlyGroupsRenderGroupSql) {
  auto C = NewCriteria(CustomerClass());
  TDBParams Params;
  // One of each simple kind that cannot be grouped by itself. Asking them for group SQL is an
  // error by the caller, so they throw rather than return an empty text.
  std::vector<std::unique_ptr<TProjection>> NotGroups;
  NotGroups.push_back(Prop("Name"));
  NotGroups.push_back(std::make_unique<TColumnProjection>("NAME"));
  NotGroups.push_back(std::make_unique<TAggregateProjection>("Count", Prop("Id")));
  NotGroups.push_back(P::Value<std::int32_t>(1));
  NotGroups.push_back(std::make_unique<TNullProjection>());
  NotGroups.push_back(P::Sql<std::int32_t>("1"));
  NotGroups.push_back(
      std::make_unique<TSQLFunctionProjection>("upper", nullptr, std::vector<std::unique_ptr<TSimpleProjection>>{}));
  for (const auto& Projection : NotGroups)
    EXPECT_THROW((void)Projection->BuildGroupSql(*C, *Solver, *Generator, Params), ENotGroupProjection);
  // The group wrapper passes on the SQL of the projection inside it, without an alias.
  EXPECT_EQ(TGroupProjection(Prop("Name")).BuildGroupSql(*C, *Solver, *Generator, Params), "A.NAME");
}

TEST_F(CriteriaGolden, LiteralConstants) {
  auto C = NewCriteria(CustomerClass());
  TDBParams Params;
  // All calls share one Params, so the checks below can tell which constants added a parameter.
  const auto Render = [&](const TConstantProjection& Projection) {
    return Projection.BuildSql(*C, *Solver, *Generator, false, -1, Params);
  };
  // The quote inside the text is doubled, as SQL string literals require.
  EXPECT_EQ(Render(*P::Literal<std::string>("O'Hara")), "'O''Hara'");
  EXPECT_EQ(Render(*P::Literal<bool>(true)), "1") << "Boolean goes through its equivalent type";
  EXPECT_TRUE(Params.empty());
  // Gets number 0 because the two literals before it left the list empty.
  EXPECT_EQ(Render(*P::Value<std::int32_t>(4)), ":p_0");
  ASSERT_EQ(Params.size(), 1u);
  // A variant constant forced to be a literal has no text form in the dialect. The message must
  // name both the field type and the dialect.
  try {
    (void)Render(TConstantProjection(Sys::TValue::From(Variant(1)), true));
    FAIL() << "no error";
  } catch (const EUnsupportedFieldType& Error) {
    EXPECT_EQ(Error.Message(), "Field type ftVariant is not supported by SQL dialect ANSI");
  }
}

TEST_F(CriteriaGolden, SqlFunctions) {
  auto C = NewCriteria(CustomerClass());
  TDBParams Params;
  // Turns any number of property names into an argument list. The fold over the comma operator
  // pushes them from left to right, so argument order is kept.
  auto Args = [](auto... Names) {
    std::vector<std::unique_ptr<TSimpleProjection>> List;
    (List.push_back(Prop(Names)), ...);
    return List;
  };
  // Building the node does not look the function up, so an unregistered name is accepted here.
  const TSQLFunctionProjection Unknown("nosuch", nullptr, Args("Name"));
  try {
    (void)Unknown.BuildSql(*C, *Solver, *Generator, false, -1, Params);
    FAIL() << "no error";
  } catch (const ESQLFunctionNotFound& Error) {
    EXPECT_EQ(Error.Message(), "SQL function \"nosuch\" not registered for SQL dialect ANSI");
  }
  // With no declared type, the result type also has to come from the registered function, so the
  // same error appears.
  EXPECT_THROW((void)Unknown.GetTypes(*C, *Solver, *Generator), ESQLFunctionNotFound);
  // The name is just as unknown, but the given type answers the question by itself.
  const TSQLFunctionProjection Typed("nosuch", Sys::TypeInfo<std::int32_t>(), Args("Name"));
  EXPECT_EQ(Typed.GetTypes(*C, *Solver, *Generator), TTypeInfoArray{Sys::TypeInfo<std::int32_t>()})
      << "a declared type needs no look-up";

  // The function is known to the dialect, but its result is not boolean and so cannot stand alone
  // as a condition.
  const TSqlFunctionCriterion NotBoolean("length", Args("Name"));
  EXPECT_THROW((void)NotBoolean.BuildSql(*C, *Solver, *Generator, Params), ESQLFunctionNotBoolean);
  EXPECT_TRUE(Params.empty());
}

TEST_F(CriteriaGolden, FunctionWithoutResultTypeGivesAnUnknownParameter) {
  // "upper" of nothing has no type to go by: the parameter is untyped, not a crash.
  Generator->RegisterFunction("untyped", std::make_shared<TSimpleSQLFunction>("untyped", nullptr));
  auto C = NewCriteria(CustomerClass());
  // A compared value takes its field type from the projection on the left. Here neither the
  // function nor an argument supplies one, so the parameter falls back to ftUnknown and keeps its
  // value.
  C->Add(E::Eq(
      std::make_unique<TSQLFunctionProjection>("untyped", nullptr, std::vector<std::unique_ptr<TSimpleProjection>>{}),
      "x"));
  ExpectRendering(*C, {.Where = "untyped() = :p_0"}, {{"p_0", ftUnknown, "x"}});
}

TEST_F(CriteriaGolden, SqlCriterionNeedsOneTypePerValue) {
  // One value against no types. The constructor itself checks this, so such a node never gets into
  // a tree.
  EXPECT_THROW(TSqlCriterion("?", {TValue::From<std::int32_t>(1)}, {}), EIncorrectValueTypePairsInSQLCondition);
}

TEST_F(CriteriaGolden, UsedProjectionsOfAnAndListBothOperandsLeftFirst) {
  auto Left = Prop("Name");
  auto Right = Prop("Id");
  // The addresses are taken before the pointers are moved. Moving a unique_ptr hands over the same
  // object, so they still identify the nodes inside the expression.
  const TProjection* LeftPtr = Left.get();
  const TProjection* RightPtr = Right.get();
  const TAndExpression And(E::Eq(std::move(Left), "x"),
                           std::make_unique<TInExpression>(std::move(Right), std::vector<Variant>{1}));
  // Compares addresses, so the expression must report its own nodes and not copies. The casts are
  // there because the array type holds non-const pointers.
  EXPECT_EQ(And.GetUsedProjections(),
            (TProjectionArray{const_cast<TProjection*>(LeftPtr), const_cast<TProjection*>(RightPtr)}));
}

// ---------------------------------------------------------------------------------------
// Criteria tree: aliases, paths, paging, clones

TEST_F(CriteriaGolden, QueryWideStateLivesOnTheRoot) {
  // The first checks pin the defaults of a new criteria; the result class starts as the entity
  // class itself.
  auto C = NewCriteria(CustomerClass());
  EXPECT_EQ(C->MaxRows(), -1);
  EXPECT_EQ(C->FirstRow(), 0);
  EXPECT_TRUE(C->AutoDestroy());
  EXPECT_EQ(C->StartDepth(), 1);
  EXPECT_EQ(C->Projection(), nullptr);
  EXPECT_EQ(C->ResultClass(), CustomerClass());

  TSubCriteria& Sub = C->SubCriteria("Country");
  // Set on the child but stored for the whole query, so both the root and the child report the
  // same numbers afterwards.
  Sub.Take(10).Skip(20);
  EXPECT_EQ(C->MaxRows(), 10);
  EXPECT_EQ(C->FirstRow(), 20);
  EXPECT_EQ(Sub.MaxRows(), 10);
  // A projection selected through the child also becomes the root's projection.
  Sub.Select(Prop("Name"));
  EXPECT_NE(C->Projection(), nullptr);
  EXPECT_TRUE(Sub.HasProjection());
  // Once something is projected, rows no longer match an entity, so the result class changes to
  // the generic row type.
  EXPECT_EQ(C->ResultClass(), Sys::TypeInfo<TCriteriaResult>());
}

TEST_F(CriteriaGolden, SubCriteriaAndAliases) {
  auto C = NewCriteria(InvoiceClass());
  TSubCriteria& Customer = C->SubCriteria("Customer", TFetchMode::Eager);
  // The association already has a child from SubCriteria, but the alias does not reuse it: a
  // second child is added, which the count below confirms.
  EXPECT_EQ(&C->CreateAlias("Customer", "cu"), C.get()) << "CreateAlias returns the node it was called on";
  EXPECT_EQ(C->SubCriteriaList().size(), 2u);
  EXPECT_EQ(Customer.GetFetchMode(), TFetchMode::Eager);

  C->CreateAlias("CU.Country", "co");  // the alias is found without regard to case
  TSubCriteria* Country = C->FindByAlias("co");
  ASSERT_NE(Country, nullptr);
  // The prefix of the path picks the parent, so Country hangs below the aliased node and not below
  // the root. Path keeps only the last part of what was written.
  EXPECT_EQ(&Country->Parent(), C->FindByAlias("cu"));
  EXPECT_EQ(Country->Path(), "Country");
  // The full path joins the association names from the root down and begins with a dot.
  EXPECT_EQ(Country->GetFullPath(), ".Customer.Country");
  EXPECT_EQ(Country->GetClass(), CountryClass());
  EXPECT_EQ(&Country->GetRoot(), C.get());
  EXPECT_EQ(C->FindByAssociation(C->FindByAlias("cu")->GetAssociation()), &Customer)
      << "the first child on that very association";
  EXPECT_EQ(C->FindByAssociation(Country->GetAssociation()), nullptr) << "grandchildren are not searched";

  try {
    // The prefix is looked up at once, so an unknown alias fails here and not at rendering. The
    // message has to contain the alias that was not found.
    C->CreateAlias("zz.Country", "x");
    FAIL() << "no error";
  } catch (const EAliasNotFound& Error) {
    EXPECT_NE(Error.Message().find("zz"), std::string::npos);
  }
}

TEST_F(CriteriaGolden, AliasesAreSearchedLevelByLevelThenDepthFirst) {
  auto C = NewCriteria(InvoiceClass());
  // Each call returns the root, so Customer and ShipTo become its children 0 and 1, while
  // cu.Country goes below Customer. The aliases x and X differ only in case and therefore compete
  // in a search.
  C->CreateAlias("Customer", "cu").CreateAlias("cu.Country", "x").CreateAlias("ShipTo", "X");
  // Pure depth-first search would meet the grandchild below Customer first; all direct children
  // are compared before going deeper.
  EXPECT_EQ(C->FindByAlias("x"), C->SubCriteriaList()[1].get()) << "a child before a grandchild";
  // Started from Customer, the search sees only its own subtree and finds the other node.
  EXPECT_EQ(C->SubCriteriaList()[0]->FindByAlias("x"), C->SubCriteriaList()[0]->SubCriteriaList()[0].get());
  EXPECT_EQ(C->SubCriteriaList()[1]->FindByAlias("X"), nullptr) << "a node never finds its own alias";
}

TEST_F(CriteriaGolden, CloneCopiesTheWholeTreeFromTheRoot) {
  auto C = NewCriteria(CustomerClass());
  // CreateAlias returns the root, so paging and the refresh flag are set there.
  C->CreateAlias("Country", "c").Take(5).Skip(2).Refreshing();
  C->FindByAlias("c")->Add(E::Eq(Prop("Name"), "Spain"));
  C->Add(E::Gt(Prop("Id"), 3)).OrderBy("c.Name").Select(Prop("Name"));
  C->SetAutoDestroy(false);

  // Taken before the source is destroyed, as the text to compare with.
  const std::string Original = Render(*C);
  // Called on a child, yet the copy starts at the root; otherwise paging, orders and the root's
  // condition would be lost.
  auto Copy = C->FindByAlias("c")->Clone();
  // Destroys the source tree, so a copy that still pointed into it could not render correctly.
  C.reset();
  EXPECT_EQ(Render(*Copy), Original);
  EXPECT_EQ(Copy->MaxRows(), 5);
  EXPECT_EQ(Copy->FirstRow(), 2);
  EXPECT_TRUE(Copy->DoRefresh());
  EXPECT_FALSE(Copy->AutoDestroy());
}

TEST_F(CriteriaGolden, ClonedNodesRenderAsTheirSources) {
  // Compound nodes are included so that copying has to reach their operands too.
  std::vector<std::unique_ptr<TCustomCriterion>> Conditions;
  Conditions.push_back(E::And_(E::Like(Prop("Name"), "a"), E::Not_(E::IsNull(Prop("Id")))));
  Conditions.push_back(std::make_unique<TInExpression>(Prop("Id"), std::vector<Variant>{1, 2}));
  Conditions.push_back(std::make_unique<TSqlDBCriterion>("X = ?", Variant(1), ftInteger));
  Conditions.push_back(std::make_unique<TIdentifierEqExpression>(4));
  std::vector<std::unique_ptr<TProjection>> Projections;
  Projections.push_back(std::make_unique<TConditionalProjection>(E::Gt(Prop("Id"), 1), P::Value<std::int32_t>(1),
                                                                 P::Literal<std::int32_t>(2)));
  Projections.push_back(TSimpleProjection::As_(std::make_unique<TAggregateProjection>("Sum", Prop("Id")), "S"));
  auto C = NewCriteria(CustomerClass());
  for (const auto& Condition : Conditions) {
    auto Copy = Condition->Clone();
    // Two separate lists, so both renderings number from p_0. With one shared list the second text
    // would continue the numbers and differ.
    TDBParams A, B;
    EXPECT_EQ(Copy->BuildSql(*C, *Solver, *Generator, A), Condition->BuildSql(*C, *Solver, *Generator, B));
    EXPECT_EQ(A.size(), B.size());
  }
  for (const auto& Projection : Projections) {
    auto Copy = Projection->Clone();
    TDBParams A, B;
    // Rendered with aliases from column 3 on, so the position passed in has to take effect in the
    // copy as in the source.
    EXPECT_EQ(Copy->BuildSql(*C, *Solver, *Generator, true, 3, A),
              Projection->BuildSql(*C, *Solver, *Generator, true, 3, B));
    // The SQL shows generated aliases only, so a lost user alias would go unnoticed without this
    // check.
    EXPECT_EQ(Copy->GetUserAliases(0), Projection->GetUserAliases(0));
  }
  auto Order = std::make_unique<TOrder>(Prop("Name"), false);
  auto OrderCopy = Order->Clone();
  // The copy must own a projection of its own, since the source's projection is gone from here on.
  Order.reset();
  TDBParams Params;
  EXPECT_EQ(OrderCopy->BuildSql(*C, *Solver, *Generator, Params), "A.NAME Desc");
}

TEST_F(CriteriaGolden, OrderByNameOnASubCriteriaUsesTheRootsProjection) {
  auto C = NewCriteria(CustomerClass());
  C->Select(TSimpleProjection::As_(Prop("Name"), "Label"));
  TSubCriteria& Sub = C->SubCriteria("Country");
  TDBParams Params;
  // The name matches the user alias "Label" in the root's projection, so the order refers to
  // column f0_ even though it is rendered for the child.
  EXPECT_EQ(TOrder("label", true).BuildSql(Sub, *Solver, *Generator, Params), "f0_ Asc");
  // No user alias is called "Name". The text is then taken as a property of the node passed in,
  // here Country, hence table B.
  EXPECT_EQ(TOrder("Name", true).BuildSql(Sub, *Solver, *Generator, Params), "B.NAME Asc");
}

// ---------------------------------------------------------------------------------------
// Running through the object manager

TEST_F(CriteriaGolden, ListAndUniqueResult) {
  TCustomer Ann, Bob;
  auto C = NewCriteria(CustomerClass());
  // The fixture's manager returns these pointers as the query result. Both are the same entity,
  // which still counts as a unique result.
  Manager->Results = {&Ann, &Ann};
  EXPECT_EQ(C->UniqueResult<TCustomer>(), &Ann) << "joins may repeat one entity";
  EXPECT_EQ(Manager->ListedRoot, C.get());
  // List keeps the repetition; only UniqueResult looks past it.
  EXPECT_EQ(C->SubCriteria("Country").List<TCustomer>(), (std::vector<TCustomer*>{&Ann, &Ann}));
  EXPECT_EQ(Manager->ListedRoot, C.get()) << "a sub-criteria lists the whole query";
  Manager->Results = {};
  // No rows is a valid outcome and gives a null pointer, not an exception.
  EXPECT_EQ(C->UniqueResult<TCustomer>(), nullptr);
  // Two different entities break uniqueness, and the message must state how many there were.
  Manager->Results = {&Ann, &Bob};
  try {
    (void)C->UniqueResult<TCustomer>();
    FAIL() << "no error";
  } catch (const EResultsNotUnique& Error) {
    EXPECT_NE(Error.Message().find('2'), std::string::npos);
  }
}

TEST_F(CriteriaGolden, ValuesBelongToTheCaller) {
  auto C = NewCriteria(CustomerClass());
  // Value rows need a selected projection; both calls refuse a criteria that would return
  // entities.
  EXPECT_THROW((void)C->ListValues(), ECriteriaNotProjection);
  EXPECT_THROW((void)C->UniqueValue(), ECriteriaNotProjection);
  C->Select(Prop("Name"));
  // The manager makes this many rows, and the first value in each is the row's index, as the
  // checks below rely on.
  Manager->RowCount = 2;
  auto Rows = C->ListValues();
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[1]->GetValue(0), Variant(1));
  EXPECT_THROW((void)C->UniqueValue(), EResultsNotUnique);  // the rows are freed, as ASan checks
  Manager->RowCount = 1;
  EXPECT_EQ(C->UniqueValue()->GetValue(0), Variant(0));
  Manager->RowCount = 3;
  // Makes the manager throw after it has produced the three rows, so the list is already partly
  // filled when the exception passes through.
  Manager->FailAfterRows = true;
  EXPECT_THROW((void)C->ListValues(), Sys::EInvalidOpException);  // rows made so far are freed
}

TEST_F(CriteriaGolden, OpenPassesTheRootAndItsAutoDestroyFlag) {
  auto C = NewCriteria(CustomerClass());
  TSubCriteria& Sub = C->SubCriteria("Country");
  (void)Sub.Open();
  EXPECT_EQ(Manager->OpenedRoot, C.get());
  EXPECT_TRUE(Manager->OpenedAutoDestroy);
  (void)Sub.OpenAndKeep();
  // OpenAndKeep passes false for this query, although the flag was never switched off on the
  // criteria.
  EXPECT_FALSE(Manager->OpenedAutoDestroy);
}

// The constructor does the check, so no fixture is needed.
TEST(CriteriaCreate, NeedsAnObjectManager) { EXPECT_THROW(TCriteria(nullptr, nullptr), Sys::EAssertionFailed); }

// ---------------------------------------------------------------------------------------
// Result rows

TEST(CriteriaResult, ByNameWithoutRegardToCaseFirstMatchWins) {
  // Two names differ only in case, which makes a search by name ambiguous; the position in the row
  // settles it.
  TCriteriaResult Row({{"Total", ftInteger, 1}, {"TOTAL", ftInteger, 2}, {"f1_", ftWideString, "x"}});
  EXPECT_EQ(Row.Count(), 3);
  EXPECT_EQ(Row.Values("total"), Variant(1));
  EXPECT_TRUE(Row.HasProp("F1_"));
  // An empty name matches no column.
  EXPECT_FALSE(Row.HasProp(""));
  // Writes to the first match only: column 0 becomes 5 and column 1 keeps its 2.
  Row.SetPropValue("toTAL", 5);
  EXPECT_EQ(Row.GetValue(0), Variant(5));
  EXPECT_EQ(Row.GetValue(1), Variant(2));
  // Access by index reaches columns that a name search cannot, and Null is an ordinary value for
  // it.
  Row.SetValue(2, Variant::Null());
  EXPECT_TRUE(Row.Values(2).IsNull());
  EXPECT_EQ(Row.PropNames(1), "TOTAL");
  // Valid indexes run from 0 to 2, so both the count itself and a negative index are rejected.
  EXPECT_THROW((void)Row.GetValue(3), Sys::EArgumentOutOfRangeException);
  EXPECT_THROW((void)Row.GetPropName(-1), Sys::EArgumentOutOfRangeException);
  // Setting an unknown name is an error; it does not add a column.
  EXPECT_THROW(Row.SetPropValue("none", 1), ECriteriaResultPropertyNotFound);

  const TCriteriaResult Empty({});
  EXPECT_EQ(Empty.Count(), 0);
  EXPECT_THROW((void)Empty.GetPropValue(""), ECriteriaResultPropertyNotFound);
}

// ---------------------------------------------------------------------------------------
// Visitors

class TRecordingVisitor : public TCriterionVisitor, public TProjectionVisitor {
 public:
  // Name of the operation called last. It is not cleared between nodes, which works because
  // neighbouring rows in the test expect different names.
  std::string Last;
  void Simple(TSimpleExpression&) override { Last = "Simple"; }
  void Projection(TProjectionExpression&) override { Last = "Projection"; }
  void IdentifierEq(TIdentifierEqExpression&) override { Last = "IdentifierEq"; }
  void Or(TOrExpression&) override { Last = "Or"; }
  void And(TAndExpression&) override { Last = "And"; }
  void Not(TNotExpression&) override { Last = "Not"; }
  // Null, Sql and SqlFunction exist in both visitor interfaces and are told apart by parameter
  // type alone. The projection overloads record longer names, so that a call to the wrong one
  // shows up.
  void Null(TNullExpression&) override { Last = "Null"; }
  void NotNull(TNotNullExpression&) override { Last = "NotNull"; }
  void Sql(TSqlCriterion&) override { Last = "Sql"; }
  void SqlDB(TSqlDBCriterion&) override { Last = "SqlDB"; }
  void SqlFunction(TSqlFunctionCriterion&) override { Last = "SqlFunction"; }
  void In(TInExpression&) override { Last = "In"; }
  void Constant(TConstantProjection&) override { Last = "Constant"; }
  void Prop(TPropertyProjection&) override { Last = "Prop"; }
  void List(TProjectionList&) override { Last = "List"; }
  void Alias(TAliasedProjection&) override { Last = "Alias"; }
  void Column(TColumnProjection&) override { Last = "Column"; }
  void Group(TGroupProjection&) override { Last = "Group"; }
  void Aggregate(TAggregateProjection&) override { Last = "Aggregate"; }
  void Conditional(TConditionalProjection&) override { Last = "Conditional"; }
  void Null(TNullProjection&) override { Last = "NullProjection"; }
  void Sql(TSQLProjection&) override { Last = "SqlProjection"; }
  void SqlFunction(TSQLFunctionProjection&) override { Last = "SqlFunctionProjection"; }
};

TEST(CriteriaVisitors, AcceptCallsTheOperationOfTheNodesClass) {
  std::vector<std::pair<std::unique_ptr<TCustomCriterion>, std::string>> Criterions;
  // Eq with a plain value makes a simple expression, while Eq with a second projection, in the
  // next row, makes a projection expression.
  Criterions.emplace_back(E::Eq(Prop("a"), 1), "Simple");
  Criterions.emplace_back(E::Eq(Prop("a"), Prop("b")), "Projection");
  Criterions.emplace_back(std::make_unique<TIdentifierEqExpression>(1), "IdentifierEq");
  Criterions.emplace_back(E::Or_(E::IsNull(Prop("a")), E::IsNull(Prop("b"))), "Or");
  Criterions.emplace_back(E::And_(E::IsNull(Prop("a")), E::IsNull(Prop("b"))), "And");
  Criterions.emplace_back(E::Not_(E::IsNull(Prop("a"))), "Not");
  Criterions.emplace_back(E::IsNull(Prop("a")), "Null");
  Criterions.emplace_back(E::IsNotNull(Prop("a")), "NotNull");
  Criterions.emplace_back(std::make_unique<TSqlCriterion>("1 = 1", std::vector<TValue>{}, std::vector<PTypeInfo>{}),
                          "Sql");
  Criterions.emplace_back(std::make_unique<TSqlDBCriterion>("?", Variant(1), ftInteger), "SqlDB");
  Criterions.emplace_back(
      std::make_unique<TSqlFunctionCriterion>("f", std::vector<std::unique_ptr<TSimpleProjection>>{}), "SqlFunction");
  Criterions.emplace_back(std::make_unique<TInExpression>(Prop("a"), std::vector<Variant>{}), "In");
  // One visitor serves both loops, as it implements both interfaces.
  TRecordingVisitor Visitor;
  for (auto& [Node, Expected] : Criterions) {
    // The node is held by its base type, so the recorded name proves that Accept picks the
    // operation by the node's real class. Nothing is rendered, so made-up property names such as
    // "a" are enough.
    Node->Accept(static_cast<TCriterionVisitor&>(Visitor));
    EXPECT_EQ(Visitor.Last, Expected);
  }

  std::vector<std::pair<std::unique_ptr<TProjection>, std::string>> Projections;
  Projections.emplace_back(P::Value<std::int32_t>(1), "Constant");
  Projections.emplace_back(Prop("a"), "Prop");
  Projections.emplace_back(std::make_unique<TProjectionList>(), "List");
  // Giving an alias wraps the property in a node of its own, which is visited as Alias and not as
  // Prop.
  Projections.emplace_back(TSimpleProjection::As_(Prop("a"), "x"), "Alias");
  Projections.emplace_back(std::make_unique<TColumnProjection>("A"), "Column");
  Projections.emplace_back(std::make_unique<TGroupProjection>(Prop("a")), "Group");
  Projections.emplace_back(std::make_unique<TAggregateProjection>("Count", Prop("a")), "Aggregate");
  Projections.emplace_back(std::make_unique<TConditionalProjection>(E::IsNull(Prop("a")), Prop("a"), Prop("b")),
                           "Conditional");
  Projections.emplace_back(std::make_unique<TNullProjection>(), "NullProjection");
  Projections.emplace_back(P::Sql<std::int32_t>("1"), "SqlProjection");
  Projections.emplace_back(
      std::make_unique<TSQLFunctionProjection>("f", nullptr, std::vector<std::unique_ptr<TSimpleProjection>>{}),
      "SqlFunctionProjection");
  for (auto& [Node, Expected] : Projections) {
    // Nodes that hold others, such as the group or the conditional, must end on their own
    // operation; if the visit ended on an inner node, Last would hold that node's name.
    Node->Accept(static_cast<TProjectionVisitor&>(Visitor));
    EXPECT_EQ(Visitor.Last, Expected);
  }
}

}  // namespace
}  // namespace Corvane
