/*
 * Fills a REST model from an ORM mapping. The constructor sets up the type map, the schema and the
 * container; Build then defines the entity types, their entity sets and the service contracts, and
 * finally prepares the model. Entity types are defined recursively through base classes and
 * associations and remembered by class, so links that lead back to a class reuse its type.
 * Properties and URL parameters draw their scalar types from one shared map, which gains
 * enumerations as they are met. FPrepared tells whether the model still has to be prepared after a
 * change, which Finish does, or else the destructor.
 */
#include "rest/model/Orvid.Corvane.ModelBuilder.h"

#include "orm/foundation/Corvane.Types.Blob.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Guid.h"
#include "rest/model/Orvid.Model.Attributes.h"
#include "rest/model/Orvid.Model.Types.h"
#include "rest/model/Orvid.Service.Common.h"

namespace Orvid {

namespace {

// Drops Prefix from Name when Name is longer than that one letter.
std::string WithoutPrefix(std::string Name, char Prefix) {
  // With prefix F, FName becomes Name, while a lone F stays, so a name is not emptied.
  if (Name.size() > 1 && Name[0] == Prefix) Name.erase(0, 1);
  return Name;
}

std::string DeclaringName(const Corvane::TRttiOptimization& Member) {
  const Sys::TRttiType* Declaring = Member.Member().Parent();
  return Declaring != nullptr ? Declaring->Name() : std::string();
}

// Takes Owned over as the object the model object owns in its Data.
void AttachOwned(TOrvidModelObject& Target, std::unique_ptr<Sys::TObject> Owned) { Target.SetData(std::move(Owned)); }

void AttachMember(TOrvidProperty& Prop, const Corvane::TRttiOptimization& Member) {
  // The property owns a clone, so the caller's record may be temporary, as it is in
  // TryExtraMember.
  AttachOwned(Prop, std::make_unique<TOrvidCorvanePropInfo>(Member.Clone()));
}

}  // namespace

TOrvidModelBuilder::TOrvidModelBuilder(TOrvidCorvaneModel& AModel)
    : FModel(AModel), FJsonConverters(std::make_unique<TOrvidJsonConverters>(AModel)) {
  // Comes before the map, which uses the blob's type info as a key.
  Corvane::RegisterBlobType();
  const TOrvidPrimitiveTypes& P = TOrvidPrimitiveTypes::Instance();
  using Sys::TypeInfo;
  // 8-bit integers map to Int16: Byte and SByte receive no language type.
  FTypeMap = {
      {TypeInfo<std::int32_t>(), P.Int32Type()},
      {TypeInfo<std::uint32_t>(), P.Int64Type()},
      {TypeInfo<std::uint16_t>(), P.Int32Type()},
      {TypeInfo<std::int8_t>(), P.Int16Type()},
      {TypeInfo<std::uint8_t>(), P.Int16Type()},
      {TypeInfo<std::int16_t>(), P.Int16Type()},
      {TypeInfo<std::int64_t>(), P.Int64Type()},
      {TypeInfo<bool>(), P.BooleanType()},
      {TypeInfo<double>(), P.DoubleType()},
      {TypeInfo<float>(), P.DoubleType()},
      {TypeInfo<long double>(), P.DoubleType()},
      {TypeInfo<Sys::Currency>(), P.CurrencyType()},
      {TypeInfo<Sys::TDateTime>(), P.DateTimeType()},
      {TypeInfo<Sys::TDate>(), P.DateType()},
      {TypeInfo<Sys::TTime>(), P.TimeType()},
      {TypeInfo<Corvane::TBlob>(), P.StreamType()},
      {TypeInfo<Sys::TBytes>(), P.BinaryType()},
      {TypeInfo<std::string>(), P.StringType()},
      {TypeInfo<char>(), P.StringType()},
      {TypeInfo<Sys::TGUID>(), P.GuidType()},
      {TypeInfo<Sys::Variant>(), P.VariantType()},
  };

  // An existing first schema and container are reused, so a builder can extend a model that
  // already has content; their names are set again either way.
  if (FModel.Schemas().IsEmpty()) FModel.Schemas().Add(std::make_unique<TOrvidSchema>());
  FSchema = FModel.Schemas()[0];
  FSchema->SetNamespace("Orvid.Default");
  FSchema->SetAlias("");
  if (FSchema->EntityContainers().IsEmpty()) FSchema->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>());
  FContainer = FSchema->EntityContainers()[0];
  FContainer->SetName("Default");
}

