/*
 * Translates the options of a list request into calls on the criteria, in two phases. Each filter
 * or sort tree passes through the alias visitor, whose resolved copy then goes to the criterion or
 * projection visitor; the results wait in FCriterionList and FOrderList. Expand items only work on
 * the alias list, which all three kinds of option share. Once nothing more can be refused,
 * UpdateCriteria hands over aliases, conditions, orders and the row window.
 */
#include "rest/server/Orvid.Corvane.CriteriaBuilder.h"

#include <string>
#include <unordered_set>

#include "orm/core/Corvane.ObjectManager.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace Orvid {

namespace {

// Refuses an order whose member paths go through, or end in, a collection navigation property.
void CheckOrderPaths(const TOrvidEntityType& Type, const TQueryExpression& Expr) {
  if (const auto* Member = dynamic_cast<const TMemberExpression*>(&Expr)) {
    // Works on the parsed tree, before the alias visitor puts resolved members in place of the
    // paths; an unknown name therefore already raises EQueryUnknownProperty here.
    const TNavPath Path = TNavPath::CreatePath(Type, Member->Names());
    bool Collection =
        !Path.Prop->IsSimple() && IsCollectionNavigation(static_cast<const TOrvidNavigationProperty&>(*Path.Prop));
    for (const TOrvidNavigationProperty* NavProp : Path.NavProps)
      Collection = Collection || IsCollectionNavigation(*NavProp);
    if (!Collection) return;
    std::string Written;
    for (const std::string& Name : Member->Names()) Written += (Written.empty() ? "" : "/") + Name;
    throw EQueryInvalidOrder(Written);
  } else if (const auto* Binary = dynamic_cast<const TBinaryExpression*>(&Expr)) {
    CheckOrderPaths(Type, Binary->Left());
    CheckOrderPaths(Type, Binary->Right());
  } else if (const auto* Unary = dynamic_cast<const TUnaryExpression*>(&Expr)) {
    CheckOrderPaths(Type, Unary->Expression());
  } else if (const auto* Inner = dynamic_cast<const TParenthesisExpression*>(&Expr)) {
    CheckOrderPaths(Type, Inner->Expression());
  } else if (const auto* Call = dynamic_cast<const TMethodCallExpression*>(&Expr)) {
    for (const auto& Argument : Call->Arguments()) CheckOrderPaths(Type, *Argument);
  }
}

// What makes two resolved sort expressions the same key: members by their criteria name
// (one per path, whatever the spelling of the query), method calls by name and arguments.
// Empty for anything else, which is never taken for a repetition.
std::string OrderKey(const TQueryExpression& Expr) {
  if (const auto* Member = dynamic_cast<const TResolvedMemberExpression*>(&Expr)) return "." + Member->FullName();
  if (const auto* Inner = dynamic_cast<const TParenthesisExpression*>(&Expr)) return OrderKey(Inner->Expression());
  const auto* Call = dynamic_cast<const TMethodCallExpression*>(&Expr);
  if (Call == nullptr) return {};
  std::string Key = Call->Method().SQLFunctionName() + "(";
  for (const auto& Argument : Call->Arguments()) {
    const std::string Part = OrderKey(*Argument);
    // One argument without a key, such as a literal, leaves the whole call without one. Otherwise
    // f(Name,1) and f(Name,2) would look alike and the second would be dropped.
    if (Part.empty()) return {};
    Key += Part + ",";
  }
  return Key + ")";
}

}  // namespace

// Members are initialised in the order the class declares them, so FAliasVisitor has to stay
// declared before FExpandVisitor, which is given its alias list.
TOrvidCriteriaBuilder::TOrvidCriteriaBuilder(const TOrvidCorvaneModel& AModel, const TOrvidEntityType& AEntityType,
                                             const TOrvidQueryInfo& AQueryInfo, std::int32_t AMaxAliases)
    : FModel(AModel),
      FEntityType(AEntityType),
      FAliasVisitor(std::make_unique<TQueryAliasVisitor>(FModel, FEntityType, AMaxAliases)),
      FExpandVisitor(std::make_unique<TQueryAliasExpandVisitor>(FModel, FEntityType, FAliasVisitor->GetAliases())),
      FCriterionVisitor(std::make_unique<TQueryCriterionVisitor>()),
      FProjectionVisitor(std::make_unique<TQueryProjectionVisitor>()),
      FQueryInfo(AQueryInfo) {}

