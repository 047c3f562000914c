// The object manager: the ORM's entry point. It saves, finds, updates and removes mapped
// entities over one connection, keeps every entity it knows once in its identity map
// (which owns them), detects changed columns on update, makes new ids, follows the
// cascades of the mapping, fires the persistence events of its mapping explorer and runs
// criteria queries through a new TSelecter per select.
//
// Ownership: objects handed to Save (and the new objects saved with them by cascade) and
// every object the manager loads belong to the manager and are freed with it, by Remove,
// or by Clear; elements of an entity's object list belong to that list and are only
// tracked. An entity is in at most one owning list of a manager, whatever the database
// does between two loads: a list loaded later leaves out an entity that another list
// already holds (its row moved to the later list's master in the meantime), see
// FillLoadedList. Merge and Replicate leave the caller's object with the caller. A
// criteria run by List or Open stays its caller's.
//
// Writes are atomic. Save, SaveOrUpdate, Update, Merge, Replicate, Remove, Flush and the
// Execute... commands each run in a transaction of their own when the connection has none
// open, and in a savepoint of the caller's transaction when it has (the global setting
// UseTransactionsInManager switches both off, except while the model's after-change events
// have listeners: what a listener writes commits or fails with the change). When one fails, whatever it wrote is rolled
// back and the identity map is as it was before the call: entities it inserted are out of
// the map again and their ids as they were, snapshots it replaced are back, list elements
// it deleted are tracked again. The caller then owns what it handed to Save (the object
// and every new object reached from it) and the manager holds no pointer to any of them.
// A transaction begun through BeginTransaction covers the identity map as well: rolling
// it back (or dropping it open) takes the entities saved inside it out of the map, hands
// them back to the caller and restores the snapshots of those it updated; entities that
// Remove freed inside it stay freed and are read again from the database when asked for.
// A transaction begun on the connection itself only covers the database.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.IdentityMap.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.Sql.Generator.h"
#include "orm/foundation/Corvane.Types.MasterObjectValue.h"
#include "platform/Sys.Value.h"

namespace Corvane {

class TCriteria;
class ICriteriaCursor;
class TSelecter;
class TInserter;
class ICommandExecutionListener;

SYS_DECLARE_EXCEPTION_MSG(EObjectAlreadyPersistent, EOPFBaseException, "Object of class %s is already persistent");
SYS_DECLARE_EXCEPTION_MSG(EObjectNotPersistent, EOPFBaseException, "Object of class %s is not persistent");
SYS_DECLARE_EXCEPTION_MSG(ENoConnection, EOPFBaseException, "The object manager has no connection");
SYS_DECLARE_EXCEPTION_MSG(EEntityNotFound, EOPFBaseException,
                          "Entity of class %s with id %s not found in the database");
SYS_DECLARE_EXCEPTION_MSG(ENoIdValue, EOPFBaseException, "Entity of class %s has no id value");

class TObjectManager {
 public:
  // A manager that only runs criteria it is handed (no connection of its own).
  explicit TObjectManager(TMappingExplorer& AExplorer) noexcept;
  // A manager over a connection; the SQL generator is the one registered for the
  // connection's dialect. Connects when the connection is not connected.
  TObjectManager(std::shared_ptr<IDBConnection> AConnection, TMappingExplorer& AExplorer);
  virtual ~TObjectManager();
  TObjectManager(const TObjectManager&) = delete;
  TObjectManager& operator=(const TObjectManager&) = delete;

  [[nodiscard]] TMappingExplorer& Explorer() const noexcept { return *FExplorer; }
  [[nodiscard]] const std::shared_ptr<IDBConnection>& Connection() const noexcept { return FConnection; }
  [[nodiscard]] const std::shared_ptr<ISQLGenerator>& SQLGenerator() const noexcept { return FSQLGenerator; }

  // Criteria. The caller owns the criteria.
  [[nodiscard]] std::unique_ptr<TCriteria> CreateCriteria(Sys::TClass Clazz);
  template <class T>
  [[nodiscard]] std::unique_ptr<TCriteria> Find() {
    return CreateCriteria(static_cast<Sys::TClass>(Sys::TypeInfo<T>()));
  }
  // Runs a root criteria and appends every result: entities this manager owns (each once
  // when the root asks for duplicate removal), or for a projection query new
  // TCriteriaResult rows that the caller owns.
  virtual void List(TCriteria& Criteria, std::vector<Sys::TObject*>& Results);
  // A cursor over the results of the root criteria, over a select of its own. The
  // criteria must outlive the cursor.
  [[nodiscard]] virtual std::shared_ptr<ICriteriaCursor> Open(TCriteria& Criteria, bool AutoDestroy);

