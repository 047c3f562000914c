// Errors of REST request processing that the client is told about, each with the HTTP
// status it is answered with; the status and code any exception is answered with; and the
// JSON error response itself, written through a payload factory. When to answer is the
// request handler's.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Tavik {
class THttpServerResponse;
}

namespace Orvid {

class TOrvidResourceInfo;
class TOrvidPayloadFactory;

// The class name without its leading "E" when it is longer than two characters and an
// upper-case letter follows the "E"; otherwise the name unchanged ("EDivByZero" gives
// "DivByZero", "EntityError" stays "EntityError").
[[nodiscard]] std::string ErrorCodeFromClassName(std::string_view ClassName);

// Seconds a client is told to wait before trying again when no database connection was free.
inline constexpr std::int32_t PoolRetryAfterSeconds = 1;
// Seconds a client is told to wait before trying again when the database could not serve
// the request now (a lock not had within its wait, the database out of reach) or the
// request was stopped (the host stops): long enough for a restart or a burst of writers
// to pass, short enough for an interactive client.
inline constexpr std::int32_t UnavailableRetryAfterSeconds = 5;

// The messages of answers whose exception's own text is not for clients: a driver's text
// may name the database's host, port, user or file.
inline constexpr std::string_view DatabaseUnavailableMessage = "The database is unavailable; try again later";
inline constexpr std::string_view DatabaseFailureMessage = "The database could not complete the request";
inline constexpr std::string_view OperationCancelledMessage = "The request was stopped before it completed";

// What an exception that escapes a request is answered with (the first that matches):
// - the connection pool's acquire error: 503 with PoolRetryAfterSeconds (the server is
//   busy, not broken);
// - Sys::EOperationCancelled (the request was stopped: its client has gone, who then never
//   sees the answer, or the host stops): 503 "OperationCancelled" with
//   UnavailableRetryAfterSeconds and OperationCancelledMessage;
// - an EOrvidHttpException: its own status and error code (query errors and every module
//   error among them); any other EOrvidException: 500 and its error code;
// - a database failure (Corvane::EOPFBaseException) that only means "not now"
//   (IsUnavailable): 503 "DatabaseUnavailable" with UnavailableRetryAfterSeconds and
//   DatabaseUnavailableMessage; a database's refusal of a value that came with the
//   request (IsInvalidValue): 400 "InvalidValue" with the database's message; any other:
//   500, ErrorCodeFromClassName of its class name and DatabaseFailureMessage;
// - anything else: 500 and ErrorCodeFromClassName of its class name.
struct TOrvidErrorResponse {
  std::int32_t StatusCode;
  std::string ErrorCode;
  std::int32_t RetryAfterSeconds = 0;  // > 0: the answer tells when to try again ("Retry-After")
  std::string Message{};               // what the client is told; empty: the exception's own message
};
[[nodiscard]] TOrvidErrorResponse ErrorResponseOf(const std::exception& E);

// Answers with a JSON error body ({"error": {"code": ErrorCode, "message": Message}},
// Factory's error writer): content type, status (0 counts as 500), content length and
// body. Headers set before stay. Whatever the writer raises propagates.
void SendError(Tavik::THttpServerResponse& Response, TOrvidPayloadFactory& Factory, std::string_view Message,
               std::int32_t StatusCode, std::string_view ErrorCode);
// The same with E's message.
void SendError(Tavik::THttpServerResponse& Response, TOrvidPayloadFactory& Factory, const std::exception& E,
               std::int32_t StatusCode, std::string_view ErrorCode);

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
// A key predicate of the URL that does not give the entity type's key (a literal of the wrong
// kind, too many or too few values, a name that is no key property). 400.
ORVID_MODULE_ERROR(EOrvidHttpInvalidKey, std::string_view AKeyPredicate);
// A request that reaches data through a navigation property whose target the client may not
// read ($expand, $filter or $orderby through it). 403.
ORVID_MODULE_ERROR(EOrvidHttpNavigationForbidden, std::string_view APropertyName);

#undef ORVID_MODULE_ERROR

}  // namespace Orvid
