// The abstract payload factory: the one place where request processing and the client get
// the reader or writer of a payload format. The JSON factory (Orvid.Payload.Json.Factory)
// is the only format there is.
//
//   TOrvidPayloadJsonFactory Factory(Model, "http://host/api");
//   auto Writer = Factory.CreateErrorWriter(Stream);
//   Writer->WriteError("EntityNotFound", "Requested entity does not exist.");
#pragma once

#include <memory>
#include <string>

#include "rest/server/Orvid.Payload.Reader.h"
#include "rest/server/Orvid.Payload.Writer.h"

namespace Orvid {

// Makes readers and writers for its model and base URL, which it passes to each. Borrows
// the model, which must outlive the factory and what it makes. The products borrow the
// stream they are given. Creating products is safe from several threads at once.
class TOrvidPayloadFactory {
 public:
  TOrvidPayloadFactory(const TOrvidModel& AModel, std::string ABaseUrl)
      : FModel(AModel), FBaseUrl(std::move(ABaseUrl)) {}
  TOrvidPayloadFactory(const TOrvidPayloadFactory&) = delete;
  TOrvidPayloadFactory& operator=(const TOrvidPayloadFactory&) = delete;
  virtual ~TOrvidPayloadFactory() = default;

  [[nodiscard]] const TOrvidModel& Model() const noexcept { return FModel; }
  [[nodiscard]] const std::string& BaseUrl() const noexcept { return FBaseUrl; }

  [[nodiscard]] virtual std::shared_ptr<IEntityCollectionWriter> CreateEntityCollectionWriter(Sys::TStream& Stream) = 0;
  [[nodiscard]] virtual std::shared_ptr<IEntityWriter> CreateEntityWriter(Sys::TStream& Stream) = 0;
  [[nodiscard]] virtual std::shared_ptr<IServiceDocumentWriter> CreateServiceDocumentWriter(Sys::TStream& Stream) = 0;
  [[nodiscard]] virtual std::shared_ptr<IErrorWriter> CreateErrorWriter(Sys::TStream& Stream) = 0;
  [[nodiscard]] virtual std::shared_ptr<IPropertyWriter> CreatePropertyWriter(Sys::TStream& Stream) = 0;
  [[nodiscard]] virtual std::shared_ptr<IResultWriter> CreateResultWriter(Sys::TStream& Stream) = 0;
  // Solver and ManagedObjects may be absent (see TOrvidPayloadReader).
  [[nodiscard]] virtual std::shared_ptr<IEntityReader> CreateEntityReader(Sys::TStream& Stream,
                                                                          std::shared_ptr<IJsonReferenceSolver> Solver,
                                                                          TManagedObjects* ManagedObjects) = 0;
  [[nodiscard]] virtual std::shared_ptr<IParamsReader> CreateParamsReader(Sys::TStream& Stream,
                                                                          std::shared_ptr<IJsonReferenceSolver> Solver,
                                                                          TManagedObjects* ManagedObjects) = 0;
  // Without solver and without managed objects: reading an error creates no object.
  [[nodiscard]] virtual std::shared_ptr<IErrorReader> CreateErrorReader(Sys::TStream& Stream) = 0;

 private:
  const TOrvidModel& FModel;
  std::string FBaseUrl;
};

}  // namespace Orvid
