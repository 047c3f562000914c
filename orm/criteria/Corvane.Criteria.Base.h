// The criteria query API of the ORM: criteria trees with sub-criteria and aliases, the
// projections, criterions and orders they hold, the visitors over those nodes, projection
// result rows and cursors, and the builder of the select statement's clause texts. Every
// node renders its own SQL and appends the parameters it needs; the select command that
// runs a criteria (and implements ICriteriaSolver) is TSelecter of Corvane.Commands.Selecter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/core/Corvane.Criteria.Exceptions.h"
#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Sql.Generator.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Value.h"
#include "platform/Sys.Variant.h"

namespace Corvane {

class TObjectManager;
class TAssociation;
class TCriteria;
class TSubCriteria;
class TProjection;
class TSimpleProjection;
class TCustomCriterion;
class TOrder;
class TCriteriaResult;

class TProjectionList;
class TAliasedProjection;
class TPropertyProjection;
class TColumnProjection;
class TGroupProjection;
class TAggregateProjection;
class TConditionalProjection;
class TConstantProjection;
class TNullProjection;
class TSQLProjection;
class TSQLFunctionProjection;

class TSimpleExpression;
class TProjectionExpression;
class TIdentifierEqExpression;
class TOrExpression;
class TAndExpression;
class TNotExpression;
class TNullExpression;
class TNotNullExpression;
class TInExpression;
class TSqlCriterion;
class TSqlDBCriterion;
class TSqlFunctionCriterion;

using TStringArray = std::vector<std::string>;
using TTypeInfoArray = std::vector<Sys::PTypeInfo>;
using TProjectionArray = std::vector<TProjection*>;  // borrowed from the nodes that own them

// How a sub-criteria's association is fetched: Eager joins and loads a lazy association in
// the same statement; Default leaves it to the mapping.
enum class TFetchMode : std::uint8_t { Default, Eager };

// Comparison operators of criterions, in their fixed order.
enum class TExpressionOperator : std::uint8_t { Equal, Like, Greater, Less, GreaterEqual, LessEqual, NotEqual, ILike };

// ---------------------------------------------------------------------------------------
// Visitors. A node's Accept calls the one operation that matches its class and never
// visits the node's children; a visitor that needs them calls their Accept itself.

class TCriterionVisitor {
 public:
  virtual ~TCriterionVisitor() = default;
  virtual void Simple(TSimpleExpression& Expr) = 0;
  virtual void Projection(TProjectionExpression& Expr) = 0;
  virtual void IdentifierEq(TIdentifierEqExpression& Expr) = 0;
  virtual void Or(TOrExpression& Expr) = 0;
  virtual void And(TAndExpression& Expr) = 0;
  virtual void Not(TNotExpression& Expr) = 0;
  virtual void Null(TNullExpression& Expr) = 0;
  virtual void NotNull(TNotNullExpression& Expr) = 0;
  virtual void Sql(TSqlCriterion& Expr) = 0;
  virtual void SqlDB(TSqlDBCriterion& Expr) = 0;
  virtual void SqlFunction(TSqlFunctionCriterion& Expr) = 0;
  virtual void In(TInExpression& Expr) = 0;
};

class TProjectionVisitor {
 public:
  virtual ~TProjectionVisitor() = default;
  virtual void Constant(TConstantProjection& Proj) = 0;
  virtual void Prop(TPropertyProjection& Proj) = 0;
  virtual void List(TProjectionList& Proj) = 0;
  virtual void Alias(TAliasedProjection& Proj) = 0;
  virtual void Column(TColumnProjection& Proj) = 0;
  virtual void Group(TGroupProjection& Proj) = 0;
  virtual void Aggregate(TAggregateProjection& Proj) = 0;
  virtual void Conditional(TConditionalProjection& Proj) = 0;
  virtual void Null(TNullProjection& Proj) = 0;
  virtual void Sql(TSQLProjection& Proj) = 0;
  virtual void SqlFunction(TSQLFunctionProjection& Proj) = 0;
};

// ---------------------------------------------------------------------------------------
// Turns the names used in a criteria into SQL text of the statement under construction.
// The criteria passed is the node the caller belongs to; aliases resolve from there.
class ICriteriaSolver {
 public:
  virtual ~ICriteriaSolver() = default;
  [[nodiscard]] virtual std::string GetPropertySqlExpression(TCriteria& Criteria, std::string_view PropName) = 0;
  [[nodiscard]] virtual std::string GetColumnSqlExpression(TCriteria& Criteria, std::string_view ColumnName) = 0;
  // One expression per identifier column, in the class's identifier order.
  [[nodiscard]] virtual TStringArray GetIdSqlExpressions(TCriteria& Criteria) = 0;
};

// ---------------------------------------------------------------------------------------
// Projections: the nodes of a select list. A projection owns its sub-projections and its
// condition; rendering only reads the tree, so one tree renders for several statements,
// each rendering appending fresh parameters. Used by one thread at a time.

class TProjection {
 public:
  virtual ~TProjection() = default;
  TProjection() = default;
  TProjection(const TProjection&) = delete;
  TProjection& operator=(const TProjection&) = delete;

