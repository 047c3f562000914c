/*
 * Checks how a request turns its raw texts and body stream into typed values: method, version,
 * URI, length and content. The URI and the body are worked out on first use and then kept, so
 * repeated calls return the same object. Content draws on a forward-only stream, guided by the
 * content-length header and limited by a cap that raises when exceeded. The stream's own rules are
 * tested last.
 */
#include "http/Tavik.HttpServer.Request.h"

#include <gtest/gtest.h>

#include "HttpTestHost.h"

using namespace Tavik;
using TavikTest::TTestRequestStream;

TEST(THttpServerRequest, MethodTypeAndVersions) {
  // Method names are compared with case, so get is Other, as is TRACE, which has no value of its
  // own.
  const std::pair<const char*, THttpMethod> Methods[] = {
      {"GET", THttpMethod::Get},         {"POST", THttpMethod::Post}, {"PUT", THttpMethod::Put},
      {"DELETE", THttpMethod::Delete},   {"HEAD", THttpMethod::Head}, {"PATCH", THttpMethod::Patch},
      {"OPTIONS", THttpMethod::Options}, {"get", THttpMethod::Other}, {"TRACE", THttpMethod::Other}};
  THttpServerRequest R;
  for (const auto& [Text, Method] : Methods) {
    R.SetMethod(Text);
    EXPECT_EQ(R.MethodType(), Method) << Text;
  }
  // Only the exact form with upper-case HTTP and both numbers is read; for anything else here both
  // numbers are -1, not just the missing one.
  const std::tuple<const char*, int, int> Versions[] = {
      {"HTTP/1.1", 1, 1}, {"HTTP/1.0", 1, 0}, {"HTTP/2", -1, -1}, {"http/1.1", -1, -1}};
  for (const auto& [Protocol, Major, Minor] : Versions) {
    R.SetProtocol(Protocol);
    EXPECT_EQ(R.MajorVersion(), Major) << Protocol;
    EXPECT_EQ(R.MinorVersion(), Minor) << Protocol;
  }
}

TEST(THttpServerRequest, UriIsParsedOnceAndAgainAfterRawUriChanges) {
  THttpServerRequest R;
  R.SetRawUri("http://h/a/b");
  // Equal addresses show that the second call reuses the parsed object. SetRawUri has to drop that
  // result, or the old segments would still be returned.
  const TUri* First = &R.Uri();
  EXPECT_EQ(R.Uri().Segments().size(), 2u);
  EXPECT_EQ(&R.Uri(), First);
  R.SetRawUri("http://h/c");
  EXPECT_EQ(R.Uri().Segments(), std::vector<std::string>{"c"});
}

TEST(THttpServerRequest, ContentLengthIsReadStrictly) {
  // -1 stands for no usable length. Signs, spaces, hex and exponents are refused, and a number too
  // large for 64 bits gives -1 instead of being clamped, while the largest value that fits is
  // accepted.
  const std::pair<const char*, std::int64_t> Cases[] = {{"42", 42},
                                                        {"0", 0},
                                                        {"-5", -1},
                                                        {"+5", -1},
                                                        {"0x10", -1},
                                                        {"1e3", -1},
                                                        {"4 2", -1},
                                                        {"", -1},
                                                        {"99999999999999999999", -1},
                                                        {"9223372036854775807", INT64_MAX}};
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(ParseContentLength(Text), Expected) << Text;
}

TEST(THttpServerRequest, BodyLoading) {
  struct TCase {
    const char* Why;
    const char* Header;  // nullptr: no content-length header
    std::string Body;
    std::string Expected;
  };
  const std::string Big(5000, 'b');
  // A usable length is an upper bound on what is read: 3 of 6 bytes are taken, and 10 declared
  // with 4 sent gives 4. Without one, the stream is read until it ends.
  const TCase Cases[] = {
      {"no number reads to the end", "abc", Big, Big},
      {"no header reads to the end", nullptr, Big, Big},
      {"negative reads to the end", "-1", "xyz", "xyz"},
      {"declared length stops the read", "3", "abcdef", "abc"},
      {"fewer bytes than declared are cut to what came", "10", "abcd", "abcd"},
      {"zero reads nothing", "0", "abc", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    THttpServerRequest R;
    if (C.Header) R.Headers().SetValue("Content-Length", C.Header);
    R.SetContentStream(std::make_unique<TTestRequestStream>(C.Body));
    const Sys::TBytes& Content = R.Content();
    EXPECT_EQ(std::string(Content.begin(), Content.end()), C.Expected);
    // The stream cannot be read twice, so a second call must return the stored bytes and not load
    // again.
    EXPECT_EQ(&R.Content(), &Content);
  }
  // A declared length without a stream yields an empty body, not an error.
  THttpServerRequest NoStream;
  NoStream.Headers().SetValue("content-length", "5");
  EXPECT_TRUE(NoStream.Content().empty());
}

TEST(THttpServerRequest, BodiesPastTheCapAreRefusedWithoutAllocatingThem) {
  THttpServerRequest Declared;
  // The number fits in 64 bits and so counts as a valid length. It must be refused from the header
  // alone, under the default cap, before a buffer of that size is requested.
  Declared.Headers().SetValue("content-length", "9000000000000000000");
  Declared.SetContentStream(std::make_unique<TTestRequestStream>("tiny"));
  EXPECT_THROW((void)Declared.Content(), EHttpRequestTooLarge);

  // With no length to judge by, the excess shows only while reading, at the ninth byte against a
  // cap of 8.
  THttpServerRequest Streamed;
  Streamed.SetMaxContentLength(8);
  Streamed.SetContentStream(std::make_unique<TTestRequestStream>("123456789"));
  EXPECT_THROW((void)Streamed.Content(), EHttpRequestTooLarge);
  EXPECT_THROW((void)Streamed.Content(), EHttpRequestTooLarge) << "a failed load never reads as empty";

  THttpServerRequest Negative;  // a negative cap allows no body at all
  Negative.SetMaxContentLength(-1);
  Negative.SetContentStream(std::make_unique<TTestRequestStream>("x"));
  EXPECT_THROW((void)Negative.Content(), EHttpRequestTooLarge);

  // The cap is inclusive: 9 bytes pass a limit of 9.
  THttpServerRequest AtCap;
  AtCap.SetMaxContentLength(9);
  AtCap.SetContentStream(std::make_unique<TTestRequestStream>("123456789"));
  EXPECT_EQ(AtCap.Content().size(), 9u);
}

TEST(THttpRequestStream, ForwardOnly) {
  TTestRequestStream S("hello", 5);
  char Buffer[8];
  EXPECT_EQ(S.Read(Buffer, 0), 0);
  EXPECT_EQ(S.Read(Buffer, 3), 3);
  EXPECT_EQ(S.Position(), 3);
  EXPECT_EQ(S.Size(), 5);
  // Seeking is allowed only to where the stream already stands, here 3 after reading three bytes,
  // which lets callers confirm the position.
  EXPECT_EQ(S.Seek(3, Sys::TSeekOrigin::soBeginning), 3);
  EXPECT_EQ(S.Write("x", 1), 0);
  try {
    S.Seek(0, Sys::TSeekOrigin::soBeginning);
    FAIL() << "rewinding must raise";
  } catch (const Sys::EStreamError& E) {
    EXPECT_STREQ(E.what(), "Http request stream cannot change position.");
  }
  // No size is given here, so Size reports the 2 bytes read so far.
  TTestRequestStream Unknown("ab");
  EXPECT_EQ(Unknown.Read(Buffer, 8), 2);
  EXPECT_EQ(Unknown.Size(), 2);
}
