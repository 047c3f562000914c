/*
 * Records the changes an object manager reports as log entries. The subscriber attaches its
 * handlers to the events of an explorer; each handler creates a logger for the duration of one
 * event, which turns the entity into JSON and saves an entry. Two explorers are involved: that of
 * the reporting manager describes the entity, and that of the log model maps the entry itself.
 * Entries are saved through a second manager on the reporting manager's connection. Events belong
 * to an explorer, so saving an entry does not trigger these handlers as long as the log model's
 * explorer is not subscribed.
 */
#include "replication/Mirel.Listeners.h"

#include "core/Trelk.Json.Writer.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/foundation/Corvane.Global.Utils.h"
#include "platform/Sys.Streams.h"
#include "replication/Mirel.Entities.h"
#include "replication/Mirel.Json.Serializer.h"

namespace Mirel {

namespace {

// Creates a serializer for each call, so the "$id" numbers start anew in every text and the
// identifier-only mode cannot carry over to the next one.
std::string ToJson(Corvane::TMappingExplorer& Explorer, Sys::TObject* Entity, bool IdOnly) {
  TMirelJsonSerializer Serializer(Explorer, IdOnly);
  Sys::TStringStream Stream;
  {
    // The inner block closes and destroys the writer before the text is taken, so nothing it may
    // still hold is missing. As an example of the setting below, 0.1 + 0.2 is written as
    // 0.30000000000000004, where 15 digits would give 0.3, a different double.
    Trelk::TJsonWriter Writer(Stream);
    // The entry must reproduce the change: every double exactly, not to 15 digits.
    Writer.SetShortestDoubles(true);
    Serializer.Write(Sys::TValue::From(Entity), Writer);
    Writer.Close();
  }
  return Stream.DataString();
}

// Produces the array that the entry writer's ReadChangedColumns expects, such as ["NAME","PRICE"];
// an empty list gives [].
std::string NamesToJson(const std::vector<std::string>& Names) {
  Sys::TStringStream Stream;
  Trelk::TJsonWriter Writer(Stream);
  Writer.WriteBeginArray();
  for (const std::string& Name : Names) Writer.WriteString(Name);
  Writer.WriteEndArray();
  Writer.Close();
  return Stream.DataString();
}

// Shared body of the handlers: Log is the logger method that fits the type of the event's
// arguments.
template <class TArgs, class TLog>
void LogWith(TArgs& Args, TLog Log) {
  // Built from the manager that raised the event, so the entry goes to the same database
  // connection as the change it describes.
  TMirelEventLogger Logger(*Args.Manager());
  (Logger.*Log)(Args);
}

}  // namespace

// ---- TMirelEventSubscriber ----

TMirelEventSubscriber::TMirelEventSubscriber()
    : FInsertedProc(Corvane::MakeProc<Corvane::TInsertedArgs>(&InsertedHandler)),
      FDeletedProc(Corvane::MakeProc<Corvane::TDeletedArgs>(&DeletedHandler)),
      FUpdatedProc(Corvane::MakeProc<Corvane::TUpdatedArgs>(&UpdatedHandler)),
      FCollectionItemAddedProc(Corvane::MakeProc<Corvane::TCollectionItemAddedArgs>(&CollectionItemAddedHandler)),
      FCollectionItemRemovedProc(
          Corvane::MakeProc<Corvane::TCollectionItemRemovedArgs>(&CollectionItemRemovedHandler)) {
  // Done on construction, and so before a subscription made through this object can deliver its
  // first event.
  RegisterReplicationTypes();
}

// Subscribes the procs kept as members rather than new ones, so that UnsubscribeListeners can pass
// the very same procs to remove them.
void TMirelEventSubscriber::SubscribeListeners(Corvane::TMappingExplorer& Explorer) {
  Corvane::TManagerEvents& Events = Explorer.Events();
  Events.OnInserted().Subscribe(FInsertedProc);
  Events.OnUpdated().Subscribe(FUpdatedProc);
  Events.OnDeleted().Subscribe(FDeletedProc);
  Events.OnCollectionItemAdded().Subscribe(FCollectionItemAddedProc);
  Events.OnCollectionItemRemoved().Subscribe(FCollectionItemRemovedProc);
}

// Needs the explorer that was given to SubscribeListeners, because the events are held by each
// explorer separately.
void TMirelEventSubscriber::UnsubscribeListeners(Corvane::TMappingExplorer& Explorer) {
  Corvane::TManagerEvents& Events = Explorer.Events();
  Events.OnInserted().Unsubscribe(FInsertedProc);
  Events.OnUpdated().Unsubscribe(FUpdatedProc);
  Events.OnDeleted().Unsubscribe(FDeletedProc);
  Events.OnCollectionItemAdded().Unsubscribe(FCollectionItemAddedProc);
  Events.OnCollectionItemRemoved().Unsubscribe(FCollectionItemRemovedProc);
}

void TMirelEventSubscriber::SubscribeListeners() { SubscribeListeners(Corvane::TMappingExplorer::Default()); }
void TMirelEventSubscriber::UnsubscribeListeners() { UnsubscribeListeners(Corvane::TMappingExplorer::Default()); }

void TMirelEventSubscriber::InsertedHandler(Corvane::TInsertedArgs& Args) {
  LogWith(Args, &TMirelEventLogger::LogInsert);
}
void TMirelEventSubscriber::DeletedHandler(Corvane::TDeletedArgs& Args) {
  LogWith(Args, &TMirelEventLogger::LogDelete);
}
void TMirelEventSubscriber::UpdatedHandler(Corvane::TUpdatedArgs& Args) {
  LogWith(Args, &TMirelEventLogger::LogUpdate);
}
void TMirelEventSubscriber::CollectionItemAddedHandler(Corvane::TCollectionItemAddedArgs& Args) {
  LogWith(Args, &TMirelEventLogger::LogItemAdd);
}
void TMirelEventSubscriber::CollectionItemRemovedHandler(Corvane::TCollectionItemRemovedArgs& Args) {
  LogWith(Args, &TMirelEventLogger::LogItemRemove);
}

// ---- TMirelEventLogger ----

TMirelEventLogger::TMirelEventLogger(Corvane::TObjectManager& Manager)
    : FManager(std::make_unique<Corvane::TObjectManager>(Manager.Connection(),
                                                         Corvane::TMappingExplorer::Get(MirelModelName))),
      FExplorer(&Manager.Explorer()) {}

TMirelEventLogger::~TMirelEventLogger() = default;

std::string TMirelEventLogger::EntityToString(Sys::TObject* Entity) const { return ToJson(*FExplorer, Entity, false); }

std::string TMirelEventLogger::EntityIdToString(Sys::TObject* Entity) const { return ToJson(*FExplorer, Entity, true); }

void TMirelEventLogger::SetCommonProperties(TMirelLog& Log, Sys::TObject* Entity) const {
  Log.SetChangeDate(Sys::Now());
  // Takes the class of the object itself, so a descendant handled through a base class is logged
  // under its own name. The entry writer looks this qualified name up again to decide what it may
  // create.
  Log.SetEntityClass(Entity->ClassType()->QualifiedName());
  Log.SetEntityId(Corvane::TUtils::VariantToString(FExplorer->GetIdValue(Entity)));
  Log.SetMark(1);
}

void TMirelEventLogger::Save(std::unique_ptr<TMirelLog> Log) {
  // Save takes the entry over; one it could not take is freed with Log.
  (void)FManager->Save(std::move(Log));
}

// Turns the entity into text at once, so the entry keeps the state at the time of the event and
// holds no pointer to the live object.
std::unique_ptr<TMirelLog> TMirelEventLogger::NewLog(TMirelChangeKind Kind, Sys::TObject* Entity, bool IdOnly) const {
  auto Log = std::make_unique<TMirelLog>();
  Log->SetChangeKind(Kind);
  Log->SetEntityJson(IdOnly ? EntityIdToString(Entity) : EntityToString(Entity));
  SetCommonProperties(*Log, Entity);
  return Log;
}

void TMirelEventLogger::LogInsert(Corvane::TInsertedArgs& Args) {
  std::unique_ptr<TMirelLog> Log = NewLog(TMirelChangeKind::Insert, Args.Entity(), false);
  // Set when the entity was inserted through a list of another object. For an item added under
  // FItems of order 7, the member is "FItems" and the text identifies the order by "FId":7.
  // Without a master both stay unset, and the entry writer inserts the entity on its own.
  if (Sys::TObject* Master = Args.Master().MasterObject()) {
    Log->SetMasterMember(Args.Master().MasterAssocMember());
    Log->SetMasterIdJson(EntityIdToString(Master));
  }
  Save(std::move(Log));
}

void TMirelEventLogger::LogUpdate(Corvane::TUpdatedArgs& Args) {
  std::unique_ptr<TMirelLog> Log = NewLog(TMirelChangeKind::Update, Args.Entity(), false);
  // The JSON holds the full entity either way; the names limit which columns the target updates.
  // With a null pointer no names are stored, and the entry writer then has every column written.
  if (const std::vector<std::string>* Changed = Args.ChangedColumnNames())
    Log->SetChangedColumns(NamesToJson(*Changed));
  Save(std::move(Log));
}

// Logs the full state rather than the identifier, so the entry still shows what the deleted object
// contained.
void TMirelEventLogger::LogDelete(Corvane::TDeletedArgs& Args) {
  Save(NewLog(TMirelChangeKind::Delete, Args.Entity(), false));
}

// Adding and removing differ only in Kind, as the arguments of both events convert to
// TCollectionItemArgs.
void TMirelEventLogger::LogItemChange(TMirelChangeKind Kind, const Corvane::TCollectionItemArgs& Args) {
  // Identifiers only: the item and its owner exist on the other side already.
  std::unique_ptr<TMirelLog> Log = NewLog(Kind, Args.Item(), true);
  // The member name is that of the list on the parent; on the receiving side MasterClass uses it
  // to find the owner's class.
  if (Sys::TObject* Parent = Args.Parent()) {
    Log->SetMasterMember(Args.MemberName());
    Log->SetMasterIdJson(EntityIdToString(Parent));
  }
  Save(std::move(Log));
}

void TMirelEventLogger::LogItemAdd(Corvane::TCollectionItemAddedArgs& Args) {
  LogItemChange(TMirelChangeKind::ItemAdd, Args);
}

void TMirelEventLogger::LogItemRemove(Corvane::TCollectionItemRemovedArgs& Args) {
  LogItemChange(TMirelChangeKind::ItemRemove, Args);
}

}  // namespace Mirel
