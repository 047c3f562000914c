// Components, fields, parameters, data links and the dataset's states, navigation and editing.
#include "platform/Sys.DB.h"

#include <algorithm>
#include <cstddef>

#include "platform/Sys.Collections.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Sys {

// Implements field access, record movement and editing over one active record buffer that a
// descendant fills through virtual hooks. A field value travels through Coerce to the descendant's
// SetFieldData or blob stream, and the dataset's FState tells the descendant which buffer is
// meant. Changes flow outward as data events, from dataset to data sources to data links, and on
// to nested datasets when the parent record changes. Editing first settles pending changes through
// CheckBrowseMode, then runs the descendant's operation, and changes the state only once that
// succeeded. Components, sources, links and nested datasets borrow one another, so destructors and
// setters undo both ends of a link.
TComponent::~TComponent() {
  // Each notified component drops its link before hearing of the removal.
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    // The entry goes before the calls, so the loop shrinks the list by one per round whatever
    // Notification does to the remaining links.
    FFreeNotifies.pop_back();
    Other->Unlink(this);
    // The derived parts of this component are already destroyed here, so a receiver may compare
    // the pointer with its own references but must not use it as the derived type.
    Other->Notification(this, TOperation::opRemove);
  }
}

// Both components store each other, so whichever is destroyed first notifies the other, including
// the one that made this call. As the lists mirror each other, looking for a duplicate on this
// side is enough.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end()) return;
  FFreeNotifies.push_back(AComponent);
  AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  Unlink(AComponent);
  AComponent->Unlink(this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::Loaded() { FComponentState.Exclude(TComponentStateFlag::csLoading); }

void TComponent::Unlink(TComponent* AComponent) { std::erase(FFreeNotifies, AComponent); }

// The list holds pointers to separately allocated definitions, so a borrowed one stays valid while
// the list grows and ends with Clear.
TFieldDef* TFieldDefs::AddFieldDef() { return FItems.emplace_back(std::make_unique<TFieldDef>()).get(); }

TFieldDef& TFieldDefs::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListIndexError(Index, Count());
  return *FItems[static_cast<std::size_t>(Index)];
}

void TParam::SetValue(Variant Value) {
  // The type is read before Value is moved from. Only an untyped parameter takes it: after an
  // integer has set ftInteger, a later string leaves the type as it is. A Null leaves ftUnknown,
  // so the next real value can still decide.
  if (FDataType == ftUnknown) FDataType = VarTypeToDataType(Value.VarType());
  FValue = std::move(Value);
}

std::vector<std::string_view> FieldNamesOf(std::string_view FieldNames) {
  std::vector<std::string_view> Names;
  // With "a; b;;c" the rounds start at 0, 2, 5 and 6 and yield "a", "b", nothing and "c". The last
  // search finds no separator, so End becomes the size 7 and Start becomes 8, which ends the loop.
  // Start may equal the size, where substr gives an empty view.
  for (std::size_t Start = 0; Start <= FieldNames.size();) {
    const std::size_t End = std::min(FieldNames.find(';', Start), FieldNames.size());
    const std::string_view Name = Trim(FieldNames.substr(Start, End - Start));
    if (!Name.empty()) Names.push_back(Name);
    Start = End + 1;
  }
  return Names;
}

TIndexDef* TIndexDefs::AddIndexDef() { return FItems.emplace_back(std::make_unique<TIndexDef>()).get(); }

TIndexDef& TIndexDefs::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListIndexError(Index, Count());
  return *FItems[static_cast<std::size_t>(Index)];
}

TParam& TParams::CreateParam(TFieldType DataType, std::string Name) {
  return *FItems.emplace_back(std::make_unique<TParam>(std::move(Name), DataType));
}

// The copies are finished before the old list is replaced, so an exception while copying leaves
// the parameters unchanged. References to the former parameters end here, except when assigning to
// itself.
void TParams::Assign(const TParams& Source) {
  if (&Source == this) return;
  std::vector<std::unique_ptr<TParam>> Items;
  Items.reserve(Source.FItems.size());
  for (const auto& Item : Source.FItems) Items.push_back(std::make_unique<TParam>(*Item));
  FItems = std::move(Items);
}

TParam& TParams::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListIndexError(Index, Count());
  return *FItems[static_cast<std::size_t>(Index)];
}

TParam* TParams::FindParam(std::string_view Name) const noexcept {
  for (const auto& Item : FItems)
    if (SameText(Item->Name(), Name)) return Item.get();
  return nullptr;
}

