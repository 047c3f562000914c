/*
 * Builds JSON trees in memory from objects, arrays, primitives and nulls, and checks how they
 * store, find, convert and copy their elements. Containers are filled through Add and read back by
 * name or index; the As and Is methods then show which kind an element has and what it converts
 * to. Later tests carry whole trees to and from nlohmann's ordered_json and compare the dumped
 * text, which shows member order as well as values.
 */
#include "core/Trelk.Json.Classes.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;
using Trelk::EInvalidJsonCast;
using Trelk::TJArray;
using Trelk::TJElement;
using Trelk::TJNull;
using Trelk::TJObject;
using Trelk::TJPrimitive;

// Turns the outcome of a cast into text that one EXPECT_EQ can compare. A cast that passes gives
// "no error", so a missing exception shows up as a mismatch; an exception of another type is not
// caught here and fails the test.
std::string CastMessage(const std::function<void()>& Cast) {
  try {
    Cast();
  } catch (const EInvalidJsonCast& E) {
    return E.Message();
  }
  return "no error";
}

TEST(JsonClasses, NullsAndMissingMembers) {
  TJArray Array;
  // An empty pointer is not dropped: it takes a place in the array and reads as a null element, so
  // callers never meet a null pointer at a valid index.
  Array.Add(std::unique_ptr<TJElement>());
  ASSERT_EQ(Array.Count(), 1);
  EXPECT_TRUE(Array[0].IsNull());

  TJObject Object;
  Object.Add("n", std::unique_ptr<TJElement>());
  // A member holding null and a missing member are told apart by the pointer: Get gives an element
  // for the first and nullptr for the second.
  ASSERT_NE(Object.Get("n"), nullptr);
  EXPECT_TRUE(Object.Get("n")->IsNull());
  EXPECT_EQ(Object.Get("absent"), nullptr);
  Object.Remove("absent");  // nothing happens
  EXPECT_EQ(Object.Members().Count(), 1);
}

TEST(JsonClasses, ObjectMembers) {
  TJObject Object;
  Object.Add("a", 1);
  Object.Add("b", "text");
  Object.Add("A", true);  // names differ by case: another member
  Object.Add("a", 2.5);   // replaces in place
  EXPECT_EQ(TJObject::keys(Object), (std::vector<std::string>{"a", "b", "A"}));
  EXPECT_EQ(Object.Get("a")->AsDouble(), 2.5);
  EXPECT_TRUE(Object.Get("A")->AsBoolean());
  EXPECT_TRUE(Object.Contains("b"));
  EXPECT_TRUE(Object.hasOwnProperty("A"));
  Object.Remove("b");
  EXPECT_FALSE(Object.Contains("b"));
  EXPECT_EQ(TJObject::keys(Object), (std::vector<std::string>{"a", "A"}));
  // Removing "b" moved "A" from index 2 to index 1, so index 2 is now just past the end and must
  // throw.
  EXPECT_EQ(Object.Members()[1].Name(), "A");
  EXPECT_THROW((void)Object.Members()[2], Sys::EArgumentOutOfRangeException);
}

TEST(JsonClasses, LargeObjectsKeepTheirMembersStraight) {
  // Large enough that names are found through the index, and that a quadratic search
  // would stall.
  constexpr int Count = 200000;
  TJObject Object;
  for (int I = 0; I < Count; ++I) Object.Add("m" + std::to_string(I), I);
  Object.Add("m7", "replaced");                        // in place
  Object.Add(Object.Members()[9].Name(), "renamed?");  // a name viewing the member it replaces
  Object.Remove("m3");                                 // shifts everything behind it
  Object.Add("m3", -3);                                // now last
  EXPECT_EQ(Object.Members().Count(), Count);
  EXPECT_EQ(Object.Get("m7")->AsString(), "replaced");
  EXPECT_EQ(Object.Get("m9")->AsString(), "renamed?");
  EXPECT_EQ(Object.Get("m199999")->AsInt64(), 199999);
  // With m3 gone from index 3, m4 moves up into its place. The count is unchanged because m3 was
  // added again at the end, so lookups by name must follow the shifted positions.
  EXPECT_EQ(Object.Members()[3].Name(), "m4");
  EXPECT_EQ(Object.Members()[Count - 1].Name(), "m3");
  EXPECT_EQ(Object.Get("m3")->AsInteger(), -3);
  EXPECT_EQ(Object.Get("m200000"), nullptr);
  const std::unique_ptr<TJElement> Copy = Object.Clone();
  EXPECT_EQ(Copy->AsObject().Get("m150000")->AsInteger(), 150000);
}

