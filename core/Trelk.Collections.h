// The core library's own containers: insertion-ordered dictionaries with linear key search,
// a hash set, and the adapters through which code that knows a list or dictionary only at
// run time reads and fills it with tagged values. The JSON tree (Trelk.Json.Classes) and the
// schema and REST layers build on them; run-time type lookups live in Trelk.Rtti.Utils.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Value.h"

namespace Trelk {

// What happened to an entry; the container reports every change with one of these.
enum class TCollectionNotification : std::uint8_t { cnAdded, cnRemoved, cnExtracted };

enum class TDictionaryOwnership : std::uint8_t { doOwnsKeys, doOwnsValues };

// A set of TDictionaryOwnership flags.
class TDictionaryOwnerships {
 public:
  constexpr TDictionaryOwnerships() noexcept = default;
  constexpr TDictionaryOwnerships(std::initializer_list<TDictionaryOwnership> Flags) noexcept {
    for (auto Flag : Flags) FBits |= Bit(Flag);
  }
  [[nodiscard]] constexpr bool Contains(TDictionaryOwnership Flag) const noexcept { return (FBits & Bit(Flag)) != 0; }
  [[nodiscard]] constexpr bool IsEmpty() const noexcept { return FBits == 0; }
  friend constexpr bool operator==(TDictionaryOwnerships, TDictionaryOwnerships) noexcept = default;

 private:
  static constexpr std::uint8_t Bit(TDictionaryOwnership Flag) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(Flag));
  }
  std::uint8_t FBits = 0;
};

template <class K, class V>
struct TPair {
  K Key;
  V Value;
};

namespace Detail {
[[noreturn]] void RaiseArgumentOutOfRange();
}  // namespace Detail

// ---- Interfaces over lists and dictionaries known only at run time ----

class IReadOnlyObjectList {
 public:
  virtual ~IReadOnlyObjectList() = default;
  [[nodiscard]] virtual std::int32_t Count() const = 0;
  [[nodiscard]] virtual Sys::TObject* Item(std::int32_t Index) const = 0;
  // Index of the first element that is Obj, or -1.
  [[nodiscard]] virtual std::int32_t IndexOf(const Sys::TObject* Obj) const = 0;
};

class IObjectList : public IReadOnlyObjectList {
 public:
  virtual void Delete(std::int32_t Index) = 0;
  virtual void SetItem(std::int32_t Index, Sys::TObject* Obj) = 0;
  virtual void Clear() = 0;
  virtual void Add(Sys::TObject* Obj) = 0;
  virtual void Insert(std::int32_t Index, Sys::TObject* Obj) = 0;
  [[nodiscard]] virtual bool OwnsObjects() const = 0;
};

class IValueList {
 public:
  virtual ~IValueList() = default;
  [[nodiscard]] virtual std::int32_t Count() const = 0;
  [[nodiscard]] virtual Sys::TValue GetItem(std::int32_t Index) const = 0;
  virtual void Clear() = 0;
  virtual void Add(const Sys::TValue& Value) = 0;
  [[nodiscard]] virtual bool OwnsValues() const = 0;
};

// Enumerates key/value pairs of tagged values in the dictionary's order. Call MoveNext
// before the first Current.
class IDictionaryEnumerator {
 public:
  virtual ~IDictionaryEnumerator() = default;
  [[nodiscard]] virtual bool MoveNext() = 0;
  [[nodiscard]] virtual TPair<Sys::TValue, Sys::TValue> Current() const = 0;
};

// A dictionary seen through tagged values. Conversions of keys and values to the
// dictionary's own types raise Sys::EInvalidCast for a value of another type.
class IDictionary {
 public:
  virtual ~IDictionary() = default;
  virtual void Add(const Sys::TValue& Key, const Sys::TValue& Value) = 0;
  virtual void AddOrSetValue(const Sys::TValue& Key, const Sys::TValue& Value) = 0;
  virtual void Clear() = 0;
  [[nodiscard]] virtual bool ContainsKey(const Sys::TValue& Key) const = 0;
  [[nodiscard]] virtual Sys::TValue GetItem(const Sys::TValue& Key) const = 0;
  virtual void SetItem(const Sys::TValue& Key, const Sys::TValue& Value) = 0;
  virtual void Remove(const Sys::TValue& Key) = 0;
  [[nodiscard]] virtual bool TryGetValue(const Sys::TValue& Key, Sys::TValue& Value) const = 0;
  // A new enumerator; the caller owns it.
  [[nodiscard]] virtual std::unique_ptr<IDictionaryEnumerator> GetEnumerator() const = 0;
  [[nodiscard]] virtual TDictionaryOwnerships GetOwnerships() const = 0;
};

