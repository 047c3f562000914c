// The two visitors of $expand items: one registers the eager association aliases that
// let the criteria load the expanded entities in the same statement, the other collects
// the navigation properties the JSON writer must inline. Only member paths are expand items.
#pragma once

#include <unordered_set>

#include "rest/server/Orvid.Criteria.AliasVisitor.h"

namespace Orvid {

// Base of the expand visitors: every node that is not a member path raises
// EQueryUnsupportedExpand naming the node's class; the derived visitors take member paths.
class TQueryExpandItemVisitor : public TStackQueryVisitor<TQueryExpression> {
 public:
  ORVID_QUERY_VISITOR_OVERRIDES;
};

// Registers, in the alias list it shares with the criteria builder's alias visitor, an
// eager alias for each single-valued navigation step of an expand path; a collection ends
// the aliases of its path (its items are loaded apart). Every navigation property of the
// path is recorded as read, collections included. Pushes nothing. Borrows everything.
class TQueryAliasExpandVisitor final : public TQueryExpandItemVisitor {
 public:
  TQueryAliasExpandVisitor(const TOrvidCorvaneModel& AModel, const TOrvidEntityType& AType, TQueryAliases& AAliases)
      : FModel(AModel), FType(AType), FAliases(AAliases) {}

  void Member(TMemberExpression& Expr) override;

 private:
  const TOrvidCorvaneModel& FModel;
  const TOrvidEntityType& FType;
  TQueryAliases& FAliases;
};

// Adds every navigation property of an expand path to the set it fills (borrowed); a path
// that ends in a simple property raises EQueryInvalidExpand.
class TQueryExpandVisitor final : public TQueryExpandItemVisitor {
 public:
  TQueryExpandVisitor(const TOrvidCorvaneModel& AModel, const TOrvidEntityType& AType,
                      std::unordered_set<TOrvidProperty*>& AExpandProps)
      : FModel(AModel), FType(AType), FExpandProps(AExpandProps) {}

  void Member(TMemberExpression& Expr) override;

 private:
  const TOrvidCorvaneModel& FModel;
  const TOrvidEntityType& FType;
  std::unordered_set<TOrvidProperty*>& FExpandProps;
};

}  // namespace Orvid
