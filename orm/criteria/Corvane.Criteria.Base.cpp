/*
 * Turns a tree of criteria nodes, conditions, projections and orders into SQL clause texts plus a
 * parameter list. TCriteria collects the parts and passes its root to the object manager to open
 * or list; TCriteriaBuilder walks the tree and calls BuildSql on each part. The solver maps names
 * to column expressions, the generator supplies what depends on the dialect, and values go into
 * the shared TDBParams under new names that the text refers to. Column aliases come from the
 * position in the select list, so the select and order clauses must count from the same start.
 * Parts own their children, and Clone copies them deeply.
 */
#include "orm/criteria/Corvane.Criteria.Base.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "orm/core/Corvane.Drivers.Utils.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/foundation/Corvane.Global.Utils.h"
#include "platform/Sys.Text.h"

namespace Corvane {

using Sys::PTypeInfo;
using Sys::TClass;
using Sys::TFieldType;
using Sys::TObject;
using Sys::TValue;
using Sys::Variant;

// ---------------------------------------------------------------------------------------
// Services of the mapping, the utilities and the driver layer, in one place.

namespace {

TMappingExplorer& ExplorerOf(const TCriteria& Criteria) { return Criteria.Manager().Explorer(); }

// The value type of a mapped column's member (nullable and proxy wrappers removed).
PTypeInfo ColumnValueType(const TColumn& Column) {
  // A column without a member gives no type, so callers of GetTypes must expect a null entry.
  const TRttiOptimization* Member = Column.Optimization();
  return Member != nullptr ? Member->GetRealType() : nullptr;
}

// The mapped column behind a property name (or column name) as the criteria node sees it:
// leading aliases move the look-up to the sub-criteria that carries them.
const TColumn& FindColumn(TCriteria& Criteria, const std::string& Name, bool ByColumnName) {
  // Target starts at the node the name was used on and moves down with each alias, so the class
  // asked for below is that of the node that finally owns the name.
  TCriteria* Target = &Criteria;
  std::string Aliased;  // only a name with aliases needs a copy to translate
  // Bare views either Name or Aliased. Aliased is declared at function level because the view must
  // still be valid when the explorer is asked for the column.
  std::string_view Bare = Name;
  if (Name.find('.') != std::string::npos) {
    Aliased = Name;
    TCriteria::TranslateAliasedProperty(Target, Aliased);
    Bare = Aliased;
  }
  TMappingExplorer& Explorer = ExplorerOf(*Target);
  return *(ByColumnName ? Explorer.GetColumnByName(Target->GetClass(), Bare)
                        : Explorer.GetColumnByPropertyName(Target->GetClass(), Bare));
}

// Names a new parameter (new within Params), appends it and returns it.
TDBParam& AppendParam(TDBParams& Params, TFieldType FieldType, Variant Value) {
  // The name is chosen against the list as it stands, so it has to be worked out right before the
  // append; two names taken before either parameter is added could be equal. Use the returned
  // reference before the next append, which may move the elements.
  std::string Name = TDBUtils::GetValidParamName(Params, "");
  Params.emplace_back(std::move(Name), FieldType, std::move(Value));
  return Params.back();
}

// A parameter typed and converted as the mapped column's member.
TDBParam& AppendColumnParam(TCriteria& Criteria, const TColumn& Column, const Variant& Value, TDBParams& Params) {
  // Converts with the mapping of the column's member and takes the field type from the same
  // column, so value and type agree. This is what lets a condition on a property accept the value
  // as the entity holds it.
  Variant DbValue = ExplorerOf(Criteria).MemberScalarValueToDb(Column, TUtils::VariantToValue(Value));
  return AppendParam(Params, Column.FieldType(), std::move(DbValue));
}

// A parameter typed and converted as a value of Type. Without a type there is nothing to
// convert to: the field type stays unknown and the value travels as given.
TDBParam& AppendTypedParam(TCriteria& Criteria, PTypeInfo Type, const TValue& Value, TDBParams& Params) {
  if (Type == nullptr) return AppendParam(Params, Sys::ftUnknown, TUtils::ValueToVariant(Value));
  TMappingExplorer& Explorer = ExplorerOf(Criteria);
  // The field type and the converted value are both derived from Type, so they must be changed
  // together.
  const TFieldType FieldType = Explorer.ResolveFieldType(Type, 0);
  return AppendParam(Params, FieldType, Explorer.MemberScalarValueToDb(Type, Value));
}

std::string ParamRef(const TDBParam& Param) {
  std::string Text;
  Text.reserve(Param.ParamName().size() + 1);
  Text += ':';
  Text += Param.ParamName();
  return Text;
}

// Replaces every "{Name}" by the solver's expression of the property Name (taken exactly
// as written). Scanning goes on after each inserted expression, so braces that an
// expression brings in are left alone; an unclosed "{" ends the substitution.
std::string ReplacePlaceholders(std::string_view Text, TCriteria& Criteria, ICriteriaSolver& Solver) {
  std::string Result;
  std::size_t Pos = 0;
  for (;;) {
    // For "{Age} > 3" Open is 0 and Close is 4, the name passed on is the 3 characters "Age", and
    // scanning resumes at 5. When Open finds nothing, Close takes the same npos, so one test ends
    // the loop for both a missing and an unclosed brace.
    const std::size_t Open = Text.find('{', Pos);
    const std::size_t Close = Open == std::string_view::npos ? Open : Text.find('}', Open + 1);
    if (Close == std::string_view::npos) break;
    Result.append(Text, Pos, Open - Pos);
    // The expression goes to Result while the search runs on Text; that separation is what keeps
    // inserted braces from being scanned again.
    Result += Solver.GetPropertySqlExpression(Criteria, Text.substr(Open + 1, Close - Open - 1));
    Pos = Close + 1;
  }
  // Copies what follows the last replaced placeholder, which is the whole text when there was
  // none.
  Result.append(Text, Pos);
  return Result;
}

std::shared_ptr<ISQLFunction> GetFunction(ISQLGenerator& Generator, const std::string& FunctionName) {
  std::shared_ptr<ISQLFunction> Function = Generator.FindSQLFunction(FunctionName);
  // Throws rather than returning null, so callers can use the result at once. The dialect is part
  // of the message because the functions are looked up in its generator.
  if (!Function) throw ESQLFunctionNotFound(FunctionName, Generator.GetSqlDialect());
  return Function;
}

// The SQL texts of function arguments, in order, without aliases.
std::vector<std::string> BuildArgs(const std::vector<std::unique_ptr<TSimpleProjection>>& Args, TCriteria& Criteria,
                                   ICriteriaSolver& Solver, ISQLGenerator& Generator, TDBParams& Params) {
  std::vector<std::string> Texts;
  Texts.reserve(Args.size());
  // Index -1 goes with WithAlias false: WithSqlAlias ignores the index when no alias is wanted.
  // The arguments share Params, so their parameters are appended in argument order.
  for (const auto& Arg : Args) Texts.push_back(Arg->BuildSql(Criteria, Solver, Generator, false, -1, Params));
  return Texts;
}

// The first type of every argument (nullptr where an argument gives none).
std::vector<PTypeInfo> ArgTypes(const std::vector<std::unique_ptr<TSimpleProjection>>& Args, TCriteria& Criteria,
                                ICriteriaSolver& Solver, ISQLGenerator& Generator) {
  std::vector<PTypeInfo> Types;
  Types.reserve(Args.size());
  for (const auto& Arg : Args) {
    const TTypeInfoArray ArgTypeList = Arg->GetTypes(Criteria, Solver, Generator);
    // The null entry keeps the list as long as Args, so that each type stays at the position of
    // its argument when the function works out its result type.
    Types.push_back(ArgTypeList.empty() ? nullptr : ArgTypeList.front());
  }
  return Types;
}

// Clone of a node as its static kind (every Clone returns a node of the source's class).
template <class T>
std::unique_ptr<T> CloneAs(const T& Node) {
  // Clone is declared with a base type as its result, hence the cast back to T. It relies on each
  // Clone override building its own class; one that returned another kind would make this cast
  // invalid. Ownership passes straight from Copy to the new pointer.
  auto Copy = Node.Clone();
  return std::unique_ptr<T>(static_cast<T*>(Copy.release()));
}

template <class T>
std::vector<std::unique_ptr<T>> CloneAll(const std::vector<std::unique_ptr<T>>& Items) {
  std::vector<std::unique_ptr<T>> Copies;
  Copies.reserve(Items.size());
  for (const auto& Item : Items) Copies.push_back(CloneAs<T>(*Item));
  return Copies;
}

}  // namespace

void RaiseResultsNotUnique(std::size_t Count) { throw EResultsNotUnique(static_cast<std::int64_t>(Count)); }

// ---------------------------------------------------------------------------------------
// Projections

std::string TSimpleProjection::BuildSqlAlias(std::int32_t ColumnIndex) {
  // Sixteen characters hold any 32-bit number, whose longest form, -2147483648, takes eleven.
  // Index 12 gives "f12_": two digits plus the two characters that the reserve adds.
  char Digits[16];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, ColumnIndex).ptr;
  std::string Alias;
  Alias.reserve(static_cast<std::size_t>(End - Digits) + 2);
  Alias += 'f';
  Alias.append(Digits, End);
  Alias += '_';
  return Alias;
}