  // The SQL aliases of the columns that carry the user alias (compared without regard to
  // case), or an empty array.
  [[nodiscard]] virtual TStringArray GetSqlAliasesFromProjectionAlias(std::string_view ProjectionAlias,
                                                                      std::int32_t ColumnIndex) const = 0;
  // The SQL alias of every result column, counted from ColumnIndex ("f0_", "f1_" ...).
  [[nodiscard]] virtual TStringArray GetSqlAliases(std::int32_t ColumnIndex) const = 0;
  // The user alias of every result column; the empty string where there is none.
  [[nodiscard]] virtual TStringArray GetUserAliases(std::int32_t ColumnIndex) const = 0;
  // The value type of every result column.
  [[nodiscard]] virtual TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                                ISQLGenerator& Generator) const = 0;
  // The SQL expression; with WithAlias set, followed by " As " and the column's SQL alias.
  [[nodiscard]] virtual std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                             bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const = 0;
  // The GROUP BY expression(s).
  [[nodiscard]] virtual std::string BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver,
                                                  ISQLGenerator& Generator, TDBParams& Params) const = 0;
  [[nodiscard]] virtual bool IsGroup() const = 0;
  [[nodiscard]] virtual bool IsAggregate() const = 0;
  [[nodiscard]] virtual std::unique_ptr<TProjection> Clone() const = 0;
  virtual void Accept(TProjectionVisitor& Visitor) = 0;
};

// A projection whose result is one column; the operand kind of criterions.
class TSimpleProjection : public TProjection {
 public:
  [[nodiscard]] TStringArray GetSqlAliasesFromProjectionAlias(std::string_view ProjectionAlias,
                                                              std::int32_t ColumnIndex) const override;
  [[nodiscard]] TStringArray GetSqlAliases(std::int32_t ColumnIndex) const override;
  [[nodiscard]] TStringArray GetUserAliases(std::int32_t ColumnIndex) const override;

  // Makes the parameter a criterion compares this projection with, appends it to Params
  // and returns it (the list owns it).
  virtual TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params,
                                  ISQLGenerator& Generator, ICriteriaSolver& Solver) const = 0;

  // "f<ColumnIndex>_": the SQL alias of a result column.
  [[nodiscard]] static std::string BuildSqlAlias(std::int32_t ColumnIndex);

  // Wraps Projection under the user alias ProjectionAlias; the new node owns it.
  [[nodiscard]] static std::unique_ptr<TAliasedProjection> As_(std::unique_ptr<TSimpleProjection> Projection,
                                                               std::string ProjectionAlias);

 protected:
  // Text, followed by " As " and this column's SQL alias when WithAlias is set.
  [[nodiscard]] static std::string WithSqlAlias(std::string Text, bool WithAlias, std::int32_t ColumnIndex);
};

// Several result columns. Owns its members.
class TProjectionList final : public TProjection {
 public:
  TProjectionList() = default;
  // Appends the projection (the list owns it) and returns the list, so calls chain.
  TProjectionList& Add(std::unique_ptr<TProjection> Projection);
  [[nodiscard]] const std::vector<std::unique_ptr<TProjection>>& Projections() const noexcept { return FProjections; }

  [[nodiscard]] TStringArray GetSqlAliasesFromProjectionAlias(std::string_view ProjectionAlias,
                                                              std::int32_t ColumnIndex) const override;
  [[nodiscard]] TStringArray GetSqlAliases(std::int32_t ColumnIndex) const override;
  [[nodiscard]] TStringArray GetUserAliases(std::int32_t ColumnIndex) const override;
  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  [[nodiscard]] std::string BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                          TDBParams& Params) const override;
  [[nodiscard]] bool IsGroup() const override;
  [[nodiscard]] bool IsAggregate() const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.List(*this); }

 private:
  std::vector<std::unique_ptr<TProjection>> FProjections;
};

// A projection under a user alias, by which orders and result rows name its column.
class TAliasedProjection final : public TProjection {
 public:
  TAliasedProjection(std::unique_ptr<TProjection> AProjection, std::string AProjectionAlias);
  [[nodiscard]] const TProjection& Projection() const noexcept { return *FProjection; }
  [[nodiscard]] const std::string& ProjectionAlias() const noexcept { return FProjectionAlias; }

  [[nodiscard]] TStringArray GetSqlAliasesFromProjectionAlias(std::string_view ProjectionAlias,
                                                              std::int32_t ColumnIndex) const override;
  [[nodiscard]] TStringArray GetSqlAliases(std::int32_t ColumnIndex) const override;
  [[nodiscard]] TStringArray GetUserAliases(std::int32_t ColumnIndex) const override;
  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  [[nodiscard]] std::string BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                          TDBParams& Params) const override;
  [[nodiscard]] bool IsGroup() const override;
  [[nodiscard]] bool IsAggregate() const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Alias(*this); }

 private:
  std::unique_ptr<TProjection> FProjection;
  std::string FProjectionAlias;
};

// Base of the kinds that are not groups and render one plain column expression.
class TLeafProjection : public TSimpleProjection {
 public:
  [[nodiscard]] std::string BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                          TDBParams& Params) const override;  // raises ENotGroupProjection
  [[nodiscard]] bool IsGroup() const override { return false; }
  [[nodiscard]] bool IsAggregate() const override { return false; }
};

// A mapped property: its name, or alias, dot and name for a property of a sub-criteria.
class TPropertyProjection final : public TLeafProjection {
 public:
  explicit TPropertyProjection(std::string APropName) : FPropName(std::move(APropName)) {}
  [[nodiscard]] const std::string& PropName() const noexcept { return FPropName; }

  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Prop(*this); }

 private:
  std::string FPropName;
};

