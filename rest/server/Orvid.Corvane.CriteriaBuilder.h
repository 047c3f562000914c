// Applies the query options of a request to the ORM criteria that lists an entity set or
// a collection: one condition per $filter, one order per $orderby item, the association
// aliases the member paths and $expand items need, and the row window of $top and $skip.
// $inlinecount and $format are the handler's; so is checking the read permissions of the
// navigation properties the options go through (NavigationProperties).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orm/criteria/Corvane.Criteria.Base.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/server/Orvid.Criteria.AliasVisitor.h"
#include "rest/server/Orvid.Criteria.CriterionVisitor.h"
#include "rest/server/Orvid.Criteria.ExpandVisitor.h"
#include "rest/server/Orvid.Module.QueryInfo.h"

namespace Orvid {

// One per list request; not thread-safe. Borrows the model, the entity type and the solved
// query options; UpdateCriteria is called once.
//
//   TOrvidCriteriaBuilder Builder(Model, *Model.GetEntityTypeByClass(Criteria.Clazz()), QueryInfo);
//   Builder.SetMaxPageSize(Module.MaxPageSize());
//   Builder.UpdateCriteria(Criteria);
//   for (TOrvidNavigationProperty* Nav : Builder.NavigationProperties()) ... check read rights
//
// Limits on what a client may ask: at most MaxAliases association joins (EQueryNavigationLimit,
// 400), conditions nested at most MaxConditionDepth levels, when MaxOrderKeys is above 0 no
// more sort keys than that (EQueryOrderLimit, 400), and, when MaxPageSize is above 0, no more
// rows than that per request: a larger or negative $top, or none, takes MaxPageSize rows.
// A sort key given again (Name, Name desc) adds nothing: the first occurrence decides.
//
// A query whose paths go through a collection (Invoices/Total gt 100) asks the criteria to
// list each entity once: the joins of a collection would otherwise repeat it, and paging
// would count the repeats. Ordering through a collection is refused (EQueryInvalidOrder).
class TOrvidCriteriaBuilder {
 public:
  // Levels of nested SQL one condition or order may render to (EQueryNestingLimit, 400,
  // beyond). Chains of and/or are balanced first, so this only limits true nesting; it
  // keeps within what every dialect's SQL parser takes (SQLite's stops near 40 levels).
  static constexpr std::int32_t MaxConditionDepth = 24;

  TOrvidCriteriaBuilder(const TOrvidCorvaneModel& AModel, const TOrvidEntityType& AEntityType,
                        const TOrvidQueryInfo& AQueryInfo, std::int32_t AMaxAliases = TQueryAliases::DefaultMaxCount);
  TOrvidCriteriaBuilder(const TOrvidCriteriaBuilder&) = delete;
  TOrvidCriteriaBuilder& operator=(const TOrvidCriteriaBuilder&) = delete;
  ~TOrvidCriteriaBuilder();

  // The rows one request may fetch at most; 0 (the default) for no limit.
  [[nodiscard]] std::int32_t MaxPageSize() const noexcept { return FMaxPageSize; }
  void SetMaxPageSize(std::int32_t Value) noexcept { FMaxPageSize = Value; }
  // The distinct sort keys one request may give at most; 0 (the default) for no limit.
  [[nodiscard]] std::int32_t MaxOrderKeys() const noexcept { return FMaxOrderKeys; }
  void SetMaxOrderKeys(std::int32_t Value) noexcept { FMaxOrderKeys = Value; }

  // Adds the options to Criteria. Every query error is raised before the criteria is
  // touched, so a failed translation leaves it unchanged.
  void UpdateCriteria(Corvane::TCriteria& Criteria);

  // The aliases made, in creation order.
  [[nodiscard]] const TQueryAliases& Aliases() noexcept { return FAliasVisitor->GetAliases(); }
  // Every navigation property that a filter, order or expand path goes through (the
  // collections of expand paths and the last name of a path included), in first-seen order.
  [[nodiscard]] const std::vector<TOrvidNavigationProperty*>& NavigationProperties() noexcept {
    return FAliasVisitor->GetAliases().NavigationProperties();
  }

 private:
  void TranslateFilters();
  void TranslateOrders();

  const TOrvidCorvaneModel& FModel;     // borrowed
  const TOrvidEntityType& FEntityType;  // borrowed
  std::unique_ptr<TQueryAliasVisitor> FAliasVisitor;
  std::unique_ptr<TQueryAliasExpandVisitor> FExpandVisitor;  // fills the alias visitor's list
  std::unique_ptr<TQueryCriterionVisitor> FCriterionVisitor;
  std::unique_ptr<TQueryProjectionVisitor> FProjectionVisitor;
  std::vector<std::unique_ptr<Corvane::TCustomCriterion>> FCriterionList;  // built, not handed over yet
  std::vector<std::unique_ptr<Corvane::TOrder>> FOrderList;                // built, not handed over yet
  const TOrvidQueryInfo& FQueryInfo;                                       // borrowed; solved
  std::int32_t FMaxPageSize = 0;
  std::int32_t FMaxOrderKeys = 0;
};

}  // namespace Orvid
