// Request log middleware: one line per request of its module through the framework's
// logger (Tavik.Logger), written when the handling ends. What a failed request raised is
// logged by the dispatcher, and what a module answered with 500 by the module itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Logger.h"

namespace Tavik {

class THttpServerRequest;

// Text from a client made fit for one log line: bytes below 0x20 and above 0x7E become
// "\xHH", and a text longer than MaxBytes is cut there and ends in "...". A client cannot
// so forge or flood a line.
[[nodiscard]] std::string LoggedText(std::string_view Text, std::size_t MaxBytes);
// The request's method and target as the client sent them (path and query, still
// percent-encoded), each made fit by LoggedText: "GET /api/Customer?$top=2".
[[nodiscard]] std::string LoggedRequest(THttpServerRequest& Request);

// Logs "METHOD TARGET STATUS N ms", e.g. "GET /api/Customer(3) 200 4 ms", with the time
// from the module's start on the request to the end of its handling (a streamed answer
// may still be on its way). A request whose handling raises is logged with 500; the error
// goes on to the dispatcher. Shared by every request of its module; the log engine must
// be thread-safe (TFileLogEngine is).
class TRequestLogMiddleware final : public THttpServerMiddleware {
 public:
  explicit TRequestLogMiddleware(std::shared_ptr<ILogEngine> Engine) { FLogger.SetLogEngine(std::move(Engine)); }

 protected:
  void ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) override;

 private:
  TLogger FLogger;
};

}  // namespace Tavik
