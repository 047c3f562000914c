// Errors of REST request processing that the client is told about, each with the HTTP
// status it is answered with, and the error code derived from the class name of any other
// exception. Writing the error response is the request handler's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

class TOrvidResourceInfo;

// The class name without its leading "E" when it is longer than two characters and an
// upper-case letter follows the "E"; otherwise the name unchanged ("EDivByZero" gives
// "DivByZero", "EntityError" stays "EntityError").
[[nodiscard]] std::string ErrorCodeFromClassName(std::string_view ClassName);

// A request for a path with more than one element (the path solver never makes one).
class EOrvidHttpUnsupportedPath : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpUnsupportedPath, EOrvidHttpException)
 public:
  EOrvidHttpUnsupportedPath();
};

// The error the resource path solver recorded: its status (404 when it recorded none) and
// its message.
class EOrvidHttpUrlInfoError : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpUrlInfoError, EOrvidHttpException)
 public:
  explicit EOrvidHttpUrlInfoError(const TOrvidResourceInfo& AResourceInfo);
};

class EOrvidHttpEntityNotFound : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpEntityNotFound, EOrvidHttpException)
 public:
  EOrvidHttpEntityNotFound();
};

// A query parameter starting with "$" that is no system query option; the name as received.
class EOrvidHttpUnsupportedQuery : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpUnsupportedQuery, EOrvidHttpException)
 public:
  explicit EOrvidHttpUnsupportedQuery(std::string_view AQueryParam);
};

class EOrvidHttpUnsupportedMediaType : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpUnsupportedMediaType, EOrvidHttpException)
 public:
  explicit EOrvidHttpUnsupportedMediaType(std::string_view AMediaType);
};

class EOrvidHttpMissingParameter : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpMissingParameter, EOrvidHttpException)
 public:
  explicit EOrvidHttpMissingParameter(std::string_view AParamName);
};

class EOrvidHttpMissingServiceImplementation : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpMissingServiceImplementation, EOrvidHttpException)
 public:
  explicit EOrvidHttpMissingServiceImplementation(std::string_view AControllerName);
};

class EOrvidHttpCannotRetrieveServiceInterface : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpCannotRetrieveServiceInterface, EOrvidHttpException)
 public:
  EOrvidHttpCannotRetrieveServiceInterface(std::string_view AInterfaceName, std::string_view AClassName);
};

class EOrvidHttpUnsupportedTunneledMethod : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpUnsupportedTunneledMethod, EOrvidHttpException)
 public:
  explicit EOrvidHttpUnsupportedTunneledMethod(std::string_view AMethod);
};

class EOrvidHttpAmbiguousActionError : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpAmbiguousActionError, EOrvidHttpException)
 public:
  explicit EOrvidHttpAmbiguousActionError(std::string_view AActionName);
};

class EOrvidHttpInvalidHeaderValue : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpInvalidHeaderValue, EOrvidHttpException)
 public:
  EOrvidHttpInvalidHeaderValue(std::string_view AHeaderName, std::string_view AHeaderValue);
};

}  // namespace Orvid
