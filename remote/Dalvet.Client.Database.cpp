// The remote database client: connection component, request performer, provider and row
// buffer.
#include "remote/Dalvet.Client.Database.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/Trelk.SysUtils.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.ByteBlocks.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Text.h"
#include "remote/Dalvet.Protocol.h"

namespace Dalvet {

namespace {

// The slots take the URL, passed through UrlWithoutUserInfo so that credentials in it stay out of
// messages, and the HTTP status. RaiseRequestError appends further lines to the result.
constexpr std::string_view RequestErrorTemplate = "Dalvet request error: \n%s\n%d";
constexpr std::string_view InstanceLostText = "\nDatabase instance lost during transaction.";
// The first slot receives a line break and the second the server's own words, both when the error
// comes among the field definitions and when it comes among the rows.
constexpr std::string_view ServerErrorTemplate = "Server-side error while retrieving data:%s%s";

// Marked noreturn, so callers need no return or fallback value after it. It covers answers that
// arrived but break the protocol; a failed transport never passes through here.
[[noreturn]] void RaiseBadAnswer(std::string_view Why) {
  throw EDalvetClientException(Sys::Format("Invalid answer from the Dalvet server: %s", Why));
}

// Inflates a zlib stream (RFC 1950) read from a source it borrows. The source must hold
// exactly one complete stream: an end before the stream's own end, bytes after it, or
// data that is not a zlib stream raise.
class TInflateStream final : public Sys::TStream {
 public:
  // ASource is kept by reference and read on demand, so it must outlive this object.
  // TRequestPerformer meets this by declaring FDecoded after FResp, which destroys the decoder
  // first.
  explicit TInflateStream(Sys::TStream& ASource) : FSource(ASource) {
    if (inflateInit(&FZ) != Z_OK) throw EDalvetClientException("Cannot start decompression");
  }
  ~TInflateStream() override { inflateEnd(&FZ); }

  // Fills the whole of Count unless the stream ends, whatever the size of the pieces the source
  // delivers. TDalvetProvider::Open depends on that, because it takes a short read for the end of
  // the answer.
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    auto* Out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t Done = 0;
    while (Done < Count && !FEnded) {
      if (FZ.avail_in == 0) {
        const std::int64_t Got = FSource.Read(FIn, sizeof FIn);
        // More input is wanted only while zlib has not reported the end of its stream, so an
        // exhausted source here means a truncated answer and not a normal end.
        if (Got <= 0) RaiseBadAnswer("the compressed data ends early");
        FZ.next_in = FIn;
        FZ.avail_in = static_cast<uInt>(Got);
      }
      // zlib counts output in uInt, which can be narrower than Count; a larger request is served
      // in several rounds of the loop.
      const auto Room = static_cast<uInt>(std::min<std::int64_t>(Count - Done, std::numeric_limits<uInt>::max()));
      FZ.next_out = Out + Done;
      FZ.avail_out = Room;
      const int Code = inflate(&FZ, Z_NO_FLUSH);
      Done += Room - FZ.avail_out;
      if (Code == Z_STREAM_END) {
        FEnded = true;
        std::uint8_t Extra;
        // Leftover input can sit in zlib's buffer or still in the source, so both are looked at.
        // The check runs only when the end of the stream is reached, hence a caller that stops
        // reading earlier never triggers it.
        if (FZ.avail_in != 0 || FSource.Read(&Extra, 1) != 0) RaiseBadAnswer("bytes follow the compressed data");
      } else if (Code != Z_OK && Code != Z_BUF_ERROR) {
        // Z_BUF_ERROR is let through because it only says that no progress was possible with the
        // present buffers; the next round refills them. Other codes, a demand for a preset
        // dictionary included, end the read.
        RaiseBadAnswer("the compressed data is corrupt");
      }
    }
    return Done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override {
    // Only the question for the current position is answered, as the count of bytes inflated so
    // far. Real movement would need the stream to be inflated again from its start.
    if (Offset == 0 && Origin == Sys::TSeekOrigin::soCurrent) return static_cast<std::int64_t>(FZ.total_out);
    throw Sys::EStreamError("A decompression stream cannot change position");
  }

