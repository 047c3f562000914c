// The REST server module over the ORM: the module that holds the connection pool, the
// ORM-backed model, the payload factory, the module events and the service implementations;
// the per-request operation context that makes the request's object manager on first use;
// and the ORM-backed request handler with its reading operations and its hooks. The
// request classification, dispatch and permission checks are Orvid.Module.Base's.
//
//   auto Module = std::make_unique<TOrvidServerModule>("http://127.0.0.1:8080/api", Pool, &Model);
//   Module->SetEntitySetPermissions("Invoice", {TEntitySetPermission::List, TEntitySetPermission::Get});
//   Server.Dispatcher().AddModule(std::move(Module));
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/model/Orvid.Json.Solver.h"
#include "rest/server/Orvid.Module.Base.h"
#include "rest/server/Orvid.Module.Events.h"
#include "rest/server/Orvid.Payload.Reader.h"

namespace Corvane {
class TCriteria;
}

namespace Orvid {

class TOrvidRequestHandler;
class TOrvidServerModule;

// The context of one request: the pool, the handler, and the object manager made on first
// use over a connection of the pool (so a request that never needs the database never
// takes a connection). Owned by its request handler, which makes it the thread's current
// context for its own lifetime, so that code of the request without a handler at hand (a
// service implementation) reaches it through Current. The connection is tied to the
// request's stop token while the context holds it, and untied before it goes back to the
// pool. One thread at a time.
class TOrvidOperationContext {
 public:
  TOrvidOperationContext(std::shared_ptr<Corvane::IDBConnectionPool> APool, TOrvidRequestHandler& AHandler);
  TOrvidOperationContext(const TOrvidOperationContext&) = delete;
  TOrvidOperationContext& operator=(const TOrvidOperationContext&) = delete;
  // Unties the connection from the request's stop token, then frees the manager, which
  // gives the connection back.
  ~TOrvidOperationContext();

  // The context of the request running on this thread; nullptr when none runs here.
  [[nodiscard]] static TOrvidOperationContext* Current() noexcept;
  // Makes Context (borrowed; nullptr for none) the thread's current context and returns
  // the one it replaces, which its caller makes current again when Context ends: a
  // context made current while another is hides that one until it ends.
  [[nodiscard]] static TOrvidOperationContext* SetCurrent(TOrvidOperationContext* Context) noexcept;

  // The request's object manager, made on first use with the handler's proxy depths over
  // a pooled connection tied to the request's stop token.
  [[nodiscard]] Corvane::TObjectManager& Manager();
  [[nodiscard]] Corvane::TObjectManager& GetManager() { return Manager(); }
  // The manager when one was made; nullptr otherwise.
  [[nodiscard]] Corvane::TObjectManager* ManagerIfCreated() const noexcept { return FManager.get(); }
  // Unties the connection (the one held, and one taken later) from the request's stop
  // token: the statements of the request run to their end from now on.
  void IgnoreStop() noexcept;
  [[nodiscard]] const std::shared_ptr<Corvane::IDBConnectionPool>& ConnectionPool() const noexcept {
    return FConnectionPool;
  }
  [[nodiscard]] TOrvidRequestHandler& Handler() const noexcept { return FHandler; }
  [[nodiscard]] Tavik::THttpServerRequest& Request() const;
  [[nodiscard]] Tavik::THttpServerResponse& Response() const;

 private:
  std::shared_ptr<Corvane::IDBConnectionPool> FConnectionPool;
  TOrvidRequestHandler& FHandler;  // borrowed; owns this context
  // The manager's connection, tied to the request's stop token; null until first use.
  std::shared_ptr<Corvane::IDBConnection> FConnection;
  std::unique_ptr<Corvane::TObjectManager> FManager;  // null until first use
  bool FStopIgnored = false;                          // IgnoreStop was called: the connection stays untied
};

// The REST module over the ORM. Serves many requests at once; set it up (settings,
// permissions, events, service implementations) before it serves. Borrows the model; shares
// the pool with the connections handed out.
class TOrvidServerModule : public TOrvidBaseModule {
 public:
  // Model nullptr serves the registry's default ORM-backed model.
  TOrvidServerModule(std::string_view BaseUrl, std::shared_ptr<Corvane::IDBConnectionPool> Pool,
                     TOrvidCorvaneModel* Model = nullptr);
  // Every request uses this one connection, one request at a time (a pool of size 1).
  TOrvidServerModule(std::string_view BaseUrl, std::shared_ptr<Corvane::IDBConnection> Connection,
                     TOrvidCorvaneModel* Model = nullptr);
  ~TOrvidServerModule() override;

