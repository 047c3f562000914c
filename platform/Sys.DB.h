// The part of the platform's component and dataset framework that the REST model's
// browser-side shells and the remote database client stand on: components with free
// notification and a loading state, field and index definitions, statement parameters,
// fields (among them dataset fields, which hold a nested dataset), a dataset with its
// states, one active record buffer, navigation, editing with its error events and
// bookmarks, data sources with their (master) data links, and the application's exception
// handler. Where the rows come from and how a record buffer is laid out is the descendant's.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Sets.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Value.h"
#include "platform/Sys.Variant.h"

namespace Sys {

enum class TOperation : std::uint8_t { opInsert, opRemove };

// An event that only names its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TComponentStateFlag : std::uint8_t { csLoading };
using TComponentState = TEnumSet<TComponentStateFlag>;

// A component tells the components that asked for it (FreeNotification) when it is
// destroyed, through their Notification with opRemove. Links go both ways and are
// removed on either side's destruction. While it is read from its stored form its state
// holds csLoading: the reader calls Loading before it sets the properties and Loaded once
// they are all set. Not thread-safe.
class TComponent : public TObject {
 public:
  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  ~TComponent() override;

  // AComponent is told when this component is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  [[nodiscard]] TComponentState ComponentState() const noexcept { return FComponentState; }
  void Loading() noexcept { FComponentState.Include(TComponentStateFlag::csLoading); }
  // The end of loading; descendants finish what had to wait for every property.
  virtual void Loaded();

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void Unlink(TComponent* AComponent);

  std::vector<TComponent*> FFreeNotifies;  // not owned; each also holds this
  TComponentState FComponentState;
};

enum class TFieldAttribute : std::uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TEnumSet<TFieldAttribute>;

// The description of one field of a dataset.
class TFieldDef {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }
  [[nodiscard]] std::int32_t Size() const noexcept { return FSize; }
  void SetSize(std::int32_t Value) noexcept { FSize = Value; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  [[nodiscard]] TFieldAttributes Attributes() const noexcept { return FAttributes; }
  void SetAttributes(TFieldAttributes Value) noexcept { FAttributes = Value; }
  [[nodiscard]] std::int32_t Precision() const noexcept { return FPrecision; }
  void SetPrecision(std::int32_t Value) noexcept { FPrecision = Value; }

 private:
  std::string FName;
  TFieldType FDataType = ftUnknown;
  std::int32_t FSize = 0;       // characters for text, bytes otherwise; 0 for fixed-size types
  std::int32_t FPrecision = 0;  // digits of a decimal
  bool FRequired = false;
  TFieldAttributes FAttributes;
};

// The field definitions of a dataset, in order; owns them.
class TFieldDefs {
 public:
  // A new, empty definition appended to the list (borrowed).
  TFieldDef* AddFieldDef();
  void Clear() noexcept { FItems.clear(); }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // EListIndexError outside the list.
  [[nodiscard]] TFieldDef& operator[](std::int32_t Index) const;

 private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

// One named parameter of a statement. Setting a value on a parameter without a type gives
// it the type of the value (VarTypeToDataType).
class TParam {
 public:
  TParam() = default;
  TParam(std::string AName, TFieldType ADataType) : FName(std::move(AName)), FDataType(ADataType) {}

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }
  [[nodiscard]] const Variant& Value() const noexcept { return FValue; }
  void SetValue(Variant Value);
  // Null (or never set).
  [[nodiscard]] bool IsNull() const noexcept { return FValue.IsNull() || FValue.IsEmpty(); }
  // Makes the value Null; the type stays.
  void Clear() noexcept { FValue = Variant::Null(); }

 private:
  std::string FName;
  TFieldType FDataType = ftUnknown;
  Variant FValue = Variant::Null();
};

// The names of a ";"-separated list of field names, trimmed and in order, the empty ones
// left out; they view FieldNames.
[[nodiscard]] std::vector<std::string_view> FieldNamesOf(std::string_view FieldNames);

enum class TIndexOption : std::uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
using TIndexOptions = TEnumSet<TIndexOption>;

// The description of one index of a dataset's source.
class TIndexDef {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  // The indexed fields, ";"-separated.
  [[nodiscard]] const std::string& Fields() const noexcept { return FFields; }
  void SetFields(std::string Value) { FFields = std::move(Value); }
  [[nodiscard]] TIndexOptions Options() const noexcept { return FOptions; }
  void SetOptions(TIndexOptions Value) noexcept { FOptions = Value; }

