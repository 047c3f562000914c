// Server dataset over a driver result set.
#include "remote/Dalvet.Server.Dataset.h"

#include "platform/Sys.Exceptions.h"
#include "remote/Dalvet.Protocol.h"

namespace Dalvet {

namespace {

// The type of a column that declares none, from its value in the first row.
Sys::TFieldType TypeOfValue(const Sys::Variant& Value) noexcept {
  // This test must come before the switch: the mask strips varArray, so a byte array would reach
  // the varByte case and be typed ftLargeint.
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
  // Null and empty values end here too, so a column whose first value is null stays text for the
  // whole result, whatever later rows hold.
  return Sys::ftWideString;
}

}  // namespace

TServerDataset::TServerDataset(std::shared_ptr<Corvane::IDBResultSet> ARows) : FRows(std::move(ARows)) {
  Sys::Assert(FRows != nullptr, "TServerDataset needs a result set");
}

bool TServerDataset::Fetch() {
  FHasRow = FRows->Next();
  return FHasRow;
}

// The flag is set after the fetch, so a driver failure leaves it false and a later call tries
// again.
void TServerDataset::FetchFirst() {
  if (FFirstFetched) return;
  Fetch();
  FFirstFetched = true;
}

// FDefsRead is set last and both lists are cleared first, so a call that failed halfway can be
// repeated without doubling definitions.
void TServerDataset::UpdateFieldDefs() {
  if (FDefsRead) return;
  FFieldDefs.clear();
  FFieldColumns.clear();
  const int Count = FRows->FieldCount();
  bool Declared = true;
  for (int I = 0; I < Count; ++I) {
    const Corvane::TDBFieldInfo Info = FRows->FieldInfo(I);
    TFieldDefinition Def;
    Def.Name = FRows->FieldName(I);
    Def.DataType = Info.DataType;
    Def.Size = Info.Size;
    Def.Precision = Info.Precision;
    Def.Required = Info.Required;
    // One undeclared column turns this false for good; a fully declared result is described
    // without moving the cursor.
    Declared = Declared && Def.DataType != Sys::ftUnknown;
    FFieldDefs.push_back(std::move(Def));
  }
  // Columns whose type the database does not declare take it from the first row.
  if (!Declared) {
    FetchFirst();
    // With declared ftInteger, then undeclared columns holding 1.5 and null in the first row, the
    // types become ftInteger, ftFloat and ftWideString. Without a first row, undeclared columns
    // become ftWideString.
    for (std::size_t I = 0; I < FFieldDefs.size(); ++I)
      if (FFieldDefs[I].DataType == Sys::ftUnknown)
        FFieldDefs[I].DataType = FHasRow ? TypeOfValue(FRows->GetFieldValue(static_cast<int>(I))) : Sys::ftWideString;
  }
  // Maps field numbers to result columns; FieldDef and Column both go through this list.
  for (std::size_t I = 0; I < FFieldDefs.size(); ++I)
    if (FFieldDefs[I].DataType != Sys::ftUnknown && !FFieldDefs[I].Hidden) FFieldColumns.push_back(I);
  FDefsRead = true;
}

void TServerDataset::Open() {
  if (FActive) return;
  // If the definitions already fetched the first row, this does nothing; a second fetch would skip
  // that row.
  FetchFirst();
  UpdateFieldDefs();
  FActive = true;
  FEof = !FHasRow;
}

// FFirstFetched and the definitions survive, so opening again after a row was fetched does not
// rewind: it reports Eof at once.
void TServerDataset::Close() noexcept {
  FActive = false;
  FEof = true;
  FHasRow = false;
}

void TServerDataset::Next() {
  Sys::Assert(FActive, "TServerDataset::Next on a closed dataset");
  if (FEof) return;
  FEof = !Fetch();
}

// Needs only the definitions, not a current row, so it also works before Open once UpdateFieldDefs
// has run.
const TFieldDefinition& TServerDataset::FieldDef(std::size_t Field) const {
  Sys::Assert(Field < FFieldColumns.size(), "field index out of range");
  return FFieldDefs[FFieldColumns[Field]];
}

Sys::Variant TServerDataset::Value(std::size_t Field) const { return FRows->GetFieldValue(Column(Field)); }

bool TServerDataset::IsNull(std::size_t Field) const {
  const Corvane::TDBFieldView View = FRows->GetFieldView(Column(Field));
  // Only a value of kind Other has to be fetched as a Variant to learn whether it is null.
  if (View.Kind != Corvane::TDBFieldView::TKind::Other) return View.Kind == Corvane::TDBFieldView::TKind::Null;
  const Sys::Variant V = Value(Field);
  return V.IsNull() || V.IsEmpty();
}

bool TServerDataset::IsBlob(std::size_t Field) const { return IsBlobType(FieldDef(Field).DataType); }

Sys::TBytes TServerDataset::GetData(std::size_t Field) const {
  return EncodeNative(FieldDef(Field).DataType, Value(Field));
}

void TServerDataset::AppendRowValue(std::size_t Field, TRowBlock& Out) const {
  // This is a result column, so it indexes FFieldDefs directly, while Value below takes the field
  // number and maps it itself.
  const int At = Column(Field);
  const Sys::TFieldType Type = FFieldDefs[static_cast<std::size_t>(At)].DataType;
  // Values the driver can show without a Variant (numbers, plain text) skip making one.
  const Corvane::TDBFieldView View = FRows->GetFieldView(At);
  switch (View.Kind) {
    case Corvane::TDBFieldView::TKind::Null: return AppendNullValue(Out);
    case Corvane::TDBFieldView::TKind::Integer: return AppendNativeIntegerValue(Out, Type, View.Integer);
    case Corvane::TDBFieldView::TKind::Float: return AppendNativeFloatValue(Out, Type, View.Float);
    case Corvane::TDBFieldView::TKind::Text: return AppendNativeTextValue(Out, Type, View.Text);
    case Corvane::TDBFieldView::TKind::Other: break;
  }
  const Sys::Variant V = Value(Field);
  // An empty blob has nothing but its length 0, as a null: the wire does not tell them apart.
  if (V.IsNull() || V.IsEmpty()) return AppendNullValue(Out);
  AppendNativeValue(Out, Type, V);
}

}  // namespace Dalvet
