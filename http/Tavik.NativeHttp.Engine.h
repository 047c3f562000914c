// The default client engine on Linux, over libcurl: maps a client request onto one
// HTTP/1.1 exchange (with the method tunnel for unusual verbs) and hands back the whole
// answer. Connections, TLS and name resolution are libcurl's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/Tavik.Http.Engine.h"
#include "platform/Sys.Exceptions.h"

namespace Tavik {

// A transport failure (resolution, connection, TLS, a broken exchange).
SYS_DECLARE_EXCEPTION_MSG(ENativeHttpException, Sys::Exception, "Error sending request to %s: %s");
// The server did not answer, or stopped sending, within the request's time-out.
SYS_DECLARE_EXCEPTION_MSG(ENativeHttpTimeoutException, ENativeHttpException, "No response from %s within %d ms");
// An answer larger than TNativeHttpEngine::MaxResponseBytes.
SYS_DECLARE_EXCEPTION_MSG(ENativeHttpResponseTooLarge, ENativeHttpException,
                          "Response from %s exceeds the limit of %d bytes");

// What the transport received: the status line, every header field in order (repeated
// names repeated) and the whole body. Shared by the response and its stream.
struct TNativeResponseData {
  std::int32_t StatusCode = 0;
  std::string StatusText;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::int64_t ContentLength = -1;  // as declared; -1 when not declared
  // The body in blocks of BodyBlockBytes, only the last one not full: a long answer is
  // never moved as it grows, and the blocks of one answer serve the next.
  std::vector<Sys::TBytes> Body;
  std::int64_t BodySize = 0;  // bytes in Body
  static constexpr std::size_t BodyBlockBytes = 256 * 1024;
};

class TNativeHttpResponseStream final : public THttpResponseStream {
 public:
  explicit TNativeHttpResponseStream(std::shared_ptr<const TNativeResponseData> NativeResponse)
      : FNativeResponse(std::move(NativeResponse)) {}

 protected:
  [[nodiscard]] std::int64_t HttpRead(void* Buffer, std::int64_t Count) override;

 private:
  std::shared_ptr<const TNativeResponseData> FNativeResponse;
  std::size_t FReadBlock = 0;  // block and offset of the next body byte to deliver
  std::size_t FReadOffset = 0;
};

class TNativeHttpResponse final : public THttpResponse {
 public:
  explicit TNativeHttpResponse(std::shared_ptr<const TNativeResponseData> NativeResponse);

  [[nodiscard]] const TNativeResponseData& NativeResponse() const noexcept { return *FNativeResponse; }

  std::int64_t GetContentLength() override;
  Sys::TStream& GetContent() override { return FContent; }
  std::string GetContentType() override { return GetHeaders().Get("content-type"); }
  std::string GetContentEncoding() override { return GetHeaders().Get("content-encoding"); }
  int GetStatusCode() override { return FNativeResponse->StatusCode; }
  std::string GetStatusReason() override { return FNativeResponse->StatusText; }

 protected:
  void UpdateHeaders(THttpHeaders& Headers) override;

 private:
  std::shared_ptr<const TNativeResponseData> FNativeResponse;
  TNativeHttpResponseStream FContent;
  std::int64_t FContentLength = -1;
  bool FContentLengthLoaded = false;
};

// Reuses one libcurl handle (and its connections) for every send, so one engine serves
// one thread at a time.
class TNativeHttpEngine final : public THttpEngine {
 public:
  // Largest answer body the engine buffers.
  static constexpr std::int64_t MaxResponseBytes = std::int64_t{1} << 30;

  TNativeHttpEngine();
  ~TNativeHttpEngine() override;

  // True: methods outside GET, POST, PUT, DELETE, HEAD, OPTIONS and TRACE travel as
  // POST with "x-http-method-override".
  [[nodiscard]] bool TunnelUnsupportedMethods() const noexcept { return FTunnelUnsupportedMethods; }
  void SetTunnelUnsupportedMethods(bool Value) noexcept { FTunnelUnsupportedMethods = Value; }

 protected:
  std::unique_ptr<THttpRequest> DoCreateRequest() override;
  std::unique_ptr<THttpResponse> DoSend(THttpRequest& Request) override;

 private:
  // Frees a libcurl easy handle; keeps <curl/curl.h> out of this header.
  struct TCurlCleanup {
    void operator()(void* Handle) const noexcept;
  };
  std::unique_ptr<void, TCurlCleanup> FClient;  // the libcurl easy handle
  bool FTunnelUnsupportedMethods = true;
};

}  // namespace Tavik
