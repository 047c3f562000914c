// The remote database server module.
#include "remote/Dalvet.Server.Module.h"

#include <algorithm>
#include <random>
#include <utility>

#include "core/Trelk.Utils.h"
#include "http/Tavik.Compression.Parallel.h"
#include "http/Tavik.HeldBody.h"
#include "http/Tavik.Uri.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"
#include "remote/Dalvet.Protocol.h"

namespace Dalvet {

struct TDatabaseRef::TSlot {
  explicit TSlot(std::unique_ptr<TRemoteDatabase> ADB) : DB(std::move(ADB)) {}
  std::unique_ptr<TRemoteDatabase> DB;
  std::mutex Lock;                    // guards Busy
  std::condition_variable_any Freed;  // Busy was cleared, or the instance was removed
  bool Busy = false;                  // the request lock: a command works on the instance
  int Holds = 0;                      // requests holding the instance; under the module's FDBSection
  bool TimedOutHeld = false;          // the countdown ran out while held; under FDBSection
};

namespace {

// What the client is told when its request was stopped before it completed (it has left,
// or the host stops).
constexpr std::string_view StoppedText = "The request was stopped before it completed";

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
      FLocked(std::exchange(Other.FLocked, false)) {}

TDatabaseRef& TDatabaseRef::operator=(TDatabaseRef&& Other) noexcept {
  if (this != &Other) {
    Release();
    FModule = std::exchange(Other.FModule, nullptr);
    FSlot = std::move(Other.FSlot);
    FLocked = std::exchange(Other.FLocked, false);
  }
  return *this;
}

TRemoteDatabase* TDatabaseRef::get() const noexcept { return FSlot ? FSlot->DB.get() : nullptr; }

TInstanceWait TDatabaseRef::LockForRequest(const std::stop_token& Client, std::chrono::milliseconds Wait) {
  Sys::Assert(FSlot != nullptr && !FLocked, "LockForRequest needs a hold without the lock");
  std::unique_lock Guard(FSlot->Lock);
  TRemoteDatabase& DB = *FSlot->DB;
  const bool Free = FSlot->Freed.wait_until(Guard, Client, std::chrono::steady_clock::now() + Wait,
                                            [&] { return !FSlot->Busy || DB.Interrupted(); });
  if (DB.Interrupted()) return TInstanceWait::Removed;
  if (!Free) return Client.stop_requested() ? TInstanceWait::Stopped : TInstanceWait::TimedOut;
  FSlot->Busy = true;
  FLocked = true;
  return TInstanceWait::Locked;
}

void TDatabaseRef::Release() noexcept {
  if (!FSlot) return;
  if (FLocked) {
    {
      const std::lock_guard Guard(FSlot->Lock);
      FSlot->Busy = false;
    }
    FSlot->Freed.notify_all();
    FLocked = false;
  }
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
  std::vector<TSlotPtr> Trash;
  {
    Sys::TCriticalSection::TGuard Guard(FDBSection);
    for (auto& [Id, Slot] : FDatabases) Trash.push_back(std::move(Slot));
    FDatabases.clear();
    for (TSlotPtr& Slot : FTrash) Trash.push_back(std::move(Slot));
    FTrash.clear();
  }
  EmptyTrash(Trash);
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

void TDalvetModule::RefuseCredentials(Tavik::THttpServerResponse& Response) {
  Response.SetStatusCode(401);
  Response.Headers().SetValue("www-authenticate", "Basic");
}

bool TDalvetModule::AdmitRequest(Tavik::THttpServerContext& Context) {
  if (Authenticated(Context)) return true;
  RefuseCredentials(Context.Response());
  return false;
}

void TDalvetModule::ProcessRequest(Tavik::THttpServerContext& Context) {
  Tavik::THttpServerResponse& Response = Context.Response();
  // A host that judged the head already refused a request without them; the in-process
  // hosts did not.
  if (!Authenticated(Context)) {
    RefuseCredentials(Response);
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
    try {
      RunCommand(DB, Context, Command);
    } catch (...) {
      AnswerFailure(Context);
    }
  }
}

void TDalvetModule::WaitForInstance(TDatabaseRef& DB, Tavik::THttpServerContext& Context) {
  const std::int32_t Wait = std::max(FInstanceWaitTimeout.load(), 0);
  switch (DB.LockForRequest(Context.Request().StopToken(), std::chrono::milliseconds(Wait))) {
    case TInstanceWait::Locked: return;
    case TInstanceWait::TimedOut: throw EDalvetInstanceBusy(Wait);
    case TInstanceWait::Stopped: throw Sys::EOperationCancelled();
    case TInstanceWait::Removed: throw EDalvetInstanceRemoved();
  }
}

void TDalvetModule::RunCommand(TDatabaseRef& DB, Tavik::THttpServerContext& Context, const std::string& Command) {
  WaitForInstance(DB, Context);
  const TRemoteDatabase::TCommand Bounds(*DB, Context.Request().StopToken(), FStatementTimeLimit.load(),
                                         FTransactionIdleTimeout.load());
  if (const std::int32_t IdleMs = DB->AbandonedAfterMs(); IdleMs > 0) {
    // Told once: the client forgets the instance on the answer, so it goes now.
    DB->ForgetAbandoned();
    RemoveDatabase(DB->Id());
    throw EDalvetTransactionAbandoned(IdleMs);
  }
  try {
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
      Context.Response().SetStatusCode(404);
  } catch (...) {
    DB->RaiseAsOwn();
  }
}

void TDalvetModule::AnswerFailure(Tavik::THttpServerContext& Context) {
  int Status = 503;
  std::string Text;
  try {
    throw;
  } catch (const std::exception& E) {
    // Nobody waits for the answer (the host answers a stop itself): whatever the failure,
    // it is no fault of the server's.
    if (Context.Request().StopToken().stop_requested()) {
      Text = StoppedText;
    } else if (const auto* Database = dynamic_cast<const EDalvetDatabaseUnavailable*>(&E)) {
      Logger().Log(Sys::Format("%s %s answered 503: %s", Context.Request().Method(), Context.Request().RawUri(),
                               Database->Cause()));
      Text = Database->Message();
    } else if (const auto* Unavailable = dynamic_cast<const EDalvetUnavailable*>(&E)) {
      Text = Unavailable->Message();
    } else if (const auto* Refused = dynamic_cast<const Tavik::EHeldBodyRefused*>(&E)) {
      Text = Refused->Message();
    } else if (const auto* Lost = dynamic_cast<const EDalvetInstanceLost*>(&E)) {
      Status = 410;
      Text = Lost->Message();
    } else {
      throw;
    }
  }
  Tavik::THttpServerResponse& Response = Context.Response();
  if (Response.HeadersSent()) return;
  Response.SetStatusCode(Status);
  if (Status == 503) Response.Headers().SetValue("retry-after", std::to_string(RetryAfterSeconds));
  Response.Headers().Remove("content-encoding");
  Response.SetChunked(false);
  Response.SetContentType("text/plain");
  Response.Close(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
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
  // Outside the section: interrupting cancels a statement, which may take a round trip to
  // the database. The command working on an instance stops, and requests waiting for it
  // give up; an instance still held by a request is freed when that request lets it go.
  for (const TSlotPtr& Slot : Taken) {
    Slot->DB->Interrupt();
    { const std::lock_guard Guard(Slot->Lock); }  // a waiter is either asleep now or sees it
    Slot->Freed.notify_all();
  }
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

  // A buffered answer is made whole before anything is sent, so that a failure on the way
  // is still a 500; the host holds it within its budgets, not the module in its memory.
  std::unique_ptr<Tavik::THeldBody> Held;
  if (!Chunked) Held = Response.CreateHeldBody();
  Sys::TStream& Target = Chunked ? Response.Content() : *Held;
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
  if (!Chunked) Response.Close(*Held);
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
  try {
    WaitForInstance(DB, Context);  // never under a request that runs the statement
    // A command too: freeing a statement uses the connection, which an idle transaction's
    // rollback must not use at the same time.
    const TRemoteDatabase::TCommand Bounds(*DB, Context.Request().StopToken(), FStatementTimeLimit.load(),
                                           FTransactionIdleTimeout.load());
    if (TRemoteStatement* Statement = GetStatement(*DB, Context, nullptr)) DB->RemoveStatement(Statement->Id());
  } catch (...) {
    AnswerFailure(Context);
  }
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