TOrvidModelBuilder::~TOrvidModelBuilder() {
  // After a successful Finish nothing is left to do. Otherwise the model is prepared here, and a
  // failure is swallowed because an exception leaving a destructor would end the program.
  if (FPrepared) return;
  try {
    FModel.Prepare();
  } catch (const std::exception&) {  // Finish reports it; a destructor does not
  }
}

void TOrvidModelBuilder::Build() {
  // Cleared so that Finish prepares the model even when every class was already known.
  FPrepared = false;
  // A class may already have been defined as another's base or association target; the call then
  // just returns the known type.
  for (const Sys::TClass Clazz : Explorer().GetClasses()) (void)DefineEntityType(Clazz);
  // Sets for every type of the schema; defining one adds no type, so the list stays put.
  for (std::int32_t I = 0; I < FSchema->EntityTypes().Count(); ++I) (void)DefineEntitySet(*FSchema->EntityTypes()[I]);
  ImportServiceContracts();
  Finish();
}

void TOrvidModelBuilder::BuildModel(TOrvidCorvaneModel& Model) {
  TOrvidModelBuilder Builder(Model);
  Builder.Build();
}

TOrvidEntitySet* TOrvidModelBuilder::AddEntitySet(Sys::TClass Clazz) {
  // This may also define base classes and association targets, but only the requested class gets
  // an entity set here.
  TOrvidEntityType* Type = DefineEntityType(Clazz);
  FPrepared = false;
  return DefineEntitySet(*Type);
}

void TOrvidModelBuilder::RemoveEntitySet(Sys::TClass Clazz) {
  // Only the set is removed; the entity type stays in the schema, where associations may still
  // point to it.
  if (TOrvidEntityType* Type = FModel.FindEntityTypeByClass(Clazz))
    if (TOrvidEntitySet* Set = FModel.DefaultEntitySet(Type)) FContainer->EntitySets().Remove(Set);
  FPrepared = false;
}

void TOrvidModelBuilder::Finish() {
  if (FPrepared) return;
  // The flag is set only after Prepare succeeds. If it raises, the error reaches the caller and
  // the destructor tries once more.
  FModel.Prepare();
  FPrepared = true;
}

// ---- Entity types ----

TOrvidEntityType* TOrvidModelBuilder::DefineEntityType(Sys::TClass Clazz) {
  if (const auto Found = FEntityTypes.find(Clazz); Found != FEntityTypes.end()) return Found->second;
  // Checked before anything is added, so a refused class leaves no entry in the schema.
  if (Clazz == nullptr || !Explorer().Contains(Clazz))
    throw EEntityTypeFromClassNotMapped(Clazz != nullptr ? Clazz->Name() : std::string());
  TOrvidEntityType* Type = FSchema->EntityTypes().Add(std::make_unique<TOrvidEntityType>());
  // This is the class that the model's GetEntityTypeClass reads back.
  Type->SetData(Sys::TValue::From(Clazz));
  FEntityTypes.emplace(Clazz, Type);
  // Known before it is built, so base types and navigation targets that lead back find it.
  BuildEntityType(*Type, Clazz);
  return Type;
}