// A dictionary that keeps its entries in insertion order and finds keys by a linear scan
// with an equality comparer: meant for small maps whose order is visible (schema
// definitions, custom data). Replacing the value of a key keeps its position.
// Not thread-safe. Owns its pair list; values are held as given (see
// TOrderedObjectDictionary for ownership of pointed-to objects).
template <class K, class V>
class TOrderedDictionary {
 public:
  using TPairType = TPair<K, V>;
  using TEqualityComparer = std::function<bool(const K&, const K&)>;
  using TConstIterator = typename std::vector<TPairType>::const_iterator;

  TOrderedDictionary() : FComparer(std::equal_to<K>{}) {}
  explicit TOrderedDictionary(TEqualityComparer Comparer) : FComparer(std::move(Comparer)) {}
  TOrderedDictionary(const TOrderedDictionary&) = delete;
  TOrderedDictionary& operator=(const TOrderedDictionary&) = delete;
  // Clear runs here with this class's (empty) notifications; classes that free entries
  // clear in their own destructor first.
  virtual ~TOrderedDictionary() { Clear(); }

  // Adds the pair, or replaces the pair of a present key in place.
  void Add(K Key, V Value) {
    const std::int32_t Index = IndexOfKey(Key);
    if (Index < 0) {
      FItems.push_back(TPairType{std::move(Key), std::move(Value)});
      Notify(FItems.back(), TCollectionNotification::cnAdded);
      return;
    }
    TPairType Old = std::exchange(FItems[static_cast<size_t>(Index)], TPairType{std::move(Key), std::move(Value)});
    NotifyReplaced(Old, FItems[static_cast<size_t>(Index)]);
  }
  void SetItems(K Key, V Value) { Add(std::move(Key), std::move(Value)); }

