// Member resolution of the query language: a member path (Customer/Country/Name) resolved
// against the REST model to the mapped member it names, with one ORM association alias per
// navigation step, so that criteria can name it as "a2.FName". The visitor returns a copy
// of the tree with every member path resolved. The expand visitors are in
// Orvid.Criteria.ExpandVisitor; the translation into criteria in the projection and
// criterion visitors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orm/criteria/Corvane.Criteria.Base.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/server/Orvid.Query.Expression.h"

namespace Orvid {

// One association alias: the association PathMember, reached from the alias PathAlias
// (empty for the root entity), named Alias in the criteria.
class TQueryAliasInfo : public Sys::TObject {
 public:
  TQueryAliasInfo(std::string APathAlias, std::string APathMember, std::string AAlias, Corvane::TFetchMode AFetchMode)
      : FAlias(std::move(AAlias)),
        FFetchMode(AFetchMode),
        FPathAlias(std::move(APathAlias)),
        FPathMember(std::move(APathMember)) {}

  [[nodiscard]] const std::string& Alias() const noexcept { return FAlias; }
  [[nodiscard]] Corvane::TFetchMode FetchMode() const noexcept { return FFetchMode; }
  void SetFetchMode(Corvane::TFetchMode Value) noexcept { FFetchMode = Value; }
  [[nodiscard]] const std::string& PathAlias() const noexcept { return FPathAlias; }
  [[nodiscard]] const std::string& PathMember() const noexcept { return FPathMember; }
  [[nodiscard]] TOrvidNavigationProperty* NavProp() const noexcept { return FNavProp; }
  void SetNavProp(TOrvidNavigationProperty* Value) noexcept { FNavProp = Value; }
  // The association path the criteria creates the alias on: PathMember, or PathAlias.PathMember.
  [[nodiscard]] std::string GetFullPath() const {
    return FPathAlias.empty() ? FPathMember : FPathAlias + "." + FPathMember;
  }

 private:
  std::string FAlias;
  Corvane::TFetchMode FFetchMode;
  std::string FPathAlias;
  std::string FPathMember;
  TOrvidNavigationProperty* FNavProp = nullptr;  // borrowed from the model
};

// The aliases of one request in the order they were made (a1, a2, ...), shared by the
// visitors of one criteria builder, and every navigation property a resolved path went
// through, aliased or not. A request may make at most MaxCount aliases: each is a join.
class TQueryAliases {
 public:
  // Joins a request may ask for unless the server says otherwise.
  static constexpr std::int32_t DefaultMaxCount = 16;

  using TItems = std::vector<std::unique_ptr<TQueryAliasInfo>>;

  explicit TQueryAliases(std::int32_t AMaxCount = DefaultMaxCount) noexcept : FMaxCount(AMaxCount) {}
  TQueryAliases(const TQueryAliases&) = delete;
  TQueryAliases& operator=(const TQueryAliases&) = delete;

  // Both compared without regard to case; nullptr when none matches.
  [[nodiscard]] TQueryAliasInfo* FindByPath(std::string_view PathAlias, std::string_view PathMember) const;
  [[nodiscard]] TQueryAliasInfo* FindByAlias(std::string_view Alias) const;
  // The alias of the path, made when missing (EQueryNavigationLimit past MaxCount); its
  // navigation property and fetch mode are set to the given ones in either case, so the
  // last caller decides the fetch mode of a shared alias.
  TQueryAliasInfo& AddOrSet(std::string_view PathAlias, std::string_view PathMember, TOrvidNavigationProperty* NavProp,
                            Corvane::TFetchMode FetchMode);

  [[nodiscard]] TItems::const_iterator begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] TItems::const_iterator end() const noexcept { return FItems.end(); }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  [[nodiscard]] std::int32_t MaxCount() const noexcept { return FMaxCount; }

  // True when the alias stands for a collection or starts from one that does: joining it
  // repeats the rows of the queried entity.
  [[nodiscard]] bool GoesThroughCollection(std::string_view Alias) const;

  // Every navigation property a resolved path named, in first-seen order: what the caller
  // must be allowed to read for the query to be answered.
  [[nodiscard]] const std::vector<TOrvidNavigationProperty*>& NavigationProperties() const noexcept {
    return FNavigationProperties;
  }
  void AddNavigationProperty(TOrvidNavigationProperty* NavProp);

 private:
  TItems FItems;
  std::vector<TOrvidNavigationProperty*> FNavigationProperties;  // borrowed from the model
  std::int32_t FMaxCount;
};

// A member path resolved against an entity type: the navigation properties before the last
// name and the property (simple or navigation) the last name gives.
struct TNavPath {
  std::vector<TOrvidNavigationProperty*> NavProps;
  TOrvidProperty* Prop = nullptr;

  // Names must not be empty. A name that is no property of the type reached so far raises
  // EQueryUnknownProperty with the name as written; a collection in the middle of the path
  // continues with its item type.
  [[nodiscard]] static TNavPath CreatePath(const TOrvidEntityType& EntityType, const std::vector<std::string>& Names);
};

// The entity type a navigation property leads to: its target, or the item type of a
// collection target.
[[nodiscard]] TOrvidEntityType* NavigationItemType(const TOrvidNavigationProperty& NavProp);
[[nodiscard]] bool IsCollectionNavigation(const TOrvidNavigationProperty& NavProp);
// The mapped member name of a property of an ORM-backed model.
[[nodiscard]] const std::string& MemberNameOf(const TOrvidCorvaneModel& Model, const TOrvidProperty& Prop);

// Resolves the member paths of the trees of one request, registering the aliases they need
// (fetch mode Default). After Accept the resolved copy is on top of the stack: read it with
// Peek; it is freed with the visitor. The parsed tree is left unchanged. Borrows the model
// and the type; not thread-safe.
class TQueryAliasVisitor final : public TStackQueryVisitor<TQueryExpression> {
 public:
  TQueryAliasVisitor(const TOrvidCorvaneModel& AModel, const TOrvidEntityType& AType,
                     std::int32_t AMaxAliases = TQueryAliases::DefaultMaxCount);

  [[nodiscard]] TQueryAliases& GetAliases() noexcept { return FAliases; }

  ORVID_QUERY_VISITOR_OVERRIDES;

 private:
  template <class TNode>
  void CopyLiteral(TNode& Expr);
  template <class TNode>
  void CopyBinary(TNode& Expr);
  template <class TNode>
  void CopyUnary(TNode& Expr);

  const TOrvidCorvaneModel& FModel;  // borrowed
  const TOrvidEntityType& FType;     // borrowed
  TQueryAliases FAliases;
};

}  // namespace Orvid
