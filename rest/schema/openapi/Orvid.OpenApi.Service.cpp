// The OpenAPI document service.
#include "rest/schema/openapi/Orvid.OpenApi.Service.h"

#include <string>

#include "core/Trelk.Json.Writer.h"
#include "rest/schema/openapi/OpenAPI.Json.Serializer.h"
#include "rest/schema/openapi/Orvid.OpenApi.Builder.h"

namespace Orvid {

namespace {

// Host and port as a client reaches the server. User information stays out: it may
// carry a password, and it is no part of an OpenAPI host. An IPv6 literal cannot be an
// OpenAPI 2.0 host at all; without one, clients use the host that served the document,
// which is the same server.
std::string HostOf(const Tavik::TUri& Uri) {
  if (Uri.Host().starts_with('[')) return {};
  return Uri.IsDefaultPort() ? Uri.Host() : Uri.Host() + ":" + std::to_string(Uri.Port());
}

}  // namespace

std::unique_ptr<Sys::TMemoryStream> CreateSwaggerDocument(const TOrvidCorvaneModel& Model,
                                                          const Tavik::TUri& RequestUri, const Tavik::TUri& BaseUri,
                                                          bool ExcludeEntities, bool ExcludeOperations) {
  TOpenApiBuilder Builder(Model);
  Builder.SetExcludeOperations(ExcludeOperations);
  Builder.SetExcludeEntities(ExcludeEntities);
  const std::unique_ptr<OpenAPI::TDocument> Document = Builder.GetDocument();
  Document->Info().SetTitle(Model.Title());
  Document->Info().SetVersion(Model.Version());
  Document->SetHost(HostOf(RequestUri));
  Document->SetBasePath(BaseUri.Path());
  Document->Paths().Sort();

  auto Stream = std::make_unique<Sys::TMemoryStream>();
  Trelk::TJsonWriter Json(*Stream);
  OpenAPI::TSerializer().Write(Sys::TValue::From(Document.get()), Json);
  Json.Close();
  Stream->SetPosition(0);
  return Stream;
}

}  // namespace Orvid