  [[nodiscard]] TOrvidModuleEvents& Events() const noexcept { return *FEvents; }
  [[nodiscard]] const std::shared_ptr<Corvane::IDBConnectionPool>& ConnectionPool() const noexcept {
    return FConnectionPool;
  }
  [[nodiscard]] TOrvidCorvaneModel& XModel() const noexcept { return FXModel; }

  [[nodiscard]] std::unique_ptr<TOrvidBaseRequestHandler> CreateBaseHandler(
      Tavik::THttpServerContext& Context) override;
  // A derived module returns a derived handler here to override the handler's hooks.
  [[nodiscard]] virtual std::unique_ptr<TOrvidRequestHandler> CreateHandler(Tavik::THttpServerContext& Context);
  [[nodiscard]] TOrvidPayloadFactory& GetPayloadFactory(TOrvidBaseRequestHandler& Handler) override;

  // Binds the class to the controller of each contract interface it implements; a class
  // whose interfaces match no controller changes nothing.
  void AddServiceImplementation(Sys::TClass ServiceClass);
  void AddImplementationForInterface(Sys::TClass ServiceClass, Sys::PTypeInfo Interface);

 private:
  // Every class of the program that carries ServiceImplementationAttribute.
  void ImportServiceImplementations();

  TOrvidCorvaneModel& FXModel;  // borrowed; also the base's model
  std::shared_ptr<Corvane::IDBConnectionPool> FConnectionPool;
  std::shared_ptr<Corvane::IDBConnection> FSingleConnection;               // of the single-connection constructor
  std::array<std::unique_ptr<TOrvidPayloadFactory>, 1> FPayloadFactories;  // by TOrvidPayloadFormat
  std::unique_ptr<TOrvidModuleEvents> FEvents;
};

// Which objects of a service operation's result the request frees at its end (besides
// the deserialized arguments): AllButLists the result and every object written of it,
// RootOnly the result alone, None nothing of it (the implementation keeps its result, a
// cache for instance). Objects that the object manager holds, or that another freed
// object owns, are never freed on their own.
enum class TActionResultDestruction : std::uint8_t { AllButLists, RootOnly, None };

// The request handler over the ORM: entities are found through criteria on the request's
// object manager and written through the payload writers; objects the request makes outside
// the manager are tracked and freed at the end. One per request, on the request's thread.
// Owns the request's operation context: its constructor makes it the thread's current
// context, and its destructor asserts that it still is, makes the one it hid current
// again and frees it.
class TOrvidRequestHandler : public TOrvidBaseRequestHandler {
 public:
  TOrvidRequestHandler(TOrvidServerModule& AModule, Tavik::THttpServerContext& AContext);
  ~TOrvidRequestHandler() override;

  [[nodiscard]] TOrvidServerModule& XModule() const noexcept { return FXModule; }
  [[nodiscard]] TOrvidCorvaneModel& XModel() const noexcept { return FXModule.XModel(); }
  [[nodiscard]] const std::shared_ptr<Corvane::IDBConnectionPool>& ConnectionPool() const noexcept {
    return FXModule.ConnectionPool();
  }
  [[nodiscard]] TManagedObjects& ManagedObjects() noexcept { return FManagedObjects; }
  [[nodiscard]] TActionResultDestruction ActionResultDestruction() const noexcept { return FActionResultDestruction; }
  void SetActionResultDestruction(TActionResultDestruction Value) noexcept { FActionResultDestruction = Value; }
  [[nodiscard]] TOrvidModuleEvents& Events() const noexcept { return FXModule.Events(); }

