/*
 * Turns a criteria into one SELECT over a class, its inheritance tables and its joined
 * associations, and turns the resulting rows into objects. BuildCommand lays out the joins through
 * short-lived child selecters, which record their tables, field positions and aliases in lists
 * shared at the root. SelectBegin runs the statement and corrects those positions, SelectNext
 * moves to a row, SelectFetch reads it and SelectEnd drops the cursor. ReadObject follows the
 * recorded tables recursively and consults the entity manager's identity map, so a row for a known
 * id yields the existing object.
 */
#include "orm/criteria/Corvane.Commands.Selecter.h"

#include <algorithm>

#include "orm/core/Corvane.Drivers.Utils.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "orm/foundation/Corvane.Global.Utils.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

bool IsJoinedTables(TMappingExplorer& E, Sys::TClass C) {
  return E.HasInheritance(C, true) && E.GetInheritanceStrategy(C) == TInheritanceStrategy::JoinedTables;
}

}  // namespace

TSelecter::~TSelecter() { SelectEnd(); }

// The copy shares the connection, generator, explorer, manager and listeners but has no parent, so
// it is a root with aliases and table instances of its own.
std::unique_ptr<TSelecter> TSelecter::CreateAnotherSelecter(Sys::TClass Clazz) const {
  auto S = std::make_unique<TSelecter>();
  S->SetConnection(Connection());
  S->SetSQLGenerator(SQLGenerator());
  S->SetExplorer(&Explorer());
  S->SetEntityManager(EntityManager());
  S->AddExecutionListeners(ExecutionListeners());
  S->SetClass(Clazz);
  return S;
}

// The child keeps a plain pointer to this selecter and must not outlive it. AddJoin drops its
// child as soon as the join is laid out.
std::unique_ptr<TSelecter> TSelecter::CreateChildSelecter(Sys::TClass Clazz) {
  std::unique_ptr<TSelecter> S = CreateAnotherSelecter(Clazz);
  S->FParent = this;
  return S;
}

// ---------------------------------------------------------------------------------------
// Path map.

std::string TSelecter::PathMapKey(const std::string& Path, Sys::TClass Clazz) const {
  // With joined tables a class and its ancestors share one path but have different aliases, so the
  // class name makes the key unique: path ".Customer" with class TPerson gives
  // ".Customer.TPerson".
  if (Clazz != nullptr && IsJoinedTables(Explorer(), Clazz)) return Path + "." + Clazz->Name();
  return Path;
}

// Stores the alias the selecter has at this moment, so the alias must be set first. A path
// registered twice raises an error instead of silently redirecting conditions to another table.
void TSelecter::AddPathMapEntry(const std::string& Path) {
  const std::string Key = PathMapKey(Path, EntityClass());
  auto& Map = PathMap();
  if (Map.contains(Key)) throw Sys::EListError(Sys::Format("Duplicates not allowed: \"%s\"", Key));
  Map.emplace(Key, std::make_unique<TPathMapInfo>(Alias()));
}