// A mapped column by its column name (same alias rule as properties).
class TColumnProjection final : public TLeafProjection {
 public:
  explicit TColumnProjection(std::string AColumnName) : FColumnName(std::move(AColumnName)) {}
  [[nodiscard]] const std::string& ColumnName() const noexcept { return FColumnName; }

  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Column(*this); }

 private:
  std::string FColumnName;
};

// A GROUP BY column; renders its operand.
class TGroupProjection final : public TSimpleProjection {
 public:
  explicit TGroupProjection(std::unique_ptr<TSimpleProjection> AProjection);
  [[nodiscard]] const TSimpleProjection& Projection() const noexcept { return *FProjection; }

  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  [[nodiscard]] std::string BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                          TDBParams& Params) const override;
  [[nodiscard]] bool IsGroup() const override { return true; }
  [[nodiscard]] bool IsAggregate() const override;
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Group(*this); }

 private:
  std::unique_ptr<TSimpleProjection> FProjection;
};

// An aggregate function over its operand: "Count(...)". The function name goes into the
// text exactly as given.
class TAggregateProjection final : public TSimpleProjection {
 public:
  TAggregateProjection(std::string AFunctionName, std::unique_ptr<TSimpleProjection> AProjection,
                       Sys::PTypeInfo AResultType = nullptr);
  [[nodiscard]] const std::string& FunctionName() const noexcept { return FFunctionName; }
  [[nodiscard]] const TSimpleProjection& Projection() const noexcept { return *FProjection; }
  [[nodiscard]] Sys::PTypeInfo ResultType() const noexcept { return FResultType; }

  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  [[nodiscard]] std::string BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                          TDBParams& Params) const override;  // raises ENotGroupProjection
  [[nodiscard]] bool IsGroup() const override { return false; }
  [[nodiscard]] bool IsAggregate() const override { return true; }
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Aggregate(*this); }

 private:
  std::unique_ptr<TSimpleProjection> FProjection;
  std::string FFunctionName;
  Sys::PTypeInfo FResultType;  // nullptr: the operand's type
};

// "(Case When <condition> Then <when true> Else <when false> End)".
class TConditionalProjection final : public TSimpleProjection {
 public:
  TConditionalProjection(std::unique_ptr<TCustomCriterion> ACondition, std::unique_ptr<TSimpleProjection> AWhenTrue,
                         std::unique_ptr<TSimpleProjection> AWhenFalse);
  ~TConditionalProjection() override;
  [[nodiscard]] const TCustomCriterion& Condition() const noexcept { return *FCondition; }
  [[nodiscard]] const TSimpleProjection& WhenTrue() const noexcept { return *FWhenTrue; }
  [[nodiscard]] const TSimpleProjection& WhenFalse() const noexcept { return *FWhenFalse; }

  // Raises ETypesNotEqualInWhenCondition when the branches give different type lists.
  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  [[nodiscard]] std::string BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                          TDBParams& Params) const override;
  [[nodiscard]] bool IsGroup() const override;
  [[nodiscard]] bool IsAggregate() const override;
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Conditional(*this); }

 private:
  std::unique_ptr<TCustomCriterion> FCondition;
  std::unique_ptr<TSimpleProjection> FWhenTrue;
  std::unique_ptr<TSimpleProjection> FWhenFalse;
};

// A typed constant: a statement parameter, or with ALiteral set the dialect's literal text.
class TConstantProjection final : public TLeafProjection {
 public:
  explicit TConstantProjection(Sys::TValue AValue, bool ALiteral = false)
      : FValue(std::move(AValue)), FLiteral(ALiteral) {}
  [[nodiscard]] const Sys::TValue& Value() const noexcept { return FValue; }
  [[nodiscard]] bool Literal() const noexcept { return FLiteral; }

  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  // A literal whose type the dialect neither supports nor has an equivalent for raises
  // EUnsupportedFieldType.
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  // The parameter holds this constant; the given value is ignored.
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Constant(*this); }

 private:
  Sys::TValue FValue;
  bool FLiteral;  // true: rendered as SQL literal text instead of a parameter
};

// The SQL NULL.
class TNullProjection final : public TLeafProjection {
 public:
  TNullProjection() = default;
  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Null(*this); }
};

// SQL text written in code, in which "{Name}" stands for the SQL expression of a property
// (alias, dot and name for a sub-criteria's property).
class TSQLProjection final : public TLeafProjection {
 public:
  TSQLProjection(std::string ASQL, Sys::PTypeInfo AResultType) : FSQL(std::move(ASQL)), FResultType(AResultType) {}
  [[nodiscard]] const std::string& SQL() const noexcept { return FSQL; }
  [[nodiscard]] Sys::PTypeInfo ResultType() const noexcept { return FResultType; }

  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.Sql(*this); }

 private:
  std::string FSQL;
  Sys::PTypeInfo FResultType;
};

// A call of an SQL function registered in the dialect (raises ESQLFunctionNotFound when
// it is not).
class TSQLFunctionProjection final : public TLeafProjection {
 public:
  TSQLFunctionProjection(std::string AFunctionName, Sys::PTypeInfo AResultType,
                         std::vector<std::unique_ptr<TSimpleProjection>> AArgs);
  [[nodiscard]] const std::string& FunctionName() const noexcept { return FFunctionName; }
  [[nodiscard]] Sys::PTypeInfo ResultType() const noexcept { return FResultType; }
  [[nodiscard]] const std::vector<std::unique_ptr<TSimpleProjection>>& Args() const noexcept { return FArgs; }

