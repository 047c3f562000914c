/*
 * Checks that TDBUtils::GetValidParamName gives a name not yet in the list, adding or raising a
 * number when one is taken, and replaces characters that do not fit a name.
 */
#include "orm/core/Corvane.Drivers.Utils.h"

#include <gtest/gtest.h>

using namespace Corvane;

namespace {

TEST(DBUtilsTest, ValidParamNamesAreNewAndSafe) {
  TDBParams Params;
  // The name is chosen before its entry is added, so each round sees the earlier names only.
  for (int I = 0; I < 3; ++I) Params.emplace_back(TDBUtils::GetValidParamName(Params, ""), Sys::ftInteger, I);
  EXPECT_EQ(Params[0].ParamName(), "p_0");
  EXPECT_EQ(Params[2].ParamName(), "p_2");

  Params.emplace_back("P_3", Sys::ftInteger, 0);  // taken without regard to case
  EXPECT_EQ(TDBUtils::GetValidParamName(Params, ""), "p_4");
  EXPECT_EQ(TDBUtils::GetValidParamName(Params, "name"), "name");
  Params.emplace_back("name", Sys::ftString, "x");
  EXPECT_EQ(TDBUtils::GetValidParamName(Params, "NAME"), "NAME1");
  // Dot, semicolon, space and both hyphens become one underscore each.
  EXPECT_EQ(TDBUtils::GetValidParamName(Params, "a.b; --"), "a_b____");
}

}  // namespace
