// The database contract behind the client dataset: a database component (TQDatabase)
// that makes forward-reading cursors (TQDatasetProvider) over one SQL text each, and the
// column descriptions (TQFieldDef) a cursor hands out. The HTTP connection
// (Dalvet.Client.Database) and the local database over a driver connection
// (Dalvet.Client.GenericDatabase) implement it; the dataset does not know which it has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.DB.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Provider.h"
#include "platform/Sys.Streams.h"

namespace Dalvet {

// One column as a provider describes it.
class TQFieldDef {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] std::int32_t Precision() const noexcept { return FPrecision; }
  void SetPrecision(std::int32_t Value) noexcept { FPrecision = Value; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  [[nodiscard]] Sys::TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(Sys::TFieldType Value) noexcept { FDataType = Value; }
  [[nodiscard]] std::int32_t Size() const noexcept { return FSize; }
  void SetSize(std::int32_t Value) noexcept { FSize = Value; }

 private:
  std::string FName;
  std::int32_t FPrecision = 0;  // digits of a decimal
  bool FRequired = false;
  Sys::TFieldType FDataType = Sys::ftUnknown;
  std::int32_t FSize = 0;  // characters of a text (0: no declared length), scale of a decimal
};

// The column definitions a provider owns and lends out.
using TQFieldDefs = std::vector<std::unique_ptr<TQFieldDef>>;

// A forward-reading cursor over the result of one SQL text. Column indexes are positions
// in the list of GetFieldDefs. Values are the native buffers of the wire protocol
// (Dalvet.Protocol: a text is its encoded characters and a terminating zero, a blob its
// bytes); an empty value is null. Made by a TQDatabase and owned by whoever asked for
// it; used by one thread at a time.
class TQDatasetProvider {
 public:
  TQDatasetProvider() = default;
  TQDatasetProvider(const TQDatasetProvider&) = delete;
  TQDatasetProvider& operator=(const TQDatasetProvider&) = delete;
  virtual ~TQDatasetProvider() = default;

  // Whether the cursor holds an open result.
  [[nodiscard]] virtual bool GetActive() = 0;
  // Whether the cursor stands after its last row (or holds no result).
  [[nodiscard]] virtual bool GetEOF() = 0;
  // Closes the cursor and takes a new SQL text for the next open.
  virtual void ChangeSql(std::string_view ASql) = 0;
  virtual void Next() = 0;
  // Drops the open result, the current row and the field definitions.
  virtual void Close() = 0;
  [[nodiscard]] virtual bool IsNull(std::int32_t Field) = 0;
  // Copies Size bytes of the current row's value of the column to the start of Buffer;
  // never more than the value or the buffer holds.
  virtual void GetData(std::int32_t Field, std::span<std::uint8_t> Buffer, std::int32_t Size) = 0;
  // Writes the current row's whole value of the column to Stream.
  virtual void BlobToStream(std::int32_t Field, Sys::TStream& Stream) = 0;
  // The result's column definitions, fetched once and kept until Close. Params are the
  // statement's parameters (nullptr: none).
  virtual const TQFieldDefs& GetFieldDefs(const Sys::TParams* Params) = 0;
  // Runs the SQL with those parameters and stands on the first row.
  virtual void Open(const Sys::TParams* Params) = 0;
  // The index of the column of that name, compared without regard to case; -1 when none.
  [[nodiscard]] virtual std::int32_t FieldByName(std::string_view Name) = 0;

  [[nodiscard]] bool Active() { return GetActive(); }
  [[nodiscard]] bool Eof() { return GetEOF(); }

 protected:
  // GetData and BlobToStream of a value the provider holds.
  static void CopyValue(std::span<const std::uint8_t> Value, std::span<std::uint8_t> Buffer,
                        std::int32_t Size) noexcept;
  static void WriteValue(std::span<const std::uint8_t> Value, Sys::TStream& Stream);
};

// A database component: connects, makes providers and runs transactions and statements
// without a result. Setting Connected while the component is read from its stored form
// waits for Loaded. Used by one thread at a time.
class TQDatabase : public Sys::TComponent {
 public:
  [[nodiscard]] bool Connected() { return GetConnected(); }
  // True connects (BeforeConnect, DoConnect, AfterConnect) when not connected; False
  // disconnects (DoDisconnect) when connected. There are no disconnect events.
  virtual void SetConnected(bool Value);
  [[nodiscard]] std::string SqlDialect() { return GetSqlDialect(); }
  [[nodiscard]] const Sys::TNotifyEvent& BeforeConnect() const noexcept { return FBeforeConnect; }
  void SetBeforeConnect(Sys::TNotifyEvent Value) { FBeforeConnect = std::move(Value); }
  [[nodiscard]] const Sys::TNotifyEvent& AfterConnect() const noexcept { return FAfterConnect; }
  void SetAfterConnect(Sys::TNotifyEvent Value) { FAfterConnect = std::move(Value); }

