// The OpenAPI document service.
#include "rest/schema/openapi/Orvid.OpenApi.Service.h"

#include <mutex>
#include <string>

#include "core/Trelk.Json.Writer.h"
#include "rest/schema/openapi/OpenAPI.Json.Serializer.h"
#include "rest/model/Orvid.Service.Common.h"
#include "rest/schema/openapi/Orvid.OpenApi.Builder.h"
#include "rest/server/Orvid.Server.Module.h"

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

std::unique_ptr<Sys::TStream> TOpenApiService::SwaggerDocument(bool ExcludeEntities, bool ExcludeOperations) {
  TOrvidOperationContext* Context = TOrvidOperationContext::Current();
  Sys::Assert(Context != nullptr, "The OpenAPI service runs inside a REST request");
  TOrvidRequestHandler& Handler = Context->Handler();
  std::unique_ptr<Sys::TMemoryStream> Document = CreateSwaggerDocument(
      Handler.XModel(), Handler.Request().Uri(), Handler.Module().BaseUri(), ExcludeEntities, ExcludeOperations);
  Context->Response().SetContentType("application/json");
  return Document;
}

void RegisterOpenApiService() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    Sys::RegisterInterface<IOpenApiService>("Orvid.OpenApi.Service.IOpenApiService")
        .Attr<ServiceContractAttribute>()
        .Attr<URIPathSegmentAttribute>("openapi")
        .Method<&IOpenApiService::SwaggerDocument>("SwaggerDocument", {"ExcludeEntities", "ExcludeOperations"})
        .Attr<URIPathSegmentAttribute>("swagger.json")
        .Attr<HttpGetAttribute>()
        .ParamAttr<XDefaultAttribute>("ExcludeEntities", false)
        .ParamAttr<XDefaultAttribute>("ExcludeOperations", false);
    Sys::RegisterClass<TOpenApiService>("Orvid.OpenApi.Service.TOpenApiService")
        .Attr<ServiceImplementationAttribute>()
        .Implements<IOpenApiService>();
  });
}

}  // namespace Orvid
