// TMappingExplorer: the mapping metadata of one model, read from the mapping attributes
// (Corvane.Mapping.AttributeStrategy) and, where the configuration or a class asks for
// it, from naming conventions (TAutomapping). Models are kept by name; "Default" holds
// the classes without a Model attribute. Also the persistence events of the model and
// member value access for the object manager, the criteria and the REST layer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Rtti.ObjectFactory.h"
#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Mapping.Metadata.h"
#include "orm/foundation/Corvane.Events.Manager.h"
#include "orm/foundation/Corvane.Types.Blob.h"
#include "orm/foundation/Corvane.Types.Proxy.h"

namespace Corvane {

class TMappingStrategy;
class TBaseAutomapping;

// Which registered entity classes belong to which model.
class TMappedClasses {
 public:
  TMappedClasses() = delete;
  // True when the type (a class, or a service interface) names the model in a Model
  // attribute, or carries none and the model is "Default" (names compared without regard
  // to case).
  [[nodiscard]] static bool BelongsToModel(const Sys::TRttiType* Type, std::string_view ModelName);
  // The registered classes carrying Entity or Automapping that belong to the model, in
  // registration order.
  [[nodiscard]] static std::vector<Sys::TClass> ClassesOf(std::string_view ModelName);
};

// Stores the values a result set hands as views (TDBFieldView) from one column into one
// member, as TMappingExplorer::TrySetMemberDbView describes; what depends only on the
// member and the column's field type is worked out once, so a load plan keeps one per
// column and each row costs a switch and a call. Borrows the member.
class TMemberViewStore {
 public:
  TMemberViewStore(const TRttiOptimization& AMember, Sys::TFieldType FieldType) noexcept;

  [[nodiscard]] const TRttiOptimization& Member() const noexcept { return *FMember; }
  // False, with the member untouched, where the caller must set it from a Variant.
  [[nodiscard]] bool Store(Sys::TObject* Instance, const TDBFieldView& View) const {
    return Stores() && StoreAt(FMember->FieldAddress(Instance), View);
  }
  // False when no view is ever stored (the member is set from a Variant).
  [[nodiscard]] bool Stores() const noexcept { return FKind != TRttiOptimization::TDirectKind::None; }
  // The same as Store for a member that Stores, whose field lies at Address.
  [[nodiscard]] bool StoreAt(void* Address, const TDBFieldView& View) const {
    switch (View.Kind) {
      case TDBFieldView::TKind::Integer: return FInteger != nullptr && FInteger(Address, View.Integer);
      case TDBFieldView::TKind::Float: return FFloat != nullptr && FFloat(Address, View.Float);
      case TDBFieldView::TKind::Text:
        if (!FText) return false;
        static_cast<std::string*>(Address)->assign(View.Text);
        return true;
      case TDBFieldView::TKind::Null: StoreNull(Address, FKind); return true;
      case TDBFieldView::TKind::Other: break;
    }
    return false;
  }

 private:
  using TIntegerStore = bool (*)(void* Address, std::int64_t Value) noexcept;
  using TFloatStore = bool (*)(void* Address, double Value) noexcept;
  static void StoreNull(void* Address, TRttiOptimization::TDirectKind Kind) noexcept;

  const TRttiOptimization* FMember;
  TRttiOptimization::TDirectKind FKind;  // None: nothing is stored from a view
  TIntegerStore FInteger = nullptr;      // for integer views; null: declined
  TFloatStore FFloat = nullptr;          // for float views; null: declined
  bool FText = false;                    // text views are taken as they are
};

// Metadata is built on first request and then kept; every lookup is safe from several
// threads. Returned metadata is borrowed from the explorer and lives as long as it.
class TMappingExplorer {
 public:
  inline static constexpr std::string_view DefaultModelName = "Default";

  // A model of exactly these classes.
  explicit TMappingExplorer(std::vector<Sys::TClass> Classes, std::string ModelName = std::string(DefaultModelName));
  ~TMappingExplorer();
  TMappingExplorer(const TMappingExplorer&) = delete;
  TMappingExplorer& operator=(const TMappingExplorer&) = delete;

