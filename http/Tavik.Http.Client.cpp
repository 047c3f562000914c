#include "http/Tavik.Http.Client.h"

#include "http/Tavik.Http.InProcEngine.h"

namespace Tavik {

THttpClient::THttpClient() : FInProcEngine(std::make_unique<TInProcHttpEngine>()) {
  try {
    FEngine = THttpEngine::CreateDefault();
  } catch (const EHttpEngineNoDefault&) {
    // Without a default engine the client still reaches in-process servers.
  }
}

THttpClient::~THttpClient() = default;

std::unique_ptr<THttpRequest> THttpClient::CreateRequest() {
  return (FEngine ? *FEngine : *FInProcEngine).CreateRequest();
}

std::unique_ptr<THttpResponse> THttpClient::Send(THttpRequest& Request) {
  if (FOnSendingRequest) FOnSendingRequest(Request);
  THttpEngine* Engine = FEngine.get();
  // Without a URL any engine answers "Uri invalid or not specified".
  if (Request.AsUri() ? Request.AsUri()->Scheme() == "local" : !Engine) Engine = FInProcEngine.get();
  if (!Engine) throw EHttpEngineNoDefault();
  return Engine->Send(Request);
}

std::unique_ptr<THttpResponse> THttpClient::Get(std::string_view AUri) {
  std::unique_ptr<THttpRequest> Request = CreateRequest();
  Request->SetUri(AUri);
  Request->SetRawMethod("GET");
  return Send(*Request);
}

}  // namespace Tavik
