/*
 * Gives unreadable request bodies their status 400 exception and stores the stream, model, solver
 * and object set that concrete readers reach through the base class accessors.
 */
#include "rest/server/Orvid.Payload.Reader.h"

#include "rest/model/Orvid.Json.Solver.h"

namespace Orvid {

// The reason follows a fixed prefix: "unexpected end" becomes "Invalid request payload: unexpected
// end".
EOrvidHttpInvalidPayload::EOrvidHttpInvalidPayload(std::string_view Reason)
    : EOrvidHttpException(400, Sys::Format("Invalid request payload: %s", Reason)) {}

TOrvidPayloadReader::TOrvidPayloadReader(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl,
                                         std::shared_ptr<IJsonReferenceSolver> ASolver,
                                         TManagedObjects* AManagedObjects)
    : FStream(AStream),
      FModel(AModel),
      FBaseUrl(std::move(ABaseUrl)),
      FSolver(std::move(ASolver)),
      FManagedObjects(AManagedObjects) {}

TOrvidPayloadReader::~TOrvidPayloadReader() = default;

}  // namespace Orvid