// Returns nullptr for a path that was not joined; the criteria solver asserts on that.
TSelecter::TPathMapInfo* TSelecter::GetPathMapEntry(const std::string& Path, Sys::TClass Clazz) {
  auto& Map = PathMap();
  const auto Found = Map.find(PathMapKey(Path, Clazz));
  return Found != Map.end() ? Found->second.get() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Building the command.

void TSelecter::BuildCommand(TCriteria& ACriteria, TSelectCommand& Command, TDBParams& Params) {
  // The joins are laid out before any criteria text is rendered, because the solver looks up table
  // aliases in the path map that the layout fills.
  Command.Table = CreateSQLTable();
  AddPathMapEntry(std::string());
  FInstances.clear();
  FOwnClassOnly.clear();
  // The root is instance 0, the one SelectFetch starts from. Its owner is -1 because no table
  // joins it, and its presence field is -1 because it needs no test for a row.
  FInstances.push_back(TTableInstance{Alias(), EntityClass(), TInstanceKind::Root, -1, nullptr, {}, -1});
  FInstance = 0;
  FRepeatingJoins.clear();
  // The root's table counts as depth 1.
  AddFieldsAndAssociations(Command, &ACriteria, 1, std::string(), true, TNavigationRestriction::None, true);
  {
    TCriteriaBuilder Builder(std::make_shared<TCriteriaSolver>(*this), SQLGenerator(), Params);
    Command.SelectFromProjections = Builder.GetSelectFromProjections(ACriteria);
    Command.WhereStatement = Builder.GetWhereStatement(ACriteria);
    Command.GroupByStatement = Builder.GetGroupByStatement(ACriteria);
    Command.HavingStatement = Builder.GetHavingStatement(ACriteria);
    Command.OrderByStatement = Builder.GetOrderByStatement(ACriteria);
  }
  // Runs once the condition text exists, since it moves that text into a sub-select. The
  // discriminator filter added afterwards stays on the outer statement, and the row limits count
  // rows left after the repeating joins are gone.
  if (ACriteria.GetRoot().RemoveDuplicatedEntities() && !FRepeatingJoins.empty())
    FilterByMatchingKeys(ACriteria, Command);
  AddDiscrFilterIfNecessary(Command, Params);
  Command.FirstRow = ACriteria.FirstRow();
  Command.MaxRows = ACriteria.MaxRows();
}

void TSelecter::AddSelectField(TSelectCommand& Command, const TColumn& Column) {
  // The position is the list's size before the field is appended, so the two steps must keep this
  // order: with four fields selected, the new one gets position 4.
  Root().FInstances[static_cast<std::size_t>(FInstance)].Fields.emplace_back(
      &Column, static_cast<int>(Command.SelectFields.size()));
  Command.SelectFields.emplace_back(CreateSQLTable().Clone(), Column.Name());
}

void TSelecter::AddFieldsAndAssociations(TSelectCommand& Command, TCriteria* C, std::int32_t Depth,
                                         const std::string& Path, bool AddFields, TNavigationRestriction R,
                                         bool AddPathEntries) {
  // With a projection no entity columns are selected, and associations are joined just where a
  // sub-criteria needs their table.
  const bool H = C != nullptr && C->HasProjection();
  if (AddFields && !H)
    for (const TColumn* Col : Columns())
      if ((Col->ForeignClass() == nullptr || Col->ForceSelect()) && !Col->IsDetailTable() && !Col->NoSelect() &&
          !Explorer().IsLazyBlob(*Col))
        AddSelectField(Command, *Col);
  // Ancestor and sub-class tables hold parts of the same object, so they are joined at the same
  // Depth and do not use up the eager limit.
  AddFieldsForJoinedTablesInheritance(Command, C, Depth, Path, AddFields, R, AddPathEntries);
  // Past the eager depth nothing more is joined, but single associations still get their
  // foreign keys: the loader then reads their targets by a select of their own (or leaves
  // a lazy one to its proxy) instead of taking them for null.
  const bool PastEagerDepth = Depth > TGlobalConfigs::GetInstance().MaxEagerFetchDepth();

  const std::vector<const TAssociation*> Assocs = IsJoinedTables(Explorer(), EntityClass())
                                                      ? Explorer().GetAssociations(EntityClass(), false, false)
                                                      : Associations();
  for (const TAssociation* A : Assocs) {
    TSubCriteria* S = C != nullptr ? C->FindByAssociation(A) : nullptr;
    // The path must have the form that TCriteria::GetFullPath returns, as the solver finds the
    // alias by it. Member Customer of the root has the path ".Customer", and its member City has
    // ".Customer.City".
    const std::string Q = Path + "." + A->MemberName();
    auto AddForeignKeys = [&] {
      for (const TColumn* J : A->JoinColumns())
        if (!J->IsDetailTable()) AddSelectField(Command, *J);
    };
    if (PastEagerDepth) {
      // Lists are left out because their foreign key lies in the detail table, not in this row.
      if (AddFields && !H && !A->IsManyValued()) AddForeignKeys();
    } else if (H || !AddFields || A->IsManyValued()) {
      if (S != nullptr) {
        // The join of a list association repeats the row of its owner once per element.
        const int Repeats = A->IsManyValued() ? 1 : 0;
        // The counter covers everything joined below the list, because those joins repeat with it.
        // It is lowered again so that sibling associations are not marked as repeating.
        Root().FRepeatingDepth += Repeats;
        // This join serves conditions and projections and selects no fields. Depth starts again at
        // 1, as nothing below it is fetched eagerly.
        AddJoin(A->TargetClass(), Command, S, A->JoinColumns(), 1, Q, false, TNavigationRestriction::None,
                AddPathEntries, TInstanceKind::Association, A);
        Root().FRepeatingDepth -= Repeats;
      }
    } else if (A->Lazy() && (S == nullptr || S->FetchMode() != TFetchMode::Eager) && EntityManager() != nullptr &&
               EntityManager()->MaxLazySingleDepth() < Depth) {
      // A lazy target deeper than MaxLazySingleDepth gets its key alone: with a limit of 1 it is
      // joined at depth 1 but left to its proxy at depth 2. A sub-criteria still needs the join
      // for its conditions, though without fields, so the row loader will not take it for the
      // loaded target.
      AddForeignKeys();
      if (S != nullptr)
        AddJoin(A->TargetClass(), Command, S, A->JoinColumns(), 1, Q, false, TNavigationRestriction::None,
                AddPathEntries, TInstanceKind::Association, A);
    } else {
      // The target's fields come along in the same row, one level deeper. Its own associations are
      // then handled by the same rules until the eager limit is reached.
      AddForeignKeys();
      AddJoin(A->TargetClass(), Command, S != nullptr ? static_cast<TCriteria*>(S) : C, A->JoinColumns(), Depth + 1, Q,
              true, TNavigationRestriction::None, AddPathEntries, TInstanceKind::Association, A);
    }
  }
}

void TSelecter::AddFieldsForJoinedTablesInheritance(TSelectCommand& Command, TCriteria* C, std::int32_t Depth,
                                                    const std::string& Path, bool AddFields, TNavigationRestriction R,
                                                    bool AddPathEntries) {
  // R gives the direction already taken, so that no table of the hierarchy is joined twice. Going
  // up passes Children, which keeps the parent from coming down again; going down passes Parent,
  // which keeps the sub-class from going up. For A, its sub-class B and B's sub-class C, selecting
  // B joins A upwards and C downwards.
  TMappingExplorer& E = Explorer();
  if (R != TNavigationRestriction::Parent && HasPrimaryJoinColumn())
    AddJoin(ParentClass(), Command, C, E.GetPrimaryJoinColumns(EntityClass()), Depth, Path, AddFields,
            TNavigationRestriction::Children, AddPathEntries, TInstanceKind::Ancestor, nullptr);
  if (R == TNavigationRestriction::Children || !IsJoinedTables(E, EntityClass())) return;
  for (Sys::TClass K : E.GetDirectSubClasses(EntityClass())) {
    // The mapping points from the sub-class's key to the parent's, while AddJoin expects columns
    // of this table pointing to the joined one. Each pair is therefore turned round on a clone:
    // Student.PersonId to Person.Id becomes Person.Id to Student.PersonId. Owned keeps the clones
    // alive during AddJoin, which receives plain pointers.
    std::vector<std::unique_ptr<TColumn>> Owned;
    std::vector<const TColumn*> JoinColumns;
    for (const TColumn* J : E.GetPrimaryJoinColumns(K)) {
      Sys::Assert(J->ReferencedColumn() != nullptr, "a join column of a subclass's table references no column");
      auto Clone = J->ReferencedColumn()->Clone();
      Clone->SetReferencedColumn(J);
      Clone->SetForeignClass(K);
      JoinColumns.push_back(Clone.get());
      Owned.push_back(std::move(Clone));
    }
    // Sub-class tables get no path entries, so criteria texts cannot address them; they are joined
    // for loading.
    AddJoin(K, Command, C, JoinColumns, Depth, Path, AddFields, TNavigationRestriction::Parent, false,
            TInstanceKind::SubClass, nullptr);
  }
}

void TSelecter::AddJoin(Sys::TClass K, TSelectCommand& Command, TCriteria* C,
                        const std::vector<const TColumn*>& JoinColumns, std::int32_t Depth, const std::string& Path,
                        bool AddFields, TNavigationRestriction R, bool AddPathEntries, TInstanceKind Kind,
                        const TAssociation* Association) {
  // A left join keeps the owner's row when the target is missing. The target's columns are then
  // null, which ReadId reports as no object.
  TSQLJoin Join(TJoinType::Left);
  std::unique_ptr<TSelecter> Child = CreateChildSelecter(K);
  // The alias comes before the path entry, which copies it, and before the segments, which name
  // the child's table by it.
  Child->SetAlias(Command.GetNextAlias());
  if (AddPathEntries) Child->AddPathMapEntry(Path);
  // The side holding the foreign key decides the direction. A detail-table column belongs to the
  // joined table and is compared with the key it references here; any other column belongs to this
  // table and is compared with the key it references there.
  for (const TColumn* J : JoinColumns) {
    Sys::Assert(J->ReferencedColumn() != nullptr, "a join column of a subclass's table references no column");
    if (J->IsDetailTable())
      Join.Segments.emplace_back(TSQLField(Child->CreateSQLTable(), J->Name()),
                                 TSQLField(CreateSQLTable(), J->ReferencedColumn()->Name()));
    else
      Join.Segments.emplace_back(TSQLField(Child->CreateSQLTable(), J->ReferencedColumn()->Name()),
                                 TSQLField(CreateSQLTable(), J->Name()));
  }
  // The join is recorded by the index it is about to get, so this must come before the push.
  if (Root().FRepeatingDepth > 0) Root().FRepeatingJoins.push_back(Command.Joins.size());
  Command.Joins.push_back(std::move(Join));

  auto& Instances = Root().FInstances;
  // Owner is the index of the table joined from. The loader uses these links to tell which tables
  // make up one object and where an association starts.
  Instances.push_back(TTableInstance{Child->Alias(), K, Kind, FInstance, Association, {}, -1});
  // The child adds its fields to this entry, so the index must be set before
  // AddFieldsAndAssociations runs.
  Child->FInstance = static_cast<int>(Instances.size()) - 1;
  // A sub-class row is told present by its primary join column.
  if (Kind == TInstanceKind::SubClass && AddFields && !(C != nullptr && C->HasProjection()) && !JoinColumns.empty()) {
    const TColumn* Key = JoinColumns.front()->ReferencedColumn();
    // The key is selected apart from Fields, so it is tested for null but not stored in a member.
    // This must happen before the recursion below, while the new instance is still the last one.
    Instances.back().PresenceField = static_cast<int>(Command.SelectFields.size());
    Command.SelectFields.emplace_back(Child->CreateSQLTable(), Key->Name());
  }
  Child->AddFieldsAndAssociations(Command, C, Depth, Path, AddFields, R, AddPathEntries);
}

// The conditions move into "key IN (SELECT key FROM <every join> WHERE <conditions>)", and
// the statement itself keeps only the joins that do not repeat rows; orders must then not
// name a list association. The sub-select reuses the statement's table aliases in a scope
// of its own, so the condition text stays as the criteria builder wrote it.
void TSelecter::FilterByMatchingKeys(TCriteria& ACriteria, TSelectCommand& Command) {
  // FRepeatingJoins holds indexes into Command.Joins, so the joins must still be in their original
  // order here.
  std::vector<TSQLJoin> Kept;
  for (std::size_t I = 0; I < Command.Joins.size(); ++I)
    if (std::find(FRepeatingJoins.begin(), FRepeatingJoins.end(), I) == FRepeatingJoins.end())
      Kept.push_back(Command.Joins[I]);
  // Without a condition it is enough to drop the repeating joins: they are left joins and exclude
  // no entity.
  if (!Command.WhereStatement.empty()) {
    TCriteriaSolver Solver(*this);
    const TStringArray Keys = Solver.GetIdSqlExpressions(ACriteria);
    Sys::Assert(!Keys.empty(), "An entity without identifier cannot be listed once");
    TSelectCommand Matching;
    Matching.Table = Command.Table;
    Matching.Joins = Command.Joins;
    Matching.WhereStatement = Command.WhereStatement;
    if (Keys.size() == 1) {
      Matching.SelectFromProjections = Keys.front();
      // For a key expression K the condition becomes K IN (SELECT K FROM ... WHERE ...).
      Command.WhereStatement = Keys.front() + " IN (" + SQLGenerator()->GenerateSelect(Matching) + ")";
    } else {
      // Not every dialect compares row values: a composite key is matched column by column.
      std::string Correlation;
      for (std::size_t I = 0; I < Keys.size(); ++I) {
        const std::string Column = Sys::Format("K%d_", static_cast<int>(I));
        // Key columns X and Y are selected as K0_ and K1_ and compared as M_.K0_ = X AND M_.K1_ =
        // Y. That comparison stands outside the derived table M_, so X and Y there mean the outer
        // statement's row.
        Matching.SelectFromProjections += (I > 0 ? ", " : "") + Keys[I] + " AS " + Column;
        Correlation += (I > 0 ? " AND " : "") + std::string("M_.") + Column + " = " + Keys[I];
      }
      Command.WhereStatement =
          "EXISTS (SELECT 1 FROM (" + SQLGenerator()->GenerateSelect(Matching) + ") M_ WHERE " + Correlation + ")";
    }
  }
  // Replaced last, because the sub-select above copies the full list of joins.
  Command.Joins = std::move(Kept);
}

void TSelecter::AddDiscrFilterIfNecessary(TSelectCommand& Command, TDBParams& Params) {
  // Restricts the rows to this class's discriminator values. One value gives an equality; three
  // values give an InList whose ParamName holds the three names separated by semicolons. A
  // parameter is appended before the next name is requested, as GetValidParamName picks names with
  // Params in view.
  const std::vector<Sys::Variant>& Values = DiscriminatorValues();
  if (Values.empty() || DiscriminatorColumn() == nullptr) return;
  const TColumn& D = *DiscriminatorColumn();
  TSQLWhereField Where(CreateSQLTable(), D.Name(), TWhereOperator::Equal);
  Where.ParamName = TDBUtils::GetValidParamName(Params, "");
  Params.emplace_back(Where.ParamName, D.FieldType(), Values.front());
  if (Values.size() > 1) {
    Where.WhereOperator = TWhereOperator::InList;
    for (std::size_t I = 1; I < Values.size(); ++I) {
      const std::string Name = TDBUtils::GetValidParamName(Params, "");
      Params.emplace_back(Name, D.FieldType(), Values[I]);
      Where.ParamName += ";" + Name;
    }
  }
  Command.WhereFields.push_back(std::move(Where));
}

// ---------------------------------------------------------------------------------------
// Criteria solver.

std::string TSelecter::TCriteriaSolver::GetPropertySqlExpression(TCriteria& Criteria, std::string_view PropName) {
  TCriteria* C = &Criteria;
  std::string Name(PropName);
  // Translation may replace both C and Name: a property given through an alias ends up as a plain
  // property of that alias's criteria. Use C, not Criteria, from here on.
  TCriteria::TranslateAliasedProperty(C, Name);
  return InternalGetSqlExpression(*C, *FSelecter->Explorer().GetColumnByPropertyName(C->GetClass(), Name));
}

std::string TSelecter::TCriteriaSolver::GetColumnSqlExpression(TCriteria& Criteria, std::string_view ColumnName) {
  TCriteria* C = &Criteria;
  std::string Name(ColumnName);
  TCriteria::TranslateAliasedProperty(C, Name);
  return InternalGetSqlExpression(*C, *FSelecter->Explorer().GetColumnByName(C->GetClass(), Name));
}

std::string TSelecter::TCriteriaSolver::InternalGetSqlExpression(TCriteria& Criteria, const TColumn& Column) {
  // The alias is looked up by the class that declares the column, since with joined tables an
  // inherited property lies in an ancestor's table.
  const TPathMapInfo* Entry = FSelecter->GetPathMapEntry(Criteria.GetFullPath(), Column.DeclaringClass());
  Sys::Assert(Entry != nullptr, "Could not retrieve aliased column name in criteria");
  const TMetaTable* Table = FSelecter->Explorer().GetTable(Criteria.GetClass());
  const TSQLSelectField Field(TSQLTable(Table != nullptr ? Table->Name : std::string(), Entry->Alias), Column.Name());
  return FSelecter->SQLGenerator()->GetQualifiedColumnName(Field);
}

// Returns an empty list for a class without id columns. The alias found for the first id column
// serves for all of them.
TStringArray TSelecter::TCriteriaSolver::GetIdSqlExpressions(TCriteria& Criteria) {
  const std::vector<const TColumn*> Ids = FSelecter->Explorer().GetIdColumns(Criteria.GetClass());
  TStringArray Result;
  if (Ids.empty()) return Result;
  const TPathMapInfo* Entry = FSelecter->GetPathMapEntry(Criteria.GetFullPath(), Ids.front()->DeclaringClass());
  Sys::Assert(Entry != nullptr, "Could not retrieve aliased id column name in criteria");
  for (const TColumn* Id : Ids)
    Result.push_back(
        FSelecter->SQLGenerator()->GetQualifiedColumnName(TSQLField(TSQLTable({}, Entry->Alias), Id->Name())));
  return Result;
}

// ---------------------------------------------------------------------------------------
// Select operations.

void TSelecter::SelectBegin(TCriteria& ACriteria) {
  // A selecter has one cursor at a time; SelectEnd must come before the next SelectBegin.
  if (FCurrentCursor) throw ESelectAlreadyOpen();
  FCurrentCursor = std::make_unique<TSelectCursor>();
  // The criteria is not owned and SelectFetch uses it for each row, so it must live until
  // SelectEnd.
  FCurrentCursor->FCriteria = &ACriteria;
  try {
    FCurrentCursor->FResultSet = ExecuteSelectSome(*FCurrentCursor->FCommand, ACriteria);
    MapFieldPositions(*FCurrentCursor->FResultSet, *FCurrentCursor->FCommand);
  } catch (...) {
    // A cursor without a usable result set must not stay behind, as SelectNext takes its presence
    // as proof of an open select.
    FCurrentCursor.reset();
    throw;
  }
}

std::shared_ptr<IDBResultSet> TSelecter::ExecuteSelectSome(TSelectCommand& Command, TCriteria& C) {
  TDBParams Params;
  // Command is filled for the caller too, which needs its select fields to match the result
  // columns.
  BuildCommand(C, Command, Params);
  return ExecuteQuery(SQLGenerator()->GenerateSelect(Command), Params);
}

void TSelecter::MapFieldPositions(const IDBResultSet& ResultSet, const TSelectCommand& Command) {
  // The loader reads by position. A dialect may wrap the select (SQL Server's row-number
  // paging puts its own column first), so each select field's position becomes that of
  // the result column named after it; usually they agree and nothing moves.
  const auto& Fields = Command.SelectFields;
  // If the dialect puts one column of its own in front, select fields 0 and 1 move to positions 1
  // and 2.
  std::vector<int> Position(Fields.size());
  // A differing column count already shows that the select was wrapped, so the lookup goes by name
  // from the start. Otherwise the name at the same position is tried first, until the first field
  // that has moved.
  bool Moved = ResultSet.FieldCount() != static_cast<int>(Fields.size());
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    const std::string Name = SQLGenerator()->GetDefaultColumnName(Fields[I]);
    const int At = !Moved && Sys::SameText(ResultSet.FieldName(static_cast<int>(I)), Name) ? static_cast<int>(I)
                                                                                           : ResultSet.FieldIndex(Name);
    if (At < 0) throw EOPFInternalError("Column \"%s\" not found in result set", Name);
    Position[I] = At;
    Moved = Moved || At != static_cast<int>(I);
  }
  if (!Moved) return;
  for (TTableInstance& Instance : FInstances) {
    // Select indexes are overwritten with result positions, so this may run once per layout and
    // must come before the first LoadPlan, which copies them.
    for (auto& Field : Instance.Fields) Field.second = Position[static_cast<std::size_t>(Field.second)];
    if (Instance.PresenceField >= 0)
      Instance.PresenceField = Position[static_cast<std::size_t>(Instance.PresenceField)];
  }
}

