/*
 * Drives the JSON writer over an in-memory stream and compares the exact text, or the class name
 * of the exception, with the expected one. Most tests go through Written, which builds a writer,
 * applies a lambda to it, flushes and hands back the stream's content. Tests that must go on after
 * an error, or that look at Close and destruction, own a stream and a writer instead, with the
 * stream declared first because the writer may still deliver buffered text while it is destroyed.
 * Some number tests and the bulk test also feed the text to a reader, to show that values survive
 * the round trip.
 */
#include "core/Trelk.Json.Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "platform/Sys.Streams.h"

namespace {

using Trelk::TJsonReader;
using Trelk::TJsonWriter;

// Runs Write on a fresh writer and returns the text, or the class name of what it raised.
std::string Written(const std::function<void(TJsonWriter&)>& Write, int Indent = 0) {
  Sys::TStringStream Stream;
  try {
    TJsonWriter W(Stream);
    W.SetIndentLength(Indent);
    Write(W);
    // Flush, unlike Close, accepts an unfinished document, so a case may leave its scopes open and
    // still get its text back.
    W.Flush();
  } catch (const Sys::Exception& E) {
    // Text written before the error is dropped, so a result such as "[" also proves that nothing
    // was raised.
    return std::string(E.ClassName());
  }
  return Stream.DataString();
}

void Sample(TJsonWriter& W) {
  W.WriteBeginObject().WriteName("a").WriteInteger(1);
  W.WriteName("b").WriteBeginArray().WriteInteger(1).WriteInteger(2).WriteEndArray();
  W.WriteEndObject();
}

TEST(JsonWriter, CompactAndIndentedLayout) {
  EXPECT_EQ(Written(Sample), R"({"a":1,"b":[1,2]})");
  EXPECT_EQ(Written(Sample, 2), "{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    1,\r\n    2\r\n  ]\r\n}");
  // Empty containers keep their brackets together even when indented; only the outer array, which
  // has elements, is broken into lines.
  const auto Empties = [](TJsonWriter& W) {
    W.WriteBeginArray().WriteBeginObject().WriteEndObject().WriteBeginArray().WriteEndArray().WriteEndArray();
  };
  EXPECT_EQ(Written(Empties), "[{},[]]");
  EXPECT_EQ(Written(Empties, 4), "[\r\n    {},\r\n    []\r\n]");
  EXPECT_EQ(Written([](TJsonWriter& W) { W.WriteBeginObject().WriteEndObject(); }, 2), "{}");

  // Deep nesting and wide indents: every level indented, past what a line start holds.
  for (const int Indent : {1, 3, 100, 300}) {
    SCOPED_TRACE(Indent);
    const int Depth = 40;
    // Each opening bracket is followed by the indent of the level inside it, and the closing
    // brackets walk back to column zero. With Indent 300 the innermost 0 stands behind 40 * 300 =
    // 12000 spaces.
    std::string Expected;
    for (int Level = 0; Level < Depth; ++Level)
      Expected += "[\r\n" + std::string(static_cast<std::size_t>((Level + 1) * Indent), ' ');
    Expected += "0";
    for (int Level = Depth - 1; Level >= 0; --Level)
      Expected += "\r\n" + std::string(static_cast<std::size_t>(Level * Indent), ' ') + "]";
    EXPECT_EQ(Written(
                  [&](TJsonWriter& W) {
                    for (int Level = 0; Level < Depth; ++Level) W.WriteBeginArray();
                    W.WriteInteger(0);
                    for (int Level = 0; Level < Depth; ++Level) W.WriteEndArray();
                  },
                  Indent),
              Expected);
  }
}

TEST(JsonWriter, ScopeErrors) {
  struct Case {
    const char* Why;
    std::function<void(TJsonWriter&)> Write;
    const char* Expected;
  };
  // WriteName raises nothing in an array or at document level, so those two cases add WriteNull to
  // trigger the scope check. An empty name and a second name in a row are refused by WriteName
  // itself.
  const Case Cases[] = {
      {"value in an object without a name", [](TJsonWriter& W) { W.WriteBeginObject().WriteInteger(1); },
       "EInvalidNesting"},
      {"name in an array, then a value", [](TJsonWriter& W) { W.WriteBeginArray().WriteName("a").WriteNull(); },
       "ECannotWriteName"},
      {"name at document level, then a value", [](TJsonWriter& W) { W.WriteName("a").WriteNull(); },
       "ECannotWriteName"},
      {"two names", [](TJsonWriter& W) { W.WriteBeginObject().WriteName("a").WriteName("b"); }, "EMissingValue"},
      {"empty name", [](TJsonWriter& W) { W.WriteBeginObject().WriteName(""); }, "EEmptyName"},
      {"closing after a name", [](TJsonWriter& W) { W.WriteBeginObject().WriteName("a").WriteEndObject(); },
       "EMissingValue"},
      {"closing an array while an object is open", [](TJsonWriter& W) { W.WriteBeginObject().WriteEndArray(); },
       "EInvalidNesting"},
      {"closing at document level", [](TJsonWriter& W) { W.WriteEndObject(); }, "EInvalidNesting"},
      {"two root values", [](TJsonWriter& W) { W.WriteInteger(1).WriteInteger(2); }, "EMultipleRootNotAllowed"},
      {"a name is checked against its scope only with its value",
       [](TJsonWriter& W) { W.WriteBeginArray().WriteName("a"); }, "["},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Written(C.Write), C.Expected);
  }
}

