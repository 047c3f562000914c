/*
 * Implements the entity data model as a tree of schemas, entity types, containers with sets, and
 * controllers with actions. References given as text wait in the Ref fields until Prepare, called
 * on the model and passed down the tree, swaps them for pointers and fetches URL converters; key
 * predicates and canonical URLs need that step first. Objects find their surroundings through
 * their parent, so detaching one first removes the default-set caches and converters that point to
 * it. The last part registers the classes for reflection, with the names their JSON uses.
 */
#include "rest/model/Orvid.Model.Classes.h"

#include "core/serialization/Trelk.Json.Converters.h"
#include "platform/Sys.Format.h"
#include "rest/model/Orvid.Model.Types.h"
#include "rest/model/Orvid.Types.Converters.h"
#include "rest/model/Orvid.Utils.h"

namespace Orvid {

namespace {

// The first item of List whose Name (for types: GetName) matches without regard to ASCII case.
template <class TList>
auto FindByName(const TList& List, std::string_view Name) -> std::remove_cvref_t<decltype(*List.begin())> {
  // Names that differ only in case count as equal, so the later of two such items cannot be
  // reached by name.
  for (auto* Item : List)
    if (Sys::SameText(Item->Name(), Name)) return Item;
  return nullptr;
}

// Alias.Name, else Namespace.Name, else Name.
std::string SchemaQualified(const TOrvidSchema* Schema, const std::string& Name) {
  if (!Schema) return Name;
  // With the alias "S" and the namespace "My.Shop", the name "Order" becomes "S.Order"; without
  // the alias it becomes "My.Shop.Order".
  if (!Schema->Alias().empty()) return Schema->Alias() + "." + Name;
  if (!Schema->Namespace().empty()) return Schema->Namespace() + "." + Name;
  return Name;
}

template <class T>
T* ParentAs(const TOrvidModelObject* Object) noexcept {
  return dynamic_cast<T*>(Object->Parent());
}

// A set is leaving the tree below Schema: the caches of the whole model (of the schema
// alone when it has no model) must not keep it. Only trees that are attached and alive
// are walked; lists being destroyed detach nothing.
void ForgetInTree(const TOrvidSchema* Schema, const TOrvidEntitySet* Set) noexcept {
  // A set can leave a container that hangs under no schema; there is then no tree to clean.
  if (Schema == nullptr) return;
  if (const TOrvidBaseModel* Owner = Schema->GetModel())
    Owner->ForgetEntitySet(Set);
  else
    Schema->ForgetEntitySet(Set);
}

// The type a textual reference of a property or parameter names: an enumeration type of
// the schema, else a primitive type.
TOrvidScalarType* FindScalarType(const TOrvidSchema* Schema, std::string_view Ref) {
  // Enumerations are asked first, so one named like a primitive type hides it within its schema.
  // Without a schema just the primitive types can be found.
  if (Schema)
    if (TOrvidEnumType* Enum = Schema->FindEnumType(Ref)) return Enum;
  return TOrvidPrimitiveTypes::Instance().Find(Ref);
}

}  // namespace

// ---- TOrvidModelObject ----

TOrvidModelObject::~TOrvidModelObject() = default;

void TOrvidModelObject::SetData(Sys::TValue Value) {
  // FData is replaced before the owned object is released, so it does not refer to a destroyed
  // object in between.
  FData = std::move(Value);
  FOwnedData.reset();
}

void TOrvidModelObject::SetData(std::unique_ptr<Sys::TObject> Object) {
  // The pointer is taken before the move, after which Object would be null. The assignment below
  // then destroys the object owned until now.
  FData = Sys::TValue::From(Object.get());
  FOwnedData = std::move(Object);
}

// ---- Scalar types ----

TOrvidScalarType::TOrvidScalarType() = default;
// Defined where the collection type is complete: it derives from this class, and FCollection has
// to delete it.
TOrvidScalarType::~TOrvidScalarType() = default;

// Makes the collection type on first request and returns the same one from then on, also to
// threads that ask at once. The item type owns it, so the pointer is valid as long as the item
// type lives.
TOrvidScalarCollectionType* TOrvidScalarType::GetCollection() {
  std::call_once(FCollectionOnce, [this] {
    FCollection = std::make_unique<TOrvidScalarCollectionType>();
    FCollection->SetItemType(this);
  });
  return FCollection.get();
}

TOrvidEnumType::TOrvidEnumType() : FMembers(std::make_unique<Sys::TObjectList<TOrvidEnumMember>>()) {}

std::string TOrvidEnumType::QualifiedName() const { return SchemaQualified(Schema(), GetName()); }

// A null parent means the enumeration leaves its schema. Converters made for it hold a pointer to
// it and must go first, while Schema() can still reach the model through the old parent.
void TOrvidEnumType::SetParent(TOrvidModelObject* Value) noexcept {
  if (Value == nullptr)
    if (const TOrvidSchema* Own = Schema())
      if (const TOrvidBaseModel* Owner = Own->GetModel()) Owner->UrlConverters().RemoveConvertersOf(this);
  TOrvidScalarType::SetParent(Value);
}

TOrvidEnumMember* TOrvidEnumType::AddMember(std::string Name, std::int32_t Value) {
  auto* Member = new TOrvidEnumMember(std::move(Name), Value);
  FMembers->Add(Member);
  return Member;
}

TOrvidSchema* TOrvidEnumType::Schema() const noexcept { return ParentAs<TOrvidSchema>(this); }

std::string TOrvidScalarCollectionType::GetName() const {
  // The item's own name is used, so nesting shows: a collection of collections of X reads
  // "Collection(Collection(X))". Without an item type the result is "Collection()".
  return Sys::Format("Collection(%s)", FItemType ? FItemType->GetName() : std::string());
}

std::string TOrvidScalarCollectionType::QualifiedName() const {
  return Sys::Format("Collection(%s)", FItemType ? FItemType->QualifiedName() : std::string());
}

TOrvidType* TOrvidScalarCollectionType::GetWrappedType() const { return FItemType; }

// ---- Properties ----

TOrvidEntityType* TOrvidProperty::EntityType() const noexcept { return ParentAs<TOrvidEntityType>(this); }

std::string TOrvidProperty::QualifiedName() const {
  const TOrvidEntityType* Owner = EntityType();
  return Owner ? Owner->QualifiedName() + "." + FName : FName;
}

TXTypeKind TOrvidSimpleProperty::TypeKind() const {
  return FPropertyType ? FPropertyType->GetTypeKind() : TXTypeKind::xtUndefined;
}

// Gives the name in both states, from the type once it is resolved and from the pending text
// before, so a model can be written to JSON before or after Prepare.
std::string TOrvidSimpleProperty::TypeRef() const { return FPropertyType ? FPropertyType->GetName() : FTypeRef; }

// A pending type name is resolved once and then cleared; a type that was set directly skips this
// part. The name is cleared after success, so a failed call still has it for another attempt.
void TOrvidSimpleProperty::Prepare() {
  const TOrvidEntityType* Owner = EntityType();
  const TOrvidSchema* Schema = Owner ? Owner->Schema() : nullptr;
  if (!FTypeRef.empty()) {
    FPropertyType = FindScalarType(Schema, FTypeRef);
    if (!FPropertyType)
      throw EModelReferenceNotFound(Sys::Format("Property type %s not found for property %s.%s", FTypeRef,
                                                Owner ? Owner->GetName() : std::string(), Name()));
    FTypeRef.clear();
  }
  // Fetched on each call, also when the type was known already. The converters belong to the
  // model, so a property outside a model ends in EUrlConverterNotFound.
  FUrlConverter = Schema ? Schema->FindOrDefineConverter(FPropertyType) : nullptr;
  if (!FUrlConverter) throw EUrlConverterNotFound(FPropertyType ? FPropertyType->GetName() : std::string("(null)"));
}

std::string TOrvidNavigationProperty::TargetRef() const { return FTarget ? FTarget->GetName() : FTargetRef; }

void TOrvidNavigationProperty::Prepare() {
  if (FTargetRef.empty()) return;
  const TOrvidEntityType* Owner = EntityType();
  const TOrvidSchema* Schema = Owner ? Owner->Schema() : nullptr;
  // The name may have the form "Collection(Customer)", which the schema answers with the
  // collection type of Customer; this is how a target can stand for many entities.
  FTarget = Schema ? Schema->FindEntityType(FTargetRef) : nullptr;
  if (!FTarget)
    throw EModelReferenceNotFound(Sys::Format("Target %s not found for navigation property %s.%s", FTargetRef,
                                              Owner ? Owner->GetName() : std::string(), Name()));
  FTargetRef.clear();
}

// ---- Entity types ----

TOrvidEntityType::TOrvidEntityType()
    : FProperties(std::make_unique<TOwnedList<TOrvidSimpleProperty>>(this)),
      FNavigationProperties(std::make_unique<TOwnedList<TOrvidNavigationProperty>>(this)) {}

TOrvidEntityType::~TOrvidEntityType() = default;

std::string TOrvidEntityType::QualifiedName() const { return SchemaQualified(Schema(), GetName()); }

std::string TOrvidEntityType::BaseTypeRef() const { return FBaseType ? FBaseType->GetName() : FBaseTypeRef; }

std::vector<std::string> TOrvidEntityType::KeyRef() const {
  std::vector<std::string> Names;
  Names.reserve(FKey.size());
  for (const TOrvidProperty* Property : FKey) Names.push_back(Property->Name());
  return Names;
}

TOrvidSimpleProperty* TOrvidEntityType::FindDeclaredProperty(std::string_view Name) const {
  return FindByName(*FProperties, Name);
}

TOrvidNavigationProperty* TOrvidEntityType::FindDeclaredNavigationProperty(std::string_view Name) const {
  return FindByName(*FNavigationProperties, Name);
}

// Searches from this type upwards, so a property declared again in a derived type hides the
// inherited one. Base types given by name are followed only after Prepare has resolved them.
TOrvidSimpleProperty* TOrvidEntityType::FindProperty(std::string_view Name) const {
  for (const TOrvidEntityType* Type = this; Type; Type = Type->FBaseType)
    if (TOrvidSimpleProperty* Found = Type->FindDeclaredProperty(Name)) return Found;
  return nullptr;
}

TOrvidNavigationProperty* TOrvidEntityType::FindNavigationProperty(std::string_view Name) const {
  for (const TOrvidEntityType* Type = this; Type; Type = Type->FBaseType)
    if (TOrvidNavigationProperty* Found = Type->FindDeclaredNavigationProperty(Name)) return Found;
  return nullptr;
}

// A type counts as inherited from itself. A null Other gives false, because the loop ends before
// it would compare null.
bool TOrvidEntityType::IsInheritedFrom(const TOrvidEntityType* Other) const noexcept {
  for (const TOrvidEntityType* Type = this; Type; Type = Type->FBaseType)
    if (Type == Other) return true;
  return false;
}

// The collection type is filled in completely and given this type's parent before it is stored, so
// its Schema() works at once. FCollectionMade then publishes the pointer, which lets
// ForgetDefaultEntitySet see whether a collection exists without creating one.
TOrvidEntityCollectionType* TOrvidEntityType::GetCollection() {
  std::call_once(FCollectionOnce, [this] {
    auto Collection = std::make_unique<TOrvidEntityCollectionType>();
    Collection->SetItemType(this);
    Collection->SetParent(Parent());
    FCollection = std::move(Collection);
    FCollectionMade.store(FCollection.get(), std::memory_order_release);
  });
  return FCollection.get();
}

// Clears the cache only if it still holds Set; a different set stored meanwhile by another thread
// stays. Expected is a local copy because a failed exchange writes the current value into it. The
// call goes on to the collection type, which has a cache of its own and may in turn have made a
// collection.
void TOrvidEntityType::ForgetDefaultEntitySet(const TOrvidEntitySet* Set) noexcept {
  TOrvidEntitySet* Expected = const_cast<TOrvidEntitySet*>(Set);
  FDefaultEntitySet.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
  if (TOrvidEntityCollectionType* Collection = FCollectionMade.load(std::memory_order_acquire))
    Collection->ForgetDefaultEntitySet(Set);
}

TOrvidSchema* TOrvidEntityType::Schema() const noexcept { return ParentAs<TOrvidSchema>(this); }

void TOrvidEntityType::SetSchema(TOrvidSchema* Value) noexcept { SetParent(Value); }

void TOrvidEntityType::SetParent(TOrvidModelObject* Value) noexcept {
  TOrvidStructuredType::SetParent(Value);
  // The collection type follows its item type, otherwise its Schema() would still answer with the
  // old parent.
  if (FCollection) FCollection->SetParent(Value);
}

// Resolves in a fixed order: the base type, then the key, then the declared properties. Key names
// may refer to inherited members, so the base chain has to be complete before they are looked up.
void TOrvidEntityType::Prepare() {
  if (!FBaseTypeRef.empty()) {
    const TOrvidSchema* Own = Schema();
    FBaseType = Own ? Own->FindEntityType(FBaseTypeRef) : nullptr;
    if (!FBaseType)
      throw EModelReferenceNotFound(Sys::Format("BaseType %s not found for entity type %s", FBaseTypeRef, GetName()));
    FBaseTypeRef.clear();
  }
  // A chain that comes back to this type would make every inherited look-up loop forever.
  for (const TOrvidEntityType* Type = FBaseType; Type; Type = Type->FBaseType)
    if (Type == this)
      throw EModelReferenceNotFound(
          Sys::Format("BaseType %s of entity type %s derives from it", FBaseType->GetName(), GetName()));
  // Resolves the rest of the chain and finds longer loops. If A names B and B names A, A's check
  // sees B still without a base; B's own Prepare then resolves A, walks from A to B and raises. A
  // base type is prepared again for each derived type, which mostly repeats converter look-ups,
  // since its names are already cleared.
  if (FBaseType) FBaseType->Prepare();

  if (!FKeyRef.empty()) {
    // Drops members left by an earlier attempt that failed halfway, which would otherwise appear
    // twice.
    FKey.clear();
    for (const std::string& KeyName : FKeyRef) {
      // A simple property wins over a navigation property of the same name. The order of the names
      // becomes the order of the values in ids and key predicates.
      TOrvidProperty* Member = FindProperty(KeyName);
      if (!Member) Member = FindNavigationProperty(KeyName);
      if (!Member)
        throw EModelReferenceNotFound(Sys::Format("Key property %s not found on entity type %s", KeyName, GetName()));
      FKey.push_back(Member);
    }
    FKeyRef.clear();
  }
  for (TOrvidSimpleProperty* Property : *FProperties) Property->Prepare();
  for (TOrvidNavigationProperty* Property : *FNavigationProperties) Property->Prepare();
}

std::string TOrvidEntityCollectionType::GetName() const {
  return Sys::Format("Collection(%s)", FItemType ? FItemType->GetName() : std::string());
}

std::string TOrvidEntityCollectionType::QualifiedName() const {
  return Sys::Format("Collection(%s)", FItemType ? FItemType->QualifiedName() : std::string());
}

TOrvidType* TOrvidEntityCollectionType::GetWrappedType() const { return FItemType; }

// ---- Containers ----

std::string TOrvidEntitySet::EntityTypeRef() const { return FEntityType ? FEntityType->GetName() : FEntityTypeRef; }

TOrvidEntityContainer* TOrvidEntitySet::Container() const noexcept { return ParentAs<TOrvidEntityContainer>(this); }

// Only a null parent counts as leaving. The caches are cleaned before the base call, because
// Container() needs the old parent to find the schema.
void TOrvidEntitySet::SetParent(TOrvidModelObject* Value) noexcept {
  if (Value == nullptr)
    if (const TOrvidEntityContainer* Owner = Container()) ForgetInTree(Owner->Schema(), this);
  TOrvidModelObject::SetParent(Value);
}

void TOrvidEntitySet::Prepare() {
  if (FEntityTypeRef.empty()) return;
  const TOrvidEntityContainer* Owner = Container();
  const TOrvidSchema* Schema = Owner ? Owner->Schema() : nullptr;
  FEntityType = Schema ? Schema->FindEntityType(FEntityTypeRef) : nullptr;
  if (!FEntityType) throw EModelReferenceNotFound(Sys::Format("EntityType not found: %s", FEntityTypeRef));
  FEntityTypeRef.clear();
}

TOrvidEntityContainer::TOrvidEntityContainer() : FEntitySets(std::make_unique<TOwnedList<TOrvidEntitySet>>(this)) {}

TOrvidEntitySet* TOrvidEntityContainer::FindEntitySet(std::string_view Name) const {
  return FindByName(*FEntitySets, Name);
}

TOrvidSchema* TOrvidEntityContainer::Schema() const noexcept { return ParentAs<TOrvidSchema>(this); }

// When a container leaves, its sets keep it as their parent and their own SetParent does not run,
// so the container withdraws each of them from the caches itself.
void TOrvidEntityContainer::SetParent(TOrvidModelObject* Value) noexcept {
  if (Value == nullptr)
    if (const TOrvidSchema* Owner = Schema())
      for (const TOrvidEntitySet* Set : *FEntitySets) ForgetInTree(Owner, Set);
  TOrvidModelObject::SetParent(Value);
}

// ---- Service operations ----

std::string TOrvidParamDef::TypeRef() const { return FParamType ? FParamType->GetName() : FTypeRef; }

TOrvidAction* TOrvidParamDef::Action() const noexcept { return ParentAs<TOrvidAction>(this); }

// Finds the schema through action, controller and schema; if one link is missing, a type name can
// still match a primitive type. Entity types are not searched for a parameter given by name.
void TOrvidParamDef::Prepare() {
  const TOrvidAction* Owner = Action();
  const TOrvidController* Controller = Owner ? Owner->Controller() : nullptr;
  const TOrvidSchema* Schema = Controller ? Controller->Schema() : nullptr;
  const std::string ActionName = Owner ? Owner->Name() : std::string();
  if (!FTypeRef.empty()) {
    FParamType = FindScalarType(Schema, FTypeRef);
    if (!FParamType)
      throw EModelReferenceNotFound(
          Sys::Format("Param type %s not found for property %s.%s", FTypeRef, ActionName, FName));
    FTypeRef.clear();
  }
  // Only parameters bound to the URL need a converter. One bound to the body is finished here and
  // keeps FUrlConverter as it was.
  if (FBindingMode != TBindingMode::FromURI) return;
  FUrlConverter = Schema ? Schema->FindOrDefineConverter(FParamType) : nullptr;
  if (!FUrlConverter)
    throw EFromURIBindingNotSupported(ActionName, FParamType ? FParamType->GetName() : std::string("(undefined)"),
                                      FName);
}

TOrvidAction::TOrvidAction() : FParameters(std::make_unique<TOwnedList<TOrvidParamDef>>(this)) {}

TOrvidController* TOrvidAction::Controller() const noexcept { return ParentAs<TOrvidController>(this); }

// Position of the first parameter with that name, ASCII case ignored, or -1.
std::int32_t TOrvidAction::IndexOfParameter(std::string_view Name) const {
  for (std::int32_t I = 0; I < FParameters->Count(); ++I)
    if (Sys::SameText((*FParameters)[I]->Name(), Name)) return I;
  return -1;
}

TOrvidParamDef* TOrvidAction::FindParameter(std::string_view Name) const {
  const std::int32_t Index = IndexOfParameter(Name);
  return Index < 0 ? nullptr : (*FParameters)[Index];
}

bool TOrvidAction::HasBinding(TBindingMode Mode) const {
  for (const TOrvidParamDef* Param : *FParameters)
    if (Param->BindingMode() == Mode) return true;
  return false;
}

bool TOrvidAction::HasOutputParams() const {
  for (const TOrvidParamDef* Param : *FParameters)
    if (Param->Output()) return true;
  return false;
}

Sys::PTypeInfo TOrvidAction::ReturnType() const { return FRttiMethod ? FRttiMethod->ReturnType() : nullptr; }

// Derives the stream, criteria, single-object and operation id fields from the method. They are
// reset first, so nothing of a previous method remains and a null method leaves them blank. Add
// the parameters before this call: HasOutputParams looks at the action's own list, and a later
// output parameter does not change the flags.
void TOrvidAction::SetRttiMethod(const Sys::TRttiMethod* Value) {
  FRttiMethod = Value;
  FIsParamStream = false;
  FIsResultStream = false;
  FIsResultCriteria = false;
  FIsResultSingleObject = false;
  FOperationId.clear();
  if (!Value) return;

  // The stream class is the platform's abstract stream, known to reflection by this name.
  constexpr std::string_view StreamClassName = "Sys.Streams.TStream";
  // Compares the exact class name, so a class derived from the stream class does not count.
  const auto IsStreamClass = [&](Sys::PTypeInfo Type) {
    return Type && Type->IsInstance() && Type->QualifiedName() == StreamClassName;
  };
  const auto& Params = Value->GetParameters();
  // A stream next to other parameters does not set the flag; it has to be the sole one.
  FIsParamStream = Params.size() == 1 && IsStreamClass(Params[0]->ParamType());

  const Sys::PTypeInfo Result = Value->ReturnType();
  // With an output parameter the three result flags stay false, whatever the method returns.
  // Without one they can overlap: a stream result sets both the stream and the single-object flag.
  if (Result && !HasOutputParams()) {
    FIsResultSingleObject = Result->IsInstance();
    FIsResultStream = IsStreamClass(Result);
    FIsResultCriteria = Result->QualifiedName() == "Corvane.Criteria.Base.TCriteria";
  }
  const Sys::TRttiType* Declaring = Value->Parent();
  // A method Submit of the interface IOrders gets the id "IOrders.Submit"; declared in a class it
  // is just "Submit".
  FOperationId = Declaring && Declaring->IsInterface() ? Declaring->Name() + "." + Value->Name() : Value->Name();
}

void TOrvidAction::Prepare() {
  for (TOrvidParamDef* Param : *FParameters) Param->Prepare();
}

TOrvidController::TOrvidController() : FActions(std::make_unique<TOwnedList<TOrvidAction>>(this)) {}

std::string TOrvidController::InterfaceTypeName() const {
  return FInterfaceType ? FInterfaceType->Name() : std::string();
}

TOrvidSchema* TOrvidController::Schema() const noexcept { return ParentAs<TOrvidSchema>(this); }

TOrvidAction* TOrvidController::FindActionFromRttiMethod(std::string_view MethodName) const {
  // Compares the name of the method and not of the action, which may differ. Actions without a
  // method are passed over, and of overloaded methods the first is returned.
  for (TOrvidAction* Action : *FActions)
    if (Action->RttiMethod() && Sys::SameText(Action->RttiMethod()->Name(), MethodName)) return Action;
  return nullptr;
}

// Several actions may share a name, so all matches are returned in list order. Earlier content of
// Actions is discarded.
void TOrvidController::FindActions(std::string_view Name, std::vector<TOrvidAction*>& Actions) const {
  Actions.clear();
  for (TOrvidAction* Action : *FActions)
    if (Sys::SameText(Action->Name(), Name)) Actions.push_back(Action);
}

void TOrvidController::Prepare() {
  for (TOrvidAction* Action : *FActions) Action->Prepare();
}

// ---- Schemas ----

TOrvidSchema::TOrvidSchema()
    : FEntityTypes(std::make_unique<TOwnedList<TOrvidEntityType>>(this)),
      FEnumTypes(std::make_unique<TOwnedList<TOrvidEnumType>>(this)),
      FEntityContainers(std::make_unique<TOwnedList<TOrvidEntityContainer>>(this)),
      FControllers(std::make_unique<TOwnedList<TOrvidController>>(this)) {}

// Fixes the order in which the lists are destroyed, whatever the order of the fields: entity
// types, enumerations, containers, controllers.
TOrvidSchema::~TOrvidSchema() {
  FEntityTypes.reset();
  FEnumTypes.reset();
  FEntityContainers.reset();
  FControllers.reset();
}

TOrvidEntityType* TOrvidSchema::FindEntityType(std::string_view Name) const {
  // Peel the "Collection(...)" levels as views of the text, then wrap the item type again.
  constexpr std::string_view Open = "Collection(";
  // "Collection(Collection(Customer))" is peeled twice, giving Depth 2 and the name "Customer";
  // the loop at the end then calls GetCollection twice and returns the outer collection type.
  std::int32_t Depth = 0;
  // The prefix has 11 characters, so a text must be longer than 12 to have something inside;
  // "Collection()" is left whole and looked up as a plain name. The prefix is matched with case,
  // unlike the type name.
  while (Name.size() > Open.size() + 1 && Name.starts_with(Open) && Name.back() == ')') {
    // Each level makes a type that stays with its item type, so the limit bounds what one name can
    // create.
    if (++Depth > MaxCollectionDepth) return nullptr;
    Name = Name.substr(Open.size(), Name.size() - Open.size() - 1);
  }
  // The look-up comes before the wrapping, so an unknown name creates no collection types.
  TOrvidEntityType* Type = FindByName(*FEntityTypes, Name);
  for (; Type != nullptr && Depth > 0; --Depth) Type = Type->GetCollection();
  return Type;
}

TOrvidEnumType* TOrvidSchema::FindEnumType(std::string_view Name) const { return FindByName(*FEnumTypes, Name); }

TOrvidEntityContainer* TOrvidSchema::FindContainer(std::string_view Name) const {
  return FindByName(*FEntityContainers, Name);
}

TOrvidController* TOrvidSchema::FindController(std::string_view Name) const { return FindByName(*FControllers, Name); }

// Primitive types must already have a converter under their name, otherwise the result is null.
// For an enumeration one is made on first use; it keeps a pointer to the enumeration, which is why
// detaching the enumeration removes it. Without a model there is no registry and the result is
// null.
TOrvidTypeConverter* TOrvidSchema::FindOrDefineConverter(TOrvidType* Type) const {
  const TOrvidBaseModel* Owner = GetModel();
  if (!Type || !Owner) return nullptr;
  auto* Enum = dynamic_cast<TOrvidEnumType*>(Type);
  if (!Enum) return Owner->UrlConverters().Find(Type->GetName());
  return Owner->UrlConverters().FindOrRegister(Enum->GetName(),
                                               [Enum] { return std::make_unique<TOrvidEnumConverter>(Enum); });
}

TOrvidBaseModel* TOrvidSchema::GetModel() const noexcept { return ParentAs<TOrvidBaseModel>(this); }

// Before the schema leaves, its sets are withdrawn from the whole model, since types of other
// schemas may have cached them, and converters of its enumerations are removed. Both need
// GetModel(), which works only until the parent is replaced below.
void TOrvidSchema::SetParent(TOrvidModelObject* Value) noexcept {
  if (Value == nullptr)
    if (const TOrvidBaseModel* Owner = GetModel()) {
      for (const TOrvidEntityContainer* Container : *FEntityContainers)
        for (const TOrvidEntitySet* Set : Container->EntitySets()) Owner->ForgetEntitySet(Set);
      for (const TOrvidEnumType* Enum : *FEnumTypes) Owner->UrlConverters().RemoveConvertersOf(Enum);
    }
  TOrvidModelObject::SetParent(Value);
}

void TOrvidSchema::ForgetEntitySet(const TOrvidEntitySet* Set) const noexcept {
  for (TOrvidEntityType* Type : *FEntityTypes) Type->ForgetDefaultEntitySet(Set);
}

// Sets just look up their type by name, so they can come before the types are prepared. The first
// failure raises and leaves the remaining objects unprepared; a later call passes over names
// already resolved.
void TOrvidSchema::Prepare() {
  for (TOrvidEntityContainer* Container : *FEntityContainers)
    for (TOrvidEntitySet* Set : Container->EntitySets()) Set->Prepare();
  for (TOrvidEntityType* Type : *FEntityTypes) Type->Prepare();
  for (TOrvidController* Controller : *FControllers) Controller->Prepare();
}

// ---- Converters ----

bool TOrvidTypeConverter::TryValueToUrl(const Sys::TValue&, std::string&, const TOrvidSimpleProperty*) const {
  // The default for a converter that does not write URLs; ValueToUrl turns it into an error.
  // Reading has the same default below.
  return false;
}

bool TOrvidTypeConverter::TryUrlToValue(std::string_view, Sys::TValue&, const TOrvidSimpleProperty*) const {
  return false;
}

std::string TOrvidTypeConverter::ValueToUrl(const Sys::TValue& Value, const TOrvidSimpleProperty* Prop) const {
  // An empty value becomes the literal null without asking the converter, so TryValueToUrl is not
  // given empty values from here.
  if (Value.IsEmpty()) return "null";
  std::string Url;
  if (!TryValueToUrl(Value, Url, Prop)) throw EConvertToUrlError(Value.ToString());
  return Url;
}

Sys::TValue TOrvidTypeConverter::UrlToValue(std::string_view Url, const TOrvidSimpleProperty* Prop) const {
  Sys::TValue Value;
  // The text "null" has no special case in this direction; it goes to the converter like other
  // text.
  if (!TryUrlToValue(Url, Value, Prop)) throw EConvertFromUrlError(Url);
  return Value;
}

TOrvidUrlConverters::TOrvidUrlConverters() { AddDefaultUrlConverters(*this); }

TOrvidUrlConverters::~TOrvidUrlConverters() = default;

// The lock covers the search, not the use of the result: the pointer is valid until the converter
// is replaced or removed.
TOrvidTypeConverter* TOrvidUrlConverters::Find(std::string_view TypeName) const {
  const std::lock_guard Guard(FLock);
  const auto It = FItems.find(TypeName);
  return It == FItems.end() ? nullptr : It->second.get();
}

// Replaces a converter already registered under the name and destroys it. Prepare stores converter
// pointers in properties and parameters, so register before preparing the model, or prepare it
// again before those pointers are used.
TOrvidTypeConverter* TOrvidUrlConverters::RegisterConverter(std::string_view TypeName,
                                                            std::unique_ptr<TOrvidTypeConverter> Converter) {
  Sys::Assert(Converter != nullptr, "RegisterConverter takes no nil converter");
  const std::lock_guard Guard(FLock);
  auto& Slot = FItems[std::string(TypeName)];
  Slot = std::move(Converter);
  return Slot.get();
}

void TOrvidUrlConverters::RemoveConvertersOf(const TOrvidScalarType* Type) noexcept {
  const std::lock_guard Guard(FLock);
  // Entries are chosen by the type they convert and not by name, so a converter registered for it
  // under another name goes too.
  std::erase_if(FItems, [Type](const auto& Entry) { return Entry.second->GetOrvidType() == Type; });
}

TOrvidTypeConverter* TOrvidUrlConverters::FindOrRegister(
    std::string_view TypeName, const std::function<std::unique_ptr<TOrvidTypeConverter>()>& Create) {
  const std::lock_guard Guard(FLock);
  auto& Slot = FItems[std::string(TypeName)];
  // Search and creation share one lock, so two threads asking for the same name get the same
  // converter. Create runs while the lock is held and must not call this registry.
  if (!Slot) Slot = Create();
  return Slot.get();
}

// ---- Models ----

TOrvidBaseModel::TOrvidBaseModel()
    : FSchemas(std::make_unique<TOwnedList<TOrvidSchema>>(this)),
      FUrlConverters(std::make_unique<TOrvidUrlConverters>()) {}

TOrvidBaseModel::~TOrvidBaseModel() = default;

// Looks at the first schema alone: if that has no container the result is null, even when a later
// schema has one.
TOrvidEntityContainer* TOrvidBaseModel::DefaultEntityContainer() const {
  if (FSchemas->IsEmpty()) return nullptr;
  const TOrvidSchema* First = (*FSchemas)[0];
  return First->EntityContainers().IsEmpty() ? nullptr : First->EntityContainers()[0];
}

// Namespace and alias are equal in rank, and the first schema matching by either wins. An empty
// name therefore finds the first schema that lacks one of them.
TOrvidSchema* TOrvidBaseModel::FindSchema(std::string_view Name) const {
  for (TOrvidSchema* Schema : *FSchemas)
    if (Sys::SameText(Schema->Namespace(), Name) || Sys::SameText(Schema->Alias(), Name)) return Schema;
  return nullptr;
}

TOrvidEntityType* TOrvidBaseModel::FindEntityType(std::string_view QualifiedName) const {
  std::string Qualifier, Name;
  TOrvidUtils::GetQualifiedName(QualifiedName, Qualifier, Name);
  const TOrvidSchema* Schema = FindSchema(Qualifier);
  return Schema ? Schema->FindEntityType(Name) : nullptr;
}

TOrvidEntityType* TOrvidBaseModel::GetEntityType(std::string_view QualifiedName) const {
  TOrvidEntityType* Type = FindEntityType(QualifiedName);
  if (!Type) throw EOrvidEntityTypeNotFound(QualifiedName);
  return Type;
}

// The qualifier of a set is the name of a container, not of a schema. The search stops at the
// first container of that name, even if the set is not in it; a name without qualifier is looked
// up in the default container.
TOrvidEntitySet* TOrvidBaseModel::FindEntitySet(std::string_view Name) const {
  std::string Qualifier, SetName;
  TOrvidUtils::GetQualifiedName(Name, Qualifier, SetName);
  const TOrvidEntityContainer* Container = nullptr;
  if (Qualifier.empty()) {
    Container = DefaultEntityContainer();
  } else {
    for (const TOrvidSchema* Schema : *FSchemas)
      if ((Container = Schema->FindContainer(Qualifier))) break;
  }
  return Container ? Container->FindEntitySet(SetName) : nullptr;
}

TOrvidEntitySet* TOrvidBaseModel::GetEntitySet(std::string_view Name) const {
  TOrvidEntitySet* Set = FindEntitySet(Name);
  if (!Set) throw EOrvidEntitySetNotFound(Name);
  return Set;
}

TOrvidController* TOrvidBaseModel::FindController(std::string_view Name) const {
  for (const TOrvidSchema* Schema : *FSchemas)
    if (TOrvidController* Found = Schema->FindController(Name)) return Found;
  return nullptr;
}

// A type without a base is its own root, and null stays null. Bases given by name count after
// Prepare only.
TOrvidEntityType* TOrvidBaseModel::FindRootType(TOrvidEntityType* Type) const {
  while (Type && Type->BaseType()) Type = Type->BaseType();
  return Type;
}

void TOrvidBaseModel::Prepare() {
  for (TOrvidSchema* Schema : *FSchemas) Schema->Prepare();
}

// Returns the first set in tree order whose type is exactly Type; a set of its base type does not
// match. A hit is kept in the type until the set leaves the tree, a miss is searched again next
// time. Type must not be null.
TOrvidEntitySet* TOrvidBaseModel::DefaultEntitySet(TOrvidEntityType* Type) const {
  if (TOrvidEntitySet* Cached = Type->CachedDefaultEntitySet()) return Cached;
  for (const TOrvidSchema* Schema : *FSchemas)
    for (const TOrvidEntityContainer* Container : Schema->EntityContainers())
      for (TOrvidEntitySet* Set : Container->EntitySets())
        if (Set->EntityType() == Type) {
          Type->SetCachedDefaultEntitySet(Set);
          return Set;
        }
  return nullptr;
}

// Fills the same cache that DefaultEntitySet reads first, so the set chosen here wins over the
// first one in tree order. This settles the matter for a type that has two sets.
void TOrvidBaseModel::DefineDefaultEntitySet(TOrvidEntityType* Type, TOrvidEntitySet* EntitySet) const noexcept {
  Type->SetCachedDefaultEntitySet(EntitySet);
}

void TOrvidBaseModel::ForgetEntitySet(const TOrvidEntitySet* Set) const noexcept {
  for (const TOrvidSchema* Schema : *FSchemas) Schema->ForgetEntitySet(Set);
}

// ---- TOrvidModel ----

namespace {

const TOrvidTypeConverter& KeyConverter(const TOrvidSimpleProperty& Prop) {
  // Converters are attached by Prepare, so a missing one means that step was left out.
  Sys::Assert(Prop.UrlConverter() != nullptr, "Key property without URL converter: prepare the model first");
  return *Prop.UrlConverter();
}

// An element of a composite key value; one that holds a TValue itself is unwrapped once.
Sys::TValue KeyElement(const Sys::TValue& Id, std::int64_t Index) {
  // CollectKeyValues builds arrays whose elements are TValue themselves; without the unwrapping
  // the converter would get the wrapper instead of the key value.
  Sys::TValue Element = Id.GetArrayElement(Index);
  if (Element.IsType<Sys::TValue>()) return Element.AsType<Sys::TValue>();
  return Element;
}

}  // namespace

TOrvidSchema* TOrvidModel::DefaultSchema() const { return Schemas().Count() > 0 ? Schemas()[0] : nullptr; }

// Flattens the key of the root type into simple properties, depth first. If a key consists of the
// association Order, itself keyed by Id, and the property Line, the result is Order's Id, then
// Line. Associations in a key must not lead back to the same type, or the recursion would not end.
TOrvidSimplePropertyArray TOrvidModel::GetKeyScalarProperties(TOrvidEntityType* Type) const {
  TOrvidSimplePropertyArray Result;
  for (TOrvidProperty* Prop : FindRootType(Type)->Key()) {
    if (Prop->IsSimple()) {
      Result.push_back(static_cast<TOrvidSimpleProperty*>(Prop));
      continue;
    }
    TOrvidEntityType* Target = static_cast<TOrvidNavigationProperty*>(Prop)->Target();
    Sys::Assert(Target != nullptr, "Navigation key property without target: prepare the model first");
    const TOrvidSimplePropertyArray Nested = GetKeyScalarProperties(Target);
    Result.insert(Result.end(), Nested.begin(), Nested.end());
  }
  return Result;
}

// Writes an id as the text between the parentheses of a link. A key of one simple property takes
// Id as it is; other keys, even a single association, need an array with one value for each
// flattened property, joined by commas in key order, such as "5,2". A type without a key gives an
// empty text.
std::string TOrvidModel::IdToKeyPredicate(TOrvidEntityType* Type, const Sys::TValue& Id) const {
  const TOrvidEntityType* Root = FindRootType(Type);
  if (Root->Key().empty()) return {};
  if (Root->Key().size() == 1 && Root->Key()[0]->IsSimple())
    return KeyConverter(*static_cast<const TOrvidSimpleProperty*>(Root->Key()[0])).ValueToUrl(Id);
  const TOrvidSimplePropertyArray Props = GetKeyScalarProperties(Type);
  if (!Id.IsArray() || Id.GetArrayLength() != static_cast<std::int64_t>(Props.size()))
    throw ECannotBuildKeyPredicateWrongValueLength(Type->QualifiedName());
  std::string Result;
  for (std::size_t I = 0; I < Props.size(); ++I) {
    if (!Result.empty()) Result += ',';
    Result += KeyConverter(*Props[I]).ValueToUrl(KeyElement(Id, static_cast<std::int64_t>(I)));
  }
  return Result;
}

void TOrvidModel::CollectKeyValues(const Sys::TValue& Entity, TOrvidEntityType* Type,
                                   const TOrvidGetPropValueProc& GetPropValue,
                                   const TOrvidGetNavPropValueProc& GetNavPropValue, TValueArray& Values) const {
  // Walks the key in the same order as GetKeyScalarProperties, so the value at each position
  // belongs to the property there. For an association the callback supplies the related value,
  // whose own key is read in the same way.
  for (TOrvidProperty* Prop : FindRootType(Type)->Key()) {
    if (Prop->IsSimple()) {
      Values.push_back(GetPropValue(Entity, static_cast<TOrvidSimpleProperty*>(Prop)));
      continue;
    }
    auto* Nav = static_cast<TOrvidNavigationProperty*>(Prop);
    CollectKeyValues(GetNavPropValue(Entity, Nav), Nav->Target(), GetPropValue, GetNavPropValue, Values);
  }
}

// Reads the key values from an entity through the callbacks. A single simple key is converted
// directly; otherwise the values are gathered into an array and passed to the overload that takes
// an id, which also checks the count.
std::string TOrvidModel::IdToKeyPredicate(const Sys::TValue& Entity, TOrvidEntityType* Type,
                                          const TOrvidGetPropValueProc& GetPropValue,
                                          const TOrvidGetNavPropValueProc& GetNavPropValue) const {
  const TOrvidEntityType* Root = FindRootType(Type);
  if (Root->Key().empty()) return {};
  if (Root->Key().size() == 1 && Root->Key()[0]->IsSimple()) {
    auto* Prop = static_cast<TOrvidSimpleProperty*>(Root->Key()[0]);
    return KeyConverter(*Prop).ValueToUrl(GetPropValue(Entity, Prop));
  }
  TValueArray Values;
  CollectKeyValues(Entity, Type, GetPropValue, GetNavPropValue, Values);
  return IdToKeyPredicate(Type, Sys::TValue::From(Values));
}

// A derived type without a set of its own raises here, unless DefineDefaultEntitySet has named one
// for it.
TOrvidEntitySet& TOrvidModel::CanonicalEntitySet(TOrvidEntityType* Type) const {
  TOrvidEntitySet* Set = DefaultEntitySet(Type);
  if (Set == nullptr) throw ECannotBuildCanonicalUrl(Type->QualifiedName());
  return *Set;
}

std::string TOrvidModel::CanonicalUrlFromId(TOrvidEntityType* Type, const Sys::TValue& Id) const {
  // The set is looked up first, so a type without one raises before a key value is converted.
  const TOrvidEntitySet& Set = CanonicalEntitySet(Type);
  return Sys::Format("%s(%s)", EntitySetUrl(Set), IdToKeyPredicate(Type, Id));
}

std::string TOrvidModel::CanonicalUrlFromEntity(TOrvidEntityType* Type, const Sys::TValue& Entity,
                                                const TOrvidGetPropValueProc& GetPropValue,
                                                const TOrvidGetNavPropValueProc& GetNavPropValue) const {
  const TOrvidEntitySet& Set = CanonicalEntitySet(Type);
  return Sys::Format("%s(%s)", EntitySetUrl(Set), IdToKeyPredicate(Entity, Type, GetPropValue, GetNavPropValue));
}

}  // namespace Orvid

