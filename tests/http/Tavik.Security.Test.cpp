/*
 * Exercises a set of claims looked up by exact name, and the single claim that holds one value of
 * a given kind. A claim gets its value from a setter or from a JSON element, then typed getters
 * convert it or raise EInvalidCast. Claims built through the set are filled by chaining a setter
 * on the reference AddOrSet returns.
 */
#include "http/Tavik.Security.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/Trelk.Json.Classes.h"

using namespace Tavik;

TEST(TUserClaims, AddOrSetReplacesByExactName) {
  TUserClaims Claims;
  Claims.AddOrSet("sub", "first");
  TUserClaim& Second = Claims.AddOrSet("sub", "second");
  EXPECT_EQ(Claims.Count(), 1u);
  // Equal addresses prove that AddOrSet returns the stored claim itself, so a setter chained on
  // the result changes the set.
  EXPECT_EQ(&Claims["sub"], &Second);
  EXPECT_EQ(Claims["sub"].AsString(), "second");
  EXPECT_TRUE(Claims.Exists("sub"));
  EXPECT_FALSE(Claims.Exists("SUB"));
  EXPECT_EQ(Claims.Find("missing"), nullptr);
  Claims.Remove("missing");
  EXPECT_THROW((void)Claims["missing"], Sys::EListError);
  Claims.Remove("sub");
  EXPECT_EQ(Claims.Count(), 0u);

  try {
    Claims.AddOrSet("");
    FAIL() << "an empty name must be refused";
  } catch (const EEmptyClaimName& E) {
    EXPECT_STREQ(E.what(), "Claim name cannot be empty");
  }
  EXPECT_EQ(Claims.Count(), 0u);
}

TEST(TUserClaim, JsonElementsAreStoredByKind) {
  TUserClaims Claims;
  Claims.AddOrSet("b").SetJElement(std::make_unique<Trelk::TJPrimitive>(true));
  Claims.AddOrSet("i").SetJElement(std::make_unique<Trelk::TJPrimitive>(std::int32_t(3)));
  Claims.AddOrSet("d").SetJElement(std::make_unique<Trelk::TJPrimitive>(2.5));
  Claims.AddOrSet("s").SetJElement(std::make_unique<Trelk::TJPrimitive>(std::string("x")));
  Claims.AddOrSet("n").SetJElement(std::make_unique<Trelk::TJNull>());
  auto Array = std::make_unique<Trelk::TJArray>();
  Array->Add(std::int32_t(1));
  // The address is taken before the move, because Array is null afterwards; it later proves that
  // the claim keeps this very array.
  const Trelk::TJElement* Held = Array.get();
  Claims.AddOrSet("a").SetJElement(std::move(Array));

  EXPECT_EQ(std::get<bool>(Claims["b"].Data()), true);
  EXPECT_EQ(std::get<std::int64_t>(Claims["i"].Data()), 3);
  EXPECT_EQ(std::get<double>(Claims["d"].Data()), 2.5);
  EXPECT_EQ(std::get<std::string>(Claims["s"].Data()), "x");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Claims["n"].Data()));
  EXPECT_EQ(&Claims["a"].AsJson(), Held);
  std::string Names;
  for (const TUserClaim& Claim : Claims) Names += Claim.Name();
  // Sorting keeps the check independent of the order in which the set yields its claims.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, "abdins");
  EXPECT_THROW((void)Claims["i"].AsJson(), Sys::EInvalidCast);
}

TEST(TUserClaim, ReadingAcrossKinds) {
  TUserClaim Empty("e"), Int("i"), Text("t");
  Int.SetAsInt64(42);
  Text.SetAsString("abc");
  EXPECT_EQ(Empty.AsString(), "");
  EXPECT_FALSE(Empty.AsBoolean());
  EXPECT_EQ(Empty.AsInt64(), 0);
  EXPECT_EQ(Int.AsDouble(), 42.0);
  EXPECT_EQ(Int.AsString(), "42");
  EXPECT_THROW((void)Int.AsBoolean(), Sys::EInvalidCast);
  EXPECT_THROW((void)Text.AsInt64(), Sys::EInvalidCast);
}

TEST(TUserClaim, Epoch) {
  TUserClaim C("exp");
  C.SetAsInt64(0);
  EXPECT_EQ(C.AsEpoch(), 0);
  C.SetAsInt64(86400);
  // Day 25569 is 1970-01-01, so 86400 seconds give 25569 + 1; zero seconds is the exception above
  // and reads as 0.
  EXPECT_EQ(C.AsEpoch(), 25570);
  C.SetAsEpoch(25569 + 30.0 / 86400);
  EXPECT_EQ(C.AsInt64(), 30);
  // Half a day before day 25569 is -0.5 * 86400 = -43200 seconds, so times before 1970 keep their
  // sign.
  C.SetAsEpoch(25568.5);
  EXPECT_EQ(C.AsInt64(), -43200);
}
