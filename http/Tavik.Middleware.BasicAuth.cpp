// Basic-authentication middleware.
#include "http/Tavik.Middleware.BasicAuth.h"

#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

constexpr std::string_view BasicScheme = "Basic ";

// User name and password of a Basic "authorization" value; false for any other value,
// undecodable base64 included (a failed login, not a server error).
bool TryReadCredentials(std::string_view Authorization, std::string& UserName, std::string& Password) {
  if (Authorization.size() < BasicScheme.size() ||
      !Sys::SameText(Authorization.substr(0, BasicScheme.size()), BasicScheme))
    return false;
  std::string Text;
  try {
    const std::vector<std::uint8_t> Bytes = TTavikUtils::DecodeBase64(Authorization.substr(BasicScheme.size()));
    Text.assign(Bytes.begin(), Bytes.end());
  } catch (const Sys::Exception&) {
    return false;
  }
  const std::size_t Colon = Text.find(':');
  if (Colon == std::string::npos) return false;
  UserName = Text.substr(0, Colon);
  Password = Text.substr(Colon + 1);
  return true;
}

}  // namespace

void TBasicAuthMiddleware::ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) {
  THttpServerRequest& Request = Context.Request();
  if (!Request.User()) {
    std::string UserName;
    std::string Password;
    if (TryReadCredentials(Request.Headers().Get("authorization"), UserName, Password))
      Request.SetUser(RetrieveIdentity(UserName, Password));
  }
  // The procedure reads the realm at send time; the middleware outlives every request
  // of the module that holds it.
  Context.Response().OnHeaders([this](THttpServerResponse& Response) {
    if (Response.StatusCode() != 401 || Response.Headers().Exists("www-authenticate")) return;
    Response.Headers().SetValue("www-authenticate", FRealm.empty() ? std::string("Basic")
                                                                   : "Basic realm=\"" + FRealm + "\"");
  });
  Next(Context);
}

std::shared_ptr<IUserIdentity> TBasicAuthMiddleware::RetrieveIdentity(const std::string& UserName,
                                                                      const std::string& Password) {
  std::shared_ptr<IUserIdentity> User;
  DoAuthenticate(UserName, Password, User);
  return User;
}

void TBasicAuthMiddleware::DoAuthenticate(const std::string& UserName, const std::string& Password,
                                          std::shared_ptr<IUserIdentity>& User) {
  if (FOnAuthenticate) FOnAuthenticate(UserName, Password, User);
}

}  // namespace Tavik
