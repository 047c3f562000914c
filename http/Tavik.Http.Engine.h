// Client side of the framework: the client request, the abstract response with its
// forward-only body stream, the abstract engine that sends requests, and the
// engine errors. THttpClient (Tavik.Http.Client) picks the engine per URI scheme.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/Tavik.Http.Headers.h"
#include "http/Tavik.Uri.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// "HttpEngine Error.\n" in front of every message.
class EHttpEngineException : public Sys::Exception {
  SYS_EXCEPTION_CLASS(EHttpEngineException, Sys::Exception)
  static constexpr std::string_view Prefix = "HttpEngine Error.\n";
  explicit EHttpEngineException(std::string_view Message) : Sys::Exception(std::string(Prefix).append(Message)) {}
  template <class A0, class... A>
  EHttpEngineException(std::string_view Template, const A0& Arg0, const A&... Args)
      : EHttpEngineException(Sys::Format(Template, Arg0, Args...)) {}
};

SYS_DECLARE_EXCEPTION_MSG(EHttpEngineNoDefault, Sys::Exception,
                          "Default THttpEngine class not available for current platform.");

// One client request; owned by its caller, used by one thread.
class THttpRequest {
 public:
  THttpRequest() = default;
  THttpRequest(const THttpRequest&) = delete;
  THttpRequest& operator=(const THttpRequest&) = delete;
  virtual ~THttpRequest() = default;

  const std::string& Method() const noexcept { return FMethod; }
  // Stored upper-cased (ASCII letters).
  void SetRawMethod(std::string_view Value);
  const std::string& Uri() const noexcept { return FUri; }
  // Parses the text; raises UriBadFormatException for a malformed port or host.
  void SetUri(std::string_view Value);
  // The parsed URL; null until one is set.
  const TUri* AsUri() const noexcept { return FAsUri.get(); }
  THttpHeaders& GetHeaders() noexcept { return FHeaders; }
  THttpHeaders& Headers() noexcept { return FHeaders; }
  const THttpHeaders& Headers() const noexcept { return FHeaders; }
  void SetContent(Sys::TBytes Value) noexcept { FContentBytes = std::move(Value); }
  const Sys::TBytes& Content() const noexcept { return FContentBytes; }
  // First body byte, or null for an empty body.
  const std::uint8_t* ContentBuffer() const noexcept { return FContentBytes.empty() ? nullptr : FContentBytes.data(); }
  std::int64_t GetContentLength() const noexcept { return std::int64_t(FContentBytes.size()); }
  std::int64_t ContentLength() const noexcept { return GetContentLength(); }
  std::int32_t Timeout() const noexcept { return FTimeout; }
  void SetTimeout(std::int32_t Value) noexcept { FTimeout = Value; }

 private:
  std::string FMethod;  // upper case
  std::string FUri;     // the URL text as given
  THttpHeaders FHeaders;
  std::unique_ptr<TUri> FAsUri;  // parsed FUri
  Sys::TBytes FContentBytes;
  std::int32_t FTimeout = 60000;  // milliseconds
};

// Forward-only body of a client response; engines supply HttpRead.
class THttpResponseStream : public Sys::TStream {
 public:
  // Reads through HttpRead in pieces of at most 8192 bytes until Count bytes
  // arrived or the body ended.
  [[nodiscard]] std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override;
  [[nodiscard]] std::int64_t ContentSize() const noexcept { return FContentSize; }

 protected:
  // Bytes the engine delivered into Buffer, at most Count; 0 at the end of the body.
  [[nodiscard]] virtual std::int64_t HttpRead(void* Buffer, std::int64_t Count) = 0;

 private:
  std::int64_t FContentSize = 0;  // bytes read so far
};

// A client response; owned by the caller of Send. Headers load on first access;
// the body can be taken once, as bytes, stream or text.
class THttpResponse {
 public:
  THttpResponse() = default;
  THttpResponse(const THttpResponse&) = delete;
  THttpResponse& operator=(const THttpResponse&) = delete;
  virtual ~THttpResponse() = default;

  [[nodiscard]] virtual std::int64_t GetContentLength() = 0;
  // The body stream; belongs to the response.
  [[nodiscard]] virtual Sys::TStream& GetContent() = 0;
  [[nodiscard]] virtual std::string GetContentType() = 0;
  [[nodiscard]] virtual std::string GetContentEncoding() = 0;
  [[nodiscard]] virtual int GetStatusCode() = 0;
  [[nodiscard]] virtual std::string GetStatusReason() = 0;
  // "transfer-encoding" contains "chunked".
  [[nodiscard]] virtual bool GetChunked();
  [[nodiscard]] virtual Sys::TBytes GetContentAsBytes();
  [[nodiscard]] virtual Sys::TStream& GetContentAsStream();
  [[nodiscard]] virtual std::string GetContentAsString();

  THttpHeaders& GetHeaders();
  THttpHeaders& Headers() { return GetHeaders(); }
  int StatusCode() { return GetStatusCode(); }
  std::string StatusReason() { return GetStatusReason(); }
  std::string ContentType() { return GetContentType(); }
  std::string ContentEncoding() { return GetContentEncoding(); }
  std::int64_t ContentLength() { return GetContentLength(); }
  bool Chunked() { return GetChunked(); }
  Sys::TBytes ContentAsBytes() { return GetContentAsBytes(); }
  Sys::TStream& ContentAsStream() { return GetContentAsStream(); }
  std::string ContentAsString() { return GetContentAsString(); }

 protected:
  // Fills Headers from the engine's answer.
  virtual void UpdateHeaders(THttpHeaders& Headers) = 0;
  void CheckContentLoaded() const;

 private:
  THttpHeaders FHeaders;
  bool FHeadersLoaded = false;
  bool FContentLoaded = false;
};

// Sends client requests; one per client, used by one thread at a time.
class THttpEngine {
 public:
  THttpEngine() = default;
  THttpEngine(const THttpEngine&) = delete;
  THttpEngine& operator=(const THttpEngine&) = delete;
  virtual ~THttpEngine() = default;

  // The platform's default engine; EHttpEngineNoDefault where the build has none.
  [[nodiscard]] static std::unique_ptr<THttpEngine> CreateDefault();
  [[nodiscard]] std::unique_ptr<THttpRequest> CreateRequest() { return DoCreateRequest(); }
  // Raises "Uri invalid or not specified" for a request without a URL. The request
  // may be freed once Send returned; the response does not depend on it.
  [[nodiscard]] std::unique_ptr<THttpResponse> Send(THttpRequest& Request);

 protected:
  [[nodiscard]] virtual std::unique_ptr<THttpRequest> DoCreateRequest() = 0;
  [[nodiscard]] virtual std::unique_ptr<THttpResponse> DoSend(THttpRequest& Request) = 0;
};

}  // namespace Tavik