// The one place where an alias is attached to an expression. Nested uses pass WithAlias false,
// because an alias may stand only at the top of a select column and not inside a function call, a
// condition or a group clause.
std::string TSimpleProjection::WithSqlAlias(std::string Text, bool WithAlias, std::int32_t ColumnIndex) {
  if (!WithAlias) return Text;
  Text += " As ";
  Text += BuildSqlAlias(ColumnIndex);
  return Text;
}

// A plain projection has no user alias, so it never matches; TProjectionList takes the empty
// result as "look at the next member".
TStringArray TSimpleProjection::GetSqlAliasesFromProjectionAlias(std::string_view, std::int32_t) const { return {}; }

TStringArray TSimpleProjection::GetSqlAliases(std::int32_t ColumnIndex) const { return {BuildSqlAlias(ColumnIndex)}; }

// One empty name for the one column, so that the user aliases of a list keep step with its SQL
// aliases even where a column was given no name.
TStringArray TSimpleProjection::GetUserAliases(std::int32_t) const { return {std::string()}; }

std::unique_ptr<TAliasedProjection> TSimpleProjection::As_(std::unique_ptr<TSimpleProjection> Projection,
                                                           std::string ProjectionAlias) {
  return std::make_unique<TAliasedProjection>(std::move(Projection), std::move(ProjectionAlias));
}

// A leaf cannot be grouped by itself; TGroupProjection has to wrap it. Callers test IsGroup before
// they ask for group text, so reaching this is a mistake in the caller.
std::string TLeafProjection::BuildGroupSql(TCriteria&, ICriteriaSolver&, ISQLGenerator&, TDBParams&) const {
  throw ENotGroupProjection();
}

// TProjectionList

TProjectionList& TProjectionList::Add(std::unique_ptr<TProjection> Projection) {
  Sys::Assert(Projection != nullptr, "TProjectionList::Add: the projection is null");
  FProjections.push_back(std::move(Projection));
  return *this;
}

// Finds the SQL alias behind a user alias by counting columns just as BuildSql does. With a plain
// first member and a second one named "total", starting at 0, the first yields nothing and moves
// Index to 1, and the second answers "f1_". The first match wins; an empty result means that the
// name is no alias here.
TStringArray TProjectionList::GetSqlAliasesFromProjectionAlias(std::string_view ProjectionAlias,
                                                               std::int32_t ColumnIndex) const {
  std::int32_t Index = ColumnIndex;
  for (const auto& Member : FProjections) {
    TStringArray Found = Member->GetSqlAliasesFromProjectionAlias(ProjectionAlias, Index);
    if (!Found.empty()) return Found;
    // Advances by the number of columns the member fills, not by one, since a member may itself be
    // a list. BuildSql must use the same step or the aliases would point at the wrong columns.
    Index += static_cast<std::int32_t>(Member->GetSqlAliases(Index).size());
  }
  return {};
}

TStringArray TProjectionList::GetSqlAliases(std::int32_t ColumnIndex) const {
  TStringArray Result;
  for (const auto& Member : FProjections) {
    // Result.size() is the number of columns already counted, so it serves as the offset of this
    // member. A list of two starting at 3 gives "f3_" and "f4_", and the next member starts at 5.
    TStringArray Aliases = Member->GetSqlAliases(ColumnIndex + static_cast<std::int32_t>(Result.size()));
    std::move(Aliases.begin(), Aliases.end(), std::back_inserter(Result));
  }
  return Result;
}

TStringArray TProjectionList::GetUserAliases(std::int32_t ColumnIndex) const {
  TStringArray Result;
  for (const auto& Member : FProjections) {
    TStringArray Aliases = Member->GetUserAliases(ColumnIndex + static_cast<std::int32_t>(Result.size()));
    std::move(Aliases.begin(), Aliases.end(), std::back_inserter(Result));
  }
  return Result;
}

TTypeInfoArray TProjectionList::GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator) const {
  TTypeInfoArray Result;
  for (const auto& Member : FProjections) {
    // A member may add several types, one per column it selects, so the types come out in select
    // order.
    const TTypeInfoArray Types = Member->GetTypes(Criteria, Solver, Generator);
    Result.insert(Result.end(), Types.begin(), Types.end());
  }
  return Result;
}

// Joins the members' texts into one select list. Index runs along even when WithAlias is false,
// where it has no effect on the text.
std::string TProjectionList::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                      bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const {
  std::string Result;
  std::int32_t Index = ColumnIndex;
  for (const auto& Member : FProjections) {
    // Compares addresses to spot the first member, which works because the loop variable is a
    // reference into FProjections; a copy would get a comma in front of the first member too.
    if (&Member != &FProjections.front()) Result += ", ";
    Result += Member->BuildSql(Criteria, Solver, Generator, WithAlias, Index, Params);
    Index += static_cast<std::int32_t>(Member->GetSqlAliases(Index).size());
  }
  return Result;
}

std::string TProjectionList::BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                           TDBParams& Params) const {
  std::string Result;
  for (const auto& Member : FProjections) {
    if (!Member->IsGroup()) continue;
    // Tests the text and not the position, because members that are not groups are skipped: if the
    // first two of three members are aggregates, the third must still come without a leading
    // comma.
    if (!Result.empty()) Result += ", ";
    Result += Member->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  }
  return Result;
}

bool TProjectionList::IsGroup() const {
  // One grouped member makes the whole list a group, which is what makes the builder write a group
  // clause. An empty list is not a group.
  return std::any_of(FProjections.begin(), FProjections.end(), [](const auto& P) { return P->IsGroup(); });
}

bool TProjectionList::IsAggregate() const {
  return std::any_of(FProjections.begin(), FProjections.end(), [](const auto& P) { return P->IsAggregate(); });
}

std::unique_ptr<TProjection> TProjectionList::Clone() const {
  auto Copy = std::make_unique<TProjectionList>();
  for (const auto& Member : FProjections) Copy->Add(Member->Clone());
  return Copy;
}

// TAliasedProjection

TAliasedProjection::TAliasedProjection(std::unique_ptr<TProjection> AProjection, std::string AProjectionAlias)
    : FProjection(std::move(AProjection)), FProjectionAlias(std::move(AProjectionAlias)) {
  Sys::Assert(FProjection != nullptr, "TAliasedProjection: the projection is null");
}

TStringArray TAliasedProjection::GetSqlAliasesFromProjectionAlias(std::string_view ProjectionAlias,
                                                                  std::int32_t ColumnIndex) const {
  // Only this wrapper knows the user's name, so the match is made here, and the SQL aliases come
  // from the wrapped projection, counted from the same column index.
  if (!Sys::SameText(ProjectionAlias, FProjectionAlias)) return {};
  return FProjection->GetSqlAliases(ColumnIndex);
}

TStringArray TAliasedProjection::GetSqlAliases(std::int32_t ColumnIndex) const {
  return FProjection->GetSqlAliases(ColumnIndex);
}

TStringArray TAliasedProjection::GetUserAliases(std::int32_t) const { return {FProjectionAlias}; }

TTypeInfoArray TAliasedProjection::GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                            ISQLGenerator& Generator) const {
  return FProjection->GetTypes(Criteria, Solver, Generator);
}

std::string TAliasedProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                         bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const {
  // The user's name never enters the SQL. The column keeps its positional alias, so a name with
  // spaces or reserved words causes no trouble in the statement.
  return FProjection->BuildSql(Criteria, Solver, Generator, WithAlias, ColumnIndex, Params);
}

std::string TAliasedProjection::BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                              TDBParams& Params) const {
  return FProjection->BuildGroupSql(Criteria, Solver, Generator, Params);
}

bool TAliasedProjection::IsGroup() const { return FProjection->IsGroup(); }
bool TAliasedProjection::IsAggregate() const { return FProjection->IsAggregate(); }

std::unique_ptr<TProjection> TAliasedProjection::Clone() const {
  return std::make_unique<TAliasedProjection>(FProjection->Clone(), FProjectionAlias);
}

// TPropertyProjection, TColumnProjection

TTypeInfoArray TPropertyProjection::GetTypes(TCriteria& Criteria, ICriteriaSolver&, ISQLGenerator&) const {
  // Resolves the name with FindColumn again instead of keeping the column, since the same
  // projection may be built against different criteria nodes.
  return {ColumnValueType(FindColumn(Criteria, FPropName, false))};
}

