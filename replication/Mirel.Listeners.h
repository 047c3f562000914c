// Change capture: every change the ORM makes to the entities of a mapping explorer is
// recorded as a replication log entry (TMirelLog) in the same database, for the
// replication process to send to other nodes and apply there (Mirel.EntryWriter).
// TMirelEventSubscriber attaches five listeners to the explorer's after-change events; for
// each event a short-lived TMirelEventLogger builds one entry and saves it through an
// object manager of the "Zeth Mirel" model on the changing manager's connection.
//
// The event fires inside the changing manager's write, which runs in a transaction (a
// savepoint inside the caller's) whenever such listeners are subscribed: the change and
// its entry are committed together, and when saving the entry fails the error reaches the
// change, which is rolled back with it.
#pragma once

#include <memory>
#include <string>

#include "orm/foundation/Corvane.Events.Manager.h"
#include "replication/Mirel.Entities.h"

namespace Corvane {
class TMappingExplorer;
class TObjectManager;
}  // namespace Corvane

namespace Mirel {

// Subscribes the capture to a model's events. Created once by the application,
// subscribed to the explorer whose entities are replicated, and unsubscribed before it is
// freed. Holds no mutable state: events fired on several threads (by different object
// managers) share nothing here. Subscribing twice attaches the listeners twice (so every
// change is logged twice).
class TMirelEventSubscriber {
 public:
  // Builds the five listeners; subscribes nothing. Registers the replication entities.
  TMirelEventSubscriber();
  TMirelEventSubscriber(const TMirelEventSubscriber&) = delete;
  TMirelEventSubscriber& operator=(const TMirelEventSubscriber&) = delete;

  // OnInserted, OnUpdated, OnDeleted, OnCollectionItemAdded, OnCollectionItemRemoved, in
  // this order; the explorer is borrowed only during the call.
  void SubscribeListeners(Corvane::TMappingExplorer& Explorer);
  void UnsubscribeListeners(Corvane::TMappingExplorer& Explorer);
  // The same for the default explorer.
  void SubscribeListeners();
  void UnsubscribeListeners();

  // Each logs one change through a logger of its own for the event's manager.
  static void InsertedHandler(Corvane::TInsertedArgs& Args);
  static void DeletedHandler(Corvane::TDeletedArgs& Args);
  static void UpdatedHandler(Corvane::TUpdatedArgs& Args);
  static void CollectionItemAddedHandler(Corvane::TCollectionItemAddedArgs& Args);
  static void CollectionItemRemovedHandler(Corvane::TCollectionItemRemovedArgs& Args);

 private:
  // Kept so that the same listeners can be unsubscribed; they call the static handlers
  // only, so an event raised after the subscriber is gone still finds valid code.
  Corvane::TProc<Corvane::TInsertedArgs> FInsertedProc;
  Corvane::TProc<Corvane::TDeletedArgs> FDeletedProc;
  Corvane::TProc<Corvane::TUpdatedArgs> FUpdatedProc;
  Corvane::TProc<Corvane::TCollectionItemAddedArgs> FCollectionItemAddedProc;
  Corvane::TProc<Corvane::TCollectionItemRemovedArgs> FCollectionItemRemovedProc;
};

// Builds and saves the log entry of one event. Lives for one event; not thread-safe.
class TMirelEventLogger {
 public:
  // A log manager of its own on Manager's connection and the "Zeth Mirel" explorer;
  // Manager's explorer (borrowed) maps the changed entities.
  explicit TMirelEventLogger(Corvane::TObjectManager& Manager);
  ~TMirelEventLogger();
  TMirelEventLogger(const TMirelEventLogger&) = delete;
  TMirelEventLogger& operator=(const TMirelEventLogger&) = delete;

  // Each builds one entry and saves it. An error while building frees the entry and
  // passes on; an error of the save passes on as the log manager leaves it.
  void LogInsert(Corvane::TInsertedArgs& Args);
  void LogUpdate(Corvane::TUpdatedArgs& Args);
  void LogDelete(Corvane::TDeletedArgs& Args);
  void LogItemAdd(Corvane::TCollectionItemAddedArgs& Args);
  void LogItemRemove(Corvane::TCollectionItemRemovedArgs& Args);

  // The entity in replication JSON; its identifier only.
  [[nodiscard]] std::string EntityToString(Sys::TObject* Entity) const;
  [[nodiscard]] std::string EntityIdToString(Sys::TObject* Entity) const;
  // Change date, entity class and id, and the mark 1.
  void SetCommonProperties(TMirelLog& Log, Sys::TObject* Entity) const;

 private:
  // Steps shared by the five: a new entry of that kind with the entity's JSON (whole, or
  // its identifier) and the common properties.
  [[nodiscard]] std::unique_ptr<TMirelLog> NewLog(TMirelChangeKind Kind, Sys::TObject* Entity, bool IdOnly) const;
  void LogItemChange(TMirelChangeKind Kind, const Corvane::TCollectionItemArgs& Args);
  void Save(std::unique_ptr<TMirelLog> Log);

  std::unique_ptr<Corvane::TObjectManager> FManager;  // saves the entries
  Corvane::TMappingExplorer* FExplorer;               // the changing manager's; borrowed
};

}  // namespace Mirel