  // The key must be present: an absent key raises EArgumentOutOfRangeException.
  void Remove(const K& Key) {
    const std::int32_t Index = IndexOfKey(Key);
    if (Index < 0) Detail::RaiseArgumentOutOfRange();
    TPairType Old = std::move(FItems[static_cast<size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
    Notify(Old, TCollectionNotification::cnRemoved);
  }

  // Takes the entry out without freeing anything; an absent key gives {Key, V{}}.
  [[nodiscard]] TPairType ExtractPair(const K& Key) {
    const std::int32_t Index = IndexOfKey(Key);
    if (Index < 0) return TPairType{Key, V{}};
    TPairType Pair = std::move(FItems[static_cast<size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
    Notify(Pair, TCollectionNotification::cnExtracted);
    return Pair;
  }

  void Clear() {
    std::vector<TPairType> Old = std::move(FItems);
    FItems.clear();
    for (const TPairType& Pair : Old) Notify(Pair, TCollectionNotification::cnRemoved);
  }

  [[nodiscard]] std::int32_t IndexOfKey(const K& Key) const {
    for (size_t I = 0; I < FItems.size(); ++I)
      if (FComparer(FItems[I].Key, Key)) return static_cast<std::int32_t>(I);
    return -1;
  }
  [[nodiscard]] bool ContainsKey(const K& Key) const { return IndexOfKey(Key) >= 0; }

  // True and the value when present; False and V{} otherwise.
  [[nodiscard]] bool TryGetValue(const K& Key, V& Value) const {
    const std::int32_t Index = IndexOfKey(Key);
    if (Index < 0) {
      Value = V{};
      return false;
    }
    Value = FItems[static_cast<size_t>(Index)].Value;
    return true;
  }

  // The value of a present key; an absent key raises EArgumentOutOfRangeException.
  [[nodiscard]] const V& GetItems(const K& Key) const {
    const std::int32_t Index = IndexOfKey(Key);
    if (Index < 0) Detail::RaiseArgumentOutOfRange();
    return FItems[static_cast<size_t>(Index)].Value;
  }
  [[nodiscard]] const V& GetValue(std::int32_t Index) const { return At(Index).Value; }
  [[nodiscard]] const K& GetKey(std::int32_t Index) const { return At(Index).Key; }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }

  [[nodiscard]] TConstIterator begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] TConstIterator end() const noexcept { return FItems.end(); }

  // Sorts by key with the default ordering of K (for strings: byte order of the UTF-8
  // text, which is code point order).
  void Sort() {
    std::sort(FItems.begin(), FItems.end(),
              [](const TPairType& A, const TPairType& B) { return std::less<K>{}(A.Key, B.Key); });
  }
  // Sorts with a strict "less" ordering of pairs; pairs it finds equal end in no fixed order.
  template <class TLess>
  void Sort(TLess Less) {
    std::sort(FItems.begin(), FItems.end(), Less);
  }

  // Flags of what the dictionary frees; the plain dictionary frees nothing.
  [[nodiscard]] virtual TDictionaryOwnerships Ownerships() const noexcept { return {}; }

  // This dictionary seen through tagged values (defined with the adapter below). Each call
  // makes a new adapter, which must not outlive the dictionary.
  [[nodiscard]] std::shared_ptr<IDictionary> AsDictionary();

 protected:
  virtual void KeyNotify(const K& /*Key*/, TCollectionNotification /*Action*/) {}
  virtual void ValueNotify(const V& /*Value*/, TCollectionNotification /*Action*/) {}
  virtual void Notify(const TPairType& Pair, TCollectionNotification Action) {
    KeyNotify(Pair.Key, Action);
    ValueNotify(Pair.Value, Action);
  }
  // The pair at a position was replaced: the old pair leaves, the new one arrives.
  virtual void NotifyReplaced(const TPairType& Old, const TPairType& New) {
    Notify(Old, TCollectionNotification::cnRemoved);
    Notify(New, TCollectionNotification::cnAdded);
  }

 private:
  const TPairType& At(std::int32_t Index) const {
    if (Index < 0 || Index >= Count()) Detail::RaiseArgumentOutOfRange();
    return FItems[static_cast<size_t>(Index)];
  }

  std::vector<TPairType> FItems;  // insertion order
  TEqualityComparer FComparer;    // only the equality test is used
};

// An ordered dictionary that frees what it owns (values by default, keys on request) when
// an entry is removed, replaced or cleared, and at destruction; extracted entries are
// handed back unfreed. Owned keys and values must be pointers to heap objects.
template <class K, class V>
class TOrderedObjectDictionary : public TOrderedDictionary<K, V> {
  using TInherited = TOrderedDictionary<K, V>;

 public:
  using typename TInherited::TEqualityComparer;
  using typename TInherited::TPairType;

  TOrderedObjectDictionary() : TOrderedObjectDictionary(TDictionaryOwnerships{TDictionaryOwnership::doOwnsValues}) {}
  explicit TOrderedObjectDictionary(TDictionaryOwnerships Ownerships) : FOwnerships(Ownerships) { CheckOwnerships(); }
  TOrderedObjectDictionary(TDictionaryOwnerships Ownerships, TEqualityComparer Comparer)
      : TInherited(std::move(Comparer)), FOwnerships(Ownerships) {
    CheckOwnerships();
  }
  ~TOrderedObjectDictionary() override { this->Clear(); }

  [[nodiscard]] TDictionaryOwnerships Ownerships() const noexcept override { return FOwnerships; }

 protected:
  void KeyNotify(const K& Key, TCollectionNotification Action) override {
    TInherited::KeyNotify(Key, Action);
    if constexpr (std::is_pointer_v<K>)
      if (Action == TCollectionNotification::cnRemoved && FOwnerships.Contains(TDictionaryOwnership::doOwnsKeys))
        delete Key;
  }
  void ValueNotify(const V& Value, TCollectionNotification Action) override {
    TInherited::ValueNotify(Value, Action);
    if constexpr (std::is_pointer_v<V>)
      if (Action == TCollectionNotification::cnRemoved && FOwnerships.Contains(TDictionaryOwnership::doOwnsValues))
        delete Value;
  }
  // Storing an owned object again under its own entry must not free it while it stays
  // stored: the leaving pair is reported without the objects that remain.
  void NotifyReplaced(const TPairType& Old, const TPairType& New) override {
    TPairType Leaving = Old;
    if constexpr (std::is_pointer_v<K>)
      if (Leaving.Key == New.Key) Leaving.Key = nullptr;
    if constexpr (std::is_pointer_v<V>)
      if (Leaving.Value == New.Value) Leaving.Value = nullptr;
    TInherited::NotifyReplaced(Leaving, New);
  }

 private:
  void CheckOwnerships() const {
    Sys::Assert(std::is_pointer_v<K> || !FOwnerships.Contains(TDictionaryOwnership::doOwnsKeys),
                "Only object keys can be owned");
    Sys::Assert(std::is_pointer_v<V> || !FOwnerships.Contains(TDictionaryOwnership::doOwnsValues),
                "Only object values can be owned");
  }

  TDictionaryOwnerships FOwnerships;
};

// A set of values with constant-time membership; objects are compared by identity. Never
// owns its items. Enumeration order is the hash table's, not insertion order.
template <class T>
class THashSet {
 public:
  using TConstIterator = typename std::unordered_set<T>::const_iterator;

  THashSet() = default;
  THashSet(const THashSet&) = delete;
  THashSet& operator=(const THashSet&) = delete;

  // A second add of the same item keeps one copy.
  void Add(const T& Item) { FItems.insert(Item); }
  void Clear() noexcept { FItems.clear(); }
  [[nodiscard]] bool Contains(const T& Item) const { return FItems.contains(Item); }
  // Nothing happens when the item is absent.
  void Remove(const T& Item) { FItems.erase(Item); }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }

  [[nodiscard]] TConstIterator begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] TConstIterator end() const noexcept { return FItems.end(); }