 private:
  std::string FName;
  std::string FFields;
  TIndexOptions FOptions;
};

// The index definitions of a dataset, in order; owns them.
class TIndexDefs {
 public:
  // A new, empty definition appended to the list (borrowed).
  TIndexDef* AddIndexDef();
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // EListIndexError outside the list.
  [[nodiscard]] TIndexDef& operator[](std::int32_t Index) const;

 private:
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};

// The parameters of a statement, in order; owns them. Names are compared without regard
// to case.
class TParams {
 public:
  // A new parameter appended to the list (borrowed; valid until the list is cleared).
  TParam& CreateParam(TFieldType DataType, std::string Name);
  // Becomes a copy of Source's parameters (names, types and values).
  void Assign(const TParams& Source);
  void Clear() noexcept { FItems.clear(); }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // EListIndexError outside the list.
  [[nodiscard]] TParam& operator[](std::int32_t Index) const;
  // The first parameter of that name; nullptr when none.
  [[nodiscard]] TParam* FindParam(std::string_view Name) const noexcept;

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

// The field type of a value's kind: varInteger ftInteger, varInt64 ftLargeint, varDouble
// ftFloat, varString ftWideString, a byte array ftBlob, ... ; ftUnknown for Empty and Null.
[[nodiscard]] TFieldType VarTypeToDataType(TVarType VarType) noexcept;

SYS_DECLARE_EXCEPTION(EDatabaseError, Exception);

// What an error event tells the failed operation to do: raise the error (daFail), end
// silently with EAbort (daAbort), or run again (daRetry).
enum class TDataAction : std::uint8_t { daFail, daAbort, daRetry };

enum class TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };

enum class TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};
enum class TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum class TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataEvent : std::uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll  // to a nested dataset: its parent's current record changed
};
enum class TLocateOption : std::uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TEnumSet<TLocateOption>;
enum class TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };
enum class TProviderFlag : std::uint8_t { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = TEnumSet<TProviderFlag>;

// A bookmark: bytes the dataset makes from a record buffer; empty for none.
using TBookmark = TBytes;

// A record buffer: made, read and written by the dataset that allocated it; the framework
// only hands it around. The no-record buffer is nullptr.
class TRecBuf {
 public:
  virtual ~TRecBuf() = default;
};
using TRecordBuffer = TRecBuf*;

class TDataSet;
class TDataSource;
class TDataSetField;

// One column of an open dataset. Its value lives in the dataset's record buffer for the
// dataset's state: Value() asks the dataset (GetFieldData) and SetValue() hands it back
// (SetFieldData), converted to the field's type first. Owned by its dataset; not thread-safe.
class TField : public TObject {
 public:
  TField(TDataSet& ADataSet, std::string AFieldName, TFieldType ADataType, std::int32_t ASize, TFieldKind AKind);

  [[nodiscard]] TDataSet& DataSet() const noexcept { return FDataSet; }
  [[nodiscard]] const std::string& FieldName() const noexcept { return FFieldName; }
  [[nodiscard]] const std::string& DisplayName() const noexcept { return FFieldName; }
  [[nodiscard]] TFieldType DataType() const noexcept { return FDataType; }
  [[nodiscard]] std::int32_t Size() const noexcept { return FSize; }
  void SetSize(std::int32_t Value) noexcept { FSize = Value; }
  [[nodiscard]] TFieldKind FieldKind() const noexcept { return FFieldKind; }
  // 1-based position among the data fields; 0 for the other kinds.
  [[nodiscard]] std::int32_t FieldNo() const noexcept { return FFieldNo; }
  [[nodiscard]] std::int32_t Index() const noexcept { return FIndex; }
  [[nodiscard]] bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  // Text a new record gets as the field's value (empty: none).
  [[nodiscard]] const std::string& DefaultExpression() const noexcept { return FDefaultExpression; }
  void SetDefaultExpression(std::string Value) { FDefaultExpression = std::move(Value); }
  [[nodiscard]] TProviderFlags ProviderFlags() const noexcept { return FProviderFlags; }
  void SetProviderFlags(TProviderFlags Value) noexcept { FProviderFlags = Value; }
  // Made by the dataset from its field definitions (destroyed on close), not by the application.
  [[nodiscard]] bool IsDefault() const noexcept { return FIsDefault; }
  // A blob field whose content was written since the edit began.
  [[nodiscard]] bool Modified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }
  [[nodiscard]] bool IsBlob() const noexcept;