  // Objects.
  // The entity of that class (or a sub-class) with that id, or nullptr.
  [[nodiscard]] Sys::TObject* Find(Sys::TClass Clazz, const Sys::Variant& Id);
  template <class T>
  [[nodiscard]] T* Find(const Sys::Variant& Id) {
    return static_cast<T*>(Find(static_cast<Sys::TClass>(Sys::TypeInfo<T>()), Id));
  }
  // Inserts a new entity and takes it over, with the new objects its cascades reach. When
  // it fails, the entity and those objects stay the caller's (see the contract above).
  void Save(Sys::TObject* Entity);
  // The same for an entity handed over: when Save fails, the entity is freed. Returns it,
  // borrowed from the manager.
  template <class T>
  requires std::derived_from<T, Sys::TObject> T* Save(std::unique_ptr<T> Entity) {
    T* Saved = Entity.get();
    SaveOwned(std::unique_ptr<Sys::TObject>(std::move(Entity)));
    return Saved;
  }
  // Writes the changed columns of an attached entity (and follows its cascades).
  void Update(Sys::TObject* Entity);
  // Saves a new entity, updates an attached one.
  void SaveOrUpdate(Sys::TObject* Entity);
  // Deletes an attached entity (and what its cascades reach) and frees it.
  void Remove(Sys::TObject* Entity);
  // Reads an attached entity again from the database.
  void Refresh(Sys::TObject* Entity);
  // Updates every attached entity whose columns changed, or that one entity.
  void Flush();
  void Flush(Sys::TObject* Entity);
  [[nodiscard]] bool IsAttached(const Sys::TObject* Entity) const;
  // Copies the caller's object onto the managed instance with the same id (loaded or, when
  // there is none, newly saved with a fresh id) and returns the managed instance.
  Sys::TObject* Merge(Sys::TObject* Entity);
  // As Merge, but an object missing in the database is inserted with the id it carries.
  Sys::TObject* Replicate(Sys::TObject* Entity);
  // Frees every managed object.
  void Clear();

  // Single changes, each written to the connection at once as one write (atomic as above)
  // with the events of its change, on objects as they stand whether or not the manager
  // holds them: nothing cascades, no object joins the identity map, and one the manager
  // holds gets its snapshot taken again. This is how a change made elsewhere is applied
  // (replication). A master value names the owner and its list member (or, for an insert,
  // the master and the list the new entity joins).
  //
  // Inserts the entity's rows with the id it holds (a new one when it holds none).
  void ExecuteInsertCommand(Sys::TObject* Entity, const TMasterObjectValue& Master);
  // Writes the columns named (column names, ASCII case ignored; unknown names are
  // skipped), or without names those changed since the manager's snapshot, or every
  // column of an entity it does not hold. With MustExist, an update that finds no row of
  // the entity raises EEntityNotFound.
  void ExecuteUpdateCommand(Sys::TObject* Entity, const std::vector<std::string>* ChangedColumnNames, bool MustExist);
  // Deletes the entity's rows by its id; with MustExist, finding none raises
  // EEntityNotFound. An entity the manager holds then leaves it as by Remove.
  void ExecuteDeleteCommand(Sys::TObject* Entity, bool MustExist);
  // Links the item to the owner's list: its back reference (or the list's own column in
  // the item's table) gets the owner's id. Without an owner only the event is raised.
  void ExecuteItemAddCommand(Sys::TObject* Item, const TMasterObjectValue& Master);
  // Unlinks the item from the owner's list, or deletes it when the list removes orphans.
  void ExecuteItemRemoveCommand(Sys::TObject* Item, const TMasterObjectValue& Master);

  // A transaction on the connection (a savepoint inside an open one) that also covers the
  // identity map, as described above. It may outlive the manager; it then only ends the
  // database transaction.
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction();

