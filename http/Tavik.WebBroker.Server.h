// Entry point of the web-application bridge: a server that owns the dispatcher and turns
// each adapted host request into one dispatched exchange. Hosts: Tavik.Mhd.Server.
#pragma once

#include <memory>

#include "http/Tavik.HttpServer.Dispatcher.h"
#include "http/Tavik.Logger.h"
#include "http/Tavik.WebBroker.Context.h"

namespace Tavik {

// Lives as long as the host application; owns the dispatcher and its modules. Modules are
// registered before serving; DispatchRequest may then run on many threads at once.
class TWebBrokerServer {
 public:
  TWebBrokerServer() = default;
  TWebBrokerServer(const TWebBrokerServer&) = delete;
  TWebBrokerServer& operator=(const TWebBrokerServer&) = delete;
  virtual ~TWebBrokerServer() = default;

  [[nodiscard]] THttpDispatcher& Dispatcher() noexcept { return FDispatcher; }

  // Builds a context over the adapter, dispatches it and frees it.
  void DispatchRequest(std::shared_ptr<IWebBrokerAdapter> Adapter);
  virtual void DoProcessRequest(THttpServerContext& Context);

  [[nodiscard]] std::shared_ptr<ILogEngine> LogEngine() const { return FLogger.LogEngine(); }
  void SetLogEngine(std::shared_ptr<ILogEngine> Value);

 private:
  THttpDispatcher FDispatcher;
  TLogger FLogger;
};

}  // namespace Tavik