void TOrvidModelBuilder::BuildEntityType(TOrvidEntityType& Type, Sys::TClass Clazz) {
  Type.SetName(FUseOriginalClassNames ? Clazz->Name() : WithoutPrefix(Clazz->Name(), 'T'));
  // Only the direct parent is looked at: when it is not mapped, this type becomes a root with a
  // key of its own.
  if (const Sys::TClass Parent = Clazz->Parent(); Parent != nullptr && Explorer().Contains(Parent))
    Type.SetBaseType(DefineEntityType(Parent));

  for (const Corvane::TRttiOptimization* Member : Explorer().GetClassStateMembers(Clazz, false, false)) {
    if (Member->Member().HasAttribute<OrvidExcludePropertyAttribute>()) continue;
    const Sys::TRttiType* Real = Member->GetRealType();
    // A class-typed member is published as a navigation property and so must have an association
    // in the mapping.
    if (Real != nullptr && Real->IsInstance()) {
      const Corvane::TAssociation* Association = Explorer().GetAssociationByMember(Member->Member());
      if (Association == nullptr) throw EAssociationNotFound(DeclaringName(*Member), Member->GetMemberName());
      AddNavigationProperty(Type, *Member)->SetRequired(Association->Required());
      continue;
    }
    const std::vector<const Corvane::TColumn*> Columns = Explorer().GetColumnsFromMember(Member->Member());
    // Length, precision, scale and the required flag all come from one column, so a member with no
    // column is refused just like one with several.
    if (Columns.size() != 1) throw EMultipleColumnsMemberException(DeclaringName(*Member), Member->GetMemberName());
    TOrvidSimpleProperty* Prop = AddSimpleProperty(Type, *Member);
    Prop->SetLength(Columns[0]->Length());
    Prop->SetPrecision(Columns[0]->Precision());
    Prop->SetScale(Columns[0]->Scale());
    Prop->SetRequired(Columns[0]->IsRequired());
  }

  // Attributed members come after the mapped ones, and a simple property name already taken is
  // skipped. Fields go first, so with prefixes dropped a field FTotal wins over a property Total.
  for (const Sys::TRttiField* Field : Clazz->GetFields())
    if (Field->HasAttribute<OrvidPropertyAttribute>()) TryExtraMember(Type, *Field);
  for (const Sys::TRttiProperty* Property : Clazz->GetProperties())
    if (Property->HasAttribute<OrvidPropertyAttribute>()) TryExtraMember(Type, *Property);

  // Has to follow the members, because the key is found among the properties just added.
  if (Type.BaseType() == nullptr) DefineKey(Type, Clazz);  // derived types inherit the root's key
}

void TOrvidModelBuilder::TryExtraMember(TOrvidEntityType& Type, const Sys::TRttiMember& Member) {
  const std::unique_ptr<Corvane::TRttiOptimization> Info = Explorer().GetOptimization(Member);
  if (Type.FindProperty(PropertyName(*Info)) != nullptr) return;
  const Sys::TRttiType* Real = Info->GetRealType();
  if (Real != nullptr && Real->IsInstance())
    (void)AddNavigationProperty(Type, *Info);
  else
    (void)AddSimpleProperty(Type, *Info);
}

void TOrvidModelBuilder::DefineKey(TOrvidEntityType& Type, Sys::TClass Clazz) {
  const Corvane::TMetaId* Id = Explorer().GetId(Clazz);
  // Without an id in the mapping the key stays empty, and KeyPredicateToId then yields Null for
  // the type.
  if (Id == nullptr) return;
  // The order of the id members becomes the order of the key, on which positional values in a key
  // predicate depend.
  for (const auto& Member : Id->IdMembers) {
    const std::string Name = PropertyName(*Member);
    TOrvidProperty* Prop = Type.FindProperty(Name);
    if (Prop == nullptr) Prop = Type.FindNavigationProperty(Name);
    // An id member left out through OrvidExcludePropertyAttribute can end here, since no property
    // carries its name.
    if (Prop == nullptr) throw ECannotFindPropertyKey(DeclaringName(*Member), Member->GetMemberName());
    Type.Key().push_back(Prop);
  }
}

std::string TOrvidModelBuilder::PropertyName(const Corvane::TRttiOptimization& Member) const {
  // Only fields lose the prefix: a field FName is published as Name, while a property keeps its
  // name even if it starts with F.
  if (Member.GetMemberKind() != Corvane::TMemberKind::Field || FUseOriginalFieldNames) return Member.GetMemberName();
  return WithoutPrefix(Member.GetMemberName(), 'F');
}

TOrvidSimpleProperty* TOrvidModelBuilder::AddSimpleProperty(TOrvidEntityType& Type,
                                                            const Corvane::TRttiOptimization& Member) {
  TOrvidSimpleProperty* Prop = Type.Properties().Add(std::make_unique<TOrvidSimpleProperty>());
  Prop->SetName(PropertyName(Member));
  Prop->SetDescription(Explorer().GetMemberDescription(Member.Member()));
  // Left without a type when the type map has none: Prepare then names it "(null)".
  Prop->SetPropertyType(ScalarTypeOf(Member.GetRealType()));
  AttachMember(*Prop, Member);
  FPrepared = false;
  return Prop;
}

