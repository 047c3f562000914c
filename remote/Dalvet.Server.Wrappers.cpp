// Database instances and statements of the remote database server.
#include "remote/Dalvet.Server.Wrappers.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "orm/core/Corvane.Exceptions.h"
#include "platform/Sys.Guid.h"
#include "remote/Dalvet.Protocol.h"
#include "remote/Dalvet.Server.Dataset.h"

namespace Dalvet {

namespace {

// A new id: the GUID's 36-character text, upper case, without braces.
std::string NewId() { return Sys::TGUID::NewGuid().ToStringNoBraces(); }

void FieldDefsToStream(const TServerDataset& Dataset, Sys::TStream& Stream) {
  TWireWriter Writer(Stream);
  for (const TFieldDefinition& Def : Dataset.FieldDefs()) {
    if (Def.DataType == Sys::ftUnknown || Def.Hidden) continue;
    WriteFieldDef(Writer, TWireFieldDef{Def.Name, Def.DataType, Def.Precision, Def.Size, Def.Required});
  }
}

// Rows are gathered into blocks of about this size before they go to the answer stream.
constexpr std::size_t RowBlockBytes = 64 * 1024;

// Blob content, or the native buffer (a text's includes its zero, so it is never empty).
void FieldsToBlock(const TServerDataset& Dataset, TRowBlock& Block) {
  for (std::size_t Field = 0; Field < Dataset.FieldCount(); ++Field) Dataset.AppendRowValue(Field, Block);
}

// Stops between rows once Stop is stopped: a result without end ends with its command.
void DatasetToStream(TServerDataset& Dataset, Sys::TStream& Stream, const std::stop_token& Stop) {
  TRowBlock Block;
  const auto Flush = [&] {
    if (Block.Size() != 0) Stream.WriteBuffer(Block.Data(), static_cast<std::int64_t>(Block.Size()));
    Block.Clear();
  };
  try {
    while (!Dataset.Eof()) {
      if (Stop.stop_requested()) throw Sys::EOperationCancelled();
      FieldsToBlock(Dataset, Block);
      if (Block.Size() >= RowBlockBytes) Flush();
      Dataset.Next();
    }
  } catch (...) {
    // What was written of a failing row goes out before the error marker, as it would
    // have without the block.
    Flush();
    throw;
  }
  Flush();
}

void SendInternalError(Sys::TStream& Stream, const std::exception& E) {
  const auto* Own = dynamic_cast<const Sys::Exception*>(&E);
  TWireWriter Writer(Stream);
  WriteErrorMarker(Writer, Sys::ExceptionClassName(E),
                   Own ? std::string_view(Own->Message()) : std::string_view(E.what()));
}

}  // namespace

// --- TRemoteDatabase ----------------------------------------------------------------------

TRemoteDatabase::TRemoteDatabase(std::shared_ptr<Corvane::IDBConnection> AConnection)
    : FConnection(std::move(AConnection)), FId(NewId()) {
  Sys::Assert(FConnection != nullptr, "TRemoteDatabase needs a connection");
  FTimer = std::make_unique<Tavik::TTavikTimer<int>>(
      [this](const int&) {
        if (FOnTimeout) FOnTimeout(FId);
      },
      0, -1, Tavik::TTimerType::SingleShot);
  FClock = std::make_unique<Tavik::TTavikTimer<int>>([this](const int&) { ClockExpired(); }, 0, -1,
                                                     Tavik::TTimerType::SingleShot);
}

TRemoteDatabase::~TRemoteDatabase() {
  // The timers first: their callbacks must not run while the rest goes.
  FClock.reset();
  FTimer.reset();
  FTrash.clear();
  FTransaction.reset();
  FConnection.reset();
  FStatements.clear();
}

void TRemoteDatabase::Connect() {
  if (!FConnection->IsConnected()) FConnection->Connect();
}

bool TRemoteDatabase::GetConnected() const { return FConnection->IsConnected(); }

void TRemoteDatabase::BeginTransaction() {
  if (FTransaction == nullptr) FTransaction = FConnection->BeginTransaction();
}

void TRemoteDatabase::Commit() {
  // Taken out first: a failed commit leaves no transaction behind.
  const std::shared_ptr<Corvane::IDBTransaction> Transaction = std::exchange(FTransaction, nullptr);
  if (Transaction == nullptr) throw EDalvetServerException("Cannot commit. Database is not in a transaction.");
  Transaction->Commit();
}

void TRemoteDatabase::Rollback() {
  const std::shared_ptr<Corvane::IDBTransaction> Transaction = std::exchange(FTransaction, nullptr);
  if (Transaction == nullptr) throw EDalvetServerException("Cannot rollback. Database is not in a transaction.");
  Transaction->Rollback();
}

TRemoteStatement& TRemoteDatabase::CreateStatement() {
  auto Statement = std::dynamic_pointer_cast<Corvane::IDBDatasetStatement>(FConnection->CreateStatement());
  if (Statement == nullptr)
    throw EDalvetServerException(
        "IDBConnection does not support IDBDatasetStatement interfaces. Could not create Dalvet connection instance.");
  auto Remote = std::make_unique<TRemoteStatement>(*this, std::move(Statement));
  TRemoteStatement& Result = *Remote;
  Sys::TCriticalSection::TGuard Guard(FSection);
  FStatements.emplace(Result.Id(), std::move(Remote));
  return Result;
}

TRemoteStatement* TRemoteDatabase::GetStatement(std::string_view Id) {
  Sys::TCriticalSection::TGuard Guard(FSection);
  const auto Found = FStatements.find(std::string(Id));
  if (Found == FStatements.end()) return nullptr;
  Found->second->FLastAccessed = Sys::Now();
  return Found->second.get();
}

void TRemoteDatabase::RemoveStatement(std::string_view Id) {
  // The trash is swapped out inside the section and freed after it: two removals at once
  // never free the same statement, and no statement is freed under the lock.
  std::vector<std::unique_ptr<TRemoteStatement>> Emptied;
  {
    Sys::TCriticalSection::TGuard Guard(FSection);
    const auto Found = FStatements.find(std::string(Id));
    if (Found != FStatements.end()) {
      FTrash.push_back(std::move(Found->second));
      FStatements.erase(Found);
    }
    Emptied.swap(FTrash);
  }
}

void TRemoteDatabase::SetInstanceTimeout(std::int32_t ADueTime) {
  FInstanceTimeout = ADueTime;
  Touch();
}

void TRemoteDatabase::Touch() {
  const std::lock_guard<std::mutex> Guard(FTimerLock);
  FTimer->Update(FInstanceTimeout, Tavik::TTimerType::SingleShot);
}

void TRemoteDatabase::StopCommand(TCommandStop Reason) noexcept {
  TCommandStop Expected = TCommandStop::None;
  (void)FStopReason.compare_exchange_strong(Expected, Reason);
  FCommandStop.request_stop();  // the driver interrupts its statement right here
}

void TRemoteDatabase::ClockExpired() noexcept {
  if (FClockPhase.load() == TClockPhase::Command)
    StopCommand(TCommandStop::TimeLimit);
  else
    RollBackIdle();
}

void TRemoteDatabase::RollBackIdle() noexcept {
  // No command runs: starting one stops this clock first, and waits for this to end.
  const std::shared_ptr<Corvane::IDBTransaction> Transaction = std::exchange(FTransaction, nullptr);
  if (Transaction == nullptr) return;
  FAbandonedAfterMs.store(FIdleLimitMs);
  try {
    Transaction->Rollback();
  } catch (...) {
    // A rollback the database refuses leaves the transaction to the driver, which ends it
    // when the transaction object goes, here.
  }
}

void TRemoteDatabase::RaiseAsOwn() const {
  const TCommandStop Stop = FStopReason.load();
  const auto RaiseStop = [&] {
    if (Stop == TCommandStop::TimeLimit) throw EDalvetTimeLimit(FTimeLimitMs);
    if (Stop == TCommandStop::Removed) throw EDalvetInstanceRemoved();
  };
  try {
    throw;
  } catch (const EDalvetServerException&) {
    throw;
  } catch (const Corvane::EOPFBaseException& E) {
    // A stop can show as the driver's own failure (a statement cut short mid-write).
    RaiseStop();
    if (E.IsUnavailable()) throw EDalvetDatabaseUnavailable(E.Message());
    throw;
  } catch (...) {
    RaiseStop();
    throw;
  }
}

// --- TRemoteDatabase::TCommand ------------------------------------------------------------

TRemoteDatabase::TCommand::TCommand(TRemoteDatabase& DB, const std::stop_token& Client, std::int32_t TimeLimitMs,
                                    std::int32_t IdleLimitMs)
    : FDB(DB), FIdleLimitMs(IdleLimitMs) {
  // Stopping the clock waits for an idle rollback under way; nothing can stop the command
  // afterwards until the forwards below are in place.
  FDB.FClock->Update(-1, Tavik::TTimerType::SingleShot);
  FDB.FCommandStop = std::stop_source();
  FDB.FStopReason.store(TCommandStop::None);
  FDB.FTimeLimitMs = std::max(TimeLimitMs, 0);
  // A stop already requested runs its forward at once, here.
  FDB.FClientForward.emplace(Client, TStopForward{&FDB, TCommandStop::Client});
  FDB.FRemovedForward.emplace(FDB.FRemoved.get_token(), TStopForward{&FDB, TCommandStop::Removed});
  try {
    FDB.FConnection->SetStopToken(FDB.FCommandStop.get_token());
    FDB.FClockPhase.store(TClockPhase::Command);
    FDB.FClock->Update(FDB.FTimeLimitMs, Tavik::TTimerType::SingleShot);
  } catch (...) {
    FDB.FClientForward.reset();
    FDB.FRemovedForward.reset();
    FDB.FConnection->SetStopToken({});
    throw;
  }
}

TRemoteDatabase::TCommand::~TCommand() {
  // Stopping the clock waits for a time-limit stop under way; resetting a forward waits for
  // its callback running on another thread.
  FDB.FClock->Update(-1, Tavik::TTimerType::SingleShot);
  FDB.FClientForward.reset();
  FDB.FRemovedForward.reset();
  try {
    FDB.FConnection->SetStopToken({});
    if (FDB.FTransaction != nullptr && FIdleLimitMs > 0) {
      FDB.FIdleLimitMs = FIdleLimitMs;
      FDB.FClockPhase.store(TClockPhase::Idle);
      FDB.FClock->Update(FIdleLimitMs, Tavik::TTimerType::SingleShot);
    }
  } catch (...) {
    // No thread for the idle clock: the transaction stays open until its instance goes.
  }
}

// --- TRemoteStatement ---------------------------------------------------------------------

TRemoteStatement::TRemoteStatement(TRemoteDatabase& DB, std::shared_ptr<Corvane::IDBDatasetStatement> AStatement)
    : FId(NewId()), FStatement(std::move(AStatement)), FDB(DB), FLastAccessed(Sys::Now()) {}

void TRemoteStatement::ChangeSql(std::string_view Sql) {
  if (Sql == FLastSQL) return;
  FStatement->SetSqlText(Sql);
  FLastSQL = Sql;
}

void TRemoteStatement::CheckConnection() const {
  if (!FDB.GetConnected()) throw EDalvetServerException("Connect call required before Execute");
}

void TRemoteStatement::UpdateParams(Sys::TStream& Params) {
  TWireReader Reader(Params);
  Corvane::TDBParams List;
  // Each record takes at least ten bytes of the body, so the list is bounded by it.
  while (std::optional<TWireParam> Record = ReadParamRecord(Reader)) {
    if (Record->IsNull) {
      List.emplace_back(std::move(Record->Name), ParamFieldType(Record->TypeCode), Sys::Null());
      continue;
    }
    TDecodedParam Decoded = DecodeParamValue(Record->TypeCode, Record->Value);
    List.emplace_back(std::move(Record->Name), Decoded.DataType, std::move(Decoded.Value));
  }
  FStatement->SetParameters(List);
}

std::int32_t TRemoteStatement::Execute(Sys::TStream& Params) {
  CheckConnection();
  UpdateParams(Params);
  const std::int64_t Rows = FStatement->ExecuteStatement();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Rows, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

template <class TWrite>
void TRemoteStatement::WriteWithErrorMarker(Sys::TStream& Params, Sys::TStream& Stream, const TWrite& Write) {
  try {
    try {
      CheckConnection();
      UpdateParams(Params);
      Write();
    } catch (...) {
      FDB.RaiseAsOwn();  // the marker names the time limit, not the cancellation it caused
    }
  } catch (const std::exception& E) {
    try {
      SendInternalError(Stream, E);
    } catch (...) {  // the answer stream failed as well: the first error is the one to report
    }
    throw;
  }
}

void TRemoteStatement::GetFields(Sys::TStream& Params, Sys::TStream& Stream) {
  WriteWithErrorMarker(Params, Stream, [&] {
    TServerDataset Dataset(FStatement->ResultDataset());
    Dataset.UpdateFieldDefs();
    FieldDefsToStream(Dataset, Stream);
  });
}

void TRemoteStatement::GetData(Sys::TStream& Params, Sys::TStream& Stream) {
  WriteWithErrorMarker(Params, Stream, [&] {
    TServerDataset Dataset(FStatement->ResultDataset());
    Dataset.Open();
    DatasetToStream(Dataset, Stream, FDB.CommandStopToken());
    Dataset.Close();
  });
}

void TRemoteStatement::GetFieldsData(Sys::TStream& Params, Sys::TStream& Stream) {
  WriteWithErrorMarker(Params, Stream, [&] {
    TServerDataset Dataset(FStatement->ResultDataset());
    Dataset.Open();
    FieldDefsToStream(Dataset, Stream);
    TWireWriter(Stream).WriteInt32(FieldDefsEndMarker);
    DatasetToStream(Dataset, Stream, FDB.CommandStopToken());
    Dataset.Close();
  });
}

}  // namespace Dalvet
