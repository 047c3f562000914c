// The REST server module without the ORM: the settings every request consults (Basic
// credentials, permissions per entity set, write and flush modes, depths, serialization
// policies, the allowed cross-origin origin), the Basic check, and the request handler
// base that classifies the URL, applies method tunnelling, cross-origin answers and
// per-request headers, checks permissions and dispatches to one operation per resource
// kind and method. Operations that need a database are the ORM-backed handler's
// (Orvid.Server.Module).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "http/Tavik.HttpServer.Module.h"
#include "platform/Sys.Sets.h"
#include "platform/Sys.Streams.h"
#include "rest/model/Orvid.Model.Classes.h"
#include "rest/server/Orvid.Module.QueryInfo.h"
#include "rest/server/Orvid.Module.ResourceInfo.h"

namespace Sys {
class TMemoryStream;
}

namespace Orvid {

class TOrvidPayloadFactory;
class TOrvidBaseRequestHandler;

enum class TEntitySetPermission : std::uint8_t { List, Get, Insert, Modify, Delete, Schema };
using TEntitySetPermissions = Sys::TEnumSet<TEntitySetPermission>;
inline constexpr TEntitySetPermissions AllEntitySetPermissions{
    TEntitySetPermission::List,   TEntitySetPermission::Get,    TEntitySetPermission::Insert,
    TEntitySetPermission::Modify, TEntitySetPermission::Delete, TEntitySetPermission::Schema};

enum class TOrvidPutMode : std::uint8_t { Update, Merge };
enum class TOrvidPostMode : std::uint8_t { Save, Replicate };
enum class TOrvidFlushMode : std::uint8_t { All, Single };
enum class TOrvidPayloadFormat : std::uint8_t { Json };

// Serves many requests at once: its settings, permissions and model are read without locks
// and are set before the module is registered with a server. Borrows the model.
class TOrvidBaseModule : public Tavik::THttpServerModule {
 public:
  // Server-side ceilings of what request headers may ask for.
  static constexpr std::int32_t DefaultMaxExpandLevel = 8;
  static constexpr std::int32_t DefaultMaxProxyLoadDepth = 8;
  // Distinct sort keys one $orderby may give: each costs the database a comparison per
  // pair of rows it sorts.
  static constexpr std::int32_t DefaultMaxOrderKeys = 16;

  TOrvidBaseModule(const TOrvidModel& AModel, std::string_view BaseUrl);
  ~TOrvidBaseModule() override;

  [[nodiscard]] const TOrvidModel& Model() const noexcept { return FModel; }

  // Stores Permissions under the lower-cased name, replacing an earlier entry.
  void SetEntitySetPermissions(std::string_view EntitySetName, TEntitySetPermissions Permissions);
  // An entity set without an entry has every permission.
  [[nodiscard]] bool HasPermission(TEntitySetPermission Permission, const TOrvidEntitySet& EntitySet) const;
  // True when some entity set lacks List or Get (the writers must then check every link).
  [[nodiscard]] bool RestrictsReading() const noexcept { return FRestrictsReading; }

  // Answers 401 ("www-authenticate: Basic", no body) when UserName and Password are both
  // set and the request's Basic credentials differ; otherwise runs one handler. A
  // cross-origin preflight from the allowed origin passes without credentials.
  void ProcessRequest(Tavik::THttpServerContext& Context) override;
  [[nodiscard]] virtual std::unique_ptr<TOrvidBaseRequestHandler> CreateBaseHandler(Tavik::THttpServerContext& Context);
  [[nodiscard]] virtual TOrvidPayloadFactory& GetPayloadFactory(TOrvidBaseRequestHandler& Handler) = 0;
  // Through the module's logger: the request and the error that made the module answer it
  // with StatusCode, one of the server's own failures (5xx).
  void LogServerError(Tavik::THttpServerRequest& Request, std::int32_t StatusCode, const std::exception& E) const;