TFieldType VarTypeToDataType(TVarType VarType) noexcept {
  // A byte array is a combination of two flags and matches no single case below, so it is tested
  // first. Arrays of other elements fall through to ftUnknown.
  if (VarType == (varArray | varByte)) return ftBlob;
  switch (VarType) {
    case varShortInt: return ftShortint;
    case varByte: return ftByte;
    case varSmallint: return ftSmallint;
    case varWord: return ftWord;
    case varInteger: return ftInteger;
    case varUInt32: return ftLongWord;
    case varInt64:
    case varUInt64: return ftLargeint;
    case varSingle: return ftSingle;
    case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftWideString;
    case varFMTBcd: return ftFMTBcd;
    case varSQLTimeStamp: return ftTimeStamp;
    default: return ftUnknown;
  }
}

// --- TField -------------------------------------------------------------------------------

namespace {

// These types are also listed in IsBlob: their content goes through a blob stream like binary
// data, but Value and Coerce treat it as text.
bool IsMemoType(TFieldType Type) noexcept {
  return Type == ftMemo || Type == ftFmtMemo || Type == ftOraClob || Type == ftWideMemo;
}

// Ends a temporary state however the block is left.
class TStateGuard {
 public:
  // FSaved copies the slot before the body overwrites it. The slot is written directly, without
  // SetState, so data sources hear nothing of the temporary state and the modified flag survives.
  TStateGuard(TDataSetState& Slot, TDataSetState Value) noexcept : FSlot(Slot), FSaved(Slot) { Slot = Value; }
  ~TStateGuard() { FSlot = FSaved; }
  TStateGuard(const TStateGuard&) = delete;
  TStateGuard& operator=(const TStateGuard&) = delete;

 private:
  TDataSetState& FSlot;
  TDataSetState FSaved;
};

}  // namespace

TField::TField(TDataSet& ADataSet, std::string AFieldName, TFieldType ADataType, std::int32_t ASize, TFieldKind AKind)
    : FDataSet(ADataSet), FFieldName(std::move(AFieldName)), FDataType(ADataType), FSize(ASize), FFieldKind(AKind) {}

bool TField::IsBlob() const noexcept {
  switch (FDataType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo: return true;
    default: return false;
  }
}

// The temporary state makes the descendant's GetFieldData or CreateBlobStream choose the old or
// new record. The result is built before the guard's destructor puts the state back.
Variant TField::ValueIn(TDataSetState State) const {
  TStateGuard Guard(FDataSet.FState, State);
  return Value();
}

// For a blob this reads the whole content, and a blob of length zero counts as null. Other types
// pass nullptr, which only asks whether there is a value.
bool TField::IsNull() const {
  if (IsBlob()) return Value().IsNull();
  return !FDataSet.GetFieldData(const_cast<TField&>(*this), nullptr);
}

Variant TField::Value() const {
  if (IsBlob()) {
    const std::unique_ptr<TStream> Stream =
        FDataSet.CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead);
    const std::int64_t Size = Stream->Size();
    if (Size == 0) return Variant::Null();
    TBytes Bytes(static_cast<std::size_t>(Size));
    // The size was taken without regard to the position, so the stream is put at its start before
    // exactly Size bytes are read.
    Stream->SetPosition(0);
    Stream->ReadBuffer(Bytes.data(), Size);
    if (IsMemoType(FDataType)) return Variant(std::string(Bytes.begin(), Bytes.end()));
    return Variant(Bytes);
  }
  Variant Result;
  if (!FDataSet.GetFieldData(const_cast<TField&>(*this), &Result)) return Variant::Null();
  return Result;
}

void TField::SetValue(const Variant& Value) {
  // Conversion comes first, so a value that does not convert raises before a blob stream is opened
  // for writing or the record is touched.
  const Variant Converted = Coerce(Value);
  if (IsBlob()) {
    // For Null the stream is opened for writing and released with nothing written; a descendant's
    // write stream has to take that as clearing the blob.
    const std::unique_ptr<TStream> Stream = FDataSet.CreateBlobStream(*this, TBlobStreamMode::bmWrite);
    if (const std::string* Text = Converted.TextPtr())
      Stream->WriteBuffer(Text->data(), static_cast<std::int64_t>(Text->size()));
    else if (!Converted.IsNull()) {
      const TBytes Bytes = Converted.AsBytes();
      Stream->WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    }
    return;
  }
  FDataSet.SetFieldData(*this, Converted.IsNull() ? nullptr : &Converted);
}

Variant TField::OldValue() const { return ValueIn(TDataSetState::dsOldValue); }

Variant TField::NewValue() const { return ValueIn(TDataSetState::dsNewValue); }

std::string TField::AsString() const { return VarToStr(Value()); }

