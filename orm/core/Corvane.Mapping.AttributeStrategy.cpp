// Reading the mapping attributes.
#include "orm/core/Corvane.Mapping.AttributeStrategy.h"

#include "orm/core/Corvane.Id.Generators.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/foundation/Corvane.Mapping.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

// Turns the attributes attached to classes and members into columns, associations, ids and tables.
// Results are new objects owned by the caller, and a missing attribute gives null or an empty
// result, which leaves the explorer free to try naming conventions. Control runs both ways: the
// explorer calls a Load method, and that method asks the explorer for the columns of other
// members, which can start another load. Join columns take their type and referenced column from
// the key columns they point at, so those keys are fetched before the join columns are made.
template <class A>
std::vector<const A*> AttributesOf(const Sys::TRttiObject& Target) {
  std::vector<const A*> Result;
  // The cast also accepts classes derived from A. Matches keep the order of GetAttributes, and
  // JoinColumnsOf relies on that order when it pairs attributes with keys by position.
  for (const auto& Attr : Target.GetAttributes())
    if (const auto* Found = dynamic_cast<const A*>(Attr.get())) Result.push_back(Found);
  return Result;
}

// "A, B ,C" -> {"A", "B", "C"}; empty items are dropped.
std::vector<std::string> SplitNames(std::string_view Text) {
  std::vector<std::string> Result;
  std::size_t Start = 0;
  // The test is <= so that an empty text or a trailing comma still ends cleanly. For "A,B" (size
  // 3) the first item ends at 1 and Start becomes 2; the second ends at 3 and Start becomes 4,
  // which stops the loop.
  while (Start <= Text.size()) {
    std::size_t End = Text.find(',', Start);
    if (End == std::string_view::npos) End = Text.size();
    const std::string_view Item = Sys::Trim(Text.substr(Start, End - Start));
    if (!Item.empty()) Result.emplace_back(Item);
    Start = End + 1;
  }
  return Result;
}

// The cast is unchecked: the member's parent must be a class type.
Sys::TClass DeclaringClassOf(const Sys::TRttiMember& Member) { return static_cast<Sys::TClass>(Member.Parent()); }

// A class with primary join columns has its own copy of the key in its own table, so references to
// it use those columns. Otherwise the id columns serve, which GetId may find on a mapped ancestor.
std::vector<const TColumn*> KeyColumnsOf(TMappingExplorer& Explorer, Sys::TClass Clazz) {
  std::vector<const TColumn*> Keys = Explorer.GetPrimaryJoinColumns(Clazz);
  if (Keys.empty()) Keys = Explorer.GetIdColumns(Clazz);
  return Keys;
}

// The join columns of one member (or class, for primary join columns): each attribute
// points at the key column it names, or at the key in its position.
template <class A, class ETooMany>
std::vector<std::unique_ptr<TColumn>> JoinColumnsOf(const std::vector<const A*>& Attrs, const TColumn& Template,
                                                    const std::vector<const TColumn*>& Keys, Sys::TClass KeyClass,
                                                    const ETooMany& RaiseTooMany) {
  // This must come before the loop, which indexes Keys by attribute position. RaiseTooMany has to
  // throw, as both callers' lambdas do; if it returned, Keys[I] would run past the end. Fewer
  // attributes than keys are accepted.
  if (Attrs.size() > Keys.size()) RaiseTooMany();
  std::vector<std::unique_ptr<TColumn>> Result;
  for (std::size_t I = 0; I < Attrs.size(); ++I) {
    const TColumn* Key = Keys[I];
    // A referenced name overrides the position. With keys ORDER_ID and LINE_NO, two attributes
    // naming LINE_NO and then ORDER_ID are paired by name, while two unnamed ones are paired in
    // key order.
    if (!Attrs[I]->ReferencedColumnName().empty()) {
      Key = nullptr;
      for (const TColumn* K : Keys)
        if (Sys::SameText(K->Name(), Attrs[I]->ReferencedColumnName())) Key = K;
      if (Key == nullptr) throw EInvalidReferencedColumnName(Attrs[I]->ReferencedColumnName(), KeyClass->Name());
    }
    auto C = Template.Clone();
    C->SetName(Attrs[I]->Name());
    C->SetProperties(Attrs[I]->Properties());
    C->SetReferencedColumn(Key);
    // The foreign key column takes its type from the key, so that both sides of the join agree;
    // the attribute itself carries no type.
    C->CopyTypeFrom(*Key);
    Result.push_back(std::move(C));
  }
  return Result;
}

}  // namespace

