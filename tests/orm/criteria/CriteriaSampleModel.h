// A small mapped model for criteria tests: customers with a country, invoices of a
// customer shipped to a country, and order lines with a two-column key. Around it: a solver
// that names table instances "A" (the root) and "B", "C" ... (sub-criteria, depth first) as
// the select command does, an object manager that hands back prepared results, and helpers
// that render a criteria's five clause texts and check its parameters.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <mutex>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/core/Corvane.Sql.AnsiGenerator.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "platform/Sys.Text.h"

namespace Corvane::CriteriaSample {

using Sys::PTypeInfo;
using Sys::TClass;
using Sys::TFieldType;
using Sys::TObject;
using Sys::TValue;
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
  Sys::TDateTime FBirthday;
  TCountry* FCountry = nullptr;
};

class TInvoice : public Sys::TObject {
  SYS_CLASS(TInvoice)
  std::int32_t FId = 0;
  double FTotal = 0;
  TCustomer* FCustomer = nullptr;
  TCountry* FShipTo = nullptr;
};

class TOrderLine : public Sys::TObject {
  SYS_CLASS(TOrderLine)
  std::int32_t FOrderId = 0;
  std::int32_t FLineNo = 0;
};

inline constexpr const char* ModelName = "CriteriaSample";

// Members are registered under the names criteria use for them.
inline void RegisterModel() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using Sys::RegisterClass;
    const TColumnProps Key{TColumnProp::Required};
    RegisterCriteriaTypes();
    RegisterClass<TCountry>("CriteriaSample.TCountry")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("COUNTRIES")
        .Attr<Id>("Id")
        .Field<&TCountry::FId>("Id")
        .Attr<Column>("ID", Key)
        .Field<&TCountry::FName>("Name")
        .Attr<Column>("NAME", TColumnProps{}, 60);
    RegisterClass<TCustomer>("CriteriaSample.TCustomer")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("CUSTOMERS")
        .Attr<Id>("Id")
        .Field<&TCustomer::FId>("Id")
        .Attr<Column>("ID", Key)
        .Field<&TCustomer::FName>("Name")
        .Attr<Column>("NAME", TColumnProps{}, 60)
        .Field<&TCustomer::FBirthday>("Birthday")
        .Attr<Column>("BIRTHDAY")
        .Field<&TCustomer::FCountry>("Country")
        .Attr<Association>()
        .Attr<JoinColumn>("COUNTRY_ID");
    RegisterClass<TInvoice>("CriteriaSample.TInvoice")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("INVOICES")
        .Attr<Id>("Id")
        .Field<&TInvoice::FId>("Id")
        .Attr<Column>("ID", Key)
        .Field<&TInvoice::FTotal>("Total")
        .Attr<Column>("TOTAL")
        .Field<&TInvoice::FCustomer>("Customer")
        .Attr<Association>()
        .Attr<JoinColumn>("CUSTOMER_ID")
        .Field<&TInvoice::FShipTo>("ShipTo")
        .Attr<Association>()
        .Attr<JoinColumn>("SHIP_TO_ID");
    RegisterClass<TOrderLine>("CriteriaSample.TOrderLine")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("ORDER_LINES")
        .Attr<Id>("OrderId, LineNo")
        .Field<&TOrderLine::FOrderId>("OrderId")
        .Attr<Column>("ORDER_ID", Key)
        .Field<&TOrderLine::FLineNo>("LineNo")
        .Attr<Column>("LINE_NO", Key);
  });
}

template <class T>
TClass ClassOf() {
  RegisterModel();
  return static_cast<TClass>(Sys::TypeInfo<T>());
}

inline TClass CustomerClass() { return ClassOf<TCustomer>(); }
inline TClass CountryClass() { return ClassOf<TCountry>(); }
inline TClass InvoiceClass() { return ClassOf<TInvoice>(); }
inline TClass OrderLineClass() { return ClassOf<TOrderLine>(); }

// Resolves names the way the select command does: the table instance of the node that
// carries the property, and its mapped column.
class TSampleSolver : public ICriteriaSolver {
 public:
  std::map<std::string, std::string> Rename;  // property names answered as given
  std::vector<std::string> Asked;             // every property name asked for, in order
  TStringArray IdColumnsOverride;             // when set, the answer of GetIdSqlExpressions

  std::string GetPropertySqlExpression(TCriteria& Criteria, std::string_view PropName) override {
    Asked.emplace_back(PropName);
    if (auto It = Rename.find(std::string(PropName)); It != Rename.end()) return It->second;
    return Qualified(Criteria, PropName, false);
  }
  std::string GetColumnSqlExpression(TCriteria& Criteria, std::string_view ColumnName) override {
    return Qualified(Criteria, ColumnName, true);
  }
  TStringArray GetIdSqlExpressions(TCriteria& Criteria) override {
    if (!IdColumnsOverride.empty()) return IdColumnsOverride;
    TStringArray Result;
    for (const TColumn* Column : Criteria.Manager().Explorer().GetIdColumns(Criteria.GetClass()))
      Result.push_back(AliasOf(Criteria) + "." + Column->Name());
    return Result;
  }