std::string TPropertyProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator&, bool WithAlias,
                                          std::int32_t ColumnIndex, TDBParams&) const {
  // The solver gives the column as the statement's table instances name it, whereas FindColumn,
  // used for types and parameters, gives only the mapping. Both start from the same Criteria, so
  // the text and the parameter concern the same property.
  return WithSqlAlias(Solver.GetPropertySqlExpression(Criteria, FPropName), WithAlias, ColumnIndex);
}

TDBParam& TPropertyProjection::CreateDBParam(TCriteria& Criteria, const Variant& Value, TDBParams& Params,
                                             ISQLGenerator&, ICriteriaSolver&) const {
  return AppendColumnParam(Criteria, FindColumn(Criteria, FPropName, false), Value, Params);
}

std::unique_ptr<TProjection> TPropertyProjection::Clone() const {
  return std::make_unique<TPropertyProjection>(FPropName);
}

TTypeInfoArray TColumnProjection::GetTypes(TCriteria& Criteria, ICriteriaSolver&, ISQLGenerator&) const {
  // The true flag makes FindColumn read the last part of the name as a column name; leading
  // aliases are still translated as for a property.
  return {ColumnValueType(FindColumn(Criteria, FColumnName, true))};
}

std::string TColumnProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator&, bool WithAlias,
                                        std::int32_t ColumnIndex, TDBParams&) const {
  return WithSqlAlias(Solver.GetColumnSqlExpression(Criteria, FColumnName), WithAlias, ColumnIndex);
}

TDBParam& TColumnProjection::CreateDBParam(TCriteria& Criteria, const Variant& Value, TDBParams& Params, ISQLGenerator&,
                                           ICriteriaSolver&) const {
  return AppendColumnParam(Criteria, FindColumn(Criteria, FColumnName, true), Value, Params);
}

std::unique_ptr<TProjection> TColumnProjection::Clone() const {
  return std::make_unique<TColumnProjection>(FColumnName);
}

// TGroupProjection

TGroupProjection::TGroupProjection(std::unique_ptr<TSimpleProjection> AProjection)
    : FProjection(std::move(AProjection)) {
  Sys::Assert(FProjection != nullptr, "TGroupProjection: the projection is null");
}

TTypeInfoArray TGroupProjection::GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                          ISQLGenerator& Generator) const {
  return FProjection->GetTypes(Criteria, Solver, Generator);
}

std::string TGroupProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                       bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const {
  return FProjection->BuildSql(Criteria, Solver, Generator, WithAlias, ColumnIndex, Params);
}

std::string TGroupProjection::BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                            TDBParams& Params) const {
  // The same expression as in the select list, but without the alias. If the wrapped projection
  // holds a constant that travels as a parameter, this call adds a further parameter with a name
  // of its own.
  return FProjection->BuildSql(Criteria, Solver, Generator, false, -1, Params);
}

bool TGroupProjection::IsAggregate() const { return FProjection->IsAggregate(); }

TDBParam& TGroupProjection::CreateDBParam(TCriteria& Criteria, const Variant& Value, TDBParams& Params,
                                          ISQLGenerator& Generator, ICriteriaSolver& Solver) const {
  // Grouping does not change the type of an expression, so a value compared with it is converted
  // as for the wrapped projection.
  return FProjection->CreateDBParam(Criteria, Value, Params, Generator, Solver);
}

std::unique_ptr<TProjection> TGroupProjection::Clone() const {
  return std::make_unique<TGroupProjection>(CloneAs(*FProjection));
}

// TAggregateProjection

TAggregateProjection::TAggregateProjection(std::string AFunctionName, std::unique_ptr<TSimpleProjection> AProjection,
                                           PTypeInfo AResultType)
    : FProjection(std::move(AProjection)), FFunctionName(std::move(AFunctionName)), FResultType(AResultType) {
  Sys::Assert(FProjection != nullptr, "TAggregateProjection: the projection is null");
}

TTypeInfoArray TAggregateProjection::GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                              ISQLGenerator& Generator) const {
  // A result type given at construction wins over the type of the argument. That is needed for
  // functions whose result differs from what they work on, such as a count over a text column.
  if (FResultType != nullptr) return {FResultType};
  return FProjection->GetTypes(Criteria, Solver, Generator);
}

std::string TAggregateProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                           bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const {
  std::string Text = FFunctionName;
  Text += '(';
  // The inner text is built without an alias, which belongs after the closing parenthesis: the
  // result reads "Name(<expression>) As f0_" for column 0.
  Text += FProjection->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  Text += ')';
  return WithSqlAlias(std::move(Text), WithAlias, ColumnIndex);
}

std::string TAggregateProjection::BuildGroupSql(TCriteria&, ICriteriaSolver&, ISQLGenerator&, TDBParams&) const {
  // An aggregate is computed over a group and cannot be what the rows are grouped by, so asking
  // for its group text is an error.
  throw ENotGroupProjection();
}

TDBParam& TAggregateProjection::CreateDBParam(TCriteria& Criteria, const Variant& Value, TDBParams& Params,
                                              ISQLGenerator& Generator, ICriteriaSolver& Solver) const {
  return FProjection->CreateDBParam(Criteria, Value, Params, Generator, Solver);
}

std::unique_ptr<TProjection> TAggregateProjection::Clone() const {
  return std::make_unique<TAggregateProjection>(FFunctionName, CloneAs(*FProjection), FResultType);
}

// TConditionalProjection

TConditionalProjection::TConditionalProjection(std::unique_ptr<TCustomCriterion> ACondition,
                                               std::unique_ptr<TSimpleProjection> AWhenTrue,
                                               std::unique_ptr<TSimpleProjection> AWhenFalse)
    : FCondition(std::move(ACondition)), FWhenTrue(std::move(AWhenTrue)), FWhenFalse(std::move(AWhenFalse)) {
  Sys::Assert(FCondition && FWhenTrue && FWhenFalse, "TConditionalProjection: the condition or a branch is null");
}

TConditionalProjection::~TConditionalProjection() = default;

TTypeInfoArray TConditionalProjection::GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                                ISQLGenerator& Generator) const {
  TTypeInfoArray TrueTypes = FWhenTrue->GetTypes(Criteria, Solver, Generator);
  const TTypeInfoArray FalseTypes = FWhenFalse->GetTypes(Criteria, Solver, Generator);
  // A column has one type whichever branch a row takes, so the branches must agree exactly; the
  // types are compared, not converted. The throw comes from GetTypes, not from BuildSql.
  if (TrueTypes != FalseTypes) throw ETypesNotEqualInWhenCondition();
  return TrueTypes;
}

std::string TConditionalProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                             bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const {
  // The parentheses let the expression stand as an operand in a larger one. Condition, true branch
  // and false branch are built in the order they appear, so their parameters are appended in text
  // order as well.
  std::string Text = "(Case When ";
  Text += FCondition->BuildSql(Criteria, Solver, Generator, Params);
  Text += " Then ";
  Text += FWhenTrue->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  Text += " Else ";
  Text += FWhenFalse->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  Text += " End)";
  return WithSqlAlias(std::move(Text), WithAlias, ColumnIndex);
}

// The whole expression can only be selected if the grouped parts inside it are in the group
// clause, so this collects those from the condition and both branches. The result is empty when
// none of them is a group.
std::string TConditionalProjection::BuildGroupSql(TCriteria& Criteria, ICriteriaSolver& Solver,
                                                  ISQLGenerator& Generator, TDBParams& Params) const {
  std::string Text;
  auto AppendGroup = [&](const TProjection& Projection) {
    if (!Projection.IsGroup()) return;
    Text += Projection.BuildGroupSql(Criteria, Solver, Generator, Params);
    Text += ", ";
  };
  for (const TProjection* Used : FCondition->GetUsedProjections()) AppendGroup(*Used);
  AppendGroup(*FWhenTrue);
  AppendGroup(*FWhenFalse);
  // Each part was added with a trailing ", ", so the last two characters are cut: "a, b, " has 6
  // characters and becomes "a, b" with 4. The test for empty keeps the size from going below zero.
  if (!Text.empty()) Text.resize(Text.size() - 2);
  return Text;
}

bool TConditionalProjection::IsGroup() const {
  // The projections used by the condition count as much as the branches: a grouped property that
  // appears only after "When" still has to reach the group clause.
  const TProjectionArray Used = FCondition->GetUsedProjections();
  return std::any_of(Used.begin(), Used.end(), [](const TProjection* P) { return P->IsGroup(); }) ||
         FWhenTrue->IsGroup() || FWhenFalse->IsGroup();
}

