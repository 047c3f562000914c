// Dispatching of adapted host requests.
#include "http/Tavik.WebBroker.Server.h"

namespace Tavik {

void TWebBrokerServer::DispatchRequest(std::shared_ptr<IWebBrokerAdapter> Adapter) {
  TWebBrokerContext Context(std::move(Adapter));
  FDispatcher.DispatchRequest(Context);
}

void TWebBrokerServer::DoProcessRequest(THttpServerContext& Context) { FDispatcher.DispatchRequest(Context); }

void TWebBrokerServer::SetLogEngine(std::shared_ptr<ILogEngine> Value) {
  FLogger.SetLogEngine(Value);
  FDispatcher.SetLogEngine(std::move(Value));
}

}  // namespace Tavik
