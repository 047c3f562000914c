/*
 * Answers REST requests on top of an ORM. The module holds the model, the connection pool and the
 * payload factories and makes a handler per request; the handler owns an operation context whose
 * manager and connection are taken on first use. Reads build a criteria from path and options, run
 * hooks and events, and serialise into memory before sending. Writes run inside InTransaction and
 * answer after the commit. Service operations bind arguments, invoke the method and write its
 * result. Objects the request must free gather in ManagedObjects, and those attached to the
 * manager are spared.
 */
#include "rest/server/Orvid.Server.Module.h"

#include <algorithm>
#include <vector>

#include "core/Trelk.Collections.h"
#include "core/serialization/Trelk.Json.Serializer.h"
#include "http/Tavik.Utils.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "platform/Sys.Streams.h"
#include "rest/model/Orvid.Bind.Converter.h"
#include "rest/model/Orvid.Service.Common.h"
#include "rest/model/Orvid.Utils.h"
#include "rest/schema/Orvid.JSchema.Builder.h"
#include "rest/schema/Orvid.JSchema.Writer.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"
#include "rest/server/Orvid.Corvane.CriteriaBuilder.h"
#include "rest/server/Orvid.Criteria.ExpandVisitor.h"
#include "rest/server/Orvid.Module.Exceptions.h"
#include "rest/server/Orvid.Payload.Json.Factory.h"
#include "rest/server/Orvid.Payload.Json.Writer.h"
#include "rest/server/Orvid.Server.WriteCheck.h"
#include "rest/server/Orvid.Service.Internal.h"

namespace Orvid {

using Corvane::TCriteria;
using Corvane::TObjectManager;

namespace {

// The operation context of the request running on this thread (borrowed from its handler,
// which sets it for its lifetime); nullptr between requests.
thread_local TOrvidOperationContext* GCurrentContext = nullptr;

// Items of a collection written between two looks at the request's stop token.
constexpr std::int64_t StopCheckItems = 32;

// Gives Connection the default stop token back. A connection that cannot be untied would
// stop every later request that takes it: it is disconnected instead, and the pool makes a
// new one in its slot.
void UntieStopToken(Corvane::IDBConnection& Connection) noexcept {
  try {
    Connection.SetStopToken({});
    return;
  } catch (...) {
  }
  // Reached only when untying failed. This function is noexcept because it runs in a destructor
  // and in catch blocks, so neither attempt may let an exception out.
  try {
    Connection.Disconnect();
  } catch (...) {  // a broken connection is dropped by the pool either way
  }
}

constexpr std::string_view TextContentType = "text/plain";

// Turns the manager's snapshots of loaded entities off while it lives (Manager null: does
// nothing), and back to what they were.
class TLoadWithoutSnapshots {
 public:
  // FWere is read in the initialiser list, before the body switches snapshots off; the other way
  // round the destructor would restore false. With a null manager its value is not used.
  explicit TLoadWithoutSnapshots(TObjectManager* AManager) noexcept
      : FManager(AManager), FWere(AManager == nullptr || AManager->SnapshotsOnLoad()) {
    if (FManager != nullptr) FManager->SetSnapshotsOnLoad(false);
  }
  ~TLoadWithoutSnapshots() {
    if (FManager != nullptr) FManager->SetSnapshotsOnLoad(FWere);
  }
  // A copy would put the setting back a second time, possibly after somebody else had changed it.
  TLoadWithoutSnapshots(const TLoadWithoutSnapshots&) = delete;
  TLoadWithoutSnapshots& operator=(const TLoadWithoutSnapshots&) = delete;

