/*
 * Checks when two id values count as the same entity, how the identity map finds, orders and frees
 * its entries, and how a snapshot keeps a row's column values. The map is searched in two ways, by
 * object and by class plus TIdKey, and both must agree after growth and removals. It owns an
 * object only where a test puts it into the entry's Owned pointer. The sample classes have to be
 * registered before their type information is used, which RegisterSample does once for all tests.
 */
#include "orm/core/Corvane.IdentityMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orm/core/Corvane.Mapping.Explorer.h"
#include "platform/Sys.Guid.h"

using namespace Corvane;

namespace IdentityMapSample {

// Records its destruction, and whether the map still found anything at that moment.
class TTracked : public Sys::TObject {
  SYS_CLASS(TTracked)
 public:
  TTracked() = default;
  TTracked(std::vector<int>* ALog, const TIdentityMap* AMap, int AName) : Log(ALog), Map(AMap), Name(AName) {}
  ~TTracked() override {
    // A default-made object has no log, and then no map either, so this must come before the
    // Map->Count() call.
    if (Log == nullptr) return;
    Log->push_back(Name);
    if (Map->Count() != 0) Log->push_back(-1);  // a destructor must find no entries left
  }
  std::vector<int>* Log = nullptr;
  const TIdentityMap* Map = nullptr;
  int Name = 0;
};

class TRow : public Sys::TObject {
  SYS_CLASS(TRow)
 public:
  std::int32_t FId = 0;
  bool FFlag = false;
  std::int16_t FSmall = 0;
  double FAmount = 0;
  Sys::TDateTime FWhen;
  std::string FText;
};

}  // namespace IdentityMapSample

