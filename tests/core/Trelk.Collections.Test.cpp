/*
 * Checks the ordered dictionary, its owning variant, the identity set, and the adapters that reach
 * lists and dictionaries through tagged values. Ownership is observed through objects that write
 * their name into a set when destroyed, so a test reads that set after a step to see what was
 * freed. The list adapter tests rely on runtime class information and therefore start by calling a
 * registration function that does its work once.
 */
#include "core/Trelk.Collections.h"

#include <gtest/gtest.h>

#include "platform/Sys.Collections.h"
#include "platform/Sys.Text.h"

#include <set>
#include <string>
#include <vector>

namespace {

using Trelk::TDictionaryOwnership;
using Trelk::TDictionaryOwnerships;
using Trelk::TOrderedDictionary;
using Trelk::TOrderedObjectDictionary;

// Iterates instead of calling GetKey, so each comparison also covers the order of enumeration.
template <class K, class V>
std::vector<K> KeysOf(const TOrderedDictionary<K, V>& D) {
  std::vector<K> Keys;
  for (const auto& Pair : D) Keys.push_back(Pair.Key);
  return Keys;
}

// An object that records its own destruction, so tests can see what a container freed.
struct TTracked {
  explicit TTracked(std::set<std::string>& Freed, std::string Name) : FFreed(Freed), FName(std::move(Name)) {}
  ~TTracked() { FFreed.insert(FName); }
  // Held by reference: the set must outlive each tracked object, so tests declare it before the
  // container whose destructor may still write to it.
  std::set<std::string>& FFreed;
  std::string FName;
};

TEST(OrderedDictionary, KeepsInsertionOrderAndPositionOnReplace) {
  TOrderedDictionary<std::string, int> D;
  D.Add("b", 1);
  D.Add("a", 2);
  D.Add("c", 3);
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(D.GetKey(1), "a");
  EXPECT_EQ(D.GetValue(2), 3);

  D.Add("b", 10);  // replacing keeps b first
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(D.GetItems("b"), 10);
  EXPECT_EQ(D.Count(), 3);

  D.Sort();
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"a", "b", "c"}));
  // Descending by value: b=10, c=3, a=2.
  D.Sort([](const auto& X, const auto& Y) { return X.Value > Y.Value; });
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(OrderedDictionary, DefaultComparerIsCaseSensitiveAndSortIsOrdinal) {
  TOrderedDictionary<std::string, int> D;
  D.Add("a", 1);
  D.Add("A", 2);
  D.Add("B", 3);
  EXPECT_EQ(D.Count(), 3);
  // Ordinal order goes by character code: "A" is 65, "B" 66 and "a" 97, so both capitals come
  // first.
  D.Sort();
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"A", "B", "a"}));

  // With a comparer that ignores case, "Name" and "NAME" are one key, and the second Add replaces
  // the first pair.
  TOrderedDictionary<std::string, int> Folded(Sys::TTextEqual{});
  Folded.Add("Name", 1);
  Folded.Add("NAME", 2);
  EXPECT_EQ(Folded.Count(), 1);
  EXPECT_EQ(Folded.GetKey(0), "NAME");  // the replacing pair brings its own key
}

TEST(OrderedDictionary, AbsentKeys) {
  TOrderedDictionary<std::string, std::string*> D;
  std::string Value = "v";
  D.Add("k", &Value);

  // Starts non-null so that the check for nullptr proves a miss resets the output, not merely
  // leaves it alone.
  std::string* Found = &Value;
  EXPECT_FALSE(D.TryGetValue("x", Found));
  EXPECT_EQ(Found, nullptr);
  EXPECT_FALSE(D.ContainsKey("x"));
  // Extracting an absent key does not throw, unlike Remove below: it returns the key asked for
  // with a default value.
  auto Pair = D.ExtractPair("x");
  EXPECT_EQ(Pair.Key, "x");
  EXPECT_EQ(Pair.Value, nullptr);
  EXPECT_EQ(D.Count(), 1);

  EXPECT_THROW(D.Remove("x"), Sys::EArgumentOutOfRangeException);
  EXPECT_THROW((void)D.GetItems("x"), Sys::EArgumentOutOfRangeException);
  // With one entry, index 1 is the first past the end and -1 lies before the start; both bounds
  // are checked.
  EXPECT_THROW((void)D.GetKey(1), Sys::EArgumentOutOfRangeException);
  EXPECT_THROW((void)D.GetValue(-1), Sys::EArgumentOutOfRangeException);
  EXPECT_EQ(D.Count(), 1);
}

