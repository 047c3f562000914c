/*
 * Sorts an exception that ends a request into a status, code, retry delay and client text, and
 * writes an error answer into a response. ErrorResponseOf decides from the dynamic type alone and
 * touches no response; SendError takes the status and code as given and sets no retry header, so
 * the caller carries the result from one to the other. The constructors at the end fix the status
 * and text of each module error, which ErrorResponseOf later reads back through
 * EOrvidHttpException.
 */
#include "rest/server/Orvid.Module.Exceptions.h"

#include "http/Tavik.HttpServer.Response.h"
#include "http/Tavik.Sys.ObjectPool.h"
#include "orm/core/Corvane.Exceptions.h"
#include "rest/server/Orvid.Module.ResourceInfo.h"
#include "rest/server/Orvid.Payload.Factory.h"

namespace Orvid {

// The length test comes first, so the two index reads stay in range and at least two characters
// remain: "EAB" gives "AB", while "EA" and "E2Big" come back unchanged.
std::string ErrorCodeFromClassName(std::string_view ClassName) {
  if (ClassName.size() > 2 && ClassName[0] == 'E' && ClassName[1] >= 'A' && ClassName[1] <= 'Z')
    return std::string(ClassName.substr(1));
  return std::string(ClassName);
}

// The fields a return leaves out keep their defaults, no retry delay and an empty Message, so a
// branch that must hide the exception's text has to fill Message itself.
TOrvidErrorResponse ErrorResponseOf(const std::exception& E) {
  // Every database connection stayed busy for the whole wait: the server is loaded, not
  // broken, and the client may well succeed a moment later.
  if (const auto* Pool = dynamic_cast<const Tavik::EObjectPoolException*>(&E))
    return {503, ErrorCodeFromClassName(Pool->ClassName()), PoolRetryAfterSeconds};
  // Whatever text the one who stopped the work gave (a driver's among them) stays in the log.
  if (const auto* Stopped = dynamic_cast<const Sys::EOperationCancelled*>(&E))
    return {503, ErrorCodeFromClassName(Stopped->ClassName()), UnavailableRetryAfterSeconds,
            std::string(OperationCancelledMessage)};
  // Has to stay ahead of the EOrvidException test: an HTTP exception is one of those too and would
  // otherwise lose its own status and be answered with 500.
  if (const auto* Http = dynamic_cast<const EOrvidHttpException*>(&E)) return {Http->StatusCode(), Http->ErrorCode()};
  if (const auto* Orvid = dynamic_cast<const EOrvidException*>(&E)) return {500, Orvid->ErrorCode()};
  if (const auto* Database = dynamic_cast<const Corvane::EOPFBaseException*>(&E)) {
    // Asked before IsInvalidValue, so a failure that reports both is answered as a temporary one
    // that may be retried.
    if (Database->IsUnavailable())
      return {503, "DatabaseUnavailable", UnavailableRetryAfterSeconds, std::string(DatabaseUnavailableMessage)};
    if (Database->IsInvalidValue()) return {400, "InvalidValue"};
    // The 0 means no retry delay; it is spelled out only because Message comes after it in the
    // aggregate.
    return {500, ErrorCodeFromClassName(Database->ClassName()), 0, std::string(DatabaseFailureMessage)};
  }
  // A plain std::exception has no ClassName of its own, so the name is looked up from outside.
  return {500, ErrorCodeFromClassName(Sys::ExceptionClassName(E))};
}

void SendError(Tavik::THttpServerResponse& Response, TOrvidPayloadFactory& Factory, std::string_view Message,
               std::int32_t StatusCode, std::string_view ErrorCode) {
  // The body is built in memory first, because its length must be known before the content is
  // sent. If the writer raises, the response has at most its content type changed; status, length
  // and content are untouched.
  Sys::TMemoryStream Body;
  const std::shared_ptr<IErrorWriter> Writer = Factory.CreateErrorWriter(Body);
  Response.SetContentType(Writer->ContentType());
  Writer->WriteError(ErrorCode, Message);
  // Must come before Body.Size() is read, or text still held by the writer would be missing from
  // both the length and the content.
  Writer->Flush();
  Response.SetStatusCode(StatusCode == 0 ? 500 : StatusCode);
  // HTTP puts status and headers ahead of the body, so the length is set before any content is
  // copied.
  Response.SetContentLength(Body.Size());
  Response.Content().CopyFrom(Body, 0);
}

// Sends E's own text even where ErrorResponseOf supplied a replacement in Message; a caller
// holding such a replacement needs the overload above.
void SendError(Tavik::THttpServerResponse& Response, TOrvidPayloadFactory& Factory, const std::exception& E,
               std::int32_t StatusCode, std::string_view ErrorCode) {
  SendError(Response, Factory, std::string_view(E.what()), StatusCode, ErrorCode);
}

EOrvidHttpUnsupportedPath::EOrvidHttpUnsupportedPath()
    : EOrvidHttpException(400, "Navigation path provided in requested Url is not supported") {}

// A recorded status is kept, such as the 400 for segments after $ref; a recorded 0 becomes 404.
EOrvidHttpUrlInfoError::EOrvidHttpUrlInfoError(const TOrvidResourceInfo& AResourceInfo)
    : EOrvidHttpException(AResourceInfo.ErrorCode() != 0 ? AResourceInfo.ErrorCode() : 404,
                          AResourceInfo.ErrorMessage()) {}

EOrvidHttpEntityNotFound::EOrvidHttpEntityNotFound() : EOrvidHttpException(404, "Requested entity does not exist.") {}

EOrvidHttpUnsupportedQuery::EOrvidHttpUnsupportedQuery(std::string_view AQueryParam)
    : EOrvidHttpException(400, Sys::Format("Unsupported query string: \"%s\"", AQueryParam)) {}

EOrvidHttpUnsupportedMediaType::EOrvidHttpUnsupportedMediaType(std::string_view AMediaType)
    : EOrvidHttpException(415, Sys::Format("Unsupported media type: %s", AMediaType)) {}

EOrvidHttpMissingParameter::EOrvidHttpMissingParameter(std::string_view AParamName)
    : EOrvidHttpException(400, Sys::Format("Missing value for parameter \"%s\"", AParamName)) {}

// Answered with 500 rather than a 4xx because the controller is known and only its implementation
// is lacking, which the client cannot mend.
EOrvidHttpMissingServiceImplementation::EOrvidHttpMissingServiceImplementation(std::string_view AControllerName)
    : EOrvidHttpException(500, Sys::Format("Missing service implementation for controller \"%s\"", AControllerName)) {}

EOrvidHttpCannotRetrieveServiceInterface::EOrvidHttpCannotRetrieveServiceInterface(std::string_view AInterfaceName,
                                                                                   std::string_view AClassName)
    : EOrvidHttpException(500, Sys::Format("Cannot retrieve service interface \"%s\" from service class \"%s\"",
                                           AInterfaceName, AClassName)) {}

EOrvidHttpUnsupportedTunneledMethod::EOrvidHttpUnsupportedTunneledMethod(std::string_view AMethod)
    : EOrvidHttpException(
          400, Sys::Format("Invalid HTTP method \"%s\" tunneled with x-http-method-override header", AMethod)) {}

EOrvidHttpAmbiguousActionError::EOrvidHttpAmbiguousActionError(std::string_view AActionName)
    : EOrvidHttpException(500, Sys::Format("Requested action \"%s\" has ambiguous implementation", AActionName)) {}

// The parameters come name first but the text puts the value first: ("Accept", "x") gives: Invalid
// value "x" for request header "Accept".
EOrvidHttpInvalidHeaderValue::EOrvidHttpInvalidHeaderValue(std::string_view AHeaderName, std::string_view AHeaderValue)
    : EOrvidHttpException(400,
                          Sys::Format("Invalid value \"%s\" for request header \"%s\"", AHeaderValue, AHeaderName)) {}

EOrvidHttpInvalidKey::EOrvidHttpInvalidKey(std::string_view AKeyPredicate)
    : EOrvidHttpException(400, Sys::Format("Invalid key predicate \"%s\"", AKeyPredicate)) {}

EOrvidHttpNavigationForbidden::EOrvidHttpNavigationForbidden(std::string_view APropertyName)
    : EOrvidHttpException(403, Sys::Format("Access to navigation property \"%s\" is not permitted", APropertyName)) {}

}  // namespace Orvid