  // A new provider; the caller owns it.
  [[nodiscard]] virtual std::unique_ptr<TQDatasetProvider> CreateProvider() = 0;
  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  [[nodiscard]] virtual bool InTransaction() = 0;
  // Runs a statement without a result (Params nullptr: none); the number of rows it changed.
  virtual std::int32_t ExecSQL(std::string_view SQL, const Sys::TParams* Params) = 0;

  // Connects now when Connected was set to True while loading.
  void Loaded() override;

 protected:
  [[nodiscard]] virtual bool GetConnected();
  virtual void DoConnect();
  virtual void DoDisconnect();
  [[nodiscard]] virtual std::string GetSqlDialect() = 0;

 private:
  bool FStreamedConnected = false;  // Connected was set to True while loading
  Sys::TNotifyEvent FBeforeConnect;
  Sys::TNotifyEvent FAfterConnect;
};

// --- The client dataset -------------------------------------------------------------------

SYS_DECLARE_EXCEPTION_MSG(EQDatasetUnidirectional, Sys::Exception,
                          "TQDataset is unidirectional, cannot select previous record.");

// The name of the row-number column of a paged query; its definition never becomes a field.
inline constexpr std::string_view RowNumColumn = "row_num_internal";
inline constexpr std::string_view StartRowParam = "startrow";
inline constexpr std::string_view FinishRowParam = "finishrow";

// A blob of a stored row or a record buffer: its size, its content and whether the
// content is there (false for a blob not read yet in lazy mode).
struct TRecBlob {
  std::int32_t BlobSize = 0;
  std::unique_ptr<Sys::TMemoryStream> BlobData = std::make_unique<Sys::TMemoryStream>();
  bool Loaded = true;
};

// One fetched row: a value and a null flag per field (by field index; only data fields are
// filled from the provider), and one blob per blob field.
struct TRecordData {
  std::vector<Sys::Variant> Data;
  std::vector<bool> Nulls;
  std::vector<TRecBlob> Blobs;
};

// The record buffer of the dataset: a stored row's values, null flags and blobs, and
// where the row stands in the row list.
class TQRecordBuffer : public Sys::TRecBuf {
 public:
  TRecordData Record;
  std::int32_t Index = 0;  // position in the row list
  Sys::TBookmarkFlag BookmarkFlag = Sys::TBookmarkFlag::bfCurrent;
};

// Parses the named parameters of a SQL text into Params: ":name" outside quotes makes a
// parameter of unknown type (each occurrence one), ":\"a name\"" a quoted name, "::" none.
// Returns the text with each parameter replaced by "?" and "::" by ":".
std::string CreateParams(Sys::TParams& Params, std::string_view SQL);

// The row-numbered form of a SELECT for paging (rows "startrow" to "finishrow" of its order),
// or std::nullopt when the text cannot be rewritten safely: not a plain SELECT, a limit,
// offset, set operation or locking clause of its own, an order by column number or output
// alias, several statements, an unterminated literal, or a name the paging itself uses.
// ParamNames are the statement's own parameters. An empty text gives "".
[[nodiscard]] std::optional<std::string> BuildPagedSQL(std::string_view SQL, const Sys::TParams& Params);

class TBaseQDataset;

// A stream over one blob field of the dataset's active record buffer. Reading loads a lazy
// blob first; what is written goes into the buffer when the stream is destroyed.
class TQBlobStream : public Sys::TMemoryStream {
 public:
  TQBlobStream(Sys::TField& Field, Sys::TBlobStreamMode Mode);
  ~TQBlobStream() override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  void Truncate();

 private:
  void ReadBlobData();

