// JWT middleware: verified tokens become identities with their claims; a refused token gets
// a 401 naming why (a wrong signature, or the verifier's reason) and never reaches the
// handler; 401s carry a Bearer challenge.
#include "http/Tavik.Middleware.Jwt.h"

#include <gtest/gtest.h>

#include <ctime>

#include "LoopbackHost.h"
#include "RecordingContext.h"
#include "core/Trelk.Jose.Hashing.HMAC.h"
#include "core/Trelk.Json.Classes.h"
#include "core/Trelk.Utils.h"

namespace Tavik {
namespace {

using Testing::RunPipeline;
using Testing::TRecordingContext;

// The JSON text is viewed as raw bytes without copying, so Text must stay alive for the length of
// the call.
std::string B64(std::string_view Text) {
  return Trelk::EncodeBase64Url(std::span(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
}

// A compact HS256 token over the given payload JSON.
std::string Token(std::string_view Payload, std::string_view Secret = "s3cret",
                  std::string_view Header = R"({"alg":"HS256","typ":"JWT"})") {
  // The signature covers the encoded header and payload joined by the dot, not the JSON itself, so
  // signing has to follow the encoding. A different Secret yields a token that is well formed and
  // fails in its signature alone.
  const std::string Input = B64(Header) + "." + B64(Payload);
  const Sys::TBytes Signature = Trelk::THMAC::Sign(
      std::span(reinterpret_cast<const std::uint8_t*>(Input.data()), Input.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(Secret.data()), Secret.size()), Trelk::THMACAlgorithm::SHA256);
  return Input + "." + Trelk::EncodeBase64Url(Signature);
}

// Answers 401 to anonymous requests, otherwise the claims it sees.
void ShowClaims(THttpServerContext& Context) {
  // User is null when no identity was set, which is how an anonymous request is told from one with
  // a verified token.
  const auto& User = Context.Request().User();
  if (!User) {
    Context.Response().SetStatusCode(401);
    return;
  }
  const TUserClaims& C = User->Claims();
  // The count comes first, so a dropped or added claim changes the text. The payload with sub 42,
  // name and admin true gives "3 42 admin", and a lone sub 7 gives "1 7".
  std::string Seen = std::to_string(C.Count()) + " " + C["sub"].AsString();
  // Find returns null for an absent claim, so a token without "admin" adds no word, while one with
  // admin false would add " user".
  if (const TUserClaim* Admin = C.Find("admin")) Seen += Admin->AsBoolean() ? " admin" : " user";
  Context.Response().SetStatusCode(200);
  Context.Response().Close(Sys::TBytes(Seen.begin(), Seen.end()));
}

TEST(JwtMiddleware, Tokens) {
  // An hour on either side of now keeps a slow run from turning the expired or the not-yet-valid
  // token into a valid one.
  const std::string Later = std::to_string(std::time(nullptr) + 3600);
  const std::string Earlier = std::to_string(std::time(nullptr) - 3600);
  struct TCase {
    const char* Why;
    std::string Authorization;  // empty: no header
    int Status;
    const char* Body;
  };
  // The two 401 rows with an empty body are answered by ShowClaims, which sends no text. The rows
  // with a reason are answered by the middleware, so the body tells who refused the request.
  const TCase Cases[] = {
      {"a valid token", "Bearer " + Token(R"({"sub":"42","name":"Ann","admin":true})"), 200, "3 42 admin"},
      {"the scheme word in lower case", "bearer " + Token(R"({"sub":"7"})"), 200, "1 7"},
      {"no header: anonymous, the handler decides", "", 401, ""},
      {"another scheme: anonymous", "Basic YTpi", 401, ""},
      {"signed with another secret", "Bearer " + Token(R"({"sub":"1"})", "other"), 401, "Invalid JWT"},
      // A token the verifier cannot process is answered with the verifier's reason.
      {"malformed", "Bearer not.a.token", 401, "Malformed compact token"},
      {"expired", "Bearer " + Token(R"({"sub":"1","exp":)" + Earlier + "}"), 401, "The token has expired"},
      {"not yet valid", "Bearer " + Token(R"({"sub":"1","nbf":)" + Later + "}"), 401, "The token is not yet valid"},
      {"unsigned", "Bearer " + B64(R"({"alg":"none"})") + "." + B64(R"({"sub":"1"})") + ".", 401,
       "The algorithm \"none\" is not accepted"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TRecordingContext Context;
    if (!C.Authorization.empty()) Context.Request().Headers().SetValue("authorization", C.Authorization);
    // The key matches the default Secret of Token, so tokens made without a second argument
    // verify.
    RunPipeline(Context, std::make_shared<TJwtMiddleware>("s3cret"), ShowClaims);
    const auto& Sent = Context.Recorded();
    EXPECT_EQ(Sent.SentStatus, C.Status);
    EXPECT_EQ(Sent.Body(), C.Body);
    // ShowClaims never sets a challenge, yet its own 401 must carry one, so the middleware has to
    // look at the answer after the handler has run. For a 200 the field must be absent, which Get
    // reports as "".
    EXPECT_EQ(Sent.SentHeaders.Get("www-authenticate"), C.Status == 401 ? "Bearer" : "");
    // The first character of the expected body is tested; a terminator there means an empty body,
    // for which no media type is checked.
    if (C.Status == 401 && *C.Body != '\0') {
      EXPECT_EQ(Sent.SentHeaders.Get("content-type"), "text/plain");
    }
  }
}

TEST(JwtMiddleware, ClaimKindsAndEarlierIdentity) {
  TRecordingContext Context;
  Context.Request().Headers().SetValue("authorization",
                                       "Bearer " + Token(R"({"sub":"9","n":3,"d":2.5,"z":null,"roles":["a","b"]})"));
  // Holding a shared pointer keeps the identity alive after the pipeline has finished, so its
  // claims can be read below.
  std::shared_ptr<IUserIdentity> Seen;
  // The key is given as bytes here; they spell the same six characters as the default Secret, so
  // both constructors must lead to the same verification.
  RunPipeline(Context, std::make_shared<TJwtMiddleware>(Sys::TBytes{'s', '3', 'c', 'r', 'e', 't'}),
              [&Seen](THttpServerContext& C) { Seen = C.Request().User(); });
  // Stops the test when no identity was set, because the next line dereferences it.
  ASSERT_TRUE(Seen);
  const TUserClaims& Claims = Seen->Claims();
  EXPECT_EQ(Claims["n"].AsInt64(), 3);
  EXPECT_DOUBLE_EQ(Claims["d"].AsDouble(), 2.5);
  // A JSON null stays a claim of its own with an empty value, instead of being dropped.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Claims["z"].Data()));
  EXPECT_EQ(Claims["roles"].AsJson().AsArray().Count(), 2);

  TRecordingContext Earlier;  // a user set by an earlier middleware stays, token unread
  auto Bob = std::make_shared<TUserIdentity>();
  Bob->Claims().AddOrSet("sub", "bob");
  Earlier.Request().SetUser(Bob);
  Earlier.Request().Headers().SetValue("authorization", "Bearer garbage");
  RunPipeline(Earlier, std::make_shared<TJwtMiddleware>("s3cret"), ShowClaims);
  // Had the garbage token been examined, the answer would be a 401 with a reason. "1 bob" shows
  // that the identity was kept with its single claim.
  EXPECT_EQ(Earlier.Recorded().Body(), "1 bob");
}

TEST(JwtMiddleware, ChallengeOverTheHost) {
  Testing::TLoopbackHost Loopback;
  auto& Module = Loopback.AddModule<TAnonymousServerModule>("/api", ShowClaims);
  Module.AddMiddleware(std::make_shared<TJwtMiddleware>("s3cret"));
  Loopback
      .AddModule<TAnonymousServerModule>("/forbidden", [](THttpServerContext& C) { C.Response().SetStatusCode(403); })
      .AddMiddleware(std::make_shared<TJwtMiddleware>("s3cret"));
  Loopback.Start();
  // The token is well formed but signed with "x", so the refusal is about the signature and not
  // about parsing.
  auto Refused = Loopback.Send({.Path = "/api", .Headers = {{"Authorization", "Bearer " + Token("{}", "x")}}});
  EXPECT_EQ(Refused->StatusCode(), 401);
  EXPECT_EQ(Refused->Headers().Get("www-authenticate"), "Bearer");
  EXPECT_EQ(Refused->ContentAsString(), "Invalid JWT");
  auto Accepted = Loopback.Send({.Path = "/api", .Headers = {{"Authorization", "Bearer " + Token(R"({"sub":"5"})")}}});
  EXPECT_EQ(Accepted->ContentAsString(), "1 5");
  // The request carries no token and reaches the handler, whose 403 must pass without a challenge:
  // the field belongs to 401 answers.
  EXPECT_FALSE(Loopback.Get("/forbidden")->Headers().Exists("www-authenticate"));
}

}  // namespace
}  // namespace Tavik