TEST(OrderedObjectDictionary, FreesOwnedValuesOnRemovalOnly) {
  std::set<std::string> Freed;
  {
    TOrderedObjectDictionary<std::string, TTracked*> D;
    EXPECT_EQ(D.Ownerships(), TDictionaryOwnerships{TDictionaryOwnership::doOwnsValues});
    D.Add("a", new TTracked(Freed, "a1"));
    // The two values have different names under one key, so the set shows which of them was freed.
    D.Add("a", new TTracked(Freed, "a2"));
    EXPECT_EQ(Freed, (std::set<std::string>{"a1"})) << "replaced value is freed";

    D.Add("b", new TTracked(Freed, "b"));
    D.Remove("b");
    EXPECT_TRUE(Freed.contains("b"));

    D.Add("c", new TTracked(Freed, "c"));
    // Extraction passes ownership to the caller, hence the delete below. The entry has left the
    // dictionary by then, so Clear does not free it a second time.
    auto Pair = D.ExtractPair("c");
    EXPECT_FALSE(Freed.contains("c")) << "extracted value is handed back alive";
    delete Pair.Value;

    D.Add("d", new TTracked(Freed, "d"));
    D.Clear();
    EXPECT_TRUE(Freed.contains("a2"));
    EXPECT_TRUE(Freed.contains("d"));

    // Still stored when the block ends, so only the dictionary's destructor can free it.
    D.Add("e", new TTracked(Freed, "e"));
  }
  EXPECT_TRUE(Freed.contains("e")) << "destruction frees the rest";
}

TEST(OrderedObjectDictionary, StoringTheSameObjectAgainKeepsItAlive) {
  std::set<std::string> Freed;
  TOrderedObjectDictionary<TTracked*, TTracked*> D(
      {TDictionaryOwnership::doOwnsKeys, TDictionaryOwnership::doOwnsValues});
  auto* Key = new TTracked(Freed, "key");
  auto* Value = new TTracked(Freed, "value");
  D.Add(Key, Value);
  // Both pointers are the ones already held. If replacing freed the old pair regardless, the
  // dictionary would be left with dangling pointers.
  D.Add(Key, Value);
  EXPECT_TRUE(Freed.empty());
  EXPECT_EQ(D.GetItems(Key)->FName, "value");  // still a live object under ASan

  auto* Other = new TTracked(Freed, "other");
  // Only the value pointer differs now, so ownership is settled for key and value separately: the
  // old value is freed and the key is not.
  D.Add(Key, Other);
  EXPECT_EQ(Freed, (std::set<std::string>{"value"})) << "the old value goes, the kept key stays";
  D.Clear();
  EXPECT_EQ(Freed, (std::set<std::string>{"value", "key", "other"}));
}

TEST(OrderedObjectDictionary, OwningAPlainValueIsRefused) {
  using TStrings = TOrderedObjectDictionary<std::string, int>;
  // An int cannot be freed, so asking for ownership of the values fails in the constructor; the
  // same type with no ownerships can be built.
  EXPECT_THROW(TStrings({TDictionaryOwnership::doOwnsValues}), Sys::EAssertionFailed);
  EXPECT_NO_THROW(TStrings(TDictionaryOwnerships{}));
}

TEST(HashSet, IdentityMembership) {
  Trelk::THashSet<const std::string*> Set;
  const std::string A = "x", B = "x";
  Set.Add(&A);
  // Adding a member again neither throws nor stores it twice.
  Set.Add(&A);
  EXPECT_EQ(Set.Count(), 1);
  EXPECT_TRUE(Set.Contains(&A));
  EXPECT_FALSE(Set.Contains(&B)) << "equal text, other object";
  // Removing a pointer that is not in the set is no error and leaves A in place.
  Set.Remove(&B);
  EXPECT_EQ(Set.Count(), 1);
  Set.Remove(&A);
  EXPECT_FALSE(Set.Contains(&A));
}

// ---- Adapters ----

