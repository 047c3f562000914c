/*
 * Loads and writes mapped entities over one connection and tracks them in an identity map, with a
 * snapshot of column values per entity. A read goes through a new selecter; a write compares the
 * current values with the snapshot, sends the differences table by table and raises events around
 * them. Public writes run in a write scope, which records inserts, snapshot changes and deletions
 * in a journal so that a failure can restore the entities as well as the rows. Transactions begun
 * through the manager remember a position in the same journal. Lazy references, lists and blobs
 * hold controllers that call back into the manager and first check a token telling whether it
 * still lives.
 */
#include "orm/core/Corvane.ObjectManager.h"

#include <algorithm>
#include <unordered_set>

#include "orm/core/Corvane.Commands.Performers.h"
#include "orm/core/Corvane.Id.Generators.h"
#include "orm/criteria/Corvane.Commands.Selecter.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "orm/foundation/Corvane.Global.Utils.h"
#include "orm/foundation/Corvane.Types.Exceptions.h"
#include "orm/foundation/Corvane.Types.MasterObjectValue.h"
#include "orm/sql/Corvane.Sql.Register.h"

namespace Corvane {

namespace {

// Fires the SQL-executing event of the manager's explorer for every statement.
class TSQLExecutingNotifier final : public ICommandExecutionListener {
 public:
  explicit TSQLExecutingNotifier(TObjectManager& AManager) : FManager(&AManager) {}
  void ExecutingCommand(const std::string& SQL, const TDBParams& Params) override {
    // The listener check comes first, so that a statement costs nothing extra when nobody listens.
    // The arguments point at the caller's Params, so they hold for the duration of the event and
    // no longer.
    auto& Event = FManager->Explorer().Events().OnSQLExecuting();
    if (!Event.HasListeners()) return;
    TSQLExecutingArgs Args(FManager, SQL, &Params);
    for (const auto& Listener : Event.Listeners()) (*Listener)(Args);
  }

 private:
  TObjectManager* FManager;
};

// Tells who asks about an unloaded association which class, member and key it stands for. List
// controllers use it too, despite its name, so the proxy type is derived from the association and
// the key may be a master's id.
class TSingleProxyInfo final : public IProxyInfo {
 public:
  TSingleProxyInfo(const TAssociation& A, Sys::Variant AKey) : FAssociation(&A), FKey(std::move(AKey)) {}
  [[nodiscard]] TProxyType ProxyType() const override {
    return FAssociation->IsManyValued() ? TProxyType::List : TProxyType::Single;
  }
  [[nodiscard]] std::string ClassName() const override {
    // The class named here is the one that declares the member, which for an inherited member is
    // an ancestor of the entity's class. An association without a member gives an empty name.
    const TRttiOptimization* M = FAssociation->Optimization();
    return M != nullptr ? M->DeclaringClass()->Name() : std::string();
  }
  [[nodiscard]] std::string MemberName() const override { return FAssociation->MemberName(); }
  [[nodiscard]] Sys::Variant Key() const override { return FKey; }

 private:
  const TAssociation* FAssociation;
  Sys::Variant FKey;  // the target's id
};

// A controller that loads through the object manager while the manager lives.
class TManagerProxyController : public IProxyControllerEx {
 public:
  TManagerProxyController(TObjectManager& AManager, std::weak_ptr<int> AAlive, const TAssociation& A, Sys::Variant AKey)
      : FManager(&AManager),
        FAlive(std::move(AAlive)),
        FAssociation(&A),
        FInfo(std::make_shared<TSingleProxyInfo>(A, std::move(AKey))) {}
  // The token is tested before FManager is touched, because the pointer dangles once the manager
  // is destroyed. FLoaded is set after Load returns: a load that throws leaves the proxy unloaded
  // and can be tried again, while a load that finds no row gives nullptr and still counts as
  // loaded.
  [[nodiscard]] Sys::TObject* LoadProxyValue() final {
    if (FAlive.expired()) throw EObjectManagerNotSet(std::string(FAssociation->TargetClass()->Name()));
    Sys::TObject* Value = Load();
    FLoaded = true;
    return Value;
  }
  [[nodiscard]] std::shared_ptr<IProxyInfo> ProxyInfo() final { return FInfo; }
  void AfterLoad() final {}
  [[nodiscard]] bool IsLoaded() const final { return FLoaded; }

 protected:
  [[nodiscard]] virtual Sys::TObject* Load() = 0;

  TObjectManager* FManager;
  // Observes the manager's life without prolonging it. Code that follows FManager has to test this
  // first.
  std::weak_ptr<int> FAlive;
  const TAssociation* FAssociation;
  std::shared_ptr<TSingleProxyInfo> FInfo;  // key: the target's id, or the master's for a list
  bool FLoaded = false;
};

// Loads the target of a lazy single association through the manager's identity map.
class TSingleProxyController final : public TManagerProxyController {
 public:
  using TManagerProxyController::TManagerProxyController;

 private:
  // Going through Find means that two proxies with the same key give the same object while it is
  // in the identity map, and that no select runs when it is already there.
  [[nodiscard]] Sys::TObject* Load() override { return FManager->Find(FAssociation->TargetClass(), FInfo->Key()); }
};

// Loads the detail list of one master by a second select in the list's mapped order; the
// list it returns is the caller's, its elements are the list's.
class TListProxyController final : public TManagerProxyController {
 public:
  TListProxyController(TObjectManager& AManager, std::weak_ptr<int> AAlive, const TAssociation& A, Sys::Variant AKey,
                       std::int32_t ADepth)
      : TManagerProxyController(AManager, std::move(AAlive), A, std::move(AKey)), FDepth(ADepth) {}

 private:
  // Makes an empty list of the member's class, selects the details into a plain vector and lets
  // FillLoadedList decide which items the list takes. The list stays in a unique_ptr until the
  // end, so an exception from the select or the filling frees it; release then hands it to the
  // caller.
  [[nodiscard]] Sys::TObject* Load() override {
    const TRttiOptimization& Member = *FAssociation->Optimization();
    const Sys::TClass ListClass = Member.GetMemberClass();
    std::unique_ptr<Sys::TObject> List =
        ListClass != nullptr ? FManager->Explorer().CreateInstance(ListClass) : nullptr;
    if (!List || ListClass->ListOps() == nullptr)
      throw EOPFInternalError("List member %s cannot be made", Member.GetMemberName());
    std::vector<Sys::TObject*> Items;
    FManager->CreateSelecter(FAssociation->TargetClass())->SelectDetails(Member, FInfo->Key(), Items, FDepth, false);
    FManager->FillLoadedList(List.get(), Items);
    return List.release();
  }

  // Handed on unchanged to SelectDetails when the list is loaded.
  std::int32_t FDepth;
};

class TBlobInfo final : public IBlobInfo {
 public:
  TBlobInfo(const TColumn& C, Sys::Variant AKey) : FColumn(&C), FKey(std::move(AKey)) {}
  [[nodiscard]] std::string ClassName() const override { return FColumn->Optimization()->DeclaringClass()->Name(); }
  [[nodiscard]] std::string MemberName() const override { return FColumn->MemberName(); }
  [[nodiscard]] Sys::Variant Key() const override { return FKey; }

 private:
  const TColumn* FColumn;
  Sys::Variant FKey;
};

// Reads one blob column of one entity by a projection query on its id.
class TBlobController final : public IBlobController {
 public:
  TBlobController(TObjectManager& AManager, std::weak_ptr<int> AAlive, Sys::TObject* AEntity, Sys::TClass AClass,
                  const TColumn& C, Sys::Variant Id)
      : FManager(&AManager),
        FAlive(std::move(AAlive)),
        FEntity(AEntity),
        FClass(AClass),
        FColumn(&C),
        FInfo(std::make_shared<TBlobInfo>(C, std::move(Id))) {}
  // Selects a single column by the owner's id instead of reading the entity again. The value is
  // also kept in FValue, because AfterLoad needs it later. A missing row or a row without values
  // gives Null rather than an error.
  [[nodiscard]] Sys::Variant ReadBlob() override {
    if (FAlive.expired()) throw EBlobObjectManagerNotSet();
    std::unique_ptr<TCriteria> C = FManager->CreateCriteria(FClass);
    // C owns the criteria until the end of this method, so auto-destroy is turned off before
    // UniqueValue runs it.
    C->SetAutoDestroy(false);
    C->Add(std::make_unique<TIdentifierEqExpression>(FInfo->Key()));
    C->SetProjections(TProjections::Prop(FInfo->MemberName()));
    const std::unique_ptr<TCriteriaResult> Row = C->UniqueValue();
    FValue = Row != nullptr && Row->Count() > 0 ? Row->Values(0) : Sys::Null();
    return FValue;
  }
  [[nodiscard]] std::shared_ptr<IBlobInfo> BlobInfo() override { return FInfo; }
  // Has to follow ReadBlob, since it passes on the value read there. BlobRead puts that value into
  // the owner's snapshot in place of the unread marker; without this step the next update would
  // take the freshly read blob for a change and write it back. With the manager gone there is no
  // snapshot to correct.
  void AfterLoad() override {
    if (!FAlive.expired()) FManager->BlobRead(FEntity, *FColumn, FValue);
  }

 private:
  TObjectManager* FManager;
  std::weak_ptr<int> FAlive;
  Sys::TObject* FEntity;  // the owner, which holds the blob
  Sys::TClass FClass;
  const TColumn* FColumn;
  // Carries the value from ReadBlob to AfterLoad.
  Sys::Variant FValue;
  std::shared_ptr<TBlobInfo> FInfo;
};

// A cursor over one select; the criteria stays its caller's.
class TManagerCursor final : public TCriteriaCursor {
 public:
  // The select starts here and not at the first Next, so an error in the query surfaces when the
  // cursor is made. The criteria is borrowed and is asked again for its classes later, so it must
  // outlive the cursor.
  TManagerCursor(std::unique_ptr<TSelecter> ASelecter, TCriteria& ACriteria)
      : FSelecter(std::move(ASelecter)), FCriteria(&ACriteria) {
    FSelecter->SelectBegin(ACriteria);
  }
  [[nodiscard]] bool Next() override { return FSelecter->SelectNext(); }
  [[nodiscard]] Sys::TObject* Fetch() override { return FSelecter->SelectFetch(); }
  [[nodiscard]] Sys::TClass BaseClass() override { return FCriteria->GetClass(); }
  [[nodiscard]] Sys::TClass ResultClass() override { return FCriteria->ResultClass(); }