bool TSelecter::SelectNext() {
  if (!FCurrentCursor) throw ESelectNotOpen();
  // Records that Next was called, not that it found a row; the caller stops fetching when this
  // returns false.
  FCurrentCursor->FFetching = true;
  return FCurrentCursor->FResultSet->Next();
}

Sys::TObject* TSelecter::SelectFetch() {
  // Needs an open cursor and an earlier SelectNext. An entity belongs to the manager, while a
  // projection's result is a new object that nothing here keeps. A root row without an id raises
  // ENilObjectReturned.
  if (!FCurrentCursor) throw ESelectNotOpen();
  if (!FCurrentCursor->FFetching) throw ECursorNotFetching();
  TCriteria& C = *FCurrentCursor->FCriteria;
  Sys::TObject* Result = C.HasProjection() ? ReadProjectionsObject(*FCurrentCursor->FResultSet, C)
                                           : ReadObject(*FCurrentCursor->FResultSet, 0, C.StartDepth(), C.DoRefresh());
  if (Result == nullptr) throw ENilObjectReturned();
  return Result;
}

void TSelecter::SelectEnd() { FCurrentCursor.reset(); }

Sys::TObject* TSelecter::ReadProjectionsObject(const IDBResultSet& ResultSet, TCriteria& C) {
  // Aliases and types are parallel lists, one entry per projected value. The value is read by its
  // SQL alias, but the result property carries the user alias where there is one.
  TProjection& P = *C.Projection();
  const TStringArray SqlAliases = P.GetSqlAliases(0);
  const TStringArray UserAliases = P.GetUserAliases(0);
  TCriteriaSolver Solver(*this);
  const TTypeInfoArray Types = P.GetTypes(C, Solver, *SQLGenerator());
  Sys::Assert(SqlAliases.size() == Types.size() && SqlAliases.size() == UserAliases.size(),
              "the projection's SQL aliases, user aliases and types differ in number");
  std::vector<TCriteriaResultProp> Props;
  Props.reserve(SqlAliases.size());
  for (std::size_t I = 0; I < SqlAliases.size(); ++I) {
    const Sys::TFieldType FieldType = Explorer().ResolveFieldType(Types[I], 0);
    const std::string& Name = UserAliases[I].empty() ? SqlAliases[I] : UserAliases[I];
    Props.emplace_back(Name, FieldType, TAbstractSQLPerformer::ReadFieldValue(ResultSet, SqlAliases[I], FieldType));
  }
  return new TCriteriaResult(std::move(Props));
}

