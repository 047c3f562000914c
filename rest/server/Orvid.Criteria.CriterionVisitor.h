// Translation of resolved query conditions into ORM criterions: comparisons (null literals
// becoming IS NULL tests), and, or, not, Boolean methods and the constants true and false.
// Operands go through Orvid.Criteria.ProjectionVisitor.
#pragma once

#include <memory>

#include "rest/server/Orvid.Criteria.ProjectionVisitor.h"

namespace Orvid {

// Levels of nested SQL a condition renders to: one per condition node, plus the depth of
// the projections it compares.
[[nodiscard]] std::int32_t ConditionDepth(const Corvane::TCustomCriterion& Criterion);

// Owns its projection visitor; the caller pops each criterion and owns it. Comparisons are
// checked before anything is built: the operands must be of kinds the operator can compare
// (EQueryTypeMismatch otherwise), so a wrongly typed literal is a client error, not a
// database one. A chain of one logical operator (a or b or c ...) becomes a balanced tree,
// so a long list of alternatives nests only logarithmically deep in the SQL. Not
// thread-safe; borrows the generator.
class TQueryCriterionVisitor final : public TStackQueryVisitor<Corvane::TCustomCriterion> {
 public:
  TQueryCriterionVisitor();

  // Passed on to the projection visitor (method calls are checked against the dialect).
  void SetSQLGenerator(const Corvane::ISQLGenerator* Value) noexcept { FProjectionVisitor->SetSQLGenerator(Value); }
  [[nodiscard]] TQueryProjectionVisitor& ProjectionVisitor() noexcept { return *FProjectionVisitor; }

  ORVID_QUERY_VISITOR_OVERRIDES;

 private:
  [[nodiscard]] std::unique_ptr<Corvane::TCustomCriterion> CaseInsensitiveLike(
      std::unique_ptr<Corvane::TSimpleProjection> Left, std::unique_ptr<Corvane::TSimpleProjection> Right) const;

  std::unique_ptr<TQueryProjectionVisitor> FProjectionVisitor;
};

}  // namespace Orvid