bool TAttributeStrategy::HasAutomapping(const Sys::TRttiType& RttiType) { return RttiType.HasAttribute<Automapping>(); }

bool TAttributeStrategy::HasTransient(const Sys::TRttiMember& Member) { return Member.HasAttribute<Transient>(); }

// Handles three shapes of member: a plain column, a reference to one entity, and a list whose
// columns lie in the element's table. A member with none of the attributes gives an empty result,
// after which the explorer tries conventions if the class is automapped.
std::vector<std::unique_ptr<TColumn>> TAttributeStrategy::LoadColumnsFromMember(const Sys::TRttiMember& Member) {
  const auto* ColumnAttr = Member.GetAttribute<Column>();
  const auto Joins = AttributesOf<JoinColumn>(Member);
  const auto ForeignJoins = AttributesOf<ForeignJoinColumn>(Member);
  const Sys::TClass Owner = DeclaringClassOf(Member);
  // Each test counts as 0 or 1, so the sum is the number of attribute kinds in use. Several
  // JoinColumn attributes still count as one kind; a Column beside a JoinColumn gives 2 and
  // throws.
  if ((ColumnAttr != nullptr) + !Joins.empty() + !ForeignJoins.empty() > 1)
    throw EMultipleColumnsFoundForAttribute(Owner->Name(), Member.Name());

  // Holds what all columns of this member have in common. Each resulting column is a clone of it,
  // so whatever is set here has to be set before the cloning.
  TColumn Template;
  Template.SetDeclaringClass(Owner);
  Template.SetOptimization(*FExplorer.GetOptimization(Member));
  const Sys::TRttiType* Real = Template.Optimization()->GetRealType();
  auto TooMany = [&] { throw ETooManyJoinColumns(Owner->Name(), Member.Name()); };

  if (ColumnAttr != nullptr) {
    Template.SetName(ColumnAttr->Name());
    Template.SetProperties(ColumnAttr->Properties());
    // This sets the defaults for type, length, precision and scale, so it has to run before the
    // attribute's own values are applied. A Length of 0 in the attribute keeps the default, while
    // 60 replaces it.
    FExplorer.ResolveColumnType(Template, &MappedRealType(Member));
    if (ColumnAttr->Length() > 0) Template.SetLength(ColumnAttr->Length());
    if (ColumnAttr->Precision() > 0) Template.SetPrecision(ColumnAttr->Precision());
    if (ColumnAttr->Scale() > 0) Template.SetScale(ColumnAttr->Scale());
    std::vector<std::unique_ptr<TColumn>> Result;
    Result.push_back(Template.Clone());
    return Result;
  }
  if (!Joins.empty()) {
    const auto Target = Template.Optimization()->GetMemberClass();
    // A join column needs a class to point at; a member whose type is not a class has none.
    if (Target == nullptr) throw EInvalidAssociation(Owner->Name(), Member.Name());
    Template.SetForeignClass(Target);
    return JoinColumnsOf(Joins, Template, KeyColumnsOf(FExplorer, Target), Target, TooMany);
  }
  const auto* Many = Member.GetAttribute<ManyValuedAssociation>();
  // Without foreign join columns, a list can still get its columns through MappedBy. If that is
  // empty too, there is nothing to load here.
  if (ForeignJoins.empty() && (Many == nullptr || Many->MappedBy().empty())) return {};

  // A list: the columns lie in the element class's table and point back at the owner.
  const Sys::TClass Element = ListElementClass(Real);
  if (Element == nullptr) throw EInvalidAssociation(Owner->Name(), Member.Name());
  Template.SetIsDetailTable(true);
  // The direction is reversed compared with a single reference: the foreign key in the element's
  // table refers to the owner of the list.
  Template.SetForeignClass(Owner);
  Template.SetDetailClass(Element);
  if (!ForeignJoins.empty())
    return JoinColumnsOf(ForeignJoins, Template, KeyColumnsOf(FExplorer, Owner), Owner, TooMany);

  // MappedBy names the member of the element class that refers back to the owner, such as an order
  // line's reference to its order.
  const Sys::TRttiMember* Back = FindMember(Element, Many->MappedBy());
  if (Back == nullptr) throw EInvalidMappedByReference(Owner, Member.Name());
  std::vector<std::unique_ptr<TColumn>> Result;
  // The list uses the same database columns as the back reference. Name, properties, referenced
  // key and type are taken over, while the clone keeps the list's own member, owner and detail
  // settings.
  for (const TColumn* Shared : FExplorer.GetColumnsFromMember(*Back)) {
    auto C = Template.Clone();
    C->SetName(Shared->Name());
    C->SetProperties(Shared->Properties());
    C->SetReferencedColumn(Shared->ReferencedColumn());
    C->CopyTypeFrom(*Shared);
    Result.push_back(std::move(C));
  }
  return Result;
}