Sys::Variant TSelecter::ReadFieldFromResultset(const IDBResultSet& ResultSet, const TColumn& Col) const {
  const TSQLSelectField Field(CreateSQLTable(), Col.Name());
  return TAbstractSQLPerformer::ReadFieldValue(ResultSet, SQLGenerator()->GetDefaultColumnName(Field), Col.FieldType());
}

// ---------------------------------------------------------------------------------------
// Detail lists.

void TSelecter::SelectDetails(const TRttiOptimization& Member, const Sys::Variant& MasterKey,
                              std::vector<Sys::TObject*>& ResultList, std::int32_t Depth, bool DoRefresh) {
  const Sys::TClass DetailClass = Member.GetSurroundedClass();
  std::unique_ptr<TCriteria> C = EntityManager()->CreateCriteria(DetailClass);
  // The unique_ptr owns the criteria, so it must not destroy itself as well.
  C->SetAutoDestroy(false);
  C->SetStartDepth(Depth);
  DefineDetailsCriteria(*C, Member, MasterKey);
  if (DoRefresh) C->Refreshing();
  // A separate selecter runs the query, because this one may have a cursor open. Declared after
  // the criteria, it is destroyed first, while its cursor's criteria pointer is still valid.
  std::unique_ptr<TSelecter> S = EntityManager()->CreateSelecter(DetailClass);
  S->SelectBegin(*C);
  while (S->SelectNext()) ResultList.push_back(S->SelectFetch());
}