 private:
  Sys::TStream& FSource;
  z_stream FZ{};
  std::uint8_t FIn[8192];
  bool FEnded = false;
};

// Reads exactly Count bytes; false when the source ended first.
bool ReadExactly(TTableData& Source, void* Buffer, std::int64_t Count) {
  // A zero count succeeds without touching the source, so an empty value at the very end of the
  // data is not mistaken for a truncated one.
  return Count == 0 || Source.Read(Buffer, Count) == Count;
}

// The type code a parameter travels with.
std::uint8_t ParamTypeCode(Sys::TFieldType Type, bool MemoAsText) {
  // The two text codes replace the field type only when the caller asks for them; all other types
  // travel as their own numeric value. EncodeParamValue is later given this same code, so code and
  // bytes agree.
  if (MemoAsText && Type == Sys::ftMemo) return MemoAsTextCode;
  if (MemoAsText && Type == Sys::ftWideMemo) return WideMemoAsTextCode;
  return static_cast<std::uint8_t>(Type);
}

std::unique_ptr<TQFieldDef> MakeFieldDef(const TWireFieldDef& Wire) {
  auto Def = std::make_unique<TQFieldDef>();
  Def->SetName(Wire.Name);
  Def->SetDataType(Wire.DataType);
  Def->SetPrecision(Wire.Precision);
  Def->SetSize(Wire.Size);
  Def->SetRequired(Wire.Required);
  return Def;
}

}  // namespace

// --- TDalvetDatabase ----------------------------------------------------------------------

TDalvetDatabase::TDalvetDatabase() : FPassword(ConfiguredPassword().value_or("")), FUserName(ConfiguredUserName()) {
  // Depends on the user name and password set in the initialiser list. With no password
  // configured, the header value stays empty and requests carry no authorization.
  UpdateBasicAuth();
  FKeepAliveTimer = std::make_unique<Tavik::TTavikTimer<int>>(
      [this](const int&) {
        try {
          KeepAliveTimerCallback();
        } catch (...) {  // a lost keep-alive shows as the instance's expiry later
        }
      },
      0, -1, Tavik::TTimerType::SingleShot);
  ClearConfig();
}

TDalvetDatabase::~TDalvetDatabase() {
  // The timer goes first because its callback uses this object's fields.
  FKeepAliveTimer.reset();
  // Detach clears each provider's pointer to this object, so a provider destroyed later neither
  // sends a request through it nor removes itself from a list that is gone. It also forgets the
  // statement ids without a request for each.
  for (TDalvetProvider* Provider : std::exchange(FProviders, {})) Provider->Detach();
  try {
    DoDisconnect();
  } catch (...) {  // a server that cannot be reached lets its instance time out
  }
}

void TDalvetDatabase::SetServerUri(std::string_view Value) {
  if (Value == FServerUri) return;
  // Must precede the assignment, because the removal request is sent to the URL still in
  // FServerUri. If it throws, the old URL stays, but the instance id is already forgotten, so a
  // second call sends no removal.
  DoDisconnect();
  FServerUri = Value;
}

// Takes effect with the next request. The instance already held is kept, and no new connection is
// made.
void TDalvetDatabase::SetUserName(std::string Value) {
  FUserName = std::move(Value);
  UpdateBasicAuth();
}

void TDalvetDatabase::SetPassword(std::string Value) {
  FPassword = std::move(Value);
  UpdateBasicAuth();
}

void TDalvetDatabase::UpdateBasicAuth() {
  // Both parts are needed: a user name without a password, or the reverse, yields no header at
  // all. The value is computed here once and copied into each request.
  FBasicAuth = FUserName.empty() || FPassword.empty() ? std::string()
                                                      : Tavik::TTavikUtils::BasicAuthHeaderValue(FUserName, FPassword);
}

void TDalvetDatabase::SetInstanceTimeout(std::int32_t Value) {
  if (Value == FInstanceTimeout) return;
  // The time-out travels with every request while it is above 0, so a change would reach the
  // server in the middle of the transaction.
  if (FInTransaction) throw EDalvetClientException("Cannot change InstanceTimeout during a transaction");
  FInstanceTimeout = Value;
}

void TDalvetDatabase::DoConnect() {
  CheckConnect();
  // The configuration request may already have brought an instance id, which Request stores. Only
  // when it did not is the empty command sent, and an answer to that without an id counts as a
  // failed connection.
  if (GetConnected()) return;
  TRequestPerformer Performer(*this);
  (void)Performer.Request("");
  if (!GetConnected())
    throw EDalvetClientException(
        Sys::Format("Could not connect to Dalvet Server at %s", Tavik::TTavikUtils::UrlWithoutUserInfo(FServerUri)));
}

void TDalvetDatabase::DoDisconnect() {
  // Before ClearConfig, and it may throw when the server cannot be reached; the loaded
  // configuration then stays in place.
  DestroyDBInstance(true);
  ClearConfig();
}

void TDalvetDatabase::CheckConnect() {
  CheckServerUri();
  CheckConfig();
}

void TDalvetDatabase::CheckServerUri() const {
  if (FServerUri.empty()) throw EDalvetClientException("ServerUri not specified.");
}

// Runs one request per connection: later calls return at once until ClearConfig. Request never
// calls back into this method, so loading the configuration does not recurse.
void TDalvetDatabase::CheckConfig() {
  if (FConfigLoaded) return;
  CheckServerUri();
  TRequestPerformer Performer(*this);
  Sys::TStream& Answer = Performer.Request(CommandConfig);
  TDalvetConfig Config;
  try {
    Config = ReadConfigDocument(Answer);
  } catch (const EDalvetClientException&) {
    // These already carry their full message, for instance a corrupt compressed body found while
    // the document was being read. The clause has to stand before the one for the base class,
    // which would otherwise wrap them a second time.
    throw;
  } catch (const Sys::Exception& E) {
    RaiseBadAnswer(Sys::Format("the configuration cannot be read (%s)", E.Message()));
  }
  FServerVersion = Config.Version;
  FSqlDialect = Config.SqlDialect;
  FServerInstanceTimeout = Config.InstanceTimeout;
  // Set last, after the whole document has been read, so a failed attempt leaves the flag false
  // and the next call asks again.
  FConfigLoaded = true;
}

void TDalvetDatabase::ClearConfig() noexcept {
  FSqlDialect.clear();
  FServerInstanceTimeout = 0;
  FServerVersion = 0;
  FConfigLoaded = false;
}

std::string TDalvetDatabase::GetSqlDialect() {
  CheckConfig();
  return FSqlDialect;
}

// The transaction state changes only after the server has accepted the command. A refused commit
// therefore leaves the transaction open, except for status 410, where Request drops the instance
// and with it the transaction. Whether a transaction is already open is not checked here.
void TDalvetDatabase::SendTransactionCommand(std::string_view Command) {
  CheckConnect();
  TRequestPerformer Performer(*this);
  (void)Performer.Request(Command);
  const bool Begins = Command == CommandBegin;
  if (Begins)
    StartKeepAlive();
  else
    StopKeepAlive();
  // True after "begin", false after the other two. While it is true, Request adds the
  // recreate-deny header and SetInstanceTimeout refuses changes.
  FInTransaction = Begins;
}

void TDalvetDatabase::BeginTransaction() { SendTransactionCommand(CommandBegin); }

void TDalvetDatabase::Commit() { SendTransactionCommand(CommandCommit); }

void TDalvetDatabase::Rollback() { SendTransactionCommand(CommandRollback); }

std::int32_t TDalvetDatabase::ExecSQL(std::string_view SQL, const Sys::TParams* Params) {
  // Has to come before the body is built, because BuildStatementBody chooses the memo encoding by
  // the server version that the configuration supplies.
  CheckConnect();
  TRequestPerformer Performer(*this);
  Performer.Req().SetContent(Performer.BuildStatementBody(SQL, Params));
  Performer.Req().Headers().SetValue(HeaderStmtCache, StmtCacheNoCache);
  Performer.Req().Headers().SetValue("content-type", MediaTypeSqlParams);
  (void)Performer.Request(CommandExecute);
  std::int32_t Rows = -1;
  const std::string* Count = Performer.Resp()->Headers().Find(HeaderRowsAffected);
  // A missing header and one that is not a number give the same -1, so callers can tell "unknown"
  // from a genuine count of 0.
  if (Count == nullptr || !Trelk::TryStrToInt(*Count, Rows)) return -1;
  return Rows;
}

Sys::TBytes TDalvetDatabase::GetDBParams() { return {}; }

std::unique_ptr<TQDatasetProvider> TDalvetDatabase::CreateProvider() {
  return std::make_unique<TDalvetProvider>(*this);
}

// With SendRemove false nothing is sent, which is what Request needs after a 410: the instance no
// longer exists on the server. Without an instance the call just resets the transaction state.
void TDalvetDatabase::DestroyDBInstance(bool SendRemove) {
  StopKeepAlive();
  FInTransaction = false;
  if (FDBId.empty()) return;
  // The id goes also when the removal fails: the component is disconnected either way,
  // and the server lets a forgotten instance time out.
  const std::string Id = std::exchange(FDBId, {});
  if (!SendRemove) return;
  TRequestPerformer Performer(*this);
  // Only error statuses are ignored. A transport failure still throws, and the destructor catches
  // it.
  Performer.SetIgnoreError(true);
  // Set by hand because Request takes the id from FDBId, which has just been emptied.
  Performer.Req().Headers().SetValue(HeaderDbId, Id);
  (void)Performer.Request(CommandRemoveDB);
}

// Builds its request directly instead of through TRequestPerformer, so the answer can neither
// raise for its status nor change the ids held. The two event hooks still run, as for other
// requests.
void TDalvetDatabase::KeepAliveTimerCallback() {
  if (FDBId.empty()) return;
  Tavik::THttpClient Client;
  DoHttpClientCreate(Client);
  std::unique_ptr<Tavik::THttpRequest> Request = Client.CreateRequest();
  Request->SetUri(Tavik::TTavikUtils::CombineUrlFast(FServerUri, CommandKeepAlive));
  Request->SetRawMethod("POST");
  if (!FBasicAuth.empty()) Request->Headers().SetValue("authorization", FBasicAuth);
  Request->Headers().SetValue(HeaderDbId, FDBId);
  Request->Headers().SetValue(HeaderDbRecreate, RecreateDeny);
  Request->SetTimeout(FTimeout);
  DoRequestSending(*Request);
  (void)Client.Send(*Request);  // the answer (400) says nothing
}

void TDalvetDatabase::DoHttpClientCreate(Tavik::THttpClient& Client) {
  if (FOnHttpClientCreate) FOnHttpClientCreate(this, Client);
}

void TDalvetDatabase::DoRequestSending(Tavik::THttpRequest& Request) {
  if (FOnRequestSending) FOnRequestSending(this, Request);
}

// --- TRequestPerformer --------------------------------------------------------------------

TRequestPerformer::TRequestPerformer(TDalvetDatabase& DB) : FClient(std::make_unique<Tavik::THttpClient>()), FDB(DB) {
  // The hook runs before the request is created, so it can configure the client first. A second
  // hook, run inside Request, sees the finished headers.
  FDB.DoHttpClientCreate(*FClient);
  FReq = FClient->CreateRequest();
}

TRequestPerformer::TRequestPerformer(TDalvetProvider& Provider) : TRequestPerformer(Provider.Database()) {
  // The connection is fetched through Database(), so a provider whose connection is gone raises
  // before any client is created. With FProvider set, Request sends the statement id and stores
  // the one that comes back.
  FProvider = &Provider;
}

TRequestPerformer::~TRequestPerformer() = default;

Sys::TBytes TRequestPerformer::BuildStatementBody(std::string_view SQL, const Sys::TParams* Params) const {
  std::vector<TWireParam> Records;
  if (Params != nullptr) {
    // Example: with server version 3 and SendRawMemo off, an ftMemo parameter travels under
    // MemoAsTextCode; with version 2, or with SendRawMemo on, it keeps the plain ftMemo code. An
    // unloaded configuration has version 0 and so also gives the plain code.
    const bool MemoAsText = !FDB.FSendRawMemo && FDB.FServerVersion > 2;
    Records.reserve(static_cast<std::size_t>(Params->Count()));
    for (std::int32_t I = 0; I < Params->Count(); ++I) {
      const Sys::TParam& Param = (*Params)[I];
      TWireParam& Record = Records.emplace_back();
      Record.Name = Param.Name();
      Record.TypeCode = ParamTypeCode(Param.DataType(), MemoAsText);
      Record.IsNull = Param.IsNull();
      // A null parameter still carries a value: zeros of its native size.
      Record.Value = Record.IsNull ? Sys::TBytes(NativeSize(Param.DataType()), 0)
                                   : EncodeParamValue(Record.TypeCode, Param.Value());
    }
  }
  Sys::TBytesStream Body;
  WriteStatementRequest(Body, SQL, Records);
  return Body.TakeBytes();
}

bool TRequestPerformer::ShouldDoAutoKeepAlive(std::string_view Command) const {
  return !FDB.FInTransaction && (Command == CommandFields || Command == CommandOpen || Command == CommandOpenFields ||
                                 Command == CommandExecute);
}

Sys::TStream& TRequestPerformer::Request(std::string_view Command) {
  // The response and its decoder belong to this object and earlier callers may still be reading
  // them, so each request needs a new performer.
  Sys::Assert(FResp == nullptr, "Internal error. Cannot perform a request twice using the same performer");
  FReq->SetUri(Tavik::TTavikUtils::CombineUrlFast(FDB.FServerUri, Command));
  FReq->SetRawMethod("POST");
  Tavik::THttpHeaders& Headers = FReq->Headers();
  if (!FDB.FBasicAuth.empty()) Headers.SetValue("authorization", FDB.FBasicAuth);
  if (FDB.FCompress) Headers.SetValue("accept-encoding", EncodingDeflate);
  if (FDB.FChunked) Headers.SetValue("te", TransferChunked);
  // Absent until the server has handed out an instance; the answer to such a request may then
  // bring the id.
  if (!FDB.FDBId.empty()) Headers.SetValue(HeaderDbId, FDB.FDBId);
  if (FProvider != nullptr && !FProvider->FStmtId.empty()) Headers.SetValue(HeaderStmtId, FProvider->FStmtId);
  if (FDB.FInTransaction) Headers.SetValue(HeaderDbRecreate, RecreateDeny);
  if (FDB.FInstanceTimeout > 0) Headers.SetValue(HeaderDbTimeout, std::to_string(FDB.FInstanceTimeout));
  FReq->SetTimeout(FDB.FTimeout);
  // Last step before sending, so the handler sees every protocol header set above and can still
  // change them.
  FDB.DoRequestSending(*FReq);

  const bool KeepAlive = ShouldDoAutoKeepAlive(Command);
  if (KeepAlive) FDB.StartKeepAlive();
  try {
    FResp = FClient->Send(*FReq);
  } catch (...) {
    if (KeepAlive) FDB.StopKeepAlive();
    throw;
  }
  if (KeepAlive) FDB.StopKeepAlive();

  const int Status = FResp->StatusCode();
  if (Status >= 400) {
    // The local ids are dropped before the error is raised, and even when errors are ignored, so
    // that the next request does not name an instance the server has already given up. No removal
    // is sent, which also prevents a request within a request.
    if (Status == 410) {
      FDB.DestroyDBInstance(false);
      if (FProvider != nullptr) FProvider->DestroyStmtInstance(false);
    }
    if (!FIgnoreError) RaiseRequestError(Status);
  }

  FResponseStream = &FResp->GetContentAsStream();
  const std::string Encoding = FResp->ContentEncoding();
  // The decoder is put in front of the body only when the answer says it is deflate-coded, since a
  // server may answer uncompressed although compression was offered. Callers read the returned
  // stream without knowing which case applied.
  if (Sys::SameText(Encoding, EncodingDeflate)) {
    FDecoded = std::make_unique<TInflateStream>(*FResponseStream);
    FResponseStream = FDecoded.get();
  } else if (!Encoding.empty() && !Sys::SameText(Encoding, "identity")) {
    RaiseBadAnswer(Sys::Format("the content coding \"%s\" was not asked for", Encoding));
  }

  // Reached by error answers only when errors are ignored. An empty instance id is skipped and the
  // held one kept, whereas an empty statement id is stored and so clears the provider's.
  if (const std::string* Id = FResp->Headers().Find(HeaderDbId); Id != nullptr && !Id->empty()) FDB.FDBId = *Id;
  if (const std::string* Id = FResp->Headers().Find(HeaderStmtId); FProvider != nullptr && Id != nullptr)
    FProvider->FStmtId = *Id;
  return *FResponseStream;
}

void TRequestPerformer::RaiseRequestError(int Status) {
  std::string Message = Sys::Format(RequestErrorTemplate, Tavik::TTavikUtils::UrlWithoutUserInfo(FReq->Uri()), Status);
  if (Status == 410) Message += InstanceLostText;
  // The server's own words (a 500 page, why it cannot serve the request now, why the
  // instance is gone) come as plain text.
  if (Sys::SameText(FResp->ContentType(), "text/plain")) {
    std::string Text = FResp->ContentAsString();
    // The cut is made by bytes and can split a multi-byte character, so the text is sanitised
    // after it and not before.
    if (Text.size() > TDalvetDatabase::MaxServerErrorTextBytes) Text.resize(TDalvetDatabase::MaxServerErrorTextBytes);
    Message.append("\n").append(Sys::SanitizeUtf8(Text));
  }
  throw EDalvetClientException(Message);
}

// --- TTableData ---------------------------------------------------------------------------

TTableData::TTableData(std::int64_t MemLimit, std::vector<Sys::TBytes>* Spares)
    : FSpares(Spares), FMemLimit(MemLimit) {}

TTableData::~TTableData() {
  if (FSpares != nullptr) {
    for (Sys::TBytes& Block : FMemory) {
      if (FSpares->size() == MaxSpareBlocks) break;
      // Only blocks of the standard capacity are handed on, so that each spare can take a full
      // block's worth of data in the next buffer.
      if (Block.capacity() != BlockBytes) continue;  // the one trimmed at the spill
      Block.clear();
      FSpares->push_back(std::move(Block));
    }
  }
  // The handle is closed before the removal because some systems refuse to delete an open file.
  FFile.reset();
  if (FFileName.empty()) return;
  std::error_code Ignored;
  std::filesystem::remove(FFileName, Ignored);
}

std::int64_t TTableData::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  const auto* Bytes = static_cast<const std::uint8_t*>(Buffer);
  // The comparison is strict: a write that would exactly fill the limit already goes to the file.
  // With the default limit of 104857600 and pieces of 8192 bytes, 12799 pieces (104849408 bytes)
  // stay in memory and the 12800th opens the file. Once the file exists nothing more is added to
  // memory, so memory followed by file is the order of writing.
  if (FFile == nullptr && Count < FMemLimit - FMemorySize) {
    Sys::AppendToBlocks(FMemory, BlockBytes, Bytes, static_cast<std::size_t>(Count), FSpares);
    FMemorySize += Count;
  } else {
    if (FFile == nullptr) {
      // Nothing will be appended to the last block any more, so its unused room can be released.
      if (!FMemory.empty()) FMemory.back().shrink_to_fit();
      std::string Name = Sys::TGUID::NewGuid().ToStringNoBraces();
      std::erase(Name, '-');
      const std::string Path = (std::filesystem::temp_directory_path() / (Name + ".qvx")).string();
      FFile = std::make_unique<Sys::TFileStream>(Path, Sys::TFileMode::fmCreatePrivate);
      FFileName = Path;  // only once it exists: it is ours to delete
    }
    FFile->WriteBuffer(Buffer, Count);
  }
  // Counted only after the bytes are stored. Available(), which the row decoder uses to judge
  // lengths, rests on this total.
  FWritten += Count;
  return Count;
}

