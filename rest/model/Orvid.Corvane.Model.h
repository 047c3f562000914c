// The REST model bound to an ORM mapping: which class each entity type stands for, member
// values of entity objects read and written through the mapping explorer, canonical URLs
// of entities and key predicates parsed back into ORM ids; and the process-wide registry of
// such models by name. The tree and URL building are Orvid.Model.Classes'; filling the
// model from the mapping is the model builder's.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/foundation/Corvane.Types.Blob.h"
#include "rest/model/Orvid.Model.Classes.h"
#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

SYS_DECLARE_EXCEPTION_MSG(EOrvidEntityTypeFromClassNotFound, EOrvidException, "Entity type not found for class \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(ECannotReadNonBlobProperty, EOrvidException,
                          "Cannot retrieve blob value. Property %s is not a blob");
SYS_DECLARE_EXCEPTION_MSG(ECannotWriteNonBlobProperty, EOrvidException,
                          "Cannot write blob value. Property %s is not a blob");
SYS_DECLARE_EXCEPTION_MSG(EListNotAccessible, EOrvidException, "List not accessible in property \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EPropertyIsNotList, EOrvidException, "Property \"%s\" cannot be read as a list");
// Set name, then the whole reference.
SYS_DECLARE_EXCEPTION_MSG(EReferenceEntitySetNotFound, EOrvidException,
                          "Could not find entity set \"%s\" from reference \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EReferenceInvalidFormat, EOrvidException, "Invalid format for reference \"%s\"");
// More positional values in a key predicate than the key has properties (predicate, type).
SYS_DECLARE_EXCEPTION_MSG(EKeyPredicateTooManyValues, EOrvidException,
                          "Key predicate \"%s\" has more values than the key of type \"%s\"");

// What the builder attaches to a property (simple or navigation): the ORM's facts of the
// mapped member, owned. The property owns the prop info (SetData with a std::unique_ptr).
class TOrvidCorvanePropInfo : public Sys::TObject {
 public:
  explicit TOrvidCorvanePropInfo(std::unique_ptr<Corvane::TRttiOptimization> ARttiInfo)
      : FRttiInfo(std::move(ARttiInfo)) {}
  [[nodiscard]] const Corvane::TRttiOptimization& RttiInfo() const noexcept { return *FRttiInfo; }

 private:
  std::unique_ptr<Corvane::TRttiOptimization> FRttiInfo;
};

class TOrvidCorvaneModel;
class TOrvidEntityJsonShape;

// The registry behind TOrvidCorvaneModel::Get: models by lower-cased name, owned. Look-ups
// are guarded, so the first requests for a model from several threads build it once; a
// model handed out stays valid until Replace replaces or removes it.
class TOrvidModelManager {
 public:
  [[nodiscard]] static TOrvidModelManager& Instance();

  [[nodiscard]] TOrvidCorvaneModel& Get(std::string_view Name);
  void Replace(std::string_view Name, std::unique_ptr<TOrvidCorvaneModel> Model);

 private:
  std::recursive_mutex FLock;  // a build procedure may ask for another model
  std::unordered_map<std::string, std::unique_ptr<TOrvidCorvaneModel>> FModels;
};

// Member values travel as the values the model publishes: the nullable and proxy records
// the ORM keeps are unwrapped on reading (a null nullable gives an empty value) and
// wrapped again on writing. Not thread-safe while being built; read-only afterwards.
class TOrvidCorvaneModel : public TOrvidModel {
 public:
  // Fills a new registry model from its explorer's mapping; installed by the model builder.
  using TBuildProc = void (*)(TOrvidCorvaneModel& Model);

  TOrvidCorvaneModel();  // the ORM's default explorer
  // Borrows the explorer, which must outlive the model.
  explicit TOrvidCorvaneModel(Corvane::TMappingExplorer& AExplorer);
  // Owns the explorer: destroying the model destroys it.
  explicit TOrvidCorvaneModel(std::unique_ptr<Corvane::TMappingExplorer> AExplorer);
  ~TOrvidCorvaneModel() override;

  [[nodiscard]] Corvane::TMappingExplorer& Explorer() const noexcept { return *FExplorer; }
  [[nodiscard]] bool OwnsExplorer() const noexcept { return FOwnedExplorer != nullptr; }

  // Classes and types.
  [[nodiscard]] Sys::TClass GetEntityTypeClass(const TOrvidEntityType* Type) const;
  [[nodiscard]] TOrvidEntityType* FindEntityTypeByClass(Sys::TClass Clazz) const;
  [[nodiscard]] TOrvidEntityType* GetEntityTypeByClass(Sys::TClass Clazz) const;
  // The collection type of the entity type of a TList<X> / TObjectList<X> class's X.
  [[nodiscard]] TOrvidEntityCollectionType* GetCollectionType(Sys::TClass ListClass) const;
  // Only the first schema's controllers are searched.
  [[nodiscard]] TOrvidController* FindControllerByInterface(Sys::PTypeInfo InterfaceType) const;
  [[nodiscard]] const TOrvidCorvanePropInfo& GetPropertyInfo(const TOrvidSimpleProperty& Prop) const;
  [[nodiscard]] const Corvane::TRttiOptimization& GetNavPropInfo(const TOrvidNavigationProperty& Prop) const;

