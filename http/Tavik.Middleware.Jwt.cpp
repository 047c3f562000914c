// JWT middleware.
#include "http/Tavik.Middleware.Jwt.h"

#include "core/Trelk.Jose.Builder.h"
#include "core/Trelk.Json.Classes.h"
#include "http/Tavik.HttpServer.Context.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

// Verifies a Bearer token and turns its claims into the request's user before passing control on.
// A token that fails ends in UnauthorizedAnswer without a call to Next, while a request with a
// user already set or without the Bearer scheme goes straight on. RetrieveIdentity and
// DoAuthenticate see a token only after its signature has verified.
constexpr std::string_view BearerScheme = "Bearer ";

}  // namespace

void TJwtMiddleware::ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) {
  // Registered before the token is checked, so that the 401 answers given below carry the
  // challenge too.
  Context.Response().OnHeaders([](THttpServerResponse& Response) {
    if (Response.StatusCode() == 401 && !Response.Headers().Exists("www-authenticate"))
      Response.Headers().SetValue("www-authenticate", "Bearer");
  });

  THttpServerRequest& Request = Context.Request();
  const std::string Authorization = Request.Headers().Get("authorization");
  if (!Request.User() && Authorization.size() >= BearerScheme.size() &&
      Sys::SameText(std::string_view(Authorization).substr(0, BearerScheme.size()), BearerScheme)) {
    std::shared_ptr<IUserIdentity> User;
    try {
      const Trelk::TJWK Key{Trelk::TJOSEBytes(FSecret)};
      const std::unique_ptr<Trelk::TJWT> Token =
          Trelk::TJOSE::Verify(Key, Trelk::TJOSEBytes(std::string_view(Authorization).substr(BearerScheme.size())));
      if (!Token || !Token->Verified()) return UnauthorizedAnswer(Context, InvalidTokenMessage);
      User = RetrieveIdentity(*Token);
    } catch (const Trelk::EJOSEException& E) {
      // Malformed, expired, not yet valid or unsupported: the verifier's reason, which
      // describes the token and never the key.
      return UnauthorizedAnswer(Context, E.Message());
    }
    // User may be null here if an override refused the token; the request then goes on without a
    // user, not to a 401.
    Request.SetUser(std::move(User));
  }
  Next(Context);
}

void TJwtMiddleware::UnauthorizedAnswer(THttpServerContext& Context, std::string_view Message) {
  THttpServerResponse& Response = Context.Response();
  Response.SetStatusCode(401);
  if (Message.empty()) return;
  Response.SetContentType("text/plain");
  Response.Close(std::span(reinterpret_cast<const std::uint8_t*>(Message.data()), Message.size()));
}

std::shared_ptr<IUserIdentity> TJwtMiddleware::RetrieveIdentity(const Trelk::TJWT& JWT) {
  std::shared_ptr<IUserIdentity> User;
  DoAuthenticate(JWT, User);
  return User;
}

void TJwtMiddleware::DoAuthenticate(const Trelk::TJWT& JWT, std::shared_ptr<IUserIdentity>& User) {
  User = std::make_shared<TUserIdentity>();
  // Each value is cloned because the identity outlives the token, which ProcessRequest destroys on
  // leaving its try block.
  for (const auto& Member : JWT.Claims().JSON())
    User->Claims().AddOrSet(Member.Name()).SetJElement(Member.Value().Clone());
}

}  // namespace Tavik