void TSelecter::DefineDetailsCriteria(TCriteria& Details, const TRttiOptimization& Member,
                                      const Sys::Variant& MasterKey) {
  // Adds one condition per foreign key column of the member and then the mapped order. A null key
  // value is written as IS NULL, because in SQL a comparison with null is not true for any row.
  TMappingExplorer& Mapping = Explorer();
  const Sys::TClass MasterClass = Member.DeclaringClass();
  const Sys::TClass DetailClass = Member.GetSurroundedClass();
  int I = 0;
  for (const TColumn* Col : Mapping.GetColumns(MasterClass, true, true)) {
    if (Col->MemberName() != Member.GetMemberName()) continue;
    if (ListColumnsOwnClassOnly() && Col->DetailClass() != EntityClass()) continue;
    Sys::Variant Value;
    if (MasterKey.IsArray()) {
      Sys::Assert(MasterKey.LowBound() + I <= MasterKey.HighBound(),
                  "the master key has fewer values than the master's columns of the member");
      Value = MasterKey.GetElement(MasterKey.LowBound() + I);
    } else {
      // A plain key value fits exactly one column; a second one would need an array.
      Sys::Assert(I == 0, "Master key array incompatible a single foreign column");
      Value = MasterKey;
    }
    // Detail conditions name the detail table by the alias of the selecter that runs them.
    if (Value.IsNull())
      Details.Add(std::make_unique<TSqlCriterion>(
          Sys::Format("%s.%s IS NULL", std::string(RootAlias), SQLGenerator()->IdName(Col->Name())),
          std::vector<Sys::TValue>{}, std::vector<Sys::PTypeInfo>{}));
    else
      Details.Add(std::make_unique<TSqlDBCriterion>(
          Sys::Format("%s.%s = ?", std::string(RootAlias), SQLGenerator()->IdName(Col->Name())), Value,
          Col->FieldType()));
    ++I;
  }
  (void)DetailClass;
  const TAssociation* Assoc = Mapping.GetAssociationByMember(Member.Member());
  if (Assoc == nullptr) return;
  for (const TOrderByInfo& Order : Assoc->OrderBy()) {
    std::string Path;
    for (const TAssociation* Step : Order.AssociationChain) {
      const std::string& StepName = Step->MemberName();
      // Steps are addressed by the alias of the one before. Ordering by Name over Customer and
      // City creates the alias Customer, then City for "Customer.City", and orders by "City.Name".
      // An association already in the criteria gets no second alias.
      if (Details.FindByAssociation(Step) == nullptr) Details.CreateAlias(Path + StepName, StepName);
      Path = StepName + ".";
    }
    Path += Order.Column->MemberName();
    Details.AddOrder(std::make_unique<TOrder>(Path, !Order.Descending));
  }
}

