/*
 * Checks that each algorithm's name converts to its TJWAEnum value and back, and that a name not
 * matched exactly, case and blanks included, leaves the caller's value as it was.
 */
#include "core/Trelk.Jose.Core.JWA.h"

#include <gtest/gtest.h>

namespace {

using Trelk::TJWAEnum;
using Trelk::TJWAEnumHelper;

TEST(JWA, NamesBothWays) {
  const std::pair<TJWAEnum, const char*> Names[] = {
      {TJWAEnum::None, "none"},   {TJWAEnum::HS256, "HS256"}, {TJWAEnum::HS384, "HS384"}, {TJWAEnum::HS512, "HS512"},
      {TJWAEnum::RS256, "RS256"}, {TJWAEnum::RS384, "RS384"}, {TJWAEnum::RS512, "RS512"},
  };
  for (const auto& [Value, Name] : Names) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(TJWAEnumHelper::AsString(Value), Name);
    // Starts from a value other than the expected one, RS512 for HS256 and HS256 otherwise, so a
    // call that sets nothing fails.
    TJWAEnum Read = Value == TJWAEnum::HS256 ? TJWAEnum::RS512 : TJWAEnum::HS256;
    TJWAEnumHelper::SetAsString(Read, Name);
    EXPECT_EQ(Read, Value);
  }
}

TEST(JWA, UnknownNamesChangeNothing) {
  for (const char* Name : {"NONE", "hs256", "", "HS256 "}) {
    SCOPED_TRACE(Name);
    TJWAEnum Value = TJWAEnum::RS384;
    TJWAEnumHelper::SetAsString(Value, Name);
    EXPECT_EQ(Value, TJWAEnum::RS384);
  }
}

}  // namespace
