/*
 * Keeps the values of one call in a map under lower-cased names, and finds which objects of a call
 * belong to others. Every access folds the name first, so a value stored as "Id" is found as "ID".
 * The ownership walk goes depth first from each root, and all roots share the same two sets.
 */
#include "rest/server/Orvid.Service.Internal.h"

#include "core/Trelk.Collections.h"
#include "platform/Sys.Text.h"

namespace Orvid {

Sys::TValue TOrvidActionParams::GetValue(std::string_view Name) const {
  const auto Found = FParams.find(Sys::LowerCase(Name));
  // A name stored with an empty value gives the same answer as a missing one; HasValue tells them
  // apart.
  return Found == FParams.end() ? Sys::TValue() : Found->second;
}

void TOrvidActionParams::SetValue(std::string_view Name, const Sys::TValue& Value) {
  FParams.insert_or_assign(Sys::LowerCase(Name), Value);
}

bool TOrvidActionParams::HasValue(std::string_view Name) const { return FParams.contains(Sys::LowerCase(Name)); }

std::vector<std::string> TOrvidActionParams::ParamNames() const {
  std::vector<std::string> Names;
  Names.reserve(FParams.size());
  for (const auto& Entry : FParams) Names.push_back(Entry.first);
  return Names;
}

namespace {

// Marks what Obj owns and walks on through it. Visited keeps shared objects (and any
// cycle of borrowed links) from being walked twice.
void WalkOwned(const Sys::TObject* Obj, std::unordered_set<const Sys::TObject*>& Visited,
               std::unordered_set<const Sys::TObject*>& Owned) {
  if (Obj == nullptr || !Visited.insert(Obj).second) return;
  const Sys::TClass Clazz = Obj->ClassType();
  if (Clazz == nullptr) return;
  const auto Own = [&](const Sys::TObject* Child) {
    if (Child == nullptr || Child == Obj) return;
    // Marked before the recursive call tests Visited, so a root walked earlier still enters the
    // result when a later one owns it.
    Owned.insert(Child);
    WalkOwned(Child, Visited, Owned);
  };
  if (const Sys::TListOps* Ops = Trelk::FindListOps(Clazz)) {
    if (Ops->OwnsObjects != nullptr && Ops->OwnsObjects(Obj))
      for (std::int64_t I = 0, N = Ops->Count(Obj); I < N; ++I) {
        const Sys::TValue Item = Ops->GetItem(Obj, I);
        if (Item.IsObject()) Own(Item.AsObject());
      }
  }
  // Runs for lists as well: a list class may have owning fields besides its items.
  for (const Sys::TRttiField* Field : Clazz->GetFields())
    if (Field->IsOwning()) {
      const Sys::TValue Value = Field->GetValue(Obj);
      if (Value.IsObject()) Own(Value.AsObject());
    }
}

}  // namespace

std::unordered_set<const Sys::TObject*> CollectOwnedObjects(std::span<Sys::TObject* const> Roots) {
  std::unordered_set<const Sys::TObject*> Visited;
  std::unordered_set<const Sys::TObject*> Owned;
  for (const Sys::TObject* Root : Roots) WalkOwned(Root, Visited, Owned);
  return Owned;
}

}  // namespace Orvid