  Sys::TField& FField;
  TBaseQDataset& FDataSet;
  TQRecordBuffer* FBuffer;  // the active buffer, nullptr without a record
  bool FModified = false;
};

// A dataset over a TQDatabase: it runs its SQL through one provider of the database, keeps
// every fetched row in memory and answers navigation from there. Rows come one by one as
// they are needed, or a page at a time when PageSize is set (the SQL is then rewritten into
// a row-numbered query, where that is safe). Edits, inserts and deletes change the rows in
// memory and raise OnRecordUpdate, OnRecordInsert and OnRecordDelete inside Post and Delete
// (an exception there leaves the rows as they were; the error events may retry or abort);
// Sys::ApplyRecordUpdate applies them to the database through this class's
// provider-support side, which compares date and time values as the database keeps them.
//
// A dataset nested in a dataset field of another takes its parameter values from its
// parent's current record, as a detail from its master, and runs again when they change:
//   Orders.SetSQL("SELECT * FROM ORDERS WHERE CUSTOMER = :ID");
//   Orders.SetDataSetField(static_cast<Sys::TDataSetField*>(&Customers.FieldByName("ORDERS")));
// Borrows its database and data source; owns its provider, rows and parameters. Not
// thread-safe.
class TBaseQDataset : public Sys::TDataSet, public Sys::IProviderSupport {
 public:
  TBaseQDataset();
  ~TBaseQDataset() override;

  [[nodiscard]] TQDatabase* Database() const noexcept { return FDatabase; }
  // Closes the dataset and makes a new provider from the new database.
  void SetDatabase(TQDatabase* Value);
  [[nodiscard]] const std::string& SQL() const noexcept { return FSQL; }
  // A different text closes the dataset and parses its parameters; values of parameters
  // of the same name are kept.
  void SetSQL(std::string_view Value);
  [[nodiscard]] Sys::TParams& Params() noexcept { return FParams; }
  void SetParams(const Sys::TParams& Value);
  // EDatabaseError for an unknown name.
  [[nodiscard]] Sys::TParam& ParamByName(std::string_view Name);
  // The master's data source: the parameters take the values of its fields of their names.
  [[nodiscard]] Sys::TDataSource* DataSource() const noexcept { return FDataLink.DataSource(); }
  void SetDataSource(Sys::TDataSource* Value);
  [[nodiscard]] Sys::TDataSource* GetDataSource() const override { return DataSource(); }
  [[nodiscard]] std::int32_t PageSize() const noexcept { return FPageSize; }
  // Only while closed; 0 fetches row by row.
  void SetPageSize(std::int32_t Value);
  [[nodiscard]] bool LazyBlob() const noexcept { return FLazyBlob; }
  void SetLazyBlob(bool Value);
  [[nodiscard]] bool Unidirectional() const noexcept { return FUnidirectional; }
  // Only while closed: rows two behind the current one are freed and cannot be gone back to.
  void SetUnidirectional(bool Value);
  [[nodiscard]] const std::vector<Sys::TField*>& ModifiedFields() const noexcept { return FModifiedFields; }
  void SetOnRecordInsert(Sys::TNotifyEvent Value) { FOnRecordInsert = std::move(Value); }
  void SetOnRecordUpdate(Sys::TNotifyEvent Value) { FOnRecordUpdate = std::move(Value); }
  void SetOnRecordDelete(Sys::TNotifyEvent Value) { FOnRecordDelete = std::move(Value); }
  // Called after each page has been fetched.
  void SetOnPageRequested(Sys::TNotifyEvent Value) { FOnPageRequested = std::move(Value); }
  // Whether the provider's SQL is the row-numbered form (paging asked for and safe).
  [[nodiscard]] bool PagedSQL() const noexcept { return FPagedSql; }

  // Runs the SQL without a result; the count of rows it changed.
  std::int32_t Execute();
  // The master and detail fields linked through the parameters.
  void GetDetailLinkFields(std::vector<Sys::TField*>& MasterFields, std::vector<Sys::TField*>& DetailFields);

  bool Locate(std::string_view KeyFields, const Sys::Variant& KeyValues, Sys::TLocateOptions Options) override;
  [[nodiscard]] Sys::Variant Lookup(std::string_view KeyFields, const Sys::Variant& KeyValues,
                                    std::string_view ResultFields) override;
  [[nodiscard]] std::int32_t CompareBookmarks(const Sys::TBookmark& Bookmark1,
                                              const Sys::TBookmark& Bookmark2) override;
  [[nodiscard]] bool BookmarkValid(const Sys::TBookmark& Bookmark) override;
  [[nodiscard]] std::unique_ptr<Sys::TStream> CreateBlobStream(Sys::TField& Field, Sys::TBlobStreamMode Mode) override;
  [[nodiscard]] bool GetFieldData(Sys::TField& Field, Sys::Variant* Value) override;
  void SetFieldData(Sys::TField& Field, const Sys::Variant* Value) override;
  void SetFiltered(bool Value) override;
  // A TQDataset on the same database, nested in Field (opened there when the parent is
  // open, which needs its SQL: make nested datasets while the parent is closed).
  [[nodiscard]] std::unique_ptr<Sys::TDataSet> CreateNestedDataSet(Sys::TDataSetField& Field) override;

