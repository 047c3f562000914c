// The server side's view of one HTTP request: method, absolute URI, protocol,
// headers and body. Hosts fill it before dispatch; handlers only read it.
// Responses live in Tavik.HttpServer.Response, the pairing in Tavik.HttpServer.Context.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/Tavik.Http.Headers.h"
#include "http/Tavik.Security.h"
#include "http/Tavik.Uri.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

enum class THttpMethod { Other, Get, Post, Put, Delete, Head, Patch, Options };

// Largest request body a server request loads unless its module says otherwise.
inline constexpr std::int64_t DefaultMaxRequestContentLength = 64 * 1024 * 1024;

// A body larger than the request's MaxContentLength.
SYS_DECLARE_EXCEPTION_MSG(EHttpRequestTooLarge, Sys::Exception, "Request content exceeds the limit of %d bytes");

// Host-supplied details of the connection.
class IHttpRequestExtraInfo {
 public:
  virtual ~IHttpRequestExtraInfo() = default;
  [[nodiscard]] virtual std::string GetRemoteIp() = 0;
};

// Read-only, forward-only body stream; a host derives it and supplies the length
// and the bytes. Its position is the number of bytes handed out so far.
class THttpRequestStream : public Sys::TStream {
 public:
  // Declared body length, -1 when none is given.
  [[nodiscard]] virtual std::int64_t GetContentLength() = 0;
  // Copies at most Count body bytes into Buffer; 0 at the end.
  [[nodiscard]] virtual std::int64_t ReadBuffer(void* Buffer, std::int64_t Count) = 0;

  [[nodiscard]] std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override;
  [[nodiscard]] std::int64_t Size() override;

 protected:
  std::int64_t FStreamSize = 0;  // bytes handed out so far
};

// One per exchange; owned by the host's context and used by one thread.
class THttpServerRequest {
 public:
  THttpServerRequest() = default;
  THttpServerRequest(const THttpServerRequest&) = delete;
  THttpServerRequest& operator=(const THttpServerRequest&) = delete;
  virtual ~THttpServerRequest() = default;

  THttpHeaders& Headers() noexcept { return FHeaders; }
  const THttpHeaders& Headers() const noexcept { return FHeaders; }
  const std::string& Method() const noexcept { return FMethod; }
  void SetMethod(std::string Value) { FMethod = std::move(Value); }
  const std::string& RawUri() const noexcept { return FRawUri; }
  void SetRawUri(std::string Value);
  // For hosts that parsed the URI already: RawUri becomes its OriginalUri.
  void SetUri(std::unique_ptr<TUri> Parsed);
  const std::string& Protocol() const noexcept { return FProtocol; }
  void SetProtocol(std::string Value) { FProtocol = std::move(Value); }
  Sys::TStream* ContentStream() const noexcept { return FContentStream.get(); }
  void SetContentStream(std::unique_ptr<Sys::TStream> Value) { FContentStream = std::move(Value); }
  const std::shared_ptr<IHttpRequestExtraInfo>& ExtraInfo() const noexcept { return FExtraInfo; }
  void SetExtraInfo(std::shared_ptr<IHttpRequestExtraInfo> Value) { FExtraInfo = std::move(Value); }
  const std::shared_ptr<IUserIdentity>& User() const noexcept { return FUser; }
  void SetUser(std::shared_ptr<IUserIdentity> Value) { FUser = std::move(Value); }

  // Largest body GetContent accepts; a module sets it before its handlers run.
  std::int64_t MaxContentLength() const noexcept { return FMaxContentLength; }
  void SetMaxContentLength(std::int64_t Value) noexcept { FMaxContentLength = Value; }

  // The whole body, loaded from ContentStream on first use. Raises
  // EHttpRequestTooLarge past MaxContentLength.
  const Sys::TBytes& GetContent();
  const Sys::TBytes& Content() { return GetContent(); }
  // The "content-length" header; -1 when absent or not a plain decimal number.
  [[nodiscard]] std::int64_t GetContentLength() const;
  [[nodiscard]] std::int64_t ContentLength() const { return GetContentLength(); }
  [[nodiscard]] THttpMethod GetMethodType() const noexcept;
  [[nodiscard]] THttpMethod MethodType() const noexcept { return GetMethodType(); }
  [[nodiscard]] int MajorVersion() const noexcept;
  [[nodiscard]] int MinorVersion() const noexcept;
  // Parsed from RawUri on first use and kept until RawUri changes.
  const TUri& GetUri();
  const TUri& Uri() { return GetUri(); }
  [[nodiscard]] std::string GetRemoteIp() const;
  [[nodiscard]] std::string RemoteIp() const { return GetRemoteIp(); }
  // Stopped once the answer is of no use any more: the client has gone, or the host
  // stops. Long work checks it between its steps and hands it to the database connection
  // it runs statements on (Corvane::IDBConnection::SetStopToken). A host that cannot tell
  // leaves a token that is never stopped.
  [[nodiscard]] const std::stop_token& StopToken() const noexcept { return FStopToken; }
  void SetStopToken(std::stop_token Value) noexcept { FStopToken = std::move(Value); }

 private:
  void LoadContent();

  THttpHeaders FHeaders;
  std::string FMethod;  // as the host received it, e.g. "GET"
  std::string FRawUri;  // absolute request URI
  std::string FProtocol = "HTTP/1.1";
  std::unique_ptr<TUri> FUri;  // parsed FRawUri; null until first use
  Sys::TBytes FContent;        // the loaded body
  bool FContentLoaded = false;
  std::exception_ptr FContentError;              // why loading failed; raised again on later calls
  std::unique_ptr<Sys::TStream> FContentStream;  // body as the host delivers it
  std::shared_ptr<IHttpRequestExtraInfo> FExtraInfo;
  std::shared_ptr<IUserIdentity> FUser;  // set by authentication middleware
  std::int64_t FMaxContentLength = DefaultMaxRequestContentLength;
  std::stop_token FStopToken;  // of the host's exchange; never stopped when the host gives none
};

// Version numbers of a protocol text: 1 and 1 for "HTTP/1.1", 1 and 0 for
// "HTTP/1.0", -1 for anything else.
[[nodiscard]] int HttpMajorVersion(std::string_view Protocol) noexcept;
[[nodiscard]] int HttpMinorVersion(std::string_view Protocol) noexcept;

// Strict "content-length" reading shared by requests and responses: digits only,
// no sign or blanks, fitting in 64 bits; otherwise -1.
[[nodiscard]] std::int64_t ParseContentLength(std::string_view Text) noexcept;

}  // namespace Tavik
