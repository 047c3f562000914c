// One exchange being served: the pairing of a server request and its response.
// A host derives it and owns both objects through it.
#pragma once

#include "http/Tavik.HttpServer.Request.h"
#include "http/Tavik.HttpServer.Response.h"

namespace Tavik {

// Used by one thread for one exchange.
class THttpServerContext {
 public:
  THttpServerContext() = default;
  THttpServerContext(const THttpServerContext&) = delete;
  THttpServerContext& operator=(const THttpServerContext&) = delete;
  virtual ~THttpServerContext() = default;

  [[nodiscard]] virtual THttpServerRequest& GetRequest() = 0;
  [[nodiscard]] virtual THttpServerResponse& GetResponse() = 0;
  THttpServerRequest& Request() { return GetRequest(); }
  THttpServerResponse& Response() { return GetResponse(); }
};

}  // namespace Tavik