// ---- Reflection ----

namespace Orvid {

// Describes the model classes to reflection, base classes before derived ones. An attribute
// applies to the class, field or property named just before it, and JsonPropertyAttribute sets the
// name used in JSON.
struct TOrvidModelRegistration {
  static void Run() {
    using Trelk::JsonIncludeAttribute;
    using Trelk::JsonPropertyAttribute;
    using Trelk::TInclusionMode;
    Trelk::RegisterJsonSerializationTypes();
    Sys::RegisterEnumeration<TBindingMode>("Orvid.Model.Classes.TBindingMode", {"FromBody", "FromURI"});

    Sys::RegisterClass<TOrvidModelObject>("Orvid.Model.Classes.TOrvidModelObject")
        .Attr<JsonIncludeAttribute>(TInclusionMode::NonDefault)
        .Field<&TOrvidModelObject::FDescription>("FDescription");
    Sys::RegisterClass<TOrvidType, TOrvidModelObject>("Orvid.Model.Classes.TOrvidType")
        .Field<&TOrvidType::FName>("FName");
    Sys::RegisterClass<TOrvidScalarType, TOrvidType>("Orvid.Model.Classes.TOrvidScalarType");
    Sys::RegisterClass<TOrvidPrimitiveType, TOrvidScalarType>("Orvid.Model.Classes.TOrvidPrimitiveType");
    Sys::RegisterClass<TOrvidEnumMember, TOrvidModelObject>("Orvid.Model.Classes.TOrvidEnumMember")
        .Field<&TOrvidEnumMember::FName>("FName")
        .Field<&TOrvidEnumMember::FValue>("FValue");
    Sys::RegisterClass<TOrvidEnumType, TOrvidScalarType>("Orvid.Model.Classes.TOrvidEnumType")
        .Field<&TOrvidEnumType::FMembers>("FMembers");
    Sys::RegisterClass<TOrvidScalarCollectionType, TOrvidScalarType>("Orvid.Model.Classes.TOrvidScalarCollectionType");

    Sys::RegisterClass<TOrvidProperty, TOrvidModelObject>("Orvid.Model.Classes.TOrvidProperty")
        .Field<&TOrvidProperty::FName>("FName")
        .Field<&TOrvidProperty::FRequired>("FRequired");
    // The type goes through TypeRef and SetTypeRef, so JSON carries its name and not the object; a
    // model that was read needs Prepare to turn names into types. Targets, base types, keys and
    // set types are handled alike.
    Sys::RegisterClass<TOrvidSimpleProperty, TOrvidProperty>("Orvid.Model.Classes.TOrvidSimpleProperty")
        .Field<&TOrvidSimpleProperty::FLength>("FLength")
        .Field<&TOrvidSimpleProperty::FPrecision>("FPrecision")
        .Field<&TOrvidSimpleProperty::FScale>("FScale")
        .Property<&TOrvidSimpleProperty::TypeRef, &TOrvidSimpleProperty::SetTypeRef>("TypeRef")
        .Attr<JsonPropertyAttribute>("Type");
    Sys::RegisterClass<TOrvidNavigationProperty, TOrvidProperty>("Orvid.Model.Classes.TOrvidNavigationProperty")
        .Property<&TOrvidNavigationProperty::TargetRef, &TOrvidNavigationProperty::SetTargetRef>("TargetRef")
        .Attr<JsonPropertyAttribute>("Target");

    Sys::RegisterClass<TOrvidStructuredType, TOrvidType>("Orvid.Model.Classes.TOrvidStructuredType");
    Sys::RegisterClass<TOrvidEntityType, TOrvidStructuredType>("Orvid.Model.Classes.TOrvidEntityType")
        .Field<&TOrvidEntityType::FProperties>("FProperties")
        .Field<&TOrvidEntityType::FNavigationProperties>("FNavigationProperties")
        .Property<&TOrvidEntityType::BaseTypeRef, &TOrvidEntityType::SetBaseTypeRef>("BaseTypeRef")
        .Attr<JsonPropertyAttribute>("BaseType")
        .Property<&TOrvidEntityType::KeyRef, &TOrvidEntityType::SetKeyRef>("KeyRef")
        .Attr<JsonPropertyAttribute>("Key");
    // Adds no members, since collection types are made on demand by their item type.
    Sys::RegisterClass<TOrvidEntityCollectionType, TOrvidEntityType>("Orvid.Model.Classes.TOrvidEntityCollectionType");

    Sys::RegisterClass<TOrvidEntitySet, TOrvidModelObject>("Orvid.Model.Classes.TOrvidEntitySet")
        .Field<&TOrvidEntitySet::FName>("FName")
        .Property<&TOrvidEntitySet::EntityTypeRef, &TOrvidEntitySet::SetEntityTypeRef>("EntityTypeRef")
        .Attr<JsonPropertyAttribute>("EntityType");
    Sys::RegisterClass<TOrvidEntityContainer, TOrvidModelObject>("Orvid.Model.Classes.TOrvidEntityContainer")
        .Field<&TOrvidEntityContainer::FName>("FName")
        .Field<&TOrvidEntityContainer::FEntitySets>("FEntitySets");

    Sys::RegisterClass<TOrvidParamDef, TOrvidModelObject>("Orvid.Model.Classes.TOrvidParamDef")
        .Field<&TOrvidParamDef::FName>("FName")
        .Field<&TOrvidParamDef::FBindingMode>("FBindingMode")
        .Field<&TOrvidParamDef::FOutput>("FOutput")
        .Field<&TOrvidParamDef::FInput>("FInput")
        .Property<&TOrvidParamDef::TypeRef, &TOrvidParamDef::SetTypeRef>("TypeRef")
        .Attr<JsonPropertyAttribute>("Type");
    // The flags and the operation id are stored as fields because the method they come from is not
    // registered; a model read from JSON has them without it.
    Sys::RegisterClass<TOrvidAction, TOrvidModelObject>("Orvid.Model.Classes.TOrvidAction")
        .Field<&TOrvidAction::FName>("FName")
        .Field<&TOrvidAction::FParameters>("FParameters")
        .Field<&TOrvidAction::FHttpMethod>("FHttpMethod")
        .Field<&TOrvidAction::FIsParamStream>("FIsParamStream")
        .Field<&TOrvidAction::FIsResultStream>("FIsResultStream")
        .Field<&TOrvidAction::FIsResultCriteria>("FIsResultCriteria")
        .Field<&TOrvidAction::FIsResultSingleObject>("FIsResultSingleObject")
        .Field<&TOrvidAction::FOperationId>("FOperationId");
    Sys::RegisterClass<TOrvidController, TOrvidModelObject>("Orvid.Model.Classes.TOrvidController")
        .Field<&TOrvidController::FName>("FName")
        .Field<&TOrvidController::FActions>("FActions");

    Sys::RegisterClass<TOrvidSchema, TOrvidModelObject>("Orvid.Model.Classes.TOrvidSchema")
        .Field<&TOrvidSchema::FNamespace>("FNamespace")
        .Field<&TOrvidSchema::FAlias>("FAlias")
        .Field<&TOrvidSchema::FEntityTypes>("FEntityTypes")
        .Field<&TOrvidSchema::FEntityContainers>("FEntityContainers")
        .Field<&TOrvidSchema::FEnumTypes>("FEnumTypes")
        .Field<&TOrvidSchema::FControllers>("FControllers");
    Sys::RegisterClass<TOrvidBaseModel, TOrvidModelObject>("Orvid.Model.Classes.TOrvidBaseModel")
        .Field<&TOrvidBaseModel::FTitle>("FTitle")
        .Field<&TOrvidBaseModel::FVersion>("FVersion")
        .Field<&TOrvidBaseModel::FSchemas>("FSchemas");
    Sys::RegisterClass<TOrvidModel, TOrvidBaseModel>("Orvid.Model.Classes.TOrvidModel");
  }
};

// May be called repeatedly and from several threads: the registration runs once, and the other
// callers wait until it is done. If it raises, the next call tries again.
void RegisterOrvidModelTypes() {
  static std::once_flag Once;
  std::call_once(Once, TOrvidModelRegistration::Run);
}

}  // namespace Orvid