// If a member has both attributes, ManyValuedAssociation decides the target, kind, cascade and
// fetch type.
std::unique_ptr<TAssociation> TAttributeStrategy::LoadAssociationByMember(const Sys::TRttiMember& Member) {
  const auto* Single = Member.GetAttribute<Association>();
  const auto* Many = Member.GetAttribute<ManyValuedAssociation>();
  if (Single == nullptr && Many == nullptr) return nullptr;
  const Sys::TClass Owner = DeclaringClassOf(Member);
  auto Opt = FExplorer.GetOptimization(Member);
  const Sys::TClass Target = Many != nullptr ? Opt->GetSurroundedClass() : Opt->GetMemberClass();
  if (Target == nullptr) throw EInvalidAssociation(Owner->Name(), Member.Name());

  auto A = std::make_unique<TAssociation>();
  A->SetMemberName(Member.Name());
  A->SetTargetClass(Target);
  A->SetOptimization(*Opt);
  A->SetKind(Many != nullptr ? TAssociationKind::ManyValued : TAssociationKind::SingleValued);
  A->SetCascade(Many != nullptr ? Many->Cascade() : Single->Cascade());
  // Lazy fetching needs a proxy member to hold the pending load. A member that asks for Lazy but
  // is no proxy is marked as not lazy.
  A->SetLazy((Many != nullptr ? Many->Fetch() : Single->Fetch()) == TFetchType::Lazy && Opt->GetIsProxy());
  A->SetRequired(Single != nullptr && Single->Required());
  if (Many != nullptr) A->SetMappedBy(Many->MappedBy());
  A->SetForeignKeyName(LoadForeignKeyName(Member));
  // The columns come from the explorer and not from LoadColumnsFromMember directly, so they are
  // the cached ones and include columns found by convention.
  A->SetJoinColumns(FExplorer.GetColumnsFromMember(Member));
  // An association without columns could not be joined, so it is refused here instead of being
  // returned half filled.
  if (A->JoinColumns().empty()) throw EColumnNotFoundForAttribute(Owner->Name(), Member.Name());
  return A;
}

std::string TAttributeStrategy::LoadDescription(const Sys::TRttiObject& Member) {
  const auto* D = Member.GetAttribute<Description>();
  return D != nullptr ? D->Text() : std::string();
}

std::unique_ptr<TColumn> TAttributeStrategy::LoadDiscriminatorColumn(const Sys::TRttiType& RttiType) {
  const auto* D = RttiType.GetAttribute<DiscriminatorColumn>();
  if (D == nullptr) return nullptr;
  auto C = std::make_unique<TColumn>();
  C->SetName(D->Name());
  C->SetIsDiscriminator(true);
  // The attribute may sit on a type that is no class; such a column gets no declaring class.
  C->SetDeclaringClass(RttiType.IsInstance() ? static_cast<Sys::TClass>(&RttiType) : nullptr);
  C->SetProperties(TColumnProps{TColumnProp::Required});
  switch (D->DiscriminatorType()) {
    case TDiscriminatorType::String:
      C->SetFieldType(Sys::ftString);
      // A length of 0 or less in the attribute means 30 characters.
      C->SetLength(D->Length() > 0 ? D->Length() : 30);
      break;
    case TDiscriminatorType::Integer: C->SetFieldType(Sys::ftInteger); break;
  }
  return C;
}

// An absent attribute gives an empty TValue, which differs from a discriminator value of 0 or an
// empty text.
Sys::TValue TAttributeStrategy::LoadDiscriminatorValue(const Sys::TRttiType& RttiType) {
  const auto* D = RttiType.GetAttribute<DiscriminatorValue>();
  return D != nullptr ? D->Value() : Sys::TValue();
}