 private:
  std::unordered_set<T> FItems;
};

// IObjectList over a registered list class whose elements are objects. Borrows the
// list, which must outlive the wrapper; the list's own rules apply (range errors, an
// owning list frees what it loses).
class TObjectListWrapper : public IObjectList {
 public:
  explicit TObjectListWrapper(Sys::TObject& AList);

  [[nodiscard]] std::int32_t Count() const override;
  [[nodiscard]] Sys::TObject* Item(std::int32_t Index) const override;
  [[nodiscard]] std::int32_t IndexOf(const Sys::TObject* Obj) const override;
  void Delete(std::int32_t Index) override;
  void SetItem(std::int32_t Index, Sys::TObject* Obj) override;
  void Clear() override;
  void Add(Sys::TObject* Obj) override;
  void Insert(std::int32_t Index, Sys::TObject* Obj) override;
  // The list's flag for a TObjectList<...> class; False for every other class.
  [[nodiscard]] bool OwnsObjects() const override;

 private:
  Sys::TObject& FList;        // borrowed
  const Sys::TListOps& FOps;  // of the list's class
};

// IValueList over any registered list class. Borrows the list. Construction over a class
// without the list operations fails an assertion ("Add method not found", "Clear method
// not found", "GetItem method not found", "Count property not found", tested in that order).
class TValueListWrapper : public IValueList {
 public:
  explicit TValueListWrapper(Sys::TObject& AList);

  [[nodiscard]] std::int32_t Count() const override;
  [[nodiscard]] Sys::TValue GetItem(std::int32_t Index) const override;
  void Clear() override;
  void Add(const Sys::TValue& Value) override;
  [[nodiscard]] bool OwnsValues() const override;

 private:
  Sys::TObject& FList;        // borrowed
  const Sys::TListOps* FOps;  // never null after construction
};

