/*
 * Resolves the member paths of query trees to ORM aliases and mapped member names.
 * TQueryAliasVisitor rebuilds a tree from the leaves up on its stack: a node with operands visits
 * them, pops their copies and pushes a new node holding them. For a member, TNavPath::CreatePath
 * finds the properties along the path, and TQueryAliases::AddOrSet finds or makes one alias for
 * each step, starting from the alias of the step before. The alias list outlives the single tree,
 * so paths that begin alike share their joins across a whole request.
 */
#include "rest/server/Orvid.Criteria.AliasVisitor.h"

#include <algorithm>

#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace Orvid {

using Corvane::TFetchMode;

// ---- TQueryAliases ----

TQueryAliasInfo* TQueryAliases::FindByPath(std::string_view PathAlias, std::string_view PathMember) const {
  // The starting alias counts as much as the member: FCountry reached from a1 and FCountry reached
  // from a2 are two different joins.
  for (const auto& Item : FItems)
    if (Sys::SameText(Item->PathAlias(), PathAlias) && Sys::SameText(Item->PathMember(), PathMember)) return Item.get();
  return nullptr;
}

TQueryAliasInfo* TQueryAliases::FindByAlias(std::string_view Alias) const {
  for (const auto& Item : FItems)
    if (Sys::SameText(Item->Alias(), Alias)) return Item.get();
  return nullptr;
}

TQueryAliasInfo& TQueryAliases::AddOrSet(std::string_view PathAlias, std::string_view PathMember,
                                         TOrvidNavigationProperty* NavProp, TFetchMode FetchMode) {
  TQueryAliasInfo* Item = FindByPath(PathAlias, PathMember);
  if (Item == nullptr) {
    // Only a new alias can hit the limit; reusing one is free. With FMaxCount 16 the seventeenth
    // raises, and a limit of 0 allows no alias at all rather than any number.
    if (Count() >= FMaxCount) throw EQueryNavigationLimit(FMaxCount);
    // The number is taken before the item is added, so the first alias is a1. Items are held by
    // pointer, which keeps returned references valid when the vector grows.
    FItems.push_back(std::make_unique<TQueryAliasInfo>(std::string(PathAlias), std::string(PathMember),
                                                       "a" + std::to_string(FItems.size() + 1), FetchMode));
    Item = FItems.back().get();
  }
  Item->SetFetchMode(FetchMode);
  // A new item has no navigation property until this point, and GoesThroughCollection depends on
  // it.
  Item->SetNavProp(NavProp);
  AddNavigationProperty(NavProp);
  return *Item;
}

bool TQueryAliases::GoesThroughCollection(std::string_view Alias) const {
  // Parents are made before their children, so the walk ends within Count() steps.
  for (const TQueryAliasInfo* Item = FindByAlias(Alias); Item != nullptr; Item = FindByAlias(Item->PathAlias())) {
    if (Item->NavProp() != nullptr && IsCollectionNavigation(*Item->NavProp())) return true;
    if (Item->PathAlias().empty()) break;
  }
  return false;
}

void TQueryAliases::AddNavigationProperty(TOrvidNavigationProperty* NavProp) {
  if (NavProp == nullptr) return;
  // Compared by address, so a property reached by several paths is listed once.
  if (std::find(FNavigationProperties.begin(), FNavigationProperties.end(), NavProp) == FNavigationProperties.end())
    FNavigationProperties.push_back(NavProp);
}

// ---- Paths ----

bool IsCollectionNavigation(const TOrvidNavigationProperty& NavProp) {
  return NavProp.Target() != nullptr && NavProp.Target()->GetIsCollection();
}

TOrvidEntityType* NavigationItemType(const TOrvidNavigationProperty& NavProp) {
  TOrvidEntityType* Target = NavProp.Target();
  // The cast of a null target gives null as well, so a property without a target returns nullptr,
  // which CreatePath checks for.
  if (auto* Collection = dynamic_cast<TOrvidEntityCollectionType*>(Target)) return Collection->ItemType();
  return Target;
}

const std::string& MemberNameOf(const TOrvidCorvaneModel& Model, const TOrvidProperty& Prop) {
  if (Prop.IsSimple())
    return Model.GetPropertyInfo(static_cast<const TOrvidSimpleProperty&>(Prop)).RttiInfo().GetMemberName();
  return Model.GetNavPropInfo(static_cast<const TOrvidNavigationProperty&>(Prop)).GetMemberName();
}

TNavPath TNavPath::CreatePath(const TOrvidEntityType& EntityType, const std::vector<std::string>& Names) {
  Sys::Assert(!Names.empty(), "A member path needs at least one name");
  TNavPath Path;
  const TOrvidEntityType* Type = &EntityType;
  // For Customer/Country/Name the loop collects Customer and Country and leaves Name to the lookup
  // below; a single name skips it. Names before the last must be navigation properties, so a
  // simple one there raises EQueryUnknownProperty.
  for (std::size_t I = 0; I + 1 < Names.size(); ++I) {
    TOrvidNavigationProperty* NavProp = Type->FindNavigationProperty(Names[I]);
    if (NavProp == nullptr) throw EQueryUnknownProperty(Names[I]);
    Path.NavProps.push_back(NavProp);
    Type = NavigationItemType(*NavProp);
    if (Type == nullptr) throw EQueryUnknownProperty(Names[I + 1]);  // a model left unprepared
  }
  const std::string& Last = Names.back();
  // A simple property wins over a navigation property of the same name.
  if (TOrvidSimpleProperty* Simple = Type->FindProperty(Last))
    Path.Prop = Simple;
  else if (TOrvidNavigationProperty* NavProp = Type->FindNavigationProperty(Last))
    Path.Prop = NavProp;
  else
    throw EQueryUnknownProperty(Last);
  return Path;
}

