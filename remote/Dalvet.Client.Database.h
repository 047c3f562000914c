// The client side of the remote database protocol: TDalvetDatabase, the connection
// component that holds a server instance and the server's configuration and runs
// transactions and statements; TRequestPerformer, which makes one HTTP request of the
// protocol and checks its answer; TDalvetProvider, the cursor over one SQL text whose
// rows are received whole into a TTableData row buffer (memory first, then a private
// temporary file) and decoded one row at a time. Byte layouts are Dalvet.Protocol's.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/Tavik.Http.Client.h"
#include "http/Tavik.Sys.Timer.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"
#include "remote/Dalvet.Client.Dataset.h"

namespace Dalvet {

// Every error the client raises itself: error answers of the server, server-side errors
// inside a data answer, and answers that are cut short or break the protocol. Transport
// failures keep the HTTP client's own exceptions.
SYS_DECLARE_EXCEPTION(EDalvetClientException, Sys::Exception);

class TDalvetProvider;
class TRequestPerformer;

// The connection to one remote database server module. Connects implicitly: the first
// request that talks to the server loads its configuration, and the server creates an
// instance for it whose id the component keeps from then on. Every request uses an HTTP
// client of its own. Destroying the component removes its server instance (errors are
// swallowed there) and closes the providers it made that are still alive, which then
// raise on any further request. One thread at a time; the component holds no lock.
//   TDalvetDatabase DB;  DB.SetServerUri("http://host:2001/db");
//   DB.ExecSQL("UPDATE T SET N = 1", nullptr);
class TDalvetDatabase : public TQDatabase {
 public:
  using TDalvetRequestEvent = std::function<void(Sys::TObject* Sender, Tavik::THttpRequest& Request)>;
  using TDalvetHttpClientEvent = std::function<void(Sys::TObject* Sender, Tavik::THttpClient& Client)>;

  static constexpr std::int32_t DefaultTimeout = 60000;              // milliseconds
  static constexpr std::int32_t DefaultMemoryCacheSize = 104857600;  // bytes
  // The longest error text of the server that is put into an exception.
  static constexpr std::size_t MaxServerErrorTextBytes = 64 * 1024;

  // The user name is the setting DALVET_USERNAME ("dalvet"), the password the setting
  // DALVET_PASSWORD (empty when unset: no credentials are sent).
  TDalvetDatabase();
  ~TDalvetDatabase() override;

  [[nodiscard]] const std::string& ServerUri() const noexcept { return FServerUri; }
  // A new URL disconnects from the old server first.
  void SetServerUri(std::string_view Value);
  [[nodiscard]] bool Compress() const noexcept { return FCompress; }
  void SetCompress(bool Value) noexcept { FCompress = Value; }
  [[nodiscard]] bool Chunked() const noexcept { return FChunked; }
  void SetChunked(bool Value) noexcept { FChunked = Value; }
  [[nodiscard]] const std::string& UserName() const noexcept { return FUserName; }
  void SetUserName(std::string Value);
  [[nodiscard]] const std::string& Password() const noexcept { return FPassword; }
  void SetPassword(std::string Value);
  [[nodiscard]] std::int32_t Timeout() const noexcept { return FTimeout; }
  void SetTimeout(std::int32_t Value) noexcept { FTimeout = Value; }
  [[nodiscard]] std::int32_t MemoryCacheSize() const noexcept { return FMemoryCacheSize; }
  void SetMemoryCacheSize(std::int32_t Value) noexcept { FMemoryCacheSize = Value; }
  [[nodiscard]] std::int32_t InstanceTimeout() const noexcept { return FInstanceTimeout; }
  // Refused inside a transaction unless the value stays the same.
  void SetInstanceTimeout(std::int32_t Value);
  [[nodiscard]] bool SendRawMemo() const noexcept { return FSendRawMemo; }
  void SetSendRawMemo(bool Value) noexcept { FSendRawMemo = Value; }
  [[nodiscard]] const TDalvetRequestEvent& OnRequestSending() const noexcept { return FOnRequestSending; }
  void SetOnRequestSending(TDalvetRequestEvent Value) { FOnRequestSending = std::move(Value); }
  [[nodiscard]] const TDalvetHttpClientEvent& OnHttpClientCreate() const noexcept { return FOnHttpClientCreate; }
  void SetOnHttpClientCreate(TDalvetHttpClientEvent Value) { FOnHttpClientCreate = std::move(Value); }
  // From the server's configuration; 0 until it is loaded.
  [[nodiscard]] std::int32_t ServerVersion() const noexcept { return FServerVersion; }
  [[nodiscard]] std::int32_t ServerInstanceTimeout() const noexcept { return FServerInstanceTimeout; }
  // The server instance this component holds; empty while disconnected.
  [[nodiscard]] const std::string& DBId() const noexcept { return FDBId; }