// Call it once between the last Write and the first Read. FState merely records the switch;
// neither Read nor Write tests it.
void TTableData::Reset() {
  FState = TDataState::Read;
  FReadBlock = 0;
  FReadOffset = 0;
  FRead = 0;
  // The file is read through the handle it was written with: no second open by name.
  if (FFile != nullptr) FFile->SetPosition(0);
}

std::int64_t TTableData::ReadAcross(void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  auto* Out = static_cast<std::uint8_t*>(Buffer);
  auto Done = static_cast<std::int64_t>(
      Sys::ReadBlocks(FMemory, FReadBlock, FReadOffset, Out, static_cast<std::size_t>(Count)));
  // Repeated because one file read may deliver less than asked. A result below Count therefore
  // means the end of all data, which callers use to recognise a truncated row.
  while (FFile != nullptr && Done < Count) {
    const std::int64_t Got = FFile->Read(Out + Done, Count - Done);
    if (Got <= 0) break;
    Done += Got;
  }
  FRead += Done;
  return Done;
}

// --- TDalvetProvider ----------------------------------------------------------------------

TDalvetProvider::TDalvetProvider(TDalvetDatabase& DB) : FDB(&DB) {
  // Registers the provider so that the connection's destructor can detach it. The entry is a plain
  // pointer, removed again in the provider's destructor.
  FDB->FProviders.push_back(this);
  Close();
}

