// Server-side database instances and statements of the remote database protocol: one
// TRemoteDatabase per client over one driver connection, holding the statements made for
// it, its transaction and its time-out; TRemoteStatement runs one statement request and
// writes field definitions, rows and in-band errors. Finding instances by id, HTTP and
// content coding are the server module's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

class TRemoteStatement;

// One client's database. Owns its statements and its share of the connection.
// Statement creation, lookup and removal may come from any thread; everything else is
// driven by one request at a time. The time-out callback runs on the timer's thread.
class TRemoteDatabase {
 public:
  using TTimeoutEvent = std::function<void(const std::string& Id)>;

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

 private:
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
