/*
 * Pins how TUri splits a text into components, which of them are also offered percent-decoded, and
 * which inputs raise UriBadFormatException. One URI is checked in full, then a table covers
 * defaults and edge cases. The scheme splitter and the segment stack, which hands out path
 * segments front to back, are tested on their own.
 */
#include "http/Tavik.Uri.h"

#include <gtest/gtest.h>

using namespace Tavik;

TEST(TUri, ParsesEveryComponentAsWrittenAndDecoded) {
  const TUri U("http://u@srv:8080/a%20b//c/?x=1%26y#top");
  EXPECT_EQ(U.Scheme(), "http");
  EXPECT_EQ(U.UserInfo(), "u");
  EXPECT_EQ(U.Host(), "srv");
  EXPECT_EQ(U.Port(), 8080);
  EXPECT_EQ(U.OriginalPath(), "/a%20b//c/");
  EXPECT_EQ(U.Path(), "/a b//c/");
  // Splitting comes before decoding and drops empty pieces, so the double slash and the trailing
  // slash add no segment.
  EXPECT_EQ(U.Segments(), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(U.OriginalQuery(), "?x=1%26y");
  // Once %26 is decoded, a data ampersand looks like a separator; only the original query can
  // still be split into parameters.
  EXPECT_EQ(U.Query(), "?x=1&y");
  EXPECT_EQ(U.OriginalFragment(), "#top");
  EXPECT_EQ(U.Fragment(), "#top");
  EXPECT_EQ(U.Authority(), "u@srv:8080");
  EXPECT_EQ(U.OriginalUri(), "http://u@srv:8080/a%20b//c/?x=1%26y#top");
  EXPECT_EQ(U.Clone()->Segments(), U.Segments());
}

TEST(TUri, Table) {
  struct TCase {
    const char* Why;
    const char* Text;
    const char* Scheme;
    const char* Host;
    int Port;
    const char* Path;
    const char* Query;
    const char* Authority;
    std::vector<std::string> Segments;
  };
  // Path is compared decoded, Query as written. A port that is not given becomes 443 for https, 80
  // for http or no scheme, and 0 for other schemes; Authority shows the port only when it differs
  // from that default.
  const TCase Cases[] = {
      {"user info keeps its colon", "http://a:b@h/", "http", "h", 80, "/", "", "a:b@h", {}},
      {"upper-case scheme, default https port", "HTTPS://host", "https", "host", 443, "/", "", "host", {}},
      {"explicit default port is hidden", "http://host:80/", "http", "host", 80, "/", "", "host", {}},
      {"443 is not http's default", "http://host:443/", "http", "host", 443, "/", "", "host:443", {}},
      {"unknown scheme has no default", "ftp://host", "ftp", "host", 0, "/", "", "host", {}},
      {"no scheme", "/api/items?top=1", "", "", 80, "/api/items", "?top=1", "", {"api", "items"}},
      {"query without path", "http://host?q", "http", "host", 80, "/", "?q", "host", {}},
      {"port without digits falls back", "http://host:abc", "http", "host", 80, "/", "", "host", {}},
      {"trailing junk after port digits", "http://host:81x", "http", "host", 81, "/", "", "host:81", {}},
      {"escaped slash stays in its segment", "http://h/a%2Fb/c", "http", "h", 80, "/a/b/c", "", "h", {"a/b", "c"}},
      {"IPv6 literal with port", "http://[::1]:8080/x", "http", "[::1]", 8080, "/x", "", "[::1]:8080", {"x"}},
      {"IPv6 literal without port", "https://[fe80::2]/", "https", "[fe80::2]", 443, "/", "", "[fe80::2]", {}},
      {"local scheme keeps port 0", "local://default/api", "local", "default", 0, "/api", "", "default", {"api"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TUri U(C.Text);
    EXPECT_EQ(U.Scheme(), C.Scheme);
    EXPECT_EQ(U.Host(), C.Host);
    EXPECT_EQ(U.Port(), C.Port);
    EXPECT_EQ(U.Path(), C.Path);
    EXPECT_EQ(U.OriginalQuery(), C.Query);
    EXPECT_EQ(U.Authority(), C.Authority);
    EXPECT_EQ(U.Segments(), C.Segments);
  }
}

TEST(TUri, MalformedPortsAndLiteralsAreFormatErrors) {
  // In turn: one above the 16-bit maximum, a number too long for common integer types, a bracket
  // never closed, and text other than a port after the closing bracket.
  for (const char* Text :
       {"http://host:65536/", "http://host:99999999999999999999/", "http://[::1/", "http://[::1]x/"}) {
    SCOPED_TRACE(Text);
    // The braces matter: TUri(Text) as a statement would declare a new variable named Text instead
    // of parsing the string.
    EXPECT_THROW(TUri{Text}, UriBadFormatException);
  }
  EXPECT_EQ(TUri("http://host:65535/").Port(), 65535);
}

TEST(TUri, ExtractScheme) {
  // The view is passed by reference and moves past "://" when that separator is found, even if the
  // scheme before it is empty. Without the separator, as in "http:/x", it stays untouched.
  std::string_view S = "http://x";
  EXPECT_EQ(TUri::ExtractScheme(S), "http");
  EXPECT_EQ(S, "x");
  S = "://x";
  EXPECT_EQ(TUri::ExtractScheme(S), "");
  EXPECT_EQ(S, "x");
  S = "http:/x";
  EXPECT_EQ(TUri::ExtractScheme(S), "");
  EXPECT_EQ(S, "http:/x");
  EXPECT_TRUE(TUri::HasScheme("local://a"));
  EXPECT_FALSE(TUri::HasScheme("/a"));
}

TEST(TUriSegmentStack, PopsInOrderAndRunsPastTheEnd) {
  TUriSegmentStack Empty({});
  EXPECT_EQ(Empty.Count(), 0);
  EXPECT_EQ(Empty.Peek(), "");
  EXPECT_EQ(Empty.Pop(), "");
  // Pop on an empty stack returns an empty string but still counts down, so Count can go negative;
  // a loop should test for Count above 0, not for unequal to 0.
  EXPECT_EQ(Empty.Count(), -1);

  TUriSegmentStack Two({"a", "b"});
  EXPECT_EQ(Two.Peek(), "a");
  EXPECT_EQ(Two.Pop(), "a");
  EXPECT_EQ(Two.Pop(), "b");
  EXPECT_EQ(Two.Count(), 0);
}
