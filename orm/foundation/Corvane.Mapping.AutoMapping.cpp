// Automatic mapping by naming conventions.
#include "orm/foundation/Corvane.Mapping.AutoMapping.h"

#include "orm/core/Corvane.Id.Generators.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

// FieldNameToSql turns this name into "ID", the same text as KeyColumnName, which is how the id's
// column is recognised later.
constexpr std::string_view IdMemberName = "FID";
constexpr std::string_view KeyColumnName = "ID";
constexpr std::string_view SequencePrefix = "SEQ_";
constexpr std::string_view Separator = "_";

std::vector<const TColumn*> KeyColumnsOf(TMappingExplorer& Explorer, Sys::TClass Clazz) {
  std::vector<const TColumn*> Keys = Explorer.GetPrimaryJoinColumns(Clazz);
  // Primary join columns win where the class has them; the id columns serve only when there are
  // none. The result can hold several columns for a composite key, or none.
  if (Keys.empty()) Keys = Explorer.GetIdColumns(Clazz);
  return Keys;
}

// One clone of Template per key column, named Prefix + "_" + key name, pointing at the key.
std::vector<std::unique_ptr<TColumn>> JoinColumnsFor(const TColumn& Template, std::string_view Prefix,
                                                     const std::vector<const TColumn*>& Keys) {
  // With prefix "CUSTOMER" and a key named "ID" the column becomes "CUSTOMER_ID". Two keys give
  // two columns, and no keys give an empty result.
  std::vector<std::unique_ptr<TColumn>> Result;
  for (const TColumn* Key : Keys) {
    auto C = Template.Clone();
    C->SetName(std::string(Prefix) + std::string(Separator) + Key->Name());
    C->SetReferencedColumn(Key);
    C->SetGeneratedForeignKey(true);
    // A foreign key must be able to hold the key's values, so its type comes from the key and not
    // from the member, whose own type is a class.
    C->CopyTypeFrom(*Key);
    Result.push_back(std::move(C));
  }
  return Result;
}

}  // namespace

// A separator goes in where a character up to 'Z' follows one from 'a' upwards. OrderItem becomes
// ORDER_ITEM and Line2 becomes LINE_2, because digits sort below 'Z'; XMLData becomes XMLDATA, as
// no lower-case letter comes before its D.
std::string TAutomapping::CamelCaseToSqlName(std::string_view Name) {
  std::string Result;
  Result.reserve(Name.size() + 4);
  for (std::size_t I = 0; I < Name.size(); ++I) {
    // Byte codes compare like the character codes of ASCII names; non-ASCII bytes count as
    // "above a", like the characters they encode.
    if (I > 0 && static_cast<unsigned char>(Name[I]) <= 'Z' && static_cast<unsigned char>(Name[I - 1]) >= 'a')
      Result += Separator;
    Result += Name[I];
  }
  return Sys::UpperCase(Result);
}

std::string TAutomapping::ClassNameToSql(std::string_view Name) {
  // TOrderItem gives ORDER_ITEM. Emptiness is tested first because front() needs at least one
  // character.
  if (!Name.empty() && Name.front() == 'T') Name.remove_prefix(1);
  return CamelCaseToSqlName(Name);
}

std::string TAutomapping::FieldNameToSql(std::string_view Name) {
  if (!Name.empty() && Name.front() == 'F') Name.remove_prefix(1);
  return CamelCaseToSqlName(Name);
}

bool TAutomapping::IsValidMember(const Sys::TRttiMember& Member) const {
  if (dynamic_cast<const Sys::TRttiField*>(&Member) == nullptr) return false;  // properties never automap
  // Tested on the real type, so a container inside a wrapper is refused as well.
  if (Explorer().IsDynamicContainer(RealTypeOf(MemberTypeOf(Member)))) return false;
  return !Explorer().IsTransient(Member);
}

std::unique_ptr<TMetaTable> TAutomapping::AutoGetTable(Sys::TClass Clazz) {
  auto Table = std::make_unique<TMetaTable>();
  Table->Name = ClassNameToSql(Clazz->Name());
  return Table;
}

std::unique_ptr<TMetaId> TAutomapping::AutoGetId(Sys::TClass Clazz) {
  // Without such a member the class gets no automatic id, and the caller receives nullptr.
  const Sys::TRttiMember* Member = FindMember(Clazz, IdMemberName);
  if (Member == nullptr) return nullptr;
  auto Id = std::make_unique<TMetaId>();
  Id->Columns = Explorer().GetColumnsFromMember(*Member);
  Id->IdMembers.push_back(Explorer().GetOptimization(*Member));
  // Stays in force unless there is exactly one column: a composite id has to come from the
  // application. A single GUID column gets the GUID generator, and a single column of another type
  // an identity or sequence.
  Id->GeneratorClass = TNoneGenerator::ClassType();
  if (Id->Columns.size() == 1)
    Id->GeneratorClass = Id->Columns[0]->FieldType() == Sys::ftGuid ? TSmartGuidGenerator::ClassType()
                                                                    : TIdentityOrSequenceGenerator::ClassType();
  return Id;
}

