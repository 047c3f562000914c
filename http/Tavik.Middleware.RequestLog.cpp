// Request log middleware.
#include "http/Tavik.Middleware.RequestLog.h"

#include <chrono>
#include <cstdio>

#include "http/Tavik.HttpServer.Context.h"

namespace Tavik {

namespace {

constexpr std::size_t MaxLoggedMethodBytes = 32;
constexpr std::size_t MaxLoggedTargetBytes = 1024;

std::string RequestTarget(THttpServerRequest& Request) {
  try {
    const TUri& Uri = Request.Uri();
    return Uri.OriginalPath() + Uri.OriginalQuery();  // the query keeps its "?"
  } catch (const std::exception&) {
    return Request.RawUri();  // a target the URI parser refuses is logged as received
  }
}

}  // namespace

std::string LoggedText(std::string_view Text, std::size_t MaxBytes) {
  std::string Logged;
  for (const char C : Text) {
    if (Logged.size() >= MaxBytes) return Logged + "...";
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte >= 0x20 && Byte <= 0x7E) {
      Logged += C;
    } else {
      char Escaped[5];
      std::snprintf(Escaped, sizeof Escaped, "\\x%02X", Byte);
      Logged += Escaped;
    }
  }
  return Logged;
}

std::string LoggedRequest(THttpServerRequest& Request) {
  return LoggedText(Request.Method(), MaxLoggedMethodBytes) + " " +
         LoggedText(RequestTarget(Request), MaxLoggedTargetBytes);
}

void TRequestLogMiddleware::ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) {
  const auto Started = std::chrono::steady_clock::now();
  const auto Line = [&](int Status) {
    const auto Ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Started).count();
    return LoggedRequest(Context.Request()) + " " + std::to_string(Status) + " " + std::to_string(Ms) + " ms";
  };
  try {
    Next(Context);
  } catch (...) {
    // What the dispatcher answers for it: 503 once the request was stopped (its client
    // left, or the host stops), 500 otherwise.
    FLogger.Log(Line(Context.Request().StopToken().stop_requested() ? 503 : 500));
    throw;
  }
  FLogger.Log(Line(Context.Response().StatusCode()));
}

}  // namespace Tavik
