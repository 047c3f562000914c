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

// Declares a module error whose constructor takes the arguments given after the name.
#define ORVID_MODULE_ERROR(Name, ...)              \
  class Name : public EOrvidHttpException {        \
    SYS_EXCEPTION_CLASS(Name, EOrvidHttpException) \
   public:                                         \
    explicit Name(__VA_ARGS__);                    \
  }

// A request for a path with more than one element (the path solver never makes one). 400.
ORVID_MODULE_ERROR(EOrvidHttpUnsupportedPath);
// The error the resource path solver recorded: its status (404 when it recorded none) and
// its message.
ORVID_MODULE_ERROR(EOrvidHttpUrlInfoError, const TOrvidResourceInfo& AResourceInfo);
ORVID_MODULE_ERROR(EOrvidHttpEntityNotFound);  // 404
// A query parameter starting with "$" that is no system query option; the name as received. 400.
ORVID_MODULE_ERROR(EOrvidHttpUnsupportedQuery, std::string_view AQueryParam);
ORVID_MODULE_ERROR(EOrvidHttpUnsupportedMediaType, std::string_view AMediaType);               // 415
ORVID_MODULE_ERROR(EOrvidHttpMissingParameter, std::string_view AParamName);                   // 400
ORVID_MODULE_ERROR(EOrvidHttpMissingServiceImplementation, std::string_view AControllerName);  // 500
ORVID_MODULE_ERROR(EOrvidHttpCannotRetrieveServiceInterface, std::string_view AInterfaceName,
                   std::string_view AClassName);                                                                // 500
ORVID_MODULE_ERROR(EOrvidHttpUnsupportedTunneledMethod, std::string_view AMethod);                              // 400
ORVID_MODULE_ERROR(EOrvidHttpAmbiguousActionError, std::string_view AActionName);                               // 500
ORVID_MODULE_ERROR(EOrvidHttpInvalidHeaderValue, std::string_view AHeaderName, std::string_view AHeaderValue);  // 400

#undef ORVID_MODULE_ERROR

}  // namespace Orvid