namespace {

using namespace IdentityMapSample;

// The static's initializer does the work, so the classes are registered on the first call and
// later calls do nothing.
void RegisterSample() {
  static const bool Registered = [] {
    Sys::RegisterClass<TTracked>("IdentityMapSample.TTracked");
    Sys::RegisterClass<TRow>("IdentityMapSample.TRow")
        .Field<&TRow::FId>("FId")
        .Field<&TRow::FFlag>("FFlag")
        .Field<&TRow::FSmall>("FSmall")
        .Field<&TRow::FAmount>("FAmount")
        .Field<&TRow::FWhen>("FWhen")
        .Field<&TRow::FText>("FText");
    return true;
  }();
  (void)Registered;
}

// N is 0 or 1, an index into the table below.
Sys::TClass Hierarchy(int N) {
  // Any distinct classes do; the map compares them only.
  RegisterSample();
  static const Sys::TClass Classes[] = {static_cast<Sys::TClass>(Sys::TypeInfo<TTracked>()),
                                        static_cast<Sys::TClass>(Sys::TypeInfo<TRow>())};
  return Classes[N];
}

TEST(IdKey, IdsThatNameTheSameEntityMeet) {
  const Sys::TGUID Guid = Sys::TGUID::NewGuid();
  const std::string Braced = Guid.ToString();
  // Drops the braces: the 36 characters from index 1 are the digits and hyphens.
  std::string Bare = Braced.substr(1, 36);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& C : Bare) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  struct TCase {
    const char* Why;
    Sys::Variant A, B;
    bool Same;
  };
  const TCase Cases[] = {
      {"integer widths", Sys::Variant(std::int32_t{7}), Sys::Variant(std::int64_t{7}), true},
      {"an integer and its text", Sys::Variant(7), Sys::Variant("7"), true},
      {"negative integer and its text", Sys::Variant(-12), Sys::Variant("-12"), true},
      {"leading zero is other text", Sys::Variant(7), Sys::Variant("07"), false},
      {"plus sign is other text", Sys::Variant(7), Sys::Variant("+7"), false},
      {"minus zero is other text", Sys::Variant(0), Sys::Variant("-0"), false},
      {"beyond 64 bits stays text", Sys::Variant("99999999999999999999"), Sys::Variant("99999999999999999999"), true},
      {"different integers", Sys::Variant(7), Sys::Variant(8), false},
      {"texts", Sys::Variant("a"), Sys::Variant("a"), true},
      {"texts differ by case", Sys::Variant("a"), Sys::Variant("A"), false},
      {"GUID braced upper and bare lower", Sys::Variant(Braced), Sys::Variant(Bare), true},
      {"composite ids part by part", Sys::VarArrayOf({Sys::Variant(1), Sys::Variant("x")}),
       Sys::VarArrayOf({Sys::Variant("1"), Sys::Variant("x")}), true},
      {"composite parts do not run together", Sys::VarArrayOf({Sys::Variant("1"), Sys::Variant("2")}),
       Sys::VarArrayOf({Sys::Variant("12"), Sys::Variant("")}), false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TIdKey A = TIdKey::Of(C.A), B = TIdKey::Of(C.B);
    EXPECT_EQ(A == B, C.Same);
    // Equal keys must hash alike or a lookup would miss them. Different keys may share a hash, so
    // nothing is asked of them.
    if (C.Same) {
      EXPECT_EQ(A.Hash(), B.Hash());
    }
  }
}

// Thousands of entries force the tables to grow and removals to shift long probe runs.
TEST(IdentityMap, FindsEveryEntryThroughGrowthAndRemovals) {
  constexpr int Count = 5000;
  TIdentityMap Map;
  std::vector<TTracked*> Objects;
  for (int I = 0; I < Count; ++I) {
    auto* Object = new TTracked;
    Objects.push_back(Object);
    // Neighbours share an id but not a class: objects 6 and 7 both get id 3, with classes 0 and 1.
    // They stay apart only if the class takes part in the lookup.
    Map.Add(Object, Hierarchy(I % 2), TIdKey::Of(Sys::Variant(I / 2))).Owned.reset(Object);
  }
  ASSERT_EQ(Map.Count(), std::size_t{Count});
  // Takes out objects 0, 3, 6 and so on, 1667 of the 5000.
  for (int I = 0; I < Count; I += 3) {
    std::unique_ptr<Sys::TObject> Owned = Map.Remove(*Map.Find(Objects[I]));
    EXPECT_EQ(Owned.get(), Objects[I]);  // handed back, freed here
  }
  for (int I = 0; I < Count; ++I) {
    const bool Removed = I % 3 == 0;
    // The object may be freed by now, so the test uses its address only as a value to look up and
    // does not read through it.
    const TIdentityEntry* ByObject = Map.Find(Objects[I]);
    const TIdentityEntry* ByKey = Map.Find(Hierarchy(I % 2), TIdKey::Of(Sys::Variant(I / 2)));
    if (Removed) {
      EXPECT_EQ(ByObject, nullptr) << I;
      EXPECT_EQ(ByKey, nullptr) << I;
    } else {
      ASSERT_NE(ByObject, nullptr) << I;
      EXPECT_EQ(ByObject->Object, Objects[I]);
      EXPECT_EQ(ByKey, ByObject) << I;
    }
  }
  // The order of adding survives removals.
  std::vector<Sys::TObject*> Expected;
  for (int I = 0; I < Count; ++I)
    if (I % 3 != 0) Expected.push_back(Objects[I]);
  EXPECT_EQ(Map.Objects(), Expected);
  // New entries take the removed ones' places first, then fresh ones; none is handed out
  // twice.
  for (int I = 0; I < Count; ++I) {
    auto* Object = new TTracked;
    Expected.push_back(Object);
    // The new ids start at 5000, clear of the ids 0 to 2499 given out above.
    Map.Add(Object, Hierarchy(0), TIdKey::Of(Sys::Variant(Count + I))).Owned.reset(Object);
  }
  EXPECT_EQ(Map.Objects(), Expected);
  for (int I = 0; I < Count; ++I) {
    const TIdentityEntry* Entry = Map.Find(Hierarchy(0), TIdKey::Of(Sys::Variant(Count + I)));
    ASSERT_NE(Entry, nullptr) << I;
    EXPECT_EQ(Entry->Object, Expected[Expected.size() - Count + I]);
  }
}

TEST(IdentityMap, ALaterEntryWithTheSameKeyTakesItOver) {
  TIdentityMap Map;
  // Both live on the stack, so Owned is left empty and the map merely refers to them.
  TTracked First, Second;
  const TIdKey Key = TIdKey::Of(Sys::Variant(1));
  Map.Add(&First, Hierarchy(0), Key);
  Map.Add(&Second, Hierarchy(0), Key);
  // First's entry is still in the map and can be found by object; the key alone has moved on to
  // Second.
  EXPECT_EQ(Map.Find(Hierarchy(0), Key)->Object, &Second);
  EXPECT_EQ(Map.Find(Hierarchy(1), Key), nullptr);  // hierarchies keep apart
  // Taking out the one the key no longer finds leaves the key alone.
  EXPECT_EQ(Map.Remove(*Map.Find(&First)), nullptr);
  EXPECT_EQ(Map.Find(Hierarchy(0), Key)->Object, &Second);
  (void)Map.Remove(*Map.Find(&Second));
  EXPECT_EQ(Map.Find(Hierarchy(0), Key), nullptr);
  EXPECT_EQ(Map.Count(), 0u);
}

TEST(IdentityMap, ClearFreesOwnedObjectsLastAddedFirstWithNothingLeftToFind) {
  std::vector<int> Log;
  TTracked Tracked;  // only tracked: the map must not free it
  {
    TIdentityMap Map;
    // Set by hand because the map is created after Tracked, in the inner scope.
    Tracked.Log = &Log;
    Tracked.Map = &Map;
    Tracked.Name = 99;
    for (int I = 1; I <= 3; ++I) {
      auto* Object = new TTracked(&Log, &Map, I);
      Map.Add(Object, Hierarchy(0), TIdKey::Of(Sys::Variant(I))).Owned.reset(Object);
    }
    // Owned stays empty here, so a wrong free would show as 99 in the log.
    Map.Add(&Tracked, Hierarchy(1), TIdKey::Of(Sys::Variant(1)));
    Map.Clear();
    // Owned objects go in reverse order of adding. With no -1 in the log, each destructor found
    // the map already empty.
    EXPECT_EQ(Log, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(Map.Find(Hierarchy(0), TIdKey::Of(Sys::Variant(1))), nullptr);
    // Entries are reused after a clear.
    auto* Again = new TTracked(&Log, &Map, 4);
    Map.Add(Again, Hierarchy(0), TIdKey::Of(Sys::Variant(1))).Owned.reset(Again);
    EXPECT_EQ(Map.Find(Hierarchy(0), TIdKey::Of(Sys::Variant(1)))->Object, Again);
    // Forgets 3, 2, 1, so that the log shows just what the map's own destructor frees.
    Log.clear();
  }  // frees what it owns only
  EXPECT_EQ(Log, (std::vector<int>{4}));
  // Tracked dies at the end of the test, when Map is already gone. A null Log makes its destructor
  // return before it follows the dangling pointer.
  Tracked.Log = nullptr;
}

class SnapshotLayoutTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterSample(); }
};