bool TConditionalProjection::IsAggregate() const {
  const TProjectionArray Used = FCondition->GetUsedProjections();
  return std::any_of(Used.begin(), Used.end(), [](const TProjection* P) { return P->IsAggregate(); }) ||
         FWhenTrue->IsAggregate() || FWhenFalse->IsAggregate();
}

TDBParam& TConditionalProjection::CreateDBParam(TCriteria& Criteria, const Variant& Value, TDBParams& Params,
                                                ISQLGenerator& Generator, ICriteriaSolver& Solver) const {
  // The true branch stands for both, since GetTypes accepts only branches of equal types.
  return FWhenTrue->CreateDBParam(Criteria, Value, Params, Generator, Solver);
}

std::unique_ptr<TProjection> TConditionalProjection::Clone() const {
  return std::make_unique<TConditionalProjection>(FCondition->Clone(), CloneAs(*FWhenTrue), CloneAs(*FWhenFalse));
}

// TConstantProjection

TTypeInfoArray TConstantProjection::GetTypes(TCriteria&, ICriteriaSolver&, ISQLGenerator&) const {
  return {FValue.TypeInfo()};
}

// Writes the constant either as a parameter reference or, with FLiteral, as text in the statement.
// Both ways first create the parameter, because that step works out the field type and converts
// the value. A literal gives the same text on each build, while a parameter gets a new name each
// time.
std::string TConstantProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                          bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const {
  // The 0 is a filler: CreateDBParam of this class ignores the value passed in and uses FValue.
  TDBParam& Param = CreateDBParam(Criteria, Variant(0), Params, Generator, Solver);
  if (!FLiteral) return WithSqlAlias(ParamRef(Param), WithAlias, ColumnIndex);

  // A literal can only be written in a type the dialect has. Otherwise the first equivalent listed
  // for the type is taken, and a type without an equivalent ends in an exception.
  if (!Generator.GetSupportedFieldTypes().Contains(Param.ParamType())) {
    const auto Equivalents = Generator.GetEquivalentFieldTypes();
    const auto Match = std::find_if(Equivalents.begin(), Equivalents.end(),
                                    [&](const auto& Pair) { return Pair.FieldType == Param.ParamType(); });
    if (Match == Equivalents.end())
      throw EUnsupportedFieldType(Generator.GetSqlDialect(), Sys::FieldTypeName(Param.ParamType()));
    Param.SetParamType(Match->EquivalentType);
    // Null is left as it is, since there is no value to convert; only the type changes then.
    if (!Param.ParamValue().IsNull())
      Param.SetParamValue(Generator.ConvertValue(Param.ParamValue(), Match->FieldType, Match->EquivalentType));
  }
  // The literal text must be taken before the parameter is removed below, because Param refers to
  // the element in the list and is no longer valid after pop_back.
  std::string Text = Generator.GetSqlLiteral(Param.ParamValue(), Param.ParamType());
  // A literal constant leaves the parameter list as it found it.
  Sys::Assert(!Params.empty() && &Params.back() == &Param,
              "a literal constant must be the last parameter added, which it takes back");
  Params.pop_back();
  return WithSqlAlias(std::move(Text), WithAlias, ColumnIndex);
}

TDBParam& TConstantProjection::CreateDBParam(TCriteria& Criteria, const Variant&, TDBParams& Params, ISQLGenerator&,
                                             ICriteriaSolver&) const {
  return AppendTypedParam(Criteria, FValue.TypeInfo(), FValue, Params);
}

std::unique_ptr<TProjection> TConstantProjection::Clone() const {
  return std::make_unique<TConstantProjection>(FValue, FLiteral);
}

// TNullProjection

TTypeInfoArray TNullProjection::GetTypes(TCriteria&, ICriteriaSolver&, ISQLGenerator&) const {
  // A null has no type of its own, so it counts as a 32-bit integer. CreateDBParam uses the
  // matching field type; change both together.
  return {Sys::TypeInfo<std::int32_t>()};
}

std::string TNullProjection::BuildSql(TCriteria&, ICriteriaSolver&, ISQLGenerator&, bool WithAlias,
                                      std::int32_t ColumnIndex, TDBParams&) const {
  return WithSqlAlias("NULL", WithAlias, ColumnIndex);
}

TDBParam& TNullProjection::CreateDBParam(TCriteria&, const Variant&, TDBParams& Params, ISQLGenerator&,
                                         ICriteriaSolver&) const {
  return AppendParam(Params, Sys::ftInteger, Variant::Null());
}

std::unique_ptr<TProjection> TNullProjection::Clone() const { return std::make_unique<TNullProjection>(); }

// TSQLProjection

TTypeInfoArray TSQLProjection::GetTypes(TCriteria&, ICriteriaSolver&, ISQLGenerator&) const { return {FResultType}; }

std::string TSQLProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator&, bool WithAlias,
                                     std::int32_t ColumnIndex, TDBParams&) const {
  // The text is used as written apart from its placeholders, which are resolved against the
  // criteria node it is built for, so the same projection can serve under different table aliases.
  return WithSqlAlias(ReplacePlaceholders(FSQL, Criteria, Solver), WithAlias, ColumnIndex);
}

TDBParam& TSQLProjection::CreateDBParam(TCriteria& Criteria, const Variant& Value, TDBParams& Params, ISQLGenerator&,
                                        ICriteriaSolver&) const {
  // Without a result type the field type stays unknown and the value is passed on unconverted, as
  // AppendTypedParam does for a null type.
  return AppendTypedParam(Criteria, FResultType, TUtils::VariantToValue(Value), Params);
}

std::unique_ptr<TProjection> TSQLProjection::Clone() const {
  return std::make_unique<TSQLProjection>(FSQL, FResultType);
}

// TSQLFunctionProjection

TSQLFunctionProjection::TSQLFunctionProjection(std::string AFunctionName, PTypeInfo AResultType,
                                               std::vector<std::unique_ptr<TSimpleProjection>> AArgs)
    : FFunctionName(std::move(AFunctionName)), FResultType(AResultType), FArgs(std::move(AArgs)) {
  for (const auto& Arg : FArgs) Sys::Assert(Arg != nullptr, "TSQLFunctionProjection: an argument is null");
}

// Gives the type used both for reading the column and for converting values compared with it. An
// explicit type saves the look-up of the function; otherwise the dialect's function derives it
// from the argument types, where an entry may be null.
PTypeInfo TSQLFunctionProjection::FinalResultType(TCriteria& Criteria, ICriteriaSolver& Solver,
                                                  ISQLGenerator& Generator) const {
  if (FResultType != nullptr) return FResultType;
  const std::vector<PTypeInfo> Types = ArgTypes(FArgs, Criteria, Solver, Generator);
  return GetFunction(Generator, FFunctionName)->GetResultType(Types);
}

TTypeInfoArray TSQLFunctionProjection::GetTypes(TCriteria& Criteria, ICriteriaSolver& Solver,
                                                ISQLGenerator& Generator) const {
  return {FinalResultType(Criteria, Solver, Generator)};
}

std::string TSQLFunctionProjection::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                             bool WithAlias, std::int32_t ColumnIndex, TDBParams& Params) const {
  // The arguments add their parameters to Params while their texts are built; the function then
  // only arranges finished texts, so it needs no access to the parameters.
  const std::vector<std::string> Texts = BuildArgs(FArgs, Criteria, Solver, Generator, Params);
  return WithSqlAlias(GetFunction(Generator, FFunctionName)->GetSqlText(Texts), WithAlias, ColumnIndex);
}

TDBParam& TSQLFunctionProjection::CreateDBParam(TCriteria& Criteria, const Variant& Value, TDBParams& Params,
                                                ISQLGenerator& Generator, ICriteriaSolver& Solver) const {
  return AppendTypedParam(Criteria, FinalResultType(Criteria, Solver, Generator), TUtils::VariantToValue(Value),
                          Params);
}

std::unique_ptr<TProjection> TSQLFunctionProjection::Clone() const {
  return std::make_unique<TSQLFunctionProjection>(FFunctionName, FResultType, CloneAll(FArgs));
}

// ---------------------------------------------------------------------------------------
// Criterions

namespace {

std::string_view OperatorText(TExpressionOperator Operator) noexcept {
  switch (Operator) {
    case TExpressionOperator::Equal: return "=";
    case TExpressionOperator::Like: return "LIKE";
    case TExpressionOperator::Greater: return ">";
    case TExpressionOperator::Less: return "<";
    case TExpressionOperator::GreaterEqual: return ">=";
    case TExpressionOperator::LessEqual: return "<=";
    case TExpressionOperator::NotEqual: return "<>";
    case TExpressionOperator::ILike: return "ILIKE";
  }
  // Reached only for a value outside the enumerators above, which a cast can produce; the function
  // is noexcept, so it falls back to "=" instead of throwing.
  return "=";
}

}  // namespace

