// Server-side host classes of the in-process server: a server context built from a
// client request, a request body stream over the client's bytes and a response that
// keeps its framed body in memory for the client side to read.
#pragma once

#include <memory>

#include "http/Tavik.Http.Engine.h"
#include "http/Tavik.HttpServer.Context.h"

namespace Tavik {

class TInProcHttpContext;

// Reads the body straight from the client request's bytes. Borrows the client
// request until DetachClientRequest; afterwards it reads as an ended body.
class TInProcHttpServerRequestStream final : public THttpRequestStream {
 public:
  explicit TInProcHttpServerRequestStream(const THttpRequest& ClientRequest)
      : FClientRequest(&ClientRequest), FSourceBuffer(ClientRequest.ContentBuffer()) {}

  [[nodiscard]] std::int64_t GetContentLength() override {
    return FClientRequest ? FClientRequest->ContentLength() : FTotalRead;
  }
  [[nodiscard]] std::int64_t ReadBuffer(void* Buffer, std::int64_t Count) override;
  void DetachClientRequest() noexcept { FClientRequest = nullptr; }

 private:
  const THttpRequest* FClientRequest;  // borrowed while dispatching
  const std::uint8_t* FSourceBuffer;   // next unread body byte
  std::int64_t FTotalRead = 0;
};

// Keeps status and headers in the object and the framed body in CachedContent.
class TInProcHttpServerResponse final : public THttpServerResponse {
 public:
  explicit TInProcHttpServerResponse(TInProcHttpContext& AContext) : FContext(AContext) {}
  Sys::TMemoryStream& CachedContent() noexcept { return FCachedContent; }

 protected:
  void EndResponse() override {}
  void SendResponse() override {}
  [[nodiscard]] std::int32_t SendBody(const void* Buffer, std::int32_t Count) override {
    return std::int32_t(FCachedContent.Write(Buffer, Count));
  }

 private:
  [[maybe_unused]] TInProcHttpContext& FContext;  // owner
  Sys::TMemoryStream FCachedContent;
};

// One in-process exchange; owns its server request and response.
class TInProcHttpContext final : public THttpServerContext {
 public:
  explicit TInProcHttpContext(const THttpRequest& ClientRequest);

  THttpServerRequest& GetRequest() override { return FRequest; }
  THttpServerResponse& GetResponse() override { return FResponse; }
  TInProcHttpServerResponse& InProcResponse() noexcept { return FResponse; }
  Sys::TMemoryStream& ResponseContent() noexcept { return FResponse.CachedContent(); }
  // Ends the borrow of the client request once dispatching is over.
  void DetachClientRequest() noexcept;

 private:
  const THttpRequest* FClientRequest;  // borrowed while dispatching
  THttpServerRequest FRequest;
  TInProcHttpServerResponse FResponse;
  TInProcHttpServerRequestStream* FRequestStream;  // owned by FRequest
};

}  // namespace Tavik
