// Generic list classes known to reflection: TList<T> (values or borrowed object
// pointers) and TObjectList<T> (owns its objects). Each instance gets its descriptor on
// first use, named after its element type ("TList<Demo.Entities.TItem>"), so register
// element classes before the lists of them are first used.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/Sys.Value.h"

namespace Sys {

SYS_DECLARE_EXCEPTION_MSG(EListIndexError, EArgumentOutOfRangeException, "Argument out of range (index %d, count %d)");

// A list of T. Not thread-safe. Copying copies the items (for pointers: the pointers).
template <class T>
class TList : public TObject {
 public:
  using value_type = T;
  TList() = default;
  TList(std::initializer_list<T> Items) : FItems(Items) {}

  [[nodiscard]] TClass ClassType() const override { return static_cast<TClass>(Sys::TypeInfo<TList<T>>()); }

  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  [[nodiscard]] bool IsEmpty() const noexcept { return FItems.empty(); }
  [[nodiscard]] const T& operator[](std::int32_t Index) const { return FItems[Check(Index)]; }
  [[nodiscard]] const T& Items(std::int32_t Index) const { return FItems[Check(Index)]; }
  void SetItem(std::int32_t Index, T Item) {
    T& Slot = FItems[Check(Index)];
    if (!(Slot == Item)) DisposeItem(Slot);
    Slot = std::move(Item);
  }
  std::int32_t Add(T Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
  }
  void Insert(std::int32_t Index, T Item) {
    if (Index < 0 || Index > Count()) throw EListIndexError(Index, Count());
    FItems.insert(FItems.begin() + Index, std::move(Item));
  }
  void Delete(std::int32_t Index) {
    const size_t At = Check(Index);
    T Item = std::move(FItems[At]);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(At));
    DisposeItem(Item);
  }
  // Removes the first equal item; its index, or -1.
  std::int32_t Remove(const T& Item) {
    const std::int32_t Index = IndexOf(Item);
    if (Index >= 0) Delete(Index);
    return Index;
  }
  [[nodiscard]] std::int32_t IndexOf(const T& Item) const {
    const auto It = std::find(FItems.begin(), FItems.end(), Item);
    return It == FItems.end() ? -1 : static_cast<std::int32_t>(It - FItems.begin());
  }
  [[nodiscard]] bool Contains(const T& Item) const { return IndexOf(Item) >= 0; }
  void Clear() {
    std::vector<T> Old;
    Old.swap(FItems);
    for (T& Item : Old) DisposeItem(Item);
  }
  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

 protected:
  // Called for every item leaving the list (deleted, replaced, cleared).
  virtual void DisposeItem(T&) {}

 private:
  size_t Check(std::int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw EListIndexError(Index, Count());
    return static_cast<size_t>(Index);
  }
  std::vector<T> FItems;
};

// A list of T objects that frees them on removal, replacement, clearing and
// destruction while OwnsObjects is true. Not copyable.
template <class T>
class TObjectList : public TList<T*> {
  static_assert(std::is_base_of_v<TObject, T>, "TObjectList holds TObject descendants");

 public:
  explicit TObjectList(bool OwnsObjects = true) noexcept : FOwnsObjects(OwnsObjects) {}
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  ~TObjectList() override { this->Clear(); }

  [[nodiscard]] TClass ClassType() const override { return static_cast<TClass>(Sys::TypeInfo<TObjectList<T>>()); }
  [[nodiscard]] bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) noexcept { FOwnsObjects = Value; }
  // Takes the object out without freeing it; the caller owns it (nullptr when absent).
  [[nodiscard]] T* Extract(T* Item) {
    const bool Owns = FOwnsObjects;
    FOwnsObjects = false;
    const std::int32_t Index = this->Remove(Item);
    FOwnsObjects = Owns;
    return Index >= 0 ? Item : nullptr;
  }

 protected:
  void DisposeItem(T*& Item) override {
    if (FOwnsObjects) delete Item;
    Item = nullptr;
  }

 private:
  bool FOwnsObjects;
};

namespace Detail {

// The owns-objects reader of an owning list class, nullptr for the others.
template <class L>
constexpr bool (*OwnsObjectsOf() noexcept)(const TObject*) {
  if constexpr (requires(const L& List) { List.OwnsObjects(); })
    return [](const TObject* List) { return static_cast<const L*>(List)->OwnsObjects(); };
  else
    return nullptr;
}

template <class L>
constexpr void (*SetOwnsObjectsOf() noexcept)(TObject*, bool) {
  if constexpr (requires(L & List) { List.SetOwnsObjects(true); })
    return [](TObject* List, bool Value) { static_cast<L*>(List)->SetOwnsObjects(Value); };
  else
    return nullptr;
}

template <class L, class E, class Parent>
PTypeInfo CreateListType(std::string_view Generic, PTypeInfo ElementType, const std::type_info& ElementCpp) {
  auto Type = TRttiBuild::NewClass(GenericListName(Generic, ElementType, ElementCpp), sizeof(L), ObjectOpsFor<L>());
  TRttiBuild::SetParent(*Type, &TypeInfoFn<Parent>);
  TRttiBuild::SetFactory(*Type, []() -> std::unique_ptr<TObject> { return std::make_unique<L>(); });
  static const TListOps Ops{
      [](const TObject* List) -> std::int64_t { return static_cast<const TList<E>*>(List)->Count(); },
      [](const TObject* List, std::int64_t Index) {
        return TValue::From(static_cast<const TList<E>*>(List)->Items(static_cast<std::int32_t>(Index)));
      },
      [](TObject* List, const TValue& Item) { static_cast<TList<E>*>(List)->Add(Item.AsType<E>()); },
      [](TObject* List) { static_cast<TList<E>*>(List)->Clear(); },
      [](TObject* List, std::int64_t Index) { static_cast<TList<E>*>(List)->Delete(static_cast<std::int32_t>(Index)); },
      [](TObject* List, std::int64_t Index, const TValue& Item) {
        static_cast<TList<E>*>(List)->Insert(static_cast<std::int32_t>(Index), Item.AsType<E>());
      },
      [](TObject* List, std::int64_t Index, const TValue& Item) {
        static_cast<TList<E>*>(List)->SetItem(static_cast<std::int32_t>(Index), Item.AsType<E>());
      },
      OwnsObjectsOf<L>(),
      SetOwnsObjectsOf<L>()};
  TRttiBuild::SetList(*Type, &TypeInfoFn<E>, &Ops);
  return AddType(std::move(Type), &typeid(L), false);
}

template <class T>
struct TTypeInfoProvider<TList<T>> {
  static PTypeInfo Get() noexcept {
    static const PTypeInfo Type =
        CreateListType<TList<T>, T, TObject>("Sys.Collections.TList", Sys::TypeInfo<T>(), typeid(T));
    return Type;
  }
};

template <class T>
struct TTypeInfoProvider<TObjectList<T>> {
  static PTypeInfo Get() noexcept {
    static const PTypeInfo Type =
        CreateListType<TObjectList<T>, T*, TList<T*>>("Sys.Collections.TObjectList", Sys::TypeInfo<T>(), typeid(T));
    return Type;
  }
};

}  // namespace Detail
}  // namespace Sys
