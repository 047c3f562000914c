/*
 * Turns one log entry back into objects and runs the matching command of the object manager on the
 * target connection. The constructor opens a stream and a reader over each text the entry carries;
 * Write then reads the entity, reads the master where the kind of change needs one, and
 * dispatches. The entity has to come first, because the class the master is read as is derived
 * from the entity's class and the entry's member name. An entry that does not fit the replicated
 * model raises EInvalidLogEntry while it is read, before a command has run.
 */
#include "replication/Mirel.EntryWriter.h"

#include <algorithm>

#include "core/Trelk.Json.Reader.h"
#include "orm/core/Corvane.Id.Generators.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.Sql.Generator.h"
#include "platform/Sys.Text.h"
#include "replication/Mirel.Json.Serializer.h"

namespace Mirel {

namespace {

bool IsBlank(const std::string& Text) { return Sys::Trim(Text).empty(); }

}  // namespace

TMirelEntryWriter::TMirelEntryWriter(const TMirelLog& Entry, std::shared_ptr<Corvane::IDBConnection> Connection,
                                     Corvane::TMappingExplorer& Explorer)
    : FConnection(std::move(Connection)), FEntry(&Entry), FExplorer(&Explorer) {
  // The entity text is opened without a blank test, since Write reads an entity for whatever kind
  // the entry has.
  FStream = std::make_unique<Sys::TStringStream>(Entry.EntityJson());
  FReader = std::make_unique<Trelk::TJsonReader>(*FStream);
  FDeserializer = std::make_unique<TMirelJsonDeserializer>(Explorer);
  // The manager gets the same explorer as the deserializers, so the objects they create belong to
  // the model it maps.
  FManager = std::make_unique<TMirelManager>(FConnection, Explorer);
  // A blank text leaves the reader null, and ReadMaster takes a null reader to mean that there is
  // no master.
  if (!IsBlank(Entry.MasterIdJson())) {
    FMasterStream = std::make_unique<Sys::TStringStream>(Entry.MasterIdJson());
    FMasterReader = std::make_unique<Trelk::TJsonReader>(*FMasterStream);
    // Entity and master are separate texts that each number their objects from the start, so the
    // same "$id" can stand for different objects in the two; the master therefore has a
    // deserializer of its own.
    FMasterDeserializer = std::make_unique<TMirelJsonDeserializer>(Explorer);
  }
  if (!IsBlank(Entry.ChangedColumns())) {
    FChangedColumnsStream = std::make_unique<Sys::TStringStream>(Entry.ChangedColumns());
    FChangedColumnsReader = std::make_unique<Trelk::TJsonReader>(*FChangedColumnsStream);
  }
}

// Defined here because the header only declares the JSON reader and the deserializer, and the
// unique pointers need the complete types to destroy them.
TMirelEntryWriter::~TMirelEntryWriter() = default;

Sys::TObject* TMirelEntryWriter::ReadEntity() {
  // The entry names the class; only it or a descendant in the model may be created.
  const Sys::TRttiType* Type = Sys::TRttiContext().FindType(FEntry->EntityClass());
  // An unknown name and the name of a type that is not a class both become null here, and so meet
  // the same exception as a class outside the model.
  const Sys::TClass Expected = Type != nullptr && Type->IsInstance() ? Type->AsInstance() : nullptr;
  if (Expected == nullptr || !FExplorer->Contains(Expected))
    throw EInvalidLogEntry(
        Sys::Format("Class \"%s\" of the log entry is not an entity of the replicated model", FEntry->EntityClass()));
  const Sys::TValue Value = FDeserializer->Read(*FReader, Trelk::TTypeToken(Expected));
  Sys::TObject* Entity = Value.IsEmpty() ? nullptr : Value.AsObject();
  if (Entity == nullptr) throw EInvalidLogEntry("The log entry holds no entity");
  return Entity;
}

// Reading needs an expected class, against which the "$type" in the master's text is checked. It
// is worked out from the mapping: which classes have a list of the entry's member name that
// accepts this entity.
Sys::TClass TMirelEntryWriter::MasterClass(const Sys::TObject& Entity) const {
  // The classes of the model that declare a list of that name able to hold the entity.
  std::vector<Sys::TClass> Owners;
  for (Sys::TClass Class : FExplorer->GetClasses())
    for (const Corvane::TAssociation* A : FExplorer->GetAssociations(Class, false, true))
      if (A->IsManyValued() && Sys::SameText(A->MemberName(), FEntry->MasterMember()) &&
          Entity.InheritsFrom(A->TargetClass()))
        Owners.push_back(Class);
  if (Owners.empty())
    throw EInvalidLogEntry(Sys::Format("No class of the replicated model has a list \"%s\" of class \"%s\"",
                                       FEntry->MasterMember(), Entity.ClassName()));
  // Several: their nearest common ancestor.
  Sys::TClass Common = Owners.front();
  // Climbs from the first owner until every owner descends from the candidate. With owners TOrder
  // and TInvoice, both children of TDocument, TOrder fails because TInvoice does not inherit from
  // it, and the next step, TDocument, fits. A single owner fits at once.
  while (Common != nullptr &&
         !std::all_of(Owners.begin(), Owners.end(), [Common](Sys::TClass C) { return C->InheritsFrom(Common); }))
    Common = Common->Parent();
  // TObject accepts any class as the expected one, so the list check in ReadMaster then decides
  // alone.
  return Common != nullptr ? Common : static_cast<Sys::TClass>(Sys::TypeInfo<Sys::TObject>());
}

Sys::TObject* TMirelEntryWriter::ReadMaster(const Sys::TObject& Entity) {
  if (!FMasterReader) return nullptr;
  const Sys::TValue Value = FMasterDeserializer->Read(*FMasterReader, Trelk::TTypeToken(MasterClass(Entity)));
  // An empty value counts as no master, just like a blank text, whereas ReadEntity raises when it
  // finds no object.
  Sys::TObject* Master = Value.IsEmpty() ? nullptr : Value.AsObject();
  if (Master == nullptr) return nullptr;
  // The class read may be a descendant: its own list of that name must hold the entity.
  const Corvane::TAssociation* List =
      FExplorer->Contains(Master->ClassType())
          ? FExplorer->GetAssociationByPropertyName(Master->ClassType(), FEntry->MasterMember())
          : nullptr;
  // A common ancestor also admits siblings without such a list: TDocument as the expected class
  // would let a TReceipt through. It is refused here, as is a master whose class is outside the
  // model.
  if (List == nullptr || !List->IsManyValued() || !Entity.InheritsFrom(List->TargetClass()))
    throw EInvalidLogEntry(Sys::Format("The master of the log entry has no list \"%s\" of class \"%s\"",
                                       FEntry->MasterMember(), Entity.ClassName()));
  return Master;
}

// Expects a flat array of strings such as ["NAME","PRICE"] and keeps its order. A blank text and
// an empty array both give an empty result.
std::vector<std::string> TMirelEntryWriter::ReadChangedColumns() {
  std::vector<std::string> Names;
  if (!FChangedColumnsReader) return Names;
  FChangedColumnsReader->ReadBeginArray();
  while (FChangedColumnsReader->HasNext()) Names.push_back(FChangedColumnsReader->ReadString());
  FChangedColumnsReader->ReadEndArray();
  return Names;
}

// The member name is taken from the entry unchecked, so Master should come from ReadMaster, which
// has matched that name against the master's class.
Corvane::TMasterObjectValue TMirelEntryWriter::MasterValue(Sys::TObject* Master,
                                                           Corvane::TMasterObjectAction Action) const {
  Corvane::TMasterObjectValue Value;
  Value.FMasterObject = Master;
  Value.FMasterAssocMember = FEntry->MasterMember();
  Value.FMasterObjectAction = Action;
  return Value;
}

void TMirelEntryWriter::Write() {
  // Read ahead of the switch, so an entry with a bad entity raises even when its kind would change
  // nothing.
  Sys::TObject* Entity = ReadEntity();
  switch (FEntry->ChangeKind()) {
    case TMirelChangeKind::Insert: WriteInsert(Entity, ReadMaster(*Entity)); break;
    // Updates and deletes do not use a master; a master text in such an entry stays unread.
    case TMirelChangeKind::Update: WriteUpdate(Entity); break;
    case TMirelChangeKind::Delete: WriteDelete(Entity); break;
    case TMirelChangeKind::ItemAdd: WriteItemAdd(Entity, ReadMaster(*Entity)); break;
    case TMirelChangeKind::ItemRemove: WriteItemRemove(Entity, ReadMaster(*Entity)); break;
    default: break;  // a kind of a later version: nothing to do
  }
}

void TMirelEntryWriter::WriteInsert(Sys::TObject* Entity, Sys::TObject* Master) {
  FManager->ExecuteInsertCommand(Entity, Master != nullptr ? MasterValue(Master, Corvane::TMasterObjectAction::Include)
                                                           : Corvane::DummyMasterObject());
  // Comes after the insert, so an insert that raises leaves the generator where it was.
  AdvanceIdGenerator(*Entity);
}

// Hands the id just inserted to the target's generator: for an order received with id 57,
// Command.Value is 57. Returns without doing anything when the class has no generated id or the
// dialect offers no statement for it.
void TMirelEntryWriter::AdvanceIdGenerator(const Sys::TObject& Entity) {
  const Sys::TClass Clazz = Entity.ClassType();
  const Corvane::TMetaId* MetaId = FExplorer->GetId(Clazz);
  if (MetaId == nullptr || MetaId->GeneratorClass != Corvane::TIdentityOrSequenceGenerator::ClassType()) return;
  const std::vector<const Corvane::TColumn*> IdColumns = FExplorer->GetIdColumns(Clazz);
  const Sys::Variant Id = FExplorer->GetIdValue(&Entity);
  // A generator counts whole numbers for one column, so composite ids and ids that are not ordinal
  // are left alone.
  if (IdColumns.size() != 1 || !Sys::VarIsOrdinal(Id)) return;
  // The same choice as the manager's when it makes an id: the mapped sequence where the
  // dialect has sequences, else the identity column of the hierarchy's first table.
  const Corvane::ISQLGenerator& Generator = *FManager->SQLGenerator();
  Corvane::TAdvanceIdGeneratorCommand Command;
  if (const Corvane::TSequence* Sequence = FExplorer->GetSequence(Clazz);
      Sequence != nullptr && Generator.GetSupportedFeatures().Contains(Corvane::TDBFeature::Sequences)) {
    Command.SequenceName = Sequence->SequenceName;
  } else {
    const Corvane::TColumn& Column = *IdColumns.front();
    // The id column may be declared by an ancestor with a table of its own. If TCustomer inherits
    // its id from TPerson, the generator to move is that of TPerson's table; without a declaring
    // class the entity's own class is used.
    const Corvane::TMetaTable* Table =
        FExplorer->GetTable(Column.DeclaringClass() != nullptr ? Column.DeclaringClass() : Clazz);
    if (Table == nullptr) return;
    Command.Table = Corvane::TSQLTable(Table->Name, {}, Table->Schema);
    Command.ColumnName = Column.Name();
  }
  Command.Value = Id.AsInt64();
  const std::string SQL = Generator.GenerateAdvanceIdGenerator(Command);
  if (SQL.empty()) return;
  // Uses the connection the manager inserted on, so the statement can see the new row even before
  // a commit.
  const std::shared_ptr<Corvane::IDBStatement> Statement = FConnection->CreateStatement();
  Statement->SetSqlText(SQL);
  (void)Statement->ExecuteStatement();
}

void TMirelEntryWriter::WriteUpdate(Sys::TObject* Entity) {
  // Must stay alive until the command returns, as the manager is given only a pointer to it.
  const std::vector<std::string> Columns = ReadChangedColumns();
  // No names: the manager writes every column of the entity.
  FManager->ExecuteUpdateCommand(Entity, Columns.empty() ? nullptr : &Columns, true);
}

void TMirelEntryWriter::WriteDelete(Sys::TObject* Entity) { FManager->ExecuteDeleteCommand(Entity, true); }

void TMirelEntryWriter::WriteItemAdd(Sys::TObject* Item, Sys::TObject* Owner) {
  FManager->ExecuteItemAddCommand(Item, MasterValue(Owner, Corvane::TMasterObjectAction::Include));
}

// Mirrors WriteItemAdd with the same owner and member name; Exclude marks that the item leaves the
// list.
void TMirelEntryWriter::WriteItemRemove(Sys::TObject* Item, Sys::TObject* Owner) {
  FManager->ExecuteItemRemoveCommand(Item, MasterValue(Owner, Corvane::TMasterObjectAction::Exclude));
}

}  // namespace Mirel