 private:
  std::unique_ptr<TSelecter> FSelecter;
  TCriteria* FCriteria;  // borrowed
};

// Raises one event. The arguments are built only when somebody listens, and the same object goes
// to the listeners in turn. An exception from a listener passes through to the write that raised
// the event, whose scope then undoes it.
template <class TArgs, class TEventRef, class... A>
void Fire(TEventRef& Event, A&&... Args) {
  if (!Event.HasListeners()) return;
  TArgs EventArgs(std::forward<A>(Args)...);
  for (const auto& Listener : Event.Listeners()) (*Listener)(EventArgs);
}

// The strategy is asked for only when the class takes part in a mapped hierarchy; a class without
// one counts as having a single table.
bool IsJoinedTables(TMappingExplorer& E, Sys::TClass C) {
  return E.HasInheritance(C, true) && E.GetInheritanceStrategy(C) == TInheritanceStrategy::JoinedTables;
}

// The classes whose tables hold a row of an entity of class K, from the root table down.
std::vector<Sys::TClass> TableClasses(TMappingExplorer& E, Sys::TClass K) {
  std::vector<Sys::TClass> Result;
  if (!IsJoinedTables(E, K)) return {K};
  // Walks from K upwards and puts each class in front of the ones before, stopping at the first
  // parent that is not mapped. With C derived from B derived from A, all mapped with joined
  // tables, the result is A, B, C, the order in which rows must be inserted.
  for (Sys::TClass C = K; C != nullptr && E.Contains(C); C = C->Parent()) Result.insert(Result.begin(), C);
  return Result;
}

// Copies the items out, so that callers walk their own vector while cascades and event listeners
// may change the list itself. A null list, or an object that is no list, gives an empty result;
// null elements are passed on and the callers skip them.
std::vector<Sys::TObject*> ListItems(Sys::TObject* List) {
  std::vector<Sys::TObject*> Items;
  if (List == nullptr || List->ClassType()->ListOps() == nullptr) return Items;
  const Sys::TListOps& Ops = *List->ClassType()->ListOps();
  const std::int64_t Count = Ops.Count(List);
  for (std::int64_t I = 0; I < Count; ++I) Items.push_back(Ops.GetItem(List, I).AsObject());
  return Items;
}

}  // namespace

// A manager without a connection can still answer from its identity map and its mapping; whatever
// needs the database raises ENoConnection through RequireConnection.
TObjectManager::TObjectManager(TMappingExplorer& AExplorer) noexcept : FExplorer(&AExplorer) {}

TObjectManager::TObjectManager(std::shared_ptr<IDBConnection> AConnection, TMappingExplorer& AExplorer)
    : FExplorer(&AExplorer), FConnection(std::move(AConnection)) {
  if (!FConnection) throw ENoConnection();
  if (!FConnection->IsConnected()) FConnection->Connect();
  // The generator is chosen by the connection's dialect, so the connection has to be present and
  // checked before this line.
  FSQLGenerator = TSQLGeneratorRegister::GetInstance().GetGenerator(FConnection->SqlDialect());
  FListeners.push_back(std::make_shared<TSQLExecutingNotifier>(*this));
}

// The journal goes first. Its entries may hold elements that their lists also own, and those must
// be let go before the entities and their lists are freed, or they would be freed twice.
TObjectManager::~TObjectManager() {
  DropJournal();
  FIdentities.FreeObjects();
}

void TObjectManager::Clear() {
  DropJournal();
  // Owned entities go last-loaded first; list elements go with their lists.
  FIdentities.Clear();
}

void TObjectManager::DropJournal() noexcept {
  // Nothing of the journal can be undone once its objects are gone.
  for (TJournalEntry& Entry : FJournal) (void)Entry.Owned.release();  // lists own deleted elements
  FJournal.clear();
  // A mark is a position in the journal, which is empty now. If a transaction kept a mark of 7 and
  // three entries were added later, its rollback would find nothing above 7 and undo none of them;
  // with 0 it undoes all three.
  for (TOpenTransaction& Transaction : FTransactions) Transaction.Mark = 0;
}

// Looks at the events raised after a change, not at those raised before it. A write scope opens a
// transaction when one of them has a listener, even where transactions are switched off in the
// configuration.
bool TObjectManager::HasChangeListeners() const noexcept {
  TManagerEvents& Events = FExplorer->Events();
  return Events.OnInserted().HasListeners() || Events.OnUpdated().HasListeners() || Events.OnDeleted().HasListeners() ||
         Events.OnCollectionItemAdded().HasListeners() || Events.OnCollectionItemRemoved().HasListeners();
}

void TObjectManager::RequireConnection() const {
  if (!FConnection) throw ENoConnection();
}

// A transaction of the connection that tells the manager once how it ended, while the
// manager lives.
class TObjectManager::TManagedTransaction final : public IDBTransaction {
 public:
  TManagedTransaction(TObjectManager& AManager, std::shared_ptr<IDBTransaction> AInner, std::uint64_t AId)
      : FManager(&AManager), FAlive(AManager.FAlive), FInner(std::move(AInner)), FId(AId) {}
  // A transaction dropped without an end counts as rolled back. The inner one is released first,
  // so the rows are back to their old state before the manager restores its entities to match.
  ~TManagedTransaction() override {
    if (!FOpen) return;
    FInner.reset();  // dropped open: rolls back
    Ended(false);
  }
  void Commit() override { End(true); }
  void Rollback() override { End(false); }

 private:
  void End(bool Commit) {
    // Clearing the flag before the call means that the destructor does not report a second end,
    // whatever happens below. A second Commit or Rollback still reaches the inner transaction, but
    // the manager is not told again.
    const bool First = std::exchange(FOpen, false);
    try {
      Commit ? FInner->Commit() : FInner->Rollback();  // ending twice raises here
    } catch (...) {
      if (First) Ended(false);  // a failed commit leaves nothing committed to keep
      throw;
    }
    if (First) Ended(Commit);
  }
  void Ended(bool Committed) noexcept {
    if (!FAlive.expired()) FManager->TransactionEnded(FId, Committed);
  }