std::int32_t TField::AsInteger() const {
  const Variant V = Value();
  return V.IsNull() ? 0 : V.AsInteger();
}

std::int64_t TField::AsLargeInt() const {
  const Variant V = Value();
  return V.IsNull() ? 0 : V.AsInt64();
}

double TField::AsFloat() const {
  const Variant V = Value();
  return V.IsNull() ? 0 : V.AsDouble();
}

bool TField::AsBoolean() const {
  const Variant V = Value();
  return !V.IsNull() && V.AsBoolean();
}

TDateTime TField::AsDateTime() const {
  const Variant V = Value();
  return V.IsNull() ? TDateTime(0.0) : V.AsDateTime();
}

TBytes TField::AsBytes() const {
  const Variant V = Value();
  if (V.IsNull()) return {};
  // Text gives its stored characters byte for byte, without going through the variant's own
  // conversion.
  if (const std::string* Text = V.TextPtr()) return TBytes(Text->begin(), Text->end());
  return V.AsBytes();
}

void TField::Validate(const Variant*) {}

Variant TField::Coerce(const Variant& Value) const {
  if (Value.IsNull() || Value.IsEmpty()) return Variant::Null();
  switch (FDataType) {
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc: return Variant(Value.AsInteger());
    // Unsigned 32-bit values are widened to 64 bits because the upper half of their range, such as
    // 4294967295, does not fit a signed 32-bit integer.
    case ftLongWord:
    case ftLargeint: return Variant(Value.AsInt64());
    case ftBoolean: return Variant(Value.AsBoolean());
    case ftFloat:
    case ftSingle:
    case ftExtended: return Variant(Value.AsDouble());
    case ftCurrency: return Variant(Value.AsCurrency());
    case ftBCD:
    case ftFMTBcd: return Variant(Value.AsBcd());
    case ftDate:
    case ftTime:
    case ftDateTime: return Variant(Value.AsDateTime());
    case ftTimeStamp:
    case ftOraTimeStamp: return Variant(Value.AsSQLTimeStamp());
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftGuid: return Variant(Value.AsString());
    case ftBytes:
    case ftVarBytes: return Variant(Value.AsBytes());
    default:
      // Memos must be tested before the general blob case, since IsBlob is true for them as well.
      // Text given to a binary blob is returned unchanged and SetValue writes its characters;
      // types not handled here also keep the value as it came.
      if (IsMemoType(FDataType)) return Variant(VarToStr(Value));
      if (IsBlob() && !Value.TextPtr()) return Variant(Value.AsBytes());
      return Value;
  }
}

// --- Dataset fields ------------------------------------------------------------------------

TDataSetField::TDataSetField(TDataSet& ADataSet, std::string AFieldName, TFieldKind AKind)
    : TField(ADataSet, std::move(AFieldName), ftDataSet, 0, AKind) {}

TDataSetField::~TDataSetField() {
  if (FNestedDataSet != nullptr) {
    try {
      FNestedDataSet->Close();
    } catch (...) {
      // A destructor cannot report; the nested dataset's own destructor closes again.
    }
    // The link is cut even when Close failed, and before FOwnedNested is released, so the nested
    // dataset's destructor no longer finds this field to call back.
    AssignNestedDataSet(nullptr);
  }
  FOwnedNested.reset();
}

// A linked dataset, borrowed or owned, wins. The owned one is made at most once and kept when a
// borrowed one takes its place, so it is linked again after the borrowed one has left.
TDataSet& TDataSetField::NestedDataSet() {
  if (FNestedDataSet != nullptr) return *FNestedDataSet;
  if (FOwnedNested == nullptr) {
    std::unique_ptr<TDataSet> Made = DataSet().CreateNestedDataSet(*this);
    Assert(Made != nullptr, "CreateNestedDataSet made no dataset");
    FOwnedNested = std::move(Made);
  }
  // The descendant's CreateNestedDataSet may already have linked the new dataset to this field.
  // FOwnedNested is set before linking, so a failure in SetDataSetField does not lose the dataset.
  if (FOwnedNested->DataSetField() != this) FOwnedNested->SetDataSetField(this);
  return *FOwnedNested;
}

// When the parent binds its fields from InternalOpen, the nested dataset opens before the parent's
// Active turns true, so its opening code must not depend on that flag.
void TDataSetField::Bind(bool Binding) {
  if (FNestedDataSet == nullptr) return;
  if (!Binding)
    FNestedDataSet->Close();
  else if (!FNestedDataSet->Active())
    FNestedDataSet->Open();
}