 private:
  std::string Qualified(TCriteria& Criteria, std::string_view Name, bool ByColumn) {
    TCriteria* Node = &Criteria;
    std::string Bare(Name);
    TCriteria::TranslateAliasedProperty(Node, Bare);
    TMappingExplorer& Explorer = Node->Manager().Explorer();
    const TColumn& Column = *(ByColumn ? Explorer.GetColumnByName(Node->GetClass(), Bare)
                                       : Explorer.GetColumnByPropertyName(Node->GetClass(), Bare));
    return AliasOf(*Node) + "." + Column.Name();
  }
  // "A" for the root, then "B", "C" ... for the sub-criteria in depth-first order.
  static std::string AliasOf(TCriteria& Node) {
    char Next = 'A';
    std::string Found;
    Walk(Node.GetRoot(), &Node, Next, Found);
    return Found;
  }
  static void Walk(TCriteria& Current, const TCriteria* Wanted, char& Next, std::string& Found) {
    const char Mine = Next++;
    if (&Current == Wanted) Found = std::string(1, Mine);
    for (const auto& Child : Current.SubCriteriaList()) Walk(*Child, Wanted, Next, Found);
  }
};

// Hands back prepared entities, or for a projection query RowCount new rows whose one
// value is the row number; FailAfterRows raises after making them.
class TSampleManager : public TObjectManager {
 public:
  using TObjectManager::TObjectManager;
  std::vector<TObject*> Results;
  int RowCount = 0;
  bool FailAfterRows = false;
  TCriteria* ListedRoot = nullptr;
  TCriteria* OpenedRoot = nullptr;
  bool OpenedAutoDestroy = false;

  void List(TCriteria& Criteria, std::vector<TObject*>& Out) override {
    ListedRoot = &Criteria;
    if (!Criteria.HasProjection()) {
      Out.insert(Out.end(), Results.begin(), Results.end());
      return;
    }
    for (int I = 0; I < RowCount; ++I) Out.push_back(new TCriteriaResult({TCriteriaResultProp("f0_", ftInteger, I)}));
    if (FailAfterRows) throw Sys::EInvalidOpException("select failed");
  }
  std::shared_ptr<ICriteriaCursor> Open(TCriteria& Criteria, bool AutoDestroy) override {
    OpenedRoot = &Criteria;
    OpenedAutoDestroy = AutoDestroy;
    return nullptr;
  }
};

struct TClauses {
  std::string Select = {};
  std::string Where = {};
  std::string GroupBy = {};
  std::string Having = {};
  std::string OrderBy = {};
};

struct TExpectedParam {
  std::string Name;
  TFieldType Type;
  Variant Value;
};

class TSampleFixture : public ::testing::Test {
 protected:
  TMappingExplorer& Explorer = (RegisterModel(), TMappingExplorer::Get(ModelName));
  std::unique_ptr<TSampleManager> Manager = std::make_unique<TSampleManager>(Explorer);
  std::shared_ptr<TSampleSolver> Solver = std::make_shared<TSampleSolver>();
  std::shared_ptr<TAnsiSQLGenerator> Generator = std::make_shared<TAnsiSQLGenerator>();

  std::unique_ptr<TCriteria> NewCriteria(TClass Class) { return std::make_unique<TCriteria>(Class, Manager.get()); }

  // The five clause texts in the select command's order, which is also the order in which
  // parameters are appended.
  TClauses Build(TCriteria& Criteria, TDBParams& Params) {
    TCriteriaBuilder Builder(Solver, Generator, Params);
    TClauses Clauses;
    Clauses.Select = Builder.GetSelectFromProjections(Criteria);
    Clauses.Where = Builder.GetWhereStatement(Criteria);
    Clauses.GroupBy = Builder.GetGroupByStatement(Criteria);
    Clauses.Having = Builder.GetHavingStatement(Criteria);
    Clauses.OrderBy = Builder.GetOrderByStatement(Criteria);
    return Clauses;
  }

  std::string Render(TCriteria& Criteria) {
    TDBParams Params;
    const TClauses C = Build(Criteria, Params);
    std::string Text = C.Select + "|" + C.Where + "|" + C.GroupBy + "|" + C.Having + "|" + C.OrderBy;
    for (const TDBParam& Param : Params) Text += "|" + Param.ParamName() + "=" + Sys::VarToStr(Param.ParamValue());
    return Text;
  }

  void ExpectRendering(TCriteria& Criteria, const TClauses& Expected,
                       const std::vector<TExpectedParam>& ExpectedParams) {
    TDBParams Params;
    const TClauses Got = Build(Criteria, Params);
    EXPECT_EQ(Got.Select, Expected.Select);
    EXPECT_EQ(Got.Where, Expected.Where);
    EXPECT_EQ(Got.GroupBy, Expected.GroupBy);
    EXPECT_EQ(Got.Having, Expected.Having);
    EXPECT_EQ(Got.OrderBy, Expected.OrderBy);
    ASSERT_EQ(Params.size(), ExpectedParams.size());
    for (std::size_t I = 0; I < Params.size(); ++I) {
      EXPECT_EQ(Params[I].ParamName(), ExpectedParams[I].Name);
      EXPECT_EQ(Sys::FieldTypeName(Params[I].ParamType()), Sys::FieldTypeName(ExpectedParams[I].Type))
          << Params[I].ParamName();
      EXPECT_TRUE(Params[I].ParamValue() == ExpectedParams[I].Value)
          << Params[I].ParamName() << " = " << Sys::VarToStr(Params[I].ParamValue());
    }
  }
};

}  // namespace Corvane::CriteriaSample
