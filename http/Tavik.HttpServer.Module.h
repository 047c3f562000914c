// Server modules (the unit of request handling a dispatcher routes to by base URI)
// and middleware (steps wrapped around a module's handling), the pipeline that runs
// them, procedure-based variants of both, and the Basic-credentials validator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.Logger.h"
#include "http/Tavik.Uri.h"

namespace Tavik {

// One step of the pipeline.
using THttpServerProc = std::function<void(THttpServerContext&)>;
// A middleware step given the context and the next step, which it calls zero or one time.
using TMiddlewareProc = std::function<void(THttpServerContext&, const THttpServerProc&)>;
// Wraps the next step into the step that runs this middleware around it.
using TMiddlewareFunc = std::function<THttpServerProc(THttpServerProc)>;

class IHttpServerMiddleware {
 public:
  virtual ~IHttpServerMiddleware() = default;
  [[nodiscard]] virtual TMiddlewareFunc GetMiddlewareFunc() = 0;
};

// Serves many requests at once: per-request state belongs in the context, not in fields.
class THttpServerMiddleware : public IHttpServerMiddleware {
 public:
  [[nodiscard]] TMiddlewareFunc GetMiddlewareFunc() override;
  // The step that calls ProcessRequest with Next.
  [[nodiscard]] THttpServerProc MiddlewareFunc(THttpServerProc Next);

 protected:
  // Code before Next runs on the way in, after it on the way out; not calling
  // Next ends the request here. The base only calls Next.
  virtual void ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next);
};

// Serves many requests at once on the host's threads; its middleware list is only
// read while serving. Owns its middleware references.
class TBaseHttpServerModule {
 public:
  TBaseHttpServerModule() = default;
  TBaseHttpServerModule(const TBaseHttpServerModule&) = delete;
  TBaseHttpServerModule& operator=(const TBaseHttpServerModule&) = delete;
  virtual ~TBaseHttpServerModule() = default;

  virtual void SetLogEngine(std::shared_ptr<ILogEngine> Value) = 0;
  [[nodiscard]] virtual std::shared_ptr<ILogEngine> GetLogEngine() const = 0;
  virtual void ProcessRequest(THttpServerContext& Context) = 0;
  // Judges a request by its head (method, URI, headers) before its body is read, for hosts
  // that read a body after its headers (the libmicrohttpd host): false refuses it with the
  // status and headers set on the context's response (a body written there is not sent),
  // and the host reads nothing more of the request and closes the connection after the
  // answer. Runs on the host's I/O thread: it must be quick and never wait. The request
  // has no body and no stop token, and no middleware runs. Hosts that have the whole
  // request at once never call it, so ProcessRequest judges again. The base admits all.
  [[nodiscard]] virtual bool AdmitRequest(THttpServerContext& Context);

  // Runs the middleware around ProcessRequest, the first added outermost, and
  // closes the response when nothing did. Errors propagate with the response open.
  void Execute(THttpServerContext& Context);
  void AddMiddleware(std::shared_ptr<IHttpServerMiddleware> Middleware);
  [[nodiscard]] const std::vector<std::shared_ptr<IHttpServerMiddleware>>& Middlewares() const noexcept {
    return FMiddlewares;
  }

  // Largest request body the module's handlers may load.
  std::int64_t MaxRequestContentLength() const noexcept { return FMaxRequestContentLength; }
  void SetMaxRequestContentLength(std::int64_t Value) noexcept { FMaxRequestContentLength = Value; }

 private:
  std::vector<std::shared_ptr<IHttpServerMiddleware>> FMiddlewares;  // in the order added
  std::int64_t FMaxRequestContentLength = DefaultMaxRequestContentLength;
};

// A module bound to a base URI; only the URI's path segments take part in routing.
class THttpServerModule : public TBaseHttpServerModule {
 public:
  // A text without scheme, such as "/api", is accepted.
  explicit THttpServerModule(std::string_view BaseUri);

  void SetLogEngine(std::shared_ptr<ILogEngine> Value) override { FLogger.SetLogEngine(std::move(Value)); }
  [[nodiscard]] std::shared_ptr<ILogEngine> GetLogEngine() const override { return FLogger.LogEngine(); }

  [[nodiscard]] const TUri& GetBaseUri() const noexcept { return FBaseUri; }
  [[nodiscard]] const TUri& BaseUri() const noexcept { return FBaseUri; }
  // The segments of Uri below the base URI's (empty when Uri has no more).
  [[nodiscard]] std::vector<std::string> GetRelativeSegments(const TUri& Uri) const;

 protected:
  const TLogger& Logger() const noexcept { return FLogger; }

 private:
  TUri FBaseUri;
  TLogger FLogger;
};

// A module whose handling is a procedure.
class TAnonymousServerModule final : public THttpServerModule {
 public:
  TAnonymousServerModule(std::string_view BaseUri, THttpServerProc Proc)
      : THttpServerModule(BaseUri), FProc(std::move(Proc)) {}
  void ProcessRequest(THttpServerContext& Context) override { FProc(Context); }

 private:
  THttpServerProc FProc;
};

// A middleware whose step is a procedure.
class TAnonymousMiddleware final : public THttpServerMiddleware {
 public:
  explicit TAnonymousMiddleware(TMiddlewareProc Proc) : FProc(std::move(Proc)) {}

 protected:
  void ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) override { FProc(Context, Next); }

 private:
  TMiddlewareProc FProc;
};

// Checks the Basic credentials of a request against ValidateCredentials.
class TBasicAuthenticationProvider {
 public:
  virtual ~TBasicAuthenticationProvider() = default;
  [[nodiscard]] virtual bool ValidateCredentials(std::string_view UserName, std::string_view Password) = 0;
  // False for a missing, malformed or refused credential; writes nothing to the response.
  [[nodiscard]] bool Authenticate(THttpServerContext& Context);
};

class TSimpleBasicAuthenticationProvider final : public TBasicAuthenticationProvider {
 public:
  using TValidateFunc = std::function<bool(std::string_view UserName, std::string_view Password)>;
  explicit TSimpleBasicAuthenticationProvider(TValidateFunc Validate) : FValidate(std::move(Validate)) {}
  [[nodiscard]] bool ValidateCredentials(std::string_view UserName, std::string_view Password) override {
    return FValidate(UserName, Password);
  }

 private:
  TValidateFunc FValidate;
};

}  // namespace Tavik