TDalvetProvider::~TDalvetProvider() {
  Close();
  try {
    if (FDB != nullptr) DestroyStmtInstance(true);
  } catch (...) {  // the server drops statements with their instance
  }
  // Runs even if the removal request failed, since that exception is swallowed above. A remaining
  // entry would have the connection detach a destroyed object.
  if (FDB != nullptr) std::erase(FDB->FProviders, this);
}

TDalvetDatabase& TDalvetProvider::Database() const {
  if (FDB == nullptr) throw EDalvetClientException("The connection of this provider no longer exists");
  return *FDB;
}

void TDalvetProvider::Detach() noexcept {
  // Close comes first because the row buffer returns its blocks to FSpareBlocks as it goes;
  // emptied in the other order, the list would be filled again.
  Close();
  FSpareBlocks = {};
  FStmtId.clear();
  FDB = nullptr;
}

void TDalvetProvider::ChangeSql(std::string_view ASql) {
  // Also discards the field definitions, which belong to the old text, so the next Open requests
  // them anew. The server's statement id is kept and goes along with the next request.
  Close();
  FSQL = ASql;
}

void TDalvetProvider::Close() {
  FEOF = true;
  FRowData.clear();  // views into the buffer: before it goes
  FRowCopies.clear();
  FTableData.reset();  // deletes a temporary file
  FGenDefs.clear();
  FCheckedSizes.clear();
  FDefsRetrieved = false;
}