// Keeps three links in step: this field's pointer, the nested dataset's pointer back, and the
// parent's list. It neither opens nor closes, and Value must already be out of any other field;
// SetDataSetField sees to both.
void TDataSetField::AssignNestedDataSet(TDataSet* Value) {
  if (Value == FNestedDataSet) return;
  if (FNestedDataSet != nullptr) {
    std::erase(DataSet().FNestedDataSets, FNestedDataSet);
    FNestedDataSet->FDataSetField = nullptr;
  }
  FNestedDataSet = Value;
  if (Value == nullptr) return;
  Value->FDataSetField = this;
  DataSet().FNestedDataSets.push_back(Value);
}

// --- Data links and data sources ----------------------------------------------------------

TDataLink::~TDataLink() {
  if (FDataSource != nullptr) std::erase(FDataSource->FDataLinks, this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) std::erase(FDataSource->FDataLinks, this);
  FDataSource = Value;
  if (Value != nullptr) Value->FDataLinks.push_back(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const noexcept { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }

// ActiveChanged runs only when activity flips: going from dsBrowse to dsEdit calls nothing, while
// going to dsInactive does.
void TDataLink::UpdateState() {
  const bool Now = FDataSource != nullptr && FDataSource->State() != TDataSetState::dsInactive;
  if (Now == FActive) return;
  FActive = Now;
  ActiveChanged();
}

// Info depends on the event: a TField pointer for field and record changes, where 0 means the
// whole record, and the distance for a scroll. By default scroll and dataset changes end in
// RecordChanged(nullptr), so overriding that one method catches them all.
void TDataLink::DataEvent(TDataEvent Event, std::intptr_t Info) {
  switch (Event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange: RecordChanged(reinterpret_cast<TField*>(Info)); break;
    case TDataEvent::deDataSetChange: DataSetChanged(); break;
    case TDataEvent::deDataSetScroll: DataSetScrolled(static_cast<std::int32_t>(Info)); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    case TDataEvent::deUpdateRecord: UpdateData(); break;
    default: break;
  }
}

void TMasterDataLink::SetFieldNames(std::string Value) {
  if (Value == FFieldNames) return;
  FFieldNames = std::move(Value);
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The old pointers belong to the master's fields, which may be destroyed when it closes, so they
  // are dropped before anything else and looked up again only while active. An active master with
  // no link fields counts as a lost master below.
  FFields.clear();
  if (Active()) FFields = DataSet()->GetFieldList(FFieldNames);
  if (FDetail == nullptr || !FDetail->Active()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource()->State() == TDataSetState::dsSetKey || FFields.empty() || !OnMasterChange) return;
  // A change to a field outside the link does not concern the detail: with FieldNames "Id", a
  // change to "Name" stops here. A null Field stands for the whole record and passes.
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  OnMasterChange(this);
}

// The master sends this event before it moves or posts, so the detail settles its own pending edit
// while it still belongs to the old master record.
void TMasterDataLink::CheckBrowseMode() {
  if (FDetail != nullptr && FDetail->Active()) FDetail->CheckBrowseMode();
}

TDataSource::~TDataSource() {
  // Leaving the dataset first lets active links run ActiveChanged while this source is still
  // whole. After that the links are only cut off, without another call.
  SetDataSet(nullptr);
  for (TDataLink* Link : FDataLinks) {
    Link->FDataSource = nullptr;
    Link->FActive = false;
  }
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) std::erase(FDataSet->FDataSources, this);
  FDataSet = Value;
  if (Value != nullptr) Value->FDataSources.push_back(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

// A disabled source reports dsInactive, so its links cannot tell it from one whose dataset is
// closed.
void TDataSource::UpdateState() {
  const TDataSetState Now = FEnabled && FDataSet != nullptr ? FDataSet->State() : TDataSetState::dsInactive;
  if (Now == FState) return;
  FState = Now;
  const std::vector<TDataLink*> Links = FDataLinks;  // a link may leave while it hears of it
  for (TDataLink* Link : Links) Link->UpdateState();
}

void TDataSource::DataEvent(TDataEvent Event, std::intptr_t Info) {
  // Handled ahead of the inactive test below; otherwise a source that is still dsInactive would
  // never learn that its dataset has opened.
  if (Event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == TDataSetState::dsInactive) return;
  const std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* Link : Links) Link->DataEvent(Event, Info);
}

// --- TDataSet -----------------------------------------------------------------------------

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  if (FDataSetField != nullptr) FDataSetField->AssignNestedDataSet(nullptr);
  // Dataset fields let their nested datasets go while the list of them still exists.
  FFields.clear();
  // SetDataSet removes the source from FDataSources, so the loop runs over a copy.
  for (TDataSource* Source : std::vector<TDataSource*>(FDataSources)) Source->SetDataSet(nullptr);
  if (FActiveBuffer != nullptr || FTempBuffer != nullptr) {
    // A descendant that did not close: its buffers are plain objects by now.
    delete FActiveBuffer;
    delete FTempBuffer;
  }
}

TField& TDataSet::Fields(std::int32_t Index) const {
  if (Index < 0 || Index >= FieldCount()) throw EListIndexError(Index, FieldCount());
  return *FFields[static_cast<std::size_t>(Index)];
}

TField* TDataSet::FindField(std::string_view FieldName) const noexcept {
  for (const auto& Field : FFields)
    if (SameText(Field->FieldName(), FieldName)) return Field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view FieldName) const {
  TField* Field = FindField(FieldName);
  if (Field == nullptr) throw EDatabaseError(Format("Field '%s' not found", FieldName));
  return *Field;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view FieldNames) const {
  std::vector<TField*> List;
  for (const std::string_view Name : FieldNamesOf(FieldNames)) List.push_back(&FieldByName(Name));
  return List;
}

TField& TDataSet::AddField(std::string FieldName, TFieldType DataType, std::int32_t Size, TFieldKind Kind) {
  // This passes while the cursor is being opened, because FActive is set only after OpenCursor;
  // that is how CreateFields can add fields from InternalOpen.
  CheckInactive();
  auto& Field = FFields.emplace_back(DataType == ftDataSet
                                         ? std::make_unique<TDataSetField>(*this, std::move(FieldName), Kind)
                                         : std::make_unique<TField>(*this, std::move(FieldName), DataType, Size, Kind));
  Field->FIndex = FieldCount() - 1;
  return *Field;
}

// Also true for an empty list, so a dataset with no persistent fields counts as using default
// ones.
bool TDataSet::DefaultFields() const noexcept {
  return std::all_of(FFields.begin(), FFields.end(), [](const auto& Field) { return Field->FIsDefault; });
}

std::vector<TField*> TDataSet::BlobFields() const {
  std::vector<TField*> List;
  for (const auto& Field : FFields)
    if (Field->IsBlob()) List.push_back(Field.get());
  return List;
}

bool TDataSet::HasCalcFields() const noexcept {
  return std::any_of(FFields.begin(), FFields.end(),
                     [](const auto& Field) { return Field->FieldKind() != TFieldKind::fkData; });
}

void TDataSet::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Value)
    DoInternalOpen();
  else
    DoInternalClose();
}