std::vector<std::unique_ptr<TColumn>> TAutomapping::AutoGetColumnsFromMember(const Sys::TRttiMember& Member) {
  if (!IsValidMember(Member)) return {};
  const Sys::TRttiType* Declared = MemberTypeOf(Member);
  const Sys::TRttiType* Real = &MappedRealType(Member);
  const auto Owner = static_cast<Sys::TClass>(Member.Parent());

  // Holds what the resulting columns have in common; each branch below finishes it and returns
  // clones, never the template itself.
  TColumn Template;
  Template.SetDeclaringClass(Owner);
  Template.SetOptimization(*Explorer().GetOptimization(Member));
  Template.SetName(FieldNameToSql(Member.Name()));

  if (!Real->IsInstance()) {
    TColumnProps Props;
    // The declared type is asked, since the real type no longer shows whether the member was
    // nullable.
    if (!IsNullableType(Declared)) Props.Include(TColumnProp::Required);
    if (Template.Name() == KeyColumnName) Props.Include(TColumnProp::Unique).Include(TColumnProp::NoUpdate);
    Template.SetProperties(Props);
    Explorer().ResolveColumnType(Template, Real);
    const Sys::TFieldType T = Template.FieldType();
    // The field type is known only after ResolveColumnType, so Required is set first and taken
    // back here for blobs and wide texts, even when the member is not nullable.
    if (T == Sys::ftBlob || T == Sys::ftWideString || T == Sys::ftWideMemo) Template.SetRequired(false);
    std::vector<std::unique_ptr<TColumn>> Result;
    Result.push_back(Template.Clone());
    return Result;
  }

  // Must come before the single-object case, because a list is a class too and would be taken for
  // the target entity.
  if (Explorer().IsObjectList(Real)) {
    // The column lives in the element class's table and points back at the list's owner.
    const Sys::TClass Element = ListElementClass(Real);
    Template.SetIsDetailTable(true);
    Template.SetForeignClass(Owner);
    Template.SetDetailClass(Element);
    // For a list FItems in TOrder with key "ID" the name is "ITEMS_ORDER_ID": member, owner class,
    // then key.
    return JoinColumnsFor(Template, Template.Name() + std::string(Separator) + ClassNameToSql(Owner->Name()),
                          KeyColumnsOf(Explorer(), Owner));
  }

  const auto Target = static_cast<Sys::TClass>(Real);
  Template.SetForeignClass(Target);
  // The keys are the target's here, so FCustomer gives "CUSTOMER_ID" in the owner's table.
  return JoinColumnsFor(Template, Template.Name(), KeyColumnsOf(Explorer(), Target));
}

std::unique_ptr<TAssociation> TAutomapping::AutoGetAssociationByMember(const Sys::TRttiMember& Member) {
  if (!IsValidMember(Member)) return nullptr;
  const Sys::TRttiType* Declared = MemberTypeOf(Member);
  const Sys::TRttiType* Real = &MappedRealType(Member);
  // Members of plain value types are columns only and make no association.
  if (!Real->IsInstance()) return nullptr;
  const bool ManyValued = Explorer().IsObjectList(Real);
  const Sys::TClass Target = ManyValued ? ListElementClass(Real) : static_cast<Sys::TClass>(Real);
  if (Target == nullptr) return nullptr;
  std::vector<const TColumn*> Columns = Explorer().GetColumnsFromMember(Member);
  // An association needs columns to join on, so a member without them is left unmapped.
  if (Columns.empty()) return nullptr;

  const TGlobalConfigs& Config = TGlobalConfigs::GetInstance();
  auto A = std::make_unique<TAssociation>();
  A->SetMemberName(Member.Name());
  A->SetTargetClass(Target);
  A->SetOptimization(*Explorer().GetOptimization(Member));
  A->SetKind(ManyValued ? TAssociationKind::ManyValued : TAssociationKind::SingleValued);
  A->SetCascade(ManyValued ? Config.AutoMappingDefaultCascadeManyValued() : Config.AutoMappingDefaultCascade());
  // Laziness follows from the declared type: only a member declared as a proxy can wait for its
  // content, and the real type has lost that fact.
  A->SetLazy(IsProxyType(Declared));
  A->SetRequired(false);
  A->SetJoinColumns(std::move(Columns));
  return A;
}

std::unique_ptr<TEnumeration> TAutomapping::AutoGetEnumeration(const Sys::TRttiType& RttiType) {
  return std::make_unique<TEnumeration>(RttiType.AsEnumeration(), TEnumMappingType::String);
}

std::unique_ptr<TSequence> TAutomapping::AutoGetSequence(Sys::TClass Clazz) {
  auto S = std::make_unique<TSequence>();
  // The name comes from the class, so TOrderItem gets "SEQ_ORDER_ITEM".
  S->SequenceName = std::string(SequencePrefix) + ClassNameToSql(Clazz->Name());
  S->InitialValue = 1;
  S->Increment = 1;
  return S;
}

}  // namespace Corvane
