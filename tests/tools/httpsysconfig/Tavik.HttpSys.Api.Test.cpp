/*
 * Checks the binding of the httpapi.dll entry points, the verb and header name tables, and the
 * turning of API error codes into exceptions. TMemoryHttpApi stands in for the library: Install
 * makes it available, optionally with one entry point left out, LoadHttpApi then fills the
 * process-wide function pointers, and Uninstall clears them again. The tests of the tables and of
 * CheckHttpApi need no library and so do without the fixture.
 */
#include "tools/httpsysconfig/Tavik.HttpSys.Api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>

#include "platform/Sys.Text.h"

#include "tools/httpsysconfig/Tavik.HttpSys.MemoryApi.h"

namespace Zeth {
namespace {

class HttpApi : public ::testing::Test {
 protected:
  // The function pointers are global, so a library left installed would still be bound when the
  // next test starts.
  void TearDown() override { TMemoryHttpApi::Uninstall(); }
};

TEST_F(HttpApi, MissingLibraryLoadsNothingAndRaisesNothing) {
  TMemoryHttpApi::Uninstall();
  EXPECT_FALSE(LoadHttpApi());
  EXPECT_EQ(HttpInitialize, nullptr);
}

TEST_F(HttpApi, LoadBindsEveryEntryPointOnce) {
  TMemoryHttpApi::Install();
  ASSERT_TRUE(LoadHttpApi());
  EXPECT_NE(HttpInitialize, nullptr);
  EXPECT_NE(HttpQueryServiceConfiguration, nullptr);
  EXPECT_NE(HttpReadFragmentFromCache, nullptr);
  // Goes through the whole name list, so an entry point added to it is covered without a change
  // here.
  for (std::string_view Name : HttpApiProcNames) EXPECT_NE(GetHttpApiProc(Name), nullptr) << Name;
  // A second load with the library already bound reports success again.
  EXPECT_TRUE(LoadHttpApi());
}

TEST_F(HttpApi, MissingEntryPointIsAnAssertionAndLeavesNothingHalfBound) {
  // Installs a library that lacks just this entry point.
  TMemoryHttpApi::Install("HttpAddUrl");
  try {
    (void)LoadHttpApi();
    FAIL() << "expected an assertion failure";
  } catch (const Sys::EAssertionFailed& E) {
    EXPECT_STREQ(E.what(), "httpapi.dll - Could not find method: HttpAddUrl");
  }
  // The failed load must leave the pointers null, or a caller testing HttpInitialize would take
  // the library for usable.
  EXPECT_EQ(HttpInitialize, nullptr);
  TMemoryHttpApi::Install();
  EXPECT_TRUE(LoadHttpApi()) << "a complete library loads after the failed one";
  EXPECT_NE(HttpAddUrl, nullptr);
}

// Each name sits at the API's number for it, is an HTTP token and names one header only.
TEST(HttpApiNames, TablesFollowTheApisNumbering) {
  static_assert(std::size(HttpVerbNames) == 21);
  // Both header tables have the same size although fewer response headers exist, so any header ID
  // can index either one.
  static_assert(std::size(HttpRequestHeaderNames) == 42 && std::size(HttpResponseHeaderNames) == 42);
  EXPECT_EQ(HttpVerbNames[HttpVerbOPTIONS], "OPTIONS");
  EXPECT_EQ(HttpVerbNames[HttpVerbGET], "GET");
  EXPECT_EQ(HttpVerbNames[HttpVerbDELETE], "DELETE");
  EXPECT_EQ(HttpVerbNames[HttpVerbSEARCH], "SEARCH");
  // These values name no verb, yet each has an empty slot, HttpVerbMaximum included, so looking
  // one up stays inside the table.
  for (HTTP_VERB NoVerb : {HttpVerbUnparsed, HttpVerbUnknown, HttpVerbInvalid, HttpVerbMaximum})
    EXPECT_EQ(HttpVerbNames[NoVerb], "") << NoVerb;

  // Request and response headers share one numbering and part ways after the common ones, so the
  // same ID can mean two different headers.
  const struct {
    HTTP_HEADER_ID Id;
    const char* Request;
    const char* Response;
  } Headers[] = {
      {HttpHeaderCacheControl, "Cache-Control", "Cache-Control"},
      {HttpHeaderContentLength, "Content-Length", "Content-Length"},
      {HttpHeaderLastModified, "Last-Modified", "Last-Modified"},
      {HttpHeaderAccept, "Accept", "Accept-Ranges"},  // == HttpHeaderAcceptRanges
      {HttpHeaderIfMatch, "If-Match", "WWW-Authenticate"},
      {HttpHeaderIfModifiedSince, "If-Modified-Since", ""},  // past the last response header
      {HttpHeaderUserAgent, "User-Agent", ""},
      {HttpHeaderMaximum, "", ""},
  };
  for (const auto& H : Headers) {
    SCOPED_TRACE(H.Id);
    EXPECT_EQ(HttpRequestHeaderNames[H.Id], H.Request);
    EXPECT_EQ(HttpResponseHeaderNames[H.Id], H.Response);
  }
  EXPECT_EQ(HttpResponseHeaderNames[HttpHeaderEtag], "ETag");
  EXPECT_EQ(HttpResponseHeaderNames[HttpHeaderSetCookie], "Set-Cookie");

  // An empty name passes, since all_of holds for an empty range; the unused slots of the tables
  // rely on that.
  const auto IsToken = [](std::string_view Name) {
    return std::ranges::all_of(Name, [](char C) {
      return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-';
    });
  };
  const auto CheckTable = [&](std::span<const std::string_view> Table, std::size_t Named) {
    std::set<std::string, Sys::TTextLess> Seen;
    for (std::size_t I = 0; I < Table.size(); ++I) {
      SCOPED_TRACE(I);
      // Names must fill the slots below Named without a gap, and every slot from Named on must be
      // empty.
      EXPECT_EQ(Table[I].empty(), I >= Named);
      EXPECT_TRUE(IsToken(Table[I]));
      if (!Table[I].empty()) {
        // emplace reports false when the set already holds a name that TTextLess treats as equal.
        EXPECT_TRUE(Seen.emplace(Table[I]).second) << "twice: " << Table[I];
      }
    }
  };
  CheckTable(HttpRequestHeaderNames, HttpHeaderRequestMaximum);
  CheckTable(HttpResponseHeaderNames, HttpHeaderResponseMaximum);
}

// The message is a fixed first line, CR LF and the system's text for the code. A code without a
// text, such as 99999, leaves the part after the CR LF empty.
TEST(CheckHttpApiTest, SuccessPassesAndFailuresCarryTheSystemText) {
  EXPECT_NO_THROW(CheckHttpApi(NO_ERROR));
  struct TCase {
    std::uint32_t Code;
    const char* Message;
  } Cases[] = {
      {ERROR_ACCESS_DENIED, "HTTP Server API Error.\r\nAccess is denied."},
      {ERROR_ALREADY_EXISTS, "HTTP Server API Error.\r\nCannot create a file when that file already exists."},
      {99999, "HTTP Server API Error.\r\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Code);
    try {
      CheckHttpApi(C.Code);
      // Unlike FAIL, this does not leave the test, so the remaining codes are still checked.
      ADD_FAILURE() << "expected EHttpApiException";
    } catch (const EHttpApiException& E) {
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.ClassName(), "EHttpApiException");
    }
  }
}

}  // namespace
}  // namespace Zeth
