// Out-of-line pieces of the containers and the list adapters over reflection.
#include "core/Trelk.Collections.h"

#include "core/Trelk.Rtti.Utils.h"
#include "platform/Sys.Collections.h"

namespace Trelk::Detail {

// Kept out of line so that the dictionary templates in the header only contain a call. They use it
// for absent keys and for positions outside 0 to Count() - 1.
void RaiseArgumentOutOfRange() { throw Sys::EArgumentOutOfRangeException("Argument out of range"); }

}  // namespace Trelk::Detail

namespace Trelk {

namespace {

const Sys::TListOps& RequireListOps(const Sys::TObject& List) {
  const Sys::TListOps* Ops = FindListOps(List.ClassType());
  Sys::Assert(Ops != nullptr, "Object is not a registered list");
  return *Ops;
}

// Only the class's own name is tested, not its ancestors'. A class derived from a TObjectList<...>
// under a different name gives False, even though FindListOps finds its inherited operations.
bool IsObjectListClassName(Sys::TClass Class) { return Class != nullptr && Class->Name().starts_with("TObjectList<"); }

// The class of the generic list family that every TList<...> and TObjectList<...> descends from.
Sys::TClass AnyListClass() { return Sys::TypeInfo<Sys::TList<Sys::TObject*>>()->AsInstance(); }

}  // namespace

const Sys::TListOps* FindListOps(Sys::TClass Clazz) noexcept {
  // The walk starts at the class itself, so its own operations win over inherited ones. With
  // nullptr the loop never runs and the result is nullptr.
  for (Sys::TClass Class = Clazz; Class != nullptr; Class = Class->Parent())
    if (Class->ListOps() != nullptr) return Class->ListOps();
  return nullptr;
}

const Sys::TRttiType* ListItemType(Sys::TClass Clazz) noexcept {
  // Stops at the same class as FindListOps, so the item type and the operations describe one list
  // class.
  for (Sys::TClass Class = Clazz; Class != nullptr; Class = Class->Parent())
    if (Class->ListOps() != nullptr) return Class->ListElementType();
  return nullptr;
}

TObjectListWrapper::TObjectListWrapper(Sys::TObject& AList) : FList(AList), FOps(RequireListOps(AList)) {}

std::int32_t TObjectListWrapper::Count() const { return static_cast<std::int32_t>(FOps.Count(&FList)); }

Sys::TObject* TObjectListWrapper::Item(std::int32_t Index) const { return FOps.GetItem(&FList, Index).AsObject(); }

// Compares addresses, not contents, in a linear scan. In a list A, B, A the index of A is 0, and
// nullptr finds the first empty slot.
std::int32_t TObjectListWrapper::IndexOf(const Sys::TObject* Obj) const {
  const std::int32_t N = Count();
  for (std::int32_t I = 0; I < N; ++I)
    if (Item(I) == Obj) return I;
  return -1;
}

void TObjectListWrapper::Delete(std::int32_t Index) { FOps.Delete(&FList, Index); }
void TObjectListWrapper::SetItem(std::int32_t Index, Sys::TObject* Obj) {
  FOps.SetItem(&FList, Index, Sys::TValue::From(Obj));
}
void TObjectListWrapper::Clear() { FOps.Clear(&FList); }
void TObjectListWrapper::Add(Sys::TObject* Obj) { FOps.Add(&FList, Sys::TValue::From(Obj)); }
void TObjectListWrapper::Insert(std::int32_t Index, Sys::TObject* Obj) {
  FOps.Insert(&FList, Index, Sys::TValue::From(Obj));
}

bool TObjectListWrapper::OwnsObjects() const {
  // The name test comes first, so a plain list answers False whatever its operations say.
  // TValueListWrapper::OwnsValues has no such test and relies on the operation alone.
  return IsObjectListClassName(FList.ClassType()) && FOps.OwnsObjects != nullptr && FOps.OwnsObjects(&FList);
}

TValueListWrapper::TValueListWrapper(Sys::TObject& AList) : FList(AList), FOps(FindListOps(AList.ClassType())) {
  // This test must stay first: it also catches a class with no operations at all, and the later
  // ones dereference FOps. OwnsObjects is not required here, which is why OwnsValues checks it for
  // null.
  Sys::Assert(FOps != nullptr && FOps->Add != nullptr, "Add method not found");
  Sys::Assert(FOps->Clear != nullptr, "Clear method not found");
  Sys::Assert(FOps->GetItem != nullptr, "GetItem method not found");
  Sys::Assert(FOps->Count != nullptr, "Count property not found");
}

std::int32_t TValueListWrapper::Count() const { return static_cast<std::int32_t>(FOps->Count(&FList)); }
Sys::TValue TValueListWrapper::GetItem(std::int32_t Index) const { return FOps->GetItem(&FList, Index); }
void TValueListWrapper::Clear() { FOps->Clear(&FList); }
void TValueListWrapper::Add(const Sys::TValue& Value) { FOps->Add(&FList, Value); }
bool TValueListWrapper::OwnsValues() const { return FOps->OwnsObjects != nullptr && FOps->OwnsObjects(&FList); }

bool IsValueList(Sys::TClass Clazz) {
  return Clazz != nullptr && TRttiUtils::GetInstance().IsGenericOf(Clazz, AnyListClass());
}

bool IsObjectList(Sys::TClass Clazz) {
  if (!IsValueList(Clazz)) return false;
  // A list of integers passes the test above but fails here, because its item type is not a class.
  const Sys::TRttiType* Item = ValueListType(Clazz);
  return Item != nullptr && Item->IsInstance();
}

const Sys::TRttiType* ValueListType(Sys::TClass Clazz) {
  const auto Types = TRttiUtils::GetInstance().ExtractGenericTypes(Clazz);
  // Exactly one argument is accepted, so a class with two, such as a key and a value, gives
  // nullptr, as does one with none.
  if (Types.size() != 1) return nullptr;
  if (Types[0] != nullptr) return Types[0];
  // A list first used before its item class was registered is named after the item's C++
  // name, which no registered type has; the item type the list was made with still holds.
  return ListItemType(Clazz);
}

// Unlike AsValueList, this never returns nullptr: an object without list operations fails the
// assertion in RequireListOps, so check IsObjectList first. The shared pointer keeps the wrapper
// alive, not Obj.
std::shared_ptr<IObjectList> AsObjectList(Sys::TObject& Obj) { return std::make_shared<TObjectListWrapper>(Obj); }

std::shared_ptr<IValueList> AsValueList(Sys::TObject& Obj) {
  // Tested before wrapping so that an object of another kind yields nullptr rather than a failed
  // assertion in the constructor.
  if (!IsValueList(Obj.ClassType())) return nullptr;
  return std::make_shared<TValueListWrapper>(Obj);
}

}  // namespace Trelk
