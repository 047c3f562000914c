// Test support: a server context whose response records what a host would transmit
// (status, headers, raw framed body), for middleware run through a module's pipeline.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/Tavik.Http.InProcEngine.h"
#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.HttpServer.Module.h"

namespace Tavik::Testing {

class TRecordingResponse final : public THttpServerResponse {
 public:
  int SentStatus = 0;
  THttpHeaders SentHeaders;
  std::string Wire;  // every body byte handed to the host, framing included
  int SendResponseCalls = 0;
  int EndResponseCalls = 0;
  std::int64_t FailAfterBytes = -1;  // >= 0: SendBody raises once the wire would pass it

  // The body as the client would read it: chunk framing removed when chunked.
  [[nodiscard]] std::string Body() const {
    if (!SentHeaders.Exists("transfer-encoding")) return Wire;
    Sys::TStringStream Source(Wire);
    THttpChunkedReader Reader(Source);
    std::string Result;
    char Buffer[4096];
    for (std::int64_t N; (N = Reader.Read(Buffer, sizeof Buffer)) > 0;)
      Result.append(Buffer, static_cast<std::size_t>(N));
    return Result;
  }

 protected:
  void SendResponse() override {
    ++SendResponseCalls;
    SentStatus = StatusCode();
    for (const THttpHeaderInfo& Header : Headers().AllHeaders()) SentHeaders.SetValue(Header.Name(), Header.Value());
  }
  std::int32_t SendBody(const void* Buffer, std::int32_t Count) override {
    if (FailAfterBytes >= 0 && static_cast<std::int64_t>(Wire.size()) + Count > FailAfterBytes)
      throw Sys::EWriteError();
    Wire.append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count));
    return Count;
  }
  void EndResponse() override { ++EndResponseCalls; }
};

class TRecordingContext final : public THttpServerContext {
 public:
  explicit TRecordingContext(std::string Method = "GET", std::string RawUri = "http://localhost/") {
    FRequest.SetMethod(std::move(Method));
    FRequest.SetRawUri(std::move(RawUri));
  }
  THttpServerRequest& GetRequest() override { return FRequest; }
  THttpServerResponse& GetResponse() override { return FResponse; }
  TRecordingResponse& Recorded() { return FResponse; }

 private:
  THttpServerRequest FRequest;
  TRecordingResponse FResponse;
};

// Runs Context through a module with the given middleware around Handler.
inline void RunPipeline(TRecordingContext& Context, std::shared_ptr<IHttpServerMiddleware> Middleware,
                        THttpServerProc Handler) {
  TAnonymousServerModule Module("/", std::move(Handler));
  Module.AddMiddleware(std::move(Middleware));
  Context.Response().SetStatusCode(400);
  Module.Execute(Context);
}

}  // namespace Tavik::Testing
