/*
 * Answers REST requests: the module authenticates and creates one handler per request, and the
 * handler works out the resource, picks the operation and collects the answer's body. The body is
 * sent only after the handler is destroyed. Within the handler, dispatch goes by resource type and
 * HTTP method to a Try method, which tests the entity set permissions before it calls the actual
 * operation. Errors raised on the way are caught in one place, turned into a status and message,
 * and logged when they are server failures. Request headers can override several module settings,
 * the numeric ones within the module's limits.
 */
#include "rest/server/Orvid.Module.Base.h"

#include <algorithm>
#include <optional>

#include "core/Trelk.SysUtils.h"
#include "core/Trelk.Utils.h"
#include "core/serialization/Trelk.Json.Serializer.h"
#include "http/Tavik.Middleware.RequestLog.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Criteria.AliasVisitor.h"
#include "rest/server/Orvid.Module.Exceptions.h"
#include "rest/server/Orvid.Payload.Factory.h"
#include "rest/server/Orvid.Payload.Json.Writer.h"

namespace Orvid {

using Tavik::THttpMethod;

namespace {

// An error message in the log is cut here: a database error may quote a whole statement.
constexpr std::size_t MaxLoggedErrorBytes = 4096;

// These lists go out both in OPTIONS answers and in the Allow header of a 405, so they must match
// the methods that Dispatch accepts for the resource.
constexpr std::string_view OptionsEntitySet = "GET,POST,OPTIONS";
constexpr std::string_view OptionsEntity = "GET,PUT,PATCH,DELETE,OPTIONS";
constexpr std::string_view OptionsReadOnly = "GET,OPTIONS";

// Missing either permission is enough: List governs collections and Get single entities, and
// navigation can reach both.
bool LacksReading(TEntitySetPermissions Permissions) {
  return !Permissions.Contains(TEntitySetPermission::List) || !Permissions.Contains(TEntitySetPermission::Get);
}

// The header's value when present and one of Names (ignoring case): its index.
template <std::size_t N>
std::optional<std::size_t> HeaderChoice(const Tavik::THttpHeaders& Headers, std::string_view Name,
                                        const std::string_view (&Names)[N]) {
  const std::string* Value = Headers.Find(Name);
  if (Value == nullptr) return std::nullopt;
  for (std::size_t I = 0; I < N; ++I)
    if (Sys::SameText(*Value, Names[I])) return I;
  // A header that is present but holds none of the names is an error rather than a reason to use
  // the default, so a misspelled mode does not silently run as another one.
  throw EOrvidHttpInvalidHeaderValue(Name, *Value);
}

// A whole-number header; nullopt when absent. Strict headers raise for other text.
std::optional<std::int32_t> HeaderNumber(const Tavik::THttpHeaders& Headers, std::string_view Name, bool Strict) {
  const std::string* Value = Headers.Find(Name);
  if (Value == nullptr) return std::nullopt;
  std::int32_t Result = 0;
  if (Trelk::TryStrToInt(*Value, Result)) return Result;
  if (Strict) throw EOrvidHttpInvalidHeaderValue(Name, *Value);
  return std::nullopt;
}

// A request for 10 with a maximum of 3 gives 3, and -2 gives 0. The inner max keeps the upper
// bound from falling below 0, since std::clamp is undefined when its bounds are reversed; a
// negative maximum thus acts as 0.
std::int32_t Clamp(std::int32_t Value, std::int32_t Max) { return std::clamp(Value, 0, std::max(Max, 0)); }

}  // namespace

// Turns "application/json; charset=utf-8" into "application/json". Without a semicolon find
// returns npos, and substr then keeps the whole text.
std::string RemoveContentTypeParameter(std::string_view ContentType) {
  return std::string(Sys::Trim(ContentType.substr(0, ContentType.find(';'))));
}

// ---- Module ----

TOrvidBaseModule::TOrvidBaseModule(const TOrvidModel& AModel, std::string_view BaseUrl)
    : THttpServerModule(BaseUrl),
      FModel(AModel),
      FBasicAuthentication(std::make_unique<Tavik::TSimpleBasicAuthenticationProvider>(
          // Read at the time of the request: the settings may be set after construction.
          [this](std::string_view User, std::string_view Password) {
            return Trelk::SameSecret(User, FUserName) && Trelk::SameSecret(Password, FPassword);
          })) {}

TOrvidBaseModule::~TOrvidBaseModule() = default;

void TOrvidBaseModule::SetEntitySetPermissions(std::string_view EntitySetName, TEntitySetPermissions Permissions) {
  // Names are stored in lower case and looked up the same way in HasPermission, so the case a set
  // is registered with does not matter.
  FPermissions[Sys::LowerCase(EntitySetName)] = Permissions;
  // Computed anew over all entries, because replacing a set's permissions may lift the last
  // restriction as well as add one.
  FRestrictsReading = std::any_of(FPermissions.begin(), FPermissions.end(),
                                  [](const auto& Entry) { return LacksReading(Entry.second); });
}

// Sets are open unless configured: one without an entry has every permission, while one with an
// entry has exactly those listed. Restricting one set therefore leaves the others as they were.
bool TOrvidBaseModule::HasPermission(TEntitySetPermission Permission, const TOrvidEntitySet& EntitySet) const {
  if (FPermissions.empty()) return true;
  const auto Found = FPermissions.find(Sys::LowerCase(EntitySet.Name()));
  return Found == FPermissions.end() || Found->second.Contains(Permission);
}

// True only for an OPTIONS request that carries both an Origin and the method it announces, and
// whose origin matches the configured one. With no origin configured there are no allowed
// preflights, and OPTIONS must authenticate like other requests.
bool TOrvidBaseModule::IsAllowedPreflight(Tavik::THttpServerRequest& Request) const {
  if (Request.MethodType() != THttpMethod::Options || FAccessControlAllowOrigin.empty()) return false;
  const std::string* Origin = Request.Headers().Find("origin");
  if (Origin == nullptr || !Request.Headers().Exists("access-control-request-method")) return false;
  return FAccessControlAllowOrigin == "*" || Sys::SameText(FAccessControlAllowOrigin, *Origin);
}

// Authentication is asked for only when both a user name and a password are set. A request that
// fails it is answered here with 401, before a handler exists.
void TOrvidBaseModule::ProcessRequest(Tavik::THttpServerContext& Context) {
  // A browser sends its preflight without credentials; answering it reveals no data, and
  // the request it announces must still authenticate.
  if (!FUserName.empty() && !FPassword.empty() && !IsAllowedPreflight(Context.Request()) &&
      !FBasicAuthentication->Authenticate(Context)) {
    Context.Response().SetStatusCode(401);
    Context.Response().Headers().SetValue("www-authenticate", "Basic");
    return;
  }
  // The limit has to be in place before the handler starts, as its operations may read the
  // request's content.
  Context.Request().SetMaxContentLength(MaxRequestContentLength());
  Sys::TBytes Body;
  {
    const std::unique_ptr<TOrvidBaseRequestHandler> Handler = CreateBaseHandler(Context);
    Handler->ProcessRequest();
    // The bytes are moved out of the handler before its scope closes; after that they no longer
    // depend on it.
    Body = Handler->TakeBody();
  }
  // The handler is gone, and with it the request's object manager: its database connection
  // is back in the pool before a slow client reads the answer.
  if (!Body.empty() && !Context.Response().TrySendBytes(Body))
    Context.Response().Content().WriteBuffer(Body.data(), static_cast<std::int64_t>(Body.size()));
}

void TOrvidBaseModule::LogServerError(Tavik::THttpServerRequest& Request, std::int32_t StatusCode,
                                      const std::exception& E) const {
  Logger().Log(Tavik::LoggedRequest(Request) + " answered " + std::to_string(StatusCode) + ": " +
               Tavik::LoggedText(E.what(), MaxLoggedErrorBytes));
}

// The base version only reports the mistake of a module that does not override it. ProcessRequest
// uses the result without a null test, so an override must return a handler.
std::unique_ptr<TOrvidBaseRequestHandler> TOrvidBaseModule::CreateBaseHandler(Tavik::THttpServerContext&) {
  Sys::Assert(false, "A REST module must create its own request handler");
  return nullptr;
}

// ---- Handler ----

TOrvidBaseRequestHandler::TOrvidBaseRequestHandler(TOrvidBaseModule& AModule, Tavik::THttpServerContext& AContext)
    : FResourceInfo(
          std::make_unique<TOrvidResourceInfo>(AModule.Model(), AModule.GetRelativeSegments(AContext.Request().Uri()))),
      FQueryInfo(std::make_unique<TOrvidQueryInfo>(AModule.Model(), AContext.Request().Uri().OriginalQuery())),
      FHttpContext(AContext),
      FModule(AModule) {}

TOrvidBaseRequestHandler::~TOrvidBaseRequestHandler() = default;

// The URL is solved on first use instead of in the constructor. Whatever Solve raises then
// surfaces inside the handler's ProcessRequest, where it becomes an error answer. QueryInfo works
// the same way.
TOrvidResourceInfo& TOrvidBaseRequestHandler::ResourceInfo() {
  if (!FResourceInfo->Solved()) FResourceInfo->Solve();
  return *FResourceInfo;
}

TOrvidQueryInfo& TOrvidBaseRequestHandler::QueryInfo() {
  if (!FQueryInfo->Solved()) FQueryInfo->Solve();
  return *FQueryInfo;
}

std::int32_t TOrvidBaseRequestHandler::ExpandLevel() const {
  const Tavik::THttpHeaders& Headers = Request().Headers();
  // Two spellings of the header are read, and the first that holds a number wins. Both are read
  // leniently: text that is no number counts as absent, so the module's default applies in the
  // end.
  std::optional<std::int32_t> Level = HeaderNumber(Headers, "Orvid-ExpandLevel", false);
  if (!Level) Level = HeaderNumber(Headers, "orvid-expand-level", false);
  return Clamp(Level.value_or(FModule.DefaultExpandLevel()), FModule.MaxExpandLevel());
}

// Unlike the expand level, a value that is not a number raises here. The module's own default is
// clamped too, so it cannot exceed the maximum either.
std::int32_t TOrvidBaseRequestHandler::ProxyLoadDepth() const {
  return Clamp(HeaderNumber(Request().Headers(), "orvid-proxy-load-depth", true).value_or(FModule.ProxyLoadDepth()),
               FModule.MaxProxyLoadDepth());
}

std::int32_t TOrvidBaseRequestHandler::ProxyListLoadDepth() const {
  return Clamp(
      HeaderNumber(Request().Headers(), "orvid-proxy-list-load-depth", true).value_or(FModule.ProxyListLoadDepth()),
      FModule.MaxProxyLoadDepth());
}

TOrvidPutMode TOrvidBaseRequestHandler::PutMode() const {
  static constexpr std::string_view Names[] = {"update", "merge"};
  const auto Choice = HeaderChoice(Request().Headers(), "orvid-put-mode", Names);
  // The index of the matched name is cast straight to the enumeration, here and in the four
  // methods below. The order of Names must therefore follow the enumerators' values; reordering
  // either one changes what a header means.
  return Choice ? static_cast<TOrvidPutMode>(*Choice) : FModule.PutMode();
}

TOrvidPostMode TOrvidBaseRequestHandler::PostMode() const {
  static constexpr std::string_view Names[] = {"save", "replicate"};
  const auto Choice = HeaderChoice(Request().Headers(), "orvid-post-mode", Names);
  return Choice ? static_cast<TOrvidPostMode>(*Choice) : FModule.PostMode();
}

TOrvidFlushMode TOrvidBaseRequestHandler::FlushMode() const {
  static constexpr std::string_view Names[] = {"all", "single"};
  const auto Choice = HeaderChoice(Request().Headers(), "orvid-flush-mode", Names);
  return Choice ? static_cast<TOrvidFlushMode>(*Choice) : FModule.FlushMode();
}

Trelk::TInstanceRefSerialization TOrvidBaseRequestHandler::SerializeInstanceRef() const {
  static constexpr std::string_view Names[] = {"always", "ifrecursive"};
  const auto Choice = HeaderChoice(Request().Headers(), "orvid-serialize-instance-ref", Names);
  return Choice ? static_cast<Trelk::TInstanceRefSerialization>(*Choice) : FModule.SerializeInstanceRef();
}

Trelk::TInstanceTypeSerialization TOrvidBaseRequestHandler::SerializeInstanceType() const {
  static constexpr std::string_view Names[] = {"always", "ifneeded"};
  const auto Choice = HeaderChoice(Request().Headers(), "orvid-serialize-instance-type", Names);
  return Choice ? static_cast<Trelk::TInstanceTypeSerialization>(*Choice) : FModule.SerializeInstanceType();
}

Trelk::TUnknownMemberHandling TOrvidBaseRequestHandler::UnknownMemberHandling() const {
  return FModule.UnknownMemberHandling();
}

// Without an entity type the question is about the entity set the request addresses; with one it
// is about that type's default set. If there is no such set, the answer is no.
bool TOrvidBaseRequestHandler::HasPermission(TEntitySetPermission Permission, const TOrvidEntityType* EntityType) {
  const TOrvidEntitySet* Set = EntityType == nullptr
                                   ? ResourceInfo().EntitySet()
                                   : Model().DefaultEntitySet(const_cast<TOrvidEntityType*>(EntityType));
  return Set != nullptr && FModule.HasPermission(Permission, *Set);
}

bool TOrvidBaseRequestHandler::MayRead(const TOrvidNavigationProperty& Prop) {
  // A shortcut with an effect of its own: while no set restricts reading, a target type without a
  // default entity set is readable too. Once one does, such a target is refused by HasPermission.
  if (!FModule.RestrictsReading()) return true;
  const TOrvidEntityType* Target = NavigationItemType(Prop);
  return HasPermission(IsCollectionNavigation(Prop) ? TEntitySetPermission::List : TEntitySetPermission::Get, Target);
}

// Raises on the first property that may not be read, so the caller gets either a fully readable
// list or an exception.
void TOrvidBaseRequestHandler::CheckReadable(const std::vector<TOrvidNavigationProperty*>& Props) {
  for (const TOrvidNavigationProperty* Prop : Props)
    if (!MayRead(*Prop)) throw EOrvidHttpNavigationForbidden(Prop->Name());
}

// ---- Media types ----

void TOrvidBaseRequestHandler::UpdateAcceptList() {
  // The header is parsed once per request; AcceptAny and AcceptContains both call this first and
  // then read the stored result.
  if (FAcceptLoaded) return;
  FAcceptLoaded = true;
  const std::string* Accept = Request().Headers().Find("accept");
  // A request without the header accepts every type.
  if (Accept == nullptr) {
    FAcceptAny = true;
    return;
  }
  std::string_view Rest = *Accept;
  while (true) {
    const std::size_t Comma = Rest.find(',');
    std::string Type = Sys::LowerCase(RemoveContentTypeParameter(Rest.substr(0, Comma)));
    if (Type == "*/*") FAcceptAny = true;
    FAcceptList.push_back(std::move(Type));
    if (Comma == std::string_view::npos) break;
    Rest.remove_prefix(Comma + 1);
  }
}

bool TOrvidBaseRequestHandler::AcceptAny() {
  UpdateAcceptList();
  return FAcceptAny;
}

bool TOrvidBaseRequestHandler::AcceptContains(std::string_view MediaType) {
  UpdateAcceptList();
  const std::string Wanted = Sys::LowerCase(MediaType);
  return std::find(FAcceptList.begin(), FAcceptList.end(), Wanted) != FAcceptList.end();
}

void TOrvidBaseRequestHandler::CheckAcceptApplicationType() {
  if (AcceptAny() || AcceptContains(Response().ContentType()) || AcceptContains("application/*")) return;
  throw EOrvidHttpUnsupportedMediaType(Request().Headers().Get("accept"));
}

void TOrvidBaseRequestHandler::CheckAcceptTextType() {
  if (AcceptAny() || AcceptContains(Response().ContentType()) || AcceptContains("text/*")) return;
  throw EOrvidHttpUnsupportedMediaType(Request().Headers().Get("accept"));
}

// A request that names no content type passes; only a type that is given and differs raises.
void TOrvidBaseRequestHandler::CheckRequestContentType(std::string_view Expected) {
  const std::string Given = RemoveContentTypeParameter(Request().Headers().Get("content-type"));
  if (!Given.empty() && !Sys::SameText(Given, Expected)) throw EOrvidHttpUnsupportedMediaType(Given);
}

// ---- Answers ----

void TOrvidBaseRequestHandler::OptionsResponse(std::string_view AllowedMethods) {
  Response().Headers().SetValue("access-control-allow-methods", AllowedMethods);
  Response().SetStatusCode(200);
}

void TOrvidBaseRequestHandler::MethodNotAllowed(std::string_view AllowedMethods) {
  // A 405 answer must name the permitted methods in its Allow header, as HTTP requires.
  Response().Headers().SetValue("allow", AllowedMethods);
  Response().SetStatusCode(405);
}

void TOrvidBaseRequestHandler::SendError(const std::exception& E, std::int32_t StatusCode, std::string_view ErrorCode) {
  Orvid::SendError(Response(), PayloadFactory(), E, StatusCode, ErrorCode);
}

// Cancellation is cooperative: a stop request takes effect only where this is called, and
// FStopIgnored switches the test off.
void TOrvidBaseRequestHandler::ThrowIfStopped() const {
  if (!FStopIgnored && Request().StopToken().stop_requested()) throw Sys::EOperationCancelled();
}

void TOrvidBaseRequestHandler::SendBody(Sys::TMemoryStream& Body) {
  // The last point at which a stopped request is dropped before its answer is kept.
  ThrowIfStopped();
  // The size has to be read before TakeBytes empties the stream.
  Response().SetContentLength(Body.Size());
  // A bytes stream gives up its buffer, which saves a copy of a large answer; any other memory
  // stream is copied. The body waits in FBody until the module takes it.
  if (auto* Bytes = dynamic_cast<Sys::TBytesStream*>(&Body))
    FBody = Bytes->TakeBytes();
  else
    FBody.assign(Body.Memory(), Body.Memory() + Body.Size());
}

void TOrvidBaseRequestHandler::RetrieveServiceDocument() {
  Sys::TBytesStream Body;
  const std::shared_ptr<IServiceDocumentWriter> Writer = PayloadFactory().CreateServiceDocumentWriter(Body);
  // The content type comes from the writer and must be set before the Accept check, which reads it
  // from the response. A refused type thus raises before the document is written.
  Response().SetContentType(Writer->ContentType());
  CheckAcceptApplicationType();
  Writer->WriteDocument();
  // Flushed before SendBody takes the bytes, so that nothing the writer still buffers is missing
  // from the body.
  Writer->Flush();
  Response().SetStatusCode(200);
  SendBody(Body);
}

void TOrvidBaseRequestHandler::RetrieveServiceModel() {
  Response().SetContentType(JsonPayloadContentType);
  CheckAcceptApplicationType();
  RegisterOrvidModelTypes();
  Trelk::TJsonConverters Converters;
  auto Factory = std::make_shared<Trelk::TJsonObjectConverterFactory>();
  Factory->SetIdAnnotation("");  // a plain tree: every object in full
  Converters.AddFactory(Factory);
  Trelk::TJsonSerializer Serializer(Converters);
  Sys::TBytesStream Body;
  {
    // The writer lives in its own block and is closed there, so the JSON is complete before
    // SendBody empties the stream beneath it.
    Trelk::TJsonWriter Writer(Body);
    Writer.SetIndentLength(JsonPayloadIndentLength);
    Serializer.Write(Sys::TValue::From(const_cast<TOrvidModel*>(&Model())), Writer);
    Writer.Close();
  }
  Response().SetStatusCode(200);
  SendBody(Body);
}

// ---- Dispatch ----

void TOrvidBaseRequestHandler::ProcessRequest() {
  // The inner block makes CleanUp run on both paths, and before any error answer is written. On
  // success CleanUp is still inside the outer block, so an exception from it is also reported to
  // the client instead of escaping.
  try {
    try {
      ThrowIfStopped();
      Dispatch();
    } catch (...) {
      CleanUp();
      throw;
    }
    CleanUp();
  } catch (const std::exception& E) {
    FBody.clear();  // the error is the answer
    const TOrvidErrorResponse Answer = ErrorResponseOf(E);
    const std::int32_t Status = Answer.StatusCode == 0 ? 500 : Answer.StatusCode;  // as SendError counts it
    // A stopped request is no failure of the server; every other 5xx is, and the log
    // gets its whole reason, also what the client is not told.
    const bool Stopped = dynamic_cast<const Sys::EOperationCancelled*>(&E) != nullptr;
    // The log gets the exception itself, while the client gets the mapped message. An error below
    // 500 is not logged here.
    if (Status >= 500 && !Stopped) FModule.LogServerError(Request(), Status, E);
    if (Answer.RetryAfterSeconds > 0)
      Response().Headers().SetValue("Retry-After", std::to_string(Answer.RetryAfterSeconds));
    // The mapped message takes precedence; the exception's own text is used only when the mapping
    // gives none.
    Orvid::SendError(Response(), PayloadFactory(), Answer.Message.empty() ? std::string_view(E.what()) : Answer.Message,
                     Answer.StatusCode, Answer.ErrorCode);
  }
}

void TOrvidBaseRequestHandler::ApplyCrossOrigin(THttpMethod Method) {
  const std::string& Allowed = FModule.AccessControlAllowOrigin();
  const std::string* Origin = Request().Headers().Find("origin");
  // Without an Origin header, without a configured origin or with a different one, no cross-origin
  // headers are added, and the browser then withholds the answer from the calling page.
  if (Origin == nullptr || Allowed.empty() || (Allowed != "*" && !Sys::SameText(Allowed, *Origin))) return;
  Tavik::THttpHeaders& Out = Response().Headers();
  Out.SetValue("access-control-allow-origin", Allowed);
  // The announced method and headers are echoed back as allowed. For resources that answer OPTIONS
  // through OptionsResponse, the allowed methods are set again later from the resource's own list.
  if (const std::string* Methods = Request().Headers().Find("access-control-request-method"))
    Out.SetValue("access-control-allow-methods", *Methods);
  if (const std::string* Headers = Request().Headers().Find("access-control-request-headers"))
    Out.SetValue("access-control-allow-headers", *Headers);
  // Lets a browser reuse the preflight's answer for 1728000 seconds, which is 20 days; browsers
  // may apply a lower limit of their own.
  if (Method == THttpMethod::Options) Out.SetValue("access-control-max-age", "1728000");
}

// Settles the effective method first, then prepares the default status and the cross-origin
// headers, and only then resolves the URL. Branches that do not return fall through to the error
// at the end.
void TOrvidBaseRequestHandler::Dispatch() {
  THttpMethod Method = Request().MethodType();
  std::string MethodText = Request().Method();
  if (Method == THttpMethod::Post) {
    // Lets clients that can only send GET and POST tunnel other methods through a POST. The header
    // is ignored for other methods, its value is compared with case, and an unlisted value raises.
    // MethodText keeps the tunneled name because actions are matched by text.
    if (const std::string* Override = Request().Headers().Find("x-http-method-override")) {
      MethodText = *Override;
      if (MethodText == "PATCH" || MethodText == "MERGE")
        Method = THttpMethod::Patch;
      else if (MethodText == "PUT")
        Method = THttpMethod::Put;
      else if (MethodText == "DELETE")
        Method = THttpMethod::Delete;
      else
        throw EOrvidHttpUnsupportedTunneledMethod(MethodText);
    }
  }
  // Older clients send MERGE for what PATCH does.
  if (Method == THttpMethod::Other && MethodText == "MERGE") Method = THttpMethod::Patch;
  // The status that stands unless an operation, a refusal or an error sets another.
  Response().SetStatusCode(404);
  ApplyCrossOrigin(Method);

  // The operation for GET, the OPTIONS answer, and 405 for everything else.
  const auto ReadOnly = [&](void (TOrvidBaseRequestHandler::*Get)(), std::string_view Options) {
    if (Method == THttpMethod::Get)
      (this->*Get)();
    else if (Method == THttpMethod::Options)
      OptionsResponse(Options);
    else
      MethodNotAllowed(OptionsReadOnly);
  };

  TOrvidResourceInfo& Info = ResourceInfo();
  switch (Info.ResourceType()) {
    case TOrvidResourceType::EntitySet:
      if (Method == THttpMethod::Get)
        TryRetrieveEntitySet();
      else if (Method == THttpMethod::Post)
        PostMode() == TOrvidPostMode::Save ? TryCreateEntity() : TryReplicateEntity();
      else if (Method == THttpMethod::Options)
        OptionsResponse(OptionsEntitySet);
      else
        MethodNotAllowed(OptionsEntitySet);
      return;
    case TOrvidResourceType::Entity:
      switch (Method) {
        case THttpMethod::Get: TryRetrieveEntity(); return;
        // In merge mode a PUT becomes an upsert, which needs Insert as well as Modify.
        case THttpMethod::Put: PutMode() == TOrvidPutMode::Update ? TryUpdateEntity() : TryUpsertEntity(); return;
        case THttpMethod::Patch: TryMergeEntity(); return;
        case THttpMethod::Delete: TryDeleteEntity(); return;
        case THttpMethod::Options: OptionsResponse(OptionsEntity); return;
        default: MethodNotAllowed(OptionsEntity); return;
      }
    case TOrvidResourceType::SimpleProperty:
      ReadOnly(&TOrvidBaseRequestHandler::TryRetrievePrimitiveProperty, OptionsReadOnly);
      return;
    case TOrvidResourceType::CollectionProperty:
      // POST adds an item to the collection, so this resource offers the same methods as an entity
      // set.
      if (Method == THttpMethod::Get)
        TryRetrieveCollectionProperty();
      else if (Method == THttpMethod::Post)
        TryCreateCollectionPropertyItem();
      else if (Method == THttpMethod::Options)
        OptionsResponse(OptionsEntitySet);
      else
        MethodNotAllowed(OptionsEntitySet);
      return;
    case TOrvidResourceType::EntityProperty:
      ReadOnly(&TOrvidBaseRequestHandler::TryRetrieveEntityProperty, OptionsReadOnly);
      return;
    case TOrvidResourceType::StreamProperty:
      switch (Method) {
        case THttpMethod::Get: TryRetrieveStreamProperty(); return;
        // PUT and PATCH are the same here: both go to the single update operation for the stream.
        case THttpMethod::Put:
        case THttpMethod::Patch: TryUpdateStreamProperty(); return;
        case THttpMethod::Delete: TryDeleteStreamProperty(); return;
        case THttpMethod::Options: OptionsResponse(OptionsEntity); return;
        default: MethodNotAllowed(OptionsEntity); return;
      }
    case TOrvidResourceType::PropertyValue:
      ReadOnly(&TOrvidBaseRequestHandler::TryRetrieveValue, OptionsReadOnly);
      return;
    case TOrvidResourceType::Metadata:
      ReadOnly(&TOrvidBaseRequestHandler::RetrieveServiceMetadata, OptionsReadOnly);
      return;
    case TOrvidResourceType::ServiceDocument:
      ReadOnly(&TOrvidBaseRequestHandler::RetrieveServiceDocument, OptionsReadOnly);
      return;
    case TOrvidResourceType::Model: ReadOnly(&TOrvidBaseRequestHandler::RetrieveServiceModel, OptionsReadOnly); return;
    case TOrvidResourceType::EntitySchema: ReadOnly(&TOrvidBaseRequestHandler::TryRetrieveEntitySchema, "GET"); return;
    case TOrvidResourceType::Action: DispatchAction(Method, MethodText); return;
    // These types have no operation; leaving the switch leads to the exception below, which is
    // built from the URL's details.
    case TOrvidResourceType::Error:
    case TOrvidResourceType::Reference: break;
  }
  throw EOrvidHttpUrlInfoError(Info);
}

// Several actions may share a URL and differ in their HTTP method. The candidates are narrowed by
// method: none left gives 405, one is run, and more than one raises because the choice would be
// arbitrary.
void TOrvidBaseRequestHandler::DispatchAction(THttpMethod Method, const std::string& MethodText) {
  // A copy, since the erase below must not shorten the list that Allowed reads again for the 405
  // answer.
  std::vector<TOrvidAction*> Candidates = ResourceInfo().Actions();
  // What the OPTIONS answer and a 405 name; a call that finds its action needs none of it.
  const auto Allowed = [this] {
    std::string Result = "OPTIONS";
    // Each method is added once, ignoring case: two GET actions and one POST give
    // "OPTIONS,GET,POST".
    for (const TOrvidAction* Action : ResourceInfo().Actions())
      if (Sys::LowerCase(Result).find(Sys::LowerCase(Action->HttpMethod())) == std::string::npos)
        Result += "," + Action->HttpMethod();
    return Result;
  };
  if (Method == THttpMethod::Options) {
    OptionsResponse(Allowed());
    return;
  }
  // Matched by the method's text, with case, and not by the mapped enumerator. A tunneled call is
  // thus found by its override name, and MERGE is not taken for PATCH here as it is for entities.
  std::erase_if(Candidates, [&](const TOrvidAction* Action) { return Action->HttpMethod() != MethodText; });
  if (Candidates.empty()) {
    MethodNotAllowed(Allowed());
    return;
  }
  if (Candidates.size() > 1) throw EOrvidHttpAmbiguousActionError(Candidates.front()->Name());
  // Recorded before the call, because ExecuteAction takes no argument and the choice has to reach
  // it through this field.
  FSelectedAction = Candidates.front();
  ExecuteAction();
}

// ---- Permission wrappers ----

void TOrvidBaseRequestHandler::Forbid() { Response().SetStatusCode(403); }

// Gives nullptr when the URL has no final collection; both callers refuse the request in that
// case.
const TOrvidEntityType* TOrvidBaseRequestHandler::CollectionItemType() {
  const TOrvidNavigationProperty* Collection = ResourceInfo().FinalCollection();
  return Collection == nullptr ? nullptr : NavigationItemType(*Collection);
}

void TOrvidBaseRequestHandler::TryRetrieveEntitySet() {
  Allowed(TEntitySetPermission::List) ? RetrieveEntitySet() : Forbid();
}

void TOrvidBaseRequestHandler::TryRetrieveEntity() { Allowed(TEntitySetPermission::Get) ? RetrieveEntity() : Forbid(); }

void TOrvidBaseRequestHandler::TryRetrieveEntityProperty() {
  // The entity that holds the property is tested first, against the set the request addresses;
  // only then is the target looked at.
  if (!Allowed(TEntitySetPermission::Get)) return Forbid();
  // The target of the first navigation step must be readable by key as well.
  const TOrvidResourceInfo::TPaths& Paths = ResourceInfo().Path();
  if (!Paths.empty() && !Paths.front()->NavPath().empty()) {
    const TOrvidNavigationProperty* First = Paths.front()->NavPath().front()->NavProp();
    if (!Allowed(TEntitySetPermission::Get, NavigationItemType(*First))) return Forbid();
  }
  // The operation is the same as for an entity addressed by key; only the permissions asked for
  // differ.
  RetrieveEntity();
}

void TOrvidBaseRequestHandler::TryRetrievePrimitiveProperty() {
  Allowed(TEntitySetPermission::Get) ? RetrievePrimitiveProperty() : Forbid();
}

void TOrvidBaseRequestHandler::TryRetrieveCollectionProperty() {
  const TOrvidEntityType* ItemType = CollectionItemType();
  // Reading a collection takes two rights: Get on the owner, because the path goes through it, and
  // List on the type of the items.
  if (ItemType == nullptr || !Allowed(TEntitySetPermission::Get) || !Allowed(TEntitySetPermission::List, ItemType))
    return Forbid();
  RetrieveCollectionProperty();
}

void TOrvidBaseRequestHandler::TryRetrieveValue() { Allowed(TEntitySetPermission::Get) ? RetrieveValue() : Forbid(); }

void TOrvidBaseRequestHandler::TryRetrieveStreamProperty() {
  Allowed(TEntitySetPermission::Get) ? RetrieveStreamProperty() : Forbid();
}

void TOrvidBaseRequestHandler::TryRetrieveEntitySchema() {
  Allowed(TEntitySetPermission::Schema) ? RetrieveEntitySchema() : Forbid();
}

void TOrvidBaseRequestHandler::TryCreateCollectionPropertyItem() {
  const TOrvidEntityType* ItemType = CollectionItemType();
  // Adding an item changes the owner and creates a new entity, so it needs Modify on the owner's
  // set and Insert on the item's.
  if (ItemType == nullptr || !Allowed(TEntitySetPermission::Modify) || !Allowed(TEntitySetPermission::Insert, ItemType))
    return Forbid();
  CreateCollectionPropertyItem();
}

void TOrvidBaseRequestHandler::TryCreateEntity() { Allowed(TEntitySetPermission::Insert) ? CreateEntity() : Forbid(); }

void TOrvidBaseRequestHandler::TryUpdateEntity() { Allowed(TEntitySetPermission::Modify) ? UpdateEntity() : Forbid(); }

void TOrvidBaseRequestHandler::TryMergeEntity() { Allowed(TEntitySetPermission::Modify) ? MergeEntity() : Forbid(); }

void TOrvidBaseRequestHandler::TryDeleteEntity() { Allowed(TEntitySetPermission::Delete) ? DeleteEntity() : Forbid(); }

void TOrvidBaseRequestHandler::TryUpsertEntity() {
  // An upsert may end as an update or as an insert, and which one is not known yet, so both rights
  // are required up front. Replication below follows the same rule.
  Allowed(TEntitySetPermission::Modify) && Allowed(TEntitySetPermission::Insert) ? UpsertEntity() : Forbid();
}

void TOrvidBaseRequestHandler::TryReplicateEntity() {
  Allowed(TEntitySetPermission::Modify) && Allowed(TEntitySetPermission::Insert) ? ReplicateEntity() : Forbid();
}

void TOrvidBaseRequestHandler::TryUpdateStreamProperty() {
  Allowed(TEntitySetPermission::Modify) ? UpdateStreamProperty() : Forbid();
}

void TOrvidBaseRequestHandler::TryDeleteStreamProperty() {
  // Deleting a stream property changes its entity and does not remove it, so Modify is asked for
  // instead of Delete.
  Allowed(TEntitySetPermission::Modify) ? DeleteStreamProperty() : Forbid();
}

}  // namespace Orvid