TEST(JsonClasses, ArrayItems) {
  TJArray Array;
  Array.Add("x");  // a string, not a Boolean
  Array.Add(std::int64_t{1} << 40);
  Array.Add(false);
  EXPECT_TRUE(Array[0].IsString());
  EXPECT_EQ(Array[1].AsInt64(), std::int64_t{1} << 40);
  Array.SetItem(1, std::make_unique<TJNull>());
  EXPECT_TRUE(Array[1].IsNull());
  Array.Delete(0);
  EXPECT_EQ(Array.Length(), 2);
  // Two items are left, so index 2 is the first invalid one. The failed calls must leave the array
  // as it was, which the count below confirms.
  EXPECT_THROW(Array.Delete(2), Sys::EArgumentOutOfRangeException);
  EXPECT_THROW((void)Array.GetItem(-1), Sys::EArgumentOutOfRangeException);
  EXPECT_EQ(Array.Count(), 2);
  int Seen = 0;
  // The array now holds a null and a Boolean. The null adds 1 and the Boolean 10, so 11 means that
  // the loop met each of them once.
  for (const TJElement& Element : Array) Seen += Element.IsNull() ? 1 : 10;
  EXPECT_EQ(Seen, 11);
}

TEST(JsonClasses, Casts) {
  TJArray Array;
  TJObject Object;
  TJNull Null;
  EXPECT_EQ(CastMessage([&] { (void)Array.AsString(); }), "JSON: Cannot read TJArray as a string value");
  EXPECT_EQ(CastMessage([&] { (void)Object.AsArray(); }), "JSON: Cannot read TJObject as a TJArray value");
  EXPECT_EQ(CastMessage([&] { (void)Null.AsInteger(); }), "JSON: Cannot read TJNull as a Integer value");
  EXPECT_EQ(CastMessage([&] { (void)Object.AsInteger(); }), "JSON: Cannot read TJObject as a Integer value");
  EXPECT_EQ(CastMessage([&] { (void)TJPrimitive(1).AsNull(); }), "JSON: Cannot read TJPrimitive as a TJNull value");
  // AsArray gives a reference to the element itself and not a copy, so changes made through it
  // reach the tree.
  EXPECT_EQ(&Array.AsArray(), &Array);
  EXPECT_TRUE(Object.IsObject() && !Object.IsArray() && !Object.IsPrimitive() && !Object.IsNull());
}

