// Basic-authentication middleware: credentials to identity, the challenge on 401, and
// requests left anonymous for every malformed or missing credential.
#include "http/Tavik.Middleware.BasicAuth.h"

#include <gtest/gtest.h>

#include "LoopbackHost.h"
#include "RecordingContext.h"
#include "http/Tavik.Utils.h"

namespace Tavik {
namespace {

using Testing::RunPipeline;
using Testing::TRecordingContext;

// The procedure captures Calls as a raw pointer, so the counter must outlive every pipeline run
// that uses the returned middleware. The default realm is repeated inside the expected challenge
// strings below; change one and the others must follow.
std::shared_ptr<TBasicAuthMiddleware> AcceptingAliceWithSecret(int* Calls = nullptr,
                                                               std::string Realm = "Zeth Tavik Server") {
  return std::make_shared<TBasicAuthMiddleware>(
      [Calls](const std::string& UserName, const std::string& Password, std::shared_ptr<IUserIdentity>& User) {
        // Counted before the check, so refused logins count too and zero means the procedure never
        // ran.
        if (Calls != nullptr) ++*Calls;
        // Refusal is signalled by returning with User left unassigned; nothing is thrown and no
        // status is set here.
        if (UserName != "alice" || Password != "se:cret") return;
        User = std::make_shared<TUserIdentity>();
        User->Claims().AddOrSet("sub", UserName);
      },
      std::move(Realm));
}

// The handler answers 401 to anonymous requests and 200 with the user's name otherwise.
void RequireUser(THttpServerContext& Context) {
  const auto& User = Context.Request().User();
  if (!User) {
    // Only the status is set, so a challenge seen after this handler was added by the middleware.
    Context.Response().SetStatusCode(401);
    return;
  }
  Context.Response().SetStatusCode(200);
  const std::string Name = User->Claims()["sub"].AsString();
  Context.Response().Close(Sys::TBytes(Name.begin(), Name.end()));
}

// Each case sends one authorization value through a fresh context and middleware, then checks the
// status, the challenge and, on success, the identity that reached the handler.
TEST(BasicAuthMiddleware, CredentialsAndChallenge) {
  struct TCase {
    const char* Why;
    std::string Authorization;  // empty: no header
    int Status;
    const char* Challenge;
  };
  // The password holds a colon on purpose: the decoded text alice:se:cret must split at the first
  // colon into alice and se:cret. Splitting at the last would give alice:se and cret, which the
  // procedure refuses. In the lower-case row, substr(6) drops the six characters of "Basic " so
  // that only the scheme word differs from the first row.
  const TCase Cases[] = {
      {"valid credentials; the password keeps its colon", TTavikUtils::BasicAuthHeaderValue("alice", "se:cret"), 200,
       ""},
      {"the scheme word in lower case", "basic " + TTavikUtils::BasicAuthHeaderValue("alice", "se:cret").substr(6), 200,
       ""},
      {"no header", "", 401, "Basic realm=\"Zeth Tavik Server\""},
      {"wrong password", TTavikUtils::BasicAuthHeaderValue("alice", "nope"), 401, "Basic realm=\"Zeth Tavik Server\""},
      {"no colon in the decoded text", "Basic YWxpY2U=", 401, "Basic realm=\"Zeth Tavik Server\""},
      {"undecodable base64 is a failed login, not an error", "Basic !!!not-base64***", 401,
       "Basic realm=\"Zeth Tavik Server\""},
      {"another scheme", "Bearer abc", 401, "Basic realm=\"Zeth Tavik Server\""},
      // Credentials are read strictly: text a lenient base64 decoder would still take is refused.
      {"base64 without its padding", "Basic YWxpY2U6c2U6Y3JldA", 401, "Basic realm=\"Zeth Tavik Server\""},
      {"base64 with a stray character", "Basic YWxpY2U6c2U6Y3J!ldA==", 401, "Basic realm=\"Zeth Tavik Server\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TRecordingContext Context;
    // An empty value leaves the header out altogether instead of sending it blank.
    if (!C.Authorization.empty()) Context.Request().Headers().SetValue("authorization", C.Authorization);
    RunPipeline(Context, AcceptingAliceWithSecret(), RequireUser);
    EXPECT_EQ(Context.Recorded().SentStatus, C.Status);
    EXPECT_EQ(Context.Recorded().SentHeaders.Get("www-authenticate"), C.Challenge);
    // RequireUser writes a body only on success, so there is no name to compare on 401.
    if (C.Status == 200) {
      EXPECT_EQ(Context.Recorded().Body(), "alice");
    }
  }
}

TEST(BasicAuthMiddleware, ChallengeOnlyOnBare401s) {
  struct TCase {
    const char* Why;
    std::string Realm;
    THttpServerProc Handler;
    const char* Challenge;
  };
  // The first row sends no credentials and relies on RequireUser for its 401; the other two
  // handlers set their status whoever the user is.
  const TCase Cases[] = {
      {"an empty realm gives a bare challenge", "", RequireUser, "Basic"},
      {"403 gets no challenge", "R", [](THttpServerContext& C) { C.Response().SetStatusCode(403); }, ""},
      {"a handler's own challenge is kept", "R",
       [](THttpServerContext& C) {
         C.Response().SetStatusCode(401);
         // With realm R the middleware would otherwise send its own Basic challenge; the exact
         // comparison below fails if that replaces Negotiate or is appended to it.
         C.Response().Headers().SetValue("www-authenticate", "Negotiate");
       },
       "Negotiate"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TRecordingContext Context;
    RunPipeline(Context, AcceptingAliceWithSecret(nullptr, C.Realm), C.Handler);
    EXPECT_EQ(Context.Recorded().SentHeaders.Get("www-authenticate"), C.Challenge);
  }
}

TEST(BasicAuthMiddleware, EarlierIdentityIsKept) {
  int Calls = 0;
  TRecordingContext Context;
  // These credentials would be refused, so a middleware that checked them and dropped the earlier
  // user would end in 401 instead of bob.
  Context.Request().Headers().SetValue("authorization", TTavikUtils::BasicAuthHeaderValue("mallory", "x"));
  auto Earlier = std::make_shared<TUserIdentity>();
  Earlier->Claims().AddOrSet("sub", "bob");
  Context.Request().SetUser(Earlier);
  RunPipeline(Context, AcceptingAliceWithSecret(&Calls), RequireUser);
  // The body alone could not tell a skipped check from one whose result was ignored; the zero
  // count can.
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(Context.Recorded().Body(), "bob");

  TRecordingContext Anonymous;  // no procedure at all: everyone stays anonymous
  // The same pair gets 200 in the first test, so the 401 here comes from the absent procedure.
  Anonymous.Request().Headers().SetValue("authorization", TTavikUtils::BasicAuthHeaderValue("alice", "se:cret"));
  RunPipeline(Anonymous, std::make_shared<TBasicAuthMiddleware>(), RequireUser);
  EXPECT_EQ(Anonymous.Recorded().SentStatus, 401);
}

TEST(BasicAuthMiddleware, ChallengeOverTheHost) {
  Testing::TLoopbackHost Loopback;
  // The middleware is attached to the module before the host starts, and both requests below pass
  // through that one instance.
  Loopback.AddModule<TAnonymousServerModule>("/private", RequireUser).AddMiddleware(AcceptingAliceWithSecret());
  Loopback.Start();
  auto Refused = Loopback.Get("/private");
  EXPECT_EQ(Refused->StatusCode(), 401);
  EXPECT_EQ(Refused->Headers().Get("www-authenticate"), "Basic realm=\"Zeth Tavik Server\"");
  // The header name is capitalised here but lower case in the recorded tests, so the lookup has to
  // work for both spellings.
  auto Accepted = Loopback.Send(
      {.Path = "/private", .Headers = {{"Authorization", TTavikUtils::BasicAuthHeaderValue("alice", "se:cret")}}});
  EXPECT_EQ(Accepted->StatusCode(), 200);
  EXPECT_EQ(Accepted->ContentAsString(), "alice");
}

}  // namespace
}  // namespace Tavik