  // Settings.
  [[nodiscard]] const std::string& AccessControlAllowOrigin() const noexcept { return FAccessControlAllowOrigin; }
  void SetAccessControlAllowOrigin(std::string Value) { FAccessControlAllowOrigin = std::move(Value); }
  [[nodiscard]] const std::string& UserName() const noexcept { return FUserName; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  [[nodiscard]] const std::string& Password() const noexcept { return FPassword; }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }
  [[nodiscard]] TOrvidPutMode PutMode() const noexcept { return FPutMode; }
  void SetPutMode(TOrvidPutMode Value) noexcept { FPutMode = Value; }
  [[nodiscard]] TOrvidPostMode PostMode() const noexcept { return FPostMode; }
  void SetPostMode(TOrvidPostMode Value) noexcept { FPostMode = Value; }
  [[nodiscard]] TOrvidFlushMode FlushMode() const noexcept { return FFlushMode; }
  void SetFlushMode(TOrvidFlushMode Value) noexcept { FFlushMode = Value; }
  [[nodiscard]] std::int32_t ProxyLoadDepth() const noexcept { return FProxyLoadDepth; }
  void SetProxyLoadDepth(std::int32_t Value) noexcept { FProxyLoadDepth = Value; }
  [[nodiscard]] std::int32_t ProxyListLoadDepth() const noexcept { return FProxyListLoadDepth; }
  void SetProxyListLoadDepth(std::int32_t Value) noexcept { FProxyListLoadDepth = Value; }
  [[nodiscard]] std::int32_t DefaultExpandLevel() const noexcept { return FDefaultExpandLevel; }
  void SetDefaultExpandLevel(std::int32_t Value) noexcept { FDefaultExpandLevel = Value; }
  [[nodiscard]] Trelk::TInstanceRefSerialization SerializeInstanceRef() const noexcept { return FSerializeInstanceRef; }
  void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) noexcept { FSerializeInstanceRef = Value; }
  [[nodiscard]] Trelk::TInstanceTypeSerialization SerializeInstanceType() const noexcept {
    return FSerializeInstanceType;
  }
  void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) noexcept { FSerializeInstanceType = Value; }
  [[nodiscard]] Trelk::TUnknownMemberHandling UnknownMemberHandling() const noexcept { return FUnknownMemberHandling; }
  void SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value) noexcept { FUnknownMemberHandling = Value; }
  // Ceilings of the expansion level and of the two proxy load depths, whoever asks (the
  // defaults above or a request header); the effective value is at most this.
  [[nodiscard]] std::int32_t MaxExpandLevel() const noexcept { return FMaxExpandLevel; }
  void SetMaxExpandLevel(std::int32_t Value) noexcept { FMaxExpandLevel = Value; }
  [[nodiscard]] std::int32_t MaxProxyLoadDepth() const noexcept { return FMaxProxyLoadDepth; }
  void SetMaxProxyLoadDepth(std::int32_t Value) noexcept { FMaxProxyLoadDepth = Value; }
  // Rows one request may list at most (a larger, negative or missing $top takes this many);
  // 0 for no limit.
  [[nodiscard]] std::int32_t MaxPageSize() const noexcept { return FMaxPageSize; }
  void SetMaxPageSize(std::int32_t Value) noexcept { FMaxPageSize = Value; }
  // Distinct sort keys one request may give (more are refused with 400); 0 for no limit.
  [[nodiscard]] std::int32_t MaxOrderKeys() const noexcept { return FMaxOrderKeys; }
  void SetMaxOrderKeys(std::int32_t Value) noexcept { FMaxOrderKeys = Value; }

 private:
  [[nodiscard]] bool IsAllowedPreflight(Tavik::THttpServerRequest& Request) const;

  const TOrvidModel& FModel;              // borrowed
  std::string FAccessControlAllowOrigin;  // empty: no cross-origin headers
  std::string FUserName;
  std::string FPassword;
  std::unique_ptr<Tavik::TSimpleBasicAuthenticationProvider> FBasicAuthentication;
  std::unordered_map<std::string, TEntitySetPermissions> FPermissions;  // by lower-cased set name
  bool FRestrictsReading = false;                                       // some entry lacks List or Get
  TOrvidPutMode FPutMode = TOrvidPutMode::Merge;
  TOrvidPostMode FPostMode = TOrvidPostMode::Save;
  TOrvidFlushMode FFlushMode = TOrvidFlushMode::All;
  std::int32_t FProxyLoadDepth = 0;
  std::int32_t FProxyListLoadDepth = 0;
  std::int32_t FDefaultExpandLevel = 0;
  Trelk::TInstanceRefSerialization FSerializeInstanceRef = Trelk::TInstanceRefSerialization::Always;
  Trelk::TInstanceTypeSerialization FSerializeInstanceType = Trelk::TInstanceTypeSerialization::Always;
  Trelk::TUnknownMemberHandling FUnknownMemberHandling = Trelk::TUnknownMemberHandling::Error;
  std::int32_t FMaxExpandLevel = DefaultMaxExpandLevel;
  std::int32_t FMaxProxyLoadDepth = DefaultMaxProxyLoadDepth;
  std::int32_t FMaxPageSize = 0;                     // 0: no limit
  std::int32_t FMaxOrderKeys = DefaultMaxOrderKeys;  // 0: no limit
};