std::unique_ptr<TEnumeration> TAttributeStrategy::LoadEnumeration(const Sys::TRttiType& RttiType) {
  const auto* E = RttiType.GetAttribute<Enumeration>();
  if (E == nullptr || !RttiType.IsEnumeration()) return nullptr;
  std::vector<std::string> Values = SplitNames(E->MappedValues());
  // An empty list is accepted and passed on as it is. Otherwise there must be one text per member:
  // "O, P" for an enumeration with three members gives 2 against 3 and throws.
  if (!Values.empty() && Values.size() != RttiType.AsEnumeration()->GetNames().size())
    throw EInvalidEnumMapping("Enumeration %s maps %d values for %d members", RttiType.Name(),
                              static_cast<int>(Values.size()),
                              static_cast<int>(RttiType.AsEnumeration()->GetNames().size()));
  return std::make_unique<TEnumeration>(RttiType.AsEnumeration(), E->MappedType(), std::move(Values));
}

std::unique_ptr<TMetaInheritance> TAttributeStrategy::LoadInheritance(const Sys::TRttiType& RttiType) {
  const auto* I = RttiType.GetAttribute<Inheritance>();
  if (I == nullptr) return nullptr;
  auto M = std::make_unique<TMetaInheritance>();
  M->Strategy = I->Strategy();
  return M;
}

std::unique_ptr<TMetaId> TAttributeStrategy::LoadMetaId(const Sys::TRttiType& RttiType) {
  const auto* IdAttr = RttiType.GetAttribute<Id>();
  if (IdAttr == nullptr || !RttiType.IsInstance()) return nullptr;
  const auto Clazz = static_cast<Sys::TClass>(&RttiType);
  auto MetaId = std::make_unique<TMetaId>();
  // The order of the names fixes the order of Columns and IdMembers. GetIdValue and SetIdValue
  // handle composite ids in this order, so changing it changes the meaning of existing id arrays.
  for (const std::string& Name : SplitNames(IdAttr->MemberName())) {
    const Sys::TRttiMember* Member = FindMember(Clazz, Name);
    if (Member == nullptr) throw EInvalidIdMemberName(Name, Clazz->Name());
    // These columns are borrowed from the explorer's member cache, while the optimizations added
    // below belong to the TMetaId. A member with several columns adds several entries to Columns
    // but one to IdMembers.
    for (const TColumn* C : FExplorer.GetColumnsFromMember(*Member)) MetaId->Columns.push_back(C);
    MetaId->IdMembers.push_back(FExplorer.GetOptimization(*Member));
  }
  switch (IdAttr->Generator()) {
    case TIdGenerator::None: MetaId->GeneratorClass = TNoneGenerator::ClassType(); break;
    case TIdGenerator::IdentityOrSequence: MetaId->GeneratorClass = TIdentityOrSequenceGenerator::ClassType(); break;
    // Guid and SmartGuid both end in the same generator class.
    case TIdGenerator::Guid:
    case TIdGenerator::SmartGuid: MetaId->GeneratorClass = TSmartGuidGenerator::ClassType(); break;
  }
  return MetaId;
}

// No attribute supplies an unsaved value, so the result is empty for each type.
Sys::TValue TAttributeStrategy::LoadUnsavedValue(const Sys::TRttiType&) { return {}; }

std::vector<std::unique_ptr<TColumn>> TAttributeStrategy::LoadPrimaryJoinColumns(const Sys::TRttiType& RttiType) {
  const auto Attrs = AttributesOf<PrimaryJoinColumn>(RttiType);
  if (Attrs.empty() || !RttiType.IsInstance()) return {};
  const auto Clazz = static_cast<Sys::TClass>(&RttiType);
  const Sys::TClass Parent = Clazz->Parent();
  TColumn Template;
  Template.SetDeclaringClass(Clazz);
  Template.SetForeignClass(Parent);
  auto TooMany = [&] { throw ETooManyPrimaryJoinColumns(Clazz->Name()); };
  // The keys come from the parent's id, so the sub-class's key columns get the types of the
  // parent's and refer to them.
  auto Columns = JoinColumnsOf(Attrs, Template, FExplorer.GetIdColumns(Parent), Parent, TooMany);
  // These columns are the key of the sub-class's table, so they are required and unique whatever
  // the attribute says.
  for (auto& C : Columns) C->SetProperties(C->Properties().Include(TColumnProp::Required).Include(TColumnProp::Unique));
  return Columns;
}

std::unique_ptr<TSequence> TAttributeStrategy::LoadSequence(const Sys::TRttiType& RttiType) {
  const auto* S = RttiType.GetAttribute<Sequence>();
  if (S == nullptr) return nullptr;
  auto Result = std::make_unique<TSequence>();
  Result->SequenceName = S->Name();
  Result->InitialValue = S->InitialValue();
  Result->Increment = S->Increment();
  return Result;
}

