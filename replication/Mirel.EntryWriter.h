// Applying one replication log entry to a target database: the entry's JSON texts are
// read back into objects of the replicated model and the matching single-change command
// of the ORM (insert, update, delete, list item add or remove) is run on the target
// connection. Which entries are applied, in which order and in which transaction is the
// replication process's business.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orm/core/Corvane.ObjectManager.h"
#include "platform/Sys.Streams.h"
#include "replication/Mirel.Entities.h"

namespace Trelk {
class TJsonReader;
}

namespace Mirel {

class TMirelJsonDeserializer;

// A log entry that cannot be applied as it stands: its class is not an entity of the
// replicated model, it holds no entity, or its master is not an owner of the entity.
SYS_DECLARE_EXCEPTION(EInvalidLogEntry, EMirelException);

// The object manager the entry writer runs its commands on.
class TMirelManager final : public Corvane::TObjectManager {
 public:
  using TObjectManager::TObjectManager;
};

// Applies one entry: create, Write once, free. Borrows the entry and the explorer (which
// must outlive it) and shares the connection. The objects read from the entry are the
// writer's and are freed with it; the manager never holds them. Errors of the JSON (a
// malformed text, a class outside the model, a member that does not fit), of the manager
// and of the database pass to the caller; the writer keeps nothing that needs repair.
// Not thread-safe.
class TMirelEntryWriter {
 public:
  TMirelEntryWriter(const TMirelLog& Entry, std::shared_ptr<Corvane::IDBConnection> Connection,
                    Corvane::TMappingExplorer& Explorer);
  ~TMirelEntryWriter();
  TMirelEntryWriter(const TMirelEntryWriter&) = delete;
  TMirelEntryWriter& operator=(const TMirelEntryWriter&) = delete;

  // Reads the entity (an object of the class the entry names, or of a descendant) and
  // applies the change the entry's kind names; a kind outside the five changes nothing.
  void Write();

  // Inserts the entity with the id it carries; when the target generates ids of that
  // class (identity or sequence), its generator is then moved past that id, so that the
  // target's own inserts go on after the ids it received.
  void WriteInsert(Sys::TObject* Entity, Sys::TObject* Master);
  void WriteUpdate(Sys::TObject* Entity);
  void WriteDelete(Sys::TObject* Entity);
  void WriteItemAdd(Sys::TObject* Item, Sys::TObject* Owner);
  void WriteItemRemove(Sys::TObject* Item, Sys::TObject* Owner);

 private:
  [[nodiscard]] Sys::TObject* ReadEntity();
  // The class the master of Entity is read as: the class of the model that declares a list
  // of the entry's member name able to hold Entity (the nearest common ancestor of several).
  [[nodiscard]] Sys::TClass MasterClass(const Sys::TObject& Entity) const;
  // The master (or owner) of Entity, or nullptr when the entry names none. It must be an
  // entity of the model with a list member of the entry's name that can hold Entity.
  [[nodiscard]] Sys::TObject* ReadMaster(const Sys::TObject& Entity);
  [[nodiscard]] std::vector<std::string> ReadChangedColumns();
  [[nodiscard]] Corvane::TMasterObjectValue MasterValue(Sys::TObject* Master,
                                                        Corvane::TMasterObjectAction Action) const;
  void AdvanceIdGenerator(const Sys::TObject& Entity);

  // Declared so that the readers go before the streams they read and the manager before
  // the objects it was handed.
  std::shared_ptr<Corvane::IDBConnection> FConnection;        // the target
  const TMirelLog* FEntry;                                    // borrowed
  Corvane::TMappingExplorer* FExplorer;                       // the replicated entities; borrowed
  std::unique_ptr<Sys::TStringStream> FStream;                // over EntityJson
  std::unique_ptr<Sys::TStringStream> FMasterStream;          // over MasterIdJson, when not blank
  std::unique_ptr<Sys::TStringStream> FChangedColumnsStream;  // over ChangedColumns, when not blank
  std::unique_ptr<Trelk::TJsonReader> FReader;
  std::unique_ptr<Trelk::TJsonReader> FMasterReader;
  std::unique_ptr<Trelk::TJsonReader> FChangedColumnsReader;
  std::unique_ptr<TMirelJsonDeserializer> FDeserializer;        // owns the objects it reads
  std::unique_ptr<TMirelJsonDeserializer> FMasterDeserializer;  // the same, for the master
  std::unique_ptr<TMirelManager> FManager;
};

}  // namespace Mirel
