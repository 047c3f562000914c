/*
 * Exercises a Format function that checks its arguments against the template. The templates
 * resemble printf but differ in places: arguments can be picked by index, hex digits are upper
 * case and %f defaults to two decimals. A mismatch raises EConvertError, and output does not
 * depend on the process locale.
 */
#include "platform/Sys.Format.h"

#include <gtest/gtest.h>

#include <string>

#include <clocale>

#include "platform/Sys.Exceptions.h"

namespace {

TEST(Format, Forms) {
  struct Case {
    const char* Why;
    std::string Actual;
    const char* Expected;
  };
  // An index also sets where the next plain specifier reads: after %0:s the bare %s takes argument
  // 1, hence "y x y". With %e the precision counts significant digits, so %.3e of 1234.5 gives
  // 1.23E+003.
  const Case Cases[] = {
      {"plain text passes", Sys::Format("no args"), "no args"},
      {"%% is one percent", Sys::Format("100%%"), "100%"},
      {"%s and %d in order", Sys::Format("%s=%d", "a", 42), "a=42"},
      {"index moves the pointer", Sys::Format("%1:s %0:s %s", "x", "y"), "y x y"},
      {"repeated index", Sys::Format("%0:s-%0:s", std::string("q")), "q-q"},
      {"negative int", Sys::Format("%d", -7), "-7"},
      {"int64 min", Sys::Format("%d", INT64_MIN), "-9223372036854775808"},
      {"precision pads digits", Sys::Format("%.3d", 5), "005"},
      {"width right-aligns", Sys::Format("[%4s]", "ab"), "[  ab]"},
      {"minus left-aligns", Sys::Format("[%-4s]", "ab"), "[ab  ]"},
      {"width counts characters", Sys::Format("[%3s]", "\xC3\xA9"), "[  \xC3\xA9]"},
      {"star width", Sys::Format("[%*d]", 3, 7), "[  7]"},
      {"string precision truncates", Sys::Format("%.2s", "abcdef"), "ab"},
      {"hex upper", Sys::Format("%x", 255), "FF"},
      {"hex min digits", Sys::Format("%.4x", 255), "00FF"},
      {"fixed default two", Sys::Format("%f", 1.5), "1.50"},
      {"fixed precision", Sys::Format("%.3f", 2.0), "2.000"},
      {"general", Sys::Format("%g", 0.1), "0.1"},
      {"general large", Sys::Format("%g", 1e20), "1E20"},
      {"general small", Sys::Format("%g", 1.5e-10), "1.5E-10"},
      {"scientific", Sys::Format("%.3e", 1234.5), "1.23E+003"},
      {"thousands", Sys::Format("%n", 1234567.891), "1,234,567.89"},
      {"char as string", Sys::Format("%s", 'z'), "z"},
      {"unsigned", Sys::Format("%u", 4000000000u), "4000000000"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(C.Actual, C.Expected);
  }
}

TEST(Format, IgnoresProcessLocale) {
  const char* Old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string Saved = Old ? Old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  // German uses a decimal comma, so formatting that followed the locale would give "3,25".
  EXPECT_EQ(Sys::Format("%.2f", 3.25), "3.25");
  EXPECT_EQ(Sys::FloatToStrInvariant(0.5), "0.5");
  // The locale belongs to the whole process, so it is put back for the tests that run later.
  std::setlocale(LC_NUMERIC, Saved.c_str());
}

TEST(Format, BadTemplatesRaiseConvertError) {
  EXPECT_THROW((void)Sys::Format("%d", "text"), Sys::EConvertError);
  EXPECT_THROW((void)Sys::Format("%s %s", "one"), Sys::EConvertError);
  // An integer is not widened to floating point for %f.
  EXPECT_THROW((void)Sys::Format("%f", 3), Sys::EConvertError);
  EXPECT_THROW((void)Sys::Format("trailing %"), Sys::EConvertError);
  EXPECT_THROW((void)Sys::Format("%q", 1), Sys::EConvertError);
  try {
    (void)Sys::Format("%d", "x");
  } catch (const Sys::EConvertError& E) {
    EXPECT_STREQ(E.what(), "Format '%d' invalid or incompatible with argument");
  }
}

TEST(Format, FloatSpecials) {
  EXPECT_EQ(Sys::FloatToStrInvariant(1.0 / 0.0), "INF");
  EXPECT_EQ(Sys::FloatToStrInvariant(-1.0 / 0.0), "-INF");
  // The sum is really 0.30000000000000004. Output is limited to 15 significant digits, which
  // rounds it to 0.3.
  EXPECT_EQ(Sys::FloatToStrInvariant(0.1 + 0.2), "0.3");
  EXPECT_EQ(Sys::FloatToStrInvariant(123456789012345678.0), "1.23456789012346E17");
}

TEST(Format, LongPrecisionsKeepEveryDigit) {
  // Sixty significant digits are one before the point and 59 after it.
  EXPECT_EQ(Sys::Format("%.60e", 1.0), "1." + std::string(59, '0') + "E+000");
  EXPECT_EQ(Sys::Format("%.400f", 1.0), "1." + std::string(400, '0'));
  // The length is the minus sign, 301 integer digits, the point and 100 decimals, 403 in total.
  EXPECT_EQ(Sys::Format("%.100f", -1e300).size(), 1 + 301 + 1 + 100u);
}

}  // namespace