TSimpleExpression::TSimpleExpression(std::unique_ptr<TSimpleProjection> AProjection, Variant AValue,
                                     TExpressionOperator AOperator)
    : FProjection(std::move(AProjection)), FValue(std::move(AValue)), FOper(AOperator) {
  Sys::Assert(FProjection != nullptr, "TSimpleExpression: the projection is null");
}

std::string_view TSimpleExpression::GetSqlOperator(TExpressionOperator Operator) noexcept {
  return OperatorText(Operator);
}

std::string TSimpleExpression::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                        TDBParams& Params) const {
  // The projection is built before the value's parameter is created, so parameters inside the
  // expression come first in the list, as they do in the text.
  std::string Text = FProjection->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  // The projection creates the parameter because it knows the type on its side: a property
  // converts the value as its column does. A Null value stays an ordinary parameter here and is
  // not turned into "IS NULL", as TIdentifierEqExpression does.
  const TDBParam& Param = FProjection->CreateDBParam(Criteria, FValue, Params, Generator, Solver);
  Text += ' ';
  Text += GetSqlOperator(FOper);
  Text += " :";
  Text += Param.ParamName();
  return Text;
}

TProjectionArray TSimpleExpression::GetUsedProjections() const { return {FProjection.get()}; }

std::unique_ptr<TCustomCriterion> TSimpleExpression::Clone() const {
  return std::make_unique<TSimpleExpression>(CloneAs(*FProjection), FValue, FOper);
}

TProjectionExpression::TProjectionExpression(std::unique_ptr<TSimpleProjection> ALeft,
                                             std::unique_ptr<TSimpleProjection> ARight, TExpressionOperator AOperator)
    : FLeft(std::move(ALeft)), FRight(std::move(ARight)), FOper(AOperator) {
  Sys::Assert(FLeft && FRight, "TProjectionExpression: a side is null");
}

std::string_view TProjectionExpression::GetSqlOperator(TExpressionOperator Operator) noexcept {
  return OperatorText(Operator);
}

std::string TProjectionExpression::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                            TDBParams& Params) const {
  // Compares two expressions, so no value parameter is created here; parameters come only from the
  // sides themselves, left before right.
  std::string Text = FLeft->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  Text += ' ';
  Text += GetSqlOperator(FOper);
  Text += ' ';
  Text += FRight->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  return Text;
}

TProjectionArray TProjectionExpression::GetUsedProjections() const { return {FLeft.get(), FRight.get()}; }

std::unique_ptr<TCustomCriterion> TProjectionExpression::Clone() const {
  return std::make_unique<TProjectionExpression>(CloneAs(*FLeft), CloneAs(*FRight), FOper);
}

// TIdentifierEqExpression

namespace {

// "<expression> IS NULL" for a Null value, else "<expression> = :<new parameter>".
std::string IdCondition(TCriteria& Criteria, const Variant& Value, const std::string& Expression, const TColumn& Column,
                        TDBParams& Params) {
  // In SQL "x = NULL" is never true, so a missing key part has to be tested with IS NULL. This
  // case adds no parameter.
  if (Value.IsNull()) return Expression + " IS NULL";
  const TDBParam& Param = AppendColumnParam(Criteria, Column, Value, Params);
  return Expression + " = :" + Param.ParamName();
}

}  // namespace

std::string TIdentifierEqExpression::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator&,
                                              TDBParams& Params) const {
  const TStringArray Expressions = Solver.GetIdSqlExpressions(Criteria);
  const auto Columns = ExplorerOf(Criteria).GetIdColumns(Criteria.GetClass());
  // Expressions and columns are paired by index below, so the solver and the explorer must return
  // the identifier's parts in the same number and order.
  Sys::Assert(Expressions.size() == Columns.size(),
              "TIdentifierEqExpression: the identifier's SQL expressions and columns differ in number");
  // A single key takes the plain value; an array is expected only for a composite key.
  if (Columns.size() == 1) return IdCondition(Criteria, FValue, Expressions[0], *Columns[0], Params);

  Sys::Assert(FValue.IsArray(), "Composite Id value must be a variant array");
  // The highest index is compared, not the length: two key columns need an array that ends at
  // index 1.
  Sys::Assert(FValue.HighBound() == static_cast<int>(Columns.size()) - 1,
              "Composite Id variant array must have same length as number of Entity Id columns");
  std::string Text = "(";
  for (std::size_t I = 0; I < Columns.size(); ++I) {
    if (I > 0) Text += " AND ";
    Text += '(';
    // Each part is handled on its own, so a key may mix both forms: for columns A and B, the value
    // 7 and a Null give "((A = :p) AND (B IS NULL))", with p standing for the new parameter's
    // name, and one parameter is added.
    Text += IdCondition(Criteria, FValue.GetElement(static_cast<int>(I)), Expressions[I], *Columns[I], Params);
    Text += ')';
  }
  Text += ')';
  return Text;
}

std::unique_ptr<TCustomCriterion> TIdentifierEqExpression::Clone() const {
  return std::make_unique<TIdentifierEqExpression>(FValue);
}

// Logical, not and unary expressions

TLogicalExpression::TLogicalExpression(std::unique_ptr<TCustomCriterion> ALeft,
                                       std::unique_ptr<TCustomCriterion> ARight)
    : FLeftSide(std::move(ALeft)), FRightSide(std::move(ARight)) {
  Sys::Assert(FLeftSide && FRightSide, "TLogicalExpression: a side is null");
}

std::string TLogicalExpression::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                         TDBParams& Params) const {
  // The outer parentheses keep nested conditions grouped as the tree has them. Without them an
  // "or" under an "and" would be read the other way round, because AND binds tighter in SQL.
  std::string Text = "(";
  Text += FLeftSide->BuildSql(Criteria, Solver, Generator, Params);
  Text += ' ';
  Text += Oper();
  Text += ' ';
  Text += FRightSide->BuildSql(Criteria, Solver, Generator, Params);
  Text += ')';
  return Text;
}

// Reports the projections of both sides together. The builder decides between the where and having
// clause by this list, so one grouped or aggregated projection on either side moves the whole
// condition to the having clause; it is not split.
TProjectionArray TLogicalExpression::GetUsedProjections() const {
  TProjectionArray Result = FLeftSide->GetUsedProjections();
  const TProjectionArray Right = FRightSide->GetUsedProjections();
  Result.insert(Result.end(), Right.begin(), Right.end());
  return Result;
}

std::unique_ptr<TCustomCriterion> TOrExpression::Clone() const {
  return std::make_unique<TOrExpression>(FLeftSide->Clone(), FRightSide->Clone());
}

std::unique_ptr<TCustomCriterion> TAndExpression::Clone() const {
  return std::make_unique<TAndExpression>(FLeftSide->Clone(), FRightSide->Clone());
}

TNotExpression::TNotExpression(std::unique_ptr<TCustomCriterion> Condition) : FCondition(std::move(Condition)) {
  Sys::Assert(FCondition != nullptr, "TNotExpression: the condition is null");
}

std::string TNotExpression::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                     TDBParams& Params) const {
  // The parentheses make the negation cover the whole condition, also when its text is a bare
  // comparison.
  return "not (" + FCondition->BuildSql(Criteria, Solver, Generator, Params) + ")";
}

// Negating a condition does not change which clause it belongs to, so the list is passed on as it
// is.
TProjectionArray TNotExpression::GetUsedProjections() const { return FCondition->GetUsedProjections(); }

std::unique_ptr<TCustomCriterion> TNotExpression::Clone() const {
  return std::make_unique<TNotExpression>(FCondition->Clone());
}

TUnaryExpression::TUnaryExpression(std::unique_ptr<TProjection> AProjection) : FProjection(std::move(AProjection)) {
  Sys::Assert(FProjection != nullptr, "TUnaryExpression: the projection is null");
}

std::string TUnaryExpression::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                       TDBParams& Params) const {
  std::string Text = FProjection->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  Text += ' ';
  Text += Oper();
  return Text;
}

std::unique_ptr<TCustomCriterion> TNullExpression::Clone() const {
  return std::make_unique<TNullExpression>(FProjection->Clone());
}

std::unique_ptr<TCustomCriterion> TNotNullExpression::Clone() const {
  return std::make_unique<TNotNullExpression>(FProjection->Clone());
}

// TInExpression

TInExpression::TInExpression(std::unique_ptr<TSimpleProjection> AProjection, std::vector<Variant> AValues)
    : FProjection(std::move(AProjection)), FValues(std::move(AValues)) {
  Sys::Assert(FProjection != nullptr, "TInExpression: the projection is null");
}

