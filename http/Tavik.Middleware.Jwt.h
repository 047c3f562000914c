// JWT middleware: verifies a Bearer token's signature with a shared secret through the
// core library's JOSE verifier, turns its claims into the request's user identity, answers
// 401 for a token that fails, and puts a Bearer challenge on every 401.
#pragma once

#include <memory>
#include <string_view>

#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Security.h"
#include "platform/Sys.Streams.h"

namespace Trelk {
class TJWT;
}

namespace Tavik {

// Marks the JWT middleware; it carries the middleware base so that it converts to
// IHttpServerMiddleware without a second copy of that interface.
class IJwtMiddleware : public THttpServerMiddleware {};

// Shared by every request of its module; Secret is set before serving starts.
class TJwtMiddleware : public IJwtMiddleware {
 public:
  // The answer text for a token whose signature does not verify; a token the verifier
  // cannot process is answered with the verifier's message.
  static constexpr std::string_view InvalidTokenMessage = "Invalid JWT";

  explicit TJwtMiddleware(std::string_view Secret) : FSecret(Secret.begin(), Secret.end()) {}  // UTF-8 bytes
  explicit TJwtMiddleware(Sys::TBytes Secret) : FSecret(std::move(Secret)) {}

  [[nodiscard]] const Sys::TBytes& Secret() const noexcept { return FSecret; }
  void SetSecret(Sys::TBytes Value) { FSecret = std::move(Value); }

 protected:
  void ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) override;
  // 401; a non-empty Message becomes the whole "text/plain" body and closes the response.
  virtual void UnauthorizedAnswer(THttpServerContext& Context, std::string_view Message);
  [[nodiscard]] virtual std::shared_ptr<IUserIdentity> RetrieveIdentity(const Trelk::TJWT& JWT);
  // One claim per member of the token's claims, in order; a derived class may refuse a
  // verified token by leaving User null.
  virtual void DoAuthenticate(const Trelk::TJWT& JWT, std::shared_ptr<IUserIdentity>& User);

 private:
  Sys::TBytes FSecret;  // the key for signature verification
};

}  // namespace Tavik
