// Test support: the libmicrohttpd host on 127.0.0.1 (a free port) with the libcurl client
// engine pointed at it, so that tests drive the server through real sockets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Mhd.Server.h"
#include "http/Tavik.NativeHttp.Engine.h"

namespace Tavik::Testing {

struct TSentRequest {
  std::string Method = "GET";
  std::string Path = "/";
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};
  std::int32_t TimeoutMs = 10000;
};

// Register modules through Host.Dispatcher(), then Start(); the host stops with the fixture.
class TLoopbackHost {
 public:
  TLoopbackHost() { Host.SetThreadPoolSize(2); }

  void Start() { Host.Start(); }
  [[nodiscard]] std::string Url(std::string_view Path) const { return Host.BaseUrl() + std::string(Path); }

  template <class M, class... A>
  M& AddModule(A&&... Args) {
    auto Module = std::make_unique<M>(std::forward<A>(Args)...);
    M& Result = *Module;
    Host.Dispatcher().AddModule(std::move(Module));
    return Result;
  }

  std::unique_ptr<THttpResponse> Send(const TSentRequest& Sent) {
    std::unique_ptr<THttpRequest> Request = Engine.CreateRequest();
    Request->SetRawMethod(Sent.Method);
    Request->SetUri(Url(Sent.Path));
    for (const auto& [Name, Value] : Sent.Headers) Request->Headers().SetValue(Name, Value);
    Request->SetContent(Sys::TBytes(Sent.Body.begin(), Sent.Body.end()));
    Request->SetTimeout(Sent.TimeoutMs);
    return Engine.Send(*Request);
  }
  std::unique_ptr<THttpResponse> Get(std::string_view Path) { return Send({.Path = std::string(Path)}); }

  TMhdHttpServer Host;
  TNativeHttpEngine Engine;
};

}  // namespace Tavik::Testing