  // The provider side.
  std::int32_t PSExecuteStatement(std::string_view SQL, const Sys::TParams* Params) override;
  std::int32_t PSExecuteStatement(std::string_view SQL, const Sys::TParams* Params,
                                  std::unique_ptr<Sys::TDataSet>& ResultSet) override;
  [[nodiscard]] std::string PSGetCommandText() override { return FSQL; }
  void PSSetCommandText(std::string_view Text) override;
  [[nodiscard]] std::string PSGetKeyFields() override;
  // The dataset knows no order or index of its source.
  [[nodiscard]] std::unique_ptr<Sys::TIndexDef> PSGetDefaultOrder() override { return nullptr; }
  [[nodiscard]] std::unique_ptr<Sys::TIndexDefs> PSGetIndexDefs(Sys::TIndexOptions) override { return nullptr; }
  [[nodiscard]] std::string PSGetTableName() override;
  [[nodiscard]] std::string PSGetQuoteChar() override { return ""; }
  [[nodiscard]] Sys::TParams* PSGetParams() override { return &FParams; }
  void PSSetParams(const Sys::TParams& AParams) override;
  [[nodiscard]] bool PSInTransaction() override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  void PSExecute() override { (void)Execute(); }
  void PSReset() override;
  bool PSUpdateRecord(Sys::TUpdateKind UpdateKind, Sys::TDataSet& Delta) override;
  [[nodiscard]] bool PSIsSQLBased() override { return true; }
  [[nodiscard]] bool PSIsSQLSupported() override { return true; }
  // Date and time values on SQLite and PostgreSQL as those keep them (see the source);
  // everything else as the framework compares it.
  [[nodiscard]] std::string PSGetOldValueCondition(const Sys::TField& Field, const std::string& Column,
                                                   const Sys::Variant& Old, const std::string& ParamName,
                                                   Sys::TParams& Params) override;

 protected:
  // A descendant writes the current record's blob of Field into Stream (lazy blobs).
  virtual void LoadLazyBlob(Sys::TStream& Stream, Sys::TField& Field);
  virtual void MasterChanged(Sys::TObject* Sender);
  virtual void MasterDisabled(Sys::TObject* Sender);
  virtual bool LocateRecord(std::string_view KeyFields, const Sys::Variant& KeyValues, Sys::TLocateOptions Options,
                            bool SyncCursor);
  virtual void DoRecordDelete(std::int32_t Index);
  virtual void DoRecordInsert(std::int32_t Index);
  virtual void DoRecordUpdate(std::int32_t Index);

