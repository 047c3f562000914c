#include "orm/core/Corvane.Commands.Performers.h"

#include <algorithm>

#include "orm/core/Corvane.ObjectManager.h"
#include "orm/core/Corvane.Drivers.Utils.h"
#include "orm/foundation/Corvane.Global.Utils.h"
#include "platform/Sys.Text.h"

namespace Corvane {

void TAbstractSQLPerformer::AddExecutionListeners(const TCommandExecutionListeners& Listeners) {
  FListeners.insert(FListeners.end(), Listeners.begin(), Listeners.end());
}

void TAbstractSQLPerformer::NotifyExecuting(const std::string& SQL, const TDBParams& Params) const {
  for (const auto& Listener : FListeners) Listener->ExecutingCommand(SQL, Params);
}

std::shared_ptr<IDBResultSet> TAbstractSQLPerformer::ExecuteQuery(const std::string& SQL, const TDBParams& Params) {
  NotifyExecuting(SQL, Params);
  const std::shared_ptr<IDBStatement> Statement = FConnection->CreateStatement();
  Statement->SetSqlText(SQL);
  Statement->SetParameters(Params);
  return Statement->ExecuteQuery();
}

std::int64_t TAbstractSQLPerformer::Execute(const std::string& SQL, const TDBParams& Params) {
  NotifyExecuting(SQL, Params);
  std::shared_ptr<IDBStatement> Statement;
  if (FManager != nullptr) {
    Statement = FManager->PreparedStatement(SQL);
  } else {
    Statement = FConnection->CreateStatement();
    Statement->SetSqlText(SQL);
  }
  Statement->SetParameters(Params);
  return Statement->ExecuteStatement();
}

Sys::Variant TAbstractSQLPerformer::ReadFieldValue(const IDBResultSet& ResultSet, int Index,
                                                   Sys::TFieldType FieldType) {
  Sys::Variant Value = ResultSet.GetFieldValue(Index);
  if (Value.IsNull() || Value.IsEmpty()) return Value;
  switch (FieldType) {
    case Sys::ftBoolean:
      if (Value.VarType() != Sys::varBoolean) {
        if (const std::string* Text = Value.TextPtr())
          return Sys::Variant(Sys::SameText(*Text, "t") || Sys::SameText(*Text, "true") || *Text == "1");
        return Sys::Variant(Value.AsInteger() != 0);
      }
      return Value;
    case Sys::ftDate:
    case Sys::ftTime:
    case Sys::ftDateTime:
    case Sys::ftTimeStamp:
      if (Value.VarType() != Sys::varDate) return Sys::Variant(Sys::TDateTime(Value.AsDateTime()));
      return Value;
    default: return Value;
  }
}

Sys::Variant TAbstractSQLPerformer::ReadFieldValue(const IDBResultSet& ResultSet, std::string_view ColumnName,
                                                   Sys::TFieldType FieldType) const {
  const int Index = ResultSet.FieldIndex(ColumnName);
  if (Index < 0) throw EOPFInternalError("Column \"%s\" not found in result set", std::string(ColumnName));
  return ReadFieldValue(ResultSet, Index, FieldType);
}

// ---------------------------------------------------------------------------------------

namespace {

bool IsJoinedTables(TMappingExplorer& E, Sys::TClass C) {
  return E.HasInheritance(C, true) && E.GetInheritanceStrategy(C) == TInheritanceStrategy::JoinedTables;
}

// Classes below C (depth first, in model order).
void CollectDescendants(TMappingExplorer& E, Sys::TClass C, std::vector<Sys::TClass>& Result) {
  for (Sys::TClass K : E.GetDirectSubClasses(C)) {
    Result.push_back(K);
    CollectDescendants(E, K, Result);
  }
}

void AddUnique(std::vector<const TColumn*>& List, const TColumn* C) {
  if (std::find(List.begin(), List.end(), C) == List.end()) List.push_back(C);
}

}  // namespace

void TAbstractCommandPerformer::SetClass(Sys::TClass Clazz) {
  TMappingExplorer& Mapping = Explorer();
  FEntityClass = Clazz;
  FTable = Mapping.GetTable(Clazz);
  FColumns.clear();
  FAssociations.clear();
  FDiscriminatorValues.clear();
  FDiscriminatorColumn = nullptr;
  FParentClass = nullptr;
  for (Sys::TClass Ancestor = Clazz->Parent(); Ancestor != nullptr; Ancestor = Ancestor->Parent())
    if (Mapping.Contains(Ancestor)) {
      FParentClass = Ancestor;
      break;
    }
  FHasPrimaryJoinColumn =
      FParentClass != nullptr && IsJoinedTables(Mapping, Clazz) && !Mapping.GetPrimaryJoinColumns(Clazz).empty();
  if (IsJoinedTables(Mapping, Clazz)) {
    for (const TColumn* Column : Mapping.GetColumns(Clazz, false, false)) FColumns.push_back(Column);
    FAssociations = Mapping.GetAssociations(Clazz, false, true);
    return;
  }
  FDiscriminatorColumn = Mapping.GetDiscriminatorColumn(Clazz);
  if (FDiscriminatorColumn != nullptr) FColumns.push_back(FDiscriminatorColumn);
  for (const TColumn* Column : Mapping.GetColumns(Clazz, true, false)) AddUnique(FColumns, Column);
  FAssociations = Mapping.GetAssociations(Clazz, true, true);
  if (FDiscriminatorColumn == nullptr) return;
  std::vector<Sys::TClass> Below;
  CollectDescendants(Mapping, Clazz, Below);
  auto AddValue = [&](Sys::TClass SubClass) {
    const Sys::TValue Value = Mapping.GetDiscriminatorValue(SubClass);
    if (!Value.IsEmpty()) FDiscriminatorValues.push_back(TUtils::ValueToVariant(Value));
  };
  AddValue(Clazz);
  for (Sys::TClass SubClass : Below) {
    AddValue(SubClass);
    for (const TColumn* Column : Mapping.GetColumns(SubClass, false, false)) AddUnique(FColumns, Column);
    for (const TAssociation* Assoc : Mapping.GetAssociations(SubClass, false, true))
      if (std::find(FAssociations.begin(), FAssociations.end(), Assoc) == FAssociations.end())
        FAssociations.push_back(Assoc);
  }
}

TSQLTable TAbstractCommandPerformer::CreateSQLTable() const {
  return TSQLTable(FTable != nullptr ? FTable->Name : std::string(), FAlias,
                   FTable != nullptr ? FTable->Schema : std::string());
}

// ---------------------------------------------------------------------------------------

namespace {

TSQLTable UnaliasedTable(const TAbstractCommandPerformer& P) {
  TSQLTable T = P.CreateSQLTable();
  T.Alias.clear();
  return T;
}

// One field and one parameter per column value, in the order of the values.
void AddValueFields(const TAbstractCommandPerformer& P, const TSQLTable& Table, const std::vector<TColumnValue>& Values,
                    std::vector<TSQLField>& Fields, TDBParams& Params) {
  for (const TColumnValue& V : Values) {
    TSQLField F(Table, V.Column->Name());
    F.ParamName = TDBUtils::GetValidParamName(Params, P.SQLGenerator()->GetDefaultParamName(F));
    Params.emplace_back(F.ParamName, V.Column->FieldType(), V.Value);
    Fields.push_back(std::move(F));
  }
}

// Where fields and parameters for "column = :param" on every key.
void AddKeyConditions(const TAbstractCommandPerformer& P, const TSQLTable& Table, const std::vector<TColumnValue>& Keys,
                      std::vector<TSQLWhereField>& Where, TDBParams& Params) {
  for (const TColumnValue& K : Keys) {
    TSQLWhereField F(Table, K.Column->Name(), TWhereOperator::Equal);
    F.ParamName = TDBUtils::GetValidParamName(Params, "k_" + P.SQLGenerator()->GetDefaultParamName(F));
    Params.emplace_back(F.ParamName, K.Column->FieldType(), K.Value);
    Where.push_back(std::move(F));
  }
}

}  // namespace

const TInserter::TPlan& TInserter::PlanFor(const std::vector<TColumnValue>& Values, const TColumn* IdentityColumn) {
  const auto SameColumns = [&](const TPlan& P) {
    return P.IdentityColumn == IdentityColumn &&
           std::equal(P.Columns.begin(), P.Columns.end(), Values.begin(), Values.end(),
                      [](const TColumn* C, const TColumnValue& V) { return C == V.Column; });
  };
  if (FPlan && SameColumns(*FPlan)) return *FPlan;
  TPlan Plan;
  TInsertCommand Command;
  Command.Table = UnaliasedTable(*this);
  TDBParams Params;
  AddValueFields(*this, Command.Table, Values, Command.InsertFields, Params);
  for (const TColumnValue& V : Values) Plan.Columns.push_back(V.Column);
  for (const TDBParam& P : Params) Plan.ParamNames.push_back(P.ParamName());
  Plan.IdentityColumn = IdentityColumn;
  Plan.TableName = Command.Table.Name;
  // A dialect whose insert can hand the new key back does so in the same statement (or
  // batch): a separate "last insert id" statement may not see the insert's scope.
  Plan.QueryReturnsId =
      IdentityColumn != nullptr && SQLGenerator()->GetSupportedFeatures().Contains(TDBFeature::RetrieveIdOnInsert);
  if (IdentityColumn != nullptr && !Plan.QueryReturnsId)
    Plan.LastIdSql = SQLGenerator()->GenerateGetLastInsertId(TSQLField(Command.Table, IdentityColumn->Name()));
  if (Plan.QueryReturnsId) {
    Command.OutputColumn = IdentityColumn->Name();
    Command.OutputFieldType = IdentityColumn->FieldType();
  }
  Plan.SQL = SQLGenerator()->ProcessCommand(SQLGenerator()->GenerateInsert(Command));
  FPlan = std::move(Plan);
  return *FPlan;
}

Sys::Variant TInserter::Insert(const std::vector<TColumnValue>& Values, const TColumn* IdentityColumn) {
  const TPlan& Plan = PlanFor(Values, IdentityColumn);
  TDBParams Params;
  Params.reserve(Values.size());
  for (std::size_t I = 0; I < Values.size(); ++I)
    Params.emplace_back(Plan.ParamNames[I], Values[I].Column->FieldType(), Values[I].Value);
  if (Plan.QueryReturnsId) {
    const auto Rows = ExecuteQuery(Plan.SQL, Params);
    if (!Rows->Next()) throw EOPFInternalError("Insert into \"%s\" returned no key", Plan.TableName);
    return ReadFieldValue(*Rows, 0, IdentityColumn->FieldType());
  }
  Execute(Plan.SQL, Params);
  if (IdentityColumn == nullptr || Plan.LastIdSql.empty()) return Sys::Variant();
  // Read at once and let go, so the statement is prepared once per manager.
  std::shared_ptr<IDBResultSet> Rows;
  if (EntityManager() != nullptr) {
    NotifyExecuting(Plan.LastIdSql, TDBParams());
    Rows = EntityManager()->PreparedStatement(Plan.LastIdSql)->ExecuteQuery();
  } else {
    Rows = ExecuteQuery(Plan.LastIdSql, TDBParams());
  }
  if (!Rows->Next()) throw EOPFInternalError("No key read back after insert into \"%s\"", Plan.TableName);
  return ReadFieldValue(*Rows, 0, IdentityColumn->FieldType());
}

std::int64_t TUpdater::Update(const std::vector<TColumnValue>& Values, const std::vector<TColumnValue>& Keys) {
  if (Values.empty()) return 0;
  TUpdateCommand Command;
  Command.Table = UnaliasedTable(*this);
  TDBParams Params;
  AddValueFields(*this, Command.Table, Values, Command.UpdateFields, Params);
  AddKeyConditions(*this, Command.Table, Keys, Command.WhereFields, Params);
  return Execute(SQLGenerator()->ProcessCommand(SQLGenerator()->GenerateUpdate(Command)), Params);
}

std::int64_t TDeleter::Delete(const std::vector<TColumnValue>& Keys) {
  TDeleteCommand Command;
  Command.Table = UnaliasedTable(*this);
  TDBParams Params;
  AddKeyConditions(*this, Command.Table, Keys, Command.WhereFields, Params);
  return Execute(SQLGenerator()->ProcessCommand(SQLGenerator()->GenerateDelete(Command)), Params);
}

Sys::Variant ReadSequenceValue(TAbstractSQLPerformer& Performer, const TSequence& Sequence) {
  const std::string SQL = Performer.SQLGenerator()->GenerateGetNextSequenceValue(
      TGetNextSequenceValueCommand(Sequence.SequenceName, Sequence.Increment));
  const auto Rows = Performer.ExecuteQuery(SQL, TDBParams());
  if (!Rows->Next()) throw EOPFInternalError("Sequence \"%s\" gave no value", Sequence.SequenceName);
  return Rows->GetFieldValue(0);
}

}  // namespace Corvane
