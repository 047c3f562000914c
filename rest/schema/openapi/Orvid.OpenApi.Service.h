// The OpenAPI document of a REST server as one of its own service operations:
// GET {module base}/openapi/swagger.json describes the model the server publishes. This
// unit holds the contract, its implementation and the document the operation answers
// with; the model and the URIs of the request being served come from the REST server's
// operation context. An application calls RegisterOpenApiService once at start-up,
// before its REST model is built.
#pragma once

#include <memory>

#include "http/Tavik.Uri.h"
#include "platform/Sys.Rtti.h"
#include "platform/Sys.Streams.h"
#include "rest/model/Orvid.Corvane.Model.h"

namespace Orvid {

// The service contract: controller "openapi", action "swagger.json" (GET).
class IOpenApiService {
 public:
  virtual ~IOpenApiService() = default;
  // The JSON text of the document; the caller owns the stream.
  [[nodiscard]] virtual std::unique_ptr<Sys::TStream> SwaggerDocument(bool ExcludeEntities = false,
                                                                      bool ExcludeOperations = false) = 0;
};

// The implementation: one instance per call, made by the REST server, which frees the
// stream after sending it.
class TOpenApiService : public Sys::TObject, public IOpenApiService {
  SYS_CLASS(TOpenApiService)
 public:
  // The document of the model the current request is served from, as "application/json".
  [[nodiscard]] std::unique_ptr<Sys::TStream> SwaggerDocument(bool ExcludeEntities = false,
                                                              bool ExcludeOperations = false) override;
};

// Registers the contract and its implementation, so that the model builder publishes the
// operation and the server module binds the class to it. Once; later calls do nothing.
void RegisterOpenApiService();

// The answer of SwaggerDocument for a request: the document of Model with the model's
// title and version, "host" from RequestUri (host, and ":" with the port unless it is
// the scheme's default; never the user information; left out for an IPv6 literal, which
// an OpenAPI 2.0 host cannot hold), "basePath" the path of the REST
// module's BaseUri, paths sorted, written as compact JSON into a new memory stream at
// position 0. EJsonGeneratorNotFound for a type without schema generator; nothing is
// left behind then.
[[nodiscard]] std::unique_ptr<Sys::TMemoryStream> CreateSwaggerDocument(const TOrvidCorvaneModel& Model,
                                                                        const Tavik::TUri& RequestUri,
                                                                        const Tavik::TUri& BaseUri,
                                                                        bool ExcludeEntities, bool ExcludeOperations);

}  // namespace Orvid
