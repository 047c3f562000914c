// Server-side database instances and statements of the remote database protocol: one
// TRemoteDatabase per client over one driver connection, holding the statements made for
// it, its transaction, its time-out and the bounds of its commands (a time limit, an
// interruption when its client leaves or it is removed, a transaction left idle rolled
// back); TRemoteStatement runs one statement request and writes field definitions, rows
// and in-band errors. Finding instances by id, HTTP and content coding are the server
// module's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/Tavik.Sys.Timer.h"
#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Threads.h"

namespace Dalvet {

// Failures of an instance or a statement (no transaction, no connection, no dataset
// statements); driver and protocol errors keep their own classes.
SYS_DECLARE_EXCEPTION(EDalvetServerException, Sys::Exception);

// The request could not be served now; the same request may succeed later (the module
// answers 503 with "Retry-After").
SYS_DECLARE_EXCEPTION(EDalvetUnavailable, EDalvetServerException);
// The command ran past the server's time limit and was stopped.
SYS_DECLARE_EXCEPTION_MSG(EDalvetTimeLimit, EDalvetUnavailable,
                          "The statement ran past the server's time limit of %d ms");

// The database could not serve the command now (a lock not had within its wait, the
// database out of reach, its own statement time limit). The message is for the client;
// Cause is the driver's text, which may name the database's host, user or file, for the
// server's log only.
class EDalvetDatabaseUnavailable : public EDalvetUnavailable {
  SYS_EXCEPTION_CLASS(EDalvetDatabaseUnavailable, EDalvetUnavailable)
 public:
  explicit EDalvetDatabaseUnavailable(std::string ACause)
      : EDalvetUnavailable(std::string("The database cannot serve the statement now; try again later")),
        FCause(std::move(ACause)) {}
  [[nodiscard]] const std::string& Cause() const noexcept { return FCause; }

 private:
  std::string FCause;
};

// The instance the request names is gone for it (the module answers 410): removed while the
// request waited for it or worked on it, or its transaction was rolled back for want of
// requests.
SYS_DECLARE_EXCEPTION(EDalvetInstanceLost, EDalvetServerException);
SYS_DECLARE_EXCEPTION_MSG(EDalvetInstanceRemoved, EDalvetInstanceLost, "The database instance was removed");
SYS_DECLARE_EXCEPTION_MSG(EDalvetTransactionAbandoned, EDalvetInstanceLost,
                          "The transaction was rolled back: no request came in it for %d ms");

// Why the command working on an instance was stopped.
enum class TCommandStop : std::uint8_t {
  None,
  Client,     // its client left, or the host stops: nobody waits for the answer
  TimeLimit,  // it ran past the time limit
  Removed,    // the instance was removed
};

class TRemoteStatement;

// One client's database. Owns its statements and its share of the connection.
// Statement creation, lookup and removal may come from any thread, and so may Interrupt;
// everything else is driven by one command at a time (TCommand, under the module's
// request lock). The time-out callback runs on the timer's thread, the command clock (time
// limit, idle transaction) on a thread of its own.
class TRemoteDatabase {
 public:
  using TTimeoutEvent = std::function<void(const std::string& Id)>;

  // One command working on the instance, from the start of its work to its end; one at a
  // time. While it runs, the connection's statements (and work that checks CommandStopToken
  // between its steps) stop when Client is stopped (its client left, the host stops), when
  // the instance is removed (Interrupt) and after TimeLimitMs (0: no limit): they raise
  // Sys::EOperationCancelled, which RaiseAsOwn names by its reason. When the command ends
  // with a transaction open, the transaction is rolled back once IdleLimitMs (0: never)
  // pass before the next command starts; that command learns it from AbandonedAfterMs.
  // Starting waits for a rollback under way.
  //   TRemoteDatabase::TCommand Command(DB, Request.StopToken(), 60000, 30000);
  //   try { Run(); } catch (...) { DB.RaiseAsOwn(); }
  class TCommand {
   public:
    TCommand(TRemoteDatabase& DB, const std::stop_token& Client, std::int32_t TimeLimitMs, std::int32_t IdleLimitMs);
    TCommand(const TCommand&) = delete;
    TCommand& operator=(const TCommand&) = delete;
    ~TCommand();