  [[nodiscard]] TTypeInfoArray GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                        ISQLGenerator& Generator) const override;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const override;
  TDBParam& CreateDBParam(TCriteria& Criteria, const Sys::Variant& Value, TDBParams& Params, ISQLGenerator& Generator,
                          ICriteriaSolver& Solver) const override;
  [[nodiscard]] std::unique_ptr<TProjection> Clone() const override;
  void Accept(TProjectionVisitor& Visitor) override { Visitor.SqlFunction(*this); }

  // FResultType when set, else what the function answers for its arguments' types.
  [[nodiscard]] Sys::PTypeInfo FinalResultType(TCriteria& Criteria, ICriteriaSolver& Solver,
                                               ISQLGenerator& Generator) const;

 private:
  std::string FFunctionName;
  Sys::PTypeInfo FResultType;  // nullptr: the type comes from the SQL function
  std::vector<std::unique_ptr<TSimpleProjection>> FArgs;
};

// ---------------------------------------------------------------------------------------
// Criterions: the conditions of a criteria. A criterion owns its projections and
// sub-criterions and is not changed once built.

class TCustomCriterion {
 public:
  virtual ~TCustomCriterion() = default;
  TCustomCriterion() = default;
  TCustomCriterion(const TCustomCriterion&) = delete;
  TCustomCriterion& operator=(const TCustomCriterion&) = delete;

  [[nodiscard]] virtual std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                             TDBParams& Params) const = 0;
  // The projections this condition uses, borrowed from it.
  [[nodiscard]] virtual TProjectionArray GetUsedProjections() const = 0;
  [[nodiscard]] virtual std::unique_ptr<TCustomCriterion> Clone() const = 0;
  virtual void Accept(TCriterionVisitor& Visitor) = 0;
};

// "<projection> <operator> :<parameter>".
class TSimpleExpression final : public TCustomCriterion {
 public:
  TSimpleExpression(std::unique_ptr<TSimpleProjection> AProjection, Sys::Variant AValue, TExpressionOperator AOperator);
  [[nodiscard]] const TSimpleProjection& Projection() const noexcept { return *FProjection; }
  [[nodiscard]] TExpressionOperator Oper() const noexcept { return FOper; }
  [[nodiscard]] const Sys::Variant& Value() const noexcept { return FValue; }

  [[nodiscard]] static std::string_view GetSqlOperator(TExpressionOperator Operator) noexcept;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override;
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.Simple(*this); }

 private:
  std::unique_ptr<TSimpleProjection> FProjection;
  Sys::Variant FValue;
  TExpressionOperator FOper;
};

// "<left> <operator> <right>".
class TProjectionExpression final : public TCustomCriterion {
 public:
  TProjectionExpression(std::unique_ptr<TSimpleProjection> ALeft, std::unique_ptr<TSimpleProjection> ARight,
                        TExpressionOperator AOperator);
  [[nodiscard]] const TSimpleProjection& Left() const noexcept { return *FLeft; }
  [[nodiscard]] const TSimpleProjection& Right() const noexcept { return *FRight; }
  [[nodiscard]] TExpressionOperator Oper() const noexcept { return FOper; }

  [[nodiscard]] static std::string_view GetSqlOperator(TExpressionOperator Operator) noexcept;
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override;
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.Projection(*this); }

 private:
  std::unique_ptr<TSimpleProjection> FLeft;
  std::unique_ptr<TSimpleProjection> FRight;
  TExpressionOperator FOper;
};

// The entity identifier equals a value (a Variant array for a composite identifier).
class TIdentifierEqExpression final : public TCustomCriterion {
 public:
  explicit TIdentifierEqExpression(Sys::Variant AValue) : FValue(std::move(AValue)) {}
  [[nodiscard]] const Sys::Variant& Value() const noexcept { return FValue; }

  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override { return {}; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.IdentifierEq(*this); }

 private:
  Sys::Variant FValue;
};

// "(<left> <Oper> <right>)".
class TLogicalExpression : public TCustomCriterion {
 public:
  TLogicalExpression(std::unique_ptr<TCustomCriterion> ALeft, std::unique_ptr<TCustomCriterion> ARight);
  [[nodiscard]] const TCustomCriterion& LeftSide() const noexcept { return *FLeftSide; }
  [[nodiscard]] const TCustomCriterion& RightSide() const noexcept { return *FRightSide; }
  [[nodiscard]] virtual std::string_view Oper() const noexcept = 0;

  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override;

 protected:
  std::unique_ptr<TCustomCriterion> FLeftSide;
  std::unique_ptr<TCustomCriterion> FRightSide;
};

class TOrExpression final : public TLogicalExpression {
 public:
  using TLogicalExpression::TLogicalExpression;
  [[nodiscard]] std::string_view Oper() const noexcept override { return "Or"; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.Or(*this); }
};

class TAndExpression final : public TLogicalExpression {
 public:
  using TLogicalExpression::TLogicalExpression;
  [[nodiscard]] std::string_view Oper() const noexcept override { return "And"; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.And(*this); }
};

// "not (<condition>)".
class TNotExpression final : public TCustomCriterion {
 public:
  explicit TNotExpression(std::unique_ptr<TCustomCriterion> Condition);
  [[nodiscard]] const TCustomCriterion& Condition() const noexcept { return *FCondition; }

  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override;
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.Not(*this); }

 private:
  std::unique_ptr<TCustomCriterion> FCondition;
};