// One per request, made and freed by the module on the request's thread; not thread-safe.
// Borrows the module and the context; owns the resource and query information, solved on
// first read. Every operation works on the context's request and response; the base class
// answers the service document, the model document and OPTIONS, and leaves the rest at
// the 404 the dispatch set.
class TOrvidBaseRequestHandler {
 public:
  TOrvidBaseRequestHandler(TOrvidBaseModule& AModule, Tavik::THttpServerContext& AContext);
  TOrvidBaseRequestHandler(const TOrvidBaseRequestHandler&) = delete;
  TOrvidBaseRequestHandler& operator=(const TOrvidBaseRequestHandler&) = delete;
  virtual ~TOrvidBaseRequestHandler();

  // Dispatches, runs CleanUp either way, and answers any exception with a JSON error body
  // (ErrorResponseOf); a request stopped before it starts is not dispatched.
  virtual void ProcessRequest();

  [[nodiscard]] Tavik::THttpServerRequest& Request() const { return FHttpContext.Request(); }
  [[nodiscard]] Tavik::THttpServerResponse& Response() const { return FHttpContext.Response(); }
  [[nodiscard]] Tavik::THttpServerContext& HttpContext() const noexcept { return FHttpContext; }
  [[nodiscard]] TOrvidBaseModule& Module() const noexcept { return FModule; }
  [[nodiscard]] const TOrvidModel& Model() const noexcept { return FModule.Model(); }
  [[nodiscard]] TOrvidResourceInfo& ResourceInfo();
  [[nodiscard]] TOrvidQueryInfo& QueryInfo();
  [[nodiscard]] bool AcceptAny();
  [[nodiscard]] TOrvidPayloadFormat PayloadFormat() const noexcept { return TOrvidPayloadFormat::Json; }

  // Effective per-request options: request headers over module settings, read on every
  // use. A header outside its values raises EOrvidHttpInvalidHeaderValue (400), except the
  // expansion level, which falls back to the module's. Depths are clamped to the module's
  // ceilings and to 0 from below.
  [[nodiscard]] std::int32_t ExpandLevel() const;
  [[nodiscard]] std::int32_t ProxyLoadDepth() const;
  [[nodiscard]] std::int32_t ProxyListLoadDepth() const;
  [[nodiscard]] TOrvidPutMode PutMode() const;
  [[nodiscard]] TOrvidPostMode PostMode() const;
  [[nodiscard]] TOrvidFlushMode FlushMode() const;
  [[nodiscard]] Trelk::TInstanceRefSerialization SerializeInstanceRef() const;
  [[nodiscard]] Trelk::TInstanceTypeSerialization SerializeInstanceType() const;
  [[nodiscard]] Trelk::TUnknownMemberHandling UnknownMemberHandling() const;

  // With nullptr the entity set of the resource; otherwise the model's default entity set
  // of EntityType. False when there is no such set.
  [[nodiscard]] bool HasPermission(TEntitySetPermission Permission, const TOrvidEntityType* EntityType = nullptr);
  // Whether the client may read what Prop leads to: Get on the target's set for a single
  // value, List on the item type's set for a collection.
  [[nodiscard]] bool MayRead(const TOrvidNavigationProperty& Prop);
  // EOrvidHttpNavigationForbidden for the first of Props the client may not read.
  void CheckReadable(const std::vector<TOrvidNavigationProperty*>& Props);

  // EOrvidHttpUnsupportedMediaType unless the Accept list takes the response's content
  // type (or application/ *, text/ * respectively, or anything).
  void CheckAcceptApplicationType();
  void CheckAcceptTextType();
  // EOrvidHttpUnsupportedMediaType when the request names a content type other than Expected.
  void CheckRequestContentType(std::string_view Expected);
  // Status 200 and the allowed methods; no body.
  void OptionsResponse(std::string_view AllowedMethods);
  // Status 405 with the methods the resource takes in the "allow" header; no body.
  void MethodNotAllowed(std::string_view AllowedMethods);
  // The JSON error answer (the payload factory's error writer).
  void SendError(const std::exception& E, std::int32_t StatusCode, std::string_view ErrorCode);
  // Raises Sys::EOperationCancelled once the request's stop token is stopped (its client
  // has gone, or the host stops), unless IgnoreStop was called. Called at the steps that
  // can stop: before the dispatch, before serializing, between items of a collection,
  // before sending.
  void ThrowIfStopped() const;
  // From now on the request is answered whatever its stop token says: its effect has
  // happened (a write committed, an operation other than a GET ran), and an answer that
  // it was stopped would invite the client to do it again. The ORM-backed handler also
  // unties the request's database connection from the token.
  virtual void IgnoreStop() { FStopIgnored = true; }
  [[nodiscard]] bool StopIgnored() const noexcept { return FStopIgnored; }
  // Content length and Body as the whole response body, sent once the handler is gone
  // (see TakeBody); the bytes of a TBytesStream are taken over, not copied. A stopped
  // request raises instead (ThrowIfStopped).
  void SendBody(Sys::TMemoryStream& Body);
  // The body SendBody took; the module sends it after freeing the handler, so that what
  // the handler holds (a database connection) is not held while a client reads.
  [[nodiscard]] Sys::TBytes TakeBody() noexcept { return std::move(FBody); }

