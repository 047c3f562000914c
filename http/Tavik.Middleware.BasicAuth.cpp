// Basic-authentication middleware.
#include "http/Tavik.Middleware.BasicAuth.h"

#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"

namespace Tavik {

// Fills in the request's user from Basic credentials, then passes control on. A user that is
// already set is kept, and the credentials are not even parsed. Otherwise they go through
// RetrieveIdentity and DoAuthenticate to the application's procedure, and a null result does not
// stop the request, which still reaches Next.
void TBasicAuthMiddleware::ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) {
  THttpServerRequest& Request = Context.Request();
  if (!Request.User()) {
    std::string UserName;
    std::string Password;
    if (TTavikUtils::TryParseBasicCredentials(Request.Headers().Get("authorization"), UserName, Password))
      Request.SetUser(RetrieveIdentity(UserName, Password));
  }
  // The procedure reads the realm at send time; the middleware outlives every request
  // of the module that holds it.
  Context.Response().OnHeaders([this](THttpServerResponse& Response) {
    if (Response.StatusCode() != 401 || Response.Headers().Exists("www-authenticate")) return;
    Response.Headers().SetValue("www-authenticate",
                                FRealm.empty() ? std::string("Basic") : "Basic realm=\"" + FRealm + "\"");
  });
  // The header procedure must be registered before this call, because a handler may send the
  // headers inside it.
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