// Criterions and orders never handed to the criteria (after an error) go with their lists.
TOrvidCriteriaBuilder::~TOrvidCriteriaBuilder() = default;

void TOrvidCriteriaBuilder::TranslateFilters() {
  for (const TQueryExpressionPtr& Filter : FQueryInfo.Filters()) {
    Filter->Accept(*FAliasVisitor);
    FAliasVisitor->Peek()->Accept(*FCriterionVisitor);
    FCriterionList.push_back(FCriterionVisitor->Pop());
    // A chain of 8 conditions joined by and adds only 3 levels, as Logical balances it. Depth 24
    // passes and 25 raises.
    if (ConditionDepth(*FCriterionList.back()) > MaxConditionDepth) throw EQueryNestingLimit(MaxConditionDepth);
  }
}

void TOrvidCriteriaBuilder::TranslateOrders() {
  std::unordered_set<std::string> Keys;
  for (const auto& Item : FQueryInfo.Orders()) {
    CheckOrderPaths(FEntityType, Item->Expression());
    Item->Expression().Accept(*FAliasVisitor);
    const std::string Key = OrderKey(*FAliasVisitor->Peek());
    // Skipped before the limit is checked, so repetitions do not count towards FMaxOrderKeys. For
    // Name, (Name) desc both keys are equal and the ascending order stays.
    if (!Key.empty() && !Keys.insert(Key).second) continue;  // ordered by it already
    if (FMaxOrderKeys > 0 && FOrderList.size() >= static_cast<std::size_t>(FMaxOrderKeys))
      throw EQueryOrderLimit(FMaxOrderKeys);
    FAliasVisitor->Peek()->Accept(*FProjectionVisitor);
    std::unique_ptr<Corvane::TSimpleProjection> Projection = FProjectionVisitor->Pop();
    if (ProjectionDepth(*Projection) > MaxConditionDepth) throw EQueryNestingLimit(MaxConditionDepth);
    FOrderList.push_back(std::make_unique<Corvane::TOrder>(std::move(Projection), Item->Ascending()));
  }
}

void TOrvidCriteriaBuilder::UpdateCriteria(Corvane::TCriteria& Criteria) {
  if (!FQueryInfo.IsEmpty()) {
    const Corvane::ISQLGenerator* Generator = Criteria.Manager().SQLGenerator().get();
    // Has to precede the translation: CaseInsensitiveLike reads the dialect from the generator and
    // falls back to ILIKE without one.
    FCriterionVisitor->SetSQLGenerator(Generator);
    FProjectionVisitor->SetSQLGenerator(Generator);

    // Everything that can fail on the client's input happens before the criteria changes.
    TranslateFilters();
    TranslateOrders();
    // Expands come last, so the fetch mode they set on an alias shared with a filter or order is
    // the one that remains.
    for (const auto& Item : FQueryInfo.ExpandItems()) Item->Expression().Accept(*FExpandVisitor);

    bool Repeats = false;
    // Creation order matters: a2 on the path a1.FCountry can only be created once the criteria
    // knows a1.
    for (const auto& Alias : FAliasVisitor->GetAliases()) {
      Criteria.CreateAlias(Alias->GetFullPath(), Alias->Alias(), Alias->FetchMode());
      Repeats = Repeats || FAliasVisitor->GetAliases().GoesThroughCollection(Alias->Alias());
    }
    if (Repeats) Criteria.RemovingDuplicatedEntities();
    for (auto& Criterion : FCriterionList) Criteria.Add(std::move(Criterion));
    FCriterionList.clear();
    for (auto& Order : FOrderList) Criteria.AddOrder(std::move(Order));
    FOrderList.clear();

    if (FQueryInfo.HasTop()) Criteria.Take(FQueryInfo.Top());
    if (FQueryInfo.HasSkip()) Criteria.Skip(FQueryInfo.Skip());
  }
  // Stands outside the IsEmpty test, so a request without options is capped too. With FMaxPageSize
  // 100, a $top of 20 or 0 is kept, while 500, a negative value or no $top takes 100.
  if (FMaxPageSize > 0) {
    const std::int32_t Rows = FQueryInfo.HasTop() ? FQueryInfo.Top() : -1;
    if (Rows < 0 || Rows > FMaxPageSize) Criteria.Take(FMaxPageSize);
  }
}

}  // namespace Orvid