// The list operations of a list class, inherited from the nearest registered list
// ancestor; nullptr for a class that is no list.
[[nodiscard]] const Sys::TListOps* FindListOps(Sys::TClass Clazz) noexcept;
// The item type of a list class (nearest list ancestor's), or nullptr.
[[nodiscard]] const Sys::TRttiType* ListItemType(Sys::TClass Clazz) noexcept;

// Whether instances of the class (nullptr: False) can be wrapped by AsObjectList: a
// value list whose ValueListType is a class.
[[nodiscard]] bool IsObjectList(Sys::TClass Clazz);
[[nodiscard]] std::shared_ptr<IObjectList> AsObjectList(Sys::TObject& Obj);
// Whether the class (nullptr: False) is TList<...>, TObjectList<...> or derives from one.
[[nodiscard]] bool IsValueList(Sys::TClass Clazz);
// nullptr when the object's class is no value list.
[[nodiscard]] std::shared_ptr<IValueList> AsValueList(Sys::TObject& Obj);
// The single generic argument type of the class, or nullptr. A list class first used
// before its item class was registered (so named after the item's C++ name) still gives
// its item type.
[[nodiscard]] const Sys::TRttiType* ValueListType(Sys::TClass Clazz);

// IDictionary over an ordered dictionary, which it borrows and must not outlive.
template <class K, class V>
class TOrderedDictionaryAdapter : public IDictionary {
 public:
  explicit TOrderedDictionaryAdapter(TOrderedDictionary<K, V>& ADictionary) : FDictionary(ADictionary) {}

  void Add(const Sys::TValue& Key, const Sys::TValue& Value) override { SetItem(Key, Value); }
  void AddOrSetValue(const Sys::TValue& Key, const Sys::TValue& Value) override { SetItem(Key, Value); }
  void Clear() override { FDictionary.Clear(); }
  [[nodiscard]] bool ContainsKey(const Sys::TValue& Key) const override {
    return FDictionary.ContainsKey(Key.AsType<K>());
  }
  [[nodiscard]] Sys::TValue GetItem(const Sys::TValue& Key) const override {
    return Sys::TValue::From(FDictionary.GetItems(Key.AsType<K>()));
  }
  void SetItem(const Sys::TValue& Key, const Sys::TValue& Value) override {
    K TypedKey = Key.AsType<K>();  // both converted before anything changes
    V TypedValue = Value.AsType<V>();
    FDictionary.SetItems(std::move(TypedKey), std::move(TypedValue));
  }
  void Remove(const Sys::TValue& Key) override { FDictionary.Remove(Key.AsType<K>()); }
  [[nodiscard]] bool TryGetValue(const Sys::TValue& Key, Sys::TValue& Value) const override {
    V Found{};
    const bool Ok = FDictionary.TryGetValue(Key.AsType<K>(), Found);
    Value = Sys::TValue::From(Found);
    return Ok;
  }
  [[nodiscard]] std::unique_ptr<IDictionaryEnumerator> GetEnumerator() const override {
    return std::make_unique<TEnumeratorAdapter>(FDictionary);
  }
  [[nodiscard]] TDictionaryOwnerships GetOwnerships() const override { return FDictionary.Ownerships(); }

 private:
  class TEnumeratorAdapter : public IDictionaryEnumerator {
   public:
    explicit TEnumeratorAdapter(const TOrderedDictionary<K, V>& D) : FCurrent(D.begin()), FEnd(D.end()) {}
    bool MoveNext() override {
      if (FStarted && FCurrent != FEnd) ++FCurrent;
      FStarted = true;
      return FCurrent != FEnd;
    }
    TPair<Sys::TValue, Sys::TValue> Current() const override {
      return {Sys::TValue::From(FCurrent->Key), Sys::TValue::From(FCurrent->Value)};
    }

   private:
    typename TOrderedDictionary<K, V>::TConstIterator FCurrent, FEnd;
    bool FStarted = false;
  };

  TOrderedDictionary<K, V>& FDictionary;  // borrowed
};

template <class K, class V>
std::shared_ptr<IDictionary> TOrderedDictionary<K, V>::AsDictionary() {
  return std::make_shared<TOrderedDictionaryAdapter<K, V>>(*this);
}

}  // namespace Trelk