  // The process-wide explorer of a model, made on first request from the classes
  // registered by then (register classes during start-up, before the first request).
  [[nodiscard]] static TMappingExplorer& Get(std::string_view ModelName);
  [[nodiscard]] static TMappingExplorer& Default() { return Get(DefaultModelName); }
  [[nodiscard]] static TMappingExplorer& DefaultInstance() { return Default(); }

  [[nodiscard]] const std::string& ModelName() const noexcept { return FModelName; }
  // When set, the model publishes no service contracts (the REST model builder imports none).
  [[nodiscard]] bool NoServices() const noexcept { return FNoServices; }
  void SetNoServices(bool Value) noexcept { FNoServices = Value; }
  [[nodiscard]] TManagerEvents& Events() noexcept { return FEvents; }

  // Classes.
  [[nodiscard]] bool Contains(Sys::TClass Clazz) const;
  [[nodiscard]] const std::vector<Sys::TClass>& GetClasses() const noexcept { return FClasses; }
  [[nodiscard]] bool IsEntity(Sys::TClass Clazz) const { return Contains(Clazz); }
  // Mapped classes whose parent is Clazz, in model order.
  [[nodiscard]] std::vector<Sys::TClass> GetDirectSubClasses(Sys::TClass Clazz) const;
  // A new instance made by the object factory (caller owns); nullptr when it cannot be made.
  [[nodiscard]] std::unique_ptr<Sys::TObject> CreateInstance(Sys::TClass Clazz) const;
  // The factory that makes entity instances; the default uses the parameterless constructor.
  [[nodiscard]] const std::shared_ptr<Trelk::IObjectFactory>& ObjectFactory() const noexcept { return FObjectFactory; }
  void SetObjectFactory(std::shared_ptr<Trelk::IObjectFactory> Value) { FObjectFactory = std::move(Value); }
  // True when the class is mapped by naming conventions.
  [[nodiscard]] bool IsAutomapped(Sys::TClass Clazz);

  // Table, id and class-level mapping. A single-table sub-class answers its root's table;
  // a class without an id of its own answers its ancestor's.
  [[nodiscard]] const TMetaTable* GetTable(Sys::TClass Clazz);
  [[nodiscard]] const TMetaId* GetId(Sys::TClass Clazz);
  [[nodiscard]] std::vector<const TColumn*> GetIdColumns(Sys::TClass Clazz);
  [[nodiscard]] std::vector<const TColumn*> GetPrimaryJoinColumns(Sys::TClass Clazz);
  [[nodiscard]] const TSequence* GetSequence(Sys::TClass Clazz);
  // True when the class (or, with CheckAncestors, an ancestor) declares an inheritance.
  [[nodiscard]] bool HasInheritance(Sys::TClass Clazz, bool CheckAncestors);
  // The strategy declared by the class or its nearest ancestor (SingleTable when none).
  [[nodiscard]] TInheritanceStrategy GetInheritanceStrategy(Sys::TClass Clazz);
  // The discriminator column of the class's single-table hierarchy, or nullptr.
  [[nodiscard]] const TColumn* GetDiscriminatorColumn(Sys::TClass Clazz);
  [[nodiscard]] Sys::TValue GetDiscriminatorValue(Sys::TClass Clazz);
  [[nodiscard]] std::vector<TUniqueConstraint> GetUniqueConstraints(Sys::TClass Clazz);
  [[nodiscard]] std::vector<TDBIndex> GetDBIndexes(Sys::TClass Clazz);

