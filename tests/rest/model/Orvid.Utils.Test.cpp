/*
 * Checks small text and time helpers: joining URLs, splitting a segment into name and key,
 * splitting qualified names, Unix and JSON dates, and reading booleans. They are static functions
 * without shared state, so most tests are tables of inputs and exact results. Several rows record
 * literal behaviour, such as a double slash being kept.
 */
#include "rest/model/Orvid.Utils.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/Sys.DateTime.h"

namespace {

using Orvid::TOrvidUtils;

TEST(OrvidUtils, CombineUrlFast) {
  struct TCase {
    const char* Base;
    const char* Relative;
    const char* Expected;
    const char* Why;
  };
  // Only the end of the base is looked at: a slash is added unless the base is empty or already
  // ends in one. The relative part is never inspected.
  const TCase Cases[] = {
      {"http://h/api", "Customers", "http://h/api/Customers", "slash added"},
      {"http://h/api/", "Customers", "http://h/api/Customers", "slash kept single"},
      {"http://h/api/", "/Customers", "http://h/api//Customers", "leading slash of relative kept"},
      {"", "Customers", "Customers", "empty base adds no slash"},
      {"http://h/api", "", "http://h/api/", "empty relative still gets the slash"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TOrvidUtils::CombineUrlFast(C.Base, C.Relative), C.Expected);
  }
}

TEST(OrvidUtils, GetNameAndKey) {
  struct TCase {
    const char* Segment;
    bool Ok;
    const char* Name;
    const char* Key;
    const char* Why;
  };
  // The split is at the first opening parenthesis, and the last character must be the closing one.
  // For C(f(1)) that gives the name C and the key f(1). Parentheses in between are not balanced.
  const TCase Cases[] = {
      {"Customers(10)", true, "Customers", "10", "plain"},
      {"a(b)", true, "a", "b", "shortest accepted: length 4"},
      {"(ab)", false, "", "", "no name"},
      {"ab()", false, "", "", "empty key"},
      {"Customers", false, "", "", "no parentheses"},
      {"Customers(10", false, "", "", "no closing parenthesis"},
      {"a()", false, "", "", "too short"},
      {"C(f(1))", true, "C", "f(1)", "first ( and last character"},
      {"C(1)x)", true, "C", "1)x", "inner ) belongs to the key"},
      {"C('a(b')", true, "C", "'a(b'", "quoted key with a parenthesis"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Both outputs start dirty, so the refused rows also prove that they are cleared on failure.
    std::string Name = "stale", Key = "stale";
    EXPECT_EQ(TOrvidUtils::GetNameAndKey(C.Segment, Name, Key), C.Ok);
    EXPECT_EQ(Name, C.Name);
    EXPECT_EQ(Key, C.Key);
  }
}

TEST(OrvidUtils, GetQualifiedName) {
  struct TCase {
    const char* Text;
    const char* Namespace;
    const char* Name;
  };
  // The last dot separates namespace from name. Without a dot everything is the name, and a
  // leading or trailing dot leaves that side empty.
  const TCase Cases[] = {
      {"Demo.Entities.TCustomer", "Demo.Entities", "TCustomer"},
      {"TCustomer", "", "TCustomer"},
      {".TCustomer", "", "TCustomer"},
      {"Demo.", "Demo", ""},
      {"", "", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    std::string Namespace = "stale", Name = "stale";
    TOrvidUtils::GetQualifiedName(C.Text, Namespace, Name);
    EXPECT_EQ(Namespace, C.Namespace);
    EXPECT_EQ(Name, C.Name);
  }
}

TEST(OrvidUtils, DateTimeToUnixAndJson) {
  // Day 25569 is 1 January 1970, and one day is 86400 seconds.
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(25569.0), 0);
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(Sys::EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), 1000000000);
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(25568.0), -86400) << "before 1970";
  // Halves round to the even neighbour: 1/256 day is exactly 337.5 s, 3/256 day 1012.5 s.
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(25569.0 + 1.0 / 256), 338);
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(25569.0 + 3.0 / 256), 1012);
  // JSON dates count milliseconds, a thousand times the Unix value. The slashes are escaped, so
  // the backslashes are part of the result.
  EXPECT_EQ(TOrvidUtils::DateTimeToJson(Sys::EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), "\\/Date(1000000000000)\\/");
  EXPECT_EQ(TOrvidUtils::DateTimeToJson(25568.0), "\\/Date(-86400000)\\/");
  // Outside the 64-bit range the result saturates rather than wrapping.
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(-1e300), std::numeric_limits<int64_t>::min());
  // Not-a-number has no nearest integer and is mapped to 0, which reads the same as the epoch.
  EXPECT_EQ(TOrvidUtils::DateTimeToUnix(std::numeric_limits<double>::quiet_NaN()), 0);
  // 1e15 days are 8.64e19 seconds, already past the 64-bit limit. The step to milliseconds must
  // then keep the limit instead of overflowing.
  EXPECT_EQ(TOrvidUtils::DateTimeToJson(1e15), "\\/Date(9223372036854775807)\\/");
}

TEST(OrvidUtils, XSBoolean) {
  // The default counts only for empty text.
  EXPECT_TRUE(TOrvidUtils::XSBoolean("", true));
  EXPECT_FALSE(TOrvidUtils::XSBoolean("", false));
  for (const char* Text : {"true", "1", "yes"}) EXPECT_TRUE(TOrvidUtils::XSBoolean(Text, false)) << Text;
  // Any other text is false even when the default is true; case and blanks matter.
  for (const char* Text : {"True", "TRUE", "Yes", "on", "0", "false", " true"})
    EXPECT_FALSE(TOrvidUtils::XSBoolean(Text, true)) << Text;
}

}  // namespace
