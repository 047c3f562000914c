// The HTTP server module of the remote database protocol: keeps one database instance
// per client (created on the client's first request, found again by the "qorm-db-id"
// header, removed by "removedb" or when it stays silent past its time-out) and answers
// the protocol's commands with the binary and JSON bodies of Dalvet.Protocol.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/Tavik.HttpServer.Module.h"
#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Threads.h"
#include "remote/Dalvet.Server.Wrappers.h"

namespace Dalvet {

class TDalvetModule;

// Another request of the instance worked on it for the whole of the request's wait.
SYS_DECLARE_EXCEPTION_MSG(EDalvetInstanceBusy, EDalvetUnavailable,
                          "Another request kept the database instance busy for %d ms");

// What ended a request's wait for its instance's request lock.
enum class TInstanceWait : std::uint8_t {
  Locked,    // the request holds the lock
  TimedOut,  // another request held it for the whole wait
  Stopped,   // the request's client left, or the host stops
  Removed,   // the instance was removed
};

// A request's hold on an instance. While any hold exists the instance is neither freed
// nor removed by its time-out; a time-out that fires meanwhile restarts the countdown
// when the last hold ends. Commands that work on the instance also hold its request
// lock, so two requests on one instance never run at once. Move-only.
class TDatabaseRef {
 public:
  TDatabaseRef() = default;
  TDatabaseRef(TDatabaseRef&& Other) noexcept;
  TDatabaseRef& operator=(TDatabaseRef&& Other) noexcept;
  ~TDatabaseRef() { Release(); }

  [[nodiscard]] explicit operator bool() const noexcept { return FSlot != nullptr; }
  [[nodiscard]] TRemoteDatabase* get() const noexcept;
  TRemoteDatabase* operator->() const noexcept { return get(); }
  TRemoteDatabase& operator*() const noexcept { return *get(); }

  // Waits until no other request works on the instance, at most Wait, and no longer than
  // Client stays unstopped and the instance is not removed.
  [[nodiscard]] TInstanceWait LockForRequest(const std::stop_token& Client, std::chrono::milliseconds Wait);

 private:
  friend class TDalvetModule;
  struct TSlot;
  TDatabaseRef(TDalvetModule* Module, std::shared_ptr<TSlot> Slot) noexcept : FModule(Module), FSlot(std::move(Slot)) {}
  void Release() noexcept;

  TDalvetModule* FModule = nullptr;
  std::shared_ptr<TSlot> FSlot;
  bool FLocked = false;  // this hold has the request lock
};

// Serves many requests at once on the host's threads; instance time-outs arrive on
// timer threads. Freeing the module frees every instance; no request may run then.
class TDalvetModule : public Tavik::THttpServerModule {
 public:
  using TDBRetrievedEvent = std::function<void(TRemoteDatabase& DB, Tavik::THttpServerContext& Context)>;
  using TResponseWriter = std::function<void(Sys::TStream& Stream)>;

  static constexpr std::int32_t DefaultTimeout = 300000;              // milliseconds
  static constexpr std::int32_t MinRequestedTimeout = 1000;           // smaller requests get the default
  static constexpr std::int32_t DefaultMaxInstanceTimeout = 3600000;  // milliseconds
  static constexpr std::int32_t DefaultMaxInstances = 1000;
  // How long one command may work on its instance (a statement and its rows, a commit),
  // milliseconds. A minute is how long the client library waits for an answer by default
  // (TDalvetDatabase::DefaultTimeout): past it a client with default settings has given up
  // on a buffered answer, so a statement that runs on holds a connection, a core and its
  // instance for nobody.
  static constexpr std::int32_t DefaultStatementTimeLimit = 60000;
  // How long an open transaction may wait for its next request, milliseconds. A working
  // client sends the requests of a transaction back to back; half a minute of silence means
  // it has gone or stalled, and every other writer waits for the transaction's locks.
  static constexpr std::int32_t DefaultTransactionIdleTimeout = 30000;
  // How long a request waits for another request of its instance to end, milliseconds: as
  // long as the host lets a request wait for a worker. One client drives its instance one
  // request at a time, so a wait means an earlier request still runs.
  static constexpr std::int32_t DefaultInstanceWaitTimeout = 10000;
  // Seconds a client is told to wait ("Retry-After") when its request could not be served
  // now: long enough for a burst of writers or a restart to pass, short for a person.
  static constexpr int RetryAfterSeconds = 5;