  // Depths from which lazy associations are left to foreign-key reads.
  [[nodiscard]] std::int32_t MaxLazySingleDepth() const noexcept { return FMaxLazySingleDepth; }
  void SetMaxLazySingleDepth(std::int32_t Value) noexcept { FMaxLazySingleDepth = Value; }
  [[nodiscard]] std::int32_t MaxLazyListDepth() const noexcept { return FMaxLazyListDepth; }
  void SetMaxLazyListDepth(std::int32_t Value) noexcept { FMaxLazyListDepth = Value; }
  // Whether entities loaded by selects get their snapshot (true by default). A reader whose
  // entities are never written back (a GET answered from them) turns it off for the load
  // and saves the copy; an entity loaded meanwhile counts every column as changed when it
  // is updated or flushed, so what it holds is written, never lost.
  [[nodiscard]] bool SnapshotsOnLoad() const noexcept { return FSnapshotsOnLoad; }
  void SetSnapshotsOnLoad(bool Value) noexcept { FSnapshotsOnLoad = Value; }

  // For the performers and the loader.
  [[nodiscard]] std::unique_ptr<TSelecter> CreateSelecter(Sys::TClass Clazz);
  [[nodiscard]] std::shared_ptr<IDBStatement> PreparedStatement(const std::string& SQL);
  [[nodiscard]] Sys::TObject* FindCached(Sys::TClass Clazz, const Sys::Variant& Id) const;
  // True when the manager owns the entity (tracked-only entities are not its own).
  [[nodiscard]] bool OwnsEntity(const Sys::TObject* Entity) const;
  // Adds an entity to the identity map (owned or only tracked). Takes ownership only when
  // it succeeds: an entity it cannot key stays its caller's.
  void Attach(Sys::TObject* Entity, bool Owned);
  void TakeSnapshot(Sys::TObject* Entity);
  // For the loader, which holds on to the entry of the entity it fills. The entry of the
  // entity of that class (or a sub-class) with that id key, or nullptr.
  [[nodiscard]] TIdentityEntry* FindEntry(Sys::TClass Clazz, const TIdKey& Key) const;
  // Takes over a new entity read from the database, keyed by its id; an entity that
  // cannot be keyed is freed. Clazz is the entity's ClassType(), which the loader knows.
  TIdentityEntry& AttachLoaded(std::unique_ptr<Sys::TObject> Entity, Sys::TClass Clazz);
  void TakeSnapshot(TIdentityEntry& Entry, Sys::TClass Clazz);
  // The entity stays tracked but its owner is now someone else (a list of another entity).
  void Disown(Sys::TObject* Entity);
  // Adds to List, the new list of one master, the entities a detail select loaded for it
  // (this manager's, in the order read). An owning list takes over the entities the
  // manager owns and leaves out those another owning list holds, so that no entity is
  // freed twice: the list that loaded an entity first keeps it. A list that does not own
  // its items takes each and the manager keeps what it owns.
  void FillLoadedList(Sys::TObject* List, const std::vector<Sys::TObject*>& Items);
  // The entity leaves the identity map; an owned one is handed to the caller.
  std::unique_ptr<Sys::TObject> Detach(Sys::TObject* Entity);
  // The managed object held by a member (proxies unwrapped), or nullptr.
  [[nodiscard]] static Sys::TObject* MemberObject(const Sys::TObject* Entity, const TRttiOptimization& Member);
  // Sets a member to an object (wrapping it for a proxy member).
  static void SetMemberObject(Sys::TObject* Entity, const TRttiOptimization& Member, Sys::TObject* Value);
  // A controller that loads the target of a lazy single association, whose foreign key is
  // Key, through this manager on first access. Loading after the manager is gone raises
  // EObjectManagerNotSet.
  [[nodiscard]] std::shared_ptr<IProxyController> CreateProxyController(const TAssociation& Association,
                                                                        Sys::Variant Key);
  // A controller that loads the detail list of a lazy list member of the master whose id
  // is MasterKey, by a second select in the list's mapped order, on first access.
  [[nodiscard]] std::shared_ptr<IProxyController> CreateListProxyController(const TAssociation& Association,
                                                                            Sys::Variant MasterKey, std::int32_t Depth);
  // A controller that reads the lazy blob column of Entity (of class Clazz, id Id).
  [[nodiscard]] std::shared_ptr<IBlobController> CreateBlobController(Sys::TObject* Entity, Sys::TClass Clazz,
                                                                      const TColumn& Column, Sys::Variant Id);
  // The entity's own lazy blob has been read: its snapshot now holds Value, so an
  // unchanged blob is not written back.
  void BlobRead(const Sys::TObject* Entity, const TColumn& Column, const Sys::Variant& Value);
  // The database value of a column of an entity (an unloaded proxy gives its foreign key;
  // an unread blob a marker that no read value equals, so it is never written).
  [[nodiscard]] Sys::Variant ColumnValue(const Sys::TObject* Entity, const TColumn& Column);