  [[nodiscard]] std::unique_ptr<TQDatasetProvider> CreateProvider() override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  [[nodiscard]] bool InTransaction() override { return FInTransaction; }
  // The count of the answer's "qorm-rows-affected"; -1 when the answer has none.
  std::int32_t ExecSQL(std::string_view SQL, const Sys::TParams* Params) override;
  [[nodiscard]] virtual Sys::TBytes GetDBParams();

  // Loads the configuration (and with it an instance) unless it is loaded.
  void CheckConnect();
  void CheckServerUri() const;
  void CheckConfig();
  void ClearConfig() noexcept;
  // Forgets the instance, asking the server to drop it first when SendRemove is set.
  void DestroyDBInstance(bool SendRemove);
  // Keep-alive requests are not sent: starting and stopping keep-alive do nothing, so
  // the timer never runs. A transaction idle past the server's instance time-out
  // loses its instance (the next request raises the 410 error).
  void StartKeepAlive() noexcept {}
  void StopKeepAlive() noexcept {}
  // What the timer would run: a "keepalive" request for the held instance, its answer
  // discarded.
  void KeepAliveTimerCallback();
  void DoHttpClientCreate(Tavik::THttpClient& Client);
  void DoRequestSending(Tavik::THttpRequest& Request);

 protected:
  [[nodiscard]] bool GetConnected() override { return !FDBId.empty(); }
  // Loads the configuration, then creates an instance when that did not make one.
  void DoConnect() override;
  // Drops the server instance and the configuration.
  void DoDisconnect() override;
  [[nodiscard]] std::string GetSqlDialect() override;

 private:
  friend class TRequestPerformer;
  friend class TDalvetProvider;

  void UpdateBasicAuth();
  // "begin", "commit" or "rollback", and the transaction state that follows it.
  void SendTransactionCommand(std::string_view Command);

  std::string FDBId;       // server instance id; empty while none is held
  std::string FServerUri;  // the server module's base URL
  bool FInTransaction = false;
  bool FCompress = true;                    // ask for deflate-coded data answers
  bool FChunked = true;                     // ask for chunked data answers
  std::string FSqlDialect;                  // from the configuration
  std::int32_t FServerInstanceTimeout = 0;  // milliseconds, from the configuration
  std::string FBasicAuth;                   // the "authorization" value; empty: none is sent. Never shown.
  std::string FPassword;                    // never put into messages
  std::string FUserName;
  std::int32_t FTimeout = DefaultTimeout;  // milliseconds of every HTTP request
  TDalvetRequestEvent FOnRequestSending;
  TDalvetHttpClientEvent FOnHttpClientCreate;
  bool FConfigLoaded = false;
  std::unique_ptr<Tavik::TTavikTimer<int>> FKeepAliveTimer;  // stopped; its data is unused
  std::int32_t FServerVersion = 0;                           // from the configuration
  std::int32_t FMemoryCacheSize = DefaultMemoryCacheSize;    // bytes of a row buffer kept in memory
  std::int32_t FInstanceTimeout = 0;                         // milliseconds asked of the server; 0: its default
  bool FSendRawMemo = false;                                 // memo parameters in their native buffers
  std::vector<TDalvetProvider*> FProviders;                  // live providers made here; each knows this
};

// One request of the protocol, made once. Owns its HTTP client, request and response;
// borrows the connection (and the provider of a statement request). The answer body it
// hands out lives as long as the performer.
class TRequestPerformer {
 public:
  explicit TRequestPerformer(TDalvetDatabase& DB);
  explicit TRequestPerformer(TDalvetProvider& Provider);
  TRequestPerformer(const TRequestPerformer&) = delete;
  TRequestPerformer& operator=(const TRequestPerformer&) = delete;
  ~TRequestPerformer();

  // A statement request: the SQL text and one record per parameter (Params nullptr: none).
  [[nodiscard]] Sys::TBytes BuildStatementBody(std::string_view SQL, const Sys::TParams* Params) const;
  // Sends Command (empty: the create-instance request) and checks the answer: an error
  // status raises (unless errors are ignored), with the server's text when the answer is
  // plain text; 410 first drops the instance. Returns the answer body, decoded when it came
  // deflate-coded.
  Sys::TStream& Request(std::string_view Command);
  // True for statement commands outside a transaction.
  [[nodiscard]] bool ShouldDoAutoKeepAlive(std::string_view Command) const;

