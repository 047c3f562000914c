/*
 * Checks that a semicolon-separated field list is split into trimmed names, in list order.
 */
#include "platform/Sys.DB.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using TNames = std::vector<std::string_view>;

TEST(FieldNames, ListsSplitAtSemicolonsTrimmedWithoutEmptyNames) {
  struct Case {
    std::string_view List;
    TNames Expected;
  };
  // In " ID ;; CODE ;" the second and fourth pieces are blank, so just two names remain.
  const Case Cases[] = {
      {"", {}},
      {" ; ;", {}},
      {"ID", {"ID"}},
      {"ID;CODE", {"ID", "CODE"}},
      {" ID ;; CODE ;", {"ID", "CODE"}},
      {";FIRST NAME; X", {"FIRST NAME", "X"}},  // blanks inside a name stay
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.List);
    EXPECT_EQ(Sys::FieldNamesOf(C.List), C.Expected);
  }
}

}  // namespace
