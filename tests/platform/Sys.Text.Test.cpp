/*
 * Checks text conversion between UTF-8 and UTF-16, the handling of malformed input, position
 * arithmetic, ASCII case folding and the letter test. Most tests run a table of inputs and name
 * the failing row through SCOPED_TRACE. Malformed sequences are expected to turn into U+FFFD and
 * never to raise an error, and the same rule applies to UTF-8, UTF-16 strings and raw UTF-16
 * bytes.
 */
#include "platform/Sys.Text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// U+FFFD in UTF-8, the mark expected for each malformed piece.
const std::string Fffd = "\xEF\xBF\xBD";

TEST(Text, Utf8RoundTripsThroughUtf16) {
  // Covers sequences of one, two, three and four bytes, the last needing a surrogate pair.
  const std::string Samples[] = {"", "ascii", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80 smile"};
  for (const auto& S : Samples) {
    SCOPED_TRACE(S);
    EXPECT_EQ(Sys::Utf16ToUtf8(Sys::Utf8ToUtf16(S)), S);
  }
  EXPECT_EQ(Sys::Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    const char* Why;
    std::string Input;
    std::string Expected;
  };
  // A cut-off but so far valid prefix, E2 82, gives one mark, while bytes that can never start or
  // continue a valid sequence give one each: ED A0 80 gives three. The first literal is split
  // because "b" would be read as another hex digit of the escape.
  const Case Cases[] = {
      {"lone continuation",
       "a\x80"
       "b",
       "a" + Fffd + "b"},
      {"truncated sequence at end", "a\xE2\x82", "a" + Fffd},
      {"overlong slash", "\xC0\xAF", Fffd + Fffd},
      {"encoded surrogate", "\xED\xA0\x80", Fffd + Fffd + Fffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Fffd + Fffd + Fffd + Fffd},
      {"run of continuations", "\x80\x80\x80", Fffd + Fffd + Fffd},
      {"valid U+FFFD kept", Fffd, Fffd},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Sys::SanitizeUtf8(C.Input), C.Expected);
    // Text is valid exactly when sanitizing leaves it unchanged, so a genuine U+FFFD in the input
    // counts as valid.
    EXPECT_EQ(Sys::IsValidUtf8(C.Input), C.Input == C.Expected);
  }
}

TEST(Text, LoneSurrogatesInUtf16) {
  EXPECT_EQ(Sys::Utf16ToUtf8(std::u16string(u"a\xD800"
                                            u"b")),
            "a" + Fffd + "b");
  EXPECT_EQ(Sys::Utf16ToUtf8(std::u16string(1, u'\xDC00')), Fffd);
  EXPECT_EQ(Sys::Utf16ToUtf8(std::u16string(1, u'\xD83D')), Fffd);
}

TEST(Text, Utf16BytesBothOrders) {
  const std::uint8_t Le[] = {'h', 0, 0x3D, 0xD8, 0x00, 0xDE};
  // Seven bytes: the odd one at the end cannot form a unit and becomes U+FFFD.
  const std::uint8_t Be[] = {0, 'h', 0xD8, 0x3D, 0xDE, 0x00, 0x41};
  EXPECT_EQ(Sys::Utf16BytesToUtf8(Le, false), "h\xF0\x9F\x98\x80");
  EXPECT_EQ(Sys::Utf16BytesToUtf8(Be, true), "h\xF0\x9F\x98\x80" + Fffd);
}

TEST(Text, Utf16BytesAfterLongAsciiRuns) {
  // The ASCII fast path takes four units at a time: whatever follows a run of any length
  // in either order converts as unit by unit.
  for (const std::size_t Run : {0, 3, 4, 5, 8, 17}) {
    const std::string Ascii(Run, 'q');
    // After a run of 3, the surrogate pair fills units 3 and 4 and so straddles the first block of
    // four.
    for (const std::u16string& Tail :
         {std::u16string(), std::u16string(u"\u00E9x"), std::u16string(u"\xD83D\xDE00"), std::u16string(u"\xDC00z")}) {
      const std::u16string Text = std::u16string(Ascii.begin(), Ascii.end()) + Tail;
      SCOPED_TRACE(std::to_string(Run) + " ASCII units and " + std::to_string(Tail.size()) + " more");
      std::vector<std::uint8_t> Le, Be;
      for (const char16_t U : Text) {
        Le.insert(Le.end(), {static_cast<std::uint8_t>(U & 0xFF), static_cast<std::uint8_t>(U >> 8)});
        Be.insert(Be.end(), {static_cast<std::uint8_t>(U >> 8), static_cast<std::uint8_t>(U & 0xFF)});
      }
      const std::string Expected = Sys::Utf16ToUtf8(Text);
      // Expected comes from the code under test, so its ASCII part is checked against the known
      // run as well.
      EXPECT_EQ(Expected.substr(0, Run), Ascii);
      EXPECT_EQ(Sys::Utf16BytesToUtf8(Le, false), Expected);
      EXPECT_EQ(Sys::Utf16BytesToUtf8(Be, true), Expected);
    }
  }
}