// ---- TQueryAliasVisitor ----

TQueryAliasVisitor::TQueryAliasVisitor(const TOrvidCorvaneModel& AModel, const TOrvidEntityType& AType,
                                       std::int32_t AMaxAliases)
    : FModel(AModel), FType(AType), FAliases(AMaxAliases) {}

void TQueryAliasVisitor::Member(TMemberExpression& Expr) {
  const TNavPath Path = TNavPath::CreatePath(FType, Expr.Names());
  std::string CurrentAlias;
  // Customer/Country/Name makes a1 for FCustomer from the root, then a2 for FCountry from a1, and
  // resolves to FName on a2. A path of one name leaves the alias empty, meaning the root entity.
  for (TOrvidNavigationProperty* NavProp : Path.NavProps)
    CurrentAlias =
        FAliases.AddOrSet(CurrentAlias, MemberNameOf(FModel, *NavProp), NavProp, TFetchMode::Default).Alias();
  // A navigation property at the end gets no alias, and so no join, but it is still recorded
  // because the caller checks read rights on it.
  if (!Path.Prop->IsSimple()) FAliases.AddNavigationProperty(static_cast<TOrvidNavigationProperty*>(Path.Prop));
  Push(std::make_unique<TResolvedMemberExpression>(std::move(CurrentAlias), MemberNameOf(FModel, *Path.Prop),
                                                   Path.Prop));
}

void TQueryAliasVisitor::ResolvedMember(TResolvedMemberExpression& Expr) {
  Push(std::make_unique<TResolvedMemberExpression>(Expr.Alias(), Expr.Member(), Expr.Prop()));
}

template <class TNode>
void TQueryAliasVisitor::CopyLiteral(TNode& Expr) {
  Push(std::make_unique<TNode>(Expr.Value()));
}

void TQueryAliasVisitor::NullLiteral(TNullLiteralExpression&) { Push(std::make_unique<TNullLiteralExpression>()); }
void TQueryAliasVisitor::StringLiteral(TStringLiteralExpression& Expr) { CopyLiteral(Expr); }
void TQueryAliasVisitor::DateTimeLiteral(TDateTimeLiteralExpression& Expr) { CopyLiteral(Expr); }
void TQueryAliasVisitor::GuidLiteral(TGuidLiteralExpression& Expr) { CopyLiteral(Expr); }
void TQueryAliasVisitor::DoubleLiteral(TDoubleLiteralExpression& Expr) { CopyLiteral(Expr); }
void TQueryAliasVisitor::IntegerLiteral(TIntegerLiteralExpression& Expr) { CopyLiteral(Expr); }
void TQueryAliasVisitor::Int64Literal(TInt64LiteralExpression& Expr) { CopyLiteral(Expr); }
void TQueryAliasVisitor::BooleanLiteral(TBooleanLiteralExpression& Expr) { CopyLiteral(Expr); }

// The right operand is resolved first, then the left one (which is then on top).
template <class TNode>
void TQueryAliasVisitor::CopyBinary(TNode& Expr) {
  // This order also numbers the aliases: in Customer/Name eq Supplier/Name, with no aliases yet,
  // Supplier becomes a1 and Customer a2.
  Expr.Right().Accept(*this);
  Expr.Left().Accept(*this);
  // Popping in the other order would swap the operands and turn Total gt 100 into 100 gt Total.
  TQueryExpressionPtr Left = Pop();
  TQueryExpressionPtr Right = Pop();
  Push(std::make_unique<TNode>(Expr.Oper(), std::move(Left), std::move(Right)));
}

template <class TNode>
void TQueryAliasVisitor::CopyUnary(TNode& Expr) {
  Expr.Expression().Accept(*this);
  Push(std::make_unique<TNode>(Expr.Oper(), Pop()));
}

void TQueryAliasVisitor::Logical(TLogicalExpression& Expr) { CopyBinary(Expr); }
void TQueryAliasVisitor::Comparison(TComparisonExpression& Expr) { CopyBinary(Expr); }
void TQueryAliasVisitor::Arithmetic(TArithmeticExpression& Expr) { CopyBinary(Expr); }
void TQueryAliasVisitor::ArithmeticUnary(TArithmeticUnaryExpression& Expr) { CopyUnary(Expr); }
void TQueryAliasVisitor::BooleanUnary(TBooleanUnaryExpression& Expr) { CopyUnary(Expr); }

void TQueryAliasVisitor::Parenthesis(TParenthesisExpression& Expr) {
  Expr.Expression().Accept(*this);
  // Parentheses are kept in the copy, so code that reads it has to look through them, as OrderKey
  // does.
  Push(std::make_unique<TParenthesisExpression>(Pop()));
}

// Arguments are resolved from the last to the first, so the first is on top.
void TQueryAliasVisitor::MethodCall(TMethodCallExpression& Expr) {
  const auto& Arguments = Expr.Arguments();
  for (auto It = Arguments.rbegin(); It != Arguments.rend(); ++It) (*It)->Accept(*this);
  auto Call = std::make_unique<TMethodCallExpression>(Expr.Method());
  // Relies on every visited argument leaving exactly one node on the stack. For f(x,y), y is
  // pushed first and x last, so the pops return x, then y, the order of the query.
  for (std::size_t I = 0; I < Arguments.size(); ++I) Call->AddArgument(Pop());
  Push(std::move(Call));
}

}  // namespace Orvid
