/*
 * Runs a module's handling inside its middleware and holds helpers for modules. Execute builds one
 * chain of steps per request, in which each middleware receives the step after it and decides
 * whether to call it.
 */
#include "http/Tavik.HttpServer.Module.h"

#include "http/Tavik.Utils.h"

namespace Tavik {

TMiddlewareFunc THttpServerMiddleware::GetMiddlewareFunc() {
  return [this](THttpServerProc Next) { return MiddlewareFunc(std::move(Next)); };
}

THttpServerProc THttpServerMiddleware::MiddlewareFunc(THttpServerProc Next) {
  // The module's list keeps this middleware alive while the request runs.
  return [this, Next = std::move(Next)](THttpServerContext& Context) { ProcessRequest(Context, Next); };
}

void THttpServerMiddleware::ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) { Next(Context); }

void TBaseHttpServerModule::AddMiddleware(std::shared_ptr<IHttpServerMiddleware> Middleware) {
  FMiddlewares.push_back(std::move(Middleware));
}

bool TBaseHttpServerModule::AdmitRequest(THttpServerContext&) { return true; }

void TBaseHttpServerModule::Execute(THttpServerContext& Context) {
  // Set before the chain runs, so the limit is already in place when a middleware loads the body.
  Context.Request().SetMaxContentLength(FMaxRequestContentLength);
  if (FMiddlewares.empty()) {
    ProcessRequest(Context);
  } else {
    THttpServerProc Step = [this](THttpServerContext& C) { ProcessRequest(C); };
    // Wrapping goes from last to first: with A and B added in that order, Step becomes B around
    // ProcessRequest, then A around that, so A is entered first and left last.
    for (size_t I = FMiddlewares.size(); I-- > 0;) Step = FMiddlewares[I]->GetMiddlewareFunc()(std::move(Step));
    Step(Context);
  }
  if (!Context.Response().Closed()) Context.Response().Close();
}

THttpServerModule::THttpServerModule(std::string_view BaseUri) : FBaseUri(BaseUri) {}

std::vector<std::string> THttpServerModule::GetRelativeSegments(const TUri& Uri) const {
  // Only the number of base segments counts, not their text: base "/api" turns "/api/users/7" into
  // "users" and "7".
  const size_t N = FBaseUri.Segments().size();
  const std::vector<std::string>& All = Uri.Segments();
  if (All.size() <= N) return {};
  return std::vector<std::string>(All.begin() + std::ptrdiff_t(N), All.end());
}

bool TBasicAuthenticationProvider::Authenticate(THttpServerContext& Context) {
  const std::string* Authorization = Context.Request().Headers().Find("authorization");
  std::string UserName, Password;
  // The order matters: ValidateCredentials runs only after parsing has succeeded.
  return Authorization != nullptr && TTavikUtils::TryParseBasicCredentials(*Authorization, UserName, Password) &&
         ValidateCredentials(UserName, Password);
}

}  // namespace Tavik
