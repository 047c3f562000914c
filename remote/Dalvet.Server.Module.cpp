// The remote database server module.
#include "remote/Dalvet.Server.Module.h"

#include <algorithm>
#include <random>
#include <utility>

#include "core/Trelk.Utils.h"
#include "http/Tavik.Compression.Parallel.h"
#include "http/Tavik.Uri.h"
#include "platform/Sys.Text.h"
#include "remote/Dalvet.Protocol.h"

namespace Dalvet {

struct TDatabaseRef::TSlot {
  explicit TSlot(std::unique_ptr<TRemoteDatabase> ADB) : DB(std::move(ADB)) {}
  std::unique_ptr<TRemoteDatabase> DB;
  std::mutex RequestLock;     // held by the command working on the instance
  int Holds = 0;              // requests holding the instance; under the module's FDBSection
  bool TimedOutHeld = false;  // the countdown ran out while held; under FDBSection
};

namespace {

// Eight lower-case letters from the system's random source.
std::string RandomPassword() {
  std::random_device Source;
  std::uniform_int_distribution<int> Letter('a', 'z');
  std::string Result(8, 'a');
  for (char& C : Result) C = char(Letter(Source));
  return Result;
}

}  // namespace

// --- TDatabaseRef -------------------------------------------------------------------------

TDatabaseRef::TDatabaseRef(TDatabaseRef&& Other) noexcept
    : FModule(std::exchange(Other.FModule, nullptr)),
      FSlot(std::move(Other.FSlot)),
      FRequestLock(std::move(Other.FRequestLock)) {}

TDatabaseRef& TDatabaseRef::operator=(TDatabaseRef&& Other) noexcept {
  if (this != &Other) {
    Release();
    FModule = std::exchange(Other.FModule, nullptr);
    FSlot = std::move(Other.FSlot);
    FRequestLock = std::move(Other.FRequestLock);
  }
  return *this;
}

TRemoteDatabase* TDatabaseRef::get() const noexcept { return FSlot ? FSlot->DB.get() : nullptr; }

void TDatabaseRef::LockForRequest() {
  if (FSlot && !FRequestLock.owns_lock()) FRequestLock = std::unique_lock<std::mutex>(FSlot->RequestLock);
}

void TDatabaseRef::Release() noexcept {
  if (!FSlot) return;
  if (FRequestLock.owns_lock()) FRequestLock.unlock();
  FRequestLock = {};
  FModule->ReleaseDB(FSlot);
  FSlot.reset();  // the last hold of a removed instance frees it here
  FModule = nullptr;
}

// --- TDalvetModule ------------------------------------------------------------------------

std::string TDalvetModule::ConfiguredUserName() { return Dalvet::ConfiguredUserName(); }

std::string TDalvetModule::ConfiguredPassword() {
  static const std::string Password = Dalvet::ConfiguredPassword().value_or(RandomPassword());
  return Password;
}

TDalvetModule::TDalvetModule(std::string_view ABaseUrl, std::shared_ptr<Corvane::IDBConnectionFactory> AFactory)
    : Tavik::THttpServerModule(ABaseUrl),
      FFactory(std::move(AFactory)),
      FPassword(ConfiguredPassword()),
      FUserName(ConfiguredUserName()) {
  Sys::Assert(FFactory != nullptr, "TDalvetModule needs a connection factory");
  FBasicAuthentication =
      std::make_unique<Tavik::TSimpleBasicAuthenticationProvider>([this](std::string_view User, std::string_view Pass) {
        const std::lock_guard<std::mutex> Guard(FCredentialsLock);
        // Both compared in full, so the answer time tells nothing about either.
        const bool UserMatches = Trelk::SameSecret(User, FUserName);
        const bool PasswordMatches = Trelk::SameSecret(Pass, FPassword);
        return UserMatches && PasswordMatches;
      });
}

TDalvetModule::~TDalvetModule() {
  // Taken out under the section and freed after it: a time-out firing now waits for the
  // section, finds nothing, and lets the instance's destructor stop its timer.
  std::unordered_map<std::string, TSlotPtr> Databases;
  std::vector<TSlotPtr> Trash;
  {
    Sys::TCriticalSection::TGuard Guard(FDBSection);
    Databases.swap(FDatabases);
    Trash.swap(FTrash);
  }
}

std::string TDalvetModule::UserName() const {
  const std::lock_guard<std::mutex> Guard(FCredentialsLock);
  return FUserName;
}

void TDalvetModule::SetUserName(std::string Value) {
  const std::lock_guard<std::mutex> Guard(FCredentialsLock);
  FUserName = std::move(Value);
}

std::string TDalvetModule::Password() const {
  const std::lock_guard<std::mutex> Guard(FCredentialsLock);
  return FPassword;
}

void TDalvetModule::SetPassword(std::string Value) {
  const std::lock_guard<std::mutex> Guard(FCredentialsLock);
  FPassword = std::move(Value);
}

std::size_t TDalvetModule::InstanceCount() const {
  Sys::TCriticalSection::TGuard Guard(FDBSection);
  return FDatabases.size();
}

bool TDalvetModule::Authenticated(Tavik::THttpServerContext& Context) {
  {
    const std::lock_guard<std::mutex> Guard(FCredentialsLock);
    if (FUserName.empty() || FPassword.empty()) return true;
  }
  return FBasicAuthentication->Authenticate(Context);
}

void TDalvetModule::ProcessRequest(Tavik::THttpServerContext& Context) {
  Tavik::THttpServerResponse& Response = Context.Response();
  if (!Authenticated(Context)) {
    Response.SetStatusCode(401);
    Response.Headers().SetValue("www-authenticate", "Basic");
    return;
  }
  Tavik::TUriSegmentStack Segments(GetRelativeSegments(Context.Request().Uri()));
  if (Context.Request().MethodType() != Tavik::THttpMethod::Post) {
    Response.SetStatusCode(405);
    Response.Headers().SetValue("allow", "POST");
    return;
  }
  Response.SetStatusCode(400);
  if (Segments.Count() == 0) {
    DoRoot(Context);
    return;
  }
  if (Segments.Count() > 1) return;

  const std::string Command = Sys::LowerCase(Segments.Pop());
  if (Command == CommandRemoveDB) {
    DoRemoveDB(Context);
  } else if (Command == CommandRemoveStatement) {
    DoRemoveStatement(Context);
  } else if (Command == CommandKeepAlive) {
    (void)FindDB(Context);  // touches the instance; the answer stays 400 without body
  } else {
    TDatabaseRef DB = FindDB(Context);
    if (!DB) {
      if (Context.Request().Headers().Get(HeaderDbRecreate) == RecreateDeny) {
        Response.SetStatusCode(410);
        return;
      }
      DB = CreateNewDB(Context);
      if (!DB) return;  // the 503 of a full server
    }
    DB.LockForRequest();
    DBRetrieved(*DB, Context);
    if (Command == CommandOpenFields)
      DoStatementOpenFields(*DB, Context);
    else if (Command == CommandOpen)
      DoStatementOpen(*DB, Context);
    else if (Command == CommandExecute)
      DoStatementExecute(*DB, Context);
    else if (Command == CommandFields)
      DoStatementFields(*DB, Context);
    else if (Command == CommandBegin)
      DoBegin(*DB, Context);
    else if (Command == CommandCommit)
      DoCommit(*DB, Context);
    else if (Command == CommandRollback)
      DoRollback(*DB, Context);
    else if (Command == CommandConfig)
      DoConfig(*DB, Context);
    else
      Response.SetStatusCode(404);
  }
}

TDatabaseRef TDalvetModule::CreateNewDB(Tavik::THttpServerContext& Context) {
  std::int32_t Timeout = 0;
  if (!Sys::TryStrToInt(Context.Request().Headers().Get(HeaderDbTimeout), Timeout) || Timeout < MinRequestedTimeout)
    Timeout = FDefaultInstanceTimeout.load();
  else
    Timeout = std::min(Timeout, FMaxInstanceTimeout.load());

  auto Slot = std::make_shared<TDatabaseRef::TSlot>(std::make_unique<TRemoteDatabase>(FFactory->NewConnection()));
  TRemoteDatabase& DB = *Slot->DB;
  const std::string Id = DB.Id();
  DB.SetOnTimeout([this](const std::string& Expired) { InstanceTimedOut(Expired); });
  {
    Sys::TCriticalSection::TGuard Guard(FDBSection);
    if (FDatabases.size() >= static_cast<std::size_t>(std::max(FMaxInstances.load(), 0))) {
      Context.Response().SetStatusCode(503);
      return {};  // the unconnected instance goes with Slot, outside the section
    }
    FDatabases.emplace(Id, Slot);
    ++Slot->Holds;
  }
  TDatabaseRef Result(this, std::move(Slot));
  // A failed connect leaves the instance registered until its time-out removes it.
  DB.SetInstanceTimeout(Timeout);
  DB.Connect();
  Context.Response().Headers().SetValue(HeaderDbId, Id);
  return Result;
}

TDatabaseRef TDalvetModule::FindDB(Tavik::THttpServerContext& Context) {
  const std::string Id = Context.Request().Headers().Get(HeaderDbId);
  if (Id.empty()) return {};
  TSlotPtr Slot;
  {
    Sys::TCriticalSection::TGuard Guard(FDBSection);
    const auto Found = FDatabases.find(Id);
    if (Found == FDatabases.end()) return {};
    Slot = Found->second;
    ++Slot->Holds;
    Slot->TimedOutHeld = false;  // the touch below starts a new countdown
  }
  TDatabaseRef Result(this, std::move(Slot));
  Result->Touch();
  return Result;
}

void TDalvetModule::RemoveDatabase(std::string_view Id) {
  std::vector<TSlotPtr> Taken;
  {
    Sys::TCriticalSection::TGuard Guard(FDBSection);
    const auto Found = FDatabases.find(std::string(Id));
    if (Found != FDatabases.end()) {
      FTrash.push_back(std::move(Found->second));
      FDatabases.erase(Found);
    }
    Taken.swap(FTrash);
  }
  EmptyTrash(Taken);
}

void TDalvetModule::InstanceTimedOut(std::string Id) {
  std::vector<TSlotPtr> Taken;
  {
    Sys::TCriticalSection::TGuard Guard(FDBSection);
    const auto Found = FDatabases.find(Id);
    if (Found == FDatabases.end()) return;
    if (Found->second->Holds > 0) {
      Found->second->TimedOutHeld = true;
      return;
    }
    FTrash.push_back(std::move(Found->second));
    FDatabases.erase(Found);
    Taken.swap(FTrash);
  }
  // Runs on the instance's own timer thread; its destructor lets that thread go.
  EmptyTrash(Taken);
}

void TDalvetModule::ReleaseDB(const TSlotPtr& Slot) noexcept {
  bool Restart = false;
  {
    Sys::TCriticalSection::TGuard Guard(FDBSection);
    if (--Slot->Holds == 0 && Slot->TimedOutHeld) {
      Slot->TimedOutHeld = false;
      const auto Found = FDatabases.find(Slot->DB->Id());
      Restart = Found != FDatabases.end() && Found->second == Slot;
    }
  }
  // The client was busy until now: its silence counts from here.
  if (Restart) {
    try {
      Slot->DB->Touch();
    } catch (...) {  // no thread for a new countdown: the instance stays until removed
    }
  }
}

void TDalvetModule::EmptyTrash(std::vector<TSlotPtr>& Taken) noexcept {
  // An instance still held by a request is freed when that request lets it go.
  Taken.clear();
}

std::string TDalvetModule::GetSql(Sys::TStream& Stream) {
  TWireReader Reader(Stream);
  return Reader.ReadText();
}

TRemoteStatement* TDalvetModule::GetStatement(TRemoteDatabase& DB, Tavik::THttpServerContext& Context,
                                              Sys::TStream* Stream) {
  TRemoteStatement* Statement = nullptr;
  const std::string Id = Context.Request().Headers().Get(HeaderStmtId);
  if (!Id.empty()) Statement = DB.GetStatement(Id);
  if (Stream) {
    const std::string Sql = GetSql(*Stream);
    if (Statement) {
      Statement->ChangeSql(Sql);
    } else {
      Statement = &DB.CreateStatement();
      if (CachedStatement(Context)) Context.Response().Headers().SetValue(HeaderStmtId, Statement->Id());
      try {
        Statement->ChangeSql(Sql);
      } catch (...) {
        CheckStatementRemoval(DB, Context, Statement);  // the caller never sees it
        throw;
      }
    }
  }
  return Statement;
}

bool TDalvetModule::CachedStatement(Tavik::THttpServerContext&) { return false; }

void TDalvetModule::CheckStatementRemoval(TRemoteDatabase& DB, Tavik::THttpServerContext& Context,
                                          TRemoteStatement* Statement) {
  if (Statement && !CachedStatement(Context)) DB.RemoveStatement(Statement->Id());
}

void TDalvetModule::ProvideResponse(Tavik::THttpServerContext& Context, const TResponseWriter& Writer) {
  const Tavik::THttpHeaders& Headers = Context.Request().Headers();
  const bool Deflate = AcceptsDeflate(Headers.Get("accept-encoding"));
  const bool Chunked = WantsChunked(Headers.Get("te"));
  Tavik::THttpServerResponse& Response = Context.Response();
  Response.SetChunked(Chunked);

  Sys::TMemoryStream Buffer;
  Sys::TStream& Target = Chunked ? Response.Content() : Buffer;
  if (Deflate) {
    Response.SetContentEncoding(EncodingDeflate);
    // Large answers compress on several threads; the stream is the same zlib stream.
    Tavik::TParallelCompressionStream Compressed(Target);
    try {
      Writer(Compressed);
    } catch (...) {
      // What was written, error marker included, still reaches a chunked answer whole.
      try {
        Compressed.Finish();
      } catch (...) {
      }
      throw;
    }
    Compressed.Finish();
  } else {
    Writer(Target);
  }
  if (!Chunked) {
    Response.SetContentLength(Buffer.Size());
    Response.Content().WriteBuffer(Buffer.Memory(), Buffer.Size());
  }
}

void TDalvetModule::DBRetrieved(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  if (FOnDBRetrieved) FOnDBRetrieved(DB, Context);
}

void TDalvetModule::DoRoot(Tavik::THttpServerContext& Context) {
  if (CreateNewDB(Context)) Context.Response().SetStatusCode(201);
}

void TDalvetModule::DoRemoveDB(Tavik::THttpServerContext& Context) {
  const std::string Id = Context.Request().Headers().Get(HeaderDbId);
  if (!Id.empty()) RemoveDatabase(Id);
  Context.Response().SetStatusCode(200);
}

void TDalvetModule::DoRemoveStatement(Tavik::THttpServerContext& Context) {
  Context.Response().SetStatusCode(200);
  TDatabaseRef DB = FindDB(Context);
  if (!DB) return;
  DB.LockForRequest();  // never under a request that runs the statement
  if (TRemoteStatement* Statement = GetStatement(*DB, Context, nullptr)) DB->RemoveStatement(Statement->Id());
}

void TDalvetModule::DoBegin(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  DB.BeginTransaction();
  Context.Response().SetStatusCode(200);
}

void TDalvetModule::DoCommit(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  DB.Commit();
  Context.Response().SetStatusCode(200);
}

void TDalvetModule::DoRollback(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  DB.Rollback();
  Context.Response().SetStatusCode(200);
}

void TDalvetModule::DoConfig(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  Tavik::THttpServerResponse& Response = Context.Response();
  Response.SetStatusCode(200);
  Response.SetContentType(MediaTypeJson);
  WriteConfigDocument(Response.Content(), TDalvetConfig{DalvetProtocolVersion, DB.Connection()->SqlDialect(),
                                                        FDefaultInstanceTimeout.load()});
}

template <class TRun>
void TDalvetModule::StatementCommand(TRemoteDatabase& DB, Tavik::THttpServerContext& Context, const TRun& Run) {
  Sys::TBytesStream Body(Context.Request().GetContent());
  TRemoteStatement* Statement = GetStatement(DB, Context, &Body);
  try {
    Run(*Statement, Body);
  } catch (...) {
    CheckStatementRemoval(DB, Context, Statement);
    throw;
  }
  CheckStatementRemoval(DB, Context, Statement);
}

void TDalvetModule::DoStatementFields(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  StatementCommand(DB, Context, [&](TRemoteStatement& Statement, Sys::TStream& Params) {
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentType(MediaTypeFields);
    ProvideResponse(Context, [&](Sys::TStream& Stream) { Statement.GetFields(Params, Stream); });
  });
}

void TDalvetModule::DoStatementOpen(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  StatementCommand(DB, Context, [&](TRemoteStatement& Statement, Sys::TStream& Params) {
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentType(MediaTypeData);
    ProvideResponse(Context, [&](Sys::TStream& Stream) { Statement.GetData(Params, Stream); });
  });
}

void TDalvetModule::DoStatementOpenFields(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  StatementCommand(DB, Context, [&](TRemoteStatement& Statement, Sys::TStream& Params) {
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentType(MediaTypeDataFields);
    ProvideResponse(Context, [&](Sys::TStream& Stream) { Statement.GetFieldsData(Params, Stream); });
  });
}

void TDalvetModule::DoStatementExecute(TRemoteDatabase& DB, Tavik::THttpServerContext& Context) {
  StatementCommand(DB, Context, [&](TRemoteStatement& Statement, Sys::TStream& Params) {
    Context.Response().SetStatusCode(200);
    const std::int32_t Rows = Statement.Execute(Params);
    Context.Response().Headers().SetValue(HeaderRowsAffected, std::to_string(Rows));
  });
}

}  // namespace Dalvet