std::string TInExpression::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                    TDBParams& Params) const {
  // "x in ()" is not SQL on most dialects; an empty list matches nothing.
  if (FValues.empty()) return "1 = 0";
  std::string Text = FProjection->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  Text += " in (";
  for (const Variant& Value : FValues) {
    if (&Value != &FValues.front()) Text += ',';
    Text += ':';
    // Each value gets its own parameter, converted by the projection's type; three values give "
    // in (:a,:b,:c)" with the generated names. The name is copied into the text before the next
    // value is appended, so the reference is not kept.
    Text += FProjection->CreateDBParam(Criteria, Value, Params, Generator, Solver).ParamName();
  }
  Text += ')';
  return Text;
}

std::unique_ptr<TCustomCriterion> TInExpression::Clone() const {
  return std::make_unique<TInExpression>(CloneAs(*FProjection), FValues);
}

// SQL criterions

namespace {

// Replaces the first "?" at or after Pos by ":<name>"; returns where scanning goes on. A
// text without a marker left is not changed.
std::size_t ReplaceMarker(std::string& Text, std::size_t Pos, const TDBParam& Param) {
  // For "a = ? or b = ?" the first marker is at 4. A reference of three characters makes the
  // function return 7, just behind it, so the next value takes the second marker and the inserted
  // reference is not scanned again.
  const std::size_t Marker = Text.find('?', Pos);
  if (Marker == std::string::npos) return Pos;
  const std::string Ref = ParamRef(Param);
  Text.replace(Marker, 1, Ref);
  return Marker + Ref.size();
}

}  // namespace

TSqlCriterion::TSqlCriterion(std::string ASQL, std::vector<TValue> AParamValues, std::vector<PTypeInfo> AParamTypes) {
  // Values and types are paired by index in BuildSql, so their numbers are checked before any
  // member is set.
  if (AParamValues.size() != AParamTypes.size()) throw EIncorrectValueTypePairsInSQLCondition();
  FSQL = std::move(ASQL);
  FParamValues = std::move(AParamValues);
  FParamTypes = std::move(AParamTypes);
}

std::string TSqlCriterion::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator&,
                                    TDBParams& Params) const {
  // Works on a copy, so the criterion can be built again with new parameter names. Markers are
  // replaced before the placeholders: a "?" in an expression that a placeholder brings in is then
  // not taken for a marker.
  std::string Text = FSQL;
  std::size_t Pos = 0;
  for (std::size_t I = 0; I < FParamTypes.size(); ++I)
    Pos = ReplaceMarker(Text, Pos, AppendTypedParam(Criteria, FParamTypes[I], FParamValues[I], Params));
  // The user's text keeps its own precedence among the conditions it is joined with.
  return "(" + ReplacePlaceholders(Text, Criteria, Solver) + ")";
}

std::unique_ptr<TCustomCriterion> TSqlCriterion::Clone() const {
  return std::make_unique<TSqlCriterion>(FSQL, FParamValues, FParamTypes);
}

TSqlDBCriterion::TSqlDBCriterion(std::string ASQL, Variant AParamValue, TFieldType AParamType)
    : FSQL(std::move(ASQL)), FParamValues{std::move(AParamValue)}, FParamTypes{AParamType} {}

std::string TSqlDBCriterion::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator&,
                                      TDBParams& Params) const {
  std::string Text = FSQL;
  std::size_t Pos = 0;
  // Here the caller states the database field type, so the value is appended without the
  // conversion that TSqlCriterion does through the mapping.
  for (std::size_t I = 0; I < FParamTypes.size(); ++I)
    Pos = ReplaceMarker(Text, Pos, AppendParam(Params, FParamTypes[I], FParamValues[I]));
  return "(" + ReplacePlaceholders(Text, Criteria, Solver) + ")";
}

std::unique_ptr<TCustomCriterion> TSqlDBCriterion::Clone() const {
  return std::make_unique<TSqlDBCriterion>(FSQL, FParamValues.front(), FParamTypes.front());
}

TSqlFunctionCriterion::TSqlFunctionCriterion(std::string AFunctionName,
                                             std::vector<std::unique_ptr<TSimpleProjection>> AArgs)
    : FFunctionName(std::move(AFunctionName)), FArgs(std::move(AArgs)) {
  for (const auto& Arg : FArgs) Sys::Assert(Arg != nullptr, "TSqlFunctionCriterion: an argument is null");
}

std::string TSqlFunctionCriterion::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                                            TDBParams& Params) const {
  // The result type is checked before the argument texts are built, so a function that is no
  // condition is refused before a parameter has been added to the list.
  const std::vector<PTypeInfo> Types = ArgTypes(FArgs, Criteria, Solver, Generator);
  if (GetFunction(Generator, FFunctionName)->GetResultType(Types) != Sys::TypeInfo<bool>())
    throw ESQLFunctionNotBoolean(FFunctionName);
  const std::vector<std::string> Texts = BuildArgs(FArgs, Criteria, Solver, Generator, Params);
  return GetFunction(Generator, FFunctionName)->GetSqlText(Texts);
}

TProjectionArray TSqlFunctionCriterion::GetUsedProjections() const {
  TProjectionArray Result;
  Result.reserve(FArgs.size());
  for (const auto& Arg : FArgs) Result.push_back(Arg.get());
  return Result;
}

std::unique_ptr<TCustomCriterion> TSqlFunctionCriterion::Clone() const {
  return std::make_unique<TSqlFunctionCriterion>(FFunctionName, CloneAll(FArgs));
}

// ---------------------------------------------------------------------------------------
// TOrder

TOrder::TOrder(std::unique_ptr<TProjection> AProjection, bool AAscending)
    : FProjection(std::move(AProjection)), FAscending(AAscending) {
  Sys::Assert(FProjection != nullptr, "TOrder: the projection is null");
}

// Keeps only the name; what it refers to is decided in BuildSql, when the projection of the query
// is known.
TOrder::TOrder(std::string AName, bool AAscending) : FAscending(AAscending), FName(std::move(AName)) {}

std::unique_ptr<TOrder> TOrder::Asc(std::string APropName) {
  return std::make_unique<TOrder>(std::move(APropName), true);
}
std::unique_ptr<TOrder> TOrder::Asc(std::unique_ptr<TProjection> AProjection) {
  return std::make_unique<TOrder>(std::move(AProjection), true);
}
std::unique_ptr<TOrder> TOrder::Desc(std::string APropName) {
  return std::make_unique<TOrder>(std::move(APropName), false);
}
std::unique_ptr<TOrder> TOrder::Desc(std::unique_ptr<TProjection> AProjection) {
  return std::make_unique<TOrder>(std::move(AProjection), false);
}

std::unique_ptr<TOrder> TOrder::Clone() const {
  // An order holds either a projection or a name, and FProjection tells which, so the matching
  // constructor must be used for the copy.
  if (FProjection) return std::make_unique<TOrder>(FProjection->Clone(), FAscending);
  return std::make_unique<TOrder>(FName, FAscending);
}

std::string TOrder::BuildSql(TCriteria& Criteria, ICriteriaSolver& Solver, ISQLGenerator& Generator,
                             TDBParams& Params) const {
  std::string Text;
  if (FProjection) {
    Text = FProjection->BuildSql(Criteria, Solver, Generator, false, -1, Params);
  } else {
    // A user alias of the query's projection wins over a property of the same name.
    if (const TProjection* RootProjection = Criteria.GetRoot().Projection()) {
      // Counts from 0 as GetSelectFromProjections does, so the alias found is the one written in
      // the select list: a projection aliased "total" in second place is sorted by "f1_". If the
      // alias covers several columns, the first one is used.
      TStringArray Aliases = RootProjection->GetSqlAliasesFromProjectionAlias(FName, 0);
      if (!Aliases.empty()) Text = std::move(Aliases.front());
    }
    // Reached when the query has no projection or none of its aliases matches; the name is then a
    // property of Criteria, with leading aliases allowed.
    if (Text.empty()) Text = TPropertyProjection(FName).BuildSql(Criteria, Solver, Generator, false, -1, Params);
  }
  Text += FAscending ? " Asc" : " Desc";
  return Text;
}

// ---------------------------------------------------------------------------------------
// TCriteriaResult

bool TCriteriaResult::HasProp(std::string_view PropName) const noexcept {
  return std::any_of(FProps.begin(), FProps.end(),
                     [&](const TCriteriaResultProp& P) { return Sys::SameText(P.Name(), PropName); });
}

const TCriteriaResultProp& TCriteriaResult::PropAt(std::int32_t Index) const {
  // The index is checked while it is still signed; after the cast below, a negative one would
  // become a huge position.
  if (Index < 0 || Index >= GetCount())
    throw Sys::EArgumentOutOfRangeException(Sys::Format("List index out of bounds (%d)", Index));
  return FProps[static_cast<std::size_t>(Index)];
}