// Field bytes read back as the values GetMemberDbValue gives, in column order, with the
// columns kept as Variants in their places.
TEST_F(SnapshotLayoutTest, KeepsFieldBytesAndOtherValuesInColumnOrder) {
  // Fields below points into this vector, so it must be complete first: growing it later could
  // move its elements.
  std::vector<TRttiOptimization> Members;
  for (const auto& Field : static_cast<Sys::TClass>(Sys::TypeInfo<TRow>())->GetDeclaredFields())
    Members.emplace_back(*Field);
  ASSERT_EQ(Members.size(), 6u);
  // Columns: FId, a column kept as a Variant, then the other fields, then another Variant.
  std::vector<const TRttiOptimization*> Fields{&Members[0], nullptr};
  for (std::size_t I = 1; I < Members.size(); ++I) Fields.push_back(&Members[I]);
  Fields.push_back(nullptr);
  // A null entry stands for a column without a field, whose value comes from the function given to
  // Take. Of the eight columns, numbered 0 to 7, these are 1 and 7.
  const TSnapshotLayout Layout(Fields);

  TRow Row;
  Row.FId = -5;
  Row.FFlag = true;
  Row.FSmall = -300;
  Row.FAmount = 0.1;
  Row.FWhen = Sys::TDateTime(46000.25);
  Row.FText = std::string(300, 'x') + "\xC3\xA9";  // long, non-ASCII
  // The function gets the column's index, so column 1 holds 100 and column 7 holds 700.
  TSnapshot Snapshot = Layout.Take(&Row, [](std::size_t I) { return Sys::Variant(static_cast<int>(I) * 100); });
  ASSERT_TRUE(Snapshot.IsTaken());
  EXPECT_FALSE(TSnapshot().IsTaken());
  EXPECT_TRUE(Layout.Values(TSnapshot()).empty());

  Row.FText = "changed afterwards";  // the snapshot keeps its own copy
  // Rebuilds the row as it was when the snapshot was taken, which gives expected values that do
  // not come from the snapshot itself.
  TRow Original = Row;
  Original.FText = std::string(300, 'x') + "\xC3\xA9";
  const std::vector<Sys::Variant> Values = Layout.Values(Snapshot);
  ASSERT_EQ(Values.size(), Fields.size());
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    SCOPED_TRACE(I);
    const Sys::Variant Expected = Fields[I] != nullptr
                                      ? TMappingExplorer::Default().GetMemberDbValue(&Original, *Fields[I])
                                      : Sys::Variant(static_cast<int>(I) * 100);
    // The type is checked on its own, so that a match does not rest on how == treats values of
    // different types.
    EXPECT_EQ(Values[I].VarType(), Expected.VarType());
    EXPECT_TRUE(Values[I] == Expected) << Sys::VarToStr(Values[I]) << " vs " << Sys::VarToStr(Expected);
  }
  // Only the Variant columns are reachable for change, and a change sticks.
  EXPECT_EQ(Layout.OtherValue(Snapshot, 0), nullptr);
  ASSERT_NE(Layout.OtherValue(Snapshot, 7), nullptr);
  *Layout.OtherValue(Snapshot, 7) = Sys::Variant("blob read");
  EXPECT_TRUE(Layout.Values(Snapshot)[7] == Sys::Variant("blob read"));
  // The other Variant column keeps its 100, so the change reached column 7 alone.
  EXPECT_TRUE(Layout.Values(Snapshot)[1] == Sys::Variant(100));
}

}  // namespace