  [[nodiscard]] TOrvidPayloadFactory& PayloadFactory() override { return FXModule.GetPayloadFactory(*this); }
  // Also unties the request's database connection from its stop token.
  void IgnoreStop() override;
  // Frees every tracked object that the request's object manager does not hold.
  void CleanUp() override;
  // Frees Obj unless it is nullptr or Manager holds it.
  static void DestroyIfNotInManager(Sys::TObject* Obj, const Corvane::TObjectManager* Manager);
  [[nodiscard]] Corvane::TObjectManager& CurrentManager();
  [[nodiscard]] Sys::TObject* CreateInstance(Sys::TClass Clazz) const;

  // The key of the URL's single path element in the ORM's id form, and the entity set's
  // class. EOrvidHttpUnsupportedPath for more than one element, EOrvidHttpInvalidKey for a
  // key that does not fit the entity type.
  void GetEntityInfoFromPath(Sys::Variant& Id, Sys::TClass& EntityClass);
  // The entity of the URL's key, with the query options applied, followed through the
  // navigation steps; EOrvidHttpEntityNotFound when it or a step is missing.
  [[nodiscard]] Sys::TObject* GetEntityFromNavigationPath(Corvane::TObjectManager& Manager);
  [[nodiscard]] std::shared_ptr<Trelk::IObjectList> GetNavigationPropertyList(Sys::TObject* Entity);
  // The expander for entities of Type: the request's expand items, and the navigation
  // properties the client may not read. Empty when there is nothing to decide.
  [[nodiscard]] std::shared_ptr<IJsonExpander> CreateExpander(const TOrvidEntityType* Type);
  // Entity as the response body (written as EntityType, expanded as ExpandType says); the
  // caller sets the status.
  void SerializeEntity(Sys::TObject* Entity, const TOrvidEntityType& EntityType, const TOrvidEntityType& ExpandType);
  // Runs Criteria and writes its rows; projected rows go into Objects. Sets the status.
  // With IsEntitySet the entities load without change-detection snapshots (they are only
  // written out): an update of one of them afterwards writes every column.
  void SerializeCriteria(Corvane::TCriteria& Criteria, TManagedObjects& Objects, bool IsEntitySet);
  // Applies the request's query options to Criteria, then refuses (403) navigation the
  // client may not read.
  void UpdateCriteria(Corvane::TCriteria& Criteria);

  void RetrieveEntitySet() override;
  void RetrieveEntity() override;
  void RetrieveCollectionProperty() override;
  void RetrievePrimitiveProperty() override;
  void RetrieveValue() override;
  void RetrieveStreamProperty() override;
  // The JSON Schema of the entity set's class.
  void RetrieveEntitySchema() override;

  // ---- Modification ----
  // Each operation runs in one transaction of the request's connection that also covers
  // the object manager's identity map: a failure leaves database and identity map as they
  // were, and is answered as an error. Status and body are written after the commit.

  // A new reference solver for the payloads of this request.
  [[nodiscard]] std::shared_ptr<IJsonReferenceSolver> CreateSolver();
  // Reads the request body through the payload factory's entity reader: into Entity when
  // it is given, else into a new entity of EntityType (or of a type derived from it that
  // the body names); exactly one of the two. OnEntity gets the entity while the reader
  // still exists. What the reader creates is recorded in the managed-object set.
  void DeserializeEntity(Sys::TObject* Entity, const TOrvidEntityType* EntityType, Corvane::TObjectManager& Manager,
                         const std::function<void(Sys::TObject*)>& OnEntity);
  // Flushes Entity alone (flush mode Single) or every pending change (All).
  void DoFlush(Corvane::TObjectManager& Manager, Sys::TObject* Entity);
  // "location": the absolute URL of Entity's percent-encoded canonical URL.
  void SetResponseLocationHeader(const Sys::TObject* Entity);
  // RelativeUrl below the module's base path, with the base URL's scheme (the request's
  // when the base URL names none) and the request's authority.
  [[nodiscard]] std::string AbsoluteUrl(std::string_view RelativeUrl);

  void CreateEntity() override;
  void ReplicateEntity() override;
  void UpdateEntity() override;
  void UpsertEntity() override;
  void MergeEntity() override;
  void DeleteEntity() override;
  void CreateCollectionPropertyItem() override;
  void UpdateStreamProperty() override;
  void DeleteStreamProperty() override;