TEST(JsonWriter, CloseChecksForOneCompleteDocument) {
  Sys::TStringStream Stream;
  TJsonWriter W(Stream);
  EXPECT_THROW(W.Close(), TJsonWriter::EInvalidNesting);  // nothing written
  W.WriteBeginArray().WriteInteger(1);
  EXPECT_THROW(W.Close(), TJsonWriter::EInvalidNesting);  // still open
  EXPECT_EQ(Stream.DataString(), "[1");                   // flushed all the same
  W.WriteEndArray();
  // The two refused calls have not spoiled the writer: once the array is closed the document is
  // complete and Close succeeds, without repeating the text already flushed.
  W.Close();
  EXPECT_EQ(Stream.DataString(), "[1]");
}

TEST(JsonWriter, Depth) {
  Sys::TStringStream Stream;
  TJsonWriter W(Stream);
  // 255 open arrays are accepted and the next one is refused. The loop stands outside
  // EXPECT_THROW, so a limit reached too early fails the test.
  for (int I = 0; I < 255; ++I) W.WriteBeginArray();
  EXPECT_THROW(W.WriteBeginArray(), TJsonWriter::ETooManyDepthLevels);
}

TEST(JsonWriter, StringEscapes) {
  const auto Str = [](std::string_view Value) { return Written([&](TJsonWriter& W) { W.WriteString(Value); }); };
  EXPECT_EQ(Str(std::string("\x01\x1F\t\"\\/\xC3\xA9\b\f\n\r\x7F", 13)),
            "\"\\u0001\\u001F\\t\\\"\\\\/\xC3\xA9\\b\\f\\n\\r\x7F\"");
  // Without the explicit length the string would end at the zero byte and only "a" would be
  // tested.
  EXPECT_EQ(Str(std::string("a\0b", 3)), "\"a\\u0000b\"");
  // Malformed UTF-8 is written as U+FFFD; well-formed text, U+FFFD included, unchanged.
  EXPECT_EQ(Str("a\xFF"
                "b\xE2\x82"
                "c\xF0\x9F\x98\x80\xEF\xBF\xBD"),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xF0\x9F\x98\x80\xEF\xBF\xBD\"");
  // Names are escaped like string values, while WriteRawString only adds the quotes, so escaping
  // its text is up to the caller.
  EXPECT_EQ(
      Written([](TJsonWriter& W) { W.WriteBeginObject().WriteName("k\"").WriteRawString("a\"b").WriteEndObject(); }),
      R"({"k\"":"a"b"})");
}

TEST(JsonWriter, EscapesAtEveryPositionOfShortTexts) {
  // Plain runs are tested a word at a time and short tails as one padded word: a
  // character that needs care is found at any offset of texts up to two words long.
  const std::pair<std::string, std::string> Specials[] = {{"\"", "\\\""},
                                                          {"\n", "\\n"},
                                                          {std::string(1, '\0'), "\\u0000"},
                                                          {"\xC3\xA9", "\xC3\xA9"},
                                                          {"\xE3\x81\x82", "\xE3\x81\x82"},
                                                          {"\xE3\x81", "\xEF\xBF\xBD"},  // cut short
                                                          {"\xDF", "\xEF\xBF\xBD"},
                                                          {"\xFF", "\xEF\xBF\xBD"}};
  // Length counts the special as one character, so with the three-byte one the raw text grows to
  // 16 + 3 = 19 bytes.
  for (std::size_t Length = 1; Length <= 17; ++Length) {
    for (std::size_t At = 0; At < Length; ++At) {
      for (const auto& [Raw, Escaped] : Specials) {
        // Length 5 with At 2 gives "aa", the special, then "bb". The letters behind a cut-off
        // sequence must survive, so its replacement may consume only the malformed bytes; with At
        // at the last position the sequence is cut by the end of the text instead.
        const std::string Text = std::string(At, 'a') + Raw + std::string(Length - At - 1, 'b');
        SCOPED_TRACE(Text);
        EXPECT_EQ(Written([&](TJsonWriter& W) { W.WriteString(Text); }),
                  "\"" + std::string(At, 'a') + Escaped + std::string(Length - At - 1, 'b') + "\"");
      }
    }
    const std::string Plain(Length, 'x');
    EXPECT_EQ(Written([&](TJsonWriter& W) { W.WriteString(Plain); }), "\"" + Plain + "\"");
  }
}

