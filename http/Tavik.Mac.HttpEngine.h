// The default client engine of Apple builds. Its portable core lives here: request
// mapping, header copying, body reading, time-out conversion, error messages and the
// choice of exception. The URL loading itself sits behind IMacUrlLoader; the Foundation
// implementation is Tavik.Mac.UrlLoader, built only on Apple platforms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/Tavik.Http.Engine.h"

namespace Tavik {

// A platform data object: a body held whole by the platform.
class IMacData {
 public:
  virtual ~IMacData() = default;
  [[nodiscard]] virtual std::int64_t Length() const = 0;
  // Copies Count bytes from Position into Buffer; the range lies inside the data.
  virtual void GetBytes(std::int64_t Position, std::int64_t Count, void* Buffer) const = 0;
};

// A platform error; every text may be absent.
struct TMacError {
  std::int64_t Code = 0;
  std::optional<std::string> LocalizedDescription{};
  std::optional<std::string> LocalizedFailureReason{};
  std::optional<std::string> LocalizedRecoverySuggestion{};
  std::optional<std::string> Domain{};
};

// A platform HTTP URL response; header fields in the dictionary's key order.
struct TMacUrlResponse {
  std::int32_t StatusCode = 0;
  std::int64_t ExpectedContentLength = -1;
  std::vector<std::pair<std::string, std::string>> HeaderFields{};
};

// A mutable platform URL request with default settings, as the engine fills it.
struct TMacUrlRequest {
  std::string Url{};
  std::string HttpMethod{};                                         // empty: the platform's default
  double TimeoutInterval = 60.0;                                    // seconds
  std::shared_ptr<IMacData> HttpBody{};                             // none for an empty body
  std::vector<std::pair<std::string, std::string>> HeaderFields{};  // field name, value
};

// What a synchronous send returns: any of the three may be missing.
struct TMacLoadResult {
  std::shared_ptr<IMacData> Data{};
  std::optional<TMacUrlResponse> Response{};
  std::optional<TMacError> Error{};
};

// The platform's URL loading, reduced to what the engine calls.
class IMacUrlLoader {
 public:
  virtual ~IMacUrlLoader() = default;
  // A data object over Length bytes at Bytes without copying them; the bytes outlive it.
  // None when the platform cannot make one.
  [[nodiscard]] virtual std::shared_ptr<IMacData> CreateDataNoCopy(const std::uint8_t* Bytes, std::int64_t Length) = 0;
  // Blocks until the exchange is done.
  [[nodiscard]] virtual TMacLoadResult SendSynchronousRequest(const TMacUrlRequest& Request) = 0;
};

// "<description> (<code>)" or "Error code: <code>", then the failure reason, recovery
// suggestion and domain that are present, each on a line of its own.
[[nodiscard]] std::string NSErrorMessage(const TMacError& Error);

class EMacHttpNoDataException : public EHttpEngineException {
  SYS_EXCEPTION_CLASS(EMacHttpNoDataException, EHttpEngineException)
  explicit EMacHttpNoDataException(const std::optional<TMacError>& Error)
      : EHttpEngineException(Error ? NSErrorMessage(*Error) : std::string("Response data not received")) {}
};

class EMacHttpNoResponseException : public EHttpEngineException {
  SYS_EXCEPTION_CLASS(EMacHttpNoResponseException, EHttpEngineException)
  explicit EMacHttpNoResponseException(const std::optional<TMacError>& Error)
      : EHttpEngineException(Error ? NSErrorMessage(*Error) : std::string("Response object not received")) {}
};

class TMacHttpResponse;

// Reads the held body from the response that owns it.
class TMacHttpResponseStream final : public THttpResponseStream {
 public:
  explicit TMacHttpResponseStream(TMacHttpResponse& Response) : FResponse(Response) {}

 protected:
  [[nodiscard]] std::int64_t HttpRead(void* Buffer, std::int64_t Count) override;

 private:
  TMacHttpResponse& FResponse;  // owner
};

class TMacHttpResponse final : public THttpResponse {
 public:
  TMacHttpResponse(TMacUrlResponse Response, std::shared_ptr<IMacData> Data)
      : FNData(std::move(Data)), FNResponse(std::move(Response)), FContent(*this) {}

  std::int64_t GetContentLength() override;
  Sys::TStream& GetContent() override { return FContent; }
  std::string GetContentType() override { return GetHeaders().Get("content-type"); }
  std::string GetContentEncoding() override { return GetHeaders().Get("content-encoding"); }
  int GetStatusCode() override { return FNResponse.StatusCode; }
  // From the framework's own table: the platform response carries no reason phrase.
  std::string GetStatusReason() override;

 protected:
  void UpdateHeaders(THttpHeaders& Headers) override;

 private:
  friend class TMacHttpResponseStream;

  std::shared_ptr<IMacData> FNData;  // the whole body
  TMacUrlResponse FNResponse;
  TMacHttpResponseStream FContent;
  std::int64_t FContentLength = -1;
  bool FContentLengthLoaded = false;
};

// Keeps no state between sends besides its loader; every verb goes out unchanged.
class TMacHttpEngine final : public THttpEngine {
 public:
  explicit TMacHttpEngine(std::shared_ptr<IMacUrlLoader> Loader) : FLoader(std::move(Loader)) {}

 protected:
  std::unique_ptr<THttpRequest> DoCreateRequest() override { return std::make_unique<THttpRequest>(); }
  std::unique_ptr<THttpResponse> DoSend(THttpRequest& Request) override;

 private:
  std::shared_ptr<IMacUrlLoader> FLoader;
};

}  // namespace Tavik