const TCriteriaResultProp& TCriteriaResult::PropByName(std::string_view PropName) const {
  for (const TCriteriaResultProp& Prop : FProps)
    if (Sys::SameText(Prop.Name(), PropName)) return Prop;
  throw ECriteriaResultPropertyNotFound(PropName);
}

const std::string& TCriteriaResult::GetPropName(std::int32_t Index) const { return PropAt(Index).Name(); }

const Variant& TCriteriaResult::GetValue(std::int32_t Index) const { return PropAt(Index).Value(); }

void TCriteriaResult::SetValue(std::int32_t Index, Variant Value) {
  // PropAt is const so that readers can use it too. The cast is allowed because this method is not
  // const, so the property it reaches is not a constant object.
  const_cast<TCriteriaResultProp&>(PropAt(Index)).SetValue(std::move(Value));
}

const Variant& TCriteriaResult::GetPropValue(std::string_view PropName) const { return PropByName(PropName).Value(); }

void TCriteriaResult::SetPropValue(std::string_view PropName, Variant Value) {
  const_cast<TCriteriaResultProp&>(PropByName(PropName)).SetValue(std::move(Value));
}

// ---------------------------------------------------------------------------------------
// TCriteria

TCriteria::TCriteria(TClass AClass, TObjectManager* AManager) : FClass(AClass), FManager(AManager) {
  // The explorer used for each look-up and every query run come from the manager, so a criteria
  // cannot work without one. It is borrowed, not owned.
  Sys::Assert(AManager != nullptr, "TCriteria: the object manager is null");
}

TCriteria::~TCriteria() {
  // Children first: they hold back references to this node.
  FSubCriteriaList.clear();
  FCriteria.clear();
  FOrderItems.clear();
  FProjection.reset();
}

TCriteria& TCriteria::Add(std::unique_ptr<TCustomCriterion> AExpression) {
  Sys::Assert(AExpression != nullptr, "TCriteria::Add: the criterion is null");
  FCriteria.push_back(std::move(AExpression));
  return *this;
}

TCriteria& TCriteria::SetProjections(std::unique_ptr<TProjection> AProjection) {
  // The projection belongs to the query as a whole, so it is stored at the root even when set from
  // a sub-criteria. The return value is still this node, so a chain goes on where it was. A second
  // call replaces the first projection.
  GetRoot().FProjection = std::move(AProjection);
  return *this;
}

TSubCriteria& TCriteria::SubCriteria(std::string_view AAssociationPath, TFetchMode AFetchMode) {
  // Returns the new node, so the calls chained after it apply to the association; CreateAlias
  // makes the same node but returns the current one and reaches the other through its alias.
  return TSubCriteria::Create(*this, AAssociationPath, {}, AFetchMode);
}

TCriteria& TCriteria::CreateAlias(std::string_view AAssociationPath, std::string_view AAlias, TFetchMode AFetchMode) {
  TSubCriteria::Create(*this, AAssociationPath, AAlias, AFetchMode);
  return *this;
}

TCriteria& TCriteria::AddOrder(std::unique_ptr<TOrder> AOrder) {
  Sys::Assert(AOrder != nullptr, "TCriteria::AddOrder: the order is null");
  FOrderItems.push_back(std::move(AOrder));
  return *this;
}

TCriteria& TCriteria::OrderBy(std::string APropName, bool AAscending) {
  return AddOrder(std::make_unique<TOrder>(std::move(APropName), AAscending));
}

TCriteria& TCriteria::OrderBy(std::unique_ptr<TProjection> AProjection, bool AAscending) {
  return AddOrder(std::make_unique<TOrder>(std::move(AProjection), AAscending));
}

TCriteria& TCriteria::Take(std::int32_t AMaxRows) {
  // Paging and the flags below apply to the whole select, so they are kept at the root, whichever
  // node they are set on.
  GetRoot().FMaxRows = AMaxRows;
  return *this;
}

TCriteria& TCriteria::Skip(std::int32_t AFirstRow) {
  GetRoot().FFirstRow = AFirstRow;
  return *this;
}

TCriteria& TCriteria::Refreshing() {
  GetRoot().FDoRefresh = true;
  return *this;
}

TCriteria& TCriteria::RemovingDuplicatedEntities() {
  GetRoot().FRemoveDuplicatedEntities = true;
  return *this;
}

TClass TCriteria::ResultClass() {
  if (!HasProjection()) return FClass;
  // The result class must be registered before its type information is used as a class; the call
  // costs little when repeated.
  RegisterCriteriaTypes();
  return static_cast<TClass>(Sys::TypeInfo<TCriteriaResult>());
}

void RegisterCriteriaTypes() {
  // Criterias may be opened on several threads; call_once registers the classes a single time and
  // makes other callers wait until that is done.
  static std::once_flag Once;
  std::call_once(Once, [] {
    Sys::RegisterClass<TCriteriaResult>("Corvane.Criteria.Base.TCriteriaResult");
    Sys::RegisterClass<TCriteria>("Corvane.Criteria.Base.TCriteria");
  });
}

std::shared_ptr<ICriteriaCursor> TCriteria::Open() {
  TCriteria& RootNode = GetRoot();
  // The cursor is opened on the root whatever node the chain ended on, and the root's flag tells
  // the manager about destroying the criteria. OpenAndKeep passes false regardless of the flag,
  // for a criteria that is to be used again.
  return FManager->Open(RootNode, RootNode.FAutoDestroy);
}

std::shared_ptr<ICriteriaCursor> TCriteria::OpenAndKeep() { return FManager->Open(GetRoot(), false); }

void TCriteria::FillList(std::vector<TObject*>& List) { FManager->List(GetRoot(), List); }

std::vector<TObject*> TCriteria::FillEntities() {
  // Entities belong to the object manager, while projection rows are new objects that the caller
  // must free. Mixing them in a list of plain pointers would lose that difference, so rows go
  // through FillRows.
  Sys::Assert(!HasProjection(), "TCriteria::FillEntities: a criteria with a projection lists values, not entities");
  std::vector<TObject*> Objects;
  FillList(Objects);
  return Objects;
}

// Turns the plain pointers of the manager's list into owned rows. The query must have a
// projection, as the cast below relies on the objects being TCriteriaResult.
std::vector<std::unique_ptr<TCriteriaResult>> TCriteria::FillRows() {
  if (!HasProjection()) throw ECriteriaNotProjection();
  std::vector<TObject*> Objects;
  std::vector<std::unique_ptr<TCriteriaResult>> Rows;
  try {
    FillList(Objects);
    // Reserving inside the try block means that the loop below needs no further memory: nothing
    // can throw there while some rows are owned by Rows and others still by plain pointers.
    Rows.reserve(Objects.size());
  } catch (...) {
    // No row has an owner yet at this point, so the ones already listed are deleted here before
    // the exception goes on.
    for (TObject* Object : Objects) delete Object;
    throw;
  }
  for (TObject* Object : Objects) Rows.emplace_back(static_cast<TCriteriaResult*>(Object));
  return Rows;
}

std::vector<std::unique_ptr<TCriteriaResult>> TCriteria::ListValues() { return FillRows(); }

std::unique_ptr<TCriteriaResult> TCriteria::UniqueValue() {
  std::vector<std::unique_ptr<TCriteriaResult>> Rows = FillRows();
  // No result is a normal outcome and gives null; more than one is an error, and the surplus rows
  // are freed with the vector when the exception leaves.
  if (Rows.empty()) return nullptr;
  // Rows are distinct objects: a second row is a second result.
  if (Rows.size() > 1) RaiseResultsNotUnique(Rows.size());
  return std::move(Rows.front());
}

// Starts at the root, so a call on a sub-criteria copies the whole query and returns the copy of
// the root, not of that node.
std::unique_ptr<TCriteria> TCriteria::Clone() const { return GetRoot().InternalClone(); }

std::unique_ptr<TCriteria> TCriteria::InternalClone() const {
  auto Copy = std::make_unique<TCriteria>(FClass, FManager);
  Copy->Assign(*this);
  return Copy;
}

// Copies settings, orders, conditions and children into this node. The lists are appended to, not
// replaced, so the target is expected to be new, as InternalClone makes it. The manager is shared
// with the source.
void TCriteria::Assign(const TCriteria& ACriteria) {
  TCriteria& RootNode = GetRoot();
  const TCriteria& SourceRoot = ACriteria.GetRoot();
  // The root's settings are written again for each child that Assign descends into; the roots are
  // the same at each level, so the values do not change.
  RootNode.FMaxRows = SourceRoot.FMaxRows;
  RootNode.FFirstRow = SourceRoot.FFirstRow;
  FRemoveDuplicatedEntities = ACriteria.FRemoveDuplicatedEntities;
  FStartDepth = ACriteria.FStartDepth;
  RootNode.FAutoDestroy = SourceRoot.FAutoDestroy;
  RootNode.FDoRefresh = SourceRoot.FDoRefresh;
  for (const auto& Order : ACriteria.FOrderItems) FOrderItems.push_back(Order->Clone());
  for (const auto& Criterion : ACriteria.FCriteria) FCriteria.push_back(Criterion->Clone());
  if (ACriteria.FProjection) FProjection = ACriteria.FProjection->Clone();
  // The stored path was already freed of aliases when the source node was made, so Create attaches
  // the copy directly to this node. The association is not copied but looked up again when first
  // needed.
  for (const auto& Child : ACriteria.FSubCriteriaList)
    TSubCriteria::Create(*this, Child->Path(), Child->Alias(), Child->GetFetchMode()).Assign(*Child);
}

