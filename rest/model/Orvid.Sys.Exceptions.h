// Root exceptions of the REST framework: an error code on every error, an HTTP status on
// those the server answers with. Query and module errors derive from EOrvidHttpException.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"

namespace Orvid {

// An error with a textual code. The code is the one set explicitly, or else derived from
// the class name: the leading "E" dropped, then a leading "OrvidHttp" or else "Orvid".
class EOrvidException : public Sys::Exception {
  SYS_EXCEPTION_CLASS(EOrvidException, Sys::Exception)
 public:
  using Sys::Exception::Exception;

  [[nodiscard]] std::string ErrorCode() const { return GetErrorCode(); }
  void SetErrorCode(std::string Value) { FErrorCode = std::move(Value); }
  [[nodiscard]] std::string GetErrorCode() const;

 private:
  std::string FErrorCode;  // empty: derived from the class name on each read
};

// An error that carries the HTTP status the server answers with when it escapes a request.
class EOrvidHttpException : public EOrvidException {
  SYS_EXCEPTION_CLASS(EOrvidHttpException, EOrvidException)
 public:
  EOrvidHttpException(int32_t AStatusCode, std::string Msg)
      : EOrvidException(Sys::TRawMessage{std::move(Msg)}), FStatusCode(AStatusCode) {}
  EOrvidHttpException(int32_t AStatusCode, std::string AErrorCode, std::string Msg)
      : EOrvidHttpException(AStatusCode, std::move(Msg)) {
    SetErrorCode(std::move(AErrorCode));
  }
  // Msg formatted with Args by Sys::Format ("%s", "%d", ...).
  template <class... A>
  [[nodiscard]] static EOrvidHttpException CreateFmt(int32_t AStatusCode, std::string_view Msg, const A&... Args) {
    return EOrvidHttpException(AStatusCode, Sys::Format(Msg, Args...));
  }

  [[nodiscard]] int32_t StatusCode() const noexcept { return FStatusCode; }

 private:
  int32_t FStatusCode;
};

// For service implementations: 401 and 403 with the caller's message.
class EOrvidHttpUnauthorized : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpUnauthorized, EOrvidHttpException)
 public:
  explicit EOrvidHttpUnauthorized(std::string Msg) : EOrvidHttpException(401, std::move(Msg)) {}
};

class EOrvidHttpForbidden : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpForbidden, EOrvidHttpException)
 public:
  explicit EOrvidHttpForbidden(std::string Msg) : EOrvidHttpException(403, std::move(Msg)) {}
};

}  // namespace Orvid