  TObjectManager* FManager;
  std::weak_ptr<int> FAlive;
  std::shared_ptr<IDBTransaction> FInner;
  // Identifies this transaction among the manager's open ones. An id is used instead of a position
  // because ending an outer transaction removes the inner ones from that list.
  std::uint64_t FId;
  bool FOpen = true;
};

// The connection's transaction is begun before anything is recorded, so a failure there leaves no
// trace in the manager. The current journal length becomes the mark: entries from that position on
// belong to this transaction.
std::shared_ptr<IDBTransaction> TObjectManager::BeginTransaction() {
  RequireConnection();
  std::shared_ptr<IDBTransaction> Inner = FConnection->BeginTransaction();
  const std::uint64_t Id = ++FTransactionCount;
  FTransactions.push_back({Id, FJournal.size()});
  return std::make_shared<TManagedTransaction>(*this, std::move(Inner), Id);
}

void TObjectManager::TransactionEnded(std::uint64_t Id, bool Committed) noexcept {
  const auto Found =
      std::find_if(FTransactions.begin(), FTransactions.end(), [Id](const TOpenTransaction& T) { return T.Id == Id; });
  // Not found means that an enclosing transaction ended earlier and took this one with it, or that
  // Id was reported before. With transactions 1 (mark 0) and 2 (mark 3) open, ending 1 erases
  // both, so the later end of 2 stops here; ending 2 first leaves 1 in place.
  if (Found == FTransactions.end()) return;
  const std::size_t Mark = Found->Mark;
  FTransactions.erase(Found, FTransactions.end());  // those begun inside it ended with it
  if (!Committed)
    Undo(Mark);
  else if (FTransactions.empty())
    Settle(Mark);  // an enclosing transaction keeps the entries for its own rollback
}

// ---------------------------------------------------------------------------------------
// The journal.

// One public write: a transaction of its own (a savepoint inside an open one, also inside
// the write that called this one through an event), and its part of the journal undone
// when it does not reach Commit. The outermost write settles the journal.
class TObjectManager::TWriteScope {
 public:
  // The depth is raised as the last step. A constructor that throws has no destructor run, so
  // raising it earlier would leave the count too high after a failed begin, and no later write
  // would count as the outermost one.
  explicit TWriteScope(TObjectManager& AManager) : FManager(AManager), FMark(AManager.FJournal.size()) {
    FManager.RequireConnection();
    // With neither condition met the statements run without a transaction of the scope's own. A
    // failure then still restores the entities in memory, but rows already written are left to
    // whatever transaction encloses them.
    if (TGlobalConfigs::GetInstance().UseTransactionsInManager() || FManager.HasChangeListeners())
      FTransaction = FManager.FConnection->BeginTransaction();
    ++FManager.FWriteDepth;
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;
  // A committed inner write leaves its journal entries alone, since the write around it may still
  // fail and must be able to undo them. A write that did not commit rolls back its rows first and
  // then its entities. Exceptions from the rollback are swallowed, because this often runs while
  // another exception is on its way.
  ~TWriteScope() {
    --FManager.FWriteDepth;
    if (FCommitted) {
      if (FManager.FWriteDepth == 0) FManager.Settle(FMark);
      return;
    }
    if (FTransaction) {
      try {
        FTransaction->Rollback();
      } catch (...) {  // ended by a failed commit, or the connection is gone
      }
    }
    FManager.Undo(FMark);
  }
  // The write went well: its transaction commits (a failure here still undoes it).
  void Commit() {
    // The flag is set after the database has committed. If the commit throws, the flag stays false
    // and the destructor undoes the entities as for a write that failed earlier.
    if (FTransaction) FTransaction->Commit();
    FCommitted = true;
  }

 private:
  TObjectManager& FManager;
  std::size_t FMark;  // journal length when the write began
  std::shared_ptr<IDBTransaction> FTransaction;
  bool FCommitted = false;
};

// Takes the entries newest first, because later ones build on earlier ones: an entity inserted and
// then updated must get its first snapshot back before it is detached. Each entry is taken off the
// journal before it is handled, so one that throws is dropped and the loop still ends.
void TObjectManager::Undo(std::size_t Mark) noexcept {
  while (FJournal.size() > Mark) {
    TJournalEntry Entry = std::move(FJournal.back());
    FJournal.pop_back();
    try {
      switch (Entry.Kind) {
        case TJournalEntry::TKind::Inserted:
          (void)Detach(Entry.Object).release();  // the caller's again
          // These are the id members as they were before the insert. Restoring them lets the
          // caller save the same object again as a new one instead of it carrying an id that no
          // row has.
          for (const auto& [Member, Value] : Entry.IdValues) Member->SetValue(Entry.Object, Value);
          break;
        case TJournalEntry::TKind::Snapshot:
          // Without an entry the entity has left the map in the meantime, and there is no snapshot
          // to restore.
          if (TEntry* Found = EntryOf(Entry.Object)) Found->Snapshot = std::move(Entry.Snapshot);
          break;
        case TJournalEntry::TKind::Deleted:
          // For an owned entity the map and this journal entry hold the same pointer for a moment.
          // The release right after resolves that, and the catch block does the same if attaching
          // throws. The snapshot follows as a separate step because attaching does not bring one.
          Attach(Entry.Object, Entry.Owned != nullptr);
          (void)Entry.Owned.release();  // the map's again
          if (TEntry* Found = EntryOf(Entry.Object)) Found->Snapshot = std::move(Entry.Snapshot);
          break;
      }
    } catch (...) {
      // An entity that cannot be keyed again stays out of the map.
      (void)Entry.Owned.release();
    }
  }
}

void TObjectManager::Settle(std::size_t Mark) noexcept {
  // The journal may have become shorter than Mark while the write ran, for instance when a
  // listener cleared the manager. Without this limit the iterator arithmetic below would start
  // past the end.
  Mark = std::min(Mark, FJournal.size());
  // The elements deleted from lists belong to their lists now.
  for (std::size_t I = Mark; I < FJournal.size(); ++I) (void)FJournal[I].Owned.release();
  // With no managed transaction open, nothing can be rolled back any more and everything from Mark
  // on is dropped.
  if (FTransactions.empty()) {
    FJournal.resize(Mark);
    return;
  }
  // Inserts and snapshots stay for the rollback of the open transaction. Deletions are dropped,
  // because a deleted element now belongs to its list, which may free it at a time the manager
  // does not see; a later rollback therefore does not put such elements back into the map.
  const auto Deleted = [](const TJournalEntry& E) { return E.Kind == TJournalEntry::TKind::Deleted; };
  FJournal.erase(std::remove_if(FJournal.begin() + static_cast<std::ptrdiff_t>(Mark), FJournal.end(), Deleted),
                 FJournal.end());
}

// To be called before the objects are freed, as Undo follows the object pointers of its entries.
// It searches the whole journal, not just the part of the current write.
void TObjectManager::Forget(const std::vector<Sys::TObject*>& Objects) noexcept {
  const auto Freed = [&](const TJournalEntry& E) {
    return std::find(Objects.begin(), Objects.end(), E.Object) != Objects.end();
  };
  // Ownership is let go before the entries are erased; otherwise erasing an entry would free the
  // object that the caller or a list is about to free.
  for (TJournalEntry& E : FJournal)
    if (Freed(E)) (void)E.Owned.release();
  FJournal.erase(std::remove_if(FJournal.begin(), FJournal.end(), Freed), FJournal.end());
}

// Takes an entity out of the map while its deletion can still be undone. The entry is added first,
// without ownership, and receives it from Detach afterwards: if adding it fails, the entity is
// still in the map as before. The snapshot is copied because detaching removes the map entry that
// holds it.
void TObjectManager::DetachDeleted(Sys::TObject* Entity) {
  TEntry* Entry = EntryOf(Entity);
  if (Entry == nullptr) return;
  TJournalEntry Deleted{TJournalEntry::TKind::Deleted, Entity, Entry->Snapshot, {}, nullptr};
  FJournal.push_back(std::move(Deleted));
  FJournal.back().Owned = Detach(Entity);
}

// Statements are shared by their exact SQL text, so the same statement with other parameters is
// reused, while text that differs in a single blank gets one of its own.
std::shared_ptr<IDBStatement> TObjectManager::PreparedStatement(const std::string& SQL) {
  auto& Slot = FStatements[SQL];
  if (!Slot) {
    Slot = FConnection->CreateStatement();
    Slot->SetSqlText(SQL);
  }
  return Slot;
}

// Makes a new selecter per call, so a select begun while another is still being read, such as a
// lazy load inside a loop over a cursor, does not disturb it. Passing FListeners on is what makes
// its statements raise the SQL-executing event.
std::unique_ptr<TSelecter> TObjectManager::CreateSelecter(Sys::TClass Clazz) {
  RequireConnection();
  auto S = std::make_unique<TSelecter>();
  S->SetConnection(FConnection);
  S->SetSQLGenerator(FSQLGenerator);
  S->SetExplorer(FExplorer);
  S->SetEntityManager(this);
  S->AddExecutionListeners(FListeners);
  S->SetClass(Clazz);
  return S;
}

// One setup for inserters, updaters and deleters: a performer gets the same connection, generator,
// explorer and listeners as the selecters before it is told its class.
template <class P>
static std::unique_ptr<P> MakePerformer(TObjectManager& M, const std::shared_ptr<IDBConnection>& Connection,
                                        const std::shared_ptr<ISQLGenerator>& Generator,
                                        const TCommandExecutionListeners& Listeners, Sys::TClass Clazz) {
  auto Performer = std::make_unique<P>();
  Performer->SetConnection(Connection);
  Performer->SetSQLGenerator(Generator);
  Performer->SetExplorer(&M.Explorer());
  Performer->SetEntityManager(&M);
  Performer->AddExecutionListeners(Listeners);
  Performer->SetClass(Clazz);
  return Performer;
}

// ---------------------------------------------------------------------------------------
// Criteria.

std::unique_ptr<TCriteria> TObjectManager::CreateCriteria(Sys::TClass Clazz) {
  return std::make_unique<TCriteria>(Clazz, this);
}

// Appends to Results and does not clear it. A criteria below the root is accepted, but the root is
// what runs.
void TObjectManager::List(TCriteria& Criteria, std::vector<Sys::TObject*>& Results) {
  TCriteria& Root = Criteria.GetRoot();
  std::unique_ptr<TSelecter> S = CreateSelecter(Root.GetClass());
  S->SelectBegin(Root);
  // Duplicates arise when a join repeats an entity: rows that give A, B, A are listed as A, B.
  // With a projection the rows are results in their own right, so equal ones are kept.
  const bool Unique = Root.RemoveDuplicatedEntities() && !Root.HasProjection();
  std::unordered_set<const Sys::TObject*> Listed;  // by this call, when each is listed once
  while (S->SelectNext()) {
    Sys::TObject* Object = S->SelectFetch();
    if (Unique && !Listed.insert(Object).second) continue;
    Results.push_back(Object);
  }
}

std::shared_ptr<ICriteriaCursor> TObjectManager::Open(TCriteria& Criteria, bool) {
  TCriteria& Root = Criteria.GetRoot();
  return std::make_shared<TManagerCursor>(CreateSelecter(Root.GetClass()), Root);
}

// ---------------------------------------------------------------------------------------
// Identity map.

TObjectManager::TClassFacts& TObjectManager::Facts(Sys::TClass Clazz) const {
  // Loading many rows asks for the same class again and again, so the last answer is kept beside
  // the map. The remembered pointer stays good when the map grows, since the facts are held by
  // unique_ptr and do not move.
  if (FLastFacts.first == Clazz) return *FLastFacts.second;
  auto& Slot = FClassFacts[Clazz];
  if (!Slot) {
    Slot = std::make_unique<TClassFacts>();
    Slot->Columns = FExplorer->GetColumns(Clazz, true, false);
    // Becomes the topmost mapped ancestor. The walk does not stop at an unmapped class: with A and
    // C mapped and B between them not, C gets A. Entities of one hierarchy share this class as the
    // first part of their identity, so a base class and its subclasses are looked up in the same
    // place.
    Slot->Hierarchy = Clazz;
    for (Sys::TClass P = Clazz->Parent(); P != nullptr; P = P->Parent())
      if (FExplorer->Contains(P)) Slot->Hierarchy = P;
  }
  FLastFacts = {Clazz, Slot.get()};
  return *Slot;
}

bool TObjectManager::JoinedTables(Sys::TClass Clazz) {
  auto& Slot = Facts(Clazz).JoinedTables;
  if (!Slot) Slot = IsJoinedTables(*FExplorer, Clazz);
  return *Slot;
}

const std::vector<Sys::TClass>& TObjectManager::TableClasses(Sys::TClass Clazz) {
  auto& Slot = Facts(Clazz).TableClasses;
  // The qualified name is needed: inside this class the plain one means this method and not the
  // function that works out the list.
  if (!Slot) Slot = Corvane::TableClasses(*FExplorer, Clazz);
  return *Slot;
}

// Keeps two separate answers per class, with and without lists. The returned reference is to the
// cached vector, so callers must not expect a list of their own.
const std::vector<const TAssociation*>& TObjectManager::Associations(Sys::TClass Clazz, bool IncludeManyValued) {
  TClassFacts& Class = Facts(Clazz);
  auto& Slot = IncludeManyValued ? Class.Associations : Class.Singles;
  if (!Slot) Slot = FExplorer->GetAssociations(Clazz, true, IncludeManyValued);
  return *Slot;
}

// Inserters are kept per class because saving many entities repeats the same insert; updaters and
// deleters are made for each use instead.
TInserter& TObjectManager::InserterFor(Sys::TClass Clazz) {
  auto& Slot = FInserters[Clazz];
  if (!Slot) Slot = MakePerformer<TInserter>(*this, FConnection, FSQLGenerator, FListeners, Clazz);
  return *Slot;
}

// Pairs values with columns by position, so Values must be in the order of the class's cached
// columns, as CurrentValues and the snapshot layout deliver them. A shorter list leaves the
// remaining columns out of the result.
TColumnValues TObjectManager::ToColumnValues(Sys::TClass Clazz, const std::vector<Sys::Variant>& Values) const {
  TColumnValues Result;
  const std::vector<const TColumn*>& Columns = Facts(Clazz).Columns;
  for (std::size_t I = 0; I < Columns.size() && I < Values.size(); ++I) Result[Columns[I]->Name()] = Values[I];
  return Result;
}

Sys::TObject* TObjectManager::FindCached(Sys::TClass Clazz, const Sys::Variant& Id) const {
  const TEntry* Found = FindEntry(Clazz, TIdKey::Of(Id));
  return Found != nullptr ? Found->Object : nullptr;
}

TIdentityEntry* TObjectManager::FindEntry(Sys::TClass Clazz, const TIdKey& Key) const {
  TEntry* Found = FIdentities.Find(Facts(Clazz).Hierarchy, Key);
  // The lookup uses the root of the hierarchy, so it can find a sibling. If the map holds a Cat
  // with id 5 and a Dog with id 5 is asked for, this gives nullptr rather than an object of the
  // wrong class.
  if (Found == nullptr || !Found->Object->ClassType()->InheritsFrom(Clazz)) return nullptr;
  return Found;
}

TIdKey TObjectManager::IdKeyOf(const Sys::TObject* Entity, TClassFacts& Class) const {
  // IntegerId has three states: not looked at yet, looked at and unsuitable (a null member), or
  // the member to read. The examination thus happens once per class, on the first entity that
  // comes along.
  if (!Class.IntegerId) {
    const TMetaId* Id = FExplorer->GetId(Entity->ClassType());
    const TRttiOptimization* Member =
        Id != nullptr && Id->IdMembers.size() == 1 ? Id->IdMembers.front().get() : nullptr;
    const std::int64_t Probe = 0;  // wide enough for every kind DirectInteger reads
    // Reading the probe tells whether the member's kind is one DirectInteger can read, without
    // touching the entity. A composite id or one of another type gives no member and takes the
    // general way at the end.
    const bool Integer = Member != nullptr && TRttiOptimization::DirectInteger(&Probe, Member->GetDirectKind());
    if (Integer) Class.IntegerIdOffset = Member->FieldOffset(Entity);
    Class.IntegerId = Integer ? Member : nullptr;
  }
  // The fast way reads the integer straight from the object at the remembered offset. That offset
  // belongs to one most-derived class, so Class must be the facts of the entity's own class and
  // not of an ancestor.
  if (const TRttiOptimization* Member = *Class.IntegerId)
    return TIdKey::OfInteger(*TRttiOptimization::DirectInteger(
        TRttiOptimization::FieldAt(Entity, Class.IntegerIdOffset), Member->GetDirectKind()));
  return TIdKey::Of(FExplorer->GetIdValue(Entity));
}

bool TObjectManager::IsAttached(const Sys::TObject* Entity) const { return EntryOf(Entity) != nullptr; }

// The entity must have its id by now, since the id is the key under which it is stored.
void TObjectManager::Attach(Sys::TObject* Entity, bool Owned) {
  if (EntryOf(Entity) != nullptr) return;  // attached already: stays as it is
  TClassFacts& Class = Facts(Entity->ClassType());
  TEntry& Entry = FIdentities.Add(Entity, Class.Hierarchy, IdKeyOf(Entity, Class));
  // Ownership is taken as the last step. If building the key or adding the entry throws, the
  // entity still belongs to the caller.
  Entry.Owned.reset(Owned ? Entity : nullptr);
}

// For freshly loaded entities: unlike Attach it does not look for an existing entry, which is left
// to the caller. Clazz must be the exact class of the entity, because the id is read at an offset
// kept for that class. Until the entry exists the parameter owns the entity and frees it on
// failure.
TIdentityEntry& TObjectManager::AttachLoaded(std::unique_ptr<Sys::TObject> Entity, Sys::TClass Clazz) {
  TClassFacts& Class = Facts(Clazz);
  TEntry& Entry = FIdentities.Add(Entity.get(), Class.Hierarchy, IdKeyOf(Entity.get(), Class));
  Entry.Owned = std::move(Entity);
  return Entry;
}

bool TObjectManager::OwnsEntity(const Sys::TObject* Entity) const {
  const TEntry* Entry = EntryOf(Entity);
  return Entry != nullptr && Entry->Owned != nullptr;
}

// The entity stays in the map and goes on being tracked; merely the duty to free it passes to
// someone else, such as the list that holds it.
void TObjectManager::Disown(Sys::TObject* Entity) {
  if (TEntry* Entry = EntryOf(Entity)) (void)Entry->Owned.release();
}

void TObjectManager::FillLoadedList(Sys::TObject* List, const std::vector<Sys::TObject*>& Items) {
  const Sys::TListOps* Ops = List->ClassType()->ListOps();
  Sys::Assert(Ops != nullptr, "a list member holds a list class");
  // A list class without an ownership function counts as not owning. Its elements then remain the
  // manager's and must be freed by it.
  const bool Owning = Ops->OwnsObjects != nullptr && Ops->OwnsObjects(List);
  for (Sys::TObject* Item : Items) {
    TEntry* Entry = EntryOf(Item);
    // An entity the manager only tracks belongs to the list that loaded it first: its row
    // moved to this list's master since (another session committed in between), or the
    // select read it twice. That list keeps it, as it was read: a list once handed out
    // never changes behind its holder's back (who may be walking it), and it agrees with
    // the entity's own state, which a later read of its row returns unchanged, as a
    // refresh does not move the elements of lists either. Taking it into this list too
    // would free it twice.
    if (Owning && Entry != nullptr && Entry->Owned == nullptr) continue;
    Ops->Add(List, Sys::TValue::From(Item));
    if (Owning && Entry != nullptr) (void)Entry->Owned.release();  // the list's now; tracked only
  }
}

// Gives the object back as an owner when the map owned it, and nullptr when it was tracked only or
// not attached; in the first case ignoring the result frees the object. That is why callers whose
// object lives on elsewhere release the result at once.
std::unique_ptr<Sys::TObject> TObjectManager::Detach(Sys::TObject* Entity) {
  TEntry* Entry = EntryOf(Entity);
  return Entry != nullptr ? FIdentities.Remove(*Entry) : nullptr;
}

// Reads the wrapped field of a proxy directly and so does not load it. An unloaded reference looks
// the same as an empty one here, which lets cascades pass over it without running a select.
Sys::TObject* TObjectManager::MemberObject(const Sys::TObject* Entity, const TRttiOptimization& Member) {
  Sys::TValue V = Member.GetValue(Entity);
  if (Member.GetIsProxy()) {
    const Sys::TRttiField* Field = V.TypeInfo()->GetField("FValue");
    V = Field->GetValue(V.GetReferenceToRawData());
  }
  return V.IsObject() ? V.AsObject() : nullptr;
}

void TObjectManager::SetMemberObject(Sys::TObject* Entity, const TRttiOptimization& Member, Sys::TObject* Value) {
  const Sys::TValue Object = Value != nullptr ? Sys::TValue::From(Value) : Sys::TValue::Default(Member.GetRealType());
  if (!Member.GetIsProxy()) {
    Member.SetValue(Entity, Object);
    return;
  }
  // A proxy member gets a whole new record with just the value filled in. Whatever the old record
  // carried besides, such as the means to load its former target, is replaced by defaults, so it
  // cannot later override the value set here.
  Sys::TValue Record = Sys::TValue::Default(Member.GetMemberType());
  Member.GetMemberType()->GetField("FValue")->SetValue(Record.GetMutableRawData(), Object);
  Member.SetValue(Entity, Record);
}

std::shared_ptr<IProxyController> TObjectManager::CreateProxyController(const TAssociation& Association,
                                                                        Sys::Variant Key) {
  return std::make_shared<TSingleProxyController>(*this, FAlive, Association, std::move(Key));
}

std::shared_ptr<IProxyController> TObjectManager::CreateListProxyController(const TAssociation& Association,
                                                                            Sys::Variant MasterKey,
                                                                            std::int32_t Depth) {
  return std::make_shared<TListProxyController>(*this, FAlive, Association, std::move(MasterKey), Depth);
}

namespace {
// What an unread lazy blob gives as its value: no read value equals it, so a blob that is
// cleared or set before it is read is written, and one never read is not.
const Sys::Variant& UnreadBlob() {
  static const Sys::Variant Marker(std::string("\x01unread blob"));
  return Marker;
}
bool IsUnreadBlob(const Sys::Variant& V) {
  // Nulls, empty values and arrays are ruled out first, so the text comparison is made with plain
  // scalar values.
  return !V.IsNull() && !V.IsEmpty() && !V.IsArray() && Sys::VarToStr(V) == Sys::VarToStr(UnreadBlob());
}
}  // namespace

std::shared_ptr<IBlobController> TObjectManager::CreateBlobController(Sys::TObject* Entity, Sys::TClass Clazz,
                                                                      const TColumn& Column, Sys::Variant Id) {
  return std::make_shared<TBlobController>(*this, FAlive, Entity, Clazz, Column, std::move(Id));
}

void TObjectManager::BlobRead(const Sys::TObject* Entity, const TColumn& Column, const Sys::Variant& Value) {
  TEntry* Entry = EntryOf(Entity);
  const TRttiOptimization* Member = Column.Optimization();
  // Only when the entity's own blob was read (not a copy of it).
  if (Entry == nullptr || Member == nullptr || !FExplorer->GetMemberValue(Entity, *Member).AsType<TBlob>().Available())
    return;
  const std::vector<const TColumn*>& Columns = Facts(Entity->ClassType()).Columns;
  const TSnapshotLayout& Layout = SnapshotLayout(Entity->ClassType());
  // Replaces the kept value only where the marker still stands. A snapshot that already holds a
  // real value is left alone, so a change made to the blob in the meantime is still found by the
  // next update.
  for (std::size_t I = 0; I < Columns.size(); ++I)
    if (Sys::Variant* Kept = Layout.OtherValue(Entry->Snapshot, I))
      if (Columns[I]->Name() == Column.Name() && IsUnreadBlob(*Kept)) *Kept = Value;
}

// Gives what would be stored for a column now, without loading lazy parts. The order of the tests
// matters: an unread blob and an unloaded reference must be recognised before their members are
// read as ordinary values. Snapshots and updates both use it, so equal states give equal values.
Sys::Variant TObjectManager::ColumnValue(const Sys::TObject* Entity, const TColumn& Column) {
  const TRttiOptimization* Member = Column.Optimization();
  if (Member == nullptr) return Sys::Null();
  if (FExplorer->IsLazyBlob(Column) && !FExplorer->GetMemberValue(Entity, *Member).AsType<TBlob>().Available())
    return UnreadBlob();
  if (Column.ForeignClass() != nullptr) {
    // Not loaded yet: the foreign key read with the owner still holds.
    if (const std::shared_ptr<IProxyInfo> Info = FExplorer->GetProxyInfo(Entity, *Member)) {
      // Without this key an unloaded reference would seem to be null, and an update would clear a
      // foreign key that nobody changed.
      const Sys::Variant Key = Info->Key();
      if (!Key.IsArray()) return Key;
      const TAssociation* A = FExplorer->GetAssociationByMember(Member->Member());
      const auto& Joins = A->JoinColumns();
      const auto At =
          std::find_if(Joins.begin(), Joins.end(), [&](const TColumn* J) { return J->Name() == Column.Name(); });
      // A composite key holds its parts in the order of the join columns. With join columns
      // ORDER_ID and LINE_NO, a request for LINE_NO finds position 1 and takes the second element
      // of the key. A column that is not among them gives Null.
      return At != Joins.end() ? Key.GetElement(Key.LowBound() + static_cast<int>(At - Joins.begin())) : Sys::Null();
    }
    Sys::TObject* Target = MemberObject(Entity, *Member);
    if (Target == nullptr) return Sys::Null();
    return FExplorer->MemberScalarValueToDb(Column, Sys::TValue::From(Target));
  }
  if (Member->GetDirectKind() != TRttiOptimization::TDirectKind::None)
    return FExplorer->GetMemberDbValue(Entity, *Member);
  return FExplorer->MemberScalarValueToDb(Column, FExplorer->GetMemberValue(Entity, *Member));
}

// The values come in the order of the class's cached columns, which ToColumnValues relies on to
// give them their names.
std::vector<Sys::Variant> TObjectManager::CurrentValues(const Sys::TObject* Entity) {
  const std::vector<const TColumn*>& Columns = Facts(Entity->ClassType()).Columns;
  std::vector<Sys::Variant> Values;
  Values.reserve(Columns.size());
  for (const TColumn* C : Columns) Values.push_back(ColumnValue(Entity, *C));
  return Values;
}

namespace {

// A column whose value ColumnValue reads straight from a field of a built-in type: the
// snapshot keeps its bytes.
const TRttiOptimization* SnapshotField(TMappingExplorer& E, const TColumn& Column) {
  const TRttiOptimization* Member = Column.Optimization();
  if (Member == nullptr || Member->GetDirectKind() == TRttiOptimization::TDirectKind::None) return nullptr;
  // These exclusions match the branches that ColumnValue handles before it reads a plain field. A
  // new special case there needs its counterpart here, or the snapshot would compare raw bytes
  // with a value obtained differently.
  if (E.IsLazyBlob(Column) || Column.ForeignClass() != nullptr) return nullptr;
  return Member;
}

}  // namespace

// Builds the layout once per class, with one slot per cached column. A slot without a field stands
// for a column whose value is kept as a Variant, so the indices of layout and columns have to stay
// the same.
const TSnapshotLayout& TObjectManager::SnapshotLayout(Sys::TClass Clazz) {
  TClassFacts& Class = Facts(Clazz);
  if (!Class.Snapshots) {
    std::vector<const TRttiOptimization*> Fields;
    Fields.reserve(Class.Columns.size());
    for (const TColumn* C : Class.Columns) Fields.push_back(SnapshotField(*FExplorer, *C));
    Class.Snapshots.emplace(std::move(Fields));
  }
  return *Class.Snapshots;
}

TSnapshot TObjectManager::SnapshotOf(const Sys::TObject* Entity) {
  const Sys::TClass Clazz = Entity->ClassType();
  const std::vector<const TColumn*>& Columns = Facts(Clazz).Columns;
  // The function passed in supplies the values of the columns that the layout cannot copy from a
  // field.
  return SnapshotLayout(Clazz).Take(Entity, [&](std::size_t I) { return ColumnValue(Entity, *Columns[I]); });
}

void TObjectManager::TakeSnapshot(Sys::TObject* Entity) {
  if (TEntry* Entry = EntryOf(Entity)) TakeSnapshot(*Entry, Entity->ClassType());
}

void TObjectManager::TakeSnapshot(TIdentityEntry& Entry, Sys::TClass Clazz) {
  const Sys::TObject* Entity = Entry.Object;
  TClassFacts& Class = Facts(Clazz);
  const TSnapshotLayout& Layout = Class.Snapshots ? *Class.Snapshots : SnapshotLayout(Clazz);
  const auto Other = [&](std::size_t I) { return ColumnValue(Entity, *Class.Columns[I]); };
  // Two ways of taking the snapshot: an existing one is replaced by a complete new one, while a
  // first one is filled in place and saves the extra object.
  if (Entry.Snapshot.IsTaken())
    Entry.Snapshot = Layout.Take(Entity, Other);  // the one before stays when this fails
  else
    Layout.Take(Entry.Snapshot, Entity, Other);
}

// ---------------------------------------------------------------------------------------
// Finding.

Sys::TObject* TObjectManager::Find(Sys::TClass Clazz, const Sys::Variant& Id) {
  // A managed entity is returned as it is, without asking the database, even if its row has
  // changed since. Refresh is the way to read the row again.
  if (Sys::TObject* Cached = FindCached(Clazz, Id)) return Cached;
  std::unique_ptr<TCriteria> C = CreateCriteria(Clazz);
  C->Add(std::make_unique<TIdentifierEqExpression>(Id));
  std::unique_ptr<TSelecter> S = CreateSelecter(Clazz);
  S->SelectBegin(*C);
  return S->SelectNext() ? S->SelectFetch() : nullptr;
}

void TObjectManager::Refresh(Sys::TObject* Entity) {
  if (!IsAttached(Entity)) throw EObjectNotPersistent(Entity->ClassName());
  const Sys::TClass K = Entity->ClassType();
  std::unique_ptr<TCriteria> C = CreateCriteria(K);
  C->Add(std::make_unique<TIdentifierEqExpression>(FExplorer->GetIdValue(Entity)));
  // An ordinary read returns a managed entity unchanged. Marking the criteria makes the select
  // bring the row's values into the existing object, which is why the fetched result can be
  // ignored below.
  C->Refreshing();
  std::unique_ptr<TSelecter> S = CreateSelecter(K);
  S->SelectBegin(*C);
  if (!S->SelectNext()) throw EEntityNotFound(K->Name(), TUtils::VariantToString(FExplorer->GetIdValue(Entity)));
  (void)S->SelectFetch();
}

// ---------------------------------------------------------------------------------------
// Writing.

void TObjectManager::CascadeSingles(Sys::TObject* Entity, std::vector<Sys::TObject*>& Visited) {
  // Referenced entities are written before the entity itself, because its row needs their ids as
  // foreign keys. Visited stops the recursion where entities refer to each other in a circle. An
  // unloaded or empty reference gives no target and is passed over.
  for (const TAssociation* A : Associations(Entity->ClassType(), false)) {
    if (!A->Cascade().Contains(TCascadeType::SaveUpdate) || A->Optimization() == nullptr) continue;
    Sys::TObject* Target = MemberObject(Entity, *A->Optimization());
    if (Target == nullptr || std::find(Visited.begin(), Visited.end(), Target) != Visited.end()) continue;
    if (IsAttached(Target))
      UpdateEntity(Target, Visited);
    else
      InsertEntity(Target, nullptr, {}, false, Visited);
  }
}

void TObjectManager::CascadeLists(Sys::TObject* Entity, std::vector<Sys::TObject*>& Visited) {
  for (const TAssociation* A : Associations(Entity->ClassType(), true)) {
    if (!A->IsManyValued() || !A->Cascade().Contains(TCascadeType::SaveUpdate) || A->Optimization() == nullptr)
      continue;
    const Sys::TValue ListValue = FExplorer->GetMemberValue(Entity, *A->Optimization());
    // Runs after the master's row exists, since the elements' rows refer to it. The items were
    // copied, so a listener that changes the list during these writes does not disturb the loop.
    for (Sys::TObject* Item : ListItems(ListValue.IsObject() ? ListValue.AsObject() : nullptr)) {
      if (Item == nullptr || std::find(Visited.begin(), Visited.end(), Item) != Visited.end()) continue;
      if (IsAttached(Item)) {
        UpdateEntity(Item, Visited);
      } else {
        // Passing the master and the member name lets the insert set the back reference or write
        // the list's own foreign key. The insert attaches the element as owned by the manager, and
        // the following line takes that ownership away again; otherwise both the list and the
        // manager would free it.
        InsertEntity(Item, Entity, A->MemberName(), false, Visited);
        Disown(Item);  // the list owns its elements
      }
    }
  }
}

// Must be called before a new id is assigned, as it records the id members in their present state.
// Id columns without a member have nothing to restore and are left out.
void TObjectManager::JournalInserted(Sys::TObject* Entity) {
  TJournalEntry Inserted{TJournalEntry::TKind::Inserted, Entity, {}, {}, nullptr};
  for (const TColumn* Column : FExplorer->GetIdColumns(Entity->ClassType()))
    if (const TRttiOptimization* Member = Column->Optimization())
      Inserted.IdValues.emplace_back(Member, Member->GetValue(Entity));
  FJournal.push_back(std::move(Inserted));
}

void TObjectManager::JournalSnapshot(Sys::TObject* Entity) {
  TEntry* Entry = EntryOf(Entity);
  if (Entry == nullptr) return;
  // The old snapshot moves into the journal before the new one is taken. If taking the new one
  // throws, the entry for the old one is already there and Undo puts it back. An entity that is
  // not attached has no snapshot and needs no entry.
  FJournal.push_back({TJournalEntry::TKind::Snapshot, Entity, std::move(Entry->Snapshot), {}, nullptr});
  Entry->Snapshot = SnapshotOf(Entity);
}

const TAssociation* TObjectManager::LinkToMaster(Sys::TObject* Entity, Sys::TObject* Master,
                                                 const std::string& MasterMember) {
  // Returns the list association of the master, or nullptr for an entity saved on its own. It has
  // to run before the rows are written, because the back reference set here supplies the foreign
  // key value that ColumnValue reads.
  if (Master == nullptr) return nullptr;
  const TAssociation* MasterList = FExplorer->GetAssociationByPropertyName(Master->ClassType(), MasterMember);
  // A list element whose back reference is unset points at its master.
  if (!MasterList->MappedBy().empty())
    if (const Sys::TRttiMember* Back = FindMember(Entity->ClassType(), MasterList->MappedBy())) {
      const TRttiOptimization BackMember(*Back);
      if (MemberObject(Entity, BackMember) == nullptr) SetMemberObject(Entity, BackMember, Master);
    }
  return MasterList;
}

// Sets a new id on the entity, or returns the column whose value the database makes itself during
// the insert. It returns nullptr whenever no such column is involved: when the id is to be kept,
// when the class has no generator, or when the id is known before the insert.
const TColumn* TObjectManager::AssignNewId(Sys::TObject* Entity, bool KeepId) {
  TMappingExplorer& Mapping = *FExplorer;
  const Sys::TClass Clazz = Entity->ClassType();
  const TMetaId* MetaId = Mapping.GetId(Clazz);
  if (KeepId || MetaId == nullptr || MetaId->GeneratorClass == nullptr) return nullptr;
  const std::vector<const TColumn*> IdColumns = Mapping.GetIdColumns(Clazz);
  const TColumn* IdentityColumn = nullptr;
  TInserter& Performer = InserterFor(Clazz);
  auto Generator = MetaId->GeneratorClass->Create(Clazz, FExplorer, FSQLGenerator);
  Sys::Variant NewId = Generator->GenerateId(Entity, &Performer);
  // This generator leaves the choice to the database. With a mapped sequence and a dialect that
  // supports sequences the next value is read now; otherwise a single id column is returned as
  // identity column. An entity that already has an id goes through neither.
  if (MetaId->GeneratorClass == TIdentityOrSequenceGenerator::ClassType() && !Mapping.HasIdValue(Entity)) {
    const TSequence* Sequence = Mapping.GetSequence(Clazz);
    if (Sequence != nullptr && FSQLGenerator->GetSupportedFeatures().Contains(TDBFeature::Sequences))
      NewId = ReadSequenceValue(Performer, *Sequence);
    else if (IdColumns.size() == 1)
      IdentityColumn = IdColumns.front();
  }
  // An empty or null result leaves the entity's id as it was, which covers both the identity case
  // and generators that produce nothing.
  if (!NewId.IsEmpty() && !NewId.IsNull()) Mapping.SetIdValue(Entity, NewId);
  return IdentityColumn;
}

void TObjectManager::InsertRows(Sys::TObject* Entity, Sys::TObject* Master, const TAssociation* MasterList,
                                const TColumn* IdentityColumn) {
  TMappingExplorer& Mapping = *FExplorer;
  const Sys::TClass Clazz = Entity->ClassType();
  // One row per table of the hierarchy, from the root table down.
  const std::vector<Sys::TClass>& Tables = TableClasses(Clazz);
  const bool OwnTable = JoinedTables(Clazz);
  for (Sys::TClass TableClass : Tables) {
    TInserter& Inserter = InserterFor(TableClass);
    std::vector<TColumnValue> Values;
    std::vector<const TColumn*> OwnColumns;
    if (OwnTable) OwnColumns = Mapping.GetColumns(TableClass, false, false);
    const std::vector<const TColumn*>& Columns = OwnTable ? OwnColumns : Facts(Clazz).Columns;
    Values.reserve(Columns.size() + 2);
    if (OwnTable && Inserter.HasPrimaryJoinColumn()) {
      // Read again for every table: with an identity column the id comes into being with the
      // insert into the root table, and the tables below it need that new value.
      const Sys::Variant Id = Mapping.GetIdValue(Entity);
      const std::vector<const TColumn*> Pjc = Mapping.GetPrimaryJoinColumns(TableClass);
      // A composite id is spread over the key columns by position: an id of 7 and 2 puts 7 into
      // the first column and 2 into the second. A simple id goes in whole.
      for (std::size_t Index = 0; Index < Pjc.size(); ++Index)
        Values.push_back({Pjc[Index], Id.IsArray() ? Id.GetElement(Id.LowBound() + static_cast<int>(Index)) : Id});
    }
    // Joined tables tell the classes apart by which tables have a row, so a discriminator is
    // written for the other layout only. A class without a discriminator value leaves the column
    // out.
    if (!OwnTable)
      if (const TColumn* Discriminator = Mapping.GetDiscriminatorColumn(Clazz)) {
        const Sys::TValue DiscriminatorValue = Mapping.GetDiscriminatorValue(Clazz);
        if (!DiscriminatorValue.IsEmpty())
          Values.push_back({Discriminator, TUtils::ValueToVariant(DiscriminatorValue)});
      }
    // Only the root table generates the identity; the tables below repeat it through their primary
    // join columns.
    const bool Identity =
        IdentityColumn != nullptr && IdentityColumn->DeclaringClass() != nullptr && TableClass == Tables.front();
    for (const TColumn* Column : Columns) {
      if (Column->Properties().Contains(TColumnProp::NoInsert)) continue;
      // Left out so that the database fills it in; a value sent here would stand in its way.
      if (Identity && Column == IdentityColumn) continue;
      Values.push_back({Column, ColumnValue(Entity, *Column)});
    }
    // Foreign keys of a list without a back reference: the master's id.
    if (MasterList != nullptr && MasterList->MappedBy().empty() && Master != nullptr)
      if (const TRttiOptimization* ListMember = MasterList->Optimization()) {
        const Sys::Variant MasterId = Mapping.GetIdValue(Master);
        int Index = 0;
        // Takes the master's id part by part in the order of the list's detail columns. Index
        // counts those columns alone, so other columns of the member do not shift the positions.
        for (const TColumn* Column : Mapping.GetColumnsFromMember(ListMember->Member()))
          if (Column->IsDetailTable()) {
            Values.push_back(
                {Column, MasterId.IsArray() ? MasterId.GetElement(MasterId.LowBound() + Index) : MasterId});
            ++Index;
          }
      }
    const Sys::Variant Returned = Inserter.Insert(Values, Identity ? IdentityColumn : nullptr);
    // The id is stored at once, before the loop goes on, because the next table reads it from the
    // entity.
    if (Identity && !Returned.IsEmpty()) Mapping.SetIdValue(Entity, Returned);
  }
}

// Writes one entity and what it cascades to, in a fixed order: referenced entities, its own rows,
// its list elements. The entity enters Visited before the first cascade, so a circle back to it
// stops. There is no cleanup here on failure; the write scope of the caller undoes the journal.
void TObjectManager::InsertEntity(Sys::TObject* Entity, Sys::TObject* Master, const std::string& MasterMember,
                                  bool KeepId, std::vector<Sys::TObject*>& Visited) {
  RequireConnection();
  if (IsAttached(Entity)) throw EObjectAlreadyPersistent(Entity->ClassName());
  JournalInserted(Entity);
  Visited.push_back(Entity);
  CascadeSingles(Entity, Visited);
  const TAssociation* MasterList = LinkToMaster(Entity, Master, MasterMember);

  // The event comes before the id is made and the values are read, so what a listener sets on the
  // entity still reaches the database.
  TMasterObjectValue MasterValue;
  MasterValue.FMasterObject = Master;
  MasterValue.FMasterAssocMember = MasterMember;
  Fire<TInsertingArgs>(FExplorer->Events().OnInserting(), this, Entity, MasterValue);
  InsertRows(Entity, Master, MasterList, AssignNewId(Entity, KeepId));

  // Attached after the rows are written, because the id may come from the insert. The snapshot
  // then reflects the stored state, and the next update finds no differences unless something
  // changes.
  Attach(Entity, true);
  TakeSnapshot(Entity);
  // Events follow the order of the writes (replication applies them in that order): the
  // entity's rows are written before those of its list elements.
  Fire<TInsertedArgs>(FExplorer->Events().OnInserted(), this, Entity, MasterValue);
  CascadeLists(Entity, Visited);
}

namespace {

// The columns whose new values differ from the old ones (all of them without old values);
// an unread blob was never read, so it is never written.
std::vector<std::string> ChangedColumns(const TColumnValues& OldValues, const TColumnValues& NewValues) {
  std::vector<std::string> Changed;
  for (const auto& [Name, Value] : NewValues) {
    if (IsUnreadBlob(Value)) continue;
    const auto Old = OldValues.find(Name);
    // Nullness is compared separately, so a change between null and a value counts even where the
    // comparison takes the two for equal. A column missing from the old values counts as changed,
    // which makes an entity without a snapshot write all of its columns.
    if (Old == OldValues.end() || !(Old->second == Value) || Old->second.IsNull() != Value.IsNull())
      Changed.push_back(Name);
  }
  return Changed;
}

}  // namespace

// Lets listeners influence an update before it is written. They work on the new values and changed
// names directly, may ask for a recalculation after altering the entity, or may supply a list of
// names of their own; a requested recalculation takes precedence over such a list.
void TObjectManager::RaiseUpdating(Sys::TObject* Entity, const TColumnValues& OldValues, TColumnValues& NewValues,
                                   std::vector<std::string>& Changed) {
  if (!FExplorer->Events().OnUpdating().HasListeners()) return;
  TUpdatingArgs Args(this, Entity, &OldValues, &NewValues, &Changed);
  for (const auto& Listener : FExplorer->Events().OnUpdating().Listeners()) (*Listener)(Args);
  if (Args.RecalculateState()) {
    NewValues = ToColumnValues(Entity->ClassType(), CurrentValues(Entity));
    Changed = ChangedColumns(OldValues, NewValues);
  } else if (Args.ChangedColumnNames() != nullptr && Args.ChangedColumnNames() != &Changed) {
    Changed = *Args.ChangedColumnNames();
  }
}

std::int64_t TObjectManager::UpdateRows(Sys::TObject* Entity, const std::vector<std::string>& Changed,
                                        const TColumnValues& Values) {
  // Returns -1 when no statement was sent, as opposed to 0 for a statement that met no row.
  // Callers that insist on an existing row depend on this difference, since an update without
  // changes is no error.
  if (Changed.empty()) return -1;
  TMappingExplorer& Mapping = *FExplorer;
  const Sys::TClass Clazz = Entity->ClassType();
  const Sys::Variant Id = Mapping.GetIdValue(Entity);
  const bool OwnTable = JoinedTables(Clazz);
  std::int64_t Rows = -1;
  for (Sys::TClass TableClass : TableClasses(Clazz)) {
    auto Updater = MakePerformer<TUpdater>(*this, FConnection, FSQLGenerator, FListeners, TableClass);
    std::vector<TColumnValue> ColumnValues;
    for (const TColumn* Column :
         OwnTable ? Mapping.GetColumns(TableClass, false, false) : Mapping.GetColumns(Clazz, true, false)) {
      if (Column->Properties().Contains(TColumnProp::NoUpdate)) continue;
      // Names may come from the caller or a listener, so upper and lower case are not
      // distinguished when they are matched with the columns.
      if (std::find_if(Changed.begin(), Changed.end(),
                       [&](const std::string& N) { return Sys::SameText(N, Column->Name()); }) == Changed.end())
        continue;
      const auto Value = Values.find(Column->Name());
      // A column named as changed but without a value is written as null.
      ColumnValues.push_back({Column, Value != Values.end() ? Value->second : Sys::Null()});
    }
    // A table without changed columns gets no statement. If classes A and B use joined tables and
    // only a column of B changed, A is skipped and the count returned is that of B.
    if (ColumnValues.empty()) continue;
    std::vector<TColumnValue> Keys;
    // Tables below the root are addressed by their primary join columns and the others by the id
    // columns; both take the parts of a composite id by position.
    const std::vector<const TColumn*> KeyColumns = OwnTable && Updater->HasPrimaryJoinColumn()
                                                       ? Mapping.GetPrimaryJoinColumns(TableClass)
                                                       : Mapping.GetIdColumns(Clazz);
    for (std::size_t I = 0; I < KeyColumns.size(); ++I)
      Keys.push_back({KeyColumns[I], Id.IsArray() ? Id.GetElement(Id.LowBound() + static_cast<int>(I)) : Id});
    const std::int64_t Count = Updater->Update(ColumnValues, Keys);
    if (Rows < 0) Rows = Count;
  }
  return Rows;
}

// Events are raised and the snapshot is renewed even when nothing differs; only the statements are
// then left out. The entity must be attached, because its snapshot is the basis of the comparison.
void TObjectManager::UpdateEntity(Sys::TObject* Entity, std::vector<Sys::TObject*>& Visited) {
  TEntry* Entry = EntryOf(Entity);
  if (Entry == nullptr) throw EObjectNotPersistent(Entity->ClassName());
  Visited.push_back(Entity);
  CascadeSingles(Entity, Visited);
  const Sys::TClass Clazz = Entity->ClassType();

  // The old values are copied out here, since JournalSnapshot later moves the snapshot away and
  // the updated event still needs them.
  TColumnValues OldValues = ToColumnValues(Clazz, SnapshotLayout(Clazz).Values(Entry->Snapshot));
  TColumnValues NewValues = ToColumnValues(Clazz, CurrentValues(Entity));
  std::vector<std::string> Changed = ChangedColumns(OldValues, NewValues);
  RaiseUpdating(Entity, OldValues, NewValues, Changed);
  (void)UpdateRows(Entity, Changed, NewValues);
  JournalSnapshot(Entity);
  if (FExplorer->Events().OnUpdated().HasListeners()) {
    TUpdatedArgs Args(this, Entity, &OldValues, &NewValues, &Changed);
    for (const auto& Listener : FExplorer->Events().OnUpdated().Listeners()) (*Listener)(Args);
  }
  CascadeLists(Entity, Visited);  // after the entity's own event, as for an insert
}

std::int64_t TObjectManager::DeleteRows(Sys::TObject* Entity) {
  TMappingExplorer& E = *FExplorer;
  const Sys::TClass K = Entity->ClassType();
  const Sys::Variant Id = E.GetIdValue(Entity);
  // A copy, because it is reversed below: the cached list must stay in root-first order for
  // inserts. Deleting runs the other way so that rows of subclass tables go before the root row
  // they depend on.
  std::vector<Sys::TClass> Tables = TableClasses(K);
  std::reverse(Tables.begin(), Tables.end());
  std::int64_t Rows = 0;
  for (Sys::TClass T : Tables) {
    auto Deleter = MakePerformer<TDeleter>(*this, FConnection, FSQLGenerator, FListeners, T);
    const std::vector<const TColumn*> KeyColumns =
        JoinedTables(K) && Deleter->HasPrimaryJoinColumn() ? E.GetPrimaryJoinColumns(T) : E.GetIdColumns(K);
    std::vector<TColumnValue> Keys;
    for (std::size_t I = 0; I < KeyColumns.size(); ++I)
      Keys.push_back({KeyColumns[I], Id.IsArray() ? Id.GetElement(Id.LowBound() + static_cast<int>(I)) : Id});
    Rows = Deleter->Delete(Keys);  // the root table's count is the last one
  }
  return Rows;
}

// Deletes the rows of the entity and of the list elements that cascade removal, depth first. The
// entity itself stays attached: taking it out of the map is the caller's task, done here for
// elements and by Remove for the topmost one after the commit.
void TObjectManager::DeleteEntity(Sys::TObject* Entity) {
  TMappingExplorer& E = *FExplorer;
  const Sys::TClass K = Entity->ClassType();
  // Elements of lists that cascade removal go first (their rows point at this one).
  for (const TAssociation* A : Associations(K, true)) {
    if (!A->IsManyValued() || !A->Cascade().Contains(TCascadeType::Remove) || A->Optimization() == nullptr) continue;
    const Sys::TValue ListValue = E.GetMemberValue(Entity, *A->Optimization());
    for (Sys::TObject* Item : ListItems(ListValue.IsObject() ? ListValue.AsObject() : nullptr))
      if (Item != nullptr && IsAttached(Item)) {
        DeleteEntity(Item);
        DetachDeleted(Item);  // the list still owns it
      }
  }
  Fire<TDeletingArgs>(E.Events().OnDeleting(), this, Entity);
  (void)DeleteRows(Entity);
  Fire<TDeletedArgs>(E.Events().OnDeleted(), this, Entity);
}

void TObjectManager::Save(Sys::TObject* Entity) {
  // An exception before the commit below makes this scope undo the rows, the map entries and the
  // assigned ids, so the entity remains the caller's. After a successful save it belongs to the
  // manager.
  TWriteScope Scope(*this);
  std::vector<Sys::TObject*> Visited;
  InsertEntity(Entity, nullptr, {}, false, Visited);
  Scope.Commit();
}

void TObjectManager::SaveOwned(std::unique_ptr<Sys::TObject> Entity) {
  try {
    Save(Entity.get());
  } catch (...) {
    // A failed insert leaves the entity with its caller (here: freed with Entity); one the
    // manager already held (saved twice) stays the manager's.
    if (OwnsEntity(Entity.get())) (void)Entity.release();
    throw;
  }
  (void)Entity.release();
}

void TObjectManager::Update(Sys::TObject* Entity) {
  TWriteScope Scope(*this);
  std::vector<Sys::TObject*> Visited;
  UpdateEntity(Entity, Visited);
  Scope.Commit();
}

void TObjectManager::SaveOrUpdate(Sys::TObject* Entity) { IsAttached(Entity) ? Update(Entity) : Save(Entity); }

namespace {

// Object and the elements its lists own, all the way down: what freeing it frees.
void CollectOwned(TMappingExplorer& E, Sys::TObject* Object, std::vector<Sys::TObject*>& Result) {
  // The check keeps objects that refer to each other from recursing forever and lists each object
  // once. An object comes before the elements of its lists.
  if (Object == nullptr || std::find(Result.begin(), Result.end(), Object) != Result.end()) return;
  Result.push_back(Object);
  for (const TAssociation* A : E.GetAssociations(Object->ClassType(), true, true)) {
    if (!A->IsManyValued() || A->Optimization() == nullptr || A->Optimization()->GetIsProxy()) continue;
    const Sys::TValue List = E.GetMemberValue(Object, *A->Optimization());
    for (Sys::TObject* Item : ListItems(List.IsObject() ? List.AsObject() : nullptr)) CollectOwned(E, Item, Result);
  }
}

}  // namespace

void TObjectManager::Remove(Sys::TObject* Entity) {
  if (!IsAttached(Entity)) throw EObjectNotPersistent(Entity->ClassName());
  {
    // The block ends before anything is freed, so the deletion has been committed and settled by
    // then. If it fails, the exception leaves this method here with the entity still attached.
    TWriteScope Scope(*this);
    DeleteEntity(Entity);
    Scope.Commit();
  }
  // Freeing the entity frees the elements of its lists: nothing may point at them any more.
  std::vector<Sys::TObject*> Freed;
  // Has to happen while the entity still exists, as its lists are read to find the elements that
  // will disappear with it.
  CollectOwned(*FExplorer, Entity, Freed);
  Forget(Freed);
  for (Sys::TObject* Object : Freed)
    if (Object != Entity) (void)Detach(Object).release();  // its list frees it
  std::unique_ptr<Sys::TObject> Owned = Detach(Entity);    // freed here when the manager owned it
}

void TObjectManager::Flush(Sys::TObject* Entity) { Update(Entity); }

void TObjectManager::Flush() {
  TWriteScope Scope(*this);
  // A copy of the tracked objects, because updates can cascade into inserts and change the map. An
  // object that has left the map meanwhile is recognised by its pointer and skipped, and the
  // shared Visited prevents a second update of one that a cascade already reached. One scope
  // covers the whole flush, so a failure undoes all of it.
  std::vector<Sys::TObject*> Objects;
  Objects = FIdentities.Objects();
  std::vector<Sys::TObject*> Visited;
  for (Sys::TObject* Object : Objects)
    if (IsAttached(Object) && std::find(Visited.begin(), Visited.end(), Object) == Visited.end())
      UpdateEntity(Object, Visited);
  Scope.Commit();
}

// Brings the mapped state of a detached entity into one the manager will keep. References are
// redirected to managed objects, and lists are not copied.
void TObjectManager::CopyState(const Sys::TObject* Source, Sys::TObject* Target) {
  for (const TRttiOptimization* Member : FExplorer->GetClassStateMembers(Source->ClassType(), true, false)) {
    const TAssociation* A = FExplorer->GetAssociationByMember(Member->Member());
    if (A != nullptr && A->IsManyValued()) continue;  // lists stay the managed instance's
    if (A != nullptr) {
      Sys::TObject* Other = MemberObject(Source, *Member);
      Sys::TObject* Managed = Other;
      // A detached reference with an id is looked up, which may run a select, and replaced by the
      // managed object with that id. If none is found, or it has no id, the target refers to the
      // source's own object.
      if (Other != nullptr && !IsAttached(Other) && FExplorer->HasIdValue(Other))
        if (Sys::TObject* Found = Find(Other->ClassType(), FExplorer->GetIdValue(Other))) Managed = Found;
      SetMemberObject(Target, *Member, Managed);
      continue;
    }
    Member->SetValue(Target, Member->GetValue(Source));
  }
}

// The given entity is not attached: the result is the managed object that has taken over its
// state, and callers should go on with that one. An entity that is already attached is returned as
// it is. When no row with its id exists, a copy is inserted, and Replicate differs from Merge in
// keeping the given id.
Sys::TObject* TObjectManager::MergeOrReplicate(Sys::TObject* Entity, bool Replicate) {
  if (IsAttached(Entity)) return Entity;
  TMappingExplorer& E = *FExplorer;
  const Sys::TClass K = Entity->ClassType();
  Sys::TObject* Managed = E.HasIdValue(Entity) ? Find(K, E.GetIdValue(Entity)) : nullptr;
  if (Managed != nullptr) {
    CopyState(Entity, Managed);
    Update(Managed);
    return Managed;
  }
  // Declared outside the block with the write scope, so on a failure the scope first takes the
  // copy out of the map and only then is it freed here.
  std::unique_ptr<Sys::TObject> Copy = E.CreateInstance(K);
  if (!Copy) throw EOPFInternalError("Class %s cannot be created", K->Name());
  CopyState(Entity, Copy.get());
  {
    // A failed insert hands the copy back, and it goes with Copy.
    TWriteScope Scope(*this);
    std::vector<Sys::TObject*> Visited;
    InsertEntity(Copy.get(), nullptr, {}, Replicate && E.HasIdValue(Entity), Visited);
    Scope.Commit();
  }
  return Copy.release();  // the manager's
}

Sys::TObject* TObjectManager::Merge(Sys::TObject* Entity) { return MergeOrReplicate(Entity, false); }
Sys::TObject* TObjectManager::Replicate(Sys::TObject* Entity) { return MergeOrReplicate(Entity, true); }

// ---------------------------------------------------------------------------------------
// Single changes.

namespace {

[[noreturn]] void ThrowNotFound(TMappingExplorer& E, const Sys::TObject* Entity) {
  throw EEntityNotFound(Entity->ClassType()->Name(), TUtils::VariantToString(E.GetIdValue(Entity)));
}

}  // namespace

// Inserts this entity alone: nothing is cascaded and it is not attached afterwards. An id it
// already carries is kept, and a new one is made only when it has none.
void TObjectManager::ExecuteInsertCommand(Sys::TObject* Entity, const TMasterObjectValue& Master) {
  TWriteScope Scope(*this);
  if (IsAttached(Entity)) throw EObjectAlreadyPersistent(Entity->ClassName());
  JournalInserted(Entity);  // a failure gives the entity its former id back
  const TAssociation* MasterList = LinkToMaster(Entity, Master.MasterObject(), Master.MasterAssocMember());
  Fire<TInsertingArgs>(FExplorer->Events().OnInserting(), this, Entity, Master);
  InsertRows(Entity, Master.MasterObject(), MasterList, AssignNewId(Entity, FExplorer->HasIdValue(Entity)));
  Fire<TInsertedArgs>(FExplorer->Events().OnInserted(), this, Entity, Master);
  Scope.Commit();
}

void TObjectManager::ExecuteUpdateCommand(Sys::TObject* Entity, const std::vector<std::string>* ChangedColumnNames,
                                          bool MustExist) {
  TWriteScope Scope(*this);
  const Sys::TClass Clazz = Entity->ClassType();
  const TEntry* Entry = EntryOf(Entity);
  // An entity that is not attached has no old values, so every readable column counts as changed.
  // A list of names given by the caller replaces the comparison.
  const TColumnValues OldValues =
      Entry != nullptr ? ToColumnValues(Clazz, SnapshotLayout(Clazz).Values(Entry->Snapshot)) : TColumnValues();
  TColumnValues NewValues = ToColumnValues(Clazz, CurrentValues(Entity));
  std::vector<std::string> Changed =
      ChangedColumnNames != nullptr ? *ChangedColumnNames : ChangedColumns(OldValues, NewValues);
  RaiseUpdating(Entity, OldValues, NewValues, Changed);
  // A count of -1 means that nothing had to be written and does not raise; only a statement that
  // met no row does.
  if (UpdateRows(Entity, Changed, NewValues) == 0 && MustExist) ThrowNotFound(*FExplorer, Entity);
  JournalSnapshot(Entity);
  if (FExplorer->Events().OnUpdated().HasListeners()) {
    TUpdatedArgs Args(this, Entity, &OldValues, &NewValues, &Changed);
    for (const auto& Listener : FExplorer->Events().OnUpdated().Listeners()) (*Listener)(Args);
  }
  Scope.Commit();
}

void TObjectManager::ExecuteDeleteCommand(Sys::TObject* Entity, bool MustExist) {
  {
    TWriteScope Scope(*this);
    Fire<TDeletingArgs>(FExplorer->Events().OnDeleting(), this, Entity);
    // With joined tables the count is that of the root table. Throwing inside the scope also takes
    // back the rows of the subclass tables deleted before it.
    if (DeleteRows(Entity) == 0 && MustExist) ThrowNotFound(*FExplorer, Entity);
    Fire<TDeletedArgs>(FExplorer->Events().OnDeleted(), this, Entity);
    Scope.Commit();
  }
  // As by Remove: the entity leaves the identity map once its deletion committed.
  if (IsAttached(Entity)) {
    // The journal has to drop its references first, since the entity may be freed by the line
    // after.
    Forget({Entity});
    std::unique_ptr<Sys::TObject> Owned = Detach(Entity);  // freed here when the manager owned it
  }
}

// Sets or clears the link between an element and the list that holds it. Where the link is stored
// depends on the mapping: in the element's back reference, or in columns of the list itself that
// lie in the element's table.
void TObjectManager::WriteListLink(Sys::TObject* Item, Sys::TObject* Owner, const std::string& MemberName, bool Link) {
  TMappingExplorer& E = *FExplorer;
  const TAssociation* List = E.GetAssociationByPropertyName(Owner->ClassType(), MemberName);
  if (!List->IsManyValued() || !Item->InheritsFrom(List->TargetClass()))
    throw EOPFInternalError("%s is not a list of %s in class %s", MemberName, Item->ClassName(), Owner->ClassName());
  if (!List->MappedBy().empty()) {
    // The element's back reference holds the link.
    const Sys::TRttiMember* Back = FindMember(Item->ClassType(), List->MappedBy());
    const TAssociation* BackAssociation = Back != nullptr ? E.GetAssociationByMember(*Back) : nullptr;
    if (BackAssociation == nullptr)
      throw EOPFInternalError("Class %s has no association %s", Item->ClassName(), List->MappedBy());
    SetMemberObject(Item, TRttiOptimization(*Back), Link ? Owner : nullptr);
    // Naming just the join columns limits the statement to the foreign key.
    std::vector<std::string> Names;
    for (const TColumn* Column : BackAssociation->JoinColumns()) Names.push_back(Column->Name());
    (void)UpdateRows(Item, Names, ToColumnValues(Item->ClassType(), CurrentValues(Item)));
  } else if (const TRttiOptimization* ListMember = List->Optimization()) {
    // The list's own columns in the element's table hold the owner's id.
    const Sys::Variant OwnerId = Link ? E.GetIdValue(Owner) : Sys::Null();
    std::vector<TColumnValue> Values;
    for (const TColumn* Column : E.GetColumnsFromMember(ListMember->Member()))
      if (Column->IsDetailTable()) {
        // The number of values collected so far is the position of this column's part in a
        // composite id. When unlinking, the id is a plain Null and goes into all of these columns.
        const int Index = static_cast<int>(Values.size());
        Values.push_back({Column, OwnerId.IsArray() ? OwnerId.GetElement(OwnerId.LowBound() + Index) : OwnerId});
      }
    const Sys::TClass TableClass = TableClasses(Item->ClassType()).front();
    const Sys::Variant Id = E.GetIdValue(Item);
    std::vector<TColumnValue> Keys;
    const std::vector<const TColumn*> KeyColumns = E.GetIdColumns(Item->ClassType());
    for (std::size_t I = 0; I < KeyColumns.size(); ++I)
      Keys.push_back({KeyColumns[I], Id.IsArray() ? Id.GetElement(Id.LowBound() + static_cast<int>(I)) : Id});
    (void)MakePerformer<TUpdater>(*this, FConnection, FSQLGenerator, FListeners, TableClass)->Update(Values, Keys);
  }
  JournalSnapshot(Item);
}

void TObjectManager::ExecuteItemAddCommand(Sys::TObject* Item, const TMasterObjectValue& Master) {
  TWriteScope Scope(*this);
  // Without a master there is no link to write, and just the event is raised.
  if (Master.MasterObject() != nullptr) WriteListLink(Item, Master.MasterObject(), Master.MasterAssocMember(), true);
  Fire<TCollectionItemAddedArgs>(FExplorer->Events().OnCollectionItemAdded(), this, Master.MasterObject(), Item,
                                 Master.MasterAssocMember());
  Scope.Commit();
}

void TObjectManager::ExecuteItemRemoveCommand(Sys::TObject* Item, const TMasterObjectValue& Master) {
  TWriteScope Scope(*this);
  if (Sys::TObject* Owner = Master.MasterObject()) {
    const TAssociation* List = FExplorer->GetAssociationByPropertyName(Owner->ClassType(), Master.MasterAssocMember());
    // With orphan removal an element taken from its list loses its row; otherwise the row stays
    // and its link is cleared. The deletion covers the element's own rows and does not go on to
    // its lists.
    if (List->IsManyValued() && List->Cascade().Contains(TCascadeType::RemoveOrphan)) {
      Fire<TDeletingArgs>(FExplorer->Events().OnDeleting(), this, Item);
      (void)DeleteRows(Item);
      Fire<TDeletedArgs>(FExplorer->Events().OnDeleted(), this, Item);
      DetachDeleted(Item);  // the caller's list still holds it
    } else {
      WriteListLink(Item, Owner, Master.MasterAssocMember(), false);
    }
  }
  // Raised after the change in either case, and inside the scope, so an exception from a listener
  // undoes the removal as well.
  Fire<TCollectionItemRemovedArgs>(FExplorer->Events().OnCollectionItemRemoved(), this, Master.MasterObject(), Item,
                                   Master.MasterAssocMember());
  Scope.Commit();
}

}  // namespace Corvane
