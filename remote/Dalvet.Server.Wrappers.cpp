// Database instances and statements of the remote database server.
#include "remote/Dalvet.Server.Wrappers.h"

#include <algorithm>
#include <limits>
#include <utility>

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

void DatasetToStream(TServerDataset& Dataset, Sys::TStream& Stream) {
  TRowBlock Block;
  const auto Flush = [&] {
    if (Block.Size() != 0) Stream.WriteBuffer(Block.Data(), static_cast<std::int64_t>(Block.Size()));
    Block.Clear();
  };
  try {
    while (!Dataset.Eof()) {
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
}

TRemoteDatabase::~TRemoteDatabase() {
  // The timer first: its callback must not run while the rest goes.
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
    CheckConnection();
    UpdateParams(Params);
    Write();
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
    DatasetToStream(Dataset, Stream);
    Dataset.Close();
  });
}

void TRemoteStatement::GetFieldsData(Sys::TStream& Params, Sys::TStream& Stream) {
  WriteWithErrorMarker(Params, Stream, [&] {
    TServerDataset Dataset(FStatement->ResultDataset());
    Dataset.Open();
    FieldDefsToStream(Dataset, Stream);
    TWireWriter(Stream).WriteInt32(FieldDefsEndMarker);
    DatasetToStream(Dataset, Stream);
    Dataset.Close();
  });
}

}  // namespace Dalvet
