/*
 * Binds the abstract factory to the JSON classes: a call builds a new reader or writer over the
 * caller's stream, hands it the base class's model and base URL, and returns it as its interface.
 * The factory keeps no pointer to what it made, so a product lives as long as its holders keep it.
 */
#include "rest/server/Orvid.Payload.Json.Factory.h"

#include "rest/model/Orvid.Json.Solver.h"
#include "rest/server/Orvid.Payload.Json.Reader.h"
#include "rest/server/Orvid.Payload.Json.Writer.h"

namespace Orvid {

std::shared_ptr<IEntityCollectionWriter> TOrvidPayloadJsonFactory::CreateEntityCollectionWriter(Sys::TStream& Stream) {
  return std::make_shared<TJsonEntityCollectionWriter>(Stream, Model(), BaseUrl());
}

std::shared_ptr<IEntityWriter> TOrvidPayloadJsonFactory::CreateEntityWriter(Sys::TStream& Stream) {
  return std::make_shared<TJsonEntityWriter>(Stream, Model(), BaseUrl());
}

std::shared_ptr<IServiceDocumentWriter> TOrvidPayloadJsonFactory::CreateServiceDocumentWriter(Sys::TStream& Stream) {
  return std::make_shared<TJsonServiceDocumentWriter>(Stream, Model(), BaseUrl());
}

std::shared_ptr<IErrorWriter> TOrvidPayloadJsonFactory::CreateErrorWriter(Sys::TStream& Stream) {
  return std::make_shared<TJsonErrorWriter>(Stream, Model(), BaseUrl());
}

std::shared_ptr<IPropertyWriter> TOrvidPayloadJsonFactory::CreatePropertyWriter(Sys::TStream& Stream) {
  return std::make_shared<TJsonPropertyWriter>(Stream, Model(), BaseUrl());
}

std::shared_ptr<IResultWriter> TOrvidPayloadJsonFactory::CreateResultWriter(Sys::TStream& Stream) {
  return std::make_shared<TJsonResultWriter>(Stream, Model(), BaseUrl());
}

// The reader's constructor builds its deserializer at once, and that asserts an ORM-backed model;
// with another model the assertion fails here, before the body is read. A null Solver is accepted
// and leaves the reader without a solver watch.
std::shared_ptr<IEntityReader> TOrvidPayloadJsonFactory::CreateEntityReader(
    Sys::TStream& Stream, std::shared_ptr<IJsonReferenceSolver> Solver, TManagedObjects* ManagedObjects) {
  return std::make_shared<TJsonEntityReader>(Stream, Model(), BaseUrl(), std::move(Solver), ManagedObjects);
}

std::shared_ptr<IParamsReader> TOrvidPayloadJsonFactory::CreateParamsReader(
    Sys::TStream& Stream, std::shared_ptr<IJsonReferenceSolver> Solver, TManagedObjects* ManagedObjects) {
  return std::make_shared<TJsonParamsReader>(Stream, Model(), BaseUrl(), std::move(Solver), ManagedObjects);
}

// ReadError only fills two strings and never asks for the ORM-backed model, so it needs neither
// solver nor object set.
std::shared_ptr<IErrorReader> TOrvidPayloadJsonFactory::CreateErrorReader(Sys::TStream& Stream) {
  return std::make_shared<TJsonErrorReader>(Stream, Model(), BaseUrl(), nullptr, nullptr);
}

}  // namespace Orvid