 private:
  TObjectManager* FManager;
  bool FWere;
};

}  // namespace

// ---- Operation context ----

TOrvidOperationContext::TOrvidOperationContext(std::shared_ptr<Corvane::IDBConnectionPool> APool,
                                               TOrvidRequestHandler& AHandler)
    : FConnectionPool(std::move(APool)), FHandler(AHandler) {}

TOrvidOperationContext::~TOrvidOperationContext() {
  // Untied first: what the manager's end runs (the rollback of a transaction left open)
  // must run also for a stopped request, and the pool must get the connection back free.
  if (FConnection != nullptr) UntieStopToken(*FConnection);
  // Ended here and not with the other members, so that it surely goes after the untying and while
  // FConnection still holds the connection.
  FManager.reset();
}

TOrvidOperationContext* TOrvidOperationContext::Current() noexcept { return GCurrentContext; }

// Returns the context that was current before, which the caller must keep and set again: the
// request handler does so with FHiddenContext, so handlers on one thread can nest.
TOrvidOperationContext* TOrvidOperationContext::SetCurrent(TOrvidOperationContext* Context) noexcept {
  return std::exchange(GCurrentContext, Context);
}

// Makes the manager on the first call, so a request that needs no data takes no connection from
// the pool. FManager and FConnection are set once everything has succeeded; after a failure both
// are still empty and a later call starts afresh.
TObjectManager& TOrvidOperationContext::Manager() {
  if (!FManager) {
    std::shared_ptr<Corvane::IDBConnection> Connection = FConnectionPool->GetConnection();
    // The request's statements stop when the request does; the connection is untied
    // before it goes back, also when the manager cannot be made.
    try {
      if (!FStopIgnored) Connection->SetStopToken(Request().StopToken());
      auto Manager = std::make_unique<TObjectManager>(Connection, FHandler.XModel().Explorer());
      Manager->SetMaxLazySingleDepth(FHandler.ProxyLoadDepth());
      Manager->SetMaxLazyListDepth(FHandler.ProxyListLoadDepth());
      FManager = std::move(Manager);
    } catch (...) {
      // The local pointer lets the connection go as the exception leaves, so the token must be off
      // it by then.
      UntieStopToken(*Connection);
      throw;
    }
    FConnection = std::move(Connection);
  }
  return *FManager;
}

// The flag covers a call made before there is a connection: Manager() then leaves the new one
// untied. With a connection already taken, it is untied at once.
void TOrvidOperationContext::IgnoreStop() noexcept {
  FStopIgnored = true;
  if (FConnection != nullptr) UntieStopToken(*FConnection);
}

Tavik::THttpServerRequest& TOrvidOperationContext::Request() const { return FHandler.Request(); }

Tavik::THttpServerResponse& TOrvidOperationContext::Response() const { return FHandler.Response(); }

// ---- Module ----

TOrvidServerModule::TOrvidServerModule(std::string_view BaseUrl, std::shared_ptr<Corvane::IDBConnectionPool> Pool,
                                       TOrvidCorvaneModel* Model)
    : TOrvidBaseModule(Model != nullptr ? *Model : TOrvidCorvaneModel::Default(), BaseUrl),
      FXModel(const_cast<TOrvidCorvaneModel&>(static_cast<const TOrvidCorvaneModel&>(TOrvidBaseModule::Model()))),
      FConnectionPool(std::move(Pool)),
      FEvents(std::make_unique<TOrvidModuleEvents>()) {
  Sys::Assert(FConnectionPool != nullptr, "A REST server module needs a connection pool");
  // The slots are indexed by payload format, and GetPayloadFactory dereferences the slot without a
  // check, so a format that a handler can choose needs its factory put here.
  FPayloadFactories[static_cast<std::size_t>(TOrvidPayloadFormat::Json)] =
      std::make_unique<TOrvidPayloadJsonFactory>(FXModel, std::string(BaseUrl));
  ImportServiceImplementations();
}

// Wraps the one connection in a pool with a single slot, so the rest of the module knows nothing
// but pools. The lambda holds its own copy of the pointer, which is why Connection can still be
// moved into FSingleConnection after the delegated constructor has run.
TOrvidServerModule::TOrvidServerModule(std::string_view BaseUrl, std::shared_ptr<Corvane::IDBConnection> Connection,
                                       TOrvidCorvaneModel* Model)
    : TOrvidServerModule(BaseUrl, std::make_shared<TDBConnectionPool>(1, [Connection] { return Connection; }), Model) {
  FSingleConnection = std::move(Connection);
}

TOrvidServerModule::~TOrvidServerModule() = default;

std::unique_ptr<TOrvidBaseRequestHandler> TOrvidServerModule::CreateBaseHandler(Tavik::THttpServerContext& Context) {
  return CreateHandler(Context);
}

std::unique_ptr<TOrvidRequestHandler> TOrvidServerModule::CreateHandler(Tavik::THttpServerContext& Context) {
  return std::make_unique<TOrvidRequestHandler>(*this, Context);
}

TOrvidPayloadFactory& TOrvidServerModule::GetPayloadFactory(TOrvidBaseRequestHandler& Handler) {
  return *FPayloadFactories[static_cast<std::size_t>(Handler.PayloadFormat())];
}

// Registers the class for the controller of each interface it implements; an interface for which
// the model has no controller is passed over silently.
void TOrvidServerModule::AddServiceImplementation(Sys::TClass ServiceClass) {
  for (const Sys::TRttiInterfaceType* Interface : ServiceClass->GetImplementedInterfaces())
    AddImplementationForInterface(ServiceClass, Interface);
}

void TOrvidServerModule::AddImplementationForInterface(Sys::TClass ServiceClass, Sys::PTypeInfo Interface) {
  if (TOrvidController* Controller = FXModel.FindControllerByInterface(Interface))
    Controller->SetServiceClass(ServiceClass);
}

// Finds the classes by their attribute through run-time type information, so a service class
// marked with it needs no call of its own to be registered.
void TOrvidServerModule::ImportServiceImplementations() {
  for (Sys::TClass Clazz : Sys::TRttiContext().GetClassesWithAttribute<ServiceImplementationAttribute>())
    AddServiceImplementation(Clazz);
}

// ---- Request handler ----

TOrvidRequestHandler::TOrvidRequestHandler(TOrvidServerModule& AModule, Tavik::THttpServerContext& AContext)
    : TOrvidBaseRequestHandler(AModule, AContext),
      FXModule(AModule),
      FContext(std::make_unique<TOrvidOperationContext>(AModule.ConnectionPool(), *this)),
      FHiddenContext(TOrvidOperationContext::SetCurrent(FContext.get())) {}

// The order matters. The tracked objects need the manager to tell whose they are, and the thread's
// current context has to be switched back before this one is freed, or Current() would give out a
// dead pointer.
TOrvidRequestHandler::~TOrvidRequestHandler() {
  // Objects still tracked (CleanUp did not run) go before the manager that may hold them.
  for (Sys::TObject* Obj : FManagedObjects) DestroyIfNotInManager(Obj, FContext->ManagerIfCreated());
  // Another request's context current here means request state crossed requests: making
  // the hidden one current again would leave that one's caller with a context freed here.
  Sys::Assert(TOrvidOperationContext::Current() == FContext.get(),
              "A request handler ends while another request's operation context is current");
  (void)TOrvidOperationContext::SetCurrent(FHiddenContext);
  FContext.reset();  // frees the manager: the connection is back in the pool
}

// Ownership test used wherever request objects are freed: what is attached belongs to the manager
// and is left to it. A null manager means the request made none, so nothing can be attached and
// the object is deleted.
void TOrvidRequestHandler::DestroyIfNotInManager(Sys::TObject* Obj, const TObjectManager* Manager) {
  if (Obj == nullptr || (Manager != nullptr && Manager->IsAttached(Obj))) return;
  delete Obj;
}

void TOrvidRequestHandler::CleanUp() {
  const TObjectManager* Manager = FContext->ManagerIfCreated();
  for (Sys::TObject* Obj : FManagedObjects) DestroyIfNotInManager(Obj, Manager);
  // Emptied so that the destructor, which walks the same list, does not free these objects a
  // second time.
  FManagedObjects.Clear();
}

TObjectManager& TOrvidRequestHandler::CurrentManager() { return FContext->Manager(); }

void TOrvidRequestHandler::IgnoreStop() {
  TOrvidBaseRequestHandler::IgnoreStop();
  // The context has to be told as well, since the token is tied to its connection: statements run
  // while the answer is written would otherwise still be stopped.
  FContext->IgnoreStop();
}

// The caller owns the result and should wrap it at once, as UpdateEntity and CopyListNotOwning do.
Sys::TObject* TOrvidRequestHandler::CreateInstance(Sys::TClass Clazz) const {
  return XModel().Explorer().ObjectFactory()->CreateInstance(Clazz).release();
}

void TOrvidRequestHandler::GetEntityInfoFromPath(Sys::Variant& Id, Sys::TClass& EntityClass) {
  const TOrvidResourceInfo::TPaths& Paths = ResourceInfo().Path();
  // Exactly one path is accepted, which is what makes the front() calls here and in
  // GetEntityFromNavigationPath valid.
  if (Paths.size() != 1) throw EOrvidHttpUnsupportedPath();
  TOrvidEntityType* Type = ResourceInfo().EntitySet()->EntityType();
  const std::string& Key = Paths.front()->Key();
  try {
    Id = XModel().KeyPredicateToId(Key, Type);
  } catch (const EOrvidHttpException&) {
    throw;
  } catch (const Sys::Exception&) {
    // A literal of the wrong kind, too many values: the client's key, not the server.
    throw EOrvidHttpInvalidKey(Key);
  }
  // A name that is no key property gives Null; a composite key with values left out has
  // empty elements.
  bool Complete = !Id.IsNull() && !Id.IsEmpty();
  if (Complete && Id.IsArray())
    for (int I = Id.LowBound(); I <= Id.HighBound() && Complete; ++I) {
      // For a two-part key given just one value, Id might be [5, empty]: the first part passes,
      // the second clears Complete, and the request is refused instead of querying with half a
      // key.
      const Sys::Variant Part = Id.GetElement(I);
      Complete = !Part.IsEmpty() && !Part.IsNull();
    }
  if (!Complete) throw EOrvidHttpInvalidKey(Key);
  EntityClass = XModel().GetEntityTypeClass(Type);
}

// Loads the entity of the path's key and then follows the navigation steps from it. The key goes
// in as conditions of a criteria, so UpdateCriteria and its read check apply to this load too. The
// result is not null: a missing row or an empty navigation raises the 404.
Sys::TObject* TOrvidRequestHandler::GetEntityFromNavigationPath(TObjectManager& Manager) {
  Sys::Variant Id;
  Sys::TClass EntityClass = nullptr;
  GetEntityInfoFromPath(Id, EntityClass);
  const std::unique_ptr<TCriteria> Criteria = Manager.CreateCriteria(EntityClass);
  // The unique_ptr owns the criteria, so the criteria must not destroy itself as well.
  Criteria->SetAutoDestroy(false);
  const Corvane::TMetaId* Meta = XModel().Explorer().GetId(EntityClass);
  Sys::Assert(Meta != nullptr && !Meta->IdMembers.empty(), "An entity set's class has an id");
  for (std::size_t I = 0; I < Meta->IdMembers.size(); ++I) {
    // Parts are matched by place: with id members OrderId and Line and an Id of [10, 3], the
    // conditions are OrderId = 10 and Line = 3. A value that is no array serves a single-member
    // id.
    const Sys::Variant Value = Id.IsArray() ? Id.GetElement(Id.LowBound() + static_cast<int>(I)) : Id;
    Criteria->Add(Corvane::TExpression::Eq(Corvane::TProjections::Prop(Meta->IdMembers[I]->GetMemberName()), Value));
  }
  UpdateCriteria(*Criteria);
  Sys::TObject* Current = Criteria->UniqueResult<Sys::TObject>();
  for (const auto& Step : ResourceInfo().Path().front()->NavPath()) {
    // A navigation that leads nowhere ends the walk, since the next step would have no object to
    // start from.
    if (Current == nullptr) break;
    Current = XModel().GetNavigationPropertyValue(Current, *Step->NavProp(), true);
  }
  if (Current == nullptr) throw EOrvidHttpEntityNotFound();
  return Current;
}

std::shared_ptr<Trelk::IObjectList> TOrvidRequestHandler::GetNavigationPropertyList(Sys::TObject* Entity) {
  return XModel().GetNavigationPropertyAsList(Entity, *ResourceInfo().FinalCollection(), true);
}

std::shared_ptr<IJsonExpander> TOrvidRequestHandler::CreateExpander(const TOrvidEntityType* Type) {
  // When the module restricts reading, an expander is made even without $expand items. A null type
  // is allowed, because callers pass on what FindEntityTypeByClass gives them.
  if (Type == nullptr || (QueryInfo().ExpandItems().empty() && !Module().RestrictsReading())) return nullptr;
  return std::make_shared<TServerExpander>(*this, *Type);
}

void TOrvidRequestHandler::UpdateCriteria(TCriteria& Criteria) {
  TOrvidCriteriaBuilder Builder(XModel(), *XModel().GetEntityTypeByClass(Criteria.Clazz()), QueryInfo());
  Builder.SetMaxPageSize(Module().MaxPageSize());
  Builder.SetMaxOrderKeys(Module().MaxOrderKeys());
  Builder.UpdateCriteria(Criteria);
  // The builder knows which navigation properties the options touch once it has run, so the check
  // comes after it. It still comes before the data is read, as the callers execute the criteria
  // only when this method has returned.
  CheckReadable(Builder.NavigationProperties());
}

// The type of the last navigation step, or the entity set's own type without steps.
// Orders(1)/Customer gives the type Customer leads to, Orders(1) the type of the set.
const TOrvidEntityType& TOrvidRequestHandler::FinalEntityType() {
  const TOrvidResourceInfo::TPaths& Paths = ResourceInfo().Path();
  if (!Paths.empty() && !Paths.front()->NavPath().empty())
    return *NavigationItemType(*Paths.front()->NavPath().back()->NavProp());
  return *ResourceInfo().EntitySet()->EntityType();
}

// The status code is the caller's to set beforehand. The entity is written into memory and sent at
// the end, so an exception during writing leaves no half-sent body behind.
void TOrvidRequestHandler::SerializeEntity(Sys::TObject* Entity, const TOrvidEntityType& EntityType,
                                           const TOrvidEntityType& ExpandType) {
  ThrowIfStopped();
  Sys::TBytesStream Body;
  const std::shared_ptr<IEntityWriter> Writer = PayloadFactory().CreateEntityWriter(Body);
  Writer->SetExpandLevel(ExpandLevel());
  Writer->SetExpander(CreateExpander(&ExpandType));
  Writer->SetSerializeInstanceRef(SerializeInstanceRef());
  Writer->SetSerializeInstanceType(SerializeInstanceType());
  Response().SetContentType(Writer->ContentType());
  CheckAcceptApplicationType();
  Writer->WriteEntity(Entity, XModel().GetEntityTypeClass(&EntityType));
  Writer->Flush();
  SendBody(Body);
}

// The body is the bare number as text, so 42 is sent as two bytes, and it passes the text check
// and not the one for JSON bodies.
void TOrvidRequestHandler::SendCount(std::int64_t Count) {
  ThrowIfStopped();
  Response().SetContentType(TextContentType);
  CheckAcceptTextType();
  Response().SetStatusCode(200);
  const std::string Text = std::to_string(Count);
  Response().Close(std::span(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
}

// Frame shared by the collection answers: Each writes the items between Start and Finish. A
// negative Count leaves the inline count out, while 0 is written as a real count. Status 200 is
// set after the last item, so a failure in Each has not yet claimed success.
template <class TEach>
void TOrvidRequestHandler::WriteCollection(Sys::TClass ItemClass, const TOrvidEntityType* ExpandType,
                                           std::int64_t Count, TEach&& Each) {
  ThrowIfStopped();
  Sys::TBytesStream Body;
  const std::shared_ptr<IEntityCollectionWriter> Writer = PayloadFactory().CreateEntityCollectionWriter(Body);
  Writer->SetExpandLevel(ExpandLevel());
  Writer->SetExpander(CreateExpander(ExpandType));
  Writer->SetSerializeInstanceRef(SerializeInstanceRef());
  Writer->SetSerializeInstanceType(SerializeInstanceType());
  if (Count >= 0) Writer->SetInlineCount(Count);
  Response().SetContentType(Writer->ContentType());
  CheckAcceptApplicationType();
  Writer->Start(ItemClass);
  Each(*Writer);
  Writer->Finish();
  Writer->Flush();
  Response().SetStatusCode(200);
  SendBody(Body);
}

// Writes the rows of Criteria, or just their number for a count request. Rows of a projection are
// added to Objects before they are written, so the caller can free them also when an exception
// ends the writing midway.
void TOrvidRequestHandler::SerializeCriteria(TCriteria& Criteria, TManagedObjects& Objects, bool IsEntitySet) {
  // The page-size ceiling holds also for a request without options.
  if (!QueryInfo().IsEmpty() || Module().MaxPageSize() > 0) UpdateCriteria(Criteria);
  // Runs after the options are applied and before the clone for counting is taken, so a condition
  // added by the hook or the event limits the count and the rows alike.
  if (IsEntitySet) {
    OnEntitySetRetrieve(CurrentManager(), Criteria);
    NotifyEntityList(Criteria);
  }
  const bool IsCount = ResourceInfo().IsCount();
  std::int64_t Count = -1;
  if (IsCount || QueryInfo().InlineCount() == TQueryInlineCount::AllPages) {
    // Counts on a clone, because the original must keep its paging and order for the rows. With 95
    // matching rows and a page of 10, the count is 95.
    const std::unique_ptr<TCriteria> Counting = Criteria.Clone();
    Counting->SetAutoDestroy(false);
    Counting->Take(-1).Skip(0);
    // The order means nothing to a single counted row, and its columns would stand beside an
    // aggregate in the statement.
    Counting->OrderItems().clear();
    Counting->SetProjections(Corvane::TProjections::Sql<std::int64_t>("Count(*)"));
    const std::unique_ptr<Corvane::TCriteriaResult> Row = Counting->UniqueValue();
    Count = Row != nullptr ? Row->Values(0).AsInt64() : 0;
  }
  // A count request is done here and loads no rows.
  if (IsCount) return SendCount(Count);

  // The rows of an entity set are only written out: its hook and event ran above, and
  // nothing saves them afterwards, so they load without change-detection snapshots.
  const TLoadWithoutSnapshots NoSnapshots(IsEntitySet ? &CurrentManager() : nullptr);
  const std::shared_ptr<Corvane::ICriteriaCursor> Cursor = Criteria.OpenAndKeep();
  // A projection yields result rows and not entities, so the item class changes with it, and the
  // manager does not own such rows: that is why they go into Objects below.
  const bool Projected = Criteria.HasProjection();
  const Sys::TClass ItemClass =
      Projected ? static_cast<Sys::TClass>(Sys::TypeInfo<Corvane::TCriteriaResult>()) : Criteria.Clazz();
  WriteCollection(ItemClass, XModel().FindEntityTypeByClass(Criteria.Clazz()), Count,
                  [&](IEntityCollectionWriter& Writer) {
                    for (std::int64_t Written = 1; Cursor->Next(); ++Written) {
                      Sys::TObject* Item = Cursor->Fetch();
                      if (Projected) Objects.Add(Item);  // the caller frees the rows
                      Writer.SerializeItem(Item);
                      // Looks after items 32, 64, 96 and so on, so a long collection ends soon
                      // after a stop without a check for every row.
                      if (Written % StopCheckItems == 0) ThrowIfStopped();
                    }
                  });
}

void TOrvidRequestHandler::RetrieveEntitySet() {
  TObjectManager& Manager = CurrentManager();
  const std::unique_ptr<TCriteria> Criteria =
      Manager.CreateCriteria(XModel().GetEntityTypeClass(ResourceInfo().EntitySet()->EntityType()));
  Criteria->SetAutoDestroy(false);
  // Receives projection rows only, since entities belong to the manager. The request does not
  // track this list, so both ways out of the method have to free it.
  TManagedObjects Rows;
  try {
    SerializeCriteria(*Criteria, Rows, true);
  } catch (...) {
    for (Sys::TObject* Obj : Rows) DestroyIfNotInManager(Obj, &Manager);
    throw;
  }
  for (Sys::TObject* Obj : Rows) DestroyIfNotInManager(Obj, &Manager);
}

void TOrvidRequestHandler::RetrieveEntity() {
  TObjectManager& Manager = CurrentManager();
  Sys::TObject* Entity = GetEntityFromNavigationPath(Manager);
  // Hook and event run before the status and body are set, so an exception from either still
  // becomes an error answer without the entity.
  OnEntityRetrieve(Manager, Entity);
  NotifyEntityGet(Entity);
  Response().SetStatusCode(200);
  // A navigation answers its target's type; expand paths stay those of the entity set.
  SerializeEntity(Entity, FinalEntityType(), *ResourceInfo().EntitySet()->EntityType());
}

void TOrvidRequestHandler::RetrieveCollectionProperty() {
  TObjectManager& Manager = CurrentManager();
  Sys::TObject* Parent = GetEntityFromNavigationPath(Manager);
  const std::shared_ptr<Trelk::IObjectList> List = GetNavigationPropertyList(Parent);
  OnCollectionRetrieve(Manager, Parent, *List);
  // The event reports the parent, not the items of its collection.
  NotifyEntityGet(Parent);
  // The count is that of the list already in memory, after the hook has seen it; no separate
  // counting statement runs.
  if (ResourceInfo().IsCount()) return SendCount(List->Count());
  const TOrvidEntityType* ItemType = NavigationItemType(*ResourceInfo().FinalCollection());
  WriteCollection(XModel().GetEntityTypeClass(ItemType), XModel().FindEntityTypeByClass(Parent->ClassType()), -1,
                  [&](IEntityCollectionWriter& Writer) {
                    for (std::int32_t I = 0; I < List->Count(); ++I) {
                      Writer.SerializeItem(List->Item(I));
                      if ((I + 1) % StopCheckItems == 0) ThrowIfStopped();
                    }
                  });
}

Sys::TObject* TOrvidRequestHandler::EntityOfProperty() { return GetEntityFromNavigationPath(CurrentManager()); }

void TOrvidRequestHandler::RetrievePrimitiveProperty() {
  Sys::TObject* Entity = EntityOfProperty();
  const TOrvidSimpleProperty& Prop = *ResourceInfo().FinalProp();
  OnPrimitivePropertyRetrieve(CurrentManager(), Entity, Prop);
  NotifyEntityGet(Entity);
  ThrowIfStopped();
  Sys::TBytesStream Body;
  const std::shared_ptr<IPropertyWriter> Writer = PayloadFactory().CreatePropertyWriter(Body);
  Response().SetContentType(Writer->ContentType());
  CheckAcceptApplicationType();
  Writer->WriteProperty(Entity, Prop);
  Writer->Flush();
  Response().SetStatusCode(200);
  SendBody(Body);
}

void TOrvidRequestHandler::RetrieveValue() {
  Sys::TObject* Entity = EntityOfProperty();
  const TOrvidSimpleProperty& Prop = *ResourceInfo().FinalProp();
  Response().SetContentType(TextContentType);
  CheckAcceptTextType();
  Sys::TValue Value = XModel().GetPropertyValue(Entity, Prop);
  OnValueRetrieve(CurrentManager(), Entity, Prop, Value);
  NotifyEntityGet(Entity);
  // A property without a value is answered with 204 and no body, which tells it apart from an
  // empty text sent with 200.
  if (Value.IsEmpty()) {
    Response().SetStatusCode(204);
    return;
  }
  ThrowIfStopped();
  std::string Text = Trelk::TJsonSerializer().Write(Value);
  // JSON puts text in quotes, but a raw value has none: "abc" has five characters and becomes
  // substr(1, 3), abc. A number such as 12.5 passes unchanged. The length test keeps a lone quote
  // from counting as both ends.
  if (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"') Text = Text.substr(1, Text.size() - 2);
  Response().SetStatusCode(200);
  Response().Close(std::span(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
}

void TOrvidRequestHandler::RetrieveStreamProperty() {
  Sys::TObject* Entity = EntityOfProperty();
  const TOrvidSimpleProperty& Prop = *ResourceInfo().FinalProp();
  OnStreamPropertyRetrieve(CurrentManager(), Entity, Prop);
  NotifyEntityGet(Entity);
  Corvane::TBlob Blob = XModel().GetPropertyBlobValue(Entity, Prop);
  // An empty blob gets 204, like a property without a value in RetrieveValue.
  if (Blob.Size() <= 0) {
    Response().SetStatusCode(204);
    return;
  }
  Response().SetStatusCode(200);
  Sys::TBytesStream Body(Blob.AsBytes());
  SendBody(Body);
}

void TOrvidRequestHandler::RetrieveEntitySchema() {
  const Sys::TClass Clazz = XModel().GetEntityTypeClass(ResourceInfo().EntitySet()->EntityType());
  Response().SetContentType(JsonPayloadContentType);
  CheckAcceptApplicationType();
  TOrvidJSchemaBuilder Builder(XModel());
  const std::unique_ptr<TJsonSchema> Schema = Builder.Build(Clazz);
  Sys::TBytesStream Body;
  {
    // The inner block closes and destroys the JSON writer before Body is sent, so nothing is left
    // in the writer when the bytes are read.
    Trelk::TJsonWriter Writer(Body);
    Writer.SetIndentLength(JsonPayloadIndentLength);
    TJSchemaWriter(Writer).WriteSchema(*Schema);
    Writer.Close();
  }
  Response().SetStatusCode(200);
  SendBody(Body);
}

// ---- Modification ----

namespace {

// Rolls Transaction of Manager back with the connection untied from the request's stop
// token, then ties it again (unless Handler ignores the stop by now): a stop, before or
// during the rollback, would refuse the rollback as it refuses any statement, and leave
// the write open on the connection instead of undone.
void RollBackQuietly(const TOrvidRequestHandler& Handler, TObjectManager& Manager,
                     Corvane::IDBTransaction& Transaction) noexcept {
  // Swallows failures because the exception that led to the rollback is the one to reach the
  // client, and because one escaping from a noexcept function would end the process.
  const auto Tie = [&](std::stop_token To) noexcept {
    try {
      Manager.Connection()->SetStopToken(std::move(To));
    } catch (...) {  // the request fails either way; its context unties the connection at its end
    }
  };
  Tie({});
  try {
    Transaction.Rollback();
  } catch (...) {  // ended by a failed commit, or the connection is gone
  }
  if (!Handler.StopIgnored()) Tie(Handler.Request().StopToken());
}

// Runs Steps in one transaction of the manager (a savepoint inside an open one), which also
// covers its identity map. A failure rolls back and passes on; the database refusing a
// write for a constraint becomes a client error, a row that is not there a 404. Once the
// transaction has committed, Handler answers whatever its stop token says.
template <class F>
void InTransaction(TOrvidRequestHandler& Handler, TObjectManager& Manager, F&& Steps) {
  // Begun outside the try: when no transaction could be started, there is nothing to roll back.
  const std::shared_ptr<Corvane::IDBTransaction> Transaction = Manager.BeginTransaction();
  try {
    Steps();
    Transaction->Commit();
  } catch (const Corvane::EOPFBaseException& E) {
    // Rolls back before choosing which exception to raise, so the client's error goes out with the
    // change already undone.
    RollBackQuietly(Handler, Manager, *Transaction);
    if (E.IsConstraintViolation()) throw EOrvidHttpConstraintViolation(E.what());
    if (E.Is<Corvane::EEntityNotFound>()) throw EOrvidHttpEntityNotFound();
    throw;
  } catch (...) {
    RollBackQuietly(Handler, Manager, *Transaction);
    throw;
  }
  Handler.IgnoreStop();
}

// Two ids in the ORM's form: one value, or a variant array for a composite key.
bool SameId(const Sys::Variant& A, const Sys::Variant& B) {
  if (A.IsArray() != B.IsArray()) return false;
  // Nullness is compared on its own beside the values, so two ids match only if both are null or
  // neither is.
  if (!A.IsArray()) return A == B && A.IsNull() == B.IsNull();
  // Compares lengths and not bounds: arrays running from 0 to 1 and from 1 to 2 both hold two
  // parts, which are then matched by their distance from the low bound.
  if (A.HighBound() - A.LowBound() != B.HighBound() - B.LowBound()) return false;
  for (int I = 0; I <= A.HighBound() - A.LowBound(); ++I)
    if (!SameId(A.GetElement(A.LowBound() + I), B.GetElement(B.LowBound() + I))) return false;
  return true;
}

// A new list of List's class holding List's items without owning them; the caller owns it.
Sys::TObject* CopyListNotOwning(const TOrvidRequestHandler& Handler, Sys::TObject* List,
                                const std::function<Sys::TObject*(Sys::TObject*)>& Map) {
  const Sys::TListOps* Ops = Trelk::FindListOps(List->ClassType());
  Sys::Assert(Ops != nullptr, "A list association holds a list class");
  std::unique_ptr<Sys::TObject> Copy(Handler.CreateInstance(List->ClassType()));
  // Switched off before the first Add: if adding fails, the unique_ptr frees the copy without
  // freeing items that belong to the source list.
  if (Ops->SetOwnsObjects != nullptr) Ops->SetOwnsObjects(Copy.get(), false);
  // An item for which Map gives null is left out, so the copy can be shorter than the list.
  for (Sys::TObject* Item : ListObjects(List))
    if (Sys::TObject* Mapped = Map(Item)) Ops->Add(Copy.get(), Sys::TValue::From(Mapped));
  return Copy.release();
}

// Takes Item out of List without freeing it, when List holds it.
void RemoveFromList(Sys::TObject* List, Sys::TObject* Item) noexcept {
  const Sys::TListOps* Ops = List != nullptr ? Trelk::FindListOps(List->ClassType()) : nullptr;
  if (Ops == nullptr) return;
  try {
    const std::int64_t Count = Ops->Count(List);
    // Goes from the end, so deleting an entry does not move those still to be visited, and removes
    // repeated entries too: in [A, B, A] the entries at 2 and 0 go.
    for (std::int64_t I = Count - 1; I >= 0; --I) {
      if (Ops->GetItem(List, I).AsObject() != Item) continue;
      // An owning list would free the item on Delete, though the request still tracks it.
      // Ownership is therefore off during the removal and then restored for the items that stay.
      const bool Owns = Ops->OwnsObjects != nullptr && Ops->OwnsObjects(List);
      if (Owns) Ops->SetOwnsObjects(List, false);
      Ops->Delete(List, I);
      if (Owns) Ops->SetOwnsObjects(List, true);
    }
  } catch (...) {  // nothing a list of pointers raises here
  }
}

}  // namespace

std::shared_ptr<IJsonReferenceSolver> TOrvidRequestHandler::CreateSolver() {
  return std::make_shared<TServerReferenceSolver>(*this);
}

// Reads the request body either into a given entity or into a new one of EntityType; exactly one
// of the two is passed. Callers do their checks and saving inside OnEntity, while the reader, its
// solver and the body still exist.
void TOrvidRequestHandler::DeserializeEntity(Sys::TObject* Entity, const TOrvidEntityType* EntityType, TObjectManager&,
                                             const std::function<void(Sys::TObject*)>& OnEntity) {
  Sys::Assert((Entity == nullptr) != (EntityType == nullptr), "DeserializeEntity needs an entity or an entity type");
  Sys::TBytesStream Body(Request().Content());
  const std::shared_ptr<IEntityReader> Reader =
      PayloadFactory().CreateEntityReader(Body, CreateSolver(), &ManagedObjects());
  Reader->SetUnknownMemberHandling(UnknownMemberHandling());
  CheckRequestContentType(Reader->ContentType());
  if (Entity != nullptr) {
    Reader->ReadEntity(Entity);
    OnEntity(Entity);
    return;
  }
  Sys::TObject* Created = Reader->CreateEntity(*EntityType);
  // Tracked before OnEntity runs: if the callback throws, the object is freed with the request,
  // and if it has been saved by then, DestroyIfNotInManager leaves it to the manager.
  ManagedObjects().Add(Created);  // the request's until the object manager takes it
  OnEntity(Created);
}

// In Single mode just this entity is flushed, so changes a hook made to other objects are not
// written by this call; otherwise the whole manager is flushed.
void TOrvidRequestHandler::DoFlush(TObjectManager& Manager, Sys::TObject* Entity) {
  if (FlushMode() == TOrvidFlushMode::Single)
    Manager.Flush(Entity);
  else
    Manager.Flush();
}

// Host and port come from the request, so the address is one the client can reach; the path comes
// from the module's base and not from the requested resource.
std::string TOrvidRequestHandler::AbsoluteUrl(std::string_view RelativeUrl) {
  const Tavik::TUri& Base = Module().BaseUri();
  const Tavik::TUri& Requested = Request().Uri();
  // A base URL given as a bare path ("/api") takes the scheme the request came with.
  const std::string& Scheme = Base.Scheme().empty() ? Requested.Scheme() : Base.Scheme();
  return TOrvidUtils::CombineUrlFast(Sys::Format("%s://%s%s", Scheme, Requested.Authority(), Base.Path()), RelativeUrl);
}

// The URL contains the key, so call this after the entity has its id, as the callers do once their
// transaction has committed.
void TOrvidRequestHandler::SetResponseLocationHeader(const Sys::TObject* Entity) {
  Response().Headers().SetValue("location",
                                AbsoluteUrl(Tavik::TTavikUtils::PercentEncode(XModel().CanonicalUrl(Entity))));
}

void TOrvidRequestHandler::CreateEntity() {
  TObjectManager& Manager = CurrentManager();
  const TOrvidEntitySet& Set = *ResourceInfo().EntitySet();
  Sys::TObject* Saved = nullptr;
  InTransaction(*this, Manager, [&] {
    DeserializeEntity(nullptr, Set.EntityType(), Manager, [&](Sys::TObject* Entity) {
      OnEntityCreate(Manager, Entity);
      NotifyEntityInserting(Entity);
      // The check comes last before Save, so it sees the entity as the hook and the event left it
      // and not merely as the body described it.
      CheckEntityWrite(*this, Manager, Entity, TOrvidWriteKind::Create);
      Manager.Save(Entity);
      Saved = Entity;
    });
    // Reads back what the database itself filled in. Being inside the transaction, a failure here
    // undoes the insert instead of reporting an error for a row that stays.
    Manager.Refresh(Saved);
  });
  Response().SetStatusCode(201);
  SetResponseLocationHeader(Saved);
  SerializeEntity(Saved, *Set.EntityType(), *Set.EntityType());
}

// Differs from CreateEntity in what is kept: Replicate returns the managed object, and the one
// read from the body remains the request's to free. The hook therefore runs on Managed, after the
// replication, and its changes are written by the flush.
void TOrvidRequestHandler::ReplicateEntity() {
  TObjectManager& Manager = CurrentManager();
  const TOrvidEntitySet& Set = *ResourceInfo().EntitySet();
  Sys::TObject* Managed = nullptr;
  InTransaction(*this, Manager, [&] {
    DeserializeEntity(nullptr, Set.EntityType(), Manager, [&](Sys::TObject* Entity) {
      NotifyEntityInserting(Entity);
      CheckEntityWrite(*this, Manager, Entity, TOrvidWriteKind::Create);
      Managed = Manager.Replicate(Entity);
      // A copy the manager inserted comes back to the request when the transaction rolls back.
      ManagedObjects().Add(Managed);
      OnEntityReplicate(Manager, Managed);
      DoFlush(Manager, Managed);
    });
    Manager.Refresh(Managed);
  });
  Response().SetStatusCode(201);
  SetResponseLocationHeader(Managed);
  SerializeEntity(Managed, *Set.EntityType(), *Set.EntityType());
}

void TOrvidRequestHandler::UpdateEntity() {
  TObjectManager& Manager = CurrentManager();
  const TOrvidEntitySet& Set = *ResourceInfo().EntitySet();
  Sys::Variant Id;
  Sys::TClass EntityClass = nullptr;
  Sys::TObject* Instance = nullptr;
  InTransaction(*this, Manager, [&] {
    GetEntityInfoFromPath(Id, EntityClass);
    OnBeforeEntityUpdate(Manager, EntityClass, Id);
    // A new object of that key stands for the row, which is not read: the manager writes
    // every column of it.
    std::unique_ptr<Sys::TObject> Fresh(CreateInstance(EntityClass));
    XModel().Explorer().SetIdValue(Fresh.get(), Id);
    Manager.Attach(Fresh.get(), true);
    // Let go after Attach has succeeded; had Attach thrown, Fresh would still own the object and
    // free it.
    Instance = Fresh.release();
    try {
      DeserializeEntity(Instance, nullptr, Manager, [&](Sys::TObject* Entity) {
        // The body is read over an object already carrying the key of the path, so a differing key
        // shows up here: path 5 with id 6 in the body is refused before the hook, the event and
        // the flush.
        if (!SameId(XModel().Explorer().GetIdValue(Entity), Id)) throw EOrvidHttpKeyMismatch();
        OnEntityUpdate(Manager, Entity);
        NotifyEntityModifying(Entity);
        CheckEntityWrite(*this, Manager, Entity, TOrvidWriteKind::Replace);
        DoFlush(Manager, Entity);
      });
      Manager.Refresh(Instance);
    } catch (...) {
      // Not written: the identity map forgets it (and frees it) again.
      if (Manager.IsAttached(Instance)) (void)Manager.Detach(Instance);
      throw;
    }
  });
  Response().SetStatusCode(200);
  SerializeEntity(Instance, *Set.EntityType(), *Set.EntityType());
}

void TOrvidRequestHandler::UpsertEntity() {
  TObjectManager& Manager = CurrentManager();
  const TOrvidEntitySet& Set = *ResourceInfo().EntitySet();
  Sys::Variant Id;
  Sys::TClass EntityClass = nullptr;
  Sys::TObject* Managed = nullptr;
  InTransaction(*this, Manager, [&] {
    GetEntityInfoFromPath(Id, EntityClass);
    OnBeforeEntityUpsert(Manager, EntityClass, Id);
    DeserializeEntity(nullptr, Set.EntityType(), Manager, [&](Sys::TObject* Entity) {
      Corvane::TMappingExplorer& Explorer = XModel().Explorer();
      // The body may leave the key out, in which case the one in the URL is used; a body that
      // names a different key is refused before anything is merged.
      if (!Explorer.HasIdValue(Entity))
        Explorer.SetIdValue(Entity, Id);
      else if (!SameId(Explorer.GetIdValue(Entity), Id))
        throw EOrvidHttpKeyMismatch();
      NotifyEntityModifying(Entity);
      CheckEntityWrite(*this, Manager, Entity, TOrvidWriteKind::Replace);
      // From here on Managed is the object to work with: the one read from the body is its source
      // and stays with the request. Hook and flush therefore take Managed.
      Managed = Manager.Merge(Entity);
      ManagedObjects().Add(Managed);  // a new copy comes back to the request on rollback
      OnEntityUpsert(Manager, Managed);
      DoFlush(Manager, Managed);
    });
    Manager.Refresh(Managed);
  });
  Response().SetStatusCode(200);
  SerializeEntity(Managed, *Set.EntityType(), *Set.EntityType());
}

// Reads the body into the entity loaded from the database, so members the body does not mention
// keep their stored values, unlike UpdateEntity, which starts from a new object.
void TOrvidRequestHandler::MergeEntity() {
  TObjectManager& Manager = CurrentManager();
  const TOrvidEntitySet& Set = *ResourceInfo().EntitySet();
  Sys::TObject* Entity = nullptr;
  InTransaction(*this, Manager, [&] {
    Entity = GetEntityFromNavigationPath(Manager);
    OnBeforeEntityMerge(Manager, Entity);
    Corvane::TMappingExplorer& Explorer = XModel().Explorer();
    // Remembered before the body is read, because reading writes into this very entity and could
    // overwrite its id.
    const Sys::Variant Id = Explorer.GetIdValue(Entity);
    CheckMergeBody(*this, Entity);
    DeserializeEntity(Entity, nullptr, Manager, [&](Sys::TObject* Read) {
      if (!SameId(Explorer.GetIdValue(Read), Id)) {
        Explorer.SetIdValue(Read, Id);  // the identity map keys it by that id
        throw EOrvidHttpKeyMismatch();
      }
      OnEntityMerge(Manager, Read);
      NotifyEntityModifying(Read);
      CheckEntityWrite(*this, Manager, Read, TOrvidWriteKind::Merge);
      DoFlush(Manager, Read);
    });
    Manager.Refresh(Entity);
  });
  Response().SetStatusCode(200);
  SerializeEntity(Entity, *Set.EntityType(), *Set.EntityType());
}

// The hook gets class and key before the entity is loaded. The load then goes through the path
// again, so a key without a row ends in a 404 and not in a silent success, and the event receives
// the real object.
void TOrvidRequestHandler::DeleteEntity() {
  TObjectManager& Manager = CurrentManager();
  InTransaction(*this, Manager, [&] {
    Sys::Variant Id;
    Sys::TClass EntityClass = nullptr;
    GetEntityInfoFromPath(Id, EntityClass);
    OnEntityDelete(Manager, EntityClass, Id);
    Sys::TObject* Entity = GetEntityFromNavigationPath(Manager);
    NotifyEntityDeleting(Entity);
    Manager.Remove(Entity);
  });
  Response().SetStatusCode(204);
}

// Adds a new item to a list of the parent entity. The item is linked to its parent, put into the
// list and then written with the parent, or on its own when the mapping does not cascade. The
// answer describes the item and not the parent.
void TOrvidRequestHandler::CreateCollectionPropertyItem() {
  TObjectManager& Manager = CurrentManager();
  const TOrvidNavigationProperty& Prop = *ResourceInfo().FinalCollection();
  const TOrvidEntityType& ItemType = *NavigationItemType(Prop);
  Sys::TObject* Item = nullptr;
  InTransaction(*this, Manager, [&] {
    Sys::TObject* Parent = GetEntityFromNavigationPath(Manager);
    const std::shared_ptr<Trelk::IObjectList> List = GetNavigationPropertyList(Parent);
    DeserializeEntity(nullptr, &ItemType, Manager, [&](Sys::TObject* Read) {
      NotifyEntityModifying(Parent);
      NotifyEntityInserting(Read);
      CheckEntityWrite(*this, Manager, Read, TOrvidWriteKind::Create);
      Corvane::TMappingExplorer& Explorer = XModel().Explorer();
      const Corvane::TRttiOptimization& ListMember = XModel().GetNavPropInfo(Prop);
      const Corvane::TAssociation* Association = Explorer.GetAssociationByMember(ListMember.Member());
      // The item points back at its parent, as the list's mapping says.
      if (Association != nullptr && !Association->MappedBy().empty())
        if (const Sys::TRttiMember* Back = Corvane::FindMember(Read->ClassType(), Association->MappedBy())) {
          const Corvane::TRttiOptimization BackMember(*Back);
          // A parent named in the body is kept; only an empty back reference is filled in.
          if (TObjectManager::MemberObject(Read, BackMember) == nullptr)
            TObjectManager::SetMemberObject(Read, BackMember, Parent);
        }
      const Sys::TValue Held = Corvane::UnwrapMemberValue(Explorer.GetMemberValue(Parent, ListMember));
      // The list object itself, beside the List interface used for adding: ownership and the
      // removal after a failure work on this one. It is null when the member holds no object, and
      // the steps using it then do nothing.
      Sys::TObject* ListObject = Held.IsObject() ? Held.AsObject() : nullptr;
      // Added before Update, so that a cascade from the parent reaches the new item.
      List->Add(Read);
      try {
        Manager.Update(Parent);
        // A list the mapping does not cascade to: the item is saved on its own, and its
        // list owns it.
        if (!Manager.IsAttached(Read)) {
          Manager.Save(Read);
          // Two owners would free the item twice, so the manager gives it up when a list object
          // holds it.
          if (ListObject != nullptr) Manager.Disown(Read);
        }
        DoFlush(Manager, Parent);
        Manager.Refresh(Read);
      } catch (...) {
        // The request frees the item; the parent's list must not hold it any more.
        RemoveFromList(ListObject, Read);
        throw;
      }
      Item = Read;
    });
  });
  Response().SetStatusCode(201);
  SetResponseLocationHeader(Item);
  SerializeEntity(Item, ItemType, ItemType);
}

void TOrvidRequestHandler::UpdateStreamProperty() {
  TObjectManager& Manager = CurrentManager();
  InTransaction(*this, Manager, [&] {
    Sys::TObject* Entity = GetEntityFromNavigationPath(Manager);
    const TOrvidSimpleProperty& Prop = *ResourceInfo().FinalProp();
    // The body is stored as raw bytes without a payload reader, so no content type is checked
    // here. The hook runs once the value is set and before it is flushed.
    Corvane::TBlob Blob(Request().Content());
    XModel().SetPropertyBlobValue(Entity, Prop, Blob);
    OnStreamPropertyUpdate(Manager, Entity, Prop, Blob);
    NotifyEntityModifying(Entity);
    DoFlush(Manager, Entity);
  });
  Response().SetStatusCode(204);
}

void TOrvidRequestHandler::DeleteStreamProperty() {
  TObjectManager& Manager = CurrentManager();
  InTransaction(*this, Manager, [&] {
    Sys::TObject* Entity = GetEntityFromNavigationPath(Manager);
    // Stores an empty blob and keeps the row; a later read of the property finds size 0 and
    // answers 204.
    XModel().SetPropertyBlobValue(Entity, *ResourceInfo().FinalProp(), Corvane::TBlob());
    NotifyEntityModifying(Entity);
    DoFlush(Manager, Entity);
  });
  Response().SetStatusCode(204);
}

// ---- Errors of the modification operations ----

EReferenceNotFound::EReferenceNotFound(std::string_view Reference)
    : EOrvidHttpException(400, Sys::Format("Reference \"%s\" not found", Reference)) {}

EOrvidHttpKeyMismatch::EOrvidHttpKeyMismatch()
    : EOrvidHttpException(400, "The key in the request body differs from the key in the URL") {}

EOrvidHttpNestedEntity::EOrvidHttpNestedEntity(std::int32_t AStatusCode, std::string_view EntitySetName)
    : EOrvidHttpException(
          AStatusCode, Sys::Format("A nested object of the entity set \"%s\" cannot be written through this resource",
                                   EntitySetName)) {}

EOrvidHttpConstraintViolation::EOrvidHttpConstraintViolation(std::string_view Message)
    : EOrvidHttpException(409, Sys::Format("The database refused the change: %s", Message)) {}

// ---- Reference solver ----

Sys::TObject* TServerReferenceSolver::SolveReference(const std::string& Link, const Corvane::TRttiOptimization&,
                                                     std::int32_t) {
  // Splits at the first slash and decodes the halves afterwards, so an encoded slash inside a key
  // does not split the link. Orders(1)/Customer gives the URL Orders(1) and the property Customer;
  // without a slash the whole link is the URL.
  const std::size_t Slash = Link.find('/');
  const std::string Url = Tavik::TTavikUtils::PercentDecode(std::string_view(Link).substr(0, Slash));
  const std::string PropName =
      Slash == std::string::npos ? std::string() : Tavik::TTavikUtils::PercentDecode(Link.substr(Slash + 1));
  const TOrvidCorvaneModel& Model = FContext.XModel();
  Sys::TClass Clazz = nullptr;
  Sys::Variant Id;
  Model.ParseCanonicalUrl(Url, Clazz, Id);
  TObjectManager& Manager = FContext.CurrentManager();
  // Looked up in the request's manager, so the payload refers to the same instance the request
  // works with.
  Sys::TObject* Result = Manager.Find(Clazz, Id);
  if (Result != nullptr && !PropName.empty()) {
    const TOrvidNavigationProperty* Prop =
        Model.GetEntityTypeByClass(Result->ClassType())->FindNavigationProperty(PropName);
    if (Prop == nullptr) throw EReferenceNotFound(Link);
    const Corvane::TRttiOptimization& Member = Model.GetNavPropInfo(*Prop);
    Corvane::TMappingExplorer& Explorer = Model.Explorer();
    // A proxy that this very payload gave a link would ask this solver again: its value
    // comes from the database through a manager of its own.
    if (Explorer.IsLazy(Member) && !Explorer.IsProxyLoaded(Result, Member) &&
        dynamic_cast<TDeserializerProxyController*>(Explorer.GetProxyController(Result, Member).get()) != nullptr)
      return LoadProxyFromAnotherManager(Clazz, Id, Member);
    Sys::TObject* Value = Model.GetNavigationPropertyValue(Result, *Prop, true);
    // The list belongs to the entity it was read from, so the payload gets a copy that does not
    // own the items.
    if (Value != nullptr && Trelk::FindListOps(Value->ClassType()) != nullptr)
      return CopyListNotOwning(FContext, Value, [](Sys::TObject* Item) { return Item; });
    Result = Value;
  }
  // Covers both an entity that does not exist and a navigation property without a value: each is
  // the client's 400, not a server error.
  if (Result == nullptr) throw EReferenceNotFound(Link);
  return Result;
}

Sys::TBytes TServerReferenceSolver::SolveBlob(const std::string&, const Corvane::TRttiOptimization&) {
  throw EOrvidException(Sys::TRawMessage{"Server-side blob solver not implemented"});
}

Sys::TObject* TServerReferenceSolver::LoadProxyFromAnotherManager(Sys::TClass EntityClass, const Sys::Variant& Key,
                                                                  const Corvane::TRttiOptimization& Member) {
  TObjectManager& Manager = FContext.CurrentManager();
  Corvane::TMappingExplorer& Explorer = Manager.Explorer();
  // Works on the same connection, so it sees what the request's open transaction has written so
  // far, but keeps entities of its own, whose proxies the payload has not touched.
  TObjectManager Other(Manager.Connection(), Explorer);
  Sys::TObject* Entity = Other.Find(EntityClass, Key);
  if (Entity == nullptr) return nullptr;
  Explorer.ForceProxyLoad(Entity, Member);
  const Sys::TValue Value = Corvane::UnwrapMemberValue(Explorer.GetMemberValue(Entity, Member));
  Sys::TObject* Loaded = Value.IsObject() ? Value.AsObject() : nullptr;
  if (Loaded == nullptr) return nullptr;
  // The other manager's objects go with it: the result holds the request manager's.
  const auto Own = [&](Sys::TObject* Object) { return Manager.Find(Object->ClassType(), Explorer.GetIdValue(Object)); };
  // An item the request's manager cannot find gives null and is left out of the copied list.
  if (Trelk::FindListOps(Loaded->ClassType()) != nullptr) return CopyListNotOwning(FContext, Loaded, Own);
  return Own(Loaded);
}

// ---- Events ----

void TOrvidRequestHandler::NotifyEntityInserting(Sys::TObject* Entity) {
  Notify(Events().OnEntityInserting(), *this, Entity);
}

void TOrvidRequestHandler::NotifyEntityModifying(Sys::TObject* Entity) {
  Notify(Events().OnEntityModifying(), *this, Entity);
}

void TOrvidRequestHandler::NotifyEntityDeleting(Sys::TObject* Entity) {
  Notify(Events().OnEntityDeleting(), *this, Entity);
}

void TOrvidRequestHandler::NotifyEntityGet(Sys::TObject* Entity) { Notify(Events().OnEntityGet(), *this, Entity); }

void TOrvidRequestHandler::NotifyEntityList(TCriteria& Criteria) { Notify(Events().OnEntityList(), *this, Criteria); }

// ---- Expander ----

bool TServerExpander::MustExpand(const TOrvidNavigationProperty& Prop) {
  // The $expand items are resolved on the first question and kept, since the writer may ask for
  // many properties. Lookup is by the address of the property, and the const_cast serves just the
  // set's key type.
  if (!FBuilt) {
    FBuilt = true;
    TQueryExpandVisitor Visitor(FHandler.XModel(), FEntityType, FExpandProps);
    for (const auto& Item : FHandler.QueryInfo().ExpandItems()) Item->Expression().Accept(Visitor);
  }
  return FExpandProps.contains(const_cast<TOrvidNavigationProperty*>(&Prop));
}

// ---- Service operations ----

void TOrvidRequestHandler::ExecuteAction() {
  const TOrvidAction* Action = SelectedAction();
  Sys::Assert(Action != nullptr && Action->Controller() != nullptr && Action->RttiMethod() != nullptr,
              "ExecuteAction needs the operation the dispatch chose");
  TOrvidActionParams Params;
  const TOrvidController& Controller = *Action->Controller();
  if (Controller.ServiceClass() == nullptr) throw EOrvidHttpMissingServiceImplementation(Controller.Name());
  const Sys::TValue Service = CreateServiceInterface(Controller);
  // Result, Params and Written are declared outside the try, so a failure at any step still hands
  // what exists so far to TrackActionObjects.
  Sys::TValue Result;
  std::vector<Sys::TObject*> Written;
  try {
    std::vector<Sys::TValue> Args = BindActionArguments(*Action, Params);
    Result = Action->RttiMethod()->Invoke(Service, Args);
    // An operation called with another method than GET may have changed something.
    if (Request().MethodType() != Tavik::THttpMethod::Get) IgnoreStop();
    WriteActionResult(*Action, Result, Args, Written);
  } catch (...) {
    TrackActionObjects(Result, Params, Written);
    throw;
  }
  TrackActionObjects(Result, Params, Written);
}

Sys::TValue TOrvidRequestHandler::CreateServiceInterface(const TOrvidController& Controller) {
  const Sys::TClass ServiceClass = Controller.ServiceClass();
  const Sys::PTypeInfo Intf = Controller.InterfaceType();
  Sys::TValue Service;
  // A class without a parameterless constructor gives no instance: no interface either.
  std::unique_ptr<Sys::TObject> Instance(CreateInstance(ServiceClass));
  if (Instance != nullptr && Intf != nullptr && Intf->IsInterface())
    Service = ServiceClass->ToInterface(std::move(Instance), Intf->AsInterface());
  // One error stands for three causes: no instance could be made, the controller has no interface
  // type, or the class does not give that interface.
  if (Service.IsEmpty())
    throw EOrvidHttpCannotRetrieveServiceInterface(Controller.InterfaceTypeName(), ServiceClass->Name());
  return Service;
}

void TOrvidRequestHandler::ReadURIParams(const TOrvidAction& Action, IOrvidActionParams& Params) {
  for (const Tavik::TQueryParam& Pair : Tavik::TTavikUtils::GetQueryParams(Request().Uri().OriginalQuery())) {
    const TOrvidParamDef* Param = Action.FindParameter(Pair.Key);
    // A query parameter the operation does not know, or binds from somewhere else, is skipped
    // without an error, so it may share the URL with query options.
    if (Param == nullptr || Param->BindingMode() != TBindingMode::FromURI) continue;
    Sys::Assert(Param->UrlConverter() != nullptr, "A parameter bound from the URL has its converter once prepared");
    Sys::TValue Value;
    try {
      Value = BindUrlToValue(Pair.Value, Param->RttiType(), *Param->UrlConverter());
    } catch (const EOrvidHttpException&) {
      throw;
    } catch (const Sys::Exception& E) {
      // The client's text, not the server's fault: 400 with the conversion's code and message.
      throw EOrvidHttpException(400, ErrorCodeFromClassName(E.ClassName()), E.Message());
    }
    Params.SetValue(Param->Name(), Value);
  }
}

// Returns the arguments in the order of the operation's parameters, as Invoke needs them. Values
// from the URL and the body are gathered by name in Params first, so the order in the request does
// not matter.
std::vector<Sys::TValue> TOrvidRequestHandler::BindActionArguments(const TOrvidAction& Action,
                                                                   IOrvidActionParams& Params) {
  if (Action.IsParamStream()) {
    // The raw body, whatever its content type; the request frees it with its other objects.
    auto Body = std::make_unique<Sys::TBytesStream>(Request().Content());
    // The pointer is taken before release() empties Body; the request then owns the stream, and
    // the argument merely refers to it.
    Sys::TStream* Stream = Body.get();
    ManagedObjects().Add(Body.release());
    return {Sys::TValue::From(Stream)};
  }
  if (Action.HasBinding(TBindingMode::FromURI)) ReadURIParams(Action, Params);
  if (Action.HasBinding(TBindingMode::FromBody)) {
    Sys::TBytesStream Body(Request().Content());
    const std::shared_ptr<IParamsReader> Reader =
        PayloadFactory().CreateParamsReader(Body, CreateSolver(), &ManagedObjects());
    Reader->SetUnknownMemberHandling(UnknownMemberHandling());
    CheckRequestContentType(Reader->ContentType());
    Reader->ReadParams(Action, Params);
  }
  std::vector<Sys::TValue> Args;
  Args.reserve(static_cast<std::size_t>(Action.Parameters().Count()));
  for (const TOrvidParamDef* Param : Action.Parameters()) {
    // A supplied value wins, then the declared default, and an input with neither is refused. With
    // a default of 10, a request that omits the parameter passes 10.
    if (Params.HasValue(Param->Name())) {
      Args.push_back(Params.GetValue(Param->Name()));
    } else if (Param->Input()) {
      if (Param->DefaultValue().IsEmpty()) throw EOrvidHttpMissingParameter(Param->Name());
      Args.push_back(Param->DefaultValue());
    } else {
      Sys::TValue Empty;  // an output only: the method fills it
      if (Param->RttiType() != nullptr && Param->RttiType()->Ops().MakeDefault != nullptr)
        Param->RttiType()->Ops().MakeDefault(Empty);
      Args.push_back(std::move(Empty));
    }
  }
  return Args;
}

// Chooses the answer by the kind of result: a stream, a criteria, nothing, or a payload of result
// and output parameters. Written comes back filled for the last kind also when writing fails,
// because TrackActionObjects needs it on both ways out.
void TOrvidRequestHandler::WriteActionResult(const TOrvidAction& Action, const Sys::TValue& Result,
                                             std::span<const Sys::TValue> Args, std::vector<Sys::TObject*>& Written) {
  ThrowIfStopped();
  Sys::TObject* ResultObject = Result.IsObject() ? Result.AsObject() : nullptr;
  if (Action.IsResultStream()) {
    auto* Stream = dynamic_cast<Sys::TStream*>(ResultObject);
    if (Stream == nullptr || Stream->Size() <= 0) {
      Response().SetStatusCode(204);
      return;
    }
    Sys::TBytesStream Body;
    // Copied, so the answer does not depend on the stream returned by the service, which is
    // handled as a result object afterwards.
    Body.CopyFrom(*Stream, 0);
    Response().SetStatusCode(200);
    SendBody(Body);
    return;
  }
  if (Action.IsResultCriteria()) {
    auto* Criteria = dynamic_cast<TCriteria*>(ResultObject);
    if (Criteria == nullptr) throw EOrvidHttpEntityNotFound();
    Criteria->SetAutoDestroy(false);
    // Passing false skips the entity set's hook and event and leaves snapshots on. Projection rows
    // go to the request's own list, so they are freed with it and not here.
    SerializeCriteria(*Criteria, ManagedObjects(), false);
    return;
  }
  const Sys::PTypeInfo ReturnType = Action.ReturnType();
  if (ReturnType == nullptr && !Action.HasOutputParams()) {
    Response().SetStatusCode(204);
    return;
  }
  const bool Bare = Action.IsResultSingleObject() && !XModel().Explorer().IsValueList(ReturnType);
  // A single object that is null means not found. Value lists are exempt, so a null one goes on to
  // the writer.
  if (Bare && ResultObject == nullptr) throw EOrvidHttpEntityNotFound();

  Sys::TBytesStream Body;
  const std::shared_ptr<IResultWriter> Writer = PayloadFactory().CreateResultWriter(Body);
  Writer->SetExpandLevel(ExpandLevel());
  if (Action.IsResultSingleObject()) {
    const TOrvidEntityType* ExpandType = nullptr;
    if (Sys::TClass Clazz = ReturnType->AsInstance()) {
      // A list result expands the properties of its items, so the element class replaces the list
      // class: a list of orders uses the entity type of an order.
      if (const Sys::TRttiType* Item = Clazz->ListElementType(); Item != nullptr && Item->IsInstance())
        Clazz = Item->AsInstance();
      ExpandType = XModel().FindEntityTypeByClass(Clazz);
    }
    Writer->SetExpander(CreateExpander(ExpandType));
  }
  Writer->SetSerializeInstanceRef(SerializeInstanceRef());
  Writer->SetSerializeInstanceType(SerializeInstanceType());
  Response().SetContentType(Writer->ContentType());
  CheckAcceptApplicationType();
  try {
    Writer->WriteResult(Result, Args, Action);
    Writer->Flush();
  } catch (...) {
    Written = Writer->WrittenObjects();
    throw;
  }
  Written = Writer->WrittenObjects();
  Response().SetStatusCode(200);
  SendBody(Body);
}

// Decides what the request frees after a service operation. Candidates are the objects it might
// free, Roots those searched for objects they own; a candidate owned by a root is dropped. CleanUp
// or the destructor later frees what remains, except what is attached to the manager.
void TOrvidRequestHandler::TrackActionObjects(const Sys::TValue& Result, const IOrvidActionParams& Params,
                                              const std::vector<Sys::TObject*>& Written) {
  std::vector<Sys::TObject*> Candidates(ManagedObjects().begin(), ManagedObjects().end());
  for (const std::string& Name : Params.ParamNames()) {
    const Sys::TValue Value = Params.GetValue(Name);
    if (Value.IsObject() && Value.AsObject() != nullptr) Candidates.push_back(Value.AsObject());
  }
  Sys::TObject* Root = Result.IsObject() ? Result.AsObject() : nullptr;
  const TActionResultDestruction Destruction = ActionResultDestruction();
  std::vector<Sys::TObject*> Roots = Candidates;
  if (Root != nullptr) {
    Roots.push_back(Root);  // a kept result still owns what it owns
    // With None the result is searched but not freed. If the method put an argument into an owning
    // list and returned it, that argument counts as owned and is not freed from under the list.
    if (Destruction != TActionResultDestruction::None) Candidates.push_back(Root);
  }
  if (Destruction == TActionResultDestruction::AllButLists)
    for (Sys::TObject* Obj : Written)
      if (Obj != nullptr) Candidates.push_back(Obj);
  Roots.insert(Roots.end(), Written.begin(), Written.end());
  // An object that another one owns goes with its owner: freeing it as well would free it twice.
  const std::unordered_set<const Sys::TObject*> Owned = CollectOwnedObjects(Roots);
  // Cleared after its contents were copied into Candidates, then refilled with those that have no
  // other owner; clearing here drops pointers and must come before the loop.
  ManagedObjects().Clear();
  for (Sys::TObject* Obj : Candidates)
    if (!Owned.contains(Obj)) ManagedObjects().Add(Obj);
}

}  // namespace Orvid