  [[nodiscard]] bool IsNull() const;
  // Null when the record holds none; a blob's content as bytes (text for memos).
  [[nodiscard]] Variant Value() const;
  // Null or Empty clears it.
  void SetValue(const Variant& Value);
  void Clear() { SetValue(Variant::Null()); }
  // The value before the current edit, and the value being edited.
  [[nodiscard]] Variant OldValue() const;
  [[nodiscard]] Variant NewValue() const;

  [[nodiscard]] std::string AsString() const;  // "" for null
  void SetAsString(std::string_view Value) { SetValue(Variant(Value)); }
  [[nodiscard]] std::int32_t AsInteger() const;  // 0 for null
  void SetAsInteger(std::int32_t Value) { SetValue(Variant(Value)); }
  [[nodiscard]] std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t Value) { SetValue(Variant(Value)); }
  [[nodiscard]] double AsFloat() const;
  void SetAsFloat(double Value) { SetValue(Variant(Value)); }
  [[nodiscard]] bool AsBoolean() const;
  void SetAsBoolean(bool Value) { SetValue(Variant(Value)); }
  [[nodiscard]] TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value) { SetValue(Variant(Value)); }
  [[nodiscard]] TBytes AsBytes() const;
  void SetAsBytes(const TBytes& Value) { SetValue(Variant(Value)); }

  // Checks a value about to be written: a read-only field refuses it. Value nullptr: null.
  virtual void Validate(const Variant* Value);

  // Value converted to this field's type (Null and Empty give Null); EVariantTypeCastError
  // when it does not convert.
  [[nodiscard]] Variant Coerce(const Variant& Value) const;

 protected:
  // The dataset binds its fields when it opens (Binding) and unbinds them when it closes.
  virtual void Bind(bool /*Binding*/) {}

 private:
  friend class TDataSet;
  [[nodiscard]] Variant ValueIn(TDataSetState State) const;

  TDataSet& FDataSet;
  std::string FFieldName;
  TFieldType FDataType;
  std::int32_t FSize;
  TFieldKind FFieldKind;
  std::int32_t FFieldNo = 0;
  std::int32_t FIndex = 0;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FIsDefault = false;
  bool FModified = false;
  std::string FDefaultExpression;
  TProviderFlags FProviderFlags{TProviderFlag::pfInUpdate, TProviderFlag::pfInWhere};
};

// A field of type ftDataSet whose value is a dataset of its own: the nested dataset lives
// in a field of its parent. NestedDataSet makes one through the parent's
// CreateNestedDataSet when there is none (the field owns it for its whole life), or an
// application puts its own in with the nested dataset's SetDataSetField (borrowed). The
// nested dataset opens when the parent binds its fields and closes when the parent
// closes; it hears of the parent's record changes as deParentScroll. Not thread-safe.
class TDataSetField : public TField {
 public:
  TDataSetField(TDataSet& ADataSet, std::string AFieldName, TFieldKind AKind = TFieldKind::fkData);
  // Closes a nested dataset and lets it go (one the field made goes with it).
  ~TDataSetField() override;

  // The nested dataset; a new one from the parent's CreateNestedDataSet when there is none.
  [[nodiscard]] TDataSet& NestedDataSet();
  // The nested dataset, nullptr when there is none.
  [[nodiscard]] TDataSet* FindNestedDataSet() const noexcept { return FNestedDataSet; }

 protected:
  void Bind(bool Binding) override;

 private:
  friend class TDataSet;
  // Links Value (nullptr: none) as the nested dataset, unlinking the one there was.
  void AssignNestedDataSet(TDataSet* Value);

  TDataSet* FNestedDataSet = nullptr;      // linked now; borrowed, or FOwnedNested
  std::unique_ptr<TDataSet> FOwnedNested;  // the one NestedDataSet made
};