TEST(Text, Utf16Positions) {
  const std::string S =
      "a\xF0\x9F\x98\x80"
      "b\xC3\xA9";
  // One unit each for a, b and the accented letter, two for the emoji: 5 units, but 4 code points
  // and 8 bytes.
  EXPECT_EQ(Sys::Utf16Length(S), 5u);
  EXPECT_EQ(Sys::CodePointCount(S), 4u);
  EXPECT_EQ(Sys::CodePointCount("a\xFF\xC3"), 3u) << "each malformed sequence counts as one";
  EXPECT_EQ(Sys::Utf8OffsetOfUtf16Index(S, 1), 1u);
  EXPECT_EQ(Sys::Utf8OffsetOfUtf16Index(S, 2), 1u);  // inside the pair
  EXPECT_EQ(Sys::Utf8OffsetOfUtf16Index(S, 3), 5u);
  // An index past the end is clamped to the byte length.
  EXPECT_EQ(Sys::Utf8OffsetOfUtf16Index(S, 99), S.size());
}

TEST(Text, AsciiCaseInsensitivity) {
  EXPECT_TRUE(Sys::SameText("Content-Type", "content-TYPE"));
  EXPECT_FALSE(Sys::SameText("\xC3\x89", "\xC3\xA9"));  // only ASCII folds
  EXPECT_LT(Sys::CompareText("abc", "ABD"), 0);
  EXPECT_GT(Sys::CompareText("abcd", "ABC"), 0);
  // The prefix or suffix is the first argument, the text the second.
  EXPECT_TRUE(Sys::StartsText("HTTP", "http/1.1"));
  EXPECT_TRUE(Sys::EndsText(".JSON", "a.json"));
  // Names equal under SameText must hash alike, or a hashed container would miss them.
  EXPECT_EQ(Sys::TTextHash{}("ABC"), Sys::TTextHash{}("abc"));
  EXPECT_EQ(Sys::Trim(" \t x y \r\n"), "x y");
}

TEST(Text, ReplaceTextReplacesEveryOccurrenceIgnoringCaseWithoutRescanning) {
  // In the overlap row, "aaa" matches at 0 and the search resumes at 2, where a single "a" is
  // left: "ba".
  const struct {
    const char* Text;
    const char* From;
    const char* To;
    const char* Expected;
    const char* Why;
  } Cases[] = {
      {"a{X}b{x}c", "{X}", "1", "a1b1c", "every occurrence, any case"},
      {"{X}", "{X}", "{X}{X}", "{X}{X}", "inserted text is not searched again"},
      {"aaa", "aa", "b", "ba", "occurrences do not overlap"},
      {"abc", "", "z", "abc", "an empty pattern changes nothing"},
      {"{X", "{X}", "1", "{X", "a partial match at the end stays"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Sys::ReplaceText(C.Text, C.From, C.To), C.Expected);
  }
}

// The letter test is the Unicode letter categories, the same on every machine: no locale
// is consulted, so a host without "C.UTF-8" answers as one with it. Categories that a
// locale's "alpha" class also counts (numbers written as letters, combining marks) are
// no letters here.
TEST(Text, LettersAreTheUnicodeLetterCategories) {
  struct TCase {
    char32_t C;
    bool Letter;
    const char* Why;
  };
  // The argument is any 32-bit value, so 0x110000, one past the last code point, must give false
  // and not fail.
  const TCase Cases[] = {
      {U'A', true, "ASCII upper case"},
      {U'z', true, "ASCII lower case"},
      {U'\u00E9', true, "Latin-1 letter (Ll)"},
      {U'\u01C5', true, "title case (Lt)"},
      {U'\u02B0', true, "modifier letter (Lm)"},
      {U'\u4E2D', true, "ideograph (Lo)"},
      {U'\U00010400', true, "letter outside the basic plane (Lu)"},
      {U'\u0041' - 1, false, "the code point before a run"},
      {U'\u00D7', false, "multiplication sign between two runs of letters"},
      {U'1', false, "ASCII digit"},
      {U'\u0663', false, "Arabic-Indic digit (Nd)"},
      {U'\u216B', false, "Roman numeral (Nl)"},
      {U'\u0301', false, "combining accent (Mn)"},
      {U'_', false, "underscore"},
      {U'\uFFFD', false, "replacement character"},
      {0x110000, false, "past the last code point"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Sys::IsLetter(C.C), C.Letter);
  }
}

}  // namespace
