// The HTTP server module of the remote database protocol: keeps one database instance
// per client (created on the client's first request, found again by the "qorm-db-id"
// header, removed by "removedb" or when it stays silent past its time-out) and answers
// the protocol's commands with the binary and JSON bodies of Dalvet.Protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

  // Waits until no other request works on the instance.
  void LockForRequest();

 private:
  friend class TDalvetModule;
  struct TSlot;
  TDatabaseRef(TDalvetModule* Module, std::shared_ptr<TSlot> Slot) noexcept : FModule(Module), FSlot(std::move(Slot)) {}
  void Release() noexcept;

  TDalvetModule* FModule = nullptr;
  std::shared_ptr<TSlot> FSlot;
  std::unique_lock<std::mutex> FRequestLock;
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

  // The number of live instances.
  [[nodiscard]] std::size_t InstanceCount() const;

 protected:
  // Creates, registers, connects and returns a new instance; announces its id. Empty,
  // with the status 503, when MaxInstances are alive.
  TDatabaseRef CreateNewDB(Tavik::THttpServerContext& Context);
  // The instance named by "qorm-db-id", touched; empty when none.
  TDatabaseRef FindDB(Tavik::THttpServerContext& Context);
  // Drops the instance with that id, if any, and frees it once no request holds it.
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
  // chunked while produced when it asks for it, else buffered with a length.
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
  std::shared_ptr<Corvane::IDBConnectionFactory> FFactory;
  mutable std::mutex FCredentialsLock;
  std::string FPassword;
  std::string FUserName;
  std::unique_ptr<Tavik::TSimpleBasicAuthenticationProvider> FBasicAuthentication;
  TDBRetrievedEvent FOnDBRetrieved;
};

}  // namespace Dalvet