// A link from a component to a dataset through a data source: it hears of the dataset's
// state changes, scrolling and field changes. Borrows its data source. Not thread-safe.
class TDataLink : public TObject {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  [[nodiscard]] TDataSource* DataSource() const noexcept { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  [[nodiscard]] TDataSet* DataSet() const noexcept;
  // The data source is enabled and its dataset is open.
  [[nodiscard]] bool Active() const noexcept { return FActive; }

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(std::int32_t /*Distance*/) { DataSetChanged(); }
  // Field nullptr: the whole record.
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void CheckBrowseMode() {}
  virtual void UpdateData() {}
  void DataEvent(TDataEvent Event, std::intptr_t Info);
  void UpdateState();

 private:
  TDataSource* FDataSource = nullptr;
  bool FActive = false;
};

// The link of a detail dataset to its master: FieldNames names the master's link fields
// (";"-separated); while they exist a change of the master record calls OnMasterChange,
// and losing the master calls OnMasterDisable.
class TMasterDataLink : public TDataLink {
 public:
  // ADetail: the dataset that follows the master (borrowed); the handlers run while it is open.
  explicit TMasterDataLink(TDataSet* ADetail) noexcept : FDetail(ADetail) {}
  [[nodiscard]] const std::string& FieldNames() const noexcept { return FFieldNames; }
  void SetFieldNames(std::string Value);
  // The master's link fields, borrowed; empty while inactive.
  [[nodiscard]] const std::vector<TField*>& Fields() const noexcept { return FFields; }
  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TDataSet* FDetail;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

// Connects data links to a dataset; borrows the dataset and the links (each link removes
// itself when destroyed). Not thread-safe.
class TDataSource : public TComponent {
 public:
  ~TDataSource() override;
  [[nodiscard]] TDataSet* DataSet() const noexcept { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  [[nodiscard]] bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  [[nodiscard]] TDataSetState State() const noexcept { return FState; }

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, std::intptr_t Info);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = TDataSetState::dsInactive;
  std::vector<TDataLink*> FDataLinks;  // borrowed
};

// The events of a dataset; each is called with the dataset.
using TDataSetNotifyEvent = std::function<void(TDataSet& DataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet& DataSet, bool& Accept)>;
// Called when editing, posting or deleting the current record failed with E; Action
// starts as daFail.
using TDataSetErrorEvent = std::function<void(TDataSet& DataSet, EDatabaseError& E, TDataAction& Action)>;
struct TDataSetEvents {
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit, AfterEdit,
      BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll, AfterScroll,
      BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
};

// A dataset: fields over one active record, the cursor it moves, and the states of
// browsing and editing. The framework keeps one active record buffer (and a scratch
// buffer for searches); the descendant says how rows are read into buffers (GetRecord),
// where a buffer stands (bookmarks) and what posting, deleting and cancelling do.
// Navigation re-positions the descendant's cursor on the active record first
// (InternalSetToRecord), then reads the next or prior one. Editing, posting and deleting
// run through the error events: an EDatabaseError there asks OnEditError, OnPostError or
// OnDeleteError whether to fail, abort or retry. A dataset may be nested in a dataset
// field of another (its parent). Not thread-safe.
class TDataSet : public TComponent {
 public:
  TDataSet();
  // Descendants close the dataset in their own destructor: closing calls their hooks.
  // A nested dataset leaves its field.
  ~TDataSet() override;