  [[nodiscard]] Tavik::THttpRequest& Req() noexcept { return *FReq; }
  // nullptr before Request.
  [[nodiscard]] Tavik::THttpResponse* Resp() noexcept { return FResp.get(); }
  void SetIgnoreError(bool Value) noexcept { FIgnoreError = Value; }

 private:
  [[noreturn]] void RaiseRequestError(int Status);

  std::unique_ptr<Tavik::THttpClient> FClient;
  std::unique_ptr<Tavik::THttpRequest> FReq;
  std::unique_ptr<Tavik::THttpResponse> FResp;  // nullptr until sent
  TDalvetDatabase& FDB;
  TDalvetProvider* FProvider = nullptr;     // the statement request's provider, if any
  bool FIgnoreError = false;                // error statuses do not raise (clean-up requests)
  Sys::TStream* FResponseStream = nullptr;  // the response's body, or FDecoded
  std::unique_ptr<Sys::TStream> FDecoded;   // inflates a deflate-coded body
};

enum class TDataState : std::uint8_t { Write, Read };

// The row buffer of one answer: one byte stream written once and then read once from its
// start. The first MemLimit bytes stay in memory; once a write would pass the limit, that
// write and every later one go whole to a temporary file in the system's temporary
// folder (a new GUID's hexadecimal digits and ".qvx"), created new and private to the
// user. The file is deleted with the buffer. One thread at a time.
//
// Spares, when given, is a borrowed list of empty memory blocks that the buffer takes its
// blocks from and gives them back to when it goes (up to MaxSpareBlocks), so that one
// answer after another reuses memory instead of having the system hand it back and fault
// it in again.
class TTableData {
 public:
  explicit TTableData(std::int64_t MemLimit, std::vector<Sys::TBytes>* Spares = nullptr);
  TTableData(const TTableData&) = delete;
  TTableData& operator=(const TTableData&) = delete;
  ~TTableData();

  // Appends Count bytes; a file that cannot be made or written raises the file error.
  std::int64_t Write(const void* Buffer, std::int64_t Count);
  // Switches to reading from the start.
  void Reset();
  // Up to Count bytes, from memory first and then from the file; 0 at the end. Inline for
  // the row decoder's small reads that lie inside one block.
  [[nodiscard]] std::int64_t Read(void* Buffer, std::int64_t Count) {
    if (FReadBlock < FMemory.size() && Count > 0 &&
        static_cast<std::uint64_t>(Count) < FMemory[FReadBlock].size() - FReadOffset) {
      std::memcpy(Buffer, FMemory[FReadBlock].data() + FReadOffset, static_cast<std::size_t>(Count));
      FReadOffset += static_cast<std::size_t>(Count);
      FRead += Count;
      return Count;
    }
    return ReadAcross(Buffer, Count);
  }

  // The unread rest of the memory block at the read position, which stays valid with the
  // buffer; empty once the memory part is read. Skip(Count) moves past Count bytes of it.
  [[nodiscard]] std::span<const std::uint8_t> Contiguous() noexcept {
    while (FReadBlock < FMemory.size() && FReadOffset == FMemory[FReadBlock].size()) {
      ++FReadBlock;
      FReadOffset = 0;
    }
    if (FReadBlock == FMemory.size()) return {};
    return std::span<const std::uint8_t>(FMemory[FReadBlock]).subspan(FReadOffset);
  }
  void Skip(std::size_t Count) noexcept {
    FReadOffset += Count;
    FRead += static_cast<std::int64_t>(Count);
  }

  [[nodiscard]] TDataState State() const noexcept { return FState; }
  // The temporary file's path; empty while everything is in memory.
  [[nodiscard]] const std::string& FileName() const noexcept { return FFileName; }
  // Bytes written and not read yet.
  [[nodiscard]] std::int64_t Available() const noexcept { return FWritten - FRead; }

 private:
  // Read for the reads that end a block, cross blocks or reach the file.
  [[nodiscard]] std::int64_t ReadAcross(void* Buffer, std::int64_t Count);

  // The memory part grows in blocks of this size: no copying as it grows, and blocks of
  // one answer are reused by the allocator for the next.
  static constexpr std::size_t BlockBytes = 256 * 1024;
  // Spare blocks kept for the next buffer: 32 MiB.
  static constexpr std::size_t MaxSpareBlocks = 128;

