// The JSON payload factory: every reader and writer of the REST server and client in JSON
// (Orvid.Payload.Json.Writer, Orvid.Payload.Json.Reader).
#pragma once

#include "rest/server/Orvid.Payload.Factory.h"

namespace Orvid {

// Gives callers that hold only the abstract factory JSON products, without their naming a JSON
// class. It adds no fields: the inherited constructor stores the model and base URL, and the
// overrides read them on each call. Choosing another format therefore means constructing another
// factory, while the calling code stays as it is.
class TOrvidPayloadJsonFactory final : public TOrvidPayloadFactory {
 public:
  using TOrvidPayloadFactory::TOrvidPayloadFactory;

  [[nodiscard]] std::shared_ptr<IEntityCollectionWriter> CreateEntityCollectionWriter(Sys::TStream& Stream) override;
  [[nodiscard]] std::shared_ptr<IEntityWriter> CreateEntityWriter(Sys::TStream& Stream) override;
  [[nodiscard]] std::shared_ptr<IServiceDocumentWriter> CreateServiceDocumentWriter(Sys::TStream& Stream) override;
  [[nodiscard]] std::shared_ptr<IErrorWriter> CreateErrorWriter(Sys::TStream& Stream) override;
  [[nodiscard]] std::shared_ptr<IPropertyWriter> CreatePropertyWriter(Sys::TStream& Stream) override;
  [[nodiscard]] std::shared_ptr<IResultWriter> CreateResultWriter(Sys::TStream& Stream) override;
  // Make one reader per body: it keeps its JSON reader between calls and, after one value, accepts
  // only blanks up to the end.
  [[nodiscard]] std::shared_ptr<IEntityReader> CreateEntityReader(Sys::TStream& Stream,
                                                                  std::shared_ptr<IJsonReferenceSolver> Solver,
                                                                  TManagedObjects* ManagedObjects) override;
  [[nodiscard]] std::shared_ptr<IParamsReader> CreateParamsReader(Sys::TStream& Stream,
                                                                  std::shared_ptr<IJsonReferenceSolver> Solver,
                                                                  TManagedObjects* ManagedObjects) override;
  // Takes no object set because the result is just a code and a message.
  [[nodiscard]] std::shared_ptr<IErrorReader> CreateErrorReader(Sys::TStream& Stream) override;
};

}  // namespace Orvid