  // Member values.
  [[nodiscard]] Sys::TValue GetPropertyValue(const Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) const;
  [[nodiscard]] Sys::TValue GetPropValue(const Sys::TValue& Entity, const TOrvidSimpleProperty& Prop) const {
    return GetPropertyValue(Entity.AsObject(), Prop);
  }
  void SetPropertyValue(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop, const Sys::TValue& Value) const;
  // ECannotReadNonBlobProperty unless the member holds a blob.
  [[nodiscard]] Corvane::TBlob GetPropertyBlobValue(const Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) const;
  // ECannotWriteNonBlobProperty unless the member's real type is the blob.
  void SetPropertyBlobValue(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop, const Corvane::TBlob& Blob) const;
  // With ForceLoad a lazy association is loaded first; nullptr for an empty reference.
  [[nodiscard]] Sys::TObject* GetNavigationPropertyValue(Sys::TObject* Entity, const TOrvidNavigationProperty& Prop,
                                                         bool ForceLoad) const;
  [[nodiscard]] Sys::TValue GetNavPropValue(const Sys::TValue& Entity, const TOrvidNavigationProperty& Prop) const;
  // The list member seen as an object list (borrowed from the entity). EListNotAccessible
  // for no list object, EPropertyIsNotList for a member that holds no object list.
  [[nodiscard]] std::shared_ptr<Trelk::IObjectList> GetNavigationPropertyAsList(Sys::TObject* Entity,
                                                                                const TOrvidNavigationProperty& Prop,
                                                                                bool ForceLoad) const;
  void SetNavigationPropertyValue(Sys::TObject* Entity, const TOrvidNavigationProperty& Prop,
                                  Sys::TObject* Target) const;

  // URLs.
  [[nodiscard]] std::string CanonicalUrl(const Sys::TObject* Entity) const;
  [[nodiscard]] std::string CanonicalUrl(Sys::TClass Clazz, const Sys::TValue& Id) const;
  // The entity's canonical URL and the property name, for the link of a blob or association.
  [[nodiscard]] std::array<std::string, 2> CanonicalUrl(const Sys::TObject* Entity, std::string_view PropName) const;
  // The key value in the ORM's form: one value, a variant array for a composite key, Null
  // for a type without key or a name that no key property carries.
  [[nodiscard]] Sys::Variant KeyPredicateToId(std::string_view Predicate, TOrvidEntityType* Type) const;
  // "Set(key)" into the set's entity class and its id. EReferenceInvalidFormat,
  // EReferenceEntitySetNotFound.
  void ParseCanonicalUrl(std::string_view Url, Sys::TClass& Clazz, Sys::Variant& Id) const;

  // What the entity JSON writes of a mapped class (Orvid.Json.Converters), made on first
  // request and kept for the model's life; nullptr for a class without entity type. Safe
  // from any thread once the model is built.
  [[nodiscard]] const TOrvidEntityJsonShape* FindJsonShape(Sys::TClass Clazz) const;

  // The registry. Get builds a model on first request over the ORM's explorer of that
  // name; a model whose build raised stays registered as the builder left it.
  [[nodiscard]] static TOrvidCorvaneModel& Get(std::string_view Name);
  [[nodiscard]] static TOrvidCorvaneModel& Default() { return Get("Default"); }
  // Adds or overwrites (destroying the old model); nullptr removes and destroys.
  static void Replace(std::string_view Name, std::unique_ptr<TOrvidCorvaneModel> Model);
  static void ReplaceDefault(std::unique_ptr<TOrvidCorvaneModel> Model) { Replace("Default", std::move(Model)); }
  // The builder Get runs on a new model (the model builder unless changed); with none,
  // new models stay empty.
  static void SetBuildProc(TBuildProc Proc) noexcept;
  [[nodiscard]] static TBuildProc BuildProc() noexcept;

 private:
  [[nodiscard]] const TOrvidCorvanePropInfo& PropInfo(const TOrvidProperty& Prop) const;
  // A key literal of Prop in the ORM's variant form.
  [[nodiscard]] Sys::Variant KeyPartToVariant(const TOrvidSimpleProperty& Prop, std::string_view Text) const;

  std::unique_ptr<Corvane::TMappingExplorer> FOwnedExplorer;  // empty when borrowed
  Corvane::TMappingExplorer* FExplorer;                       // never null
  mutable std::mutex FJsonShapesLock;                         // guards FJsonShapes
  mutable std::unordered_map<Sys::TClass, std::unique_ptr<TOrvidEntityJsonShape>> FJsonShapes;
};

}  // namespace Orvid