  [[nodiscard]] virtual TOrvidPayloadFactory& PayloadFactory() = 0;
  virtual void CleanUp() {}

  // Permission wrappers: 403 without body when a check fails, else the operation.
  virtual void TryRetrieveEntitySet();
  virtual void TryRetrieveEntity();
  virtual void TryRetrieveEntityProperty();
  virtual void TryRetrievePrimitiveProperty();
  virtual void TryRetrieveCollectionProperty();
  virtual void TryRetrieveValue();
  virtual void TryRetrieveStreamProperty();
  virtual void TryRetrieveEntitySchema();
  virtual void TryCreateCollectionPropertyItem();
  virtual void TryCreateEntity();
  virtual void TryUpdateEntity();
  virtual void TryMergeEntity();
  virtual void TryDeleteEntity();
  virtual void TryUpsertEntity();
  virtual void TryReplicateEntity();
  virtual void TryUpdateStreamProperty();
  virtual void TryDeleteStreamProperty();

  // Operations; the base answers the two documents and leaves the others at 404.
  virtual void RetrieveServiceMetadata() {}
  virtual void RetrieveServiceModel();
  virtual void RetrieveServiceDocument();
  virtual void RetrieveEntitySet() {}
  virtual void RetrieveEntity() {}
  virtual void RetrievePrimitiveProperty() {}
  virtual void RetrieveCollectionProperty() {}
  virtual void RetrieveValue() {}
  virtual void RetrieveStreamProperty() {}
  virtual void RetrieveEntitySchema() {}
  virtual void CreateCollectionPropertyItem() {}
  virtual void CreateEntity() {}
  virtual void UpdateEntity() {}
  virtual void MergeEntity() {}
  virtual void DeleteEntity() {}
  virtual void UpsertEntity() {}
  virtual void ReplicateEntity() {}
  virtual void UpdateStreamProperty() {}
  virtual void DeleteStreamProperty() {}
  virtual void ExecuteAction() {}
  // The operation the dispatch chose for ExecuteAction (borrowed from the model); nullptr
  // before the dispatch chose one.
  [[nodiscard]] TOrvidAction* SelectedAction() const noexcept { return FSelectedAction; }

 private:
  void Dispatch();
  void ApplyCrossOrigin(Tavik::THttpMethod Method);
  void DispatchAction(Tavik::THttpMethod Method, const std::string& MethodText);
  void UpdateAcceptList();
  [[nodiscard]] bool AcceptContains(std::string_view MediaType);
  // 403 without body; the wrappers return after it.
  void Forbid();
  [[nodiscard]] bool Allowed(TEntitySetPermission Permission, const TOrvidEntityType* EntityType = nullptr) {
    return HasPermission(Permission, EntityType);
  }
  // The item type of the resource's final collection navigation property, or nullptr.
  [[nodiscard]] const TOrvidEntityType* CollectionItemType();

  std::unique_ptr<TOrvidResourceInfo> FResourceInfo;  // solved on first read
  std::unique_ptr<TOrvidQueryInfo> FQueryInfo;        // solved on first read
  Tavik::THttpServerContext& FHttpContext;            // borrowed
  TOrvidBaseModule& FModule;                          // borrowed
  bool FAcceptLoaded = false;
  std::vector<std::string> FAcceptList;  // lower-cased media types without parameters
  bool FAcceptAny = false;
  TOrvidAction* FSelectedAction = nullptr;  // not owned
  Sys::TBytes FBody;                        // what SendBody took, not sent yet
  bool FStopIgnored = false;                // IgnoreStop was called
};

// The text before the first ";" without surrounding blanks ("application/json; q=1"
// gives "application/json").
[[nodiscard]] std::string RemoveContentTypeParameter(std::string_view ContentType);

}  // namespace Orvid