 private:
  class TWriteScope;
  class TManagedTransaction;
  void SaveOwned(std::unique_ptr<Sys::TObject> Entity);
  using TEntry = TIdentityEntry;

  // What the manager reads of a class on every entity, looked up once.
  struct TClassFacts {
    std::vector<const TColumn*> Columns;       // the columns of the class and its ancestors
    Sys::TClass Hierarchy = nullptr;           // the top mapped class of its hierarchy
    std::optional<TSnapshotLayout> Snapshots;  // how its snapshots keep Columns
    // Its one id member when that holds a built-in integer (keyed straight from the
    // field, which lies IntegerIdOffset into an entity of the class), else nullptr.
    std::optional<const TRttiOptimization*> IntegerId;
    std::ptrdiff_t IntegerIdOffset = 0;
    // Asked for when first needed, as each may meet a mapping error of its own.
    std::optional<bool> JoinedTables;                              // of a joined-tables hierarchy
    std::optional<std::vector<Sys::TClass>> TableClasses;          // holding its rows, root first
    std::optional<std::vector<const TAssociation*>> Singles;       // its and its ancestors'
    std::optional<std::vector<const TAssociation*>> Associations;  // the same with lists
  };
  [[nodiscard]] TClassFacts& Facts(Sys::TClass Clazz) const;  // a cache: filled as asked
  [[nodiscard]] bool JoinedTables(Sys::TClass Clazz);
  [[nodiscard]] const std::vector<Sys::TClass>& TableClasses(Sys::TClass Clazz);
  [[nodiscard]] const std::vector<const TAssociation*>& Associations(Sys::TClass Clazz, bool IncludeManyValued);
  // The inserter of a class's own table, made once per manager.
  [[nodiscard]] TInserter& InserterFor(Sys::TClass Clazz);
  [[nodiscard]] TColumnValues ToColumnValues(Sys::TClass Clazz, const std::vector<Sys::Variant>& Values) const;

  [[nodiscard]] TEntry* EntryOf(const Sys::TObject* Entity) const { return FIdentities.Find(Entity); }
  // The identity-map key of the entity's id; Class holds the facts of its class (Facts(Entity->ClassType())).
  [[nodiscard]] TIdKey IdKeyOf(const Sys::TObject* Entity, TClassFacts& Class) const;
  [[nodiscard]] std::vector<Sys::Variant> CurrentValues(const Sys::TObject* Entity);
  [[nodiscard]] const TSnapshotLayout& SnapshotLayout(Sys::TClass Clazz);
  [[nodiscard]] TSnapshot SnapshotOf(const Sys::TObject* Entity);
  void RequireConnection() const;
  // A listener of the model's after-change events may write (replication capture does):
  // writes then run in a transaction even when the configuration turns them off, so the
  // change and what its listeners wrote commit or fail together.
  [[nodiscard]] bool HasChangeListeners() const noexcept;
  // Parts of the writes. The journal entries that undo an insert's new id, and a
  // replaced snapshot (held entities only).
  void JournalInserted(Sys::TObject* Entity);
  void JournalSnapshot(Sys::TObject* Entity);
  // Points an unset back reference of the entity at its master; the master's list
  // association, or nullptr without a master.
  const TAssociation* LinkToMaster(Sys::TObject* Entity, Sys::TObject* Master, const std::string& MasterMember);
  // Gives the entity a new id unless KeepId; the identity column whose value the insert
  // leaves to the database, or nullptr.
  const TColumn* AssignNewId(Sys::TObject* Entity, bool KeepId);
  // One row per table of the entity's hierarchy, from the root table down.
  void InsertRows(Sys::TObject* Entity, Sys::TObject* Master, const TAssociation* MasterList,
                  const TColumn* IdentityColumn);
  // Tells the updating listeners; they may recompute or replace the changed names.
  void RaiseUpdating(Sys::TObject* Entity, const TColumnValues& OldValues, TColumnValues& NewValues,
                     std::vector<std::string>& Changed);
  // Writes the named columns with Values; the rows the first statement changed, or -1
  // when no column was written.
  std::int64_t UpdateRows(Sys::TObject* Entity, const std::vector<std::string>& Changed, const TColumnValues& Values);
  // Deletes the entity's rows, its own table first; the rows the root table lost.
  std::int64_t DeleteRows(Sys::TObject* Entity);
  // Sets or clears the link of a list element to its owner in the database.
  void WriteListLink(Sys::TObject* Item, Sys::TObject* Owner, const std::string& MemberName, bool Link);
  void InsertEntity(Sys::TObject* Entity, Sys::TObject* Master, const std::string& MasterMember, bool KeepId,
                    std::vector<Sys::TObject*>& Visited);
  void UpdateEntity(Sys::TObject* Entity, std::vector<Sys::TObject*>& Visited);
  void DeleteEntity(Sys::TObject* Entity);
  void CascadeSingles(Sys::TObject* Entity, std::vector<Sys::TObject*>& Visited);
  void CascadeLists(Sys::TObject* Entity, std::vector<Sys::TObject*>& Visited);
  Sys::TObject* MergeOrReplicate(Sys::TObject* Entity, bool Replicate);
  void CopyState(const Sys::TObject* Source, Sys::TObject* Target);
  void DetachDeleted(Sys::TObject* Entity);