void TDataSet::DoInternalOpen() {
  FireEvent(Events.BeforeOpen);
  try {
    OpenCursor(false);
  } catch (...) {
    // CloseCursor also cleans up after a failed open, so InternalClose has to cope with a
    // half-opened cursor and FreeRecBuffer with a null buffer.
    CloseCursor();
    throw;
  }
  // An open that ends without a cursor is no error: the dataset stays inactive and AfterOpen does
  // not run.
  if (!IsCursorOpen()) return;
  FActive = true;
  try {
    FActiveBuffer = AllocRecBuffer();
    FTempBuffer = AllocRecBuffer();
    // Browsing from here on, but the data sources hear of it once the first record is in.
    FState = TDataSetState::dsBrowse;
    InternalFirst();
    FHasRecord = ReadActive(TGetMode::gmNext);
  } catch (...) {
    FState = TDataSetState::dsInactive;
    FActive = false;
    CloseCursor();
    throw;
  }
  SetEof(!FHasRecord, true);
  // SetState returns at once when the state is unchanged. Going back to dsInactive makes the next
  // call a real change, which is what tells the data sources.
  FState = TDataSetState::dsInactive;
  SetState(TDataSetState::dsBrowse);
  DoAfterOpen();
}

void TDataSet::DoInternalClose() {
  FireEvent(Events.BeforeClose);
  // The sources hear of the closing while fields and buffers still exist, so links can let go of
  // them. An edit in progress is not posted by this method; a BeforeClose handler can still do it.
  SetState(TDataSetState::dsInactive);
  FActive = false;
  CloseCursor();
  FireEvent(Events.AfterClose);
}

void TDataSet::OpenCursor(bool) { InternalOpen(); }

void TDataSet::CloseCursor() {
  InternalClose();
  FreeRecBuffer(FActiveBuffer);
  FreeRecBuffer(FTempBuffer);
  FActiveBuffer = FTempBuffer = nullptr;
  FHasRecord = false;
  FInsertReturn.clear();
  SetEof(true, true);
}

