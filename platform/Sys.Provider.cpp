// Applying one changed record through a provider source.
#include "platform/Sys.Provider.h"

#include "platform/Sys.Format.h"

namespace Sys {

// ApplyRecordUpdate calls this inside its catch block, which is what lets std::current_exception()
// keep the original error with its real type, although E arrives as a base reference.
EUpdateError IProviderSupport::PSGetUpdateException(const Exception& E, const EUpdateError* Prev) {
  const std::int32_t PreviousError = Prev != nullptr ? Prev->ErrorCode() : 0;
  if (const auto* Update = dynamic_cast<const EUpdateError*>(&E))
    return EUpdateError(E.Message(), Update->Context(), Update->ErrorCode(), PreviousError, std::current_exception());
  return EUpdateError(E.Message(), {}, -1, PreviousError, std::current_exception());
}

// The parameter is created under the bare name, while the returned text refers to it with a colon.
// The value is bound and never written into the SQL.
std::string IProviderSupport::PSGetOldValueCondition(const TField& Field, const std::string& Column, const Variant& Old,
                                                     const std::string& ParamName, TParams& Params) {
  Params.CreateParam(Field.DataType(), ParamName).SetValue(Old);
  return Column + " = :" + ParamName;
}

// If ID and ID2 are taken, Base "ID" gives "ID3". The name is not reserved, so the caller must
// create the parameter before asking for another name.
std::string UniqueParamName(const TParams& Params, std::string_view Base) {
  std::string Name(Base);
  for (int Number = 2; Params.FindParam(Name) != nullptr; ++Number) Name = std::string(Base) + std::to_string(Number);
  return Name;
}

namespace {

bool InWhere(const TField& Field) {
  return Field.FieldKind() == TFieldKind::fkData && !Field.IsBlob() &&
         Field.ProviderFlags().Contains(TProviderFlag::pfInWhere);
}

// Unlike InWhere this admits blobs: they can be written, but are not compared to find a row.
bool InUpdate(const TField& Field) {
  return Field.FieldKind() == TFieldKind::fkData && Field.ProviderFlags().Contains(TProviderFlag::pfInUpdate);
}

// The fields that find the row: the key the source names (by its key fields, else by its
// primary or first unique index), else Delta's fields flagged as key; empty when none is
// known or a key field is not among Delta's data fields.
std::vector<const TField*> KeyFields(IProviderSupport& Source, TDataSet& Delta) {
  std::string Names = Source.PSGetKeyFields();
  if (Names.empty()) {
    if (const std::unique_ptr<TIndexDefs> Indexes =
            Source.PSGetIndexDefs({TIndexOption::ixPrimary, TIndexOption::ixUnique})) {
      // Two passes make a primary index win even when a unique one is listed before it. Each pass
      // stops at the first index that yields field names.
      for (std::int32_t I = 0; I < Indexes->Count() && Names.empty(); ++I)
        if ((*Indexes)[I].Options().Contains(TIndexOption::ixPrimary)) Names = (*Indexes)[I].Fields();
      for (std::int32_t I = 0; I < Indexes->Count() && Names.empty(); ++I)
        if ((*Indexes)[I].Options().Contains(TIndexOption::ixUnique)) Names = (*Indexes)[I].Fields();
    }
  }
  std::vector<const TField*> Keys;
  if (Names.empty()) {
    for (std::int32_t I = 0; I < Delta.FieldCount(); ++I)
      if (Delta.Fields(I).FieldKind() == TFieldKind::fkData &&
          Delta.Fields(I).ProviderFlags().Contains(TProviderFlag::pfInKey))
        Keys.push_back(&Delta.Fields(I));
    return Keys;
  }
  for (const std::string_view Name : FieldNamesOf(Names)) {
    const TField* Field = Delta.FindField(Name);
    // One unusable name discards the whole key, since part of a key could match several rows.
    // WhereClause then falls back to comparing old values.
    if (Field == nullptr || Field->FieldKind() != TFieldKind::fkData || Field->IsBlob()) return {};
    Keys.push_back(Field);
  }
  return Keys;
}

// " WHERE a = :OLD_a AND b IS NULL ..." over the old values of the key fields, or of every
// field that takes part in the where clause when no key is known; fills Params.
std::string WhereClause(IProviderSupport& Source, TDataSet& Delta, const std::string& Quote, TParams& Params) {
  // Call this after the SET parameters have been created: Params is shared, and the names chosen
  // here must avoid those already in it.
  std::vector<const TField*> Fields = KeyFields(Source, Delta);
  if (Fields.empty())
    for (std::int32_t I = 0; I < Delta.FieldCount(); ++I)
      if (InWhere(Delta.Fields(I))) Fields.push_back(&Delta.Fields(I));
  std::string Where;
  for (const TField* Field : Fields) {
    Where += Where.empty() ? " WHERE " : " AND ";
    const std::string Column = Quote + Field->FieldName() + Quote;
    const Variant Old = Field->OldValue();
    // In SQL a comparison with NULL is never true, so a null old value needs IS NULL and takes no
    // parameter.
    if (Old.IsNull()) {
      Where += Column + " IS NULL";
      continue;
    }
    // The prefix separates the old value from the new one when a key field itself changes, as in
    // ID = :ID WHERE ID = :OLD_ID.
    const std::string Name = UniqueParamName(Params, "OLD_" + Field->FieldName());
    Where += Source.PSGetOldValueCondition(*Field, Column, Old, Name, Params);
  }
  return Where;
}

// Builds the column lists first and the WHERE clause last, adding parameters to Params on the way.
// An empty result tells ApplyWithSQL that there is nothing to execute.
std::string BuildSQL(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta, TParams& Params) {
  const std::string Table = Source.PSGetTableName();
  if (Table.empty()) throw EUpdateError("Unable to find the table to update in the SQL text");
  const std::string Quote = Source.PSGetQuoteChar();
  std::string Columns, Values;
  for (std::int32_t I = 0; I < Delta.FieldCount(); ++I) {
    const TField& Field = Delta.Fields(I);
    if (UpdateKind == TUpdateKind::ukDelete || !InUpdate(Field)) continue;
    const Variant Value = Field.Value();
    // Only changed fields are set, so an update leaves alone columns that someone else may have
    // altered meanwhile.
    if (UpdateKind == TUpdateKind::ukModify && Value == Field.OldValue()) continue;
    // A null field is left out of an insert, which lets the database apply the column's default.
    if (UpdateKind == TUpdateKind::ukInsert && Value.IsNull()) continue;
    const std::string Column = Quote + Field.FieldName() + Quote;
    const std::string Name = UniqueParamName(Params, Field.FieldName());
    Params.CreateParam(Field.DataType(), Name).SetValue(Value);
    if (UpdateKind == TUpdateKind::ukModify) {
      Columns += (Columns.empty() ? "" : ", ") + Column + " = :" + Name;
    } else {
      Columns += (Columns.empty() ? "" : ", ") + Column;
      Values += (Values.empty() ? ":" : ", :") + Name;
    }
  }
  switch (UpdateKind) {
    case TUpdateKind::ukInsert:
      // An insert without any column still has to create a row, and an empty column list would not
      // be valid here.
      if (Columns.empty()) return Format("INSERT INTO %s DEFAULT VALUES", Table);
      return Format("INSERT INTO %s (%s) VALUES (%s)", Table, Columns, Values);
    case TUpdateKind::ukDelete: return "DELETE FROM " + Table + WhereClause(Source, Delta, Quote, Params);
    case TUpdateKind::ukModify:
      if (Columns.empty()) return "";  // nothing changed
      // With key Id 7, Name changed from A to B and a double quote as Quote, table T gives UPDATE
      // T SET "Name" = :Name WHERE "Id" = :OLD_Id, with B and 7 as parameters. The table name goes
      // in without quotes being added.
      return Format("UPDATE %s SET %s", Table, Columns) + WhereClause(Source, Delta, Quote, Params);
  }
  return "";
}

void ApplyWithSQL(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta) {
  TParams Params;
  const std::string SQL = BuildSQL(Source, UpdateKind, Delta, Params);
  // An update that changes nothing succeeds without checking that the row still exists.
  if (SQL.empty()) return;
  const std::int32_t Rows = Source.PSExecuteStatement(SQL, &Params);
  if (Rows == 1) return;
  // Throwing is what undoes the statement: ApplyRecordUpdate rolls back when it owns the
  // transaction, otherwise the decision is left to whoever started it.
  if (Rows > 1) throw EUpdateError(Format("The change touched %d records instead of one; it was not applied", Rows));
  throw EUpdateError(UpdateKind == TUpdateKind::ukInsert
                         ? "The record was not inserted"
                         : "The record was changed or deleted by another user; the change was not applied");
}

}  // namespace

void ApplyRecordUpdate(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta) {
  // Remembered before anything starts, because a transaction that was already running must be
  // neither committed nor rolled back here.
  const bool OwnTransaction = !Source.PSInTransaction();
  if (OwnTransaction) Source.PSStartTransaction();
  try {
    // The source gets the first chance, and SQL is generated only when it returns false. An
    // exception from either path reaches the handlers below.
    if (!Source.PSUpdateRecord(UpdateKind, Delta)) ApplyWithSQL(Source, UpdateKind, Delta);
  } catch (const EAbort&) {
    // EAbort has its own handler ahead of the general one so that it leaves unchanged instead of
    // being turned into an EUpdateError.
    if (OwnTransaction) Source.PSEndTransaction(false);
    throw;
  } catch (const Exception& E) {
    if (OwnTransaction) Source.PSEndTransaction(false);
    // No earlier error is passed on, so by default PreviousError is 0.
    throw Source.PSGetUpdateException(E, nullptr);
  } catch (...) {
    if (OwnTransaction) Source.PSEndTransaction(false);
    throw;
  }
  // Reached only when no exception was thrown, including the case where no SQL was needed.
  if (OwnTransaction) Source.PSEndTransaction(true);
}

}  // namespace Sys