std::span<const std::uint8_t> TDalvetProvider::Value(std::int32_t Field) const {
  Sys::Assert(Field >= 0 && static_cast<std::size_t>(Field) < FRowData.size(), "field index out of range");
  return FRowData[static_cast<std::size_t>(Field)];
}

// A value of length 0 and a null are the same thing here, so an empty string also reads as null.
bool TDalvetProvider::IsNull(std::int32_t Field) { return Value(Field).empty(); }

void TDalvetProvider::GetData(std::int32_t Field, std::span<std::uint8_t> Buffer, std::int32_t Size) {
  CopyValue(Value(Field), Buffer, Size);
}

void TDalvetProvider::BlobToStream(std::int32_t Field, Sys::TStream& Stream) { WriteValue(Value(Field), Stream); }

// Linear search returning the first match when names repeat. Before the definitions have been
// received, or after Close, the list is empty and the result is -1.
std::int32_t TDalvetProvider::FieldByName(std::string_view Name) {
  for (std::size_t I = 0; I < FGenDefs.size(); ++I)
    if (Sys::SameText(FGenDefs[I]->Name(), Name)) return static_cast<std::int32_t>(I);
  return -1;
}

Sys::TStream& TDalvetProvider::SendStatement(TRequestPerformer& Performer, std::string_view Command,
                                             std::string_view MediaType, const Sys::TParams* Params) {
  Performer.Req().SetContent(Performer.BuildStatementBody(FSQL, Params));
  Performer.Req().Headers().SetValue("content-type", MediaTypeSqlParams);
  Sys::TStream& Answer = Performer.Request(Command);
  const std::string Type = Performer.Resp()->ContentType();
  // An answer with a success status can still be of another kind, such as a page from something
  // between client and server. Its bytes would otherwise be decoded as definitions or rows.
  if (!Sys::SameText(Type, MediaType)) RaiseBadAnswer(Sys::Format("\"%s\" where \"%s\" was expected", Type, MediaType));
  return Answer;
}

