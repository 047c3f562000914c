// Host side of the web-application bridge: the adapter interface through which a host
// framework's request and response are reached, and the server context, request stream
// and buffered response built over one adapter. Dispatching lives in Tavik.WebBroker.Server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/Tavik.Http.Headers.h"
#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.HttpServer.Request.h"
#include "http/Tavik.HttpServer.Response.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// For adapter implementations that cannot serve a given host request or response object.
SYS_DECLARE_EXCEPTION_MSG(EUnsupportedWebBrokerAdapter, Sys::Exception, "Unsupported Web Broker Adapter");

// One exchange of the host framework, seen by the pipeline. The implementation belongs
// to the host; every operation is called on the thread that dispatches the exchange.
class IWebBrokerAdapter {
 public:
  virtual ~IWebBrokerAdapter() = default;

  [[nodiscard]] virtual std::string GetMethod() = 0;
  // Path and query as the client sent them (no percent-decoding), or a full URL.
  [[nodiscard]] virtual std::string GetUrl() = 0;
  // The whole request body; called once per exchange, so the adapter may hand it over.
  [[nodiscard]] virtual Sys::TBytes GetContent() = 0;
  // Host and, when present, port.
  [[nodiscard]] virtual std::string GetHost() = 0;
  virtual void ReadHeaders(THttpHeaders& Headers) = 0;
  virtual void SetContentLength(std::int64_t Length) = 0;
  // The stream stays the caller's; it lives until SendResponse has returned.
  virtual void SetContentStream(Sys::TStream& Stream) = 0;
  virtual void SetStatusCode(std::int32_t Code) = 0;
  virtual void SetStatusText(const std::string& Reason) = 0;
  virtual void SetHeader(const std::string& Name, const std::string& Value) = 0;
  virtual void SetContentType(const std::string& ContentType) = 0;
  virtual void SendResponse() = 0;
};

// The request body, fetched from the adapter once (or handed over whole by a host that
// collected it) and read forward.
class TWebBrokerRequestStream final : public THttpRequestStream {
 public:
  explicit TWebBrokerRequestStream(IWebBrokerAdapter& Adapter) : FBytes(Adapter.GetContent()) {}
  explicit TWebBrokerRequestStream(Sys::TBytes Bytes) noexcept : FBytes(std::move(Bytes)) {}

  [[nodiscard]] std::int64_t GetContentLength() override { return static_cast<std::int64_t>(FBytes.size()); }
  [[nodiscard]] std::int64_t ReadBuffer(void* Buffer, std::int64_t Count) override;

 private:
  Sys::TBytes FBytes;          // the whole body
  std::int64_t FPosition = 0;  // bytes read so far
};

// Buffers the whole (already framed) body and hands status, headers and body to the
// adapter. One per exchange; borrows the adapter.
class TWebBrokerResponse final : public THttpServerResponse {
 public:
  explicit TWebBrokerResponse(std::shared_ptr<IWebBrokerAdapter> Adapter) : FAdapter(std::move(Adapter)) {}

 protected:
  void EndResponse() override;
  void SendResponse() override;
  std::int32_t SendBody(const void* Buffer, std::int32_t Count) override;

 private:
  std::shared_ptr<IWebBrokerAdapter> FAdapter;
  Sys::TMemoryStream FStream;  // the buffered body
};

// One exchange over an adapter; owns its request and response.
class TWebBrokerContext final : public THttpServerContext {
 public:
  explicit TWebBrokerContext(std::shared_ptr<IWebBrokerAdapter> Adapter);

  THttpServerRequest& GetRequest() override { return FRequest; }
  THttpServerResponse& GetResponse() override { return FResponse; }

  // Url unchanged when it has a scheme; otherwise "http://" + Host + Url, with a "/"
  // put before a non-empty Url that lacks one.
  [[nodiscard]] static std::string FullUrl(std::string_view Host, std::string_view Url);

 private:
  std::shared_ptr<IWebBrokerAdapter> FAdapter;
  THttpServerRequest FRequest;
  TWebBrokerResponse FResponse;
};

}  // namespace Tavik