TEST(JsonClasses, PrimitiveKindsAndConversions) {
  struct Case {
    const char* Why;
    TJPrimitive Value;
    const char* Is;  // IsBoolean, IsString, IsDouble, IsInteger, IsInt64 as 0/1
    const char* Text;
  };
  // The flags overlap for numbers: an integer also counts as a double, and -7 and 2^40 both answer
  // yes to IsInteger and IsInt64. IsInteger therefore does not promise that a value fits 32 bits.
  const Case Cases[] = {
      {"Boolean", TJPrimitive(true), "10000", "True"},
      {"String", TJPrimitive("abc"), "01000", "abc"},
      {"Double", TJPrimitive(2.5), "00100", "2.5"},
      {"Integer", TJPrimitive(-7), "00111", "-7"},
      {"Int64", TJPrimitive(std::int64_t{1} << 40), "00111", "1099511627776"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    const std::string Is = {C.Value.IsBoolean() ? '1' : '0', C.Value.IsString() ? '1' : '0',
                            C.Value.IsDouble() ? '1' : '0', C.Value.IsInteger() ? '1' : '0',
                            C.Value.IsInt64() ? '1' : '0'};
    EXPECT_EQ(Is, C.Is);
    EXPECT_EQ(C.Value.AsString(), C.Text);
  }
  // Reads of another kind go through the text.
  EXPECT_EQ(TJPrimitive(2.0).AsInteger(), 2);
  // A fraction is refused, not cut off: 2.0 reads as 2 above, while 2.5 throws.
  EXPECT_THROW((void)TJPrimitive(2.5).AsInteger(), Sys::EConvertError);
  EXPECT_THROW((void)TJPrimitive("abc").AsInteger(), Sys::EConvertError);
  EXPECT_THROW((void)TJPrimitive(1.5).AsBoolean(), Sys::EConvertError);
  EXPECT_TRUE(TJPrimitive("TRUE").AsBoolean());
  EXPECT_TRUE(TJPrimitive(1).AsBoolean());
  EXPECT_EQ(TJPrimitive("12").AsInt64(), 12);
  EXPECT_EQ(TJPrimitive("1.5").AsDouble(), 1.5);
  // 0x100000005 is 4294967301; dropping the bits above the low 32 leaves 5, with no range error.
  EXPECT_EQ(TJPrimitive(std::int64_t{0x1'0000'0005}).AsInteger(), 5);  // the low 32 bits
  EXPECT_EQ(TJPrimitive(std::int64_t{1} << 40).AsDouble(), 1099511627776.0);
  try {
    (void)TJPrimitive("abc").AsDouble();
  } catch (const Sys::EConvertError& E) {
    EXPECT_EQ(E.Message(), "'abc' is not a valid floating point value");
  }
}

TEST(JsonClasses, PlatformValuesBothWays) {
  const ordered_json Platform = ordered_json::parse(R"({"a":1,"b":[true,null,"x"],"c":2.5,"d":{}, "e":[]})");
  const std::unique_ptr<TJElement> Tree = TJElement::FromJSONValue(Platform);
  const TJObject& Object = Tree->AsObject();
  EXPECT_EQ(TJObject::keys(Object), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(Object.Get("a")->IsInt64());
  EXPECT_EQ(Object.Get("a")->AsInt64(), 1);
  const TJArray& B = Object.Get("b")->AsArray();
  EXPECT_TRUE(B[0].IsBoolean());
  EXPECT_TRUE(B[1].IsNull());
  EXPECT_TRUE(B[2].IsString());
  EXPECT_TRUE(Object.Get("c")->IsDouble() && !Object.Get("c")->IsInteger());
  EXPECT_EQ(Tree->ToJSONValue().dump(), Platform.dump());

  // Numbers keep the kind they hold: an Int64 beyond 2^53 keeps every digit.
  const ordered_json Big = ordered_json::parse(R"([9007199254740993,-9223372036854775808,18446744073709551615,1e2])");
  // The first number is 2^53 + 1, which a double cannot hold, so it shows that integers are not
  // passed through one. The third is 2^64 - 1, beyond Int64, and becomes a double; 1e2 is written
  // as a float and stays one, dumped as 100.0.
  const std::unique_ptr<TJElement> BigTree = TJElement::FromJSONValue(Big);
  EXPECT_EQ(BigTree->AsArray()[0].AsInt64(), 9007199254740993);
  EXPECT_EQ(BigTree->AsArray()[2].AsDouble(), 18446744073709551615.0);
  EXPECT_TRUE(BigTree->AsArray()[3].IsDouble() && !BigTree->AsArray()[3].IsInt64());
  EXPECT_EQ(BigTree->ToJSONValue().dump(), R"([9007199254740993,-9223372036854775808,1.8446744073709552e+19,100.0])");
  EXPECT_EQ(TJPrimitive(7).ToJSONValue().dump(), "7");

  // A repeated name keeps its first position and its last value.
  const ordered_json Repeated = ordered_json::parse(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(TJElement::FromJSONValue(Repeated)->ToJSONValue().dump(), R"({"a":3,"b":2})");
  // Binary data has no JSON element to stand for it, so the result is an empty pointer, unlike a
  // JSON null inside a tree, which becomes an element.
  EXPECT_EQ(TJElement::FromJSONValue(ordered_json::binary({1, 2})), nullptr);
}

TEST(JsonClasses, CloneIsDeep) {
  TJObject Object;
  auto Inner = std::make_unique<TJArray>();
  Inner->Add(1);
  Object.Add("list", std::move(Inner));
  Object.Add("s", "x");
  const std::unique_ptr<TJElement> Copy = Object.Clone();
  // Both changes are made to the original after the copy, one of them inside the nested array. A
  // clone that shared its inner elements would show [1,2] here.
  Object.Get("list")->AsArray().Add(2);
  Object.Remove("s");
  EXPECT_EQ(Copy->ToJSONValue().dump(), R"({"list":[1],"s":"x"})");
  EXPECT_EQ(Object.ToJSONValue().dump(), R"({"list":[1,2]})");
}

}  // namespace
