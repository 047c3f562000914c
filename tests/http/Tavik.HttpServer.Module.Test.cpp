/*
 * Runs modules directly, without a dispatcher, to pin down what Execute promises: middleware wraps
 * the handler in the order it was added, a response still open after a normal run is closed, and
 * errors pass through untouched. The path left after a module's base and its limit on body size
 * are checked as well. The last test covers basic authentication, where a provider parses the
 * header and leaves the verdict to a callback.
 */
#include "http/Tavik.HttpServer.Module.h"

#include <gtest/gtest.h>

#include "HttpTestHost.h"
#include "http/Tavik.Utils.h"

using namespace Tavik;
using TavikTest::TTestContext;

namespace {

// Adds the capital on the way in and the small letter on the way out, so the trace reads like
// nested brackets. Trace is held by reference and must outlive the middleware.
std::shared_ptr<IHttpServerMiddleware> Tracing(std::string& Trace, char Name, bool CallNext = true) {
  return std::make_shared<TAnonymousMiddleware>(
      [&Trace, Name, CallNext](THttpServerContext& C, const THttpServerProc& Next) {
        Trace += Name;
        if (CallNext) Next(C);
        // The distance between the two alphabets is 32, so A (65) becomes a (97).
        Trace += char(Name + ('a' - 'A'));
      });
}

}  // namespace

TEST(THttpServerModule, FirstAddedMiddlewareRunsOutermost) {
  std::string Trace;
  TAnonymousServerModule M("/api", [&](THttpServerContext&) { Trace += 'H'; });
  M.AddMiddleware(Tracing(Trace, 'A'));
  M.AddMiddleware(Tracing(Trace, 'B'));
  TTestContext C;
  M.Execute(C);
  // A enters first and leaves last, with the handler H in the middle.
  EXPECT_EQ(Trace, "ABHba");
  EXPECT_TRUE(C.Response.Closed());
}

TEST(THttpServerModule, MiddlewareThatStopsSkipsTheHandlerAndTheResponseIsClosed) {
  std::string Trace;
  TAnonymousServerModule M("/", [&](THttpServerContext&) { Trace += 'H'; });
  M.AddMiddleware(Tracing(Trace, 'A', false));
  TTestContext C;
  // Set before the chain runs, this status must come through unchanged, because Execute only
  // closes the response and does not choose a status.
  C.Response.SetStatusCode(400);
  M.Execute(C);
  EXPECT_EQ(Trace, "Aa");
  EXPECT_TRUE(C.Response.Closed());
  EXPECT_EQ(C.Response.SentStatus, 400);
  EXPECT_EQ(C.Response.Headers().Get("content-length"), "0");
}

TEST(THttpServerModule, HandlerClosingItselfIsNotClosedAgain) {
  TAnonymousServerModule M("/", [](THttpServerContext& C) { C.Response().Close(); });
  TTestContext C;
  EXPECT_NO_THROW(M.Execute(C));  // a second Close would raise
  EXPECT_EQ(C.Response.SendResponseCalls, 1);
}

// The response has to stay open so that the caller, such as the dispatcher, can still write an
// error answer.
TEST(THttpServerModule, ErrorsLeaveTheResponseOpen) {
  TAnonymousServerModule M("/", [](THttpServerContext&) { throw Sys::EConvertError("bad"); });
  TTestContext C;
  EXPECT_THROW(M.Execute(C), Sys::EConvertError);
  EXPECT_FALSE(C.Response.Closed());
}

TEST(THttpServerModule, RelativeSegmentsAndBodyCap) {
  // The empty handler is acceptable only because this module is asked for segments and is not
  // executed.
  const TAnonymousServerModule Api("/api", {});
  EXPECT_EQ(Api.GetRelativeSegments(TUri("http://h/api/customers/5")), (std::vector<std::string>{"customers", "5"}));
  EXPECT_TRUE(Api.GetRelativeSegments(TUri("http://h/api")).empty());
  // With no path in the base nothing is stripped, so both a and b remain.
  const TAnonymousServerModule Root("http://h", {});
  EXPECT_EQ(Root.GetRelativeSegments(TUri("http://h/a/b")).size(), 2u);

  TAnonymousServerModule Capped("/", [](THttpServerContext& C) { (void)C.Request().Content(); });
  // Execute has to pass the cap on to the request before the handler reads it: 4 bytes against a
  // limit of 3 raise inside Content.
  Capped.SetMaxRequestContentLength(3);
  TTestContext C("http://h/", "POST");
  C.Request.SetContentStream(std::make_unique<TavikTest::TTestRequestStream>("abcd"));
  EXPECT_THROW(Capped.Execute(C), EHttpRequestTooLarge);
}

TEST(TBasicAuthenticationProvider, Authenticate) {
  std::string SeenUser, SeenPassword;
  TSimpleBasicAuthenticationProvider Provider([&](std::string_view User, std::string_view Password) {
    SeenUser = User;
    SeenPassword = Password;
    return User == "joe";
  });
  struct TCase {
    const char* Why;
    std::string Header;  // empty: none
    bool Expected;
    const char* Password;
  };
  // substr(6) cuts off the scheme word and its space. The credentials are split at the first
  // colon, so joe:a:b gives the password a:b. A null password marks the headers that must be
  // refused before the validator is asked.
  const TCase Cases[] = {
      {"valid", TTavikUtils::BasicAuthHeaderValue("joe", "pw"), true, "pw"},
      {"scheme word in lower case", "basic " + TTavikUtils::BasicAuthHeaderValue("joe", "pw").substr(6), true, "pw"},
      {"password keeps later colons", TTavikUtils::BasicAuthHeaderValue("joe", "a:b"), true, "a:b"},
      {"refused by the validator", TTavikUtils::BasicAuthHeaderValue("ann", "pw"), false, "pw"},
      {"no colon", "Basic " + TTavikUtils::EncodeBase64(Sys::TBytes{'j', 'o', 'e'}), false, nullptr},
      {"invalid base64", "Basic !!!notbase64***", false, nullptr},
      {"base64 with junk", "Basic am9lOnB3!", false, nullptr},
      {"other scheme", "Bearer abc", false, nullptr},
      {"too short", "Basi", false, nullptr},
      {"missing", "", false, nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // This marker survives only if the validator was not called, which tells a malformed header
    // from refused credentials.
    SeenPassword = "<none>";
    TTestContext Context;
    if (!C.Header.empty()) Context.Request.Headers().SetValue("Authorization", C.Header);
    EXPECT_EQ(Provider.Authenticate(Context), C.Expected);
    EXPECT_EQ(SeenPassword, C.Password ? C.Password : "<none>");
    // The provider only returns a verdict; sending an answer to a refused client is left to its
    // caller.
    EXPECT_EQ(Context.Response.SendResponseCalls, 0);
  }
}
