#include "orm/foundation/Corvane.Global.Utils.h"

#include <gtest/gtest.h>

#include "platform/Sys.Exceptions.h"

using namespace Corvane;

namespace {

TEST(UtilsTest, AliasesRoundTrip) {
  struct Case {
    std::int32_t Value;
    const char* ABC;
    const char* Alias;
  };
  const Case Cases[] = {
      {0, "A", "A"},        {18, "S", "S"},         {25, "Z", "Z"},     {26, "AA", "AA"},
      {27, "AB", "AB"},     {44, "AS", "AS_"},      {45, "AT", "AT_"},  {51, "AZ", "AZ"},
      {52, "BA", "BA"},     {701, "ZZ", "ZZ"},      {702, "AAA", "AAA"},
      // Beyond what a 16-bit quotient could hold.
      {1703936, "CRXPA", "CRXPA"}, {2147483647, "FXSHRXX", "FXSHRXX"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(TUtils::IntToABC(C.Value), C.ABC);
    EXPECT_EQ(TUtils::IntToAlias(C.Value), C.Alias);
    EXPECT_EQ(TUtils::ABCToInt(C.ABC), C.Value);
    EXPECT_EQ(TUtils::AliasToInt(C.Alias), C.Value);
  }
  for (const char* Bad : {"", "a", "1A", "A_", "FXSHRXY"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(TUtils::ABCToInt(Bad), -1);
  }
  EXPECT_EQ(TUtils::AliasToInt(""), -1);
  EXPECT_EQ(TUtils::AliasToInt("_"), -1);
}

TEST(UtilsTest, ConcatFormatsEachItem) {
  const std::string Items[] = {"a", "b"};
  EXPECT_EQ(TUtils::ConcatString(Items, ", ", "[%s]"), "[a], [b]");
  EXPECT_EQ(TUtils::ConcatStrings({}, ", ", "%s"), "");
}

std::vector<std::uint8_t> Bytes(std::string_view S) { return {S.begin(), S.end()}; }

TEST(UtilsTest, Base64UsesItsOwnAlphabet) {
  struct Case {
    std::vector<std::uint8_t> Data;
    const char* Text;
  };
  const Case Cases[] = {
      {{}, ""},
      {{0}, "00=="},
      {Bytes("abc"), "OM9Z"},
      {Bytes("ab"), "OM8="},
      {{0xFF, 0xFF, 0xFF}, "////"},
      {{0xFB, 0xEF, 0xBE}, "++++"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(TUtils::Encode64(C.Data), C.Text);
    EXPECT_EQ(TUtils::Decode64(C.Text), C.Data);
  }
}

TEST(UtilsTest, Base64DecodingNeverWritesPastItsLength) {
  for (const char* Bad : {"QQ", "OM9ZOM", "OM9ZOM9=="}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW((void)TUtils::Decode64(Bad), Sys::EAssertionFailed);
  }
  // Decoding stops at the first character outside the alphabet.
  EXPECT_EQ(TUtils::Decode64("OM9Z OM9Z"), std::vector<std::uint8_t>({97, 98, 99, 0, 0, 0}));
}

}  // namespace