  [[nodiscard]] TFieldDefs& FieldDefs() noexcept { return FFieldDefs; }
  [[nodiscard]] bool Active() const noexcept { return FActive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  [[nodiscard]] TDataSetState State() const noexcept { return FState; }
  TDataSetEvents Events;

  // Fields: default ones made from the definitions on open, or persistent ones added
  // before open (AddField), which are kept over closing.
  [[nodiscard]] std::int32_t FieldCount() const noexcept { return static_cast<std::int32_t>(FFields.size()); }
  [[nodiscard]] TField& Fields(std::int32_t Index) const;
  [[nodiscard]] TField* FindField(std::string_view FieldName) const noexcept;
  // EDatabaseError "Field '%s' not found" when absent.
  [[nodiscard]] TField& FieldByName(std::string_view FieldName) const;
  // The fields named in a ";"-separated list, in that order; raises for a missing one.
  [[nodiscard]] std::vector<TField*> GetFieldList(std::string_view FieldNames) const;
  // A field of the class for the type: a TDataSetField for ftDataSet, else a TField.
  TField& AddField(std::string FieldName, TFieldType DataType, std::int32_t Size = 0,
                   TFieldKind Kind = TFieldKind::fkData);
  [[nodiscard]] bool DefaultFields() const noexcept;
  [[nodiscard]] std::vector<TField*> BlobFields() const;

  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to Distance records (negative: back); returns how far it went.
  std::int32_t MoveBy(std::int32_t Distance);
  [[nodiscard]] bool Eof() const noexcept { return FEof; }
  [[nodiscard]] bool Bof() const noexcept { return FBof; }
  [[nodiscard]] bool IsEmpty() const noexcept { return FState != TDataSetState::dsInsert && !FHasRecord; }
  [[nodiscard]] std::int32_t RecNo() { return GetRecNo(); }
  void SetRecNo(std::int32_t Value) { DoSetRecNo(Value); }
  [[nodiscard]] std::int32_t RecordCount() { return GetRecordCount(); }
  // Empty for an empty dataset.
  [[nodiscard]] TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  [[nodiscard]] virtual std::int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
  [[nodiscard]] virtual bool BookmarkValid(const TBookmark& Bookmark);

  void Edit();
  void Insert();
  void Append();
  // An error in posting leaves the dataset in its edit or insert state.
  void Post();
  void Cancel();
  void Delete();
  // Posts a modified record, cancels an unmodified one.
  void CheckBrowseMode();
  void Refresh();
  [[nodiscard]] bool CanModify() { return GetCanModify(); }
  [[nodiscard]] bool Modified() const noexcept { return FModified; }

  [[nodiscard]] bool Filtered() const noexcept { return FFiltered; }
  virtual void SetFiltered(bool Value);

  // Searching: the descendant's; false / Null here.
  virtual bool Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options);
  [[nodiscard]] virtual Variant Lookup(std::string_view KeyFields, const Variant& KeyValues,
                                       std::string_view ResultFields);

  // A stream over a blob field of the current record; the caller owns it.
  [[nodiscard]] virtual std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode);

  // Master-detail: the data source this dataset takes its master from (none here).
  [[nodiscard]] virtual TDataSource* GetDataSource() const { return nullptr; }

  // Nesting: the field of the parent this dataset lives in (nullptr: not nested), and the
  // datasets living in this one's dataset fields (borrowed).
  [[nodiscard]] TDataSetField* DataSetField() const noexcept { return FDataSetField; }
  // Closes this dataset and moves it into Value (nullptr: out of its field); it opens
  // there when the parent is open. EDatabaseError when Value belongs to this dataset or
  // to one nested in it, or to a dataset whose master is this one.
  virtual void SetDataSetField(TDataSetField* Value);
  [[nodiscard]] const std::vector<TDataSet*>& NestedDataSets() const noexcept { return FNestedDataSets; }
  // A new dataset of this dataset's kind, nested in Field; the caller owns it. None here:
  // ENotSupportedException.
  [[nodiscard]] virtual std::unique_ptr<TDataSet> CreateNestedDataSet(TDataSetField& Field);
  // Whether following master data sources from DataSource reaches this dataset.
  [[nodiscard]] bool IsLinkedTo(TDataSource* DataSource) const;

  // Reads the field's value of the record buffer for the current state into Value; false
  // when the field is null or there is no record. Value nullptr only asks.
  [[nodiscard]] virtual bool GetFieldData(TField& Field, Variant* Value) = 0;
  // Writes the field's value (nullptr: null) into the buffer for the current state.
  virtual void SetFieldData(TField& Field, const Variant* Value) = 0;

 protected:
  [[nodiscard]] virtual bool IsCursorOpen() = 0;
  [[nodiscard]] virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() = 0;