// "<projection> <Oper>".
class TUnaryExpression : public TCustomCriterion {
 public:
  explicit TUnaryExpression(std::unique_ptr<TProjection> AProjection);
  [[nodiscard]] const TProjection& Projection() const noexcept { return *FProjection; }
  [[nodiscard]] virtual std::string_view Oper() const noexcept = 0;

  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override { return {FProjection.get()}; }

 protected:
  std::unique_ptr<TProjection> FProjection;
};

class TNullExpression final : public TUnaryExpression {
 public:
  using TUnaryExpression::TUnaryExpression;
  [[nodiscard]] std::string_view Oper() const noexcept override { return "Is Null"; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.Null(*this); }
};

class TNotNullExpression final : public TUnaryExpression {
 public:
  using TUnaryExpression::TUnaryExpression;
  [[nodiscard]] std::string_view Oper() const noexcept override { return "Is Not Null"; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.NotNull(*this); }
};

// "<projection> in (:p1,:p2)". An empty list renders a condition that matches no row.
class TInExpression final : public TCustomCriterion {
 public:
  TInExpression(std::unique_ptr<TSimpleProjection> AProjection, std::vector<Sys::Variant> AValues);
  [[nodiscard]] const TSimpleProjection& Projection() const noexcept { return *FProjection; }
  [[nodiscard]] const std::vector<Sys::Variant>& Values() const noexcept { return FValues; }

  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override { return {FProjection.get()}; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.In(*this); }

 private:
  std::unique_ptr<TSimpleProjection> FProjection;
  std::vector<Sys::Variant> FValues;
};

// SQL text written in code: each "?" takes the next value as a parameter, then "{Name}"
// placeholders become property expressions. Values are typed by their run-time types.
class TSqlCriterion final : public TCustomCriterion {
 public:
  // Raises EIncorrectValueTypePairsInSQLCondition when the arrays differ in length.
  TSqlCriterion(std::string ASQL, std::vector<Sys::TValue> AParamValues, std::vector<Sys::PTypeInfo> AParamTypes);
  [[nodiscard]] const std::string& SQL() const noexcept { return FSQL; }

  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override { return {}; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.Sql(*this); }

 private:
  std::string FSQL;
  std::vector<Sys::TValue> FParamValues;
  std::vector<Sys::PTypeInfo> FParamTypes;  // same length as FParamValues
};

// As TSqlCriterion with one value already in database form and its field type.
class TSqlDBCriterion final : public TCustomCriterion {
 public:
  TSqlDBCriterion(std::string ASQL, Sys::Variant AParamValue, Sys::TFieldType AParamType);
  [[nodiscard]] const std::string& SQL() const noexcept { return FSQL; }

  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override { return {}; }
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.SqlDB(*this); }

 private:
  std::string FSQL;
  std::vector<Sys::Variant> FParamValues;
  std::vector<Sys::TFieldType> FParamTypes;  // same length as FParamValues
};

// A Boolean SQL function of the dialect used as a condition.
class TSqlFunctionCriterion final : public TCustomCriterion {
 public:
  TSqlFunctionCriterion(std::string AFunctionName, std::vector<std::unique_ptr<TSimpleProjection>> AArgs);
  [[nodiscard]] const std::string& FunctionName() const noexcept { return FFunctionName; }
  [[nodiscard]] const std::vector<std::unique_ptr<TSimpleProjection>>& Args() const noexcept { return FArgs; }

  // Raises ESQLFunctionNotFound, or ESQLFunctionNotBoolean before any parameter is made.
  [[nodiscard]] std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const override;
  [[nodiscard]] TProjectionArray GetUsedProjections() const override;
  [[nodiscard]] std::unique_ptr<TCustomCriterion> Clone() const override;
  void Accept(TCriterionVisitor& Visitor) override { Visitor.SqlFunction(*this); }

 private:
  std::string FFunctionName;
  std::vector<std::unique_ptr<TSimpleProjection>> FArgs;
};

// ---------------------------------------------------------------------------------------
// One item of ORDER BY: a projection (owned), or a name that is a user alias of the root's
// projection or else a property name.
class TOrder {
 public:
  TOrder(std::unique_ptr<TProjection> AProjection, bool AAscending);
  TOrder(std::string AName, bool AAscending);
  virtual ~TOrder() = default;
  TOrder(const TOrder&) = delete;
  TOrder& operator=(const TOrder&) = delete;

  [[nodiscard]] static std::unique_ptr<TOrder> Asc(std::string APropName);
  [[nodiscard]] static std::unique_ptr<TOrder> Asc(std::unique_ptr<TProjection> AProjection);
  [[nodiscard]] static std::unique_ptr<TOrder> Desc(std::string APropName);
  [[nodiscard]] static std::unique_ptr<TOrder> Desc(std::unique_ptr<TProjection> AProjection);

  [[nodiscard]] const TProjection* Projection() const noexcept { return FProjection.get(); }
  [[nodiscard]] bool Ascending() const noexcept { return FAscending; }
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }

  [[nodiscard]] std::unique_ptr<TOrder> Clone() const;
  [[nodiscard]] virtual std::string BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                             TDBParams& Params) const;

 private:
  std::unique_ptr<TProjection> FProjection;  // nullptr when ordering by name
  bool FAscending;
  std::string FName;  // used when FProjection is nullptr
};

// ---------------------------------------------------------------------------------------
// Result rows of projection queries.

