#include "rest/server/Orvid.Criteria.AliasVisitor.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "QuerySampleModel.h"
#include "rest/server/Orvid.Criteria.ExpandVisitor.h"
#include "rest/server/Orvid.Query.Exceptions.h"
#include "rest/server/Orvid.Query.Parser.h"

namespace {

using Corvane::TFetchMode;
using Orvid::TOrvidEntityType;
using Orvid::TQueryAliases;
using Orvid::TQueryAliasVisitor;

// "alias path:member mode" for each alias, in creation order.
std::vector<std::string> Describe(const TQueryAliases& Aliases) {
  std::vector<std::string> Result;
  for (const auto& A : Aliases)
    Result.push_back(A->Alias() + " " + A->GetFullPath() +
                     (A->FetchMode() == TFetchMode::Eager ? " eager" : " default"));
  return Result;
}

// The resolved members of a tree as "FullName", left to right.
void CollectMembers(const Orvid::TQueryExpression& Expr, std::vector<std::string>& Out) {
  if (const auto* M = dynamic_cast<const Orvid::TResolvedMemberExpression*>(&Expr)) Out.push_back(M->FullName());
  if (const auto* B = dynamic_cast<const Orvid::TBinaryExpression*>(&Expr)) {
    CollectMembers(B->Left(), Out);
    CollectMembers(B->Right(), Out);
  }
  if (const auto* C = dynamic_cast<const Orvid::TMethodCallExpression*>(&Expr))
    for (const auto& A : C->Arguments()) CollectMembers(*A, Out);
  if (const auto* P = dynamic_cast<const Orvid::TParenthesisExpression*>(&Expr)) CollectMembers(P->Expression(), Out);
  if (const auto* U = dynamic_cast<const Orvid::TUnaryExpression*>(&Expr)) CollectMembers(U->Expression(), Out);
}

class AliasVisitorTest : public testing::Test {
 protected:
  QuerySample::TQueryModel Q;

  // Resolves each filter in turn with one visitor; the resolved members of the last one.
  std::vector<std::string> Resolve(TQueryAliasVisitor& Visitor, std::vector<std::string> Filters) {
    std::vector<std::string> Members;
    for (const std::string& Filter : Filters) {
      Orvid::TQueryExpressionPtr Tree = Orvid::TQueryParser(Filter).Parse();
      Tree->Accept(Visitor);
      EXPECT_NE(Visitor.Peek(), Tree.get()) << "a copy is made";
      Members.clear();
      CollectMembers(*Visitor.Peek(), Members);
    }
    return Members;
  }