  TDataState FState = TDataState::Write;
  std::vector<Sys::TBytes>* FSpares;  // borrowed; may be nullptr
  std::vector<Sys::TBytes> FMemory;   // the memory part, in blocks; only the last one is not full
  std::int64_t FMemorySize = 0;       // bytes in FMemory
  std::size_t FReadBlock = 0;         // block and offset of the next byte to read
  std::size_t FReadOffset = 0;
  std::unique_ptr<Sys::TFileStream> FFile;  // nullptr until the buffer spills
  std::string FFileName;                    // empty until the buffer spills
  std::int64_t FMemLimit;                   // bytes of the memory part
  std::int64_t FWritten = 0;                // bytes written in all
  std::int64_t FRead = 0;                   // bytes read since Reset
};

// The cursor of a TDalvetDatabase. Open sends the statement and receives the whole
// answer into a row buffer, so the HTTP answer is gone before the first row is decoded;
// Next decodes one row. Field definitions are kept until Close. A server error inside
// the answer, an answer cut short or one that breaks the protocol raises
// EDalvetClientException; no row is ever made up or dropped. Owned by its caller; one
// thread at a time.
class TDalvetProvider : public TQDatasetProvider {
 public:
  static constexpr std::int64_t CopyPieceBytes = 8192;

  explicit TDalvetProvider(TDalvetDatabase& DB);
  ~TDalvetProvider() override;

  [[nodiscard]] bool GetActive() override { return FTableData != nullptr; }
  [[nodiscard]] bool GetEOF() override { return FTableData == nullptr || FEOF; }
  void ChangeSql(std::string_view ASql) override;
  void Next() override { LoadRowData(); }
  void Close() override;
  [[nodiscard]] bool IsNull(std::int32_t Field) override;
  void GetData(std::int32_t Field, std::span<std::uint8_t> Buffer, std::int32_t Size) override;
  void BlobToStream(std::int32_t Field, Sys::TStream& Stream) override;
  const TQFieldDefs& GetFieldDefs(const Sys::TParams* Params) override;
  void Open(const Sys::TParams* Params) override;
  [[nodiscard]] std::int32_t FieldByName(std::string_view Name) override;

  // Forgets the server statement, asking the server to drop it first when SendRemove is set.
  void DestroyStmtInstance(bool SendRemove);
  [[nodiscard]] const std::string& StmtId() const noexcept { return FStmtId; }
  [[nodiscard]] const std::string& SQL() const noexcept { return FSQL; }
  // The open answer's row buffer; nullptr while closed.
  [[nodiscard]] const TTableData* TableData() const noexcept { return FTableData.get(); }

 private:
  friend class TRequestPerformer;
  friend class TDalvetDatabase;

  // The connection; raises once it has been destroyed.
  [[nodiscard]] TDalvetDatabase& Database() const;
  // Sends a statement command; the answer body, checked for its media type.
  Sys::TStream& SendStatement(TRequestPerformer& Performer, std::string_view Command, std::string_view MediaType,
                              const Sys::TParams* Params);
  void ReadFieldDefs(Sys::TStream& Stream, bool EndMarkerExpected);
  void LoadRowData();
  // Loads the values of Field and the ones after it from the row buffer's read position.
  void LoadRowDataFrom(std::size_t Field);
  // Raises when a value cannot be one of its field's type (a fixed size not met, a currency
  // out of range).
  void CheckValue(std::size_t Field, std::span<const std::uint8_t> Value) const;
  [[nodiscard]] std::span<const std::uint8_t> Value(std::int32_t Field) const;
  // The connection is being destroyed: close, and refuse requests from now on.
  void Detach() noexcept;

  TDalvetDatabase* FDB;                    // borrowed; nullptr once the connection is gone
  std::string FStmtId;                     // server statement id; empty unless an answer named one
  std::vector<Sys::TBytes> FSpareBlocks;   // memory blocks of closed row buffers, for the next
  std::unique_ptr<TTableData> FTableData;  // the open answer, borrowing FSpareBlocks; nullptr while closed
  std::string FSQL;
  // Values of the current row (empty means null): views into the row buffer, or into
  // FRowCopies where a value does not lie in one piece of its memory.
  std::vector<std::span<const std::uint8_t>> FRowData;
  std::vector<Sys::TBytes> FRowCopies;  // per field, reused from row to row
  // Per field, the size its values must have: 0 for any, DecodedValue for values decoded to
  // be checked.
  std::vector<std::size_t> FCheckedSizes;
  static constexpr std::size_t DecodedValue = static_cast<std::size_t>(-1);
  TQFieldDefs FGenDefs;
  bool FDefsRetrieved = false;  // FGenDefs belong to FSQL
  bool FEOF = true;
};

}  // namespace Dalvet
