// Building and rendering a REST-style criteria (three conditions, one alias join, one
// order, take and skip) into clause texts and parameters, against the same texts and
// parameters assembled by hand with string appends. Both sides are run once before they
// are timed and must render the same clauses, rows and parameters (names, types, values).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/core/Corvane.Sql.AnsiGenerator.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"

namespace {

using namespace Corvane;
using Sys::Variant;
using namespace Sys;  // ft* names

class TCountry : public Sys::TObject {
  SYS_CLASS(TCountry)
  std::int32_t FId = 0;
  std::string FName;
};

class TCustomer : public Sys::TObject {
  SYS_CLASS(TCustomer)
  std::int32_t FId = 0;
  std::string FName;
  TCountry* FCountry = nullptr;
};

TClass CustomerClass() { return static_cast<TClass>(Sys::TypeInfo<TCustomer>()); }

// Has to run before any TBenchEnv is built, since that asks TMappingExplorer::Get for the same
// model name, "Bench". The property names given to Field are the ones the criteria uses, and the
// column names are the ones HandAssemble spells out, so a rename here has to be repeated in those
// places.
void RegisterModel() {
  RegisterCriteriaTypes();
  Sys::RegisterClass<TCountry>("Bench.TCountry")
      .Attr<Entity>()
      .Attr<Model>("Bench")
      .Attr<Table>("COUNTRIES")
      .Attr<Id>("Id")
      .Field<&TCountry::FId>("Id")
      .Attr<Column>("ID")
      .Field<&TCountry::FName>("Name")
      .Attr<Column>("NAME");
  Sys::RegisterClass<TCustomer>("Bench.TCustomer")
      .Attr<Entity>()
      .Attr<Model>("Bench")
      .Attr<Table>("CUSTOMERS")
      .Attr<Id>("Id")
      .Field<&TCustomer::FId>("Id")
      .Attr<Column>("ID")
      .Field<&TCustomer::FName>("Name")
      .Attr<Column>("NAME")
      .Field<&TCustomer::FCountry>("Country")
      .Attr<Association>()
      .Attr<JoinColumn>("COUNTRY_ID");
}

// The criteria is only rendered, never run, so List leaves the vector as it is and Open gives no
// cursor.
class TBenchManager : public TObjectManager {
 public:
  using TObjectManager::TObjectManager;
  void List(TCriteria&, std::vector<TObject*>&) override {}
  std::shared_ptr<ICriteriaCursor> Open(TCriteria&, bool) override { return nullptr; }
};

// Answers as the select command's solver does: the table alias of the node that holds the
// property (root "A", the joined country "B") and the mapped column.
class TBenchSolver : public ICriteriaSolver {
 public:
  // "c.Name" is translated to the joined criteria and the bare "Name", which gives "B.NAME"; a
  // plain "Name" stays at the root and gives "A.NAME".
  std::string GetPropertySqlExpression(TCriteria& Criteria, std::string_view PropName) override {
    TCriteria* Node = &Criteria;
    std::string Bare(PropName);
    TCriteria::TranslateAliasedProperty(Node, Bare);
    // The result is dereferenced directly, so each property the criteria names must have a column
    // in RegisterModel.
    const TColumn& Column = *Node->Manager().Explorer().GetColumnByPropertyName(Node->GetClass(), Bare);
    // Whatever node is not the root gets "B", which is enough for the single join here; a second
    // alias would need a letter of its own.
    std::string Text = Node == &Node->GetRoot() ? "A." : "B.";
    Text += Column.Name();
    return Text;
  }
  std::string GetColumnSqlExpression(TCriteria& Criteria, std::string_view ColumnName) override {
    return GetPropertySqlExpression(Criteria, ColumnName);
  }
  TStringArray GetIdSqlExpressions(TCriteria&) override { return {"A.ID"}; }
};

// Explorer must stay declared before Manager, because members are initialised in declaration order
// and Manager is constructed from it.
struct TBenchEnv {
  TMappingExplorer& Explorer = TMappingExplorer::Get("Bench");
  TBenchManager Manager{Explorer};
  std::shared_ptr<TBenchSolver> Solver = std::make_shared<TBenchSolver>();
  std::shared_ptr<TAnsiSQLGenerator> Generator = std::make_shared<TAnsiSQLGenerator>();
};

struct TRendered {
  std::string Where, OrderBy, GroupBy, Having;
  std::int32_t FirstRow = 0, MaxRows = -1;
  TDBParams Params;
};

// Order counts, and the four-iterator form of std::equal makes lists of different lengths unequal
// instead of reading past the shorter one.
bool SameParams(const TDBParams& A, const TDBParams& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const TDBParam& X, const TDBParam& Y) {
    return X.ParamName() == Y.ParamName() && X.ParamType() == Y.ParamType() && X.ParamValue() == Y.ParamValue();
  });
}