  // Members. Columns and associations of the class's own members, in declaration order
  // (fields, then properties); IncludeParents puts the ancestors' first.
  // IncludeDetail adds the columns of list members, which lie in the elements' table.
  [[nodiscard]] std::vector<const TColumn*> GetColumns(Sys::TClass Clazz, bool IncludeParents, bool IncludeDetail);
  [[nodiscard]] std::vector<const TColumn*> GetColumnsFromMember(const Sys::TRttiMember& Member);
  // EPropertyNotFound / EColumnNotFound when the class has no such mapped member or column.
  [[nodiscard]] const TColumn* GetColumnByPropertyName(Sys::TClass Clazz, std::string_view PropertyName);
  [[nodiscard]] const TColumn* GetColumnByName(Sys::TClass Clazz, std::string_view ColumnName);
  [[nodiscard]] std::vector<const TAssociation*> GetAssociations(Sys::TClass Clazz, bool IncludeParents,
                                                                 bool IncludeManyValued);
  [[nodiscard]] const TAssociation* GetAssociationByMember(const Sys::TRttiMember& Member);
  // EPropertyNotFound when the class has no association of that name.
  [[nodiscard]] const TAssociation* GetAssociationByPropertyName(Sys::TClass Clazz, std::string_view PropertyName);
  // The mapped members (columns or associations) of the class; borrowed.
  [[nodiscard]] std::vector<const TRttiOptimization*> GetClassStateMembers(Sys::TClass Clazz, bool IncludeParents,
                                                                           bool IncludeTransient);
  [[nodiscard]] std::string GetMemberDescription(const Sys::TRttiObject& Member);
  [[nodiscard]] std::unique_ptr<TRttiOptimization> GetOptimization(const Sys::TRttiMember& Member) const;
  [[nodiscard]] bool IsTransient(const Sys::TRttiMember& Member);
  // EEnumerationNotMapped unless the type carries Enumeration or Automapping, or the
  // configuration maps everything automatically.
  [[nodiscard]] const TEnumeration* GetEnumeration(const Sys::TRttiType* EnumType);

  // Types.
  [[nodiscard]] bool IsObjectList(const Sys::TRttiType* Type) const noexcept;
  [[nodiscard]] bool IsValueList(const Sys::TRttiType* Type) const noexcept;
  // A list object seen as a list of objects (borrowed); nullptr for anything else.
  [[nodiscard]] std::shared_ptr<Trelk::IObjectList> AsObjectList(Sys::TObject* List) const;
  // Dynamic arrays other than byte arrays: kept out of automatic mapping.
  [[nodiscard]] bool IsDynamicContainer(const Sys::TRttiType* Type) const noexcept;
  [[nodiscard]] bool IsLazy(const TRttiOptimization& Member) const noexcept { return Member.GetIsProxy(); }

  // Lazy members. A proxy member is loaded when it has no controller left; members that
  // are no proxies count as loaded and have no controller.
  [[nodiscard]] bool IsProxyLoaded(const Sys::TObject* Instance, const TRttiOptimization& Member) const;
  // True when some proxy member of the entity has not been loaded yet.
  [[nodiscard]] bool HasUnloadedProxy(const Sys::TObject* Instance);
  // Loads the member's proxy now (nothing happens when it is loaded).
  void ForceProxyLoad(Sys::TObject* Instance, const TRttiOptimization& Member) const;
  [[nodiscard]] std::shared_ptr<IProxyController> GetProxyController(const Sys::TObject* Instance,
                                                                     const TRttiOptimization& Member) const;
  // The proxy's value then loads through Controller on first access.
  void SetProxyController(Sys::TObject* Instance, const TRttiOptimization& Member,
                          std::shared_ptr<IProxyController> Controller) const;
  // Blob members (TBlob); a lazy one is a blob column marked Lazy, read on first access.
  [[nodiscard]] bool IsBlob(const TRttiOptimization& Member) const noexcept;
  [[nodiscard]] bool IsLazyBlob(const TColumn& Column) const noexcept;
  // The blob's data then loads through Controller on first access.
  void SetBlobController(Sys::TObject* Instance, const TRttiOptimization& Member,
                         std::shared_ptr<IBlobController> Controller) const;
  // What an unloaded proxy points at; nullptr when it is loaded.
  [[nodiscard]] std::shared_ptr<IProxyInfo> GetProxyInfo(const Sys::TObject* Instance,
                                                         const TRttiOptimization& Member) const;
  // The database field type for values of Type (wrappers removed).
  [[nodiscard]] Sys::TFieldType ResolveFieldType(const Sys::TRttiType* Type, std::int32_t Hint = 0);
  // Fills the column's field type, and a default length for text and enumeration columns.
  void ResolveColumnType(TColumn& Column, const Sys::TRttiType* Type);