const TQFieldDefs& TDalvetProvider::GetFieldDefs(const Sys::TParams* Params) {
  // Once the definitions are known, Params has no influence and no request is made. A following
  // Open then asks for the rows alone.
  if (FDefsRetrieved) return FGenDefs;
  TDalvetDatabase& DB = Database();
  DB.CheckConnect();
  TRequestPerformer Performer(*this);
  ReadFieldDefs(SendStatement(Performer, CommandFields, MediaTypeFields, Params), false);
  return FGenDefs;
}

void TDalvetProvider::Open(const Sys::TParams* Params) {
  TDalvetDatabase& DB = Database();
  DB.CheckConnect();
  TRequestPerformer Performer(*this);
  const bool WithDefs = !FDefsRetrieved;
  Sys::TStream& Answer = SendStatement(Performer, WithDefs ? CommandOpenFields : CommandOpen,
                                       WithDefs ? MediaTypeDataFields : MediaTypeData, Params);
  // Definitions and rows share one stream: this call consumes the first part up to its end marker,
  // and the loop below continues from there.
  if (WithDefs) ReadFieldDefs(Answer, true);

  // Received whole before the first row is decoded; a failure on the way frees the
  // buffer and its file with it.
  auto Table = std::make_unique<TTableData>(DB.FMemoryCacheSize, &FSpareBlocks);
  std::uint8_t Piece[CopyPieceBytes];
  for (;;) {
    const std::int64_t Got = Answer.Read(Piece, CopyPieceBytes);
    if (Got > 0) Table->Write(Piece, Got);
    // A piece shorter than asked is taken as the end of the answer. For a compressed answer the
    // read that finds the end also checks that nothing follows it.
    if (Got != CopyPieceBytes) break;
  }
  Table->Reset();
  // On a repeated Open the earlier buffer and its current row last until the new answer is
  // complete. The views are emptied just before the assignment that frees the memory they point
  // into.
  std::fill(FRowData.begin(), FRowData.end(), std::span<const std::uint8_t>());  // views into the old buffer
  FTableData = std::move(Table);
  FEOF = false;
  // Loads the first row at once, so after Open the cursor stands on it, or at the end when the
  // answer has no rows.
  LoadRowData();
}