// GroupBy and Having take part although HandAssemble leaves them empty: the criteria has to render
// nothing for them.
bool operator==(const TRendered& A, const TRendered& B) {
  return A.Where == B.Where && A.OrderBy == B.OrderBy && A.GroupBy == B.GroupBy && A.Having == B.Having &&
         A.FirstRow == B.FirstRow && A.MaxRows == B.MaxRows && SameParams(A.Params, B.Params);
}

// Builds a new criteria on each call, so the measured time covers constructing the conditions as
// well as rendering them.
TRendered BuildAndRender(TBenchEnv& Env) {
  TCriteria C(CustomerClass(), &Env.Manager);
  // The chain continues at the root after CreateAlias: "Name" and "Id" have to come out as A.NAME
  // and A.ID, and only the "c." prefix reaches the country.
  C.CreateAlias("Country", "c")
      .Add(TExpression::Like(TProjections::Prop("Name"), "A%"))
      .Add(TExpression::Gt(TProjections::Prop("Id"), 10))
      .Add(TExpression::Eq(TProjections::Prop("c.Name"), "Spain"))
      .OrderBy("Name")
      .Take(20)
      .Skip(40);
  TRendered Out;
  // The builder puts the parameters into Out.Params while the clauses are rendered, so Out must
  // exist first.
  TCriteriaBuilder Builder(Env.Solver, Env.Generator, Out.Params);
  // This text is not kept in TRendered; DoNotOptimize stops the compiler from dropping the unused
  // result.
  benchmark::DoNotOptimize(Builder.GetSelectFromProjections(C));
  Out.Where = Builder.GetWhereStatement(C);
  Out.GroupBy = Builder.GetGroupByStatement(C);
  Out.Having = Builder.GetHavingStatement(C);
  Out.OrderBy = Builder.GetOrderByStatement(C);
  Out.FirstRow = C.FirstRow();
  Out.MaxRows = C.MaxRows();
  return Out;
}

TRendered HandAssemble() {
  TRendered Out;
  Out.Params.reserve(3);
  // The finished text has 52 characters, so it fits without growing the string.
  Out.Where.reserve(64);
  Out.Where += "A.NAME";
  Out.Where += " LIKE :p_0";
  Out.Params.emplace_back("p_0", ftWideString, Variant("A%"));
  // The two spaces after AND are deliberate: the texts are compared character by character with
  // the builder's.
  Out.Where += " AND  ";
  Out.Where += "A.ID";
  Out.Where += " > :p_1";
  Out.Params.emplace_back("p_1", ftInteger, Variant(10));
  Out.Where += " AND  ";
  Out.Where += "B.NAME";
  Out.Where += " = :p_2";
  Out.Params.emplace_back("p_2", ftWideString, Variant("Spain"));
  Out.OrderBy += "A.NAME";
  Out.OrderBy += " Asc";
  // Skip(40) corresponds to FirstRow 40 and Take(20) to MaxRows 20.
  Out.FirstRow = 40;
  Out.MaxRows = 20;
  return Out;
}

// SkipWithError only marks the one benchmark and leaves the exit code alone, so main reads this
// flag.
bool Disagreed = false;  // makes the program fail

// Both sides render once before either is timed; a difference fails the benchmark.
bool SameRendering(benchmark::State& State) {
  TBenchEnv Env;
  if (BuildAndRender(Env) == HandAssemble()) return true;
  State.SkipWithError("the criteria and the hand-assembled text differ");
  Disagreed = true;
  return false;
}

// The library may call this function several times while it looks for an iteration count, and the
// check is then repeated. Both the check and the construction of Env stay outside the timed loop.
void BM_CriteriaBuildAndRender(benchmark::State& State) {
  if (!SameRendering(State)) return;
  TBenchEnv Env;
  for (auto _ : State) benchmark::DoNotOptimize(BuildAndRender(Env));
}
BENCHMARK(BM_CriteriaBuildAndRender);

void BM_HandAssembled(benchmark::State& State) {
  if (!SameRendering(State)) return;
  for (auto _ : State) benchmark::DoNotOptimize(HandAssemble());
}
BENCHMARK(BM_HandAssembled);

}  // namespace

int main(int argc, char** argv) {
  // Comes before the run because the benchmark bodies build a TBenchEnv, which needs the
  // registered model.
  RegisterModel();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Disagreed) std::fprintf(stderr, "the two sides rendered different clauses\n");
  return Disagreed ? 1 : 0;
}