  // The credentials a new module starts with. The user name is the setting
  // DALVET_USERNAME (environment), "dalvet" when unset. The password is the setting
  // DALVET_PASSWORD; when it is unset every module process gets a random one, so that
  // a deployment that never chose a password is not left open. An empty setting turns
  // the check off.
  [[nodiscard]] static std::string ConfiguredUserName();
  [[nodiscard]] static std::string ConfiguredPassword();

  TDalvetModule(std::string_view ABaseUrl, std::shared_ptr<Corvane::IDBConnectionFactory> AFactory);
  ~TDalvetModule() override;

  void ProcessRequest(Tavik::THttpServerContext& Context) override;
  // Refuses a request without the credentials by its head, before its body is read.
  [[nodiscard]] bool AdmitRequest(Tavik::THttpServerContext& Context) override;

  [[nodiscard]] std::int32_t DefaultInstanceTimeout() const noexcept { return FDefaultInstanceTimeout.load(); }
  void SetDefaultInstanceTimeout(std::int32_t Value) noexcept { FDefaultInstanceTimeout.store(Value); }
  // Both non-empty: every request must carry them as Basic credentials. May change
  // while serving; each request checks against the values of its time.
  [[nodiscard]] std::string UserName() const;
  void SetUserName(std::string Value);
  [[nodiscard]] std::string Password() const;
  void SetPassword(std::string Value);
  // Called for every request whose command needs an instance, once the instance is
  // found or made and before the command runs. Set before serving.
  [[nodiscard]] const TDBRetrievedEvent& OnDBRetrieved() const noexcept { return FOnDBRetrieved; }
  void SetOnDBRetrieved(TDBRetrievedEvent Value) { FOnDBRetrieved = std::move(Value); }

  // The longest time-out a client may ask for (milliseconds); longer requests get it.
  // Keeps a client from pinning a connection for good.
  [[nodiscard]] std::int32_t MaxInstanceTimeout() const noexcept { return FMaxInstanceTimeout.load(); }
  void SetMaxInstanceTimeout(std::int32_t Value) noexcept { FMaxInstanceTimeout.store(Value); }
  // The most instances alive at once; a request that would create one more is answered
  // 503 without an instance. Each instance holds a database connection.
  [[nodiscard]] std::int32_t MaxInstances() const noexcept { return FMaxInstances.load(); }
  void SetMaxInstances(std::int32_t Value) noexcept { FMaxInstances.store(Value); }

  // The time limit of one command, see DefaultStatementTimeLimit (milliseconds; 0: none).
  // A command past it is stopped and answered 503 with "Retry-After".
  [[nodiscard]] std::int32_t StatementTimeLimit() const noexcept { return FStatementTimeLimit.load(); }
  void SetStatementTimeLimit(std::int32_t Value) noexcept { FStatementTimeLimit.store(Value); }
  // See DefaultTransactionIdleTimeout (milliseconds; 0: a transaction waits until its
  // instance expires). Only requests in the transaction count, not "keepalive". The
  // transaction is rolled back, and the next request that names its instance is answered
  // 410 (the client library raises "Database instance lost during transaction") and removes
  // the instance.
  [[nodiscard]] std::int32_t TransactionIdleTimeout() const noexcept { return FTransactionIdleTimeout.load(); }
  void SetTransactionIdleTimeout(std::int32_t Value) noexcept { FTransactionIdleTimeout.store(Value); }
  // See DefaultInstanceWaitTimeout (milliseconds); past it the answer is 503 with
  // "Retry-After".
  [[nodiscard]] std::int32_t InstanceWaitTimeout() const noexcept { return FInstanceWaitTimeout.load(); }
  void SetInstanceWaitTimeout(std::int32_t Value) noexcept { FInstanceWaitTimeout.store(Value); }

  // The number of live instances.
  [[nodiscard]] std::size_t InstanceCount() const;

