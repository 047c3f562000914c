// The HTTP client of application code and the upper layers: creates requests, lets
// a hook see each one, and sends it through the platform's default engine or, for
// the "local" scheme, through the in-process engine.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "http/Tavik.Http.Engine.h"

namespace Tavik {

using THttpRequestProc = std::function<void(THttpRequest&)>;

// Used by one thread at a time; separate clients may run on separate threads.
class THttpClient {
 public:
  THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;
  virtual ~THttpClient();

  // The default engine; null in a build that has none (then only "local" URLs work).
  THttpEngine* Engine() const noexcept { return FEngine.get(); }
  const THttpRequestProc& OnSendingRequest() const noexcept { return FOnSendingRequest; }
  void SetOnSendingRequest(THttpRequestProc Value) { FOnSendingRequest = std::move(Value); }

  [[nodiscard]] std::unique_ptr<THttpRequest> CreateRequest();
  // Runs the hook, then sends through the engine of the request's scheme.
  [[nodiscard]] std::unique_ptr<THttpResponse> Send(THttpRequest& Request);
  [[nodiscard]] std::unique_ptr<THttpResponse> Get(std::string_view AUri);

 private:
  std::unique_ptr<THttpEngine> FEngine;        // default engine
  std::unique_ptr<THttpEngine> FInProcEngine;  // the "local" scheme
  THttpRequestProc FOnSendingRequest;
};

}  // namespace Tavik
