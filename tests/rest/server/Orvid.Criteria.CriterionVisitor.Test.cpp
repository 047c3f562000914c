#include "rest/server/Orvid.Criteria.CriterionVisitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QuerySampleModel.h"
#include "orm/sql/Corvane.Sql.Register.h"
#include "rest/server/Orvid.Criteria.AliasVisitor.h"
#include "rest/server/Orvid.Query.Exceptions.h"
#include "rest/server/Orvid.Query.Parser.h"

namespace {

namespace C = Corvane;
using Orvid::TQueryCriterionVisitor;

// What the ORM builds, told by the classes of its nodes (the SQL is the ORM's business).
std::string Shape(const C::TProjection& P) {
  if (const auto* Prop = dynamic_cast<const C::TPropertyProjection*>(&P)) return "prop(" + Prop->PropName() + ")";
  if (const auto* K = dynamic_cast<const C::TConstantProjection*>(&P))
    return std::string(K->Literal()                        ? "literal("
                       : K->Value().IsType<std::int64_t>() ? "param64("
                                                           : "param(") +
           K->Value().ToString() + ")";
  if (dynamic_cast<const C::TNullProjection*>(&P)) return "null";
  if (const auto* F = dynamic_cast<const C::TSQLFunctionProjection*>(&P)) {
    std::string Text = F->FunctionName() + "(";
    for (std::size_t I = 0; I < F->Args().size(); ++I) Text += (I > 0 ? "," : "") + Shape(*F->Args()[I]);
    return Text + ")";
  }
  return "?";
}

std::string Shape(const C::TCustomCriterion& Criterion) {
  if (const auto* E = dynamic_cast<const C::TProjectionExpression*>(&Criterion))
    return Shape(E->Left()) + " " + std::string(C::TProjectionExpression::GetSqlOperator(E->Oper())) + " " +
           Shape(E->Right());
  if (const auto* N = dynamic_cast<const C::TNotExpression*>(&Criterion)) return "not(" + Shape(N->Condition()) + ")";
  if (const auto* N = dynamic_cast<const C::TNullExpression*>(&Criterion)) return Shape(N->Projection()) + " is null";
  if (const auto* N = dynamic_cast<const C::TNotNullExpression*>(&Criterion))
    return Shape(N->Projection()) + " is not null";
  if (const auto* L = dynamic_cast<const C::TLogicalExpression*>(&Criterion))
    return "(" + Shape(L->LeftSide()) + " " + std::string(L->Oper()) + " " + Shape(L->RightSide()) + ")";
  if (const auto* F = dynamic_cast<const C::TSqlFunctionCriterion*>(&Criterion)) {
    std::string Text = F->FunctionName() + "(";
    for (std::size_t I = 0; I < F->Args().size(); ++I) Text += (I > 0 ? "," : "") + Shape(*F->Args()[I]);
    return Text + ")";
  }
  return "?";
}

class CriterionVisitorTest : public testing::Test {
 protected:
  QuerySample::TQueryModel Q;

