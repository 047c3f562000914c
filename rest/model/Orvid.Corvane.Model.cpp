/*
 * Ties a REST model to ORM-mapped classes. Each entity type holds its class in Data and each
 * property holds its mapped member there; reads, writes and URL building fetch these first and
 * then go through the explorer, unwrapping values on the way out and wrapping them on the way in.
 * References travel the other way, from set name to entity type and from key predicate to id. The
 * registry at the end creates a model on first request and runs the installed build procedure on
 * it under its lock, so that procedure must be in place before the first request.
 */
#include "rest/model/Orvid.Corvane.Model.h"

#include "core/Trelk.Rtti.Utils.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/model/Orvid.Json.Converters.h"
#include "rest/model/Orvid.Utils.h"

namespace Orvid {

namespace {

// The first Separator at or after Start that lies outside single-quoted literals; npos
// when there is none. A doubled quote inside a literal closes and reopens it, so it
// needs no case of its own.
std::size_t FindOutsideQuotes(std::string_view Text, char Separator, std::size_t Start) noexcept {
  // Start must lie outside a literal, since the scan begins unquoted. For the text 'a,b',2 the
  // comma at index 2 is skipped and index 5 is returned.
  bool Quoted = false;
  for (std::size_t I = Start; I < Text.size(); ++I) {
    if (Text[I] == '\'')
      Quoted = !Quoted;
    else if (Text[I] == Separator && !Quoted)
      return I;
  }
  return std::string_view::npos;
}

}  // namespace

// ---- TOrvidCorvaneModel ----

TOrvidCorvaneModel::TOrvidCorvaneModel() : TOrvidCorvaneModel(Corvane::TMappingExplorer::DefaultInstance()) {}

TOrvidCorvaneModel::TOrvidCorvaneModel(Corvane::TMappingExplorer& AExplorer) : FExplorer(&AExplorer) {}

// The order of the two fields in the class matters: FOwnedExplorer takes the pointer first, and
// FExplorer then reads it from there.
TOrvidCorvaneModel::TOrvidCorvaneModel(std::unique_ptr<Corvane::TMappingExplorer> AExplorer)
    : FOwnedExplorer(std::move(AExplorer)), FExplorer(FOwnedExplorer.get()) {
  Sys::Assert(FExplorer != nullptr, "A model needs an explorer");
}

// Defined here because the header only forward-declares TOrvidEntityJsonShape, and destroying the
// cached shapes needs the complete type. The shapes go before an owned explorer, being declared
// after it.
TOrvidCorvaneModel::~TOrvidCorvaneModel() = default;

Sys::TClass TOrvidCorvaneModel::GetEntityTypeClass(const TOrvidEntityType* Type) const {
  if (Type == nullptr || Type->Data().IsEmpty()) return nullptr;
  return Type->Data().AsClass();
}

TOrvidEntityType* TOrvidCorvaneModel::FindEntityTypeByClass(Sys::TClass Clazz) const {
  // A linear search over the schemas in order, where the first match wins; it runs again on each
  // call.
  for (const TOrvidSchema* Schema : Schemas())
    for (TOrvidEntityType* Type : Schema->EntityTypes())
      if (GetEntityTypeClass(Type) == Clazz) return Type;
  return nullptr;
}

TOrvidEntityType* TOrvidCorvaneModel::GetEntityTypeByClass(Sys::TClass Clazz) const {
  TOrvidEntityType* Type = FindEntityTypeByClass(Clazz);
  if (Type == nullptr) throw EOrvidEntityTypeFromClassNotFound(Clazz != nullptr ? Clazz->Name() : std::string());
  return Type;
}

TOrvidEntityCollectionType* TOrvidCorvaneModel::GetCollectionType(Sys::TClass ListClass) const {
  return GetEntityTypeByClass(Trelk::TRttiUtils::GetInstance().GetSurroundedClass(ListClass))->GetCollection();
}

TOrvidController* TOrvidCorvaneModel::FindControllerByInterface(Sys::PTypeInfo InterfaceType) const {
  const TOrvidSchema* Schema = DefaultSchema();
  if (Schema == nullptr) return nullptr;
  // Interfaces are matched by type identity, not by name.
  for (TOrvidController* Controller : Schema->Controllers())
    if (Controller->InterfaceType() == InterfaceType) return Controller;
  return nullptr;
}

const TOrvidCorvanePropInfo& TOrvidCorvaneModel::PropInfo(const TOrvidProperty& Prop) const {
  // Data that holds some other kind of object counts as unbound, just like Data without an object.
  const auto* Info =
      Prop.Data().IsObject() ? dynamic_cast<const TOrvidCorvanePropInfo*>(Prop.Data().AsObject()) : nullptr;
  // Every member read and written passes here: the message is made only when it is needed.
  if (Info == nullptr) Sys::Assert(false, "Property " + Prop.QualifiedName() + " is not bound to a mapped member");
  return *Info;
}

const TOrvidCorvanePropInfo& TOrvidCorvaneModel::GetPropertyInfo(const TOrvidSimpleProperty& Prop) const {
  return PropInfo(Prop);
}

const Corvane::TRttiOptimization& TOrvidCorvaneModel::GetNavPropInfo(const TOrvidNavigationProperty& Prop) const {
  return PropInfo(Prop).RttiInfo();
}

Sys::TValue TOrvidCorvaneModel::GetPropertyValue(const Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) const {
  return Corvane::UnwrapMemberValue(FExplorer->GetMemberValue(Entity, GetPropertyInfo(Prop).RttiInfo()));
}

void TOrvidCorvaneModel::SetPropertyValue(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop,
                                          const Sys::TValue& Value) const {
  // The member's own type tells WrapMemberValue which form to store, so callers pass the plain
  // published value.
  const Corvane::TRttiOptimization& Info = GetPropertyInfo(Prop).RttiInfo();
  FExplorer->SetMemberValue(Entity, Info, Corvane::WrapMemberValue(Info.GetMemberType(), Value));
}

Corvane::TBlob TOrvidCorvaneModel::GetPropertyBlobValue(const Sys::TObject* Entity,
                                                        const TOrvidSimpleProperty& Prop) const {
  // Reading tests the value actually held, whereas writing below tests the member's real type
  // before anything is stored.
  const Sys::TValue Value = GetPropertyValue(Entity, Prop);
  if (!Value.IsType<Corvane::TBlob>()) throw ECannotReadNonBlobProperty(Prop.QualifiedName());
  return Value.AsType<Corvane::TBlob>();
}

void TOrvidCorvaneModel::SetPropertyBlobValue(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop,
                                              const Corvane::TBlob& Blob) const {
  if (GetPropertyInfo(Prop).RttiInfo().GetRealType() != Sys::TypeInfo<Corvane::TBlob>())
    throw ECannotWriteNonBlobProperty(Prop.QualifiedName());
  SetPropertyValue(Entity, Prop, Sys::TValue::From(Blob));
}

Sys::TObject* TOrvidCorvaneModel::GetNavigationPropertyValue(Sys::TObject* Entity, const TOrvidNavigationProperty& Prop,
                                                             bool ForceLoad) const {
  const Corvane::TRttiOptimization& Info = GetNavPropInfo(Prop);
  // Loading has to come before the read, or the value fetched would be the one from before the
  // load.
  if (ForceLoad) FExplorer->ForceProxyLoad(Entity, Info);
  const Sys::TValue Value = Corvane::UnwrapMemberValue(FExplorer->GetMemberValue(Entity, Info));
  return Value.IsObject() ? Value.AsObject() : nullptr;
}

Sys::TValue TOrvidCorvaneModel::GetNavPropValue(const Sys::TValue& Entity, const TOrvidNavigationProperty& Prop) const {
  // The load is forced because a key may include an association, and the canonical URL then needs
  // the associated entity.
  Sys::TObject* Target = GetNavigationPropertyValue(Entity.AsObject(), Prop, true);
  return Target != nullptr ? Sys::TValue::From(Target) : Sys::TValue();
}

std::shared_ptr<Trelk::IObjectList> TOrvidCorvaneModel::GetNavigationPropertyAsList(
    Sys::TObject* Entity, const TOrvidNavigationProperty& Prop, bool ForceLoad) const {
  Sys::TObject* List = GetNavigationPropertyValue(Entity, Prop, ForceLoad);
  // The null test comes first because the list test needs the object's class.
  if (List == nullptr) throw EListNotAccessible(Prop.QualifiedName());
  if (!FExplorer->IsObjectList(List->ClassType())) throw EPropertyIsNotList(Prop.QualifiedName());
  return FExplorer->AsObjectList(List);
}

void TOrvidCorvaneModel::SetNavigationPropertyValue(Sys::TObject* Entity, const TOrvidNavigationProperty& Prop,
                                                    Sys::TObject* Target) const {
  const Corvane::TRttiOptimization& Info = GetNavPropInfo(Prop);
  const Sys::TValue Value = Target != nullptr ? Sys::TValue::From(Target) : Sys::TValue();
  FExplorer->SetMemberValue(Entity, Info, Corvane::WrapMemberValue(Info.GetMemberType(), Value));
}

const TOrvidEntityJsonShape* TOrvidCorvaneModel::FindJsonShape(Sys::TClass Clazz) const {
  // Classes without an entity type are turned away before the lock, so no shape is made or cached
  // for them.
  if (FindEntityTypeByClass(Clazz) == nullptr) return nullptr;
  // Held while a shape is constructed. The mutex is not recursive, so the shape's constructor must
  // not ask this model for another shape. The map stores pointers, so shapes handed out stay put
  // when it grows.
  const std::lock_guard Lock(FJsonShapesLock);
  auto Found = FJsonShapes.find(Clazz);
  if (Found == FJsonShapes.end())
    Found = FJsonShapes.emplace(Clazz, std::make_unique<TOrvidEntityJsonShape>(*this, Clazz)).first;
  return Found->second.get();
}

// ---- URLs ----

std::string TOrvidCorvaneModel::CanonicalUrl(const Sys::TObject* Entity) const {
  // The entity is const here, yet the navigation callback forces lazy associations to load, so
  // building a URL can change the entity's loaded state.
  return CanonicalUrlFromEntity(
      GetEntityTypeByClass(Entity->ClassType()), Sys::TValue::From(const_cast<Sys::TObject*>(Entity)),
      [this](const Sys::TValue& E, TOrvidSimpleProperty* P) { return GetPropValue(E, *P); },
      [this](const Sys::TValue& E, TOrvidNavigationProperty* P) { return GetNavPropValue(E, *P); });
}

std::string TOrvidCorvaneModel::CanonicalUrl(Sys::TClass Clazz, const Sys::TValue& Id) const {
  return CanonicalUrlFromId(GetEntityTypeByClass(Clazz), Id);
}

std::array<std::string, 2> TOrvidCorvaneModel::CanonicalUrl(const Sys::TObject* Entity,
                                                            std::string_view PropName) const {
  return {CanonicalUrl(Entity), std::string(PropName)};
}

Sys::Variant TOrvidCorvaneModel::KeyPartToVariant(const TOrvidSimpleProperty& Prop, std::string_view Text) const {
  Sys::Assert(Prop.UrlConverter() != nullptr, "Key property without URL converter: prepare the model first");
  return FExplorer->ValueToVariant(Prop.UrlConverter()->UrlToValue(Text), GetPropertyInfo(Prop).RttiInfo());
}

Sys::Variant TOrvidCorvaneModel::KeyPredicateToId(std::string_view Predicate, TOrvidEntityType* Type) const {
  // The key is held by the root of the hierarchy, so a derived type is resolved to its root before
  // the key is examined.
  const TOrvidEntityType* Root = FindRootType(Type);
  if (Root->Key().empty()) return Sys::Null();
  // With a single simple key the whole predicate is the literal, so commas and equals signs in it
  // need no splitting.
  if (Root->Key().size() == 1 && Root->Key()[0]->IsSimple())
    return KeyPartToVariant(*static_cast<const TOrvidSimpleProperty*>(Root->Key()[0]), Predicate);

  // Associations within the key are expanded to scalar properties, and the array has one slot for
  // each of them. A key made of one association takes this path too.
  const TOrvidSimplePropertyArray Props = GetKeyScalarProperties(Type);
  const int Count = static_cast<int>(Props.size());
  Sys::Variant Result = Sys::VarArrayCreate(0, Count - 1, Sys::varVariant);
  int Position = 0;
  // For 1,2 the first pass takes Start 0 and End 1, the second Start 2 and End npos, which handles
  // the last part and ends the loop. An empty predicate still gets one pass.
  for (std::size_t Start = 0, End = 0; End != std::string_view::npos; Start = End + 1) {
    End = FindOutsideQuotes(Predicate, ',', Start);
    const std::string_view Part = Predicate.substr(Start, End == std::string_view::npos ? End : End - Start);
    // Year=2024 splits at index 4 into the name Year and the value 2024. An equals sign inside
    // quotes does not split, so that part counts as positional.
    const std::size_t Eq = FindOutsideQuotes(Part, '=', 0);
    const std::string_view Name = Eq == std::string_view::npos ? std::string_view() : Part.substr(0, Eq);
    const std::string_view Value = Eq == std::string_view::npos ? Part : Part.substr(Eq + 1);
    int Index = Position;
    if (Name.empty()) {
      // A third positional value for a key of two properties has index 2 and is refused here,
      // before it could reach past the array.
      if (Index >= Count) throw EKeyPredicateTooManyValues(Predicate, Type->QualifiedName());
    } else {
      // Names match without regard to case, and -1 marks that none has matched yet. Named parts
      // may therefore come in any order.
      Index = -1;
      for (int I = 0; I < Count && Index < 0; ++I)
        if (Sys::SameText(Props[I]->Name(), Name)) Index = I;
      if (Index < 0) return Sys::Null();
    }
    Result.PutElement(Index, KeyPartToVariant(*Props[Index], Value));
    ++Position;
  }
  return Result;
}

void TOrvidCorvaneModel::ParseCanonicalUrl(std::string_view Url, Sys::TClass& Clazz, Sys::Variant& Id) const {
  std::string Name, Key;
  if (!TOrvidUtils::GetNameAndKey(Url, Name, Key)) throw EReferenceInvalidFormat(Url);
  const TOrvidEntitySet* Set = FindEntitySet(Name);
  if (Set == nullptr) throw EReferenceEntitySetNotFound(Name, Url);
  // The predicate is parsed before either output is assigned, so an error raised up to here leaves
  // both as the caller passed them.
  Id = KeyPredicateToId(Key, Set->EntityType());
  Clazz = GetEntityTypeClass(Set->EntityType());
}

// ---- Registry ----

namespace {

// The model builder unless the application installs another (at start-up).
TOrvidCorvaneModel::TBuildProc GBuildProc = &TOrvidModelBuilder::BuildModel;

}  // namespace

TOrvidModelManager& TOrvidModelManager::Instance() {
  static TOrvidModelManager Manager;  // destroyed at exit with every registered model
  return Manager;
}

TOrvidCorvaneModel& TOrvidModelManager::Get(std::string_view Name) {
  const std::lock_guard Guard(FLock);  // two first requests must not build two models
  // Default and DEFAULT share one entry, while the explorer is asked for under the name as given.
  const std::string Key = Sys::LowerCase(Name);
  if (auto It = FModels.find(Key); It != FModels.end()) return *It->second;
  // Registered before building: a model whose build fails stays as the builder left it.
  auto& Model =
      *FModels.emplace(Key, std::make_unique<TOrvidCorvaneModel>(Corvane::TMappingExplorer::Get(Name))).first->second;
  // Model refers to the heap object, not to the map entry, so a procedure that requests another
  // model may grow the map without harm. If it requests this same name it gets the unfinished
  // model back instead of starting a second build. The lock is held throughout, so other threads
  // wait.
  if (const TOrvidCorvaneModel::TBuildProc Build = TOrvidCorvaneModel::BuildProc()) Build(Model);
  return Model;
}

void TOrvidModelManager::Replace(std::string_view Name, std::unique_ptr<TOrvidCorvaneModel> Model) {
  const std::lock_guard Guard(FLock);
  const std::string Key = Sys::LowerCase(Name);
  // Removing a name that is not registered does nothing.
  if (Model == nullptr)
    FModels.erase(Key);
  else
    FModels.insert_or_assign(Key, std::move(Model));
}

TOrvidCorvaneModel& TOrvidCorvaneModel::Get(std::string_view Name) { return TOrvidModelManager::Instance().Get(Name); }

void TOrvidCorvaneModel::Replace(std::string_view Name, std::unique_ptr<TOrvidCorvaneModel> Model) {
  TOrvidModelManager::Instance().Replace(Name, std::move(Model));
}

// A plain pointer without a lock. A change affects only models created afterwards; those already
// registered are not rebuilt.
void TOrvidCorvaneModel::SetBuildProc(TBuildProc Proc) noexcept { GBuildProc = Proc; }

TOrvidCorvaneModel::TBuildProc TOrvidCorvaneModel::BuildProc() noexcept { return GBuildProc; }

}  // namespace Orvid
