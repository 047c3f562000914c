/*
 * Pins the results of the static helpers in TTavikUtils: status texts, date and duration
 * conversion, percent coding, query splitting and the choice among offered types or encodings from
 * an Accept-style header. Most tests run a table of inputs and expected results, with the failing
 * row named in the message. The helpers are called without any set-up; the one piece of
 * process-wide state touched is the numeric locale, which its test puts back.
 */
#include "http/Tavik.Utils.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace Tavik;

namespace {
// The braces pick the iterator-range constructor, since a pointer to const char* does not convert
// to std::string; each literal becomes one string.
std::vector<std::string> L(std::initializer_list<const char*> Items) { return {Items.begin(), Items.end()}; }
}  // namespace

TEST(TTavikUtils, StatusReasons) {
  // The wording is compared exactly, and a code without a known reason gives an empty string
  // rather than an error.
  const std::pair<int, const char*> Cases[] = {
      {200, "OK"},
      {203, "Non-Authoritative Information"},
      {306, "Switch Proxy"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Long"},
      {416, "Request Range Not Satisfiable"},
      {505, "Http Version Not Supported"},
      {507, "Insufficient Storage"},
      {418, ""},
      {421, ""},
      {425, ""},
      {0, ""},
  };
  for (const auto& [Code, Reason] : Cases) EXPECT_EQ(TTavikUtils::GetStatusReason(Code), Reason) << Code;
}

TEST(TTavikUtils, BasicAuthHeaderValue) {
  EXPECT_EQ(TTavikUtils::BasicAuthHeaderValue("a", "b"), "Basic YTpi");
  // The colon stays when the password is empty: "user:" is what gets encoded.
  EXPECT_EQ(TTavikUtils::BasicAuthHeaderValue("user", ""), "Basic dXNlcjo=");
}

TEST(TTavikUtils, UnixAndJsonDates) {
  // The expected text holds a backslash before each slash, the escaped form used inside a JSON
  // string. Day 25569 is 1970-01-01, hence 0.
  EXPECT_EQ(TTavikUtils::DateTimeToJson(25569), "\\/Date(0)\\/");
  // 25570.5 is 1.5 days after day 25569, and 1.5 * 86400 = 129600.
  EXPECT_EQ(TTavikUtils::DateTimeToUnix(25570.5), 129600);
  EXPECT_EQ(TTavikUtils::DateTimeToUnix(25568), -86400);
  EXPECT_THROW((void)TTavikUtils::DateTimeToUnix(1e300), Sys::EConvertError);
  // Seconds that fit but whose milliseconds would not.
  EXPECT_THROW((void)TTavikUtils::DateTimeToJson(1e13), Sys::EConvertError);
  // 1e13 days are about 8.64e17 seconds, below the 9.2e18 limit of a signed 64-bit integer, but
  // 1000 times that is far above it. The limit is checked on both sides of zero.
  EXPECT_THROW((void)TTavikUtils::DateTimeToJson(-1e13), Sys::EConvertError);
}

TEST(TTavikUtils, IsoParsingFailuresNameTheText) {
  double Value = 0;
  EXPECT_TRUE(TTavikUtils::TryISOToDate("2024-02-29", Value));
  EXPECT_EQ(TTavikUtils::ISOToDateTime(TTavikUtils::DateTimeToISO(Value, true)), Value);
  // The three parsers share one signature, which lets a single loop hold them, and must report the
  // rejected text in the same words.
  for (auto Parse : {&TTavikUtils::ISOToDateTime, &TTavikUtils::ISOToDate, &TTavikUtils::ISOToTime}) {
    try {
      (void)Parse("nonsense");
      // FAIL returns from the test body, so the first parser that does not raise ends the test.
      FAIL() << "expected EConvertError";
    } catch (const Sys::EConvertError& E) {
      EXPECT_STREQ(E.what(), "Value nonsense is not a valid datetime");
    }
  }
}

TEST(TTavikUtils, PercentDecode) {
  // Incomplete or non-hex escapes pass through as written and do not stop the decoding before
  // them: "%41%4" gives "A%4". A plus sign stays a plus, and escaped bytes are joined before the
  // UTF-8 check, so three of them can form one character.
  const std::pair<const char*, const char*> Cases[] = {
      {"a%2Bb+c", "a+b+c"},
      {"100%", "100%"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%41%4", "A%4"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},  // a byte that is not UTF-8 becomes U+FFFD
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(TTavikUtils::PercentDecode(In), Out) << In;
}

TEST(TTavikUtils, PercentEncodeSegmentsJoinsWithSlash) {
  // The empty segment leaves no leading slash, while the slash inside "c/d" is escaped so that it
  // cannot be taken for a separator.
  EXPECT_EQ(TTavikUtils::PercentEncode(L({"", "a b", "c/d"})), "a%20b/c%2Fd");
}

TEST(TTavikUtils, QueryParams) {
  const auto P = TTavikUtils::GetQueryParams("?a=1&b=x%3D2&c&&d=");
  // The loop below indexes Expected by P's size, so a wrong count has to stop the test here.
  ASSERT_EQ(P.size(), 5u);
  // Pairs are split at "&" and "=" before decoding, which keeps "x=2" whole. A piece without "="
  // becomes a value with an empty key, and the gap in "&&" still yields an empty pair.
  const std::pair<const char*, const char*> Expected[] = {{"a", "1"}, {"b", "x=2"}, {"", "c"}, {"", ""}, {"d", ""}};
  for (size_t I = 0; I < P.size(); ++I) {
    EXPECT_EQ(P[I].Key, Expected[I].first);
    EXPECT_EQ(P[I].Value, Expected[I].second);
  }
  EXPECT_TRUE(TTavikUtils::GetQueryParams("").empty());
  EXPECT_TRUE(TTavikUtils::GetQueryParams("?").empty());
  EXPECT_EQ(TTavikUtils::GetQueryParams("k%26=v%26")[0].Key, "k&");
}

TEST(TTavikUtils, NameAndAnnotation) {
  // Both start non-empty to show that they are overwritten; a name without "@" must clear a
  // leftover annotation. The split is at the first "@", so a later one stays in the annotation.
  std::string Name = "x", Annotation = "y";
  TTavikUtils::GetNameAndAnnotation("Items@odata.count@x", Name, Annotation);
  EXPECT_EQ(Name, "Items");
  EXPECT_EQ(Annotation, "odata.count@x");
  TTavikUtils::GetNameAndAnnotation("Plain", Name, Annotation);
  EXPECT_EQ(Name, "Plain");
  EXPECT_EQ(Annotation, "");
}

TEST(TTavikUtils, AcceptsType) {
  struct TCase {
    const char* Why;
    const char* Accept;
    std::vector<std::string> Offered;
    const char* Expected;
  };
  const TCase Cases[] = {
      {"empty header takes the first offer", "", L({"application/json", "application/xml"}), "application/json"},
      {"exact beats type wildcard", "text/*;q=0.5, text/html", L({"text/plain", "text/html"}), "text/html"},
      {"q=0 refuses its match, others still win", "application/json;q=0, */*", L({"application/json", "text/plain"}),
       "text/plain"},
      {"a refused match never displaces an acceptable one", "application/json;q=0, */*",
       L({"text/plain", "application/json"}), "text/plain"},
      {"blank before q hides the parameter", "text/html; q=0", L({"text/html"}), "text/html"},
      {"only refused matches", "text/html;q=0", L({"text/html"}), ""},
      {"no match", "image/png", L({"text/html"}), ""},
      {"bare star is */*", "*", L({"a/b"}), "a/b"},
      {"types compare without case", "Application/JSON", L({"application/json"}), "application/json"},
      {"bad q counts as 1", "a/b;q=abc, c/d;q=0.9", L({"c/d", "a/b"}), "a/b"},
      {"q above 1 counts as 1", "a/b;q=2", L({"a/b"}), "a/b"},
      {"no offers", "*/*", {}, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TTavikUtils::AcceptsType(C.Accept, C.Offered), C.Expected);
  }
  EXPECT_TRUE(TTavikUtils::AcceptsType("text/*", "text/csv"));
  EXPECT_FALSE(TTavikUtils::AcceptsType("text/csv;q=0", "text/csv"));
}

TEST(TTavikUtils, AcceptsEncoding) {
  struct TCase {
    const char* Why;
    const char* Accept;
    std::vector<std::string> Offered;
    const char* Expected;
  };
  // Unlike AcceptsType, an empty header does not take the first offer: it selects identity, or
  // nothing if identity is not offered. Identity is also the fallback when no offer matches,
  // unless the header refuses it.
  const TCase Cases[] = {
      {"empty header, no identity offered", "", L({"gzip", "deflate"}), ""},
      {"empty header selects identity", "", L({"gzip", "identity"}), "identity"},
      {"equal weight, higher quality wins", "gzip;q=0.8, deflate", L({"gzip", "deflate"}), "deflate"},
      {"identity refused by name", "identity;q=0", L({"identity"}), ""},
      {"unmatched falls back to identity", "br", L({"gzip", "identity"}), "identity"},
      {"star matches", "*", L({"gzip"}), "gzip"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TTavikUtils::AcceptsEncoding(C.Accept, C.Offered), C.Expected);
  }
  EXPECT_TRUE(TTavikUtils::AcceptsEncoding("gzip", "gzip"));
}

TEST(TTavikUtils, QualityIsReadWhateverTheLocale) {
  // A locale with a decimal comma must not change how "0.5" reads.
  const std::string Saved = std::setlocale(LC_NUMERIC, nullptr);
  // A failed setlocale returns null and leaves the locale as it was, so skipping here needs no
  // restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  // A parser that expects a comma would stop at the dot and read both weights as 0, and gzip,
  // offered second, could not win by weight.
  const std::string Result = TTavikUtils::AcceptsEncoding("gzip;q=0.5, deflate;q=0.4", L({"deflate", "gzip"}));
  // Restored before the check so that a failure cannot leak the locale into later tests. Saved is
  // a copy because later setlocale calls may overwrite the string it came from.
  std::setlocale(LC_NUMERIC, Saved.c_str());
  EXPECT_EQ(Result, "gzip");
}

TEST(TTavikUtils, DayTimeDurations) {
  EXPECT_EQ(TTavikUtils::DateTimeToDayTimeDuration(0), "P0D");
  EXPECT_EQ(TTavikUtils::DateTimeToDayTimeDuration(1 + 2.0 / 24), "P1D2H");
  // There is no "T" before the time part, so M means minutes: 90 seconds are 1 minute and 30
  // seconds.
  EXPECT_EQ(TTavikUtils::DateTimeToDayTimeDuration(90.0 / 86400), "P1M30S");
  EXPECT_EQ(TTavikUtils::DateTimeToDayTimeDuration(1.5 / 24), "P1H30M");

  struct TCase {
    const char* Text;
    bool Ok;
    double Seconds;
  };
  // Refused texts include a bare "P", a number without a unit, a "T" separator, and hours out of
  // range such as 25. "P1H30M" is 3600 + 1800 = 5400 seconds.
  const TCase Cases[] = {{"P", false, 0},    {"P1H30M", true, 5400}, {"P2Hxyz", true, 7200},
                         {"PT1H", false, 0}, {"", false, 0},         {"X1H", false, 0},
                         {"P1D", true, 0},   {"P5", false, 0},       {"P99999999999H", false, 0},
                         {"P25H", false, 0}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Starting at -1 exposes a parser that reports success without writing a result.
    double Time = -1;
    EXPECT_EQ(TTavikUtils::TryDayTimeDurationToDateTime(C.Text, Time), C.Ok);
    if (C.Ok) {
      // The time is a fraction of a day in a double, so multiplying back to seconds may be off by
      // rounding.
      EXPECT_NEAR(Time * 86400, C.Seconds, 1e-6);
    }
  }
}