  std::string Translate(const std::string& Filter) {
    Orvid::TQueryAliasVisitor Aliases(Q.Model, *Q.Customer);
    Orvid::TQueryParser(Filter).Parse()->Accept(Aliases);
    TQueryCriterionVisitor Visitor;
    Aliases.Peek()->Accept(Visitor);
    return Shape(*Visitor.Pop());
  }
};

TEST_F(CriterionVisitorTest, TranslatesConditions) {
  struct TCase {
    const char* Filter;
    const char* Shape;
  };
  const TCase Cases[] = {
      {"Name eq 'A'", "prop(FName) = param(A)"},
      {"Name ne 'A'", "not(prop(FName) = param(A))"},
      {"Name eq null", "prop(FName) is null"},
      {"null eq Name", "prop(FName) is null"},
      {"Name ne null", "prop(FName) is not null"},
      {"null eq null", "null is null"},
      {"Rating gt -1", "prop(FRating) > param(-1)"},
      {"Id lt 3000000000", "prop(FId) < param64(3000000000)"},
      {"-3000000000 lt Id", "param64(-3000000000) < prop(FId)"},
      {"Id eq 5L", "prop(FId) = param64(5)"},
      {"Id eq 5", "prop(FId) = param(5)"},
      {"Active eq true", "prop(FActive) = param(True)"},
      {"not (Active eq true)", "not(prop(FActive) = param(True))"},
      {"true", "literal(0) = literal(0)"},
      {"false", "literal(0) < literal(0)"},
      {"contains(Name, 'x')", "contains(prop(FName),param(x))"},
      {"upper(Name) eq 'X'", "upper(prop(FName)) = param(X)"},
      {"year(Birthday) eq 1990", "year(prop(FBirthday)) = param(1990)"},
      {"Country/Name like 'F%' or Rating le 2 and Id ge 3",
       "(prop(a1.FName) LIKE param(F%) Or (prop(FRating) <= param(2) And prop(FId) >= param(3)))"},
      {"(Name lt 'B')", "prop(FName) < param(B)"},
      {"Name ilike 'b%'", "prop(FName) ILIKE param(b%)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Filter);
    EXPECT_EQ(Translate(C.Filter), C.Shape);
  }
}

// Client mistakes are query errors (400) with the message naming what is wrong.
TEST_F(CriterionVisitorTest, RefusesWhatCannotBeTranslated) {
  struct TCase {
    const char* Filter;
    const char* ClassName;
    const char* Message;
  };
  const TCase Cases[] = {
      {"Name gt null", "EQueryInvalidOperatorError", "Internal error: unsupported operator \"gt\" in condition"},
      {"Rating add 1 gt 10", "EQueryUnsupportedProjection",
       "Invalid or unsupported query projection: \"TArithmeticExpression\""},
      {"Rating gt - Id", "EQueryUnsupportedProjection",
       "Invalid or unsupported query projection: \"TArithmeticUnaryExpression\""},
      {"Active", "EQueryUnsupportedCondition", "Invalid or unsupported query condition: \"TResolvedMemberExpression\""},
      {"'x'", "EQueryUnsupportedCondition", "Invalid or unsupported query condition: \"TStringLiteralExpression\""},
      {"(Id eq 1) eq true", "EQueryUnsupportedProjection",
       "Invalid or unsupported query projection: \"TComparisonExpression\""},
      {"upper(Name)", "EQueryNoBooleanMethodError", "Method \"upper\" does not return a boolean value"},
      {"Name eq 5", "EQueryTypeMismatch",
       "Operator \"eq\" cannot compare property \"Name\" (String) with a Int32 literal"},
      {"Id eq 'x'", "EQueryTypeMismatch",
       "Operator \"eq\" cannot compare property \"Id\" (Int32) with a String literal"},
      {"Id lt 2.5", "EQueryTypeMismatch",
       "Operator \"lt\" cannot compare property \"Id\" (Int32) with a Double literal"},
      {"substring(Name, -5, -1) eq 'a'", "EQueryTypeMismatch",
       "Argument 2 of method \"substring\" cannot be -5: it counts characters"},
      {"substring(Name, 1, 3000000000) eq 'a'", "EQueryTypeMismatch",
       "Argument 3 of method \"substring\" cannot be 3000000000: it counts characters"},
      {"Active eq 1", "EQueryTypeMismatch",
       "Operator \"eq\" cannot compare property \"Active\" (Boolean) with a Int32 literal"},
      {"Birthday ge 'x'", "EQueryTypeMismatch",
       "Operator \"ge\" cannot compare property \"Birthday\" (Date) with a String literal"},
      {"Country eq 1", "EQueryTypeMismatch",
       "Operator \"eq\" cannot compare navigation property \"Country\" with a Int32 literal"},
      {"null ne Invoices", "EQueryTypeMismatch",
       "Operator \"ne\" cannot compare null with navigation property \"Invoices\""},
      {"Id like '1%'", "EQueryTypeMismatch",
       "Operator \"like\" cannot compare property \"Id\" (Int32) with a String literal"},
      {"Name eq Rating", "EQueryTypeMismatch",
       "Operator \"eq\" cannot compare property \"Name\" (String) with property \"Rating\" (Double)"},
      {"year(Name) eq 1", "EQueryTypeMismatch", "Argument 1 of method \"year\" cannot be property \"Name\" (String)"},
      {"contains(Name, 1)", "EQueryTypeMismatch", "Argument 2 of method \"contains\" cannot be a Int32 literal"},
      {"length(Name) eq 'x'", "EQueryTypeMismatch",
       "Operator \"eq\" cannot compare the result of \"length\" with a String literal"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Filter);
    try {
      (void)Translate(C.Filter);
      ADD_FAILURE() << "no error";
    } catch (const Orvid::EQueryError& E) {
      EXPECT_EQ(E.ClassName(), C.ClassName);
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.StatusCode(), 400);
    }
  }
}

// A dialect without a method's SQL function refuses the method before any SQL is made; a
// dialect without an ILIKE operator gets a LIKE of both sides upper-cased.
TEST_F(CriterionVisitorTest, FollowsTheDialectOfTheConnection) {
  auto Interbase = Corvane::TSQLGeneratorRegister::GetInstance().GetGenerator("Interbase");
  auto SQLite = Corvane::TSQLGeneratorRegister::GetInstance().GetGenerator("SQLite");
  Orvid::TQueryAliasVisitor Aliases(Q.Model, *Q.Customer);
  Orvid::TQueryParser("substring(Name, 1, 2) eq 'Di' or Name ilike 'a%'").Parse()->Accept(Aliases);
  TQueryCriterionVisitor Visitor;
  Visitor.SetSQLGenerator(Interbase.get());
  try {
    Aliases.Peek()->Accept(Visitor);
    ADD_FAILURE() << "no error";
  } catch (const Orvid::EQueryUnsupportedMethod& E) {
    EXPECT_EQ(E.Message(), "Method \"substring\" is not supported by the database");
  }
  TQueryCriterionVisitor OnSQLite;
  OnSQLite.SetSQLGenerator(SQLite.get());
  Aliases.Peek()->Accept(OnSQLite);
  EXPECT_EQ(Shape(*OnSQLite.Pop()),
            "(substring(prop(FName),param(1),param(2)) = param(Di) Or upper(prop(FName)) LIKE upper(param(a%)))");
}

}  // namespace