void TDataSet::CreateFields() {
  for (std::int32_t I = 0; I < FFieldDefs.Count(); ++I) {
    const TFieldDef& Def = FFieldDefs[I];
    // Hidden columns get no field, so indexes may differ: with definitions Id, a hidden one and
    // Name, the field Name has index 1 although its definition has index 2.
    if (Def.Attributes().Contains(TFieldAttribute::faHiddenCol)) continue;
    TField& Field = AddField(Def.Name(), Def.DataType(), Def.Size());
    Field.FIsDefault = true;
    Field.SetRequired(Def.Required());
    Field.SetReadOnly(Def.Attributes().Contains(TFieldAttribute::faReadonly));
  }
}

void TDataSet::DestroyFields() {
  std::erase_if(FFields, [](const auto& Field) { return Field->FIsDefault; });
}

void TDataSet::BindFields(bool Binding) {
  std::int32_t DataNo = 0;
  for (std::size_t I = 0; I < FFields.size(); ++I) {
    TField& Field = *FFields[I];
    Field.FIndex = static_cast<std::int32_t>(I);
    // Only data fields are counted: a data, a calculated and a data field get the numbers 1, 0 and
    // 2. Unbinding sets them all to 0.
    Field.FFieldNo = Binding && Field.FieldKind() == TFieldKind::fkData ? ++DataNo : 0;
  }
  // A separate pass, because binding a dataset field may open its nested dataset, which should
  // find the numbering of the whole list complete.
  for (const auto& Field : FFields) Field->Bind(Binding);
}

void TDataSet::DoAfterOpen() { FireEvent(Events.AfterOpen); }

void TDataSet::SetDataSetField(TDataSetField* Value) {
  if (Value == FDataSetField) return;
  if (Value != nullptr) {
    // Climbs from the dataset that owns Value through its parents. Meeting this dataset on the way
    // means it would end up nested in itself.
    for (const TDataSet* Up = &Value->DataSet(); Up != nullptr;
         Up = Up->FDataSetField != nullptr ? &Up->FDataSetField->DataSet() : nullptr)
      if (Up == this) throw EDatabaseError("Circular datalinks are not allowed");
    const TDataSource* Master = Value->DataSet().GetDataSource();
    if (Master != nullptr && Master->DataSet() == this) throw EDatabaseError("Circular datalinks are not allowed");
  }
  Close();
  if (FDataSetField != nullptr) FDataSetField->AssignNestedDataSet(nullptr);
  if (Value == nullptr) return;
  // A dataset already living in the field is moved out through its own SetDataSetField, which
  // closes it first, so the field never holds two.
  if (TDataSet* Other = Value->FNestedDataSet) Other->SetDataSetField(nullptr);
  Value->AssignNestedDataSet(this);
  UpdateNestedList();
  if (Value->DataSet().Active()) Open();
}

std::unique_ptr<TDataSet> TDataSet::CreateNestedDataSet(TDataSetField& Field) {
  throw ENotSupportedException(
      Format("Dataset field '%s': this dataset cannot make nested datasets", Field.FieldName()));
}

