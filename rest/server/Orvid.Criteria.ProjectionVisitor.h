// Translation of resolved query values into ORM projections: members become property
// projections, literals typed constants sent as parameters, method calls the dialect's SQL
// functions. Also the type rules that keep client mistakes ("Name eq 5", year(Name)) from
// reaching the database, shared with Orvid.Criteria.CriterionVisitor.
#pragma once

#include <cstdint>
#include <string>

#include "orm/core/Corvane.Sql.Generator.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "rest/model/Orvid.Model.Classes.h"
#include "rest/server/Orvid.Query.Expression.h"

namespace Orvid {

// What a query value is, as far as the model and the query tell. Unknown passes every check.
// Entity is a single-valued navigation property (a reference), Entities a collection one.
enum class TQueryValueKind : std::uint8_t {
  Unknown,
  Null,
  Text,
  Integer,
  Number,
  Boolean,
  DateTime,
  Guid,
  Binary,
  Entity,
  Entities
};

// One operand of a comparison or method call: its kind and how messages name it.
struct TQueryOperand {
  TQueryValueKind Kind = TQueryValueKind::Unknown;
  std::string Description;                     // "property \"Id\" (Int32)", "a String literal"
  const TOrvidSimpleProperty* Prop = nullptr;  // the property of a resolved member
  bool IsLiteral = false;
};

[[nodiscard]] TQueryOperand DescribeOperand(const TQueryExpression& Expr);

// The value of an integer literal of either width, parentheses looked through; false for
// any other expression.
[[nodiscard]] bool TryIntegerLiteral(const TQueryExpression& Expr, std::int64_t& Value);

// Raises EQueryTypeMismatch when an argument of a known method has a kind the method cannot
// take (year of a text, contains on a number); methods added by the application pass.
void CheckMethodArguments(const TMethodCallExpression& Call);

// Levels of nested SQL a projection renders to: 0 for a column or a constant, one more
// per function call around it.
[[nodiscard]] std::int32_t ProjectionDepth(const Corvane::TProjection& Projection);

// Turns value expressions into projections; see the criterion visitor for conditions.
// The caller pops each result and owns it. Not thread-safe; borrows the generator.
class TQueryProjectionVisitor final : public TStackQueryVisitor<Corvane::TSimpleProjection> {
 public:
  // With a generator, a method that the dialect lacks raises EQueryUnsupportedMethod.
  void SetSQLGenerator(const Corvane::ISQLGenerator* Value) noexcept { FSQLGenerator = Value; }
  [[nodiscard]] const Corvane::ISQLGenerator* SQLGenerator() const noexcept { return FSQLGenerator; }

  ORVID_QUERY_VISITOR_OVERRIDES;

  // The arguments of Call projected in call order, checked against the method's types and
  // the dialect. Used for value and condition calls alike.
  [[nodiscard]] std::vector<std::unique_ptr<Corvane::TSimpleProjection>> ProjectArguments(TMethodCallExpression& Call);

 private:
  const Corvane::ISQLGenerator* FSQLGenerator = nullptr;  // borrowed; nullptr: no dialect check
};

}  // namespace Orvid