// One named value of a result row.
class TCriteriaResultProp {
 public:
  TCriteriaResultProp(std::string AName, Sys::TFieldType AType, Sys::Variant AValue)
      : FName(std::move(AName)), FDataType(AType), FValue(std::move(AValue)) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] Sys::TFieldType DataType() const noexcept { return FDataType; }
  [[nodiscard]] const Sys::Variant& Value() const noexcept { return FValue; }
  void SetValue(Sys::Variant Value) { FValue = std::move(Value); }

 private:
  std::string FName;  // the user alias, or the SQL alias when there is none
  Sys::TFieldType FDataType;
  Sys::Variant FValue;  // Null for a database NULL
};

// One row of a projection query: values in column order, reached by position or by name
// (the first whose name matches without regard to case).
class TCriteriaResult : public Sys::TObject {
  SYS_CLASS(TCriteriaResult)
  explicit TCriteriaResult(std::vector<TCriteriaResultProp> AProps) : FProps(std::move(AProps)) {}

  [[nodiscard]] std::int32_t GetCount() const noexcept { return static_cast<std::int32_t>(FProps.size()); }
  [[nodiscard]] std::int32_t Count() const noexcept { return GetCount(); }
  [[nodiscard]] bool HasProp(std::string_view PropName) const noexcept;
  // Positions outside 0 .. Count - 1 raise the list's index error.
  [[nodiscard]] const std::string& GetPropName(std::int32_t Index) const;
  [[nodiscard]] const std::string& PropNames(std::int32_t Index) const { return GetPropName(Index); }
  [[nodiscard]] const Sys::Variant& GetValue(std::int32_t Index) const;
  void SetValue(std::int32_t Index, Sys::Variant Value);
  // A name no value has raises ECriteriaResultPropertyNotFound.
  [[nodiscard]] const Sys::Variant& GetPropValue(std::string_view PropName) const;
  void SetPropValue(std::string_view PropName, Sys::Variant Value);
  [[nodiscard]] const Sys::Variant& Values(std::int32_t Index) const { return GetValue(Index); }
  [[nodiscard]] const Sys::Variant& Values(std::string_view PropName) const { return GetPropValue(PropName); }
  [[nodiscard]] const std::vector<TCriteriaResultProp>& Props() const noexcept { return FProps; }

 private:
  [[nodiscard]] const TCriteriaResultProp& PropAt(std::int32_t Index) const;
  [[nodiscard]] const TCriteriaResultProp& PropByName(std::string_view PropName) const;

  std::vector<TCriteriaResultProp> FProps;
};

// Walks the results of a query one by one. Fetch hands out an entity, which its object
// manager owns, or for a projection query a new TCriteriaResult, which the caller owns.
class ICriteriaCursor {
 public:
  virtual ~ICriteriaCursor() = default;
  [[nodiscard]] virtual bool Next() = 0;
  [[nodiscard]] virtual Sys::TObject* Fetch() = 0;
  [[nodiscard]] virtual Sys::TClass BaseClass() = 0;
  [[nodiscard]] virtual Sys::TClass ResultClass() = 0;
};

// The base of the object manager's cursors.
class TCriteriaCursor : public ICriteriaCursor {};

// ---------------------------------------------------------------------------------------
// The query object. A root criteria queries an entity class; each sub-criteria stands for
// one association of its parent, optionally under an alias by which the whole tree names
// its properties ("alias.Prop"). Whatever concerns the query as a whole (projection,
// paging, flags) lives on the root, whichever node is asked.
//
// Ownership: a criteria owns every condition, order, projection and sub-criteria added to
// it; the object manager, the entity class and mapped associations are borrowed. The
// object manager never destroys a criteria: AutoDestroy only tells it whether the caller
// means to run the criteria once. Used by one thread at a time.
//
//   auto C = Manager.Find<TCustomer>();
//   C->CreateAlias("Country", "c").Add(TExpression::Eq(TProjections::Prop("c.Name"), "Spain"))
//       .OrderBy("Name").Take(10);
//
// A criteria is an object that reflection knows ("Corvane.Criteria.Base.TCriteria"), so
// that a service operation can return one.
class TCriteria : public Sys::TObject {
 public:
  // AManager must be an object manager (EAssertionFailed otherwise).
  TCriteria(Sys::TClass AClass, TObjectManager* AManager);
  virtual ~TCriteria();
  TCriteria(const TCriteria&) = delete;
  TCriteria& operator=(const TCriteria&) = delete;

  // Fluent API: each returns the node it was called on unless said otherwise.
  TCriteria& Add(std::unique_ptr<TCustomCriterion> AExpression);
  TCriteria& Where(std::unique_ptr<TCustomCriterion> AExpression) { return Add(std::move(AExpression)); }
  // Sets the root's projection, destroying the one it held.
  TCriteria& SetProjections(std::unique_ptr<TProjection> AProjection);
  TCriteria& Select(std::unique_ptr<TProjection> AProjection) { return SetProjections(std::move(AProjection)); }
  // Returns the new sub-criteria.
  TSubCriteria& SubCriteria(std::string_view AAssociationPath, TFetchMode AFetchMode = TFetchMode::Default);
  TCriteria& CreateAlias(std::string_view AAssociationPath, std::string_view AAlias,
                         TFetchMode AFetchMode = TFetchMode::Default);
  TCriteria& AddOrder(std::unique_ptr<TOrder> AOrder);
  TCriteria& OrderBy(std::string APropName, bool AAscending = true);
  TCriteria& OrderBy(std::unique_ptr<TProjection> AProjection, bool AAscending = true);
  TCriteria& Take(std::int32_t AMaxRows);
  TCriteria& Skip(std::int32_t AFirstRow);
  TCriteria& Refreshing();
  TCriteria& RemovingDuplicatedEntities();

