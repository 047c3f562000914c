// Applying one changed record through a provider source.
#include "platform/Sys.Provider.h"

#include "platform/Sys.Format.h"

namespace Sys {

namespace {

bool InWhere(const TField& Field) {
  return Field.FieldKind() == TFieldKind::fkData && !Field.IsBlob() &&
         Field.ProviderFlags().Contains(TProviderFlag::pfInWhere);
}

bool InUpdate(const TField& Field) {
  return Field.FieldKind() == TFieldKind::fkData && Field.ProviderFlags().Contains(TProviderFlag::pfInUpdate);
}

// " WHERE a = :OLD_a AND b IS NULL ..." over the old values, filling Params.
std::string WhereClause(TDataSet& Delta, const std::string& Quote, TParams& Params) {
  std::string Where;
  for (std::int32_t I = 0; I < Delta.FieldCount(); ++I) {
    const TField& Field = Delta.Fields(I);
    if (!InWhere(Field)) continue;
    Where += Where.empty() ? " WHERE " : " AND ";
    const std::string Column = Quote + Field.FieldName() + Quote;
    const Variant Old = Field.OldValue();
    if (Old.IsNull()) {
      Where += Column + " IS NULL";
      continue;
    }
    const std::string Name = "OLD_" + Field.FieldName();
    Where += Column + " = :" + Name;
    Params.CreateParam(Field.DataType(), Name).SetValue(Old);
  }
  return Where;
}

std::string BuildSQL(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta, TParams& Params) {
  const std::string Table = Source.PSGetTableName();
  if (Table.empty()) throw EUpdateError("Unable to find the table to update in the SQL text");
  const std::string Quote = Source.PSGetQuoteChar();
  std::string Columns, Values;
  for (std::int32_t I = 0; I < Delta.FieldCount(); ++I) {
    const TField& Field = Delta.Fields(I);
    if (UpdateKind == TUpdateKind::ukDelete || !InUpdate(Field)) continue;
    const Variant Value = Field.Value();
    if (UpdateKind == TUpdateKind::ukModify && Value == Field.OldValue()) continue;
    if (UpdateKind == TUpdateKind::ukInsert && Value.IsNull()) continue;
    const std::string Column = Quote + Field.FieldName() + Quote;
    Params.CreateParam(Field.DataType(), Field.FieldName()).SetValue(Value);
    if (UpdateKind == TUpdateKind::ukModify) {
      Columns += (Columns.empty() ? "" : ", ") + Column + " = :" + Field.FieldName();
    } else {
      Columns += (Columns.empty() ? "" : ", ") + Column;
      Values += (Values.empty() ? ":" : ", :") + Field.FieldName();
    }
  }
  switch (UpdateKind) {
    case TUpdateKind::ukInsert:
      if (Columns.empty()) return Format("INSERT INTO %s DEFAULT VALUES", Table);
      return Format("INSERT INTO %s (%s) VALUES (%s)", Table, Columns, Values);
    case TUpdateKind::ukDelete: return "DELETE FROM " + Table + WhereClause(Delta, Quote, Params);
    case TUpdateKind::ukModify:
      if (Columns.empty()) return "";  // nothing changed
      return Format("UPDATE %s SET %s", Table, Columns) + WhereClause(Delta, Quote, Params);
  }
  return "";
}

void ApplyWithSQL(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta) {
  TParams Params;
  const std::string SQL = BuildSQL(Source, UpdateKind, Delta, Params);
  if (SQL.empty()) return;
  const std::int32_t Rows = Source.PSExecuteStatement(SQL, &Params);
  if (Rows == 1) return;
  if (Rows > 1) throw EUpdateError(Format("The change touched %d records instead of one; it was not applied", Rows));
  throw EUpdateError(UpdateKind == TUpdateKind::ukInsert
                         ? "The record was not inserted"
                         : "The record was changed or deleted by another user; the change was not applied");
}

}  // namespace

void ApplyRecordUpdate(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta) {
  const bool OwnTransaction = !Source.PSInTransaction();
  if (OwnTransaction) Source.PSStartTransaction();
  try {
    if (!Source.PSUpdateRecord(UpdateKind, Delta)) ApplyWithSQL(Source, UpdateKind, Delta);
  } catch (...) {
    if (OwnTransaction) Source.PSEndTransaction(false);
    throw;
  }
  if (OwnTransaction) Source.PSEndTransaction(true);
}

}  // namespace Sys