   private:
    TRemoteDatabase& FDB;
    std::int32_t FIdleLimitMs;
  };

  // Keeps the connection; connects nothing. The timer starts stopped.
  explicit TRemoteDatabase(std::shared_ptr<Corvane::IDBConnection> AConnection);
  TRemoteDatabase(const TRemoteDatabase&) = delete;
  TRemoteDatabase& operator=(const TRemoteDatabase&) = delete;
  ~TRemoteDatabase();

  // Connects the driver connection unless it already is.
  void Connect();
  [[nodiscard]] bool GetConnected() const;
  [[nodiscard]] bool Connected() const { return GetConnected(); }

  // Starts a transaction when none runs; a running one is kept (no nesting).
  void BeginTransaction();
  // End the running transaction; EDalvetServerException when none runs.
  void Commit();
  void Rollback();

  // A new statement, kept under its id until RemoveStatement. The reference stays valid
  // until then. EDalvetServerException when the driver has no dataset statements.
  TRemoteStatement& CreateStatement();
  // The statement with that id, its access time renewed; nullptr when absent.
  [[nodiscard]] TRemoteStatement* GetStatement(std::string_view Id);
  // Drops and frees the statement with that id; nothing when absent.
  void RemoveStatement(std::string_view Id);

  // Stores the time-out (milliseconds) and restarts the countdown.
  void SetInstanceTimeout(std::int32_t ADueTime);
  // Restarts the countdown; a time-out of 0 or less leaves it stopped.
  void Touch();

  [[nodiscard]] const std::string& Id() const noexcept { return FId; }
  [[nodiscard]] const std::shared_ptr<Corvane::IDBConnection>& Connection() const noexcept { return FConnection; }
  [[nodiscard]] std::int32_t InstanceTimeout() const noexcept { return FInstanceTimeout; }
  [[nodiscard]] const TTimeoutEvent& OnTimeout() const noexcept { return FOnTimeout; }
  // Set before the countdown first starts: the timer's thread reads it.
  void SetOnTimeout(TTimeoutEvent Value) { FOnTimeout = std::move(Value); }

  // The instance is being removed: the running command stops, and every later one stops at
  // its start. Any thread; quick (it only signals the driver).
  void Interrupt() noexcept { FRemoved.request_stop(); }
  [[nodiscard]] bool Interrupted() const noexcept { return FRemoved.stop_requested(); }
  // Stopped once the running command should stop, for work that checks between its steps.
  [[nodiscard]] std::stop_token CommandStopToken() const noexcept { return FCommandStop.get_token(); }
  // Why the last command was stopped; None when it was not.
  [[nodiscard]] TCommandStop CommandStop() const noexcept { return FStopReason.load(); }
  // Inside a catch handler of a command's failure: raises the exception being handled again,
  // as the instance's own when it only means that the command was stopped for its time
  // limit (EDalvetTimeLimit) or the instance's removal (EDalvetInstanceRemoved), or that the
  // database could not serve it now (EDalvetDatabaseUnavailable); otherwise unchanged.
  [[noreturn]] void RaiseAsOwn() const;
  // The idle limit after which the open transaction was rolled back for want of commands;
  // 0 when that did not happen. Cleared by ForgetAbandoned.
  [[nodiscard]] std::int32_t AbandonedAfterMs() const noexcept { return FAbandonedAfterMs.load(); }
  void ForgetAbandoned() noexcept { FAbandonedAfterMs.store(0); }

 private:
  // What the command clock is counting down to.
  enum class TClockPhase : std::uint8_t { Command, Idle };
  // Forwards a stop of a token the command watches to the command's own.
  struct TStopForward {
    TRemoteDatabase* DB;
    TCommandStop Reason;
    void operator()() const noexcept { DB->StopCommand(Reason); }
  };

  void StopCommand(TCommandStop Reason) noexcept;
  void ClockExpired() noexcept;
  void RollBackIdle() noexcept;