  // The journal: the changes of the identity map that a failed write or a rolled-back
  // transaction of the manager undoes, oldest first.
  struct TJournalEntry {
    enum class TKind : std::uint8_t {
      Inserted,  // Object was new to the database; IdValues hold its id members before
      Snapshot,  // Object's snapshot was replaced; Snapshot holds the one before
      Deleted    // Object was deleted and detached; Snapshot holds its last one
    };
    TKind Kind;
    Sys::TObject* Object;
    TSnapshot Snapshot;
    std::vector<std::pair<const TRttiOptimization*, Sys::TValue>> IdValues;
    std::unique_ptr<Sys::TObject> Owned;  // Deleted: the manager's ownership of Object
  };
  // Drops the journal before its objects go (Clear, destruction).
  void DropJournal() noexcept;
  // Undoes the entries from Mark on, newest first, and drops them. Never fails.
  void Undo(std::size_t Mark) noexcept;
  // The entries from Mark on are final: a deletion cannot be undone any more, and nothing
  // is kept unless a transaction of the manager may still roll back.
  void Settle(std::size_t Mark) noexcept;
  // Entries of objects about to be freed must never be undone.
  void Forget(const std::vector<Sys::TObject*>& Objects) noexcept;
  // Called once by a transaction begun through BeginTransaction when it ends.
  void TransactionEnded(std::uint64_t Id, bool Committed) noexcept;

  TMappingExplorer* FExplorer;  // borrowed
  std::shared_ptr<IDBConnection> FConnection;
  std::shared_ptr<ISQLGenerator> FSQLGenerator;
  std::vector<std::shared_ptr<ICommandExecutionListener>> FListeners;
  TIdentityMap FIdentities;  // every entity known, with its owner and snapshot
  std::unordered_map<std::string, std::shared_ptr<IDBStatement>> FStatements;
  mutable std::unordered_map<Sys::TClass, std::unique_ptr<TClassFacts>> FClassFacts;
  mutable std::pair<Sys::TClass, TClassFacts*> FLastFacts{nullptr, nullptr};  // rows come by class
  std::unordered_map<Sys::TClass, std::unique_ptr<TInserter>> FInserters;
  std::int32_t FMaxLazySingleDepth = 0;
  std::int32_t FMaxLazyListDepth = 0;
  bool FSnapshotsOnLoad = true;
  std::vector<TJournalEntry> FJournal;
  std::int32_t FWriteDepth = 0;  // public writes running (one may call another through events)
  struct TOpenTransaction {
    std::uint64_t Id;
    std::size_t Mark;  // journal length when it began
  };
  std::vector<TOpenTransaction> FTransactions;             // begun through BeginTransaction and open, outermost first
  std::uint64_t FTransactionCount = 0;                     // for their ids
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);  // proxies and transactions hold it weakly
};

}  // namespace Corvane