TEST(JsonWriter, Numbers) {
  const auto Dbl = [](double Value) { return Written([&](TJsonWriter& W) { W.WriteDouble(Value); }); };
  EXPECT_EQ(Dbl(0.1), "0.1");
  EXPECT_EQ(Dbl(1E15), "1E15");
  EXPECT_EQ(Dbl(0.00001), "1E-5");
  // The default form keeps fifteen significant digits: 1.23456789012345|678 rounds up to
  // 1.23456789012346.
  EXPECT_EQ(Dbl(123456789012345678.0), "1.23456789012346E17");
  // The sign of negative zero is dropped.
  EXPECT_EQ(Dbl(-0.0), "0");
  // Integers around the 2-, 8-, 10- and 16-digit steps of the formatting.
  for (const std::int64_t Value :
       {std::int64_t{0}, std::int64_t{7}, std::int64_t{-7}, std::int64_t{10}, std::int64_t{99}, std::int64_t{100},
        std::int64_t{99999999}, std::int64_t{100000000}, std::int64_t{-100000001}, std::int64_t{339420802},
        std::int64_t{1000000009}, std::int64_t{9999999999}, std::int64_t{10000000000}, std::int64_t{1000000000000005},
        std::int64_t{9999999999999999}, std::int64_t{10000000000000000}, std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(Written([&](TJsonWriter& W) { W.WriteInteger(Value); }), std::to_string(Value));
  }
  // The boolean is already a complete root value, so the null after it is refused.
  EXPECT_EQ(Written([](TJsonWriter& W) { W.WriteBoolean(true).WriteNull(); }), "EMultipleRootNotAllowed");

  // Infinities and not-a-number have no JSON text: refused before anything is written,
  // so the writer goes on.
  Sys::TStringStream Stream;
  TJsonWriter W(Stream);
  W.WriteBeginArray();
  for (double Special : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(W.WriteDouble(Special), TJsonWriter::ENonFiniteNumber);
  W.WriteBeginObject().WriteName("x");
  try {
    // The name is pending when the value is refused and must stay so: WriteNull below takes it,
    // giving "x":null. The values refused earlier left no comma either, as the object directly
    // follows the bracket.
    W.WriteDouble(-std::numeric_limits<double>::infinity());
  } catch (const TJsonWriter::ENonFiniteNumber& E) {
    EXPECT_EQ(E.Message(), "Cannot write -INF as a JSON number");
  }
  W.WriteNull().WriteEndObject().WriteEndArray().Close();
  EXPECT_EQ(Stream.DataString(), R"([{"x":null}])");
}

// Fifteen digits stay the form wherever they read back as a finite number; near the top of
// the range they would round past it, and the writer then gives the shortest exact text.
TEST(JsonWriter, LargestDoublesReadBack) {
  constexpr double Max = std::numeric_limits<double>::max();
  // Max has the digits 1.79769313486231|57, so fifteen digits would round up to
  // 1.79769313486232E308, which is beyond the range and reads back as infinity. The last row,
  // 1.79769313486231|49, rounds down and keeps the fifteen-digit form.
  const struct {
    double Value;
    const char* Text;
  } Cases[] = {
      {Max, "1.7976931348623157E308"},
      {-Max, "-1.7976931348623157E308"},
      {std::nextafter(Max, 0.0), "1.7976931348623155E308"},
      {1.79769313486231e308, "1.79769313486231E308"},  // 15 digits still fit
      {1.7976931348623149e308, "1.79769313486231E308"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    const std::string Text = Written([&](TJsonWriter& W) { W.WriteDouble(C.Value); });
    EXPECT_EQ(Text, C.Text);
    Sys::TStringStream Stream(Text);
    TJsonReader R(Stream);
    const double Read = R.ReadDouble();
    EXPECT_TRUE(std::isfinite(Read));
    // Compared with the value of the expected text and not with C.Value, because the last row
    // loses digits on the way.
    EXPECT_EQ(Read, std::stod(C.Text));
  }
}

// The shortest form carries every double exactly; the 15-digit form stays the default.
TEST(JsonWriter, ShortestDoublesReadBackExactly) {
  // 0.1 + 0.2 is the double next above 0.3, so fifteen digits give 0.3 and only seventeen tell the
  // two apart. The smallest denormal goes the other way: the single digit of 5E-324 already
  // identifies it.
  const struct {
    double Value;
    const char* Default;
    const char* Shortest;
  } Cases[] = {
      {1.0 / 3, "0.333333333333333", "0.3333333333333333"},
      {0.1 + 0.2, "0.3", "0.30000000000000004"},
      {123456789.12345678, "123456789.123457", "123456789.12345678"},
      {0.1, "0.1", "0.1"},
      {-2.5E-7, "-2.5E-7", "-2.5E-7"},
      {1E15, "1E15", "1E15"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324", "5E-324"},
      {-0.0, "0", "0"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Shortest);
    EXPECT_EQ(Written([&](TJsonWriter& W) { W.WriteDouble(C.Value); }), C.Default);
    const std::string Text = Written([&](TJsonWriter& W) {
      W.SetShortestDoubles(true);
      // The integer behind the double shows that the number's text ends cleanly before a comma.
      W.WriteBeginArray().WriteDouble(C.Value).WriteInteger(1).WriteEndArray();
    });
    EXPECT_EQ(Text, "[" + std::string(C.Shortest) + ",1]");
    Sys::TStringStream Stream(Text);
    TJsonReader R(Stream);
    R.ReadBeginArray();
    // Exact equality also holds for the negative zero row, since 0 and -0.0 compare equal.
    EXPECT_EQ(R.ReadDouble(), C.Value);
  }
  EXPECT_EQ(Written([](TJsonWriter& W) {
              W.SetShortestDoubles(true);
              W.WriteDouble(std::numeric_limits<double>::quiet_NaN());
            }),
            "ENonFiniteNumber");
}

TEST(JsonWriter, LargeTextsReachTheStreamWholeAndReadBack) {
  // Longer than three buffers and not a multiple of one, so the string cannot fit in the buffer at
  // once and leaves a remainder.
  const std::string Long(3 * TJsonWriter::BufferSize + 17, 'x');
  Sys::TStringStream Stream;
  {
    TJsonWriter W(Stream);
    W.WriteBeginArray().WriteString(Long);
    for (int I = 0; I < 200000; ++I) W.WriteBeginObject().WriteName("n").WriteInteger(I).WriteEndObject();
    W.WriteEndArray();
  }  // no Flush: destruction delivers the rest
  // The 100000 entries with six digits take 13 characters each, comma included, and the 90000 with
  // five take 12, which alone makes 2.38 million.
  EXPECT_GT(Stream.Size(), 2'000'000);
  // Writing left the position at the end, so the reader would find nothing without this.
  Stream.SetPosition(0);
  TJsonReader R(Stream);
  R.ReadBeginArray();
  EXPECT_EQ(R.ReadString(), Long);
  for (int I = 0; I < 200000; ++I) {
    R.ReadBeginObject();
    // ASSERT stops at the first mismatch, where EXPECT could report hundreds of thousands of
    // failures.
    ASSERT_EQ(R.ReadName(), "n");
    ASSERT_EQ(R.ReadInt64(), I);
    R.ReadEndObject();
  }
  R.ReadEndArray();
  EXPECT_TRUE(R.Eof());
}

// A stream that refuses every write.
class TBrokenStream : public Sys::TStringStream {
 public:
  std::int64_t Write(const void*, std::int64_t) override { throw Sys::EWriteError(); }
};

TEST(JsonWriter, Destruction) {
  Sys::TStringStream Kept, Dropped;
  {
    TJsonWriter W(Kept);
    W.WriteString("kept");
  }
  {
    TJsonWriter W(Dropped);
    // With this off the buffered text is discarded, so the stream stays empty.
    W.Writer().SetFlushOnDestroy(false);
    W.WriteString("dropped");
  }
  EXPECT_EQ(Kept.DataString(), "\"kept\"");
  EXPECT_EQ(Dropped.DataString(), "");

  // A failing stream is reported by Close, never thrown out of the destructor.
  TBrokenStream Broken;
  {
    TJsonWriter W(Broken);
    // Does not raise yet: one digit stays in the buffer, and the stream is reached only when Close
    // flushes.
    W.WriteInteger(1);
    EXPECT_THROW(W.Close(), Sys::EWriteError);
    // Set explicitly so that the destructor tries the broken stream again, whatever the failed
    // Close did to the setting.
    W.Writer().SetFlushOnDestroy(true);
  }
  {
    // Close is not called here, so the destructor is the first to meet the failure. An exception
    // leaving a destructor would by default end in std::terminate.
    TJsonWriter W(Broken);
    W.WriteInteger(2);
  }  // must not terminate the program
}

}  // namespace