  std::shared_ptr<Corvane::IDBConnection> FConnection;
  std::unordered_map<std::string, std::unique_ptr<TRemoteStatement>> FStatements;  // by id
  std::vector<std::unique_ptr<TRemoteStatement>> FTrash;  // taken out of FStatements, freed outside FSection
  std::string FId;                                        // 36 characters, upper case, no braces
  Sys::TCriticalSection FSection;                         // guards FStatements and FTrash
  std::shared_ptr<Corvane::IDBTransaction> FTransaction;  // null while none runs
  std::unique_ptr<Tavik::TTavikTimer<int>> FTimer;        // single shot; its data is unused
  std::mutex FTimerLock;  // serialises restarts: two requests may touch one instance at once
  TTimeoutEvent FOnTimeout;
  std::int32_t FInstanceTimeout = 300000;  // milliseconds of silence before the instance expires

  // Stopped for good by Interrupt; the running command's stop follows it.
  std::stop_source FRemoved;
  // The running command's own stop: what the connection's statements are tied to. Made anew
  // by each command while nothing else can stop it (the clock stopped, no forward left).
  std::stop_source FCommandStop;
  std::atomic<TCommandStop> FStopReason{TCommandStop::None};        // the first reason the command was stopped for
  std::optional<std::stop_callback<TStopForward>> FClientForward;   // the running command's client
  std::optional<std::stop_callback<TStopForward>> FRemovedForward;  // the instance's removal
  std::int32_t FTimeLimitMs = 0;                                    // of the running command; 0 none
  std::int32_t FIdleLimitMs = 0;                                    // of the transaction left open; 0 none
  std::atomic<TClockPhase> FClockPhase{TClockPhase::Command};
  std::atomic<std::int32_t> FAbandonedAfterMs{0};  // see AbandonedAfterMs
  // Single shot: the running command's time limit, or the idle limit of the transaction left
  // open after it. Started and stopped by commands only (stopping waits for its callback);
  // last in the class, so it stops before what its callback uses goes.
  std::unique_ptr<Tavik::TTavikTimer<int>> FClock;
};

// One statement of an instance. Used by one request at a time.
class TRemoteStatement {
 public:
  TRemoteStatement(TRemoteDatabase& DB, std::shared_ptr<Corvane::IDBDatasetStatement> AStatement);
  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  // Hands the SQL to the driver statement when it differs from the last one.
  void ChangeSql(std::string_view Sql);

  // The operations below take the request body positioned after its SQL text, check the
  // connection and set the parameters read from it first.
  //
  // Runs the statement without a result; the number of rows it changed.
  std::int32_t Execute(Sys::TStream& Params);
  // Writes the field definitions of the result, without opening it and without end marker.
  void GetFields(Sys::TStream& Params, Sys::TStream& Stream);
  // Writes the rows of the result.
  void GetData(Sys::TStream& Params, Sys::TStream& Stream);
  // Writes the field definitions, the int32 -1 and the rows.
  void GetFieldsData(Sys::TStream& Params, Sys::TStream& Stream);
  // The three writers above put an error marker into Stream when they fail, then raise
  // the same exception again.

  [[nodiscard]] const std::string& Id() const noexcept { return FId; }
  [[nodiscard]] Sys::TDateTime LastAccessed() const noexcept { return FLastAccessed; }
  [[nodiscard]] TRemoteDatabase& Database() const noexcept { return FDB; }

 private:
  friend class TRemoteDatabase;  // renews FLastAccessed when it finds the statement

  void CheckConnection() const;
  void UpdateParams(Sys::TStream& Params);
  template <class TWrite>
  void WriteWithErrorMarker(Sys::TStream& Params, Sys::TStream& Stream, const TWrite& Write);

  std::string FId;
  std::shared_ptr<Corvane::IDBDatasetStatement> FStatement;
  TRemoteDatabase& FDB;  // the owning instance
  Sys::TDateTime FLastAccessed;
  std::string FLastSQL;  // the SQL text last handed to FStatement
};

}  // namespace Dalvet
