// The local database over a driver connection.
#include "remote/Dalvet.Client.GenericDatabase.h"

#include <algorithm>

#include "platform/Sys.Text.h"

namespace Dalvet {

// --- TGenericDatabase ---------------------------------------------------------------------

TGenericDatabase::~TGenericDatabase() {
  // Innermost first; a driver transaction dropped while open rolls back.
  while (!FTransactions.empty()) FTransactions.pop_back();
}

// True needs a connection object and throws EGenericDatabaseException without one; False with none
// set does nothing.
void TGenericDatabase::SetConnected(bool Value) {
  if (Value) {
    CheckConnection();
    FConnection->Connect();
  } else if (FConnection != nullptr) {
    FConnection->Disconnect();
  }
}

void TGenericDatabase::CheckConnection() const {
  if (FConnection == nullptr)
    throw EGenericDatabaseException("Connection property not set on TGenericDatabase component");
}

std::unique_ptr<TQDatasetProvider> TGenericDatabase::CreateProvider() {
  return std::make_unique<TGenericProvider>(*this);
}

// Transactions nest as a stack: each call pushes one, and Commit and Rollback act on the
// innermost. After two begins, the first Commit ends the second transaction and leaves the first
// open.
void TGenericDatabase::BeginTransaction() {
  CheckConnection();
  FTransactions.push_back(FConnection->BeginTransaction());
}

void TGenericDatabase::Commit() {
  if (FTransactions.empty()) throw Sys::Exception("Cannot commit. Not in transaction.");
  // Taken off the stack before the driver call, so if Commit throws, the entry is already gone and
  // the next Commit or Rollback reaches the enclosing transaction.
  const std::shared_ptr<Corvane::IDBTransaction> Top = std::move(FTransactions.back());
  FTransactions.pop_back();
  Top->Commit();
}

void TGenericDatabase::Rollback() {
  if (FTransactions.empty()) throw Sys::Exception("Cannot rollback. Not in transaction.");
  const std::shared_ptr<Corvane::IDBTransaction> Top = std::move(FTransactions.back());
  // As in Commit, the entry is removed first, whether or not the driver's rollback succeeds.
  FTransactions.pop_back();
  Top->Rollback();
}

// Works through a temporary provider with its own statement, so no open cursor of this database is
// disturbed. With Params nullptr no parameter list is handed to the statement at all.
std::int32_t TGenericDatabase::ExecSQL(std::string_view SQL, const Sys::TParams* Params) {
  TGenericProvider Provider(*this);
  Provider.ChangeSql(SQL);
  if (Params != nullptr) Provider.AssignParamValues(Params);
  const std::int64_t Rows = Provider.GetStatement().ExecuteStatement();
  // The driver counts in 64 bits; a count beyond the 32-bit range is pinned to its limit, so
  // 3000000000 comes back as 2147483647 instead of wrapping to a negative number.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Rows, INT32_MIN, INT32_MAX));
}

// --- TGenericProvider ---------------------------------------------------------------------

TGenericProvider::TGenericProvider(TGenericDatabase& ADatabase) : FDatabase(ADatabase) { Close(); }

TGenericProvider::~TGenericProvider() = default;

// Only stores the text; CheckStatement passes it on at the next use, so the SQL can be set before
// the database has a connection.
void TGenericProvider::ChangeSql(std::string_view ASql) {
  Close();
  FTempSql = ASql;
  FHasTempSql = true;
}

// The statement and its SQL survive, so the same text can be opened again without another
// ChangeSql.
void TGenericProvider::Close() {
  FGenDefs.clear();
  FResult.reset();
  FBuffers.clear();
}

// Creates the statement on first use and keeps it for the provider's life, then hands over any
// pending SQL once. All access goes through GetStatement, which therefore never runs a stale text.
void TGenericProvider::CheckStatement() {
  if (FIntStatement == nullptr) {
    FDatabase.CheckConnection();
    auto Statement = std::dynamic_pointer_cast<Corvane::IDBDatasetStatement>(FDatabase.Connection()->CreateStatement());
    if (Statement == nullptr)
      throw Sys::Exception(
          "IDBConnection does not support IDBDatasetStatement interfaces. Could not create Dalvet connection "
          "instance.");
    // Stored only after the cast has succeeded; after a failure the member stays null and the next
    // call tries again.
    FIntStatement = std::move(Statement);
  }
  if (FHasTempSql) {
    FIntStatement->SetSqlText(FTempSql);
    FTempSql.clear();
    FHasTempSql = false;
  }
}

Corvane::IDBDatasetStatement& TGenericProvider::GetStatement() {
  CheckStatement();
  return *FIntStatement;
}

void TGenericProvider::AssignParamValues(const Sys::TParams* Params) {
  Corvane::TDBParams List;
  if (Params != nullptr) {
    List.reserve(static_cast<std::size_t>(Params->Count()));
    for (std::int32_t I = 0; I < Params->Count(); ++I) {
      const Sys::TParam& Param = (*Params)[I];
      // A null parameter still carries its name and type, with an explicit null as its value.
      List.emplace_back(Param.Name(), Param.DataType(), Param.IsNull() ? Sys::Variant::Null() : Param.Value());
    }
  }
  GetStatement().SetParameters(List);
}

void TGenericProvider::Next() {
  Sys::Assert(FResult != nullptr && FResult->Active(), "TGenericProvider::Next without an open result");
  FResult->Next();
}

bool TGenericProvider::IsNull(std::int32_t Field) {
  Sys::Assert(FResult != nullptr && Field >= 0, "no result field");
  return FResult->IsNull(static_cast<std::size_t>(Field));
}

// Refills the column's slot from the current row on each call. The reference lasts until the same
// column is read again or the provider is closed or reopened. A null gives an empty buffer, so
// only IsNull tells it from an empty value.
const Sys::TBytes& TGenericProvider::FieldBuffer(std::int32_t Field) {
  // Also guards against reading before Open: FBuffers is empty until then, so every index is out
  // of range.
  Sys::Assert(Field >= 0 && static_cast<std::size_t>(Field) < FBuffers.size(), "field index out of range");
  Sys::TBytes& Buffer = FBuffers[static_cast<std::size_t>(Field)];
  Buffer = FResult->IsNull(static_cast<std::size_t>(Field)) ? Sys::TBytes()
                                                            : FResult->GetData(static_cast<std::size_t>(Field));
  return Buffer;
}

void TGenericProvider::GetData(std::int32_t Field, std::span<std::uint8_t> Buffer, std::int32_t Size) {
  CopyValue(FieldBuffer(Field), Buffer, Size);
}

void TGenericProvider::BlobToStream(std::int32_t Field, Sys::TStream& Stream) {
  WriteValue(FieldBuffer(Field), Stream);
}

const TQFieldDefs& TGenericProvider::GetFieldDefs(const Sys::TParams* Params) {
  // Once definitions exist, Params is ignored; Close, directly or through ChangeSql, is what makes
  // them be built again.
  if (!FGenDefs.empty()) return FGenDefs;
  if (FResult == nullptr) {
    AssignParamValues(Params);
    // This result serves the definitions only and is not opened here; Open replaces it with a new
    // one.
    FResult = std::make_unique<TServerDataset>(GetStatement().ResultDataset());
  }
  FResult->UpdateFieldDefs();
  for (const TFieldDefinition& Definition : FResult->FieldDefs()) {
    if (Definition.DataType == Sys::ftUnknown || Definition.Hidden) continue;
    auto Def = std::make_unique<TQFieldDef>();
    Def->SetName(Definition.Name);
    Def->SetDataType(Definition.DataType);
    Def->SetSize(Definition.Size);
    Def->SetPrecision(Definition.Precision);
    Def->SetRequired(Definition.Required);
    FGenDefs.push_back(std::move(Def));
  }
  return FGenDefs;
}

void TGenericProvider::Open(const Sys::TParams* Params) {
  Sys::Assert(!GetActive(), "query is active!");
  AssignParamValues(Params);
  // Runs the statement anew: the parameters may differ from those of the definitions.
  FResult = std::make_unique<TServerDataset>(GetStatement().ResultDataset());
  FResult->Open();
  // One slot per result column, sized after opening; FieldBuffer checks its index against this
  // count.
  FBuffers.assign(FResult->FieldCount(), Sys::TBytes());
}

std::int32_t TGenericProvider::FieldByName(std::string_view Name) {
  // Without a result no name is known, so a lookup before GetFieldDefs or Open gives -1. Where
  // names repeat, the first match wins.
  if (FResult == nullptr) return -1;
  FResult->UpdateFieldDefs();
  for (std::size_t I = 0; I < FResult->FieldCount(); ++I)
    if (Sys::SameText(FResult->FieldDef(I).Name, Name)) return static_cast<std::int32_t>(I);
  return -1;
}

}  // namespace Dalvet
