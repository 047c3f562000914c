#include "http/Tavik.HttpServer.Module.h"

#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"

namespace Tavik {
namespace {

constexpr std::string_view BasicScheme = "Basic ";

constexpr bool IsBase64Char(char C) noexcept {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '/';
}

// Standard alphabet, padded to a multiple of four, "=" only at the end.
bool IsStrictBase64(std::string_view Text) noexcept {
  if (Text.size() % 4 != 0) return false;
  size_t Data = Text.size();
  for (int Pad = 0; Pad < 2 && Data > 0 && Text[Data - 1] == '='; ++Pad) --Data;
  for (size_t I = 0; I < Data; ++I)
    if (!IsBase64Char(Text[I])) return false;
  return true;
}

}  // namespace

TMiddlewareFunc THttpServerMiddleware::GetMiddlewareFunc() {
  return [this](THttpServerProc Next) { return MiddlewareFunc(std::move(Next)); };
}

THttpServerProc THttpServerMiddleware::MiddlewareFunc(THttpServerProc Next) {
  // The module's list keeps this middleware alive while the request runs.
  return [this, Next = std::move(Next)](THttpServerContext& Context) { ProcessRequest(Context, Next); };
}

void THttpServerMiddleware::ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) {
  Next(Context);
}

void TBaseHttpServerModule::AddMiddleware(std::shared_ptr<IHttpServerMiddleware> Middleware) {
  FMiddlewares.push_back(std::move(Middleware));
}

void TBaseHttpServerModule::Execute(THttpServerContext& Context) {
  Context.Request().SetMaxContentLength(FMaxRequestContentLength);
  if (FMiddlewares.empty()) {
    ProcessRequest(Context);
  } else {
    THttpServerProc Step = [this](THttpServerContext& C) { ProcessRequest(C); };
    for (size_t I = FMiddlewares.size(); I-- > 0;) Step = FMiddlewares[I]->GetMiddlewareFunc()(std::move(Step));
    Step(Context);
  }
  if (!Context.Response().Closed()) Context.Response().Close();
}

THttpServerModule::THttpServerModule(std::string_view BaseUri) : FBaseUri(BaseUri) {}

std::vector<std::string> THttpServerModule::GetRelativeSegments(const TUri& Uri) const {
  const size_t N = FBaseUri.Segments().size();
  const std::vector<std::string>& All = Uri.Segments();
  if (All.size() <= N) return {};
  return std::vector<std::string>(All.begin() + std::ptrdiff_t(N), All.end());
}

bool TBasicAuthenticationProvider::Authenticate(THttpServerContext& Context) {
  const std::string* Authorization = Context.Request().Headers().Find("authorization");
  if (!Authorization || Authorization->size() < BasicScheme.size() ||
      !Sys::SameText(std::string_view(*Authorization).substr(0, BasicScheme.size()), BasicScheme))
    return false;
  // Text that is not base64 is a failed login, not a server error.
  const std::string_view Encoded = std::string_view(*Authorization).substr(BasicScheme.size());
  if (!IsStrictBase64(Encoded)) return false;
  const Sys::TBytes Bytes = TTavikUtils::DecodeBase64(Encoded);
  const std::string Credentials =
      Sys::SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  const size_t Colon = Credentials.find(':');
  if (Colon == std::string::npos) return false;
  return ValidateCredentials(std::string_view(Credentials).substr(0, Colon),
                             std::string_view(Credentials).substr(Colon + 1));
}

}  // namespace Tavik