  void Expand(TQueryAliases& Aliases, TOrvidEntityType& Type, const std::string& Items) {
    Orvid::TQueryAliasExpandVisitor Visitor(Q.Model, Type, Aliases);
    for (auto& Item : Orvid::TQueryExpandParser(Items).ParseItems()) Item->Expression().Accept(Visitor);
  }
};

TEST_F(AliasVisitorTest, ResolvesPathsToAliasedMembersSharingEqualPaths) {
  TQueryAliasVisitor Visitor(Q.Model, *Q.Invoice);
  EXPECT_EQ(Resolve(Visitor, {"Total gt 5"}), std::vector<std::string>{"FTotal"});
  EXPECT_EQ(Resolve(Visitor, {"customer/Name eq 'A'"}), std::vector<std::string>{"a1.FName"});
  EXPECT_EQ(Resolve(Visitor, {"Customer/City eq 'B' and Customer/Country/Name eq 'C'"}),
            (std::vector<std::string>{"a1.FCity", "a2.FName"}));
  EXPECT_EQ(Describe(Visitor.GetAliases()),
            (std::vector<std::string>{"a1 FCustomer default", "a2 a1.FCountry default"}));
}

TEST_F(AliasVisitorTest, ResolvesTheRightOperandFirstAndWalksThroughCollections) {
  TQueryAliasVisitor Visitor(Q.Model, *Q.Customer);
  EXPECT_EQ(Resolve(Visitor, {"Country/Name eq Invoices/Customer/Name"}),
            (std::vector<std::string>{"a3.FName", "a2.FName"}));
  EXPECT_EQ(Describe(Visitor.GetAliases()),
            (std::vector<std::string>{"a1 FInvoices default", "a2 a1.FCustomer default", "a3 FCountry default"}));
  EXPECT_TRUE(Visitor.GetAliases().GoesThroughCollection("a2")) << "reached through a collection";
  EXPECT_FALSE(Visitor.GetAliases().GoesThroughCollection("a3"));
  EXPECT_EQ(Resolve(Visitor, {"substring(Name, 1, 2) eq 'x' or (not (Rating gt -1))"}),
            (std::vector<std::string>{"FName", "FRating"}));
}

TEST_F(AliasVisitorTest, AnExpandMakesAliasesEagerAndStopsAtCollections) {
  TQueryAliasVisitor Visitor(Q.Model, *Q.Customer);
  (void)Resolve(Visitor, {"Country/Name eq 'France'"});
  TQueryAliases& Aliases = Visitor.GetAliases();
  Expand(Aliases, *Q.Customer, "Country,Invoices,Invoices/Customer");
  EXPECT_EQ(Describe(Aliases), std::vector<std::string>{"a1 FCountry eager"})
      << "no alias for a collection or behind one";
  std::vector<std::string> Read;
  for (auto* Nav : Aliases.NavigationProperties()) Read.push_back(Nav->QualifiedName());
  EXPECT_EQ(Read, (std::vector<std::string>{"Customer.Country", "Customer.Invoices", "Invoice.Customer"}));

  TQueryAliases Nested;
  Expand(Nested, *Q.Invoice, "Customer/Country");
  EXPECT_EQ(Describe(Nested), (std::vector<std::string>{"a1 FCustomer eager", "a2 a1.FCountry eager"}));
}

TEST_F(AliasVisitorTest, TheExpandVisitorCollectsNavigationPropertiesOnly) {
  std::unordered_set<Orvid::TOrvidProperty*> Props;
  Orvid::TQueryExpandVisitor Visitor(Q.Model, *Q.Customer, Props);
  for (auto& Item : Orvid::TQueryExpandParser("Invoices/Customer").ParseItems()) Item->Expression().Accept(Visitor);
  EXPECT_EQ(Props.size(), 2u);
  EXPECT_TRUE(Props.contains(Q.Customer->FindNavigationProperty("Invoices")));
  EXPECT_TRUE(Props.contains(Q.Invoice->FindNavigationProperty("Customer")));

  struct TCase {
    const char* Item;
    const char* ClassName;
    const char* Message;
  };
  const TCase Cases[] = {
      {"Name", "EQueryInvalidExpand", "Property \"Name\" cannot be expanded"},
      {"(Country)", "EQueryUnsupportedExpand", "Invalid or unsupported expand expression: \"TParenthesisExpression\""},
      {"Country eq null", "EQueryUnsupportedExpand",
       "Invalid or unsupported expand expression: \"TComparisonExpression\""},
      {"Nope", "EQueryUnknownProperty", "Unknown property \"Nope\" in query string"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Item);
    try {
      for (auto& Item : Orvid::TQueryExpandParser(C.Item).ParseItems()) Item->Expression().Accept(Visitor);
      ADD_FAILURE() << "no error";
    } catch (const Orvid::EQueryError& E) {
      EXPECT_EQ(E.ClassName(), C.ClassName);
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.StatusCode(), 400);
    }
  }
}

TEST_F(AliasVisitorTest, RefusesUnknownNamesAndTooManyJoins) {
  struct TCase {
    const char* Filter;
    const char* Name;
  };
  for (const TCase& C : {TCase{"Nope eq 1", "Nope"}, TCase{"Country/Nope eq 1", "Nope"},
                         TCase{"Name/Length eq 1", "Name"}, TCase{"Invoices/Nope/Name eq 1", "Nope"}}) {
    SCOPED_TRACE(C.Filter);
    TQueryAliasVisitor Visitor(Q.Model, *Q.Customer);
    try {
      (void)Resolve(Visitor, {C.Filter});
      ADD_FAILURE() << "no error";
    } catch (const Orvid::EQueryUnknownProperty& E) {
      EXPECT_EQ(E.Message(), Sys::Format("Unknown property \"%s\" in query string", C.Name));
    }
  }
  TQueryAliasVisitor Limited(Q.Model, *Q.Customer, 2);
  (void)Resolve(Limited, {"Invoices/Customer/Name eq 'x'"});
  try {
    (void)Resolve(Limited, {"Invoices/Customer/Country/Name eq 'x'"});
    ADD_FAILURE() << "no error";
  } catch (const Orvid::EQueryNavigationLimit& E) {
    EXPECT_EQ(E.Message(), "Query string navigates through more than 2 associations");
    EXPECT_EQ(E.StatusCode(), 400);
  }
}

}  // namespace
