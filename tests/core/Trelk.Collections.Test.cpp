#include "core/Trelk.Collections.h"

#include <gtest/gtest.h>

#include "platform/Sys.Text.h"

#include <set>
#include <string>
#include <vector>

namespace {

using Trelk::TDictionaryOwnership;
using Trelk::TDictionaryOwnerships;
using Trelk::TOrderedDictionary;
using Trelk::TOrderedObjectDictionary;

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
  D.Sort([](const auto& X, const auto& Y) { return X.Value > Y.Value; });
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(OrderedDictionary, DefaultComparerIsCaseSensitiveAndSortIsOrdinal) {
  TOrderedDictionary<std::string, int> D;
  D.Add("a", 1);
  D.Add("A", 2);
  D.Add("B", 3);
  EXPECT_EQ(D.Count(), 3);
  D.Sort();
  EXPECT_EQ(KeysOf(D), (std::vector<std::string>{"A", "B", "a"}));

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

  std::string* Found = &Value;
  EXPECT_FALSE(D.TryGetValue("x", Found));
  EXPECT_EQ(Found, nullptr);
  EXPECT_FALSE(D.ContainsKey("x"));
  auto Pair = D.ExtractPair("x");
  EXPECT_EQ(Pair.Key, "x");
  EXPECT_EQ(Pair.Value, nullptr);
  EXPECT_EQ(D.Count(), 1);

  EXPECT_THROW(D.Remove("x"), Sys::EArgumentOutOfRangeException);
  EXPECT_THROW((void)D.GetItems("x"), Sys::EArgumentOutOfRangeException);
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
    D.Add("a", new TTracked(Freed, "a2"));
    EXPECT_EQ(Freed, (std::set<std::string>{"a1"})) << "replaced value is freed";

    D.Add("b", new TTracked(Freed, "b"));
    D.Remove("b");
    EXPECT_TRUE(Freed.contains("b"));

    D.Add("c", new TTracked(Freed, "c"));
    auto Pair = D.ExtractPair("c");
    EXPECT_FALSE(Freed.contains("c")) << "extracted value is handed back alive";
    delete Pair.Value;

    D.Add("d", new TTracked(Freed, "d"));
    D.Clear();
    EXPECT_TRUE(Freed.contains("a2"));
    EXPECT_TRUE(Freed.contains("d"));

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
  D.Add(Key, Value);
  EXPECT_TRUE(Freed.empty());
  EXPECT_EQ(D.GetItems(Key)->FName, "value");  // still a live object under ASan

  auto* Other = new TTracked(Freed, "other");
  D.Add(Key, Other);
  EXPECT_EQ(Freed, (std::set<std::string>{"value"})) << "the old value goes, the kept key stays";
  D.Clear();
  EXPECT_EQ(Freed, (std::set<std::string>{"value", "key", "other"}));
}

TEST(OrderedObjectDictionary, OwningAPlainValueIsRefused) {
  using TStrings = TOrderedObjectDictionary<std::string, int>;
  EXPECT_THROW(TStrings({TDictionaryOwnership::doOwnsValues}), Sys::EAssertionFailed);
  EXPECT_NO_THROW(TStrings(TDictionaryOwnerships{}));
}

TEST(HashSet, IdentityMembership) {
  Trelk::THashSet<const std::string*> Set;
  const std::string A = "x", B = "x";
  Set.Add(&A);
  Set.Add(&A);
  EXPECT_EQ(Set.Count(), 1);
  EXPECT_TRUE(Set.Contains(&A));
  EXPECT_FALSE(Set.Contains(&B)) << "equal text, other object";
  Set.Remove(&B);
  EXPECT_EQ(Set.Count(), 1);
  Set.Remove(&A);
  EXPECT_FALSE(Set.Contains(&A));
}

}  // namespace
