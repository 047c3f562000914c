#include "orm/foundation/Corvane.Types.Nullable.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Corvane;

namespace {

using NString = Nullable<std::string>;
using NDouble = Nullable<double>;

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
  EXPECT_NE(NDouble(SNull), NDouble(0.0));
}

TEST(NullableTest, OrderingIsOrdinalAndRejectsNulls) {
  EXPECT_TRUE(NString("B") < NString("a"));
  EXPECT_TRUE(NString("a") >= NString("a"));
  EXPECT_FALSE(NDouble(2.5) <= NDouble(1.0));

  const std::function<bool(const NString&, const NString&)> Operators[] = {
      std::less<>(), std::less_equal<>(), std::greater<>(), std::greater_equal<>()};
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
  EXPECT_EQ(D.FValue, 0.0);
  EXPECT_EQ(D.ValueOrDefault(), 0.0);
  S = SNull;
  EXPECT_EQ(S.ValueOrDefault(), "");
  EXPECT_TRUE(NString::Empty().IsNull());
}

}  // namespace