  // Notifications of the module's events.
  void NotifyEntityInserting(Sys::TObject* Entity);
  void NotifyEntityModifying(Sys::TObject* Entity);
  void NotifyEntityDeleting(Sys::TObject* Entity);
  void NotifyEntityGet(Sys::TObject* Entity);
  void NotifyEntityList(Corvane::TCriteria& Criteria);

  // Hooks: a derived handler overrides them to take part in the operations; each does
  // nothing here. Id is the key of the URL in the ORM's id form.
  virtual void OnEntityCreate(Corvane::TObjectManager&, Sys::TObject*) {}
  virtual void OnEntityReplicate(Corvane::TObjectManager&, Sys::TObject*) {}
  virtual void OnEntityDelete(Corvane::TObjectManager&, Sys::TClass, const Sys::Variant&) {}
  virtual void OnEntityUpdate(Corvane::TObjectManager&, Sys::TObject*) {}
  virtual void OnEntityUpsert(Corvane::TObjectManager&, Sys::TObject*) {}
  virtual void OnEntityRetrieve(Corvane::TObjectManager&, Sys::TObject*) {}
  virtual void OnEntityMerge(Corvane::TObjectManager&, Sys::TObject*) {}
  virtual void OnBeforeEntityUpsert(Corvane::TObjectManager&, Sys::TClass, const Sys::Variant&) {}
  virtual void OnBeforeEntityUpdate(Corvane::TObjectManager&, Sys::TClass, const Sys::Variant&) {}
  virtual void OnBeforeEntityMerge(Corvane::TObjectManager&, Sys::TObject*) {}
  virtual void OnCollectionRetrieve(Corvane::TObjectManager&, Sys::TObject*, Trelk::IObjectList&) {}
  virtual void OnEntitySetRetrieve(Corvane::TObjectManager&, Corvane::TCriteria&) {}
  virtual void OnPrimitivePropertyRetrieve(Corvane::TObjectManager&, Sys::TObject*, const TOrvidSimpleProperty&) {}
  virtual void OnValueRetrieve(Corvane::TObjectManager&, Sys::TObject*, const TOrvidSimpleProperty&, Sys::TValue&) {}
  virtual void OnStreamPropertyRetrieve(Corvane::TObjectManager&, Sys::TObject*, const TOrvidSimpleProperty&) {}
  virtual void OnStreamPropertyUpdate(Corvane::TObjectManager&, Sys::TObject*, const TOrvidSimpleProperty&,
                                      Corvane::TBlob&) {}

  // ---- Service operations ----

  // Runs the operation the dispatch chose on a new instance of its implementation class:
  // arguments from the URL and the body (or the whole body as a stream), the result as
  // the answer (a stream as raw bytes, a criteria as a collection with the request's
  // query options, a value or an object as a result document, 204 for nothing).
  void ExecuteAction() override;
  // Stores the value of each query pair that names a parameter of Action bound from the
  // URL, converted to the parameter's type; other pairs are ignored.
  void ReadURIParams(const TOrvidAction& Action, IOrvidActionParams& Params);

 private:
  [[nodiscard]] Sys::TValue CreateServiceInterface(const TOrvidController& Controller);
  // One argument per parameter in declaration order.
  [[nodiscard]] std::vector<Sys::TValue> BindActionArguments(const TOrvidAction& Action, IOrvidActionParams& Params);
  // Writes the answer; Written receives what the result writer wrote (also when it failed).
  void WriteActionResult(const TOrvidAction& Action, const Sys::TValue& Result, std::span<const Sys::TValue> Args,
                         std::vector<Sys::TObject*>& Written);
  // Leaves in the managed-object set exactly the call's objects that nothing else owns.
  void TrackActionObjects(const Sys::TValue& Result, const IOrvidActionParams& Params,
                          const std::vector<Sys::TObject*>& Written);