  // The cursor the object manager opens on the root, told the root's AutoDestroy.
  [[nodiscard]] std::shared_ptr<ICriteriaCursor> Open();
  // Every result entity; the object manager owns them. Projection queries use ListValues.
  template <class T>
  [[nodiscard]] std::vector<T*> List();
  // The single result entity or nullptr; EResultsNotUnique when rows name several.
  template <class T>
  [[nodiscard]] T* UniqueResult();
  // The rows of a projection query, owned by the caller (ECriteriaNotProjection without one).
  [[nodiscard]] std::vector<std::unique_ptr<TCriteriaResult>> ListValues();
  // The single row of a projection query or nullptr.
  [[nodiscard]] std::unique_ptr<TCriteriaResult> UniqueValue();
  // A new root equal to the whole tree of this node's root.
  [[nodiscard]] std::unique_ptr<TCriteria> Clone() const;

  // Properties (the query-wide ones read the root).
  [[nodiscard]] std::int32_t MaxRows() const noexcept { return GetRoot().FMaxRows; }
  [[nodiscard]] std::int32_t FirstRow() const noexcept { return GetRoot().FFirstRow; }
  [[nodiscard]] TProjection* Projection() const noexcept { return GetRoot().FProjection.get(); }
  [[nodiscard]] TCriteria& Root() { return GetRoot(); }
  [[nodiscard]] Sys::TClass Clazz() { return GetClass(); }
  [[nodiscard]] Sys::TClass ResultClass();
  [[nodiscard]] TFetchMode FetchMode() const { return GetFetchMode(); }
  [[nodiscard]] std::vector<std::unique_ptr<TCustomCriterion>>& Criteria() noexcept { return FCriteria; }
  [[nodiscard]] const std::vector<std::unique_ptr<TCustomCriterion>>& Criteria() const noexcept { return FCriteria; }
  [[nodiscard]] std::vector<std::unique_ptr<TOrder>>& OrderItems() noexcept { return FOrderItems; }
  [[nodiscard]] const std::vector<std::unique_ptr<TOrder>>& OrderItems() const noexcept { return FOrderItems; }
  [[nodiscard]] bool AutoDestroy() const noexcept { return GetRoot().FAutoDestroy; }
  void SetAutoDestroy(bool Value) noexcept { GetRoot().FAutoDestroy = Value; }
  [[nodiscard]] bool DoRefresh() const noexcept { return GetRoot().FDoRefresh; }

  [[nodiscard]] virtual TFetchMode GetFetchMode() const { return TFetchMode::Default; }
  // "" for the root; ".Assoc" one level down, ".Assoc.Next" below that.
  [[nodiscard]] virtual std::string GetFullPath() { return {}; }
  // Runs the whole query from the root through the object manager, appending results.
  virtual void FillList(std::vector<Sys::TObject*>& List);
  [[nodiscard]] virtual Sys::TClass GetClass() { return FClass; }
  [[nodiscard]] virtual TCriteria& GetRoot() noexcept { return *this; }
  [[nodiscard]] const TCriteria& GetRoot() const noexcept { return const_cast<TCriteria*>(this)->GetRoot(); }
  [[nodiscard]] virtual bool HasProjection() const noexcept { return FProjection != nullptr; }

  // For the select command, the projections and the object manager.
  [[nodiscard]] bool RemoveDuplicatedEntities() const noexcept { return FRemoveDuplicatedEntities; }
  [[nodiscard]] std::int32_t StartDepth() const noexcept { return FStartDepth; }
  void SetStartDepth(std::int32_t Value) noexcept { FStartDepth = Value; }
  [[nodiscard]] const std::vector<std::unique_ptr<TSubCriteria>>& SubCriteriaList() const noexcept {
    return FSubCriteriaList;
  }
  [[nodiscard]] TObjectManager& Manager() const noexcept { return *FManager; }
  [[nodiscard]] std::string FullPath() { return GetFullPath(); }

  // Resolves leading aliases of Name ("a.b.Prop"): Criteria becomes the sub-criteria that
  // carries the last alias and Name the bare property. EAliasNotFound for an unknown alias.
  static void TranslateAliasedProperty(TCriteria*& Criteria, std::string& Name);
  // The sub-criteria below this node carrying the alias (children first, then depth first).
  [[nodiscard]] TSubCriteria* FindByAlias(std::string_view AAlias) const noexcept;
  // The direct child whose resolved association is that very association.
  [[nodiscard]] TSubCriteria* FindByAssociation(const TAssociation* Association) const;
  // Copies paging, flags, clones of orders, conditions and projection, and the subtree.
  void Assign(const TCriteria& ACriteria);
  [[nodiscard]] std::unique_ptr<TCriteria> InternalClone() const;
  void ChangeClass(Sys::TClass AClass) noexcept { FClass = AClass; }
  // As Open, telling the manager the criteria is kept.
  [[nodiscard]] std::shared_ptr<ICriteriaCursor> OpenAndKeep();