void TDalvetProvider::ReadFieldDefs(Sys::TStream& Stream, bool EndMarkerExpected) {
  FGenDefs.clear();
  // Cleared first and set again only after the last definition, so a failure on the way leaves the
  // provider asking for definitions next time.
  FDefsRetrieved = false;
  TWireReader Reader(Stream);
  TWireFieldDef Def;
  std::string ServerError;
  for (;;) {
    TWireItem Item;
    try {
      Item = ReadFieldDef(Reader, Def, ServerError);
    } catch (const EDalvetProtocolException& E) {
      FGenDefs.clear();
      RaiseBadAnswer(E.Message());
    }
    if (Item == TWireItem::Item) {
      FGenDefs.push_back(MakeFieldDef(Def));
      continue;
    }
    if (Item == TWireItem::ServerError) {
      FGenDefs.clear();
      throw EDalvetClientException(Sys::Format(ServerErrorTemplate, "\n", ServerError));
    }
    // Where rows follow, the definitions need an explicit end marker, and running out of data
    // before it means truncation. In an answer of definitions alone the end of the body closes the
    // list.
    if (Item == TWireItem::EndOfBody && EndMarkerExpected) {
      FGenDefs.clear();
      RaiseBadAnswer("the answer ends inside the field definitions");
    }
    break;
  }
  FDefsRetrieved = true;
  // One view and one copy slot per field. The row loaders take their loop bound from FRowData, so
  // these sizes must match FGenDefs.
  FRowData.assign(FGenDefs.size(), {});
  FRowCopies.resize(FGenDefs.size());
  FCheckedSizes.clear();
  for (const auto& Def : FGenDefs) {  // a currency or a date is decoded, its range checked
    const Sys::TFieldType Type = Def->DataType();
    const bool Decoded = Type == Sys::ftCurrency || Type == Sys::ftDate || Type == Sys::ftTime ||
                         Type == Sys::ftDateTime || Type == Sys::ftTimeStamp || Type == Sys::ftOraTimeStamp;
    // DecodedValue is the largest size_t, which no real value's size equals, so such fields always
    // reach CheckValue. For the others CheckValue runs only on a size mismatch, and NativeSize 0
    // turns the check off.
    FCheckedSizes.push_back(Decoded ? DecodedValue : NativeSize(Type));
  }
}

void TDalvetProvider::LoadRowData() {
  // Without fields a row would occupy no bytes, so the loaders would never reach the end of the
  // data; such an answer counts as having no rows.
  if (FTableData == nullptr || FGenDefs.empty()) {
    FEOF = true;
    return;
  }
  Sys::Assert(FRowData.size() == FGenDefs.size(), "row slots and field definitions disagree");
  // Values that lie whole in the buffer's current memory block are taken where they are;
  // the first one that does not (or a marker, or a bad length) goes the careful way.
  const std::span<const std::uint8_t> Bytes = FTableData->Contiguous();
  const std::uint8_t* At = Bytes.data();
  std::size_t Left = Bytes.size();
  std::size_t Field = 0;
  for (; Field < FRowData.size(); ++Field) {
    std::int32_t Length;
    if (Left < sizeof Length) break;
    // Copied, not read through a cast pointer, because lengths follow values of arbitrary size and
    // need not be aligned.
    std::memcpy(&Length, At, sizeof Length);
    // Left is at least 4 here, so the subtraction cannot wrap. Example with 20 bytes left: a first
    // field of length 8 uses 12 and leaves 8; a second of length 10 exceeds 8 - 4 = 4 and ends the
    // loop with Field at 1.
    if (Length < 0 || static_cast<std::size_t>(Length) > Left - sizeof Length) break;
    const std::span<const std::uint8_t> Value(At + sizeof Length, static_cast<std::size_t>(Length));
    if (Length != 0 && FCheckedSizes[Field] != 0 && Value.size() != FCheckedSizes[Field]) CheckValue(Field, Value);
    FRowData[Field] = Value;
    At += sizeof Length + Value.size();
    Left -= sizeof Length + Value.size();
  }
  // Moves past the complete fields only, 20 - 8 = 12 bytes in that example. The read position is
  // then at the length of the first field not taken, which LoadRowDataFrom reads again.
  FTableData->Skip(Bytes.size() - Left);
  if (Field < FRowData.size()) LoadRowDataFrom(Field);
}

