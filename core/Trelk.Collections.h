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

class IDictionary;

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

}  // namespace Trelk