  [[nodiscard]] bool IsCursorOpen() override { return FIsOpen; }
  [[nodiscard]] Sys::TGetResult GetRecord(Sys::TRecordBuffer Buffer, Sys::TGetMode GetMode, bool DoCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalHandleException() override;
  [[nodiscard]] Sys::TRecordBuffer AllocRecBuffer() override;
  void FreeRecBuffer(Sys::TRecordBuffer& Buffer) override;
  void InternalInitRecord(Sys::TRecordBuffer Buffer) override;
  void InternalFirst() override { SetCurrent(-1); }
  void InternalLast() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalSetToRecord(Sys::TRecordBuffer Buffer) override;
  void InternalGotoBookmark(const Sys::TBookmark& Bookmark) override;
  void GetBookmarkData(Sys::TRecordBuffer Buffer, Sys::TBookmark& Data) override;
  void SetBookmarkData(Sys::TRecordBuffer Buffer, const Sys::TBookmark& Data) override;
  [[nodiscard]] Sys::TBookmarkFlag GetBookmarkFlag(Sys::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(Sys::TRecordBuffer Buffer, Sys::TBookmarkFlag Value) override;
  [[nodiscard]] std::int32_t GetRecNo() override;
  void DoSetRecNo(std::int32_t Value) override;
  [[nodiscard]] std::int32_t GetRecordCount() override;
  [[nodiscard]] bool GetCanModify() override { return true; }
  [[nodiscard]] bool IsSequenced() override { return !FFetching; }
  void OpenCursor(bool InfoQuery) override;
  // Re-synchronises the active nested datasets with the new record, then AfterOpen.
  void DoAfterOpen() override;
  void DoOnNewRecord() override;
  void DoBeforeDelete() override;
  void DataEvent(Sys::TDataEvent Event, std::intptr_t Info) override;
  void Notification(Sys::TComponent* AComponent, Sys::TOperation Operation) override;

 private:
  friend class TQBlobStream;

  void QueryChanged();
  void UpdateProvider();
  void RecreateProvider();
  Sys::TParams& ProviderParams(std::int32_t PageSize, std::int32_t FirstRow);
  void InitializeMasterFields();
  // The dataset the parameters take their values from: the data source's, else the
  // parent's when nested; nullptr when none.
  [[nodiscard]] Sys::TDataSet* MasterDataSet() const noexcept;
  // Runs again when the master's values of the parameters changed; whether it did.
  bool RefreshParams();
  // The parent's current record changed (or the parent opened).
  void ParentChanged();
  void InitFieldDefsFromProvider();
  void UpdateCachedInfo();
  [[nodiscard]] bool IsPaged() const noexcept;
  void StartFetching();
  void StopFetching();
  bool FetchMoreRecords();
  void FetchAllRecords();
  std::unique_ptr<TRecordData> FillRecordData();
  [[nodiscard]] TRecordData NewRecordData() const;
  void FreeAllRows() noexcept;
  void SetCurrent(std::int32_t Index);
  void PurgeMemData(std::int32_t Upto);
  [[nodiscard]] Sys::TGetResult InternalGetRecord(TQRecordBuffer& Buffer, Sys::TGetMode GetMode);
  [[nodiscard]] TQRecordBuffer* GetActiveRecBuf();
  [[nodiscard]] TRecordData& Row(std::int32_t Index);
  void SaveOldValueBuffer();
  void AddModifiedField(Sys::TField& Field);
  void UpdateMemoryData(TRecordData& Row);
  [[nodiscard]] TRecBlob* BlobOf(TQRecordBuffer& Buffer, const Sys::TField& Field);
  void DoLoadBlob(TQRecordBuffer& Buffer, Sys::TField& Field);
  [[nodiscard]] bool MatchRecord(const std::vector<Sys::TField*>& Fields, const Sys::Variant& KeyValues,
                                 Sys::TLocateOptions Options);

  std::vector<std::int32_t> FFieldSourceIndex;  // provider column of each field, -1 for other kinds
  std::vector<std::int32_t> FBlobFieldIndex;    // position among the blob fields, -1 for other fields
  std::vector<Sys::TFieldType> FSourceTypes;    // the provider column's type of each data field
  std::int32_t FBlobCount = 0;
  std::string FSQL;
  std::unique_ptr<TQDatasetProvider> FProvider;
  bool FFetching = false;             // rows may still come from the provider
  std::int32_t FCurrentFirstRow = 0;  // rows fetched so far in paged mode
  std::int32_t FPageSize = 0;         // 0: no paging
  bool FPagedSql = false;             // the provider holds the row-numbered SQL
  std::int32_t FCurrent = -1;         // the current row, -1 before the first
  bool FIsOpen = false;
  std::unique_ptr<TQRecordBuffer> FOldValueBuffer;  // the record before the current edit
  TQRecordBuffer* FFilterBuffer = nullptr;          // the buffer a filter or search looks at
  std::vector<Sys::TField*> FModifiedFields;        // changed since the edit began
  Sys::TParams FParams;
  bool FHasCachedInfo = false;
  Sys::TParams FProviderParams;
  Sys::TNotifyEvent FOnRecordInsert, FOnRecordUpdate, FOnRecordDelete, FOnPageRequested;
  bool FUnidirectional = false;
  std::int32_t FLastPurged = -1;                       // the last row freed in unidirectional mode
  std::vector<std::unique_ptr<TRecordData>> FMemData;  // fetched rows; nullptr for a freed one
  Sys::TMasterDataLink FDataLink;
  bool FLazyBlob = false;
  TQDatabase* FDatabase = nullptr;  // borrowed; forgotten when it is destroyed
};

// The client dataset component.
class TQDataset : public TBaseQDataset {};

}  // namespace Dalvet