class TThing : public Sys::TObject {
 public:
  std::string FName;
};
class TThingList : public Sys::TObjectList<TThing> {};
class TThingListChild : public TThingList {};
// Its list is first used before it is registered, as a model that names the list type of
// a member before the member's class does.
class TLateThing : public Sys::TObject {};

void RegisterThings() {
  // The initialiser of a local static runs once per process, so each test can call this without
  // registering the classes again.
  static const bool Done = [] {
    (void)Sys::TypeInfo<Sys::TObjectList<TLateThing>>();
    Sys::RegisterClass<TLateThing>("CollectionsTest.TLateThing");
    Sys::RegisterClass<TThing>("CollectionsTest.TThing");
    Sys::RegisterClass<TThingList, Sys::TObjectList<TThing>>("CollectionsTest.TThingList");
    Sys::RegisterClass<TThingListChild, TThingList>("CollectionsTest.TThingListChild");
    return true;
  }();
  (void)Done;
}

Sys::TClass ClassOf(Sys::PTypeInfo Type) { return Type->AsInstance(); }

TEST(ListAdapters, RecognisingLists) {
  RegisterThings();
  // ValueList and ObjectList hold the expected answers. They differ for integers, which are values
  // but not objects, and for TThingListChild: recognition as a value list reaches two levels below
  // the list class, recognition as an object list only one.
  const struct {
    const char* Why;
    Sys::TClass Class;
    bool ValueList, ObjectList;
  } Cases[] = {
      {"nil", nullptr, false, false},
      {"list of objects", ClassOf(Sys::TypeInfo<Sys::TList<TThing*>>()), true, true},
      {"owning list", ClassOf(Sys::TypeInfo<Sys::TObjectList<TThing>>()), true, true},
      {"list of integers", ClassOf(Sys::TypeInfo<Sys::TList<std::int32_t>>()), true, false},
      {"derived from a list", ClassOf(Sys::TypeInfo<TThingList>()), true, true},
      {"two levels below", ClassOf(Sys::TypeInfo<TThingListChild>()), true, false},
      {"made before its item class", ClassOf(Sys::TypeInfo<Sys::TObjectList<TLateThing>>()), true, true},
      {"plain class", ClassOf(Sys::TypeInfo<TThing>()), false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Trelk::IsValueList(C.Class), C.ValueList);
    EXPECT_EQ(Trelk::IsObjectList(C.Class), C.ObjectList);
  }
  EXPECT_EQ(Trelk::ValueListType(ClassOf(Sys::TypeInfo<Sys::TList<std::int32_t>>())), Sys::TypeInfo<std::int32_t>());
  EXPECT_EQ(Trelk::ValueListType(ClassOf(Sys::TypeInfo<TThing>())), nullptr);
  // The list's type information was created before TLateThing was registered, and the item type is
  // still found.
  EXPECT_EQ(Trelk::ValueListType(ClassOf(Sys::TypeInfo<Sys::TObjectList<TLateThing>>())), Sys::TypeInfo<TLateThing>());
}

TEST(ListAdapters, ObjectListWrapperForwardsToTheList) {
  RegisterThings();
  Sys::TObjectList<TThing> Owning;
  auto* A = new TThing;
  auto* B = new TThing;
  auto* C = new TThing;
  auto List = Trelk::AsObjectList(Owning);
  // The three calls give the order B, A, C, which puts C at index 2.
  List->Add(A);
  List->Insert(0, B);
  List->Add(C);
  EXPECT_EQ(List->Count(), 3);
  EXPECT_EQ(List->Item(0), B);
  EXPECT_EQ(List->IndexOf(C), 2);
  EXPECT_EQ(List->IndexOf(nullptr), -1);
  EXPECT_TRUE(List->OwnsObjects());
  // Replacing and deleting through the wrapper follow the list's ownership, so C and B are gone
  // afterwards and must not be used. A and the new object remain, and the list frees them at the
  // end.
  List->SetItem(2, new TThing);  // frees C
  List->Delete(0);               // frees B
  EXPECT_EQ(List->Count(), 2);
  EXPECT_EQ(List->Item(0), A);
  EXPECT_THROW((void)List->Item(5), Sys::EArgumentOutOfRangeException);

  Sys::TList<TThing*> Borrowing;
  EXPECT_FALSE(Trelk::AsObjectList(Borrowing)->OwnsObjects());
  // Ownership belongs to the instance, not the class: the same list type built with false reports
  // none.
  Sys::TObjectList<TThing> NotOwning(false);
  EXPECT_FALSE(Trelk::AsObjectList(NotOwning)->OwnsObjects());
}

