/*
 * Pins the behaviour of Nullable, a value paired with a presence flag. Equality accepts nulls, but
 * ordering and reading raise when a null is involved, each with its own exception type. The last
 * test registers the nullable types with the reflection layer and reads a boxed one through its
 * field names, so those names and their order are part of the contract.
 */
#include "orm/foundation/Corvane.Types.Nullable.h"

#include <gtest/gtest.h>

#include <functional>

#include "orm/core/Corvane.Mapping.Metadata.h"

using namespace Corvane;

namespace {

using NString = Nullable<std::string>;
using NDouble = Nullable<double>;

// Each row is checked through both == and !=, so the two operators cannot drift apart. A null
// equals another null but differs from a present empty string.
TEST(NullableTest, EqualityComparesFlagsThenValues) {
  struct Case {
    const char* Why;
    NString Left, Right;
    bool Equal;
  };
  const Case Cases[] = {
      {"two nulls", SNull, SNull, true},
      {"null and empty text", SNull, "", false},
      {"same text", "a", "a", true},
      {"case matters", "a", "A", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(C.Left == C.Right, C.Equal);
    EXPECT_EQ(C.Left != C.Right, !C.Equal);
  }
  // The stored value of a null double is also 0.0, so comparing values without the flags would
  // wrongly report equality.
  EXPECT_NE(NDouble(SNull), NDouble(0.0));
}

TEST(NullableTest, OrderingIsOrdinalAndRejectsNulls) {
  // Ordinal order compares character codes: 'B' is 66 and 'a' is 97, so "B" sorts first. An order
  // that ignores case would put "a" first.
  EXPECT_TRUE(NString("B") < NString("a"));
  EXPECT_TRUE(NString("a") >= NString("a"));
  EXPECT_FALSE(NDouble(2.5) <= NDouble(1.0));

  // Four operators times three null placements gives twelve combinations, and each must raise.
  // Even null <= null raises, although null == null is true.
  const std::function<bool(const NString&, const NString&)> Operators[] = {std::less<>(), std::less_equal<>(),
                                                                           std::greater<>(), std::greater_equal<>()};
  const std::pair<NString, NString> NullPairs[] = {{SNull, "a"}, {"a", SNull}, {SNull, SNull}};
  for (const auto& Op : Operators)
    for (const auto& [L, R] : NullPairs) {
      try {
        (void)Op(L, R);
        ADD_FAILURE() << "ordering with a null must raise";
      } catch (const ENullValueException& E) {
        EXPECT_EQ(E.Message(), "Nullable: Cannot operate with SNull value.");
      }
    }
}

TEST(NullableTest, ReadingANullRaisesNamingTheValueType) {
  NString S = SNull;
  try {
    (void)S.Value();
    FAIL();
  } catch (const ENullConvertException<std::string>& E) {
    EXPECT_EQ(E.Message(), "Nullable: Cannot convert SNull into string.");
    EXPECT_EQ(E.ClassName(), "ENullConvertException");
    EXPECT_TRUE(E.Is<EOPFBaseException>());
  }
  EXPECT_TRUE(S.IsNull());  // unchanged
  NDouble D;
  // The exception is a template on the value type, so the conversion operator must raise the
  // double instantiation. ClassName, checked above, carries no template argument.
  EXPECT_THROW((void)static_cast<double>(D), ENullConvertException<double>);
  try {
    (void)D.GetValue();
  } catch (const EOPFBaseException& E) {
    EXPECT_EQ(E.Message(), "Nullable: Cannot convert SNull into Double.");
  }
}

TEST(NullableTest, ValueLifecycle) {
  NString S("");  // a value constructor makes a present value, even for the empty text
  EXPECT_TRUE(S.HasValue());
  NDouble D = 0.0;
  EXPECT_TRUE(D.HasValue());
  D.SetValue(4.5);
  EXPECT_EQ(static_cast<double>(D), 4.5);
  D.Clear();
  EXPECT_TRUE(D.IsNull());
  // Clearing also resets the stored value, so the old 4.5 does not linger behind the flag.
  EXPECT_EQ(D.FValue, 0.0);
  EXPECT_EQ(D.ValueOrDefault(), 0.0);
  S = SNull;
  EXPECT_EQ(S.ValueOrDefault(), "");
  EXPECT_TRUE(NString::Empty().IsNull());
}

TEST(NullableTest, RegisteredNullablesAreSeenThroughByName) {
  RegisterNullableTypes();
  RegisterNullableTypes();  // a second call changes nothing
  const Sys::PTypeInfo Text = Sys::TypeInfo<NString>();
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(Text->QualifiedName(), "Corvane.Types.Nullable.Nullable<System.string>");
  EXPECT_TRUE(IsNullableType(Text));
  EXPECT_EQ(RealTypeOf(Text), Sys::TypeInfo<std::string>());
  // A nullable resolves to the type info of its inner type, for a record such as TGUID as well as
  // for a string.
  EXPECT_EQ(RealTypeOf(Sys::TypeInfo<Nullable<Sys::TGUID>>()), Sys::TypeInfo<Sys::TGUID>());
  // The fields keep their names and order.
  const auto Fields = Text->GetFields();
  ASSERT_EQ(Fields.size(), 2u);
  EXPECT_EQ(Fields[0]->Name(), "FValue");
  EXPECT_EQ(Fields[1]->Name(), "FHasValue");
  // A boxed nullable reads back through reflection.
  const NDouble Half = 0.5;
  const Sys::TValue Boxed = Sys::TValue::From(Half);
  const auto* Type = Sys::TypeInfo<NDouble>();
  // Each field is read from the address of the boxed data, so this also verifies that the
  // registered fields refer to the right parts of the object.
  EXPECT_TRUE(Type->GetField("FHasValue")->GetValue(Boxed.GetReferenceToRawData()).AsBoolean());
  EXPECT_EQ(Type->GetField("FValue")->GetValue(Boxed.GetReferenceToRawData()).AsDouble(), 0.5);
}

}  // namespace
