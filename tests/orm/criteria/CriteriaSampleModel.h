// A small mapped model for criteria tests: customers with a country, invoices of a
// customer and order lines with a two-column key; a solver that names table instances
// "A" (the root) and "B", "C" ... (sub-criteria, depth first) as the select command does;
// an object manager that hands back prepared results; and helpers that render a criteria's
// five clause texts and check its parameters.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orm/core/Corvane.Sql.AnsiGenerator.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "platform/Sys.Text.h"

namespace Corvane::CriteriaSample {

struct TCustomer : TObject {};
struct TCountry : TObject {};
struct TInvoice : TObject {};
struct TOrderLine : TObject {};
struct TUnmappedType {};

inline TClass CustomerClass() { return Sys::TypeInfo<TCustomer>(); }
inline TClass CountryClass() { return Sys::TypeInfo<TCountry>(); }
inline TClass InvoiceClass() { return Sys::TypeInfo<TInvoice>(); }
inline TClass OrderLineClass() { return Sys::TypeInfo<TOrderLine>(); }

class TSampleExplorer : public TMappingExplorer {
 public:
  TSampleExplorer() {
    AddColumn(CustomerClass(), "Id", "ID", ftInteger, Sys::TypeInfo<std::int32_t>());
    AddColumn(CustomerClass(), "Name", "NAME", ftString, Sys::TypeInfo<std::string>());
    AddColumn(CustomerClass(), "Birthday", "BIRTHDAY", ftDateTime, Sys::TypeInfo<double>());
    AddColumn(CountryClass(), "Id", "ID", ftInteger, Sys::TypeInfo<std::int32_t>());
    AddColumn(CountryClass(), "Name", "NAME", ftString, Sys::TypeInfo<std::string>());
    AddColumn(InvoiceClass(), "Id", "ID", ftInteger, Sys::TypeInfo<std::int32_t>());
    AddColumn(InvoiceClass(), "Total", "TOTAL", ftFloat, Sys::TypeInfo<double>());
    AddColumn(OrderLineClass(), "OrderId", "ORDER_ID", ftInteger, Sys::TypeInfo<std::int32_t>());
    AddColumn(OrderLineClass(), "LineNo", "LINE_NO", ftInteger, Sys::TypeInfo<std::int32_t>());
    FAssociations.emplace(Key(CustomerClass(), "Country"), TAssociation("Country", CountryClass()));
    FAssociations.emplace(Key(InvoiceClass(), "Customer"), TAssociation("Customer", CustomerClass()));
    FAssociations.emplace(Key(InvoiceClass(), "ShipTo"), TAssociation("ShipTo", CountryClass()));
  }

  const TColumn* GetColumnByPropertyName(TClass Class, std::string_view Name) override {
    return &FColumns.at(Key(Class, Name));
  }
  const TColumn* GetColumnByName(TClass Class, std::string_view Name) override {
    for (const auto& [K, Column] : FColumns)
      if (K.first == Class && Sys::SameText(Column.Name(), Name)) return &Column;
    throw Sys::EArgumentException("no column " + std::string(Name));
  }
  std::vector<const TColumn*> GetIdColumns(TClass Class) override {
    if (Class == OrderLineClass())
      return {&FColumns.at(Key(Class, "OrderId")), &FColumns.at(Key(Class, "LineNo"))};
    return {&FColumns.at(Key(Class, "Id"))};
  }
  const TAssociation* GetAssociationByPropertyName(TClass Class, std::string_view Name) override {
    return &FAssociations.at(Key(Class, Name));
  }
  Variant MemberScalarValueToDb(const TColumn&, const TValue& Value) override { return Value.AsVariant(); }
  Variant MemberScalarValueToDb(PTypeInfo, const TValue& Value) override { return Value.AsVariant(); }
  TFieldType ResolveFieldType(PTypeInfo Type, int) override {
    if (Type == Sys::TypeInfo<std::int32_t>()) return ftInteger;
    if (Type == Sys::TypeInfo<std::int64_t>()) return ftLargeint;
    if (Type == Sys::TypeInfo<std::string>()) return ftString;
    if (Type == Sys::TypeInfo<double>()) return ftFloat;
    if (Type == Sys::TypeInfo<bool>()) return ftBoolean;
    return ftADT;
  }

 private:
  using TKey = std::pair<TClass, std::string>;
  static TKey Key(TClass Class, std::string_view Name) { return {Class, std::string(Name)}; }
  void AddColumn(TClass Class, const char* Prop, const char* Column, TFieldType Type, PTypeInfo MemberType) {
    FColumns.emplace(Key(Class, Prop), TColumn(Column, Type, MemberType));
  }
  std::map<TKey, TColumn> FColumns;
  std::map<TKey, TAssociation> FAssociations;
};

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
    const TColumn& Column = *(
        ByColumn ? Explorer.GetColumnByName(Node->GetClass(), Bare) : Explorer.GetColumnByPropertyName(Node->GetClass(), Bare));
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
    for (int I = 0; I < RowCount; ++I)
      Out.push_back(new TCriteriaResult({TCriteriaResultProp("f0_", ftInteger, I)}));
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
  TSampleExplorer Explorer;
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

  void ExpectRendering(TCriteria& Criteria, const TClauses& Expected, const std::vector<TExpectedParam>& ExpectedParams) {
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
      EXPECT_EQ(Params[I].ParamType(), ExpectedParams[I].Type) << Params[I].ParamName();
      EXPECT_TRUE(Params[I].ParamValue() == ExpectedParams[I].Value)
          << Params[I].ParamName() << " = " << Sys::VarToStr(Params[I].ParamValue());
    }
  }
};

}  // namespace Corvane::CriteriaSample