std::unique_ptr<TMetaTable> TAttributeStrategy::LoadTable(const Sys::TRttiType& RttiType) {
  const auto* T = RttiType.GetAttribute<Table>();
  if (T == nullptr) return nullptr;
  auto Result = std::make_unique<TMetaTable>();
  Result->Name = T->Name();
  Result->Schema = T->Schema();
  return Result;
}

std::vector<TUniqueConstraint> TAttributeStrategy::LoadUniqueConstraints(const Sys::TRttiType& RttiType) {
  std::vector<TUniqueConstraint> Result;
  if (!RttiType.IsInstance()) return Result;
  const auto Clazz = static_cast<Sys::TClass>(&RttiType);
  // The attribute is repeatable and each one makes its own constraint; the columns of one
  // attribute are unique together, not singly.
  for (const UniqueKey* U : AttributesOf<UniqueKey>(RttiType)) {
    TUniqueConstraint Constraint;
    for (std::string& Name : SplitNames(U->Columns())) {
      (void)FExplorer.GetColumnByName(Clazz, Name);  // must be a column of the class
      Constraint.FieldNames.push_back(std::move(Name));
    }
    Result.push_back(std::move(Constraint));
  }
  return Result;
}

// The column names are passed on without a check against the class, unlike those of a unique
// constraint.
std::vector<TDBIndex> TAttributeStrategy::LoadDBIndexes(const Sys::TRttiType& RttiType) {
  std::vector<TDBIndex> Result;
  for (const DBIndex* I : AttributesOf<DBIndex>(RttiType))
    Result.push_back({I->Name(), SplitNames(I->Columns()), I->Unique()});
  return Result;
}

std::string TAttributeStrategy::LoadForeignKeyName(const Sys::TRttiMember& Member) {
  const auto* F = Member.GetAttribute<ForeignKey>();
  return F != nullptr ? F->Name() : std::string();
}

// Needs the association's target class and optimization to be set already. In "Customer.Name DESC"
// the blank at 13 splits off the direction, the dot at 8 leads through the Customer association,
// and Name gives the column.
void TAttributeStrategy::LoadOrderBy(TAssociation& A) {
  const auto* O = A.Optimization() ? A.Optimization()->Member().GetAttribute<OrderBy>() : nullptr;
  if (O == nullptr) return;
  std::vector<TOrderByInfo> Entries;
  for (const std::string& Item : SplitNames(O->MemberNames())) {
    TOrderByInfo Entry;
    std::string_view Path = Item;
    // SplitNames has trimmed the item, so the first blank ends the path and what follows can only
    // be the direction.
    const std::size_t Blank = Path.find(' ');
    if (Blank != std::string_view::npos) {
      const std::string_view Direction = Sys::Trim(Path.substr(Blank));
      Entry.Descending = Sys::SameText(Direction, "DESC");
      if (!Entry.Descending && !Sys::SameText(Direction, "ASC"))
        throw EInvalidOrderByMemberName(Item, A.TargetClass()->Name());
      Path = Path.substr(0, Blank);
    }
    Sys::TClass Current = A.TargetClass();
    // Each step moves Current to the next target class and cuts the step off the path, until one
    // member name is left. The associations passed on the way are kept in order for the joins.
    for (std::size_t Dot = Path.find('.'); Dot != std::string_view::npos; Dot = Path.find('.')) {
      const Sys::TRttiMember* Step = FindMember(Current, Path.substr(0, Dot));
      const TAssociation* Next = Step ? FExplorer.GetAssociationByMember(*Step) : nullptr;
      // A step must lead to one entity; through a list there would be no single value to sort by.
      if (Next == nullptr || Next->IsManyValued()) throw EInvalidOrderByMemberName(Path, Current->Name());
      Entry.AssociationChain.push_back(Next);
      Current = Next->TargetClass();
      Path.remove_prefix(Dot + 1);
    }
    const Sys::TRttiMember* Member = FindMember(Current, Path);
    const std::vector<const TColumn*> Columns =
        Member ? FExplorer.GetColumnsFromMember(*Member) : std::vector<const TColumn*>{};
    // An unknown member, a member without columns and a member with several columns all end here,
    // because one entry sorts by exactly one column.
    if (Columns.size() != 1) throw EInvalidOrderByMemberName(Path, Current->Name());
    Entry.Column = Columns[0];
    Entries.push_back(std::move(Entry));
  }
  // Stored only after all items have been resolved, so an exception leaves the association's order
  // unchanged.
  A.SetOrderBy(std::move(Entries));
}

}  // namespace Corvane