 protected:
  // Creates, registers, connects and returns a new instance; announces its id. Empty,
  // with the status 503, when MaxInstances are alive.
  TDatabaseRef CreateNewDB(Tavik::THttpServerContext& Context);
  // The instance named by "qorm-db-id", touched; empty when none.
  TDatabaseRef FindDB(Tavik::THttpServerContext& Context);
  // Drops the instance with that id, if any, stops the command working on it, and frees
  // it once no request holds it.
  void RemoveDatabase(std::string_view Id);
  // The SQL text at the start of a statement request.
  static std::string GetSql(Sys::TStream& Stream);
  // The statement of this request: the one "qorm-stmt-id" names, else (with a body) a
  // new one; with a body the SQL is read from it and handed to the statement.
  TRemoteStatement* GetStatement(TRemoteDatabase& DB, Tavik::THttpServerContext& Context, Sys::TStream* Stream);
  // Whether the statement of a request is kept after it; never.
  virtual bool CachedStatement(Tavik::THttpServerContext& Context);
  void CheckStatementRemoval(TRemoteDatabase& DB, Tavik::THttpServerContext& Context, TRemoteStatement* Statement);
  // Runs Writer against the answer: compressed when the client accepts "deflate",
  // chunked while produced when it asks for it, else made whole first (held within the
  // host's budgets, THttpServerResponse::CreateHeldBody) and sent with a length.
  void ProvideResponse(Tavik::THttpServerContext& Context, const TResponseWriter& Writer);
  void DBRetrieved(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);

  void DoRoot(Tavik::THttpServerContext& Context);
  void DoRemoveDB(Tavik::THttpServerContext& Context);
  void DoRemoveStatement(Tavik::THttpServerContext& Context);
  void DoConfig(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);
  void DoBegin(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);
  void DoCommit(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);
  void DoRollback(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);
  void DoStatementFields(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);
  void DoStatementOpen(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);
  void DoStatementOpenFields(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);
  void DoStatementExecute(TRemoteDatabase& DB, Tavik::THttpServerContext& Context);

 private:
  friend class TDatabaseRef;
  using TSlotPtr = std::shared_ptr<TDatabaseRef::TSlot>;

  bool Authenticated(Tavik::THttpServerContext& Context);
  static void RefuseCredentials(Tavik::THttpServerResponse& Response);
  // Takes the instance's request lock for the request, or raises what ended the wait.
  void WaitForInstance(TDatabaseRef& DB, Tavik::THttpServerContext& Context);
  // Runs a command that works on the instance, within its bounds (TRemoteDatabase::TCommand).
  void RunCommand(TDatabaseRef& DB, Tavik::THttpServerContext& Context, const std::string& Command);
  // Inside a catch handler: answers a failure that is no server fault (503 with
  // "Retry-After" for what may succeed later, 410 for a lost instance; nothing once the
  // answer has started, whose in-band marker told the client), else raises it again for the
  // dispatcher's 500.
  void AnswerFailure(Tavik::THttpServerContext& Context);
  // The instance's countdown ran out: removed, unless a request holds it.
  void InstanceTimedOut(std::string Id);
  void ReleaseDB(const TSlotPtr& Slot) noexcept;
  void EmptyTrash(std::vector<TSlotPtr>& Taken) noexcept;
  template <class TRun>
  void StatementCommand(TRemoteDatabase& DB, Tavik::THttpServerContext& Context, const TRun& Run);

  std::unordered_map<std::string, TSlotPtr> FDatabases;  // by instance id
  std::vector<TSlotPtr> FTrash;                          // taken out of FDatabases; emptied outside FDBSection
  mutable Sys::TCriticalSection FDBSection;              // guards FDatabases, FTrash and the slots' hold counts
  std::atomic<std::int32_t> FDefaultInstanceTimeout{DefaultTimeout};         // milliseconds
  std::atomic<std::int32_t> FMaxInstanceTimeout{DefaultMaxInstanceTimeout};  // milliseconds
  std::atomic<std::int32_t> FMaxInstances{DefaultMaxInstances};
  std::atomic<std::int32_t> FStatementTimeLimit{DefaultStatementTimeLimit};          // milliseconds; 0 none
  std::atomic<std::int32_t> FTransactionIdleTimeout{DefaultTransactionIdleTimeout};  // milliseconds; 0 none
  std::atomic<std::int32_t> FInstanceWaitTimeout{DefaultInstanceWaitTimeout};        // milliseconds
  std::shared_ptr<Corvane::IDBConnectionFactory> FFactory;
  mutable std::mutex FCredentialsLock;
  std::string FPassword;
  std::string FUserName;
  std::unique_ptr<Tavik::TSimpleBasicAuthenticationProvider> FBasicAuthentication;
  TDBRetrievedEvent FOnDBRetrieved;
};

}  // namespace Dalvet