TOrvidNavigationProperty* TOrvidModelBuilder::AddNavigationProperty(TOrvidEntityType& Type,
                                                                    const Corvane::TRttiOptimization& Member) {
  TOrvidNavigationProperty* Prop = Type.NavigationProperties().Add(std::make_unique<TOrvidNavigationProperty>());
  AttachMember(*Prop, Member);
  Prop->SetName(PropertyName(Member));
  Prop->SetDescription(Explorer().GetMemberDescription(Member.Member()));
  FPrepared = false;
  // A list of orders targets the collection of the order type, a single reference the type itself.
  // Resolving the target may define further types, and raises when the class is not mapped.
  if (Explorer().IsObjectList(Member.GetRealType()))
    Prop->SetTarget(DefineEntityType(Member.GetSurroundedClass())->GetCollection());
  else
    Prop->SetTarget(DefineEntityType(Member.GetMemberClass()));
  return Prop;
}

TOrvidScalarType* TOrvidModelBuilder::ScalarTypeOf(Sys::PTypeInfo Type) {
  if (Type == nullptr) return nullptr;
  // An enumeration is added to the map when first met, so later members of that type are answered
  // here. Other types the map lacks give nullptr.
  if (const auto Found = FTypeMap.find(Type); Found != FTypeMap.end()) return Found->second;
  if (!Type->IsEnumeration()) return nullptr;
  TOrvidEnumType* Enum = EnumTypeOf(Type);
  FTypeMap.emplace(Type, Enum);
  return Enum;
}

TOrvidEnumType* TOrvidModelBuilder::EnumTypeOf(Sys::PTypeInfo Type) {
  // Looked up by name, so an enumeration the schema already holds is reused.
  if (TOrvidEnumType* Found = FSchema->FindEnumType(Type->Name())) return Found;
  TOrvidEnumType* Enum = FSchema->EnumTypes().Add(std::make_unique<TOrvidEnumType>());
  Enum->SetName(Type->Name());                                          // as the language names it, prefix and all
  Enum->SetData(Sys::TValue::From(const_cast<Sys::TRttiType*>(Type)));  // borrowed from reflection
  const Sys::TRttiOrdinalType* Ordinal = Type->AsOrdinal();
  // Both bounds are included: an enumeration from 0 to 2 gets three members.
  for (std::int64_t Value = Ordinal->MinValue(); Value <= Ordinal->MaxValue(); ++Value)
    Enum->AddMember(Sys::GetEnumName(Type, Value), static_cast<std::int32_t>(Value));
  return Enum;
}

TOrvidEntitySet* TOrvidModelBuilder::DefineEntitySet(TOrvidEntityType& Type) {
  // Makes repeated calls harmless: AddEntitySet on a class that already has its set returns that
  // set.
  if (TOrvidEntitySet* Existing = FModel.DefaultEntitySet(&Type)) return Existing;
  TOrvidEntitySet* Set = FContainer->EntitySets().Add(std::make_unique<TOrvidEntitySet>());
  Set->SetEntityType(&Type);
  FModel.DefineDefaultEntitySet(&Type, Set);
  // The set takes the type's name, so the class TCustomer is reached as Customer unless original
  // class names are kept.
  Set->SetName(Type.GetName());
  return Set;
}

// ---- Service contracts ----

void TOrvidModelBuilder::ImportServiceContracts() {
  for (const Sys::TRttiInterfaceType* Intf : FContext.GetInterfaceTypes())
    for (const auto& Attr : Intf->GetAttributes()) {
      if (dynamic_cast<const ServiceContractAttribute*>(Attr.get()) == nullptr) continue;
      // A contract is published only when the explorer allows services and the interface belongs
      // to its model.
      if (!Explorer().NoServices() && Corvane::TMappedClasses::BelongsToModel(Intf, Explorer().ModelName()))
        (void)AddServiceContract(*Intf);
      // Leaving after the first contract attribute keeps an interface from getting two
      // controllers.
      break;
    }
}

std::string TOrvidModelBuilder::ControllerName(const Sys::TRttiInterfaceType& Intf) const {
  // IMirelReplicationService gives MirelReplicationService. A path segment attribute replaces the
  // name completely, and the last one found wins.
  std::string Name = FUseOriginalContractNames ? Intf.Name() : WithoutPrefix(Intf.Name(), 'I');
  for (const auto& Attr : Intf.GetAttributes())
    if (const auto* Segment = dynamic_cast<const URIPathSegmentAttribute*>(Attr.get())) Name = Segment->Segment();
  return Name;
}