void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      // Repeated for each attempt, since a failed operation or its error handler may have moved
      // the cursor. An EDatabaseError raised by the positioning itself goes to the same event;
      // other exceptions pass straight through.
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& E) {
      TDataAction Action = TDataAction::daFail;
      if (ErrorEvent) ErrorEvent(*this, E, Action);
      // daFail raises the original exception again. daRetry falls out of the handler into the next
      // round, without a limit on attempts, so the event must change its answer at some point.
      if (Action == TDataAction::daFail) throw;
      if (Action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::DoOnNewRecord() { FireEvent(Events.OnNewRecord); }

void TDataSet::DoBeforeDelete() { FireEvent(Events.BeforeDelete); }

void TDataSet::DoBeforeScroll() { FireEvent(Events.BeforeScroll); }

void TDataSet::DoAfterScroll() { FireEvent(Events.AfterScroll); }

void TDataSet::DataEvent(TDataEvent Event, std::intptr_t Info) {
  if (Event == TDataEvent::deFieldChange && (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert)) {
    const TField* Field = reinterpret_cast<const TField*>(Info);
    // Calculated fields do not mark the record as modified. Recalculation comes before the sources
    // are told, so they show the new results. While OnCalcFields runs the state is dsCalcFields,
    // so field changes made there do not start another recalculation.
    if (Field != nullptr && Field->FieldKind() == TFieldKind::fkData) {
      FModified = true;
      CalculateFields(FActiveBuffer);
    }
  }
  for (TDataSource* Source : std::vector<TDataSource*>(FDataSources)) Source->DataEvent(Event, Info);
  if (Event == TDataEvent::deDataSetChange || Event == TDataEvent::deDataSetScroll)
    for (TDataSet* Nested : std::vector<TDataSet*>(FNestedDataSets))
      if (Nested->Active()) Nested->DataEvent(TDataEvent::deParentScroll, 0);
}

void TDataSet::SetState(TDataSetState Value) {
  if (Value == FState) return;
  FState = Value;
  // Cleared on each real state change and before the event goes out, so an edit begins unmodified.
  FModified = false;
  DataEvent(TDataEvent::deUpdateState, 0);
}

// Sends no event and keeps the modified flag. The caller must hand the returned state to
// RestoreState, also when an exception leaves the code in between.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState Saved = FState;
  FState = Value;
  return Saved;
}

void TDataSet::RestoreState(TDataSetState Value) { FState = Value; }

void TDataSet::CheckActive() const {
  if (!FActive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() {
  if (FActive) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  if (!Events.OnCalcFields || !HasCalcFields()) return;
  FCalcBuffer = Buffer;
  TStateGuard Guard(FState, TDataSetState::dsCalcFields);
  Events.OnCalcFields(*this);
}

// The record is read into the scratch buffer and the two are swapped only on success, so a failed
// read keeps the current record. A pointer taken from ActiveBuffer may therefore name the scratch
// buffer after a move.
bool TDataSet::ReadActive(TGetMode Mode) {
  if (GetRecord(FTempBuffer, Mode, false) != TGetResult::grOK) return false;
  std::swap(FActiveBuffer, FTempBuffer);
  return true;
}

void TDataSet::UpdateCursorPos() {
  // While inserting into an empty dataset FHasRecord is still false, although the active buffer
  // already holds the new row.
  if (FHasRecord || FState == TDataSetState::dsInsert) InternalSetToRecord(FActiveBuffer);
}

void TDataSet::Resync() {
  // The first read that succeeds wins. After the last row is deleted there may be neither a
  // current nor a next one, and gmPrior picks the row before it. With any record found, both end
  // flags are cleared.
  FHasRecord = ReadActive(TGetMode::gmCurrent) || ReadActive(TGetMode::gmNext) || ReadActive(TGetMode::gmPrior);
  SetEof(!FHasRecord, !FHasRecord);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalFirst();
  // InternalFirst leaves the cursor before the first record, so gmNext reads that one. Eof stays
  // false even for a single record, until a move past it fails.
  FHasRecord = ReadActive(TGetMode::gmNext);
  SetEof(!FHasRecord, true);
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalLast();
  FHasRecord = ReadActive(TGetMode::gmPrior);
  SetEof(true, !FHasRecord);
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

std::int32_t TDataSet::MoveBy(std::int32_t Distance) {
  CheckBrowseMode();
  if (Distance == 0 || (Distance > 0 && FEof) || (Distance < 0 && FBof)) return 0;
  DoBeforeScroll();
  std::int32_t Moved = 0;
  if (!FHasRecord) {
    SetEof(true, true);
  } else {
    const TGetMode Mode = Distance > 0 ? TGetMode::gmNext : TGetMode::gmPrior;
    const std::int32_t Steps = Distance > 0 ? Distance : -Distance;
    // An end flag is set only by a failed read. On row 8 of 10, MoveBy(5) reads 9 and 10, fails on
    // the third step, sets Eof and returns 2; MoveBy(2) stops on row 10 with Eof still false. A
    // successful step clears the opposite flag.
    while (Moved < Steps) {
      UpdateCursorPos();
      if (!ReadActive(Mode)) {
        (Distance > 0 ? FEof : FBof) = true;
        break;
      }
      (Distance > 0 ? FBof : FEof) = false;
      ++Moved;
    }
  }
  DataEvent(TDataEvent::deDataSetScroll, Distance > 0 ? Moved : -Moved);
  DoAfterScroll();
  return Distance > 0 ? Moved : -Moved;
}

void TDataSet::Next() { (void)MoveBy(1); }

void TDataSet::Prior() { (void)MoveBy(-1); }

TBookmark TDataSet::GetBookmark() {
  TBookmark Bookmark;
  if (FActive && FHasRecord) GetBookmarkData(FActiveBuffer, Bookmark);
  return Bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  Resync();
  DoAfterScroll();
}

std::int32_t TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// With this default a cancelled insert returns to the first record; a descendant with usable
// bookmarks overrides it so that Cancel can go back to the earlier one.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

void TDataSet::Edit() {
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  CheckActive();
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  // With no record to edit, editing an empty dataset becomes an insert, with the insert events
  // instead of the edit ones.
  if (!FHasRecord) {
    Insert();
    return;
  }
  FireEvent(Events.BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, Events.OnEditError);
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange, 0);
  FireEvent(Events.AfterEdit);
}

void TDataSet::Insert() { BeginInsertAppend(false); }

void TDataSet::Append() { BeginInsertAppend(true); }

void TDataSet::BeginInsertAppend(bool AtEnd) {
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  FireEvent(Events.BeforeInsert);
  DoBeforeScroll();
  // Taken before the cursor moves and before the active buffer is overwritten with the new row. It
  // is empty when there was no record.
  FInsertReturn = GetBookmark();
  if (AtEnd)
    InternalLast();
  else
    UpdateCursorPos();
  InternalInsert();
  InternalInitRecord(FActiveBuffer);
  SetBookmarkFlag(FActiveBuffer, AtEnd ? TBookmarkFlag::bfEOF : TBookmarkFlag::bfInserted);
  SetEof(false, false);
  // The state changes before OnNewRecord, so values set by that handler go to the row being
  // inserted.
  SetState(TDataSetState::dsInsert);
  DoOnNewRecord();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireEvent(Events.AfterInsert);
  DoAfterScroll();
}

void TDataSet::Post() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  // Links first write their pending input into the record; the next event then lets detail
  // datasets settle their own edits, all before BeforePost sees the record.
  DataEvent(TDataEvent::deUpdateRecord, 0);
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  FireEvent(Events.BeforePost);
  // An exception here skips the lines below, so the state, the entered values and the return
  // bookmark stay for another Post or a Cancel.
  CheckOperation([this] { InternalPost(); }, Events.OnPostError);
  FInsertReturn.clear();
  SetState(TDataSetState::dsBrowse);
  Resync();
  FireEvent(Events.AfterPost);
}

void TDataSet::Cancel() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  FireEvent(Events.BeforeCancel);
  // Remembered now because SetState below replaces the state. After an insert the active buffer
  // holds the abandoned row, so the cursor is placed by bookmark or at the start instead of by
  // UpdateCursorPos.
  const bool WasInsert = FState == TDataSetState::dsInsert;
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  if (WasInsert) {
    if (!FInsertReturn.empty() && BookmarkValid(FInsertReturn))
      InternalGotoBookmark(FInsertReturn);
    else
      InternalFirst();
    FInsertReturn.clear();
  } else {
    UpdateCursorPos();
  }
  Resync();
  FireEvent(Events.AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A row being inserted is not stored yet, so deleting it means cancelling the insert; the delete
  // events do not run.
  if (FState == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (!FHasRecord) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, Events.OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  Resync();
  FireEvent(Events.AfterDelete);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  // Must come before the test of FModified: input that links still hold may change a field and set
  // the flag. Without it, such an edit would be cancelled instead of posted.
  DataEvent(TDataEvent::deUpdateRecord, 0);
  if (FModified)
    Post();
  else
    Cancel();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  FireEvent(Events.BeforeRefresh);
  // The cursor goes back to the active record before the refresh, so that Resync can read that
  // same record again afterwards.
  UpdateCursorPos();
  InternalRefresh();
  Resync();
  FireEvent(Events.AfterRefresh);
}

// Only stores the flag; a descendant that filters has to override this to apply it to the open
// cursor.
void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) { return Variant::Null(); }

// Field values of blob types are read and written through this method, so a descendant with blob
// fields must override it.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& Field, TBlobStreamMode) {
  throw EDatabaseError(Format("Field '%s' has no blob stream here", Field.FieldName()));
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) const {
  std::vector<const TDataSet*> Seen;
  // Climbs from a source to its dataset and on to that dataset's own master source. It ends at a
  // missing source or dataset, at this dataset, or at one seen before.
  for (TDataSource* Source = DataSource; Source != nullptr;) {
    const TDataSet* DataSet = Source->DataSet();
    if (DataSet == nullptr) return false;
    if (DataSet == this) return true;
    if (std::find(Seen.begin(), Seen.end(), DataSet) != Seen.end()) return false;  // a cycle not through us
    Seen.push_back(DataSet);
    Source = DataSet->GetDataSource();
  }
  return false;
}

namespace {
// The handler is built on first use, so it can be installed while other files' static objects are
// still being initialised. ApplicationExceptionHandler returns this same slot, so a reference kept
// from it sees later replacements.
TExceptionHandler& HandlerSlot() {
  static TExceptionHandler Handler;
  return Handler;
}
}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler Handler) { HandlerSlot() = std::move(Handler); }

const TExceptionHandler& ApplicationExceptionHandler() noexcept { return HandlerSlot(); }

}  // namespace Sys