void TDalvetProvider::LoadRowDataFrom(std::size_t First) {
  TTableData& Table = *FTableData;
  for (std::size_t Field = First; Field < FRowData.size(); ++Field) {
    std::int32_t Length;
    const std::int64_t Got = Table.Read(&Length, sizeof Length);
    // Running out of data is a normal end only in front of a row's first field. At a later field,
    // or after one to three bytes of a length, the row is incomplete and raises.
    if (Got == 0 && Field == 0) {
      FEOF = true;
      return;
    }
    if (Got != sizeof Length) RaiseBadAnswer("the answer ends inside a row");
    if (Length == ErrorMarker) {
      // The text of the marker, as much of it as arrived.
      std::string Text;
      std::int32_t TextLength;
      if (ReadExactly(Table, &TextLength, sizeof TextLength) && TextLength > 0) {
        std::uint8_t Chunk[4096];
        for (std::int64_t Left = TextLength; Left > 0;) {
          // Read in chunks, so memory grows with the text that really arrived and not with the
          // length announced for it.
          const std::int64_t Read = Table.Read(Chunk, std::min<std::int64_t>(Left, sizeof Chunk));
          if (Read <= 0) break;
          Text.append(reinterpret_cast<const char*>(Chunk), static_cast<std::size_t>(Read));
          Left -= Read;
        }
      }
      // Set before the throw, so a caller that catches the error finds the cursor at its end.
      FEOF = true;
      throw EDalvetClientException(Sys::Format(ServerErrorTemplate, "\n", Sys::SanitizeUtf8(Text)));
    }
    if (Length < 0) RaiseBadAnswer(Sys::Format("invalid value length %d", Length));
    // Compared before anything is allocated: a length of 2000000000 with 100 bytes left raises
    // here and does not first reserve two gigabytes.
    if (Length > Table.Available()) RaiseBadAnswer("the answer ends inside a row");
    const auto Size = static_cast<std::size_t>(Length);
    std::span<const std::uint8_t> Value = Table.Contiguous();
    if (Value.size() >= Size) {
      Value = Value.first(Size);
      Table.Skip(Size);
    } else {  // across blocks, or in the file
      // Each field has its own copy because the view must last until the next row is loaded;
      // resizing one leaves the views of the other fields valid.
      Sys::TBytes& Copy = FRowCopies[Field];
      Copy.resize(Size);
      if (!ReadExactly(Table, Copy.data(), Length)) RaiseBadAnswer("the answer ends inside a row");
      Value = Copy;
    }
    // Nulls are exempt, as they have length 0 whatever the field's type.
    if (Length != 0 && FCheckedSizes[Field] != 0 && Value.size() != FCheckedSizes[Field]) CheckValue(Field, Value);
    FRowData[Field] = Value;
  }
}

// The decoded result is thrown away; the call matters only for the exception it may raise, to
// which the field's name is added. If decoding accepts the bytes, the value stands.
void TDalvetProvider::CheckValue(std::size_t Field, std::span<const std::uint8_t> Value) const {
  // A fixed-size value of another size would read as a value nobody sent, and so would a
  // currency beyond its range.
  try {
    (void)DecodeNative(FGenDefs[Field]->DataType(), Value);
  } catch (const Sys::Exception& E) {  // the protocol's, or a conversion's
    RaiseBadAnswer(Sys::Format("field \"%s\": %s", FGenDefs[Field]->Name(), E.Message()));
  }
}

void TDalvetProvider::DestroyStmtInstance(bool SendRemove) {
  if (FStmtId.empty()) return;
  // Emptied before the request, so the id is forgotten even if sending fails. It is then set by
  // hand on the request, since Request would find FStmtId empty.
  const std::string Id = std::exchange(FStmtId, {});
  if (!SendRemove) return;
  TRequestPerformer Performer(*this);
  Performer.SetIgnoreError(true);
  Performer.Req().Headers().SetValue(HeaderStmtId, Id);
  (void)Performer.Request(CommandRemoveStatement);
}

}  // namespace Dalvet