TOrvidController* TOrvidModelBuilder::AddServiceContract(const Sys::TRttiInterfaceType& Intf) {
  TOrvidController* Controller = FSchema->Controllers().Add(std::make_unique<TOrvidController>());
  Controller->SetName(ControllerName(Intf));
  // FindControllerByInterface later compares against this very pointer.
  Controller->SetInterfaceType(&Intf);
  FPrepared = false;
  for (const Sys::TRttiMethod* Method : Intf.GetMethods())
    if (Method->Visibility() == Sys::TMemberVisibility::mvPublic ||
        Method->Visibility() == Sys::TMemberVisibility::mvPublished)
      AddAction(*Controller, Intf, *Method);
  return Controller;
}

void TOrvidModelBuilder::AddAction(TOrvidController& Controller, const Sys::TRttiInterfaceType& Intf,
                                   const Sys::TRttiMethod& Method) {
  TOrvidAction* Action = Controller.Actions().Add(std::make_unique<TOrvidAction>());
  Action->SetRttiMethod(&Method);  // no parameter definitions yet: the flags follow the result type
  Action->SetName(Method.Name());
  // Must run before the parameters are handled, since the HTTP method set here decides where they
  // are bound.
  for (const auto& Attr : Method.GetAttributes()) {
    if (const auto* Segment = dynamic_cast<const URIPathSegmentAttribute*>(Attr.get()))
      Action->SetName(Segment->Segment());
    else if (const auto* Http = dynamic_cast<const HttpMethodAttribute*>(Attr.get()))
      Action->SetHttpMethod(Http->HttpMethod());
  }

  // Refused here, at build time, rather than at the first call.
  if (Method.HasReturnType() && !Action->IsResultStream() && !Action->IsResultCriteria()) {
    const Sys::TRttiType* Result = Method.ReturnType();
    // The converter is only looked up, not used: a result type without one could not be written as
    // JSON.
    if (Result == nullptr || FJsonConverters->Find(Trelk::TTypeToken(Result)) == nullptr)
      throw EUnsupportedActionResultType(Result != nullptr ? Result->Name() : std::string(),
                                         Intf.Name() + "." + Method.Name());
  }

  const auto& Params = Method.GetParameters();
  // A stream parameter is bound to the body whatever the HTTP method is, and none of the checks
  // below apply to it.
  if (Action->IsParamStream()) {
    TOrvidParamDef* Param = Action->Parameters().Add(std::make_unique<TOrvidParamDef>());
    Param->SetName(Params[0]->Name());
    Param->SetBindingMode(TBindingMode::FromBody);
    Param->SetRttiType(Params[0]->ParamType());
    return;
  }
  for (const auto& P : Params) {
    TOrvidParamDef* Param = Action->Parameters().Add(std::make_unique<TOrvidParamDef>());
    Param->SetName(P->Name());
    // A by-reference parameter that is not out-only counts as both output and input; a plain one
    // is input only.
    Param->SetOutput(P->IsByRef());
    Param->SetInput(!P->IsOut());
    const Sys::TRttiType* Type = P->ParamType();
    // The type may still be null at this point, as it is refused only further down, hence the
    // guard.
    if (Param->Output() &&
        (Action->IsResultStream() || Action->IsResultCriteria() || (Type != nullptr && Type->IsInstance())))
      throw EParamByRefNotSupported(Action->Name(), P->Name());
    // The AfterId of a GET LogEntries is thus read from the URL, and the Entries of a POST
    // ApplyLogEntries from the body.
    Param->SetBindingMode(Action->HttpMethod() == "GET" ? TBindingMode::FromURI : TBindingMode::FromBody);
    if (Type == nullptr) throw EParamTypeNotSpecified(Action->Name(), P->Name());
    Param->SetRttiType(Type);
    if (FJsonConverters->Find(Trelk::TTypeToken(Type)) == nullptr)
      throw EUnsupportedActionParamType(Action->Name(), Type->Name(), P->Name());
    // May stay none: Prepare then refuses to bind the parameter from the URL.
    if (Param->BindingMode() == TBindingMode::FromURI) Param->SetParamType(ScalarTypeOf(Type));
    if (const auto* Default = P->GetAttribute<XDefaultAttribute>()) {
      Sys::TValue Value;
      // An empty default is stored as an empty value without a cast. Any other is converted to the
      // parameter's type now, so an unusable default fails the build and not a later call.
      if (!Default->Value().IsEmpty() && !Sys::TValue::FromVariant(Default->Value()).TryCast(Type, Value))
        throw EInvalidDefaultvalue(Action->Name(), P->Name());
      Param->SetDefaultValue(std::move(Value));
    }
  }
}

}  // namespace Orvid