  [[nodiscard]] virtual TRecordBuffer AllocRecBuffer() { return nullptr; }
  virtual void FreeRecBuffer(TRecordBuffer& Buffer) { Buffer = nullptr; }
  virtual void InternalInitRecord(TRecordBuffer /*Buffer*/) {}
  virtual void InternalFirst() {}
  virtual void InternalLast() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() {}
  virtual void InternalCancel() {}
  virtual void InternalDelete() {}
  virtual void InternalRefresh() {}
  virtual void InternalSetToRecord(TRecordBuffer /*Buffer*/) {}
  virtual void InternalGotoBookmark(const TBookmark& /*Bookmark*/) {}
  virtual void GetBookmarkData(TRecordBuffer /*Buffer*/, TBookmark& Data) { Data.clear(); }
  virtual void SetBookmarkData(TRecordBuffer /*Buffer*/, const TBookmark& /*Data*/) {}
  [[nodiscard]] virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer /*Buffer*/) { return TBookmarkFlag::bfCurrent; }
  virtual void SetBookmarkFlag(TRecordBuffer /*Buffer*/, TBookmarkFlag /*Value*/) {}
  [[nodiscard]] virtual std::int32_t GetRecNo() { return -1; }
  virtual void DoSetRecNo(std::int32_t /*Value*/) {}
  [[nodiscard]] virtual std::int32_t GetRecordCount() { return -1; }
  [[nodiscard]] virtual bool GetCanModify() { return false; }
  [[nodiscard]] virtual bool IsSequenced() { return false; }

  // Opening: OpenCursor runs InternalOpen; the descendant calls InitFieldDefs, CreateFields
  // and BindFields from there as it needs.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  virtual void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  void InitFieldDefs() { InternalInitFieldDefs(); }
  virtual void DoAfterOpen();
  // Run on a nested dataset when it moves into a field and when it opens there, for a
  // descendant that keeps something of its parent's list of nested datasets; nothing here.
  virtual void UpdateNestedList() {}
  // Runs Operation after putting the cursor on the active record; an EDatabaseError asks
  // ErrorEvent what to do (raise, EAbort or run Operation again).
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  virtual void DoOnNewRecord();
  virtual void DoBeforeDelete();
  void DoBeforeScroll();
  void DoAfterScroll();
  // Tells the data sources; a field change marks the record modified.
  virtual void DataEvent(TDataEvent Event, std::intptr_t Info);
  void SetState(TDataSetState Value);
  // A state for a moment (filtering, calculating, old values); RestoreState ends it.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);

  void CheckActive() const;
  void CheckInactive();
  // Puts the cursor on the active record (after a move of the descendant's own).
  void UpdateCursorPos();
  // Reads the record at the cursor again (or the next / prior one when it is gone).
  void Resync();
  void CursorPosChanged() noexcept {}
  void CalculateFields(TRecordBuffer Buffer);
  [[nodiscard]] bool HasCalcFields() const noexcept;

  [[nodiscard]] TRecordBuffer ActiveBuffer() const noexcept { return FActiveBuffer; }
  [[nodiscard]] TRecordBuffer TempBuffer() const noexcept { return FTempBuffer; }
  [[nodiscard]] TRecordBuffer CalcBuffer() const noexcept { return FCalcBuffer; }
  [[nodiscard]] bool HasRecord() const noexcept { return FHasRecord; }

 private:
  friend class TDataSource;
  friend class TField;
  friend class TDataSetField;
  void DoInternalOpen();
  void BeginInsertAppend(bool AtEnd);
  void DoInternalClose();
  void SetEof(bool Eof, bool Bof) noexcept {
    FEof = Eof;
    FBof = Bof;
  }
  // Reads a record into the active buffer; false when there is none that way.
  bool ReadActive(TGetMode Mode);
  void ClearRecord() noexcept;
  void FireEvent(const TDataSetNotifyEvent& Event) {
    if (Event) Event(*this);
  }

  TFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  TDataSetField* FDataSetField = nullptr;  // the parent's field this one lives in; borrowed
  std::vector<TDataSet*> FNestedDataSets;  // those living in this one's fields; borrowed
  std::vector<TDataSource*> FDataSources;  // borrowed, those that show this dataset
  TDataSetState FState = TDataSetState::dsInactive;
  bool FActive = false;
  bool FBof = true;
  bool FEof = true;
  bool FHasRecord = false;  // the active buffer holds a record
  bool FModified = false;
  bool FFiltered = false;
  TRecordBuffer FActiveBuffer = nullptr;
  TRecordBuffer FTempBuffer = nullptr;
  TRecordBuffer FCalcBuffer = nullptr;
  TBookmark FInsertReturn;  // where Cancel of an insert goes back to
};

// The application's handler of exceptions that reach the event loop; empty when none is
// installed. Called inside a catch block: std::current_exception() is the exception.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler Handler);
[[nodiscard]] const TExceptionHandler& ApplicationExceptionHandler() noexcept;

}  // namespace Sys
