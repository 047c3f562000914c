// Server dataset over a driver result set.
#include "remote/Dalvet.Server.Dataset.h"

#include "platform/Sys.Exceptions.h"
#include "remote/Dalvet.Protocol.h"

namespace Dalvet {

namespace {

Sys::TFieldType TypeOfValue(const Sys::Variant& Value) noexcept {
  if (Value.VarType() == (Sys::varArray | Sys::varByte)) return Sys::ftBlob;
  switch (Value.VarType() & Sys::varTypeMask) {
    case Sys::varSmallint:
    case Sys::varInteger:
    case Sys::varShortInt:
    case Sys::varByte:
    case Sys::varWord:
    case Sys::varUInt32:
    case Sys::varInt64:
    case Sys::varUInt64: return Sys::ftLargeint;
    case Sys::varSingle:
    case Sys::varDouble: return Sys::ftFloat;
    case Sys::varCurrency: return Sys::ftCurrency;
    case Sys::varDate: return Sys::ftDateTime;
    case Sys::varBoolean: return Sys::ftBoolean;
    case Sys::varFMTBcd: return Sys::ftFMTBcd;
    case Sys::varSQLTimeStamp: return Sys::ftTimeStamp;
    default: break;
  }
  return Sys::ftWideString;
}

}  // namespace

TServerDataset::TServerDataset(std::shared_ptr<Corvane::IDBResultSet> ARows) : FRows(std::move(ARows)) {
  Sys::Assert(FRows != nullptr, "TServerDataset needs a result set");
}

bool TServerDataset::Fetch() {
  FHasRow = FRows->Next();
  FRow.clear();
  if (!FHasRow) return false;
  const int Count = FRows->FieldCount();
  FRow.reserve(static_cast<std::size_t>(Count));
  for (int I = 0; I < Count; ++I) FRow.push_back(FRows->GetFieldValue(I));
  return true;
}

void TServerDataset::FetchFirst() {
  if (FFirstFetched) return;
  Fetch();
  FFirstFetched = true;
}

void TServerDataset::UpdateFieldDefs() {
  if (FDefsRead) return;
  FetchFirst();
  FFieldDefs.clear();
  FFieldColumns.clear();
  const int Count = FRows->FieldCount();
  for (int I = 0; I < Count; ++I) {
    TFieldDefinition Def;
    Def.Name = FRows->FieldName(I);
    Def.DataType = FHasRow ? TypeOfValue(FRow[static_cast<std::size_t>(I)]) : Sys::ftWideString;
    if (Def.DataType != Sys::ftUnknown && !Def.Hidden) FFieldColumns.push_back(static_cast<std::size_t>(I));
    FFieldDefs.push_back(std::move(Def));
  }
  FDefsRead = true;
}

void TServerDataset::Open() {
  if (FActive) return;
  FetchFirst();
  UpdateFieldDefs();
  FActive = true;
  FEof = !FHasRow;
}

void TServerDataset::Close() noexcept {
  FActive = false;
  FEof = true;
  FHasRow = false;
  FRow.clear();
}

void TServerDataset::Next() {
  Sys::Assert(FActive, "TServerDataset::Next on a closed dataset");
  if (FEof) return;
  FEof = !Fetch();
}

const TFieldDefinition& TServerDataset::FieldDef(std::size_t Field) const {
  Sys::Assert(Field < FFieldColumns.size(), "field index out of range");
  return FFieldDefs[FFieldColumns[Field]];
}

const Sys::Variant& TServerDataset::Value(std::size_t Field) const {
  Sys::Assert(FActive && FHasRow, "no current row");
  Sys::Assert(Field < FFieldColumns.size(), "field index out of range");
  return FRow[FFieldColumns[Field]];
}

bool TServerDataset::IsNull(std::size_t Field) const { return Value(Field).IsNull() || Value(Field).IsEmpty(); }

bool TServerDataset::IsBlob(std::size_t Field) const { return IsBlobType(FieldDef(Field).DataType); }

Sys::TBytes TServerDataset::GetData(std::size_t Field) const {
  return EncodeNative(FieldDef(Field).DataType, Value(Field));
}

}  // namespace Dalvet