  // Values.
  [[nodiscard]] Sys::TValue GetMemberValue(const Sys::TObject* Instance, const TRttiOptimization& Member) const;
  void SetMemberValue(Sys::TObject* Instance, const TRttiOptimization& Member, const Sys::TValue& Value) const;
  // The value the database receives for a member value: nullables unwrapped (null gives
  // Null), enumerations as mapped, entities as their id, the rest as TUtils converts.
  [[nodiscard]] Sys::Variant MemberScalarValueToDb(const TColumn& Column, const Sys::TValue& Value);
  [[nodiscard]] Sys::Variant MemberScalarValueToDb(const Sys::TRttiType* Type, const Sys::TValue& Value);
  [[nodiscard]] Sys::Variant ValueToVariant(const Sys::TValue& Value, const TRttiOptimization& Member) {
    return MemberScalarValueToDb(Member.GetMemberType(), Value);
  }
  // A database value as a value of the member type Type (nullables wrapped, Null gives
  // the type's default).
  [[nodiscard]] Sys::TValue DbValueToMemberValue(const Sys::Variant& Value, const Sys::TRttiType* Type);
  // The two conversions above together with the member access, taking a shortcut for
  // fields of built-in scalar types: the database value of the member, and the member set
  // from a database value.
  [[nodiscard]] Sys::Variant GetMemberDbValue(const Sys::TObject* Instance, const TRttiOptimization& Member);
  void SetMemberDbValue(Sys::TObject* Instance, const TRttiOptimization& Member, const Sys::Variant& Value);
  // SetMemberDbValue for a value read from a column of type FieldType, taken as the result
  // set holds it (converted as TAbstractSQLPerformer::ReadFieldValue converts), for fields
  // of built-in scalar types and the natural pairs (integers into integer fields, text into
  // text fields, ...). False, with the field untouched, for everything else: the caller
  // then reads the value as a Variant and sets it with SetMemberDbValue.
  [[nodiscard]] static bool TrySetMemberDbView(Sys::TObject* Instance, const TRttiOptimization& Member,
                                               Sys::TFieldType FieldType, const TDBFieldView& View);
  // The entity's id: one value, or a variant array for a composite id; Null without an id.
  [[nodiscard]] Sys::Variant GetIdValue(const Sys::TObject* Entity);
  void SetIdValue(Sys::TObject* Entity, const Sys::Variant& Value);
  // True when every id member holds a value (not null, not 0, not the empty GUID or text).
  [[nodiscard]] bool HasIdValue(const Sys::TObject* Entity);

 private:
  struct TMemberMeta;
  struct TClassMeta;

  TClassMeta& ClassMeta(Sys::TClass Clazz);
  TMemberMeta& MemberMeta(const Sys::TRttiMember& Member);
  [[nodiscard]] Sys::TClass MappedParent(Sys::TClass Clazz) const;
  [[nodiscard]] Sys::TClass InheritanceRoot(Sys::TClass Clazz);
  [[nodiscard]] std::vector<const Sys::TRttiMember*> DeclaredMembers(Sys::TClass Clazz) const;

  std::uint64_t FSerial;  // unique among the explorers of the process
  std::string FModelName;
  bool FNoServices = false;           // set at start-up, then only read
  std::vector<Sys::TClass> FClasses;  // model order
  TManagerEvents FEvents;
  std::shared_ptr<Trelk::IObjectFactory> FObjectFactory;  // set at start-up, then only read
  std::unique_ptr<TMappingStrategy> FStrategy;
  std::unique_ptr<TBaseAutomapping> FAutomapping;
  std::recursive_mutex FLock;  // guards the caches; building one class may need another
  std::map<Sys::TClass, std::unique_ptr<TClassMeta>> FClassCache;
  std::map<const Sys::TRttiMember*, std::unique_ptr<TMemberMeta>> FMemberCache;
  std::map<const Sys::TRttiType*, std::unique_ptr<TEnumeration>> FEnumerations;
};

}  // namespace Corvane
