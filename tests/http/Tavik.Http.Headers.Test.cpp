/*
 * Checks the header collection through its public calls: single values set, joined and removed,
 * the whole block written as raw text, and such text parsed back. The tests share no state; each
 * works on its own collection. The parsing cases are a table of raw text and the exact entries it
 * must leave behind.
 */
#include "http/Tavik.Http.Headers.h"

#include <gtest/gtest.h>

using namespace Tavik;

TEST(THttpHeaders, NamesAreCaseInsensitiveStoredLowerAndValuesTrimmed) {
  THttpHeaders H;
  H.SetValue("Content-Type", "  text/plain  ");
  EXPECT_EQ(H.Get("CONTENT-TYPE"), "text/plain");
  ASSERT_EQ(H.AllHeaders().size(), 1u);
  EXPECT_EQ(H.AllHeaders()[0].Name(), "content-type");

  H.SetValue("", "x");  // ignored
  H.AddValue("Accept", "a");
  H.AddValue("accept", "b");
  EXPECT_EQ(H.Get("Accept"), "a,b");
  // Two entries remain, content-type and the joined accept, so the empty name above added none.
  EXPECT_EQ(H.AllHeaders().size(), 2u);

  std::string Kept = "untouched";
  EXPECT_FALSE(H.GetIfExists("missing", Kept));
  EXPECT_EQ(Kept, "untouched");
  H.Remove("missing");
  H.Remove("ACCEPT");
  EXPECT_FALSE(H.Exists("accept"));
  EXPECT_EQ(H.Get("accept"), "");
}

TEST(THttpHeaders, RawTextOut) {
  THttpHeaders H;
  // Even an empty collection writes the blank line that ends a header block.
  EXPECT_EQ(H.GetRawWideHeaders(), "\r\n");
  H.SetValue("X", "1");
  EXPECT_EQ(H.GetRawWideHeaders(), "x:1\r\n\r\n");
}

TEST(THttpHeaders, RawTextIn) {
  struct TCase {
    const char* Why;
    std::string Raw;
    std::vector<std::pair<std::string, std::string>> Expected;
  };
  const TCase Cases[] = {
      {"repeated names join; text after the empty line is ignored", "A: 1\r\na: 2\r\n\r\nB: 3\r\n", {{"a", "1,2"}}},
      {"obsolete folding continues the value", "X: a\r\n  b\r\n", {{"x", "a b"}}},
      {"continuation after a line without colon is dropped", "junk\r\n b\r\nY: 1", {{"y", "1"}}},
      {"continuation at the very start is dropped", " b\r\nY: 1\r\n", {{"y", "1"}}},
      {"the name is not trimmed", "Z : v\r\n", {{"z ", "v"}}},
      {"last line without CR LF is read", "K:v", {{"k", "v"}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    THttpHeaders H;
    // Parsing must replace what was there: a surviving stale entry would make the count below one
    // too high.
    H.SetValue("stale", "gone");
    H.SetRawWideHeaders(C.Raw);
    ASSERT_EQ(H.AllHeaders().size(), C.Expected.size());
    for (const auto& [Name, Value] : C.Expected) {
      EXPECT_TRUE(H.Exists(Name)) << Name;
      EXPECT_EQ(H.Get(Name), Value);
    }
  }
}

TEST(THttpHeaders, LineBreaksInsideNamesOrValuesAreRefused) {
  THttpHeaders H;
  EXPECT_THROW(H.SetValue("x", "a\r\nSet-Cookie: evil"), EHttpHeaderInvalid);
  EXPECT_THROW(H.SetValue("x\ny", "a"), EHttpHeaderInvalid);
  EXPECT_THROW(H.AddValue("x", "a\nb"), EHttpHeaderInvalid);
  EXPECT_THROW(H.SetRawWideHeaders("X: a\rb\r\n"), EHttpHeaderInvalid);
  // A refused call stores nothing, neither the name nor a part of the value before the line break.
  EXPECT_FALSE(H.Exists("x"));
  H.SetValue("x", "\r\nvalue\r\n");  // breaks at the ends are trimmed away
  EXPECT_EQ(H.Get("x"), "value");
}