// ---------------------------------------------------------------------------------------
// The row loader.

void TSelecter::CollectGroup(int Instance, std::vector<int>& Group) const {
  // Collects the tables whose rows together form one object: the instance itself, then the
  // ancestors and sub-classes joined from it, depth first. Associations are left out because they
  // lead to other objects.
  Group.push_back(Instance);
  const auto& Instances = TableInstances();
  for (std::size_t I = 0; I < Instances.size(); ++I)
    if (Instances[I].Owner == Instance &&
        (Instances[I].Kind == TInstanceKind::Ancestor || Instances[I].Kind == TInstanceKind::SubClass))
      CollectGroup(static_cast<int>(I), Group);
}

Sys::Variant TSelecter::GroupValue(const IDBResultSet& ResultSet, const std::vector<int>& Group,
                                   const TColumn* Column) const {
  // Also matches by name and declaring class, since the same column may be described by two
  // TColumn objects. A column that was not selected gives an empty Variant.
  const auto& Instances = TableInstances();
  for (int G : Group)
    for (const auto& [Col, Index] : Instances[static_cast<std::size_t>(G)].Fields)
      if (Col == Column || (Col->Name() == Column->Name() && Col->DeclaringClass() == Column->DeclaringClass()))
        return ReadFieldValue(ResultSet, Index, Col->FieldType());
  return Sys::Variant();
}

Sys::TClass TSelecter::ConcreteClass(const IDBResultSet& ResultSet, int Instance) {
  const auto& Instances = TableInstances();
  const TTableInstance& T = Instances[static_cast<std::size_t>(Instance)];
  TMappingExplorer& E = Explorer();
  Sys::TClass Result = T.Class;
  std::vector<std::int8_t>& OwnClassOnly = Root().FOwnClassOnly;
  // The marks hold -1 for not yet examined, 0 for a class to be found row by row and 1 for a fixed
  // class. They are reset when the number of table instances differs.
  if (OwnClassOnly.size() != Instances.size()) OwnClassOnly.assign(Instances.size(), -1);
  std::int8_t& Own = OwnClassOnly[static_cast<std::size_t>(Instance)];
  // Whether the class can vary depends on the selected tables and fields, not on the row, so it is
  // worked out once per instance.
  if (Own < 0) {
    const bool SubClassTables = std::any_of(Instances.begin(), Instances.end(), [&](const TTableInstance& S) {
      return S.Owner == Instance && S.Kind == TInstanceKind::SubClass && S.PresenceField >= 0;
    });
    const bool Discriminator =
        std::any_of(T.Fields.begin(), T.Fields.end(), [](const auto& Field) { return Field.first->IsDiscriminator(); });
    Own = SubClassTables || Discriminator ? 0 : 1;
  }
  if (Own == 1) return Result;
  // Joined tables: the deepest sub-class table holding a row.
  for (std::size_t I = 0; I < Instances.size(); ++I) {
    const TTableInstance& S = Instances[I];
    if (S.Owner == Instance && S.Kind == TInstanceKind::SubClass && S.PresenceField >= 0 &&
        !ResultSet.GetFieldValue(S.PresenceField).IsNull())
      return ConcreteClass(ResultSet, static_cast<int>(I));
  }
  // Single table: the class whose discriminator value the row holds.
  for (const auto& [Col, Index] : T.Fields) {
    if (!Col->IsDiscriminator()) continue;
    const Sys::Variant Value = ResultSet.GetFieldValue(Index);
    if (Value.IsNull()) break;
    // The class itself comes first, followed by its sub-classes level by level. The list grows
    // while it is walked, so the loop uses an index; an iterator would not survive the
    // reallocation.
    std::vector<Sys::TClass> Candidates{T.Class};
    for (std::size_t I = 0; I < Candidates.size(); ++I)
      for (Sys::TClass K : E.GetDirectSubClasses(Candidates[I])) Candidates.push_back(K);
    // Values are compared as text, so an integer 2 from the row matches a mapped "2". A null or
    // unknown value leaves the instance's own class.
    const std::string Text = Sys::VarToStr(Value);
    for (Sys::TClass K : Candidates) {
      const Sys::TValue D = E.GetDiscriminatorValue(K);
      if (!D.IsEmpty() && D.ToString() == Text) return K;
    }
    break;
  }
  return Result;
}

TSelecter::TLoadPlan& TSelecter::LoadPlan(int Instance, Sys::TClass K) {
  // Neighbouring rows often have the same class, so the last plan is tried before the map.
  if (FLastPlan.Plan != nullptr && FLastPlan.Instance == Instance && FLastPlan.Class == K) return *FLastPlan.Plan;
  auto& Slot = FLoadPlans[{Instance, K}];
  if (Slot) {
    FLastPlan = {Instance, K, Slot.get()};
    return *Slot;
  }
  // The map holds the plan by pointer, so ReadObject may keep its reference while nested reads add
  // further plans.
  Slot = std::make_unique<TLoadPlan>();
  TMappingExplorer& E = Explorer();
  CollectGroup(Instance, Slot->Group);
  const auto& Instances = TableInstances();
  auto Position = [&](const TColumn* Column) {
    for (int G : Slot->Group)
      for (const auto& [Col, Index] : Instances[static_cast<std::size_t>(G)].Fields)
        if (Col == Column || (Col->Name() == Column->Name() && Col->DeclaringClass() == Column->DeclaringClass()))
          return Index;
    return -1;
  };
  // An id column absent from the row gets position -1, which makes ReadId report no object.
  for (const TColumn* Id : E.GetIdColumns(K)) Slot->IdFields.emplace_back(Id, Position(Id));
  // The group's tables may also hold columns of sibling classes, as a single-table hierarchy does.
  // InheritsFrom leaves those out, because their members do not exist in K.
  for (int G : Slot->Group)
    for (const auto& [Col, Index] : Instances[static_cast<std::size_t>(G)].Fields)
      if (Col->ForeignClass() == nullptr && !Col->IsDiscriminator() && Col->Optimization() != nullptr &&
          K->InheritsFrom(Col->DeclaringClass()))
        Slot->MemberFields.emplace_back(Col, Index);
  Slot->Associations = E.GetAssociations(K, true, true);
  for (const TColumn* Col : E.GetColumns(K, true, false))
    if (E.IsLazyBlob(*Col)) Slot->LazyBlobs.push_back(Col);
  for (const auto& [Col, Index] : Slot->MemberFields) {
    // MemberFields, MemberIndexes and MemberStores run in parallel; IdMember is the place in them
    // of a single-column id, letting ReadObject reuse the value ReadId has fetched.
    if (Slot->IdFields.size() == 1 && Index == Slot->IdFields.front().second)
      Slot->IdMember = static_cast<int>(Slot->MemberIndexes.size());
    Slot->MemberIndexes.push_back(Index);
    Slot->MemberStores.emplace_back(*Col->Optimization(), Col->FieldType());
  }
  const TMetaId* Id = E.GetId(K);
  // True when all id members are among the ordinary fields. The field loop then sets the id, and
  // ReadObject can skip SetIdValue.
  Slot->IdByMembers =
      Id != nullptr && !Id->IdMembers.empty() &&
      std::all_of(Id->IdMembers.begin(), Id->IdMembers.end(), [&](const auto& IdMember) {
        return std::any_of(Slot->MemberFields.begin(), Slot->MemberFields.end(), [&](const auto& Field) {
          return &Field.first->Optimization()->Member() == &IdMember->Member();
        });
      });
  return *Slot;
}