 protected:
  std::vector<std::unique_ptr<TCustomCriterion>> FCriteria;  // joined with AND
  std::vector<std::unique_ptr<TOrder>> FOrderItems;
  Sys::TClass FClass;                                           // nullptr for a sub-criteria until resolved
  TObjectManager* FManager;                                     // borrowed
  std::vector<std::unique_ptr<TSubCriteria>> FSubCriteriaList;  // direct children, in creation order
  std::unique_ptr<TProjection> FProjection;                     // only the root's is used
  std::int32_t FMaxRows = -1;                                   // -1: no limit
  std::int32_t FFirstRow = 0;                                   // leading rows to skip
  bool FRemoveDuplicatedEntities = false;
  bool FAutoDestroy = true;
  std::int32_t FStartDepth = 1;  // loading depth of result objects
  bool FDoRefresh = false;

 private:
  friend class TSubCriteria;
  // FillList into rows owned by the caller; rows appended before a failure are destroyed.
  [[nodiscard]] std::vector<std::unique_ptr<TCriteriaResult>> FillRows();
  [[nodiscard]] std::vector<Sys::TObject*> FillEntities();
};

// One association of the parent's class, reached by Path and optionally carrying an alias.
// Owned by its parent's sub-criteria list; holds a borrowed back reference to the parent.
class TSubCriteria final : public TCriteria {
 public:
  // Creates the node under Parent, or under the sub-criteria that carries a leading alias
  // of APath, which owns it; returns it.
  static TSubCriteria& Create(TCriteria& AParent, std::string_view APath, std::string_view AAlias,
                              TFetchMode AFetchMode);

  [[nodiscard]] TFetchMode GetFetchMode() const override { return FFetchMode; }
  [[nodiscard]] std::string GetFullPath() override;
  [[nodiscard]] Sys::TClass GetClass() override;
  using TCriteria::GetRoot;
  [[nodiscard]] TCriteria& GetRoot() noexcept override { return FParent->GetRoot(); }
  [[nodiscard]] bool HasProjection() const noexcept override { return GetRoot().HasProjection(); }

  // The association, resolved through the mapping on first use.
  [[nodiscard]] const TAssociation* GetAssociation();
  [[nodiscard]] TCriteria& Parent() const noexcept { return *FParent; }
  [[nodiscard]] const std::string& Path() const noexcept { return FPath; }
  [[nodiscard]] const std::string& Alias() const noexcept { return FAlias; }

 private:
  TSubCriteria(TCriteria& AParent, std::string APath, std::string AAlias, TFetchMode AFetchMode);
  void UpdateAssociation();

  TCriteria* FParent;                          // borrowed; after alias translation
  std::string FPath;                           // association property of the parent's class
  const TAssociation* FAssociation = nullptr;  // borrowed from the mapping; resolved on first use
  std::string FAlias;                          // empty when none
  TFetchMode FFetchMode;
};

// ---------------------------------------------------------------------------------------
// Produces the clause texts of one select statement, without keywords: select list,
// WHERE, GROUP BY, HAVING and ORDER BY. A condition that uses a group or aggregate goes to
// HAVING, any other to WHERE. Borrows the solver, the generator and the parameter list.
class TCriteriaBuilder {
 public:
  TCriteriaBuilder(std::shared_ptr<ICriteriaSolver> ASolver, std::shared_ptr<ISQLGenerator> AGenerator,
                   TDBParams& AParams);

  [[nodiscard]] std::string GetSelectFromProjections(TCriteria& ACriteria);
  [[nodiscard]] std::string GetWhereStatement(TCriteria& ACriteria);
  [[nodiscard]] std::string GetHavingStatement(TCriteria& ACriteria);
  [[nodiscard]] std::string GetGroupByStatement(TCriteria& ACriteria);
  [[nodiscard]] std::string GetOrderByStatement(TCriteria& ACriteria);

 private:
  [[nodiscard]] std::string GetConditionalStatement(TCriteria& ACriteria, bool Having);
  void AppendExpressions(TCriteria& ACriteria, TStringArray& Expressions, bool Having);
  [[nodiscard]] static bool MustBeInHavingClause(const TCustomCriterion& Criterion);

  std::shared_ptr<ISQLGenerator> FSQLGenerator;
  std::shared_ptr<ICriteriaSolver> FSolver;
  TDBParams& FParams;  // borrowed: the statement's parameter list
};

[[noreturn]] void RaiseResultsNotUnique(std::size_t Count);

// Registers the classes of this library with the run-time type information (the class of
// result rows, which ResultClass answers). Call once at start-up; later calls do nothing.
void RegisterCriteriaTypes();

// ---------------------------------------------------------------------------------------

template <class T>
std::vector<T*> TCriteria::List() {
  static_assert(!std::is_same_v<T, TCriteriaResult>, "rows of a projection query are owned: use ListValues");
  const std::vector<Sys::TObject*> Objects = FillEntities();
  std::vector<T*> Result;
  Result.reserve(Objects.size());
  for (Sys::TObject* Object : Objects) Result.push_back(static_cast<T*>(Object));
  return Result;
}

template <class T>
T* TCriteria::UniqueResult() {
  static_assert(!std::is_same_v<T, TCriteriaResult>, "rows of a projection query are owned: use UniqueValue");
  const std::vector<Sys::TObject*> Objects = FillEntities();
  if (Objects.empty()) return nullptr;
  for (Sys::TObject* Object : Objects)
    if (Object != Objects.front()) RaiseResultsNotUnique(Objects.size());
  return static_cast<T*>(Objects.front());
}

}  // namespace Corvane