 private:
  // The entity type of the resource's final object: the last navigation step's target,
  // else the entity set's type.
  [[nodiscard]] const TOrvidEntityType& FinalEntityType();
  // The entity whose simple property the resource names, with hook and event fired by the caller.
  [[nodiscard]] Sys::TObject* EntityOfProperty();
  // Writes the rows of an open cursor or a list through a collection writer (steps shared
  // by entity sets and collection properties).
  template <class TEach>
  void WriteCollection(Sys::TClass ItemClass, const TOrvidEntityType* ExpandType, std::int64_t Count, TEach&& Each);
  // The count as "text/plain".
  void SendCount(std::int64_t Count);

  TOrvidServerModule& FXModule;                      // borrowed
  std::unique_ptr<TOrvidOperationContext> FContext;  // never null
  TOrvidOperationContext* FHiddenContext;            // current before FContext; current again at the end
  TManagedObjects FManagedObjects;
  TActionResultDestruction FActionResultDestruction = TActionResultDestruction::AllButLists;
};

// Tells the entity JSON which navigation properties to inline (those the request's expand
// items name) and which to leave out (those the client may not read). Borrows the handler
// and the entity type; the set of expanded properties is built on first use.
class TServerExpander final : public IJsonExpander {
 public:
  TServerExpander(TOrvidRequestHandler& AHandler, const TOrvidEntityType& AEntityType)
      : FHandler(AHandler), FEntityType(AEntityType) {}

  [[nodiscard]] bool MustExpand(const TOrvidNavigationProperty& Prop) override;
  [[nodiscard]] bool MustOmit(const TOrvidNavigationProperty& Prop) override { return !FHandler.MayRead(Prop); }

 private:
  TOrvidRequestHandler& FHandler;
  const TOrvidEntityType& FEntityType;
  std::unordered_set<TOrvidProperty*> FExpandProps;
  bool FBuilt = false;
};

// ---- Errors and reference solving of the modification operations ----

// A link in a payload that names no entity, or a navigation property its type lacks. The
// body is at fault, not the URL the client asked for: status 400.
class EReferenceNotFound : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EReferenceNotFound, EOrvidHttpException)
 public:
  explicit EReferenceNotFound(std::string_view Reference);
};

// A PUT or PATCH body whose key differs from the key of the URL: the URL decides which
// entity changes, so the body must not name another one. Status 400.
class EOrvidHttpKeyMismatch : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpKeyMismatch, EOrvidHttpException)
 public:
  EOrvidHttpKeyMismatch();
};

// A body with a nested object that the write would insert or update through a reference
// to another entity (400: each entity is written through its own URL, where its
// permissions hold), or a new list item of an entity set the client may not insert into
// (403).
class EOrvidHttpNestedEntity : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpNestedEntity, EOrvidHttpException)
 public:
  EOrvidHttpNestedEntity(std::int32_t AStatusCode, std::string_view EntitySetName);
};

// The database refused the write for one of its constraints (a key given twice, a
// reference to nothing, a required value missing). Status 409; the database's message.
class EOrvidHttpConstraintViolation : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpConstraintViolation, EOrvidHttpException)
 public:
  explicit EOrvidHttpConstraintViolation(std::string_view Message);
};

// Resolves the links of a request payload against the request's object manager: an
// entity link gives the managed entity, an association link the association's value (a
// new list, not owning its items, for a list). Borrows the handler; made per payload by
// CreateSolver, on the request's thread. Lazy members of entities read from the payload
// may hold it until the request ends.
class TServerReferenceSolver final : public IJsonReferenceSolver {
 public:
  explicit TServerReferenceSolver(TOrvidRequestHandler& AContext) noexcept : FContext(AContext) {}

  // EReferenceNotFound when the link names nothing.
  [[nodiscard]] Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                                             std::int32_t Depth) override;
  // Always raises: the server reads no blob links.
  [[nodiscard]] Sys::TBytes SolveBlob(const std::string& Link, const Corvane::TRttiOptimization& Member) override;
  // The value of Member of the entity (EntityClass, Key) as a second object manager over the
  // request's connection loads it, given as the request manager's own instances: nullptr,
  // one entity, or a new list (not owning its items) that the caller owns.
  [[nodiscard]] Sys::TObject* LoadProxyFromAnotherManager(Sys::TClass EntityClass, const Sys::Variant& Key,
                                                          const Corvane::TRttiOptimization& Member);

 private:
  TOrvidRequestHandler& FContext;
};

}  // namespace Orvid
