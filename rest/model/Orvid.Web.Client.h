// The REST client component of browser-side forms, with the response and error objects
// its events carry. Requests work only in a browser build; here they do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Sys.Variant.h"
#include "rest/model/Orvid.Web.Connection.h"

namespace Orvid {

// What a finished request hands to OnLoad.
class TOrvidClientResponse : public Sys::TObject {
 public:
  [[nodiscard]] std::int32_t StatusCode() const noexcept { return FStatusCode; }
  [[nodiscard]] const std::string& ResponseText() const noexcept { return FResponseText; }
  [[nodiscard]] const std::string& RequestId() const noexcept { return FRequestId; }
  [[nodiscard]] const Sys::Variant& Result() const noexcept { return FResult; }

 private:
  std::int32_t FStatusCode = 0;
  std::string FResponseText;
  std::string FRequestId;
  Sys::Variant FResult;
};

// What a failed request hands to OnError.
class TOrvidClientError : public Sys::TObject {
 public:
  [[nodiscard]] const std::string& RequestId() const noexcept { return FRequestId; }
  [[nodiscard]] std::int32_t StatusCode() const noexcept { return FStatusCode; }
  [[nodiscard]] const std::string& RequestUrl() const noexcept { return FRequestUrl; }
  [[nodiscard]] const std::string& ErrorCode() const noexcept { return FErrorCode; }
  [[nodiscard]] const std::string& ErrorMessage() const noexcept { return FErrorMessage; }

 private:
  std::string FRequestId;
  std::int32_t FStatusCode = 0;
  std::string FRequestUrl;
  std::string FErrorCode;
  std::string FErrorMessage;
};

using TOrvidClientLoadEvent = std::function<void(TOrvidClientResponse& Response)>;
using TOrvidClientErrorEvent = std::function<void(TOrvidClientError& Error)>;

// Borrows its connection and forgets it when the connection is destroyed. Not thread-safe.
class TOrvidWebApiClient : public Sys::TComponent {
 public:
  TOrvidWebApiClient() : FConnection(*this) {}

  [[nodiscard]] TOrvidConnection* Connection() const noexcept { return FConnection.Get(); }
  void SetConnection(TOrvidConnection* Value) { FConnection.Set(Value); }
  [[nodiscard]] const TOrvidClientLoadEvent& OnLoad() const noexcept { return FOnLoad; }
  void SetOnLoad(TOrvidClientLoadEvent Value) { FOnLoad = std::move(Value); }
  [[nodiscard]] const TOrvidClientErrorEvent& OnError() const noexcept { return FOnError; }
  void SetOnError(TOrvidClientErrorEvent Value) { FOnError = std::move(Value); }

  void Get(const std::string& /*EntitySet*/, const std::string& /*Id*/, const std::string& /*RequestId*/) {}
  void List(const std::string& /*EntitySet*/, const std::string& /*QueryString*/, const std::string& /*RequestId*/) {}
  void Post(const std::string& /*EntitySet*/, const std::string& /*Entity*/, const std::string& /*RequestId*/) {}
  void Put(const std::string& /*EntitySet*/, const std::string& /*Entity*/, const std::string& /*RequestId*/) {}
  void Delete(const std::string& /*EntitySet*/, const std::string& /*Entity*/, const std::string& /*RequestId*/) {}

 protected:
  void Notification(Sys::TComponent* AComponent, Sys::TOperation Operation) override {
    Sys::TComponent::Notification(AComponent, Operation);
    FConnection.Notification(AComponent, Operation);
  }

 private:
  TOrvidConnectionLink FConnection;
  TOrvidClientLoadEvent FOnLoad;
  TOrvidClientErrorEvent FOnError;
};

}  // namespace Orvid