TEST(ListAdapters, ValueListWrapper) {
  RegisterThings();
  Sys::TList<std::int32_t> Numbers;
  auto List = Trelk::AsValueList(Numbers);
  ASSERT_NE(List, nullptr);
  List->Add(Sys::TValue::From(4));
  List->Add(Sys::TValue::From(5));
  EXPECT_EQ(List->Count(), 2);
  EXPECT_EQ(List->GetItem(1).AsInteger(), 5);
  EXPECT_FALSE(List->OwnsValues());
  // The item type is an integer, so a text is refused by the conversion instead of being stored.
  EXPECT_THROW(List->Add(Sys::TValue::From("six")), Sys::EInvalidCast);
  // Clearing through the wrapper empties Numbers itself, as the wrapper holds no items of its own.
  List->Clear();
  EXPECT_EQ(Numbers.Count(), 0);

  TThingList Things;
  EXPECT_TRUE(Trelk::AsValueList(Things)->OwnsValues()) << "inherited from the owning list";
  TThing Plain;
  // For an object that is no list, AsValueList answers with null, while constructing the wrapper
  // directly throws. Callers that cannot be sure of the class need the first form.
  EXPECT_EQ(Trelk::AsValueList(Plain), nullptr);
  try {
    Trelk::TValueListWrapper Wrapper(Plain);
    ADD_FAILURE();
  } catch (const Sys::EAssertionFailed& E) {
    EXPECT_STREQ(E.what(), "Add method not found");
  }
}

TEST(DictionaryAdapter, TaggedValuesInDictionaryOrder) {
  TOrderedDictionary<std::string, std::int32_t> D;
  auto Adapter = D.AsDictionary();
  Adapter->Add(Sys::TValue::From("b"), Sys::TValue::From(1));
  Adapter->AddOrSetValue(Sys::TValue::From("a"), Sys::TValue::From(2));
  // Setting an existing key keeps its position, so the order stays b, a although b was written
  // last.
  Adapter->SetItem(Sys::TValue::From("b"), Sys::TValue::From(3));
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Adapter->GetItem(Sys::TValue::From("b")).AsInteger(), 3);
  EXPECT_TRUE(Adapter->ContainsKey(Sys::TValue::From("a")));

  // Starts at 9, so reading 0 afterwards proves that a miss stores the default of the value type.
  Sys::TValue Found = Sys::TValue::From(9);
  EXPECT_FALSE(Adapter->TryGetValue(Sys::TValue::From("zz"), Found));
  EXPECT_EQ(Found.AsInteger(), 0);
  // An integer is no text key, and in the next call a text is no integer value. The second case
  // matters for the count below: the valid key "c" must not be left behind.
  EXPECT_THROW(Adapter->Add(Sys::TValue::From(1), Sys::TValue::From(1)), Sys::EInvalidCast);
  EXPECT_THROW(Adapter->Add(Sys::TValue::From("c"), Sys::TValue::From("x")), Sys::EInvalidCast);
  EXPECT_EQ(D.Count(), 2) << "a failed conversion changes nothing";
  EXPECT_THROW((void)Adapter->GetItem(Sys::TValue::From("zz")), Sys::EArgumentOutOfRangeException);

  std::vector<std::string> Seen;
  // The enumerator starts before the first pair, so MoveNext has to succeed before Current is
  // read.
  for (auto E = Adapter->GetEnumerator(); E->MoveNext();)
    Seen.push_back(E->Current().Key.AsString() + "=" + E->Current().Value.ToString());
  EXPECT_EQ(Seen, (std::vector<std::string>{"b=3", "a=2"}));

  EXPECT_TRUE(Adapter->GetOwnerships().IsEmpty());
  TOrderedObjectDictionary<std::string, TThing*> Owning;
  EXPECT_EQ(Owning.AsDictionary()->GetOwnerships(), TDictionaryOwnerships{TDictionaryOwnership::doOwnsValues});
  Adapter->Remove(Sys::TValue::From("b"));
  Adapter->Clear();
  EXPECT_EQ(D.Count(), 0);
}

}  // namespace