// Returns false when an id part is missing or null, which is how an unmatched left join shows.
// Without WantValue, Id.Value may stay empty and just the key is filled.
bool TSelecter::ReadId(const IDBResultSet& ResultSet, const TLoadPlan& Plan, bool WantValue, TRowId& Id) const {
  if (Plan.IdFields.empty()) return false;
  if (Plan.IdFields.size() == 1 && !WantValue) {
    // An integer id straight from the row, keyed as the Variant below would be.
    const auto& [Column, Index] = Plan.IdFields.front();
    if (Index < 0) return false;
    const TDBFieldView View = ResultSet.GetFieldView(Index);
    if (View.Kind == TDBFieldView::TKind::Null) return false;
    // A type converted on read takes the slower route below, since its raw integer is not the
    // value the key must be built from.
    if (View.Kind == TDBFieldView::TKind::Integer && !IsConvertedOnRead(Column->FieldType())) {
      Id.Key = TIdKey::OfInteger(View.Integer);
      Id.ViewIndex = Index;
      Id.View = View;
      return true;
    }
  }
  std::vector<Sys::Variant> Parts;
  for (const auto& [Column, Index] : Plan.IdFields) {
    if (Index < 0) return false;
    Sys::Variant Part = ReadFieldValue(ResultSet, Index, Column->FieldType());
    if (Part.IsNull() || Part.IsEmpty()) return false;
    if (Plan.IdFields.size() == 1)
      Id.Value = std::move(Part);
    else
      Parts.push_back(std::move(Part));
  }
  // A single id is stored as a plain value above; several parts become an array in the order of
  // IdFields. The key is then made from the finished value.
  if (!Parts.empty()) Id.Value = Sys::VarArrayOf(std::span<const Sys::Variant>(Parts));
  Id.Key = TIdKey::Of(Id.Value);
  return true;
}