// Follows the aliases in front of a name. For "c.o.Total" the node aliased c is found, the name
// shrinks to "o.Total", then o is searched below c and "Total" is left. Both arguments are
// changed; a name without a dot leaves them as they are.
void TCriteria::TranslateAliasedProperty(TCriteria*& Criteria, std::string& Name) {
  for (std::size_t Dot = Name.find('.'); Dot != std::string::npos; Dot = Name.find('.')) {
    // A view into Name, so it must be used before the erase below changes the text.
    const std::string_view Alias(Name.data(), Dot);
    TSubCriteria* Found = Criteria->FindByAlias(Alias);
    if (Found == nullptr) throw EAliasNotFound(Alias);
    Criteria = Found;
    Name.erase(0, Dot + 1);
  }
}

TSubCriteria* TCriteria::FindByAlias(std::string_view AAlias) const noexcept {
  // Direct children are tried before anything deeper, so the nearest alias wins when the same one
  // is used on two levels. Among deeper matches the first child's branch comes first.
  for (const auto& Child : FSubCriteriaList)
    if (Sys::SameText(Child->Alias(), AAlias)) return Child.get();
  for (const auto& Child : FSubCriteriaList)
    if (TSubCriteria* Found = Child->FindByAlias(AAlias)) return Found;
  return nullptr;
}

TSubCriteria* TCriteria::FindByAssociation(const TAssociation* Association) const {
  // Looks only at direct children, since an association belongs to the class of this node.
  // Comparing pointers works because each child resolves its association through the explorer;
  // that look-up may run here for the first time.
  for (const auto& Child : FSubCriteriaList)
    if (Child->GetAssociation() == Association) return Child.get();
  return nullptr;
}

// TSubCriteria

TSubCriteria::TSubCriteria(TCriteria& AParent, std::string APath, std::string AAlias, TFetchMode AFetchMode)
    : TCriteria(nullptr, AParent.FManager),
      FParent(&AParent),
      FPath(std::move(APath)),
      FAlias(std::move(AAlias)),
      FFetchMode(AFetchMode) {}

TSubCriteria& TSubCriteria::Create(TCriteria& AParent, std::string_view APath, std::string_view AAlias,
                                   TFetchMode AFetchMode) {
  TCriteria* Parent = &AParent;
  std::string Path(APath);
  // The path may begin with aliases, so the node is attached to the sub-criteria they lead to and
  // not always to AParent. With alias c, the path "c.Country" makes a child of c with the path
  // "Country".
  TranslateAliasedProperty(Parent, Path);
  std::unique_ptr<TSubCriteria> Node(new TSubCriteria(*Parent, std::move(Path), std::string(AAlias), AFetchMode));
  // The parent owns the node and the caller gets a reference, which stays valid as long as the
  // parent keeps the node, because the list holds pointers and its growth does not move the node.
  Parent->FSubCriteriaList.push_back(std::move(Node));
  return *Parent->FSubCriteriaList.back();
}

// Finds the association on first use and sets the class of this node to its target. Until then the
// class is null, so code must go through GetClass or GetAssociation. Asking the parent for its
// class resolves the nodes above first.
void TSubCriteria::UpdateAssociation() {
  if (FAssociation != nullptr) return;
  const TAssociation* Association = ExplorerOf(*this).GetAssociationByPropertyName(FParent->GetClass(), FPath);
  FAssociation = Association;
  ChangeClass(Association->TargetClass());
}

const TAssociation* TSubCriteria::GetAssociation() {
  UpdateAssociation();
  return FAssociation;
}

TClass TSubCriteria::GetClass() {
  UpdateAssociation();
  return FClass;
}

std::string TSubCriteria::GetFullPath() {
  // Built from the root downwards, one ".Member" per level, so two nodes for the same association
  // under different parents get different paths. The mapped member name is used, not the path as
  // the user typed it.
  std::string Path = FParent->GetFullPath();
  Path += '.';
  Path += GetAssociation()->MemberName();
  return Path;
}

// ---------------------------------------------------------------------------------------
// TCriteriaBuilder

TCriteriaBuilder::TCriteriaBuilder(std::shared_ptr<ICriteriaSolver> ASolver, std::shared_ptr<ISQLGenerator> AGenerator,
                                   TDBParams& AParams)
    : FSQLGenerator(std::move(AGenerator)), FSolver(std::move(ASolver)), FParams(AParams) {
  Sys::Assert(FSQLGenerator && FSolver, "TCriteriaBuilder: the SQL generator or the solver is null");
}

std::string TCriteriaBuilder::GetSelectFromProjections(TCriteria& ACriteria) {
  if (!ACriteria.HasProjection()) return {};
  // Index 0 makes the columns "f0_", "f1_" and so on; the order clause looks up aliases from the
  // same start. Parameters go to the list shared by all the clauses, so the order of calls to
  // these methods is the order of the parameters.
  return ACriteria.Projection()->BuildSql(ACriteria, *FSolver, *FSQLGenerator, true, 0, FParams);
}

std::string TCriteriaBuilder::GetGroupByStatement(TCriteria& ACriteria) {
  const TProjection* Projection = ACriteria.Projection();
  // BuildGroupSql throws for projections that are not groups, so IsGroup has to be tested first.
  // An empty text means that there is no group clause.
  if (Projection == nullptr || !Projection->IsGroup()) return {};
  return Projection->BuildGroupSql(ACriteria, *FSolver, *FSQLGenerator, FParams);
}

std::string TCriteriaBuilder::GetWhereStatement(TCriteria& ACriteria) {
  return GetConditionalStatement(ACriteria, false);
}

std::string TCriteriaBuilder::GetHavingStatement(TCriteria& ACriteria) {
  return GetConditionalStatement(ACriteria, true);
}

// Serves both clauses: each condition passes the test for exactly one value of Having, so the
// where and having texts together hold each condition once.
std::string TCriteriaBuilder::GetConditionalStatement(TCriteria& ACriteria, bool Having) {
  TStringArray Expressions;
  AppendExpressions(ACriteria, Expressions, Having);
  std::string Text;
  for (const std::string& Expression : Expressions) {
    if (&Expression != &Expressions.front()) Text += " AND  ";
    Text += Expression;
  }
  return Text;
}

void TCriteriaBuilder::AppendExpressions(TCriteria& ACriteria, TStringArray& Expressions, bool Having) {
  // Conditions are built with the node they were added to, so their property names are resolved
  // there. The test comes before BuildSql because building adds parameters; building a condition
  // that belongs to the other clause would leave unused ones behind.
  for (const auto& Criterion : ACriteria.Criteria())
    if (MustBeInHavingClause(*Criterion) == Having)
      Expressions.push_back(Criterion->BuildSql(ACriteria, *FSolver, *FSQLGenerator, FParams));
  // Conditions of sub-criteria join the same list and are combined with AND, after those of their
  // parent.
  for (const auto& Child : ACriteria.SubCriteriaList()) AppendExpressions(*Child, Expressions, Having);
}

bool TCriteriaBuilder::MustBeInHavingClause(const TCustomCriterion& Criterion) {
  // Where is evaluated before rows are grouped, so a condition that uses an aggregate cannot stand
  // there. Grouped projections are sent to the having clause too, and a condition that reports no
  // such projection stays in the where clause.
  const TProjectionArray Used = Criterion.GetUsedProjections();
  return std::any_of(Used.begin(), Used.end(), [](const TProjection* P) { return P->IsGroup() || P->IsAggregate(); });
}

std::string TCriteriaBuilder::GetOrderByStatement(TCriteria& ACriteria) {
  std::string Text;
  for (const auto& Order : ACriteria.OrderItems()) {
    if (&Order != &ACriteria.OrderItems().front()) Text += ",  ";
    // The items keep the order in which they were added, which decides their rank in sorting. Each
    // is built against this node, so its name may be a property, an aliased path or a user alias
    // of the projection.
    Text += Order->BuildSql(ACriteria, *FSolver, *FSQLGenerator, FParams);
  }
  return Text;
}

}  // namespace Corvane
