/*
 * Checks the general helpers: ISO dates and times, base64 in its standard and URL forms, URL
 * joining and percent encoding, GUID parsing, freeing and secret comparison. Dates are doubles
 * that count days, with the time of day as the fraction, so expected values are built from a day
 * number plus parts of a day. The ISO writers are compared with fixed texts and with
 * FormatDateTime, and their output is then read back. The other tests are independent of one
 * another and share no state.
 */
#include "core/Trelk.Utils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Sys.DateTime.h"

namespace {

using Trelk::TTrelkUtils;

// 2000-01-01 is day 36526 after the epoch 1899-12-30.
constexpr double Jan1st2000 = 36526;
// A day has 86400000 milliseconds, so this is one millisecond as a fraction of a day.
constexpr double OneMs = 1.0 / 86400000;

TEST(TrelkUtilsIso, Writes) {
  // 0.5 is noon and 1500 ms add a second and a half, which gives 12:00:01.500.
  const double NoonAndAHalf = Jan1st2000 + 0.5 + 1500 * OneMs;
  // With false the milliseconds appear when they are not zero; with true they are written even as
  // ".000".
  EXPECT_EQ(TTrelkUtils::DateTimeToISO(NoonAndAHalf, false), "2000-01-01T12:00:01.500");
  EXPECT_EQ(TTrelkUtils::DateTimeToISO(Jan1st2000 + 0.5, false), "2000-01-01T12:00:00");
  EXPECT_EQ(TTrelkUtils::DateTimeToISO(Jan1st2000 + 0.5, true), "2000-01-01T12:00:00.000");
  EXPECT_EQ(TTrelkUtils::DateTimeToISO(0, false), "1899-12-30T00:00:00");
  // The whole part -1 selects 1899-12-29 and the size of the fraction, 0.25, gives 06:00. Plain
  // arithmetic would land on 18:00 of the day before.
  EXPECT_EQ(TTrelkUtils::DateTimeToISO(-1.25, false), "1899-12-29T06:00:00") << "fraction counts forward";
  // A quarter of a millisecond before midnight rounds to midnight, so the date has to move on with
  // the time.
  EXPECT_EQ(TTrelkUtils::DateTimeToISO(Jan1st2000 + 1 - OneMs / 4, false), "2000-01-02T00:00:00")
      << "rounding carries into the next day";
  // 31 days of January plus 28 of February make 59, which leads from January 1 to February 29. The
  // 0.75 is dropped.
  EXPECT_EQ(TTrelkUtils::DateToISO(Jan1st2000 + 59 + 0.75), "2000-02-29");
  EXPECT_EQ(TTrelkUtils::TimeToISO(Jan1st2000 + 0.75 + 7 * OneMs), "18:00:00.007");
}

// The texts are FormatDateTime's forms, also where the year has other than four digits.
TEST(TrelkUtilsIso, WritesTheFormsOfFormatDateTime) {
  // -693594 and 2958466 lie one day outside the years 1 to 9999, and 2958465 is the last day
  // inside them.
  const double Days[] = {-700000, -693594, -1, 0, Jan1st2000, 2958465, 2958466, 4000000};
  const double Fractions[] = {0, 0.5 + 1500 * OneMs, 1 - OneMs / 4, 0.999};
  for (const double Day : Days)
    for (const double Fraction : Fractions) {
      // For a negative day the sum moves towards zero: -1 + 0.999 is -0.001, which reads as day 0
      // shortly after midnight. That does not matter here, since both sides format the same V.
      const double V = Day + Fraction;
      SCOPED_TRACE(V);
      EXPECT_EQ(TTrelkUtils::DateToISO(V), Sys::FormatDateTime("yyyy-mm-dd", V));
      EXPECT_EQ(TTrelkUtils::DateTimeToISO(V, true), Sys::FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz", V));
      const std::string Plain = TTrelkUtils::DateTimeToISO(V, false);
      // The plain form shows milliseconds depending on the value, which one format string cannot
      // express, so either text is accepted.
      EXPECT_TRUE(Plain == Sys::FormatDateTime("yyyy-mm-dd'T'hh:nn:ss", V) ||
                  Plain == Sys::FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz", V));
    }
}

TEST(TrelkUtilsIso, Reads) {
  struct Case {
    const char* Why;
    const char* Text;
    bool Ok;
    double Expected;
  };
  // An offset is subtracted to reach UTC: midnight at +06:00 is 18:00 on the previous day, hence
  // Jan1st2000 - 1 + 0.75. The fraction .2504 has to become 250 ms.
  const Case Cases[] = {
      {"date only", "2000-01-01", true, Jan1st2000},
      {"date and time", "2000-01-01T06:00:00", true, Jan1st2000 + 0.25},
      {"without seconds", "2000-01-01T06:00", true, Jan1st2000 + 0.25},
      {"milliseconds", "2000-01-01T00:00:00.250", true, Jan1st2000 + 250 * OneMs},
      {"long fraction rounds", "2000-01-01T00:00:00.2504", true, Jan1st2000 + 250 * OneMs},
      {"UTC zone", "2000-01-01T06:00:00Z", true, Jan1st2000 + 0.25},
      {"offset moves to UTC", "2000-01-01T06:00:00+06:00", true, Jan1st2000},
      {"offset across midnight", "2000-01-01T00:00:00+06:00", true, Jan1st2000 - 1 + 0.75},
      {"leap day", "2000-02-29", true, Jan1st2000 + 59},
      {"no leap day in 1900", "1900-02-29", false, 0},
      {"month 13", "2000-13-01", false, 0},
      {"hour 24", "2000-01-01T24:00:00", false, 0},
      {"trailing text", "2000-01-01T06:00:00x", false, 0},
      {"empty fraction", "2000-01-01T06:00:00.", false, 0},
      {"time without date", "06:00:00", false, 0},
      {"empty", "", false, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    double Value = -1;
    ASSERT_EQ(TTrelkUtils::TryISOToDateTime(C.Text, Value), C.Ok);
    if (C.Ok) {
      // A tenth of a millisecond absorbs floating-point error but would still catch .2504 left
      // unrounded, which is 0.4 ms off.
      EXPECT_NEAR(Value, C.Expected, OneMs / 10);
    }
  }

  double Value = 0;
  EXPECT_TRUE(TTrelkUtils::TryISOToDate("1899-12-29", Value));
  EXPECT_EQ(Value, -1);
  // The date reader refuses a text that goes on with a time, even midnight.
  EXPECT_FALSE(TTrelkUtils::TryISOToDate("2000-01-01T00:00", Value));
  EXPECT_TRUE(TTrelkUtils::TryISOToTime("18:00:00.007", Value));
  EXPECT_NEAR(Value, 0.75 + 7 * OneMs, OneMs / 10);
  EXPECT_FALSE(TTrelkUtils::TryISOToTime("18:60", Value));
}

TEST(TrelkUtilsIso, RoundTripsWrittenText) {
  for (const double V : {Jan1st2000 + 0.123456, 1.0, 2958465.999, -693593.5}) {
    SCOPED_TRACE(V);
    double Back = 0;
    ASSERT_TRUE(TTrelkUtils::TryISOToDateTime(TTrelkUtils::DateTimeToISO(V, true), Back));
    // 0.123456 of a day is 10666598.4 ms, and the text holds whole milliseconds, so the value
    // comes back slightly changed.
    EXPECT_NEAR(Back, V, OneMs);
  }
}

TEST(TrelkUtilsBase64, Rfc4648Vectors) {
  // The last pair covers the two non-alphanumeric characters: FB FF splits into the six-bit groups
  // 62, 63 and 60, which are "+", "/" and "8".
  const std::pair<std::string, std::string> Vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF", 2), "+/8="},
  };
  for (const auto& [Plain, Encoded] : Vectors) {
    SCOPED_TRACE(Plain);
    const Sys::TBytes Bytes(Plain.begin(), Plain.end());
    EXPECT_EQ(TTrelkUtils::EncodeBase64(Bytes), Encoded);
    EXPECT_EQ(TTrelkUtils::DecodeBase64(Encoded), Bytes);
  }
  // A line break inside the text is skipped, not treated as an error.
  EXPECT_EQ(TTrelkUtils::DecodeBase64("Zm9v\r\nYmFy"), (Sys::TBytes{'f', 'o', 'o', 'b', 'a', 'r'}));
  EXPECT_EQ(TTrelkUtils::DecodeBase64("QQ"), (Sys::TBytes{'A'})) << "unpadded input decodes";
}

TEST(TrelkUtilsBase64, UrlFormIsStrict) {
  const Sys::TBytes Bytes{0xFB, 0xFF};
  // The same bytes give "+/8=" in the standard form; here "-" and "_" replace "+" and "/", and the
  // padding goes.
  EXPECT_EQ(Trelk::EncodeBase64Url(Bytes), "-_8");
  Sys::TBytes Out;
  EXPECT_TRUE(Trelk::TryDecodeBase64Url("-_8", Out));
  EXPECT_EQ(Out, Bytes);
  EXPECT_FALSE(Trelk::TryDecodeBase64Url("+/8=", Out)) << "standard alphabet and padding are refused";
  // Four characters carry three bytes; the fifth adds six bits, too few for another byte.
  EXPECT_FALSE(Trelk::TryDecodeBase64Url("Zm9vY", Out)) << "a single trailing character holds no byte";
}

TEST(TrelkUtils, UrlsAndLetters) {
  EXPECT_EQ(TTrelkUtils::CombineUrlFast("http://h/api", "Customers"), "http://h/api/Customers");
  EXPECT_EQ(TTrelkUtils::CombineUrlFast("http://h/api/", "Customers"), "http://h/api/Customers");
  // A slash is added only when the base lacks one. A leading slash in the second part is kept, so
  // this result has two.
  EXPECT_EQ(TTrelkUtils::CombineUrlFast("http://h/api/", "/x"), "http://h/api//x");
  EXPECT_EQ(TTrelkUtils::CombineUrlFast("http://h/api", ""), "http://h/api");
  EXPECT_EQ(TTrelkUtils::CombineUrlFast("", "x"), "x");

  EXPECT_EQ(TTrelkUtils::PercentEncode("a-z_0.9~"), "a-z_0.9~");
  EXPECT_EQ(TTrelkUtils::PercentEncode("a b/c?d=%"), "a%20b%2Fc%3Fd%3D%25");
  // Encoding works on UTF-8 bytes, so one two-byte character becomes two escapes.
  EXPECT_EQ(TTrelkUtils::PercentEncode("\xC3\xA9"), "%C3%A9");

  EXPECT_TRUE(TTrelkUtils::IsLetter(U'a'));
  EXPECT_TRUE(TTrelkUtils::IsLetter(U'\u00E9'));
  EXPECT_FALSE(TTrelkUtils::IsLetter(U'1'));
  EXPECT_FALSE(TTrelkUtils::IsLetter(U'_'));
  // 0x110000 is one past the last Unicode code point and must yield false.
  EXPECT_FALSE(TTrelkUtils::IsLetter(0x110000));

  const auto Settings = TTrelkUtils::InitFormatSettings();
  EXPECT_EQ(Settings.DecimalSeparator, '.');
  EXPECT_EQ(Settings.ThousandSeparator, '\0');
}

TEST(TrelkUtils, GuidTextWithAndWithoutBraces) {
  Sys::TGUID Braced, Bare;
  ASSERT_TRUE(TTrelkUtils::TryStringToGuid("{0123ABCD-4567-89ab-CDEF-0123456789AB}", Braced));
  ASSERT_TRUE(TTrelkUtils::TryStringToGuid("0123abcd-4567-89AB-cdef-0123456789ab", Bare));
  EXPECT_EQ(Braced, Bare);
  // D1 is the first eight hex digits read as one number, in the order written.
  EXPECT_EQ(Bare.D1, 0x0123ABCDu);
  // In turn: empty, one digit short, no closing brace, "+" in place of a hyphen, and a letter that
  // is not a hex digit.
  for (const char* Bad : {"", "0123abcd-4567-89AB-cdef-0123456789a", "{0123abcd-4567-89AB-cdef-0123456789ab",
                          "0123abcd+4567-89AB-cdef-0123456789ab", "0123abcd-4567-89AB-cdef-0123456789ag"}) {
    SCOPED_TRACE(Bad);
    Sys::TGUID G;
    EXPECT_FALSE(TTrelkUtils::TryStringToGuid(Bad, G));
  }
}

TEST(TrelkUtils, FreeObjClears) {
  auto Owned = std::make_unique<int>(1);
  Trelk::FreeObj(Owned);
  EXPECT_EQ(Owned, nullptr);
  // Nothing in the test deletes this int; it is handed to FreeObj, which also sets the caller's
  // pointer to null.
  int* Raw = new int(2);
  Trelk::FreeObj(Raw);
  EXPECT_EQ(Raw, nullptr);
}

TEST(TrelkUtils, SameSecretComparesEveryByteAndTheLength) {
  EXPECT_TRUE(Trelk::SameSecret("s3cret", "s3cret"));
  EXPECT_TRUE(Trelk::SameSecret("", ""));
  EXPECT_FALSE(Trelk::SameSecret("s3cret", "s3creT")) << "last byte differs";
  EXPECT_FALSE(Trelk::SameSecret("s3cret", "s3cre")) << "a prefix is not the secret";
  // The explicit lengths keep the zero byte and what follows it. Built from plain C strings, both
  // views would be "a" and compare equal.
  EXPECT_FALSE(Trelk::SameSecret(std::string_view("a\0b", 3), std::string_view("a\0c", 3)))
      << "bytes after a zero count";
}

}  // namespace