// Reads the object at one table instance and, through its associations, the objects joined to it.
// Returns nullptr when the row holds no id there.
Sys::TObject* TSelecter::ReadObject(const IDBResultSet& ResultSet, int Instance, std::int32_t Depth, bool Refresh) {
  TMappingExplorer& Mapping = Explorer();
  TObjectManager& Manager = *EntityManager();
  const Sys::TClass Clazz = ConcreteClass(ResultSet, Instance);
  TLoadPlan& Plan = Root().LoadPlan(Instance, Clazz);
  const std::vector<int>& Group = Plan.Group;

  // The id as a value only where it is set or handed on; a key is enough to look it up.
  TRowId RowId;
  // The id is needed as a value for SetIdValue and for the blob controllers; otherwise the cheaper
  // key will do.
  if (!ReadId(ResultSet, Plan, !Plan.IdByMembers || !Plan.LazyBlobs.empty(), RowId)) return nullptr;
  const Sys::Variant& Id = RowId.Value;

  TIdentityEntry* Entry = Manager.FindEntry(Clazz, RowId.Key);
  // A known object is returned untouched, so values changed in memory survive another select. With
  // Refresh its fields are overwritten in place and its address stays the same.
  if (Entry != nullptr && !Refresh) return Entry->Object;
  const bool IsNew = Entry == nullptr;
  // Owns the new object until AttachLoaded takes it over, so an exception before that frees it.
  std::unique_ptr<Sys::TObject> Created;
  Sys::TObject* Entity = nullptr;
  if (IsNew) {
    Created = Mapping.CreateInstance(Clazz);
    if (!Created) throw EOPFInternalError("Class %s cannot be created", Clazz->Name());
    if (!Plan.IdByMembers) Mapping.SetIdValue(Created.get(), Id);
    Entity = Created.get();
  } else {
    Entity = Entry->Object;
  }

  // Built-in fields straight from the row's views (the id's was read already); the rest
  // through a Variant.
  std::vector<TDBFieldView>& RowViews = Root().FRowViews;
  // The buffer is shared by all reads of this root and just grows. The views are used up before
  // associations are read, because a nested ReadObject overwrites them.
  if (RowViews.size() < Plan.MemberIndexes.size()) RowViews.resize(Plan.MemberIndexes.size());
  const std::span<const int> Indexes(Plan.MemberIndexes);
  const std::span<TDBFieldView> Views(RowViews.data(), Indexes.size());
  if (const int IdAt = Plan.IdMember; IdAt >= 0 && RowId.ViewIndex == Indexes[static_cast<std::size_t>(IdAt)]) {
    const auto At = static_cast<std::size_t>(IdAt);
    // The id's view is put in its place and the fields on either side are fetched: with five
    // members and the id at 2, that means 0 to 1 and then 3 to 4.
    ResultSet.GetFieldViews(Indexes.first(At), Views.first(At));
    Views[At] = RowId.View;
    ResultSet.GetFieldViews(Indexes.subspan(At + 1), Views.subspan(At + 1));
  } else {
    ResultSet.GetFieldViews(Indexes, Views);
  }
  const Sys::TClass EntityClass = Entity->ClassType();
  // Field offsets are taken from the first object loaded with this plan and hold for its exact
  // class.
  if (Plan.OffsetsOf == nullptr) {
    Plan.MemberOffsets.assign(Plan.MemberStores.size(), 0);
    for (std::size_t I = 0; I < Plan.MemberStores.size(); ++I)
      if (Plan.MemberStores[I].Stores()) Plan.MemberOffsets[I] = Plan.MemberStores[I].Member().FieldOffset(Entity);
    Plan.OffsetsOf = EntityClass;
  }
  // An object of another class, such as a refreshed one, is written through its member description
  // instead of the stored offsets.
  const bool Placed = Plan.OffsetsOf == EntityClass;
  for (std::size_t I = 0; I < Views.size(); ++I) {
    const TMemberViewStore& Store = Plan.MemberStores[I];
    if (Placed && Store.Stores() ? Store.StoreAt(TRttiOptimization::FieldAt(Entity, Plan.MemberOffsets[I]), Views[I])
                                 : Store.Store(Entity, Views[I]))
      continue;
    // Reached when the store did not take the view; the value is then read again as a Variant and
    // converted by the explorer.
    const auto& [Col, Index] = Plan.MemberFields[I];
    Mapping.SetMemberDbValue(Entity, *Col->Optimization(), ReadFieldValue(ResultSet, Index, Col->FieldType()));
  }
  // Known before its associations load, so cycles end here; the manager's from now on.
  if (IsNew) Entry = &Manager.AttachLoaded(std::move(Created), EntityClass);

  for (const TColumn* Col : Plan.LazyBlobs)
    Mapping.SetBlobController(Entity, *Col->Optimization(), Manager.CreateBlobController(Entity, Clazz, *Col, Id));

  const auto& Instances = TableInstances();
  for (const TAssociation* Assoc : Plan.Associations) {
    const TRttiOptimization* Member = Assoc->Optimization();
    if (Member == nullptr) continue;
    if (Assoc->IsManyValued()) {
      // Lists load with their master, lazy ones on first access; a refresh keeps the
      // elements the list already owns.
      if (!IsNew) continue;
      if (Assoc->Lazy() && Member->GetIsProxy()) {
        // The key comes from the entity, not from Id, which may hold no value when the id was read
        // as a key alone.
        Mapping.SetProxyController(Entity, *Member,
                                   Manager.CreateListProxyController(*Assoc, Mapping.GetIdValue(Entity), Depth + 1));
        continue;
      }
      const Sys::TValue ListValue = Mapping.GetMemberValue(Entity, *Member);
      Sys::TObject* List = ListValue.IsObject() ? ListValue.AsObject() : nullptr;
      const Sys::TRttiInstanceType* ListType = List != nullptr ? List->ClassType() : nullptr;
      // A member without a list object, or whose class offers no list operations, is skipped.
      if (ListType == nullptr || ListType->ListOps() == nullptr) continue;
      ListType->ListOps()->Clear(List);
      std::vector<Sys::TObject*> Items;
      const Sys::Variant MasterKey = Mapping.GetIdValue(Entity);
      // The details run in a selecter of their own, as this one is in the middle of its rows.
      std::unique_ptr<TSelecter> Details = Manager.CreateSelecter(Assoc->TargetClass());
      Details->SelectDetails(*Member, MasterKey, Items, Depth + 1, Refresh);
      Manager.FillLoadedList(List, Items);
      continue;
    }
    // Joined with its columns: read from the same row.
    int Joined = -1;
    // The owner may be any table of the group, since an inherited association can start at an
    // ancestor's table. Joins made for conditions alone have no fields and are passed over.
    for (std::size_t I = 0; I < Instances.size(); ++I)
      if (Instances[I].Kind == TInstanceKind::Association && Instances[I].Association == Assoc &&
          std::find(Group.begin(), Group.end(), Instances[I].Owner) != Group.end() && !Instances[I].Fields.empty())
        Joined = static_cast<int>(I);
    Sys::TObject* Target = nullptr;
    if (Joined >= 0) {
      Target = ReadObject(ResultSet, Joined, Depth + 1, Refresh);
    } else {
      // Only the foreign key was read: the target comes from the identity map or its own select.
      std::vector<Sys::Variant> Key;
      // A null in one part of the key means there is no target, even if the other parts have
      // values.
      bool Present = true;
      for (const TColumn* JoinColumn : Assoc->JoinColumns()) {
        Sys::Variant Value = GroupValue(ResultSet, Group, JoinColumn);
        if (Value.IsNull() || Value.IsEmpty()) Present = false;
        Key.push_back(std::move(Value));
      }
      if (Present && !Key.empty()) {
        Sys::Variant TargetId = Key.size() == 1 ? Key.front() : Sys::VarArrayOf(std::span<const Sys::Variant>(Key));
        if (Assoc->Lazy() && Member->GetIsProxy()) {
          // Assoc lazy target not in the identity map yet loads on first access.
          Target = Manager.FindCached(Assoc->TargetClass(), TargetId);
          if (Target == nullptr) {
            Mapping.SetProxyController(Entity, *Member, Manager.CreateProxyController(*Assoc, std::move(TargetId)));
            // Skips SetMemberObject, which would store a null target over the proxy just set up.
            continue;
          }
        } else {
          // Unlike FindCached above, this may run a select of its own to load the target.
          Target = Manager.Find(Assoc->TargetClass(), TargetId);
        }
      }
    }
    // A missing target is stored as null too, so a refresh clears a reference the database no
    // longer has.
    TObjectManager::SetMemberObject(Entity, *Member, Target);
  }
  // Taken last, so that the snapshot includes the associations. Entry must still be valid here,
  // after the nested loads have attached further objects.
  if (Manager.SnapshotsOnLoad()) Manager.TakeSnapshot(*Entry, EntityClass);
  return Entity;
}

}  // namespace Corvane
