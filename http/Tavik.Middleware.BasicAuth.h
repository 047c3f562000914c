// Basic-authentication middleware: turns HTTP Basic credentials into the request's user
// identity through an application procedure and puts a Basic challenge on every 401.
// Refusing anonymous requests is left to the handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Security.h"

namespace Tavik {

// Sets User for valid credentials and leaves it null otherwise. May run on several
// threads at once.
using TAuthenticateBasicProc =
    std::function<void(const std::string& UserName, const std::string& Password, std::shared_ptr<IUserIdentity>& User)>;

// Marks the Basic middleware; it carries the middleware base so that it converts to
// IHttpServerMiddleware without a second copy of that interface.
class IBasicAuthMiddleware : public THttpServerMiddleware {};

// Shared by every request of its module; Realm and OnAuthenticate are set before serving.
class TBasicAuthMiddleware : public IBasicAuthMiddleware {
 public:
  static constexpr std::string_view DefaultRealm = "Zeth Tavik Server";

  TBasicAuthMiddleware() = default;
  explicit TBasicAuthMiddleware(TAuthenticateBasicProc OnAuthenticate) : FOnAuthenticate(std::move(OnAuthenticate)) {}
  // An empty realm makes the challenge a bare "Basic".
  TBasicAuthMiddleware(TAuthenticateBasicProc OnAuthenticate, std::string Realm)
      : FRealm(std::move(Realm)), FOnAuthenticate(std::move(OnAuthenticate)) {}

  [[nodiscard]] const std::string& Realm() const noexcept { return FRealm; }
  void SetRealm(std::string Value) { FRealm = std::move(Value); }
  [[nodiscard]] const TAuthenticateBasicProc& OnAuthenticate() const noexcept { return FOnAuthenticate; }
  void SetOnAuthenticate(TAuthenticateBasicProc Value) { FOnAuthenticate = std::move(Value); }

 protected:
  void ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) override;
  [[nodiscard]] virtual std::shared_ptr<IUserIdentity> RetrieveIdentity(const std::string& UserName,
                                                                        const std::string& Password);
  virtual void DoAuthenticate(const std::string& UserName, const std::string& Password,
                              std::shared_ptr<IUserIdentity>& User);

 private:
  std::string FRealm{DefaultRealm};
  TAuthenticateBasicProc FOnAuthenticate;  // may be empty: every request stays anonymous
};

}  // namespace Tavik
