// The REST entity model: schemas holding entity types, enumeration types, containers with
// their entity sets, and controllers with their actions; the name look-ups, the qualified
// names, the Prepare pass that turns textual references into links, and each model's
// registry of URL literal converters. Filling the model is the builders' and readers' job;
// primitive types are Orvid.Model.Types', the converters Orvid.Types.Converters'.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Sys.Collections.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"
#include "platform/Sys.Value.h"

namespace Orvid {

class TOrvidModelObject;
class TOrvidScalarType;
class TOrvidScalarCollectionType;
class TOrvidEntityType;
class TOrvidEntityCollectionType;
class TOrvidEntitySet;
class TOrvidEntityContainer;
class TOrvidSchema;
class TOrvidBaseModel;
class TOrvidController;
class TOrvidAction;
class TOrvidSimpleProperty;
class TOrvidTypeConverter;
class TOrvidUrlConverters;
struct TOrvidModelRegistration;  // registers the model classes with reflection

// Errors of the model tree. They are plain errors, not REST errors with a status.
SYS_DECLARE_EXCEPTION(EModelReferenceNotFound, Sys::Exception);
SYS_DECLARE_EXCEPTION_MSG(EUrlConverterNotFound, Sys::Exception, "Could not find URL converter for type \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EConvertToUrlError, Sys::Exception, "Cannot serialize value \"%s\" to Url format");
SYS_DECLARE_EXCEPTION_MSG(EConvertFromUrlError, Sys::Exception, "Cannot deserialize value \"%s\" from Url format");
SYS_DECLARE_EXCEPTION_MSG(EOrvidEntityTypeNotFound, Sys::Exception, "Entity type not found for type \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EOrvidEntitySetNotFound, Sys::Exception, "Entity set \"%s\" not found");
SYS_DECLARE_EXCEPTION_MSG(EFromURIBindingNotSupported, Sys::Exception,
                          "Cannot define action \"%s\": Type \"%s\" for param \"%s\" cannot be bound from URI");
SYS_DECLARE_EXCEPTION_MSG(ECannotBuildKeyPredicateWrongValueLength, Sys::Exception,
                          "Cannot create id predicate for type \"%s\". The length of id value does not match "
                          "number of elements in composite key");
SYS_DECLARE_EXCEPTION_MSG(ECannotBuildCanonicalUrl, Sys::Exception, "Cannot create canonical url for type \"%s\"");

// The kind of a model type; the ordinals are part of the model's external forms.
enum class TXTypeKind : std::uint8_t {
  xtUndefined,
  xtText,
  xtInt32,
  xtInt64,
  xtDouble,
  xtBoolean,
  xtDateTime,
  xtDate,
  xtTime,
  xtCurrency,
  xtGuid,
  xtVariant,
  xtBinary,
  xtStream,
  xtInt16,
  xtByte,
  xtSByte,
  xtEntity,
  xtEntityCollection,
  xtEnum,
  xtScalarCollection
};

// Where an action parameter's value comes from.
enum class TBindingMode : std::uint8_t { FromBody, FromURI };

// The payload format version that payload readers and writers carry.
enum class TOrvidVersion : std::uint8_t { v1, v2 };

// Root of every model object. Owns a Data object handed over as std::unique_ptr; borrows
// one handed over in a TValue, and its parent. Not thread-safe while being filled; read-only afterwards.
class TOrvidModelObject : public Sys::TObject {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidModelObject() = default;
  TOrvidModelObject(const TOrvidModelObject&) = delete;
  TOrvidModelObject& operator=(const TOrvidModelObject&) = delete;
  ~TOrvidModelObject() override;

  // What the filler bound the object to (a class, a member descriptor, ...). Setting
  // Data frees an object the model object owned before.
  [[nodiscard]] const Sys::TValue& Data() const noexcept { return FData; }
  void SetData(Sys::TValue Value);
  // Data becomes that object, owned: destroyed with the model object.
  void SetData(std::unique_ptr<Sys::TObject> Object);
  [[nodiscard]] bool OwnsDataObject() const noexcept { return FOwnedData != nullptr; }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }

  // The owning object; set by the owned list that holds this object.
  [[nodiscard]] TOrvidModelObject* Parent() const noexcept { return FParent; }
  virtual void SetParent(TOrvidModelObject* Value) noexcept { FParent = Value; }

 private:
  Sys::TValue FData;  // refers to FOwnedData when that is set
  std::unique_ptr<Sys::TObject> FOwnedData;
  std::string FDescription;
  TOrvidModelObject* FParent = nullptr;  // not owned
};

// An object list that owns its items and makes its owner their parent: adding sets the
// item's parent, removing or extracting clears it first (removal then frees the item,
// extraction hands it to the caller).
template <class T>
class TOwnedList : public Sys::TObjectList<T> {
  using TInherited = Sys::TObjectList<T>;

 public:
  explicit TOwnedList(TOrvidModelObject* AOwner = nullptr) noexcept : FOwner(AOwner) {}

  [[nodiscard]] TOrvidModelObject* Owner() const noexcept { return FOwner; }
  void SetOwner(TOrvidModelObject* Value) noexcept { FOwner = Value; }

  // Takes ownership; the index of the new item.
  std::int32_t Add(T* Item) {
    Adopt(Item);
    return TInherited::Add(Item);
  }
  // Takes ownership and returns the item, borrowed.
  template <class U>
  requires std::is_base_of_v<T, U> U* Add(std::unique_ptr<U> Item) {
    U* Result = Item.get();
    Add(static_cast<T*>(Item.release()));
    return Result;
  }
  void Insert(std::int32_t Index, T* Item) {
    Adopt(Item);
    TInherited::Insert(Index, Item);
  }
  void SetItem(std::int32_t Index, T* Item) {
    Adopt(Item);
    TInherited::SetItem(Index, Item);
  }
  // Takes the item out without freeing it; the caller owns it (nullptr when absent).
  [[nodiscard]] std::unique_ptr<T> Extract(T* Item) {
    T* Found = TInherited::Extract(Item);
    if (Found) Found->SetParent(nullptr);
    return std::unique_ptr<T>(Found);
  }

 protected:
  void DisposeItem(T*& Item) override {
    if (Item && Item->Parent() == FOwner) Item->SetParent(nullptr);
    TInherited::DisposeItem(Item);
  }

 private:
  void Adopt(T* Item) {
    Sys::Assert(Item != nullptr, "An owned list takes no nil item");
    Item->SetParent(FOwner);
  }

  TOrvidModelObject* FOwner;  // not owned: the object that holds the list
};

// ---- Types ----

class TOrvidType : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  [[nodiscard]] virtual std::string GetName() const { return FName; }
  [[nodiscard]] virtual bool GetIsCollection() const { return false; }
  [[nodiscard]] virtual TOrvidType* GetWrappedType() const { return nullptr; }
  [[nodiscard]] virtual TXTypeKind GetTypeKind() const { return TXTypeKind::xtUndefined; }
  [[nodiscard]] virtual std::string QualifiedName() const { return GetName(); }

  [[nodiscard]] std::string Name() const { return GetName(); }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] bool IsCollection() const { return GetIsCollection(); }
  [[nodiscard]] TOrvidType* WrappedType() const { return GetWrappedType(); }
  [[nodiscard]] TXTypeKind TypeKind() const { return GetTypeKind(); }

 private:
  std::string FName;
};

// A type whose values are single scalars: primitive and enumeration types.
class TOrvidScalarType : public TOrvidType {
 public:
  TOrvidScalarType();
  ~TOrvidScalarType() override;
  // The collection type of this type, created on first request (safe from any thread);
  // it has no parent.
  [[nodiscard]] TOrvidScalarCollectionType* GetCollection();
  [[nodiscard]] TOrvidScalarCollectionType* Collection() { return GetCollection(); }

 private:
  std::unique_ptr<TOrvidScalarCollectionType> FCollection;
  std::once_flag FCollectionOnce;
};

// Base of the built-in primitive types of Orvid.Model.Types.
class TOrvidPrimitiveType : public TOrvidScalarType {};

class TOrvidEnumMember : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidEnumMember() = default;
  TOrvidEnumMember(std::string AName, std::int32_t AValue) : FName(std::move(AName)), FValue(AValue) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] std::int32_t Value() const noexcept { return FValue; }
  void SetValue(std::int32_t Value) noexcept { FValue = Value; }

 private:
  std::string FName;
  std::int32_t FValue = 0;  // the ordinal
};

class TOrvidEnumType : public TOrvidScalarType {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidEnumType();
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtEnum; }
  [[nodiscard]] std::string QualifiedName() const override;

  // Members own their items but are not given a parent.
  [[nodiscard]] Sys::TObjectList<TOrvidEnumMember>& Members() const noexcept { return *FMembers; }
  TOrvidEnumMember* AddMember(std::string Name, std::int32_t Value);
  [[nodiscard]] TOrvidSchema* Schema() const noexcept;
  // Leaving its schema drops the model's converters of this type.
  void SetParent(TOrvidModelObject* Value) noexcept override;

 private:
  std::unique_ptr<Sys::TObjectList<TOrvidEnumMember>> FMembers;
};

class TOrvidScalarCollectionType : public TOrvidScalarType {
 public:
  [[nodiscard]] std::string GetName() const override;
  [[nodiscard]] bool GetIsCollection() const override { return true; }
  [[nodiscard]] TOrvidType* GetWrappedType() const override;
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtScalarCollection; }
  [[nodiscard]] std::string QualifiedName() const override;

  [[nodiscard]] TOrvidScalarType* ItemType() const noexcept { return FItemType; }
  void SetItemType(TOrvidScalarType* Value) noexcept { FItemType = Value; }

 private:
  TOrvidScalarType* FItemType = nullptr;  // not owned
};

// ---- Properties ----

class TOrvidProperty : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  [[nodiscard]] virtual bool IsSimple() const = 0;

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  // The declaring entity type's qualified name, "." and the name; the name alone
  // without a parent.
  [[nodiscard]] std::string QualifiedName() const;
  [[nodiscard]] TOrvidEntityType* EntityType() const noexcept;

 private:
  std::string FName;
  bool FRequired = false;
};

class TOrvidSimpleProperty : public TOrvidProperty {
  friend struct TOrvidModelRegistration;

 public:
  [[nodiscard]] bool IsSimple() const override { return true; }

  [[nodiscard]] TOrvidScalarType* PropertyType() const noexcept { return FPropertyType; }
  void SetPropertyType(TOrvidScalarType* Value) noexcept { FPropertyType = Value; }
  [[nodiscard]] TXTypeKind TypeKind() const;
  [[nodiscard]] std::int32_t Length() const noexcept { return FLength; }
  void SetLength(std::int32_t Value) noexcept { FLength = Value; }
  [[nodiscard]] std::int32_t Precision() const noexcept { return FPrecision; }
  void SetPrecision(std::int32_t Value) noexcept { FPrecision = Value; }
  [[nodiscard]] std::int32_t Scale() const noexcept { return FScale; }
  void SetScale(std::int32_t Value) noexcept { FScale = Value; }
  // Borrowed from the model's converter registry; set by Prepare.
  [[nodiscard]] TOrvidTypeConverter* UrlConverter() const noexcept { return FUrlConverter; }
  void SetUrlConverter(TOrvidTypeConverter* Value) noexcept { FUrlConverter = Value; }
  // The linked type's name once linked, else the stored reference.
  [[nodiscard]] std::string TypeRef() const;
  void SetTypeRef(std::string Value) { FTypeRef = std::move(Value); }

  void Prepare();

 private:
  TOrvidScalarType* FPropertyType = nullptr;  // not owned
  std::int32_t FLength = 0;
  std::int32_t FPrecision = 0;
  std::int32_t FScale = 0;
  TOrvidTypeConverter* FUrlConverter = nullptr;  // not owned
  std::string FTypeRef;                          // empty once resolved
};

class TOrvidNavigationProperty : public TOrvidProperty {
 public:
  [[nodiscard]] bool IsSimple() const override { return false; }

  // For a to-many association, the target's entity collection type.
  [[nodiscard]] TOrvidEntityType* Target() const noexcept { return FTarget; }
  void SetTarget(TOrvidEntityType* Value) noexcept { FTarget = Value; }
  [[nodiscard]] std::string TargetRef() const;
  void SetTargetRef(std::string Value) { FTargetRef = std::move(Value); }

  void Prepare();

 private:
  TOrvidEntityType* FTarget = nullptr;  // not owned
  std::string FTargetRef;               // empty once resolved
};

// ---- Entity types ----

// Base of the types whose values have members.
class TOrvidStructuredType : public TOrvidType {
 protected:
  TOrvidStructuredType() = default;
};

class TOrvidEntityType : public TOrvidStructuredType {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidEntityType();
  ~TOrvidEntityType() override;

  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtEntity; }
  [[nodiscard]] std::string QualifiedName() const override;

  // The key properties in key order; borrowed from the property lists.
  [[nodiscard]] std::vector<TOrvidProperty*>& Key() noexcept { return FKey; }
  [[nodiscard]] const std::vector<TOrvidProperty*>& Key() const noexcept { return FKey; }
  [[nodiscard]] TOrvidEntityType* BaseType() const noexcept { return FBaseType; }
  void SetBaseType(TOrvidEntityType* Value) noexcept { FBaseType = Value; }
  [[nodiscard]] TOwnedList<TOrvidSimpleProperty>& Properties() const noexcept { return *FProperties; }
  [[nodiscard]] TOwnedList<TOrvidNavigationProperty>& NavigationProperties() const noexcept {
    return *FNavigationProperties;
  }
  [[nodiscard]] std::string BaseTypeRef() const;
  void SetBaseTypeRef(std::string Value) { FBaseTypeRef = std::move(Value); }
  // The names of the key properties in key order (never the stored text).
  [[nodiscard]] std::vector<std::string> KeyRef() const;
  void SetKeyRef(std::vector<std::string> Value) { FKeyRef = std::move(Value); }

  // The entity set that stands for this type by default; a cache kept for URL building.
  // Filled on first look-up from request threads, hence atomic.
  [[nodiscard]] TOrvidEntitySet* CachedDefaultEntitySet() const noexcept {
    return FDefaultEntitySet.load(std::memory_order_acquire);
  }
  void SetCachedDefaultEntitySet(TOrvidEntitySet* Value) noexcept {
    FDefaultEntitySet.store(Value, std::memory_order_release);
  }
  // Empties the cache of this type and of its collection type where it holds Set.
  void ForgetDefaultEntitySet(const TOrvidEntitySet* Set) noexcept;

  [[nodiscard]] TOrvidSimpleProperty* FindDeclaredProperty(std::string_view Name) const;
  [[nodiscard]] TOrvidNavigationProperty* FindDeclaredNavigationProperty(std::string_view Name) const;
  // The declared search, then the same on the base types.
  [[nodiscard]] TOrvidSimpleProperty* FindProperty(std::string_view Name) const;
  [[nodiscard]] TOrvidNavigationProperty* FindNavigationProperty(std::string_view Name) const;
  // True when Other is this type or one of its base types.
  [[nodiscard]] bool IsInheritedFrom(const TOrvidEntityType* Other) const noexcept;

  // The collection type of this type, created on first request (safe from any thread)
  // in the same schema.
  [[nodiscard]] TOrvidEntityCollectionType* GetCollection();
  [[nodiscard]] TOrvidEntityCollectionType* Collection() { return GetCollection(); }
  [[nodiscard]] TOrvidSchema* Schema() const noexcept;
  // Also moves an existing collection type into the schema (as SetParent does).
  void SetSchema(TOrvidSchema* Value) noexcept;
  void SetParent(TOrvidModelObject* Value) noexcept override;

  void Prepare();

 private:
  std::vector<TOrvidProperty*> FKey;
  TOrvidEntityType* FBaseType = nullptr;  // not owned
  std::unique_ptr<TOwnedList<TOrvidSimpleProperty>> FProperties;
  std::unique_ptr<TOwnedList<TOrvidNavigationProperty>> FNavigationProperties;
  std::unique_ptr<TOrvidEntityCollectionType> FCollection;
  std::once_flag FCollectionOnce;
  std::atomic<TOrvidEntityCollectionType*> FCollectionMade = nullptr;  // FCollection once made
  std::atomic<TOrvidEntitySet*> FDefaultEntitySet = nullptr;           // not owned
  std::string FBaseTypeRef;                                            // empty once resolved
  std::vector<std::string> FKeyRef;                                    // empty once resolved
};

// Collection(T) of an entity type; its own entity members stay empty.
class TOrvidEntityCollectionType : public TOrvidEntityType {
 public:
  [[nodiscard]] std::string GetName() const override;
  [[nodiscard]] bool GetIsCollection() const override { return true; }
  [[nodiscard]] TOrvidType* GetWrappedType() const override;
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtEntityCollection; }
  [[nodiscard]] std::string QualifiedName() const override;

  [[nodiscard]] TOrvidEntityType* ItemType() const noexcept { return FItemType; }
  void SetItemType(TOrvidEntityType* Value) noexcept { FItemType = Value; }

 private:
  TOrvidEntityType* FItemType = nullptr;  // not owned
};

// ---- Containers ----

class TOrvidEntitySet : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TOrvidEntityType* EntityType() const noexcept { return FEntityType; }
  void SetEntityType(TOrvidEntityType* Value) noexcept { FEntityType = Value; }
  [[nodiscard]] std::string EntityTypeRef() const;
  void SetEntityTypeRef(std::string Value) { FEntityTypeRef = std::move(Value); }
  [[nodiscard]] TOrvidEntityContainer* Container() const noexcept;
  // Leaving its container clears the default-entity-set caches that point at this set.
  void SetParent(TOrvidModelObject* Value) noexcept override;

  void Prepare();

 private:
  std::string FName;
  TOrvidEntityType* FEntityType = nullptr;  // not owned
  std::string FEntityTypeRef;               // empty once resolved
};

class TOrvidEntityContainer : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidEntityContainer();
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TOwnedList<TOrvidEntitySet>& EntitySets() const noexcept { return *FEntitySets; }
  [[nodiscard]] TOrvidEntitySet* FindEntitySet(std::string_view Name) const;
  [[nodiscard]] TOrvidSchema* Schema() const noexcept;
  // Leaving its schema clears the caches that point at its sets.
  void SetParent(TOrvidModelObject* Value) noexcept override;

 private:
  std::string FName;
  std::unique_ptr<TOwnedList<TOrvidEntitySet>> FEntitySets;
};

// ---- Service operations ----

class TOrvidParamDef : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  // The linked type's name once linked, else the stored reference.
  [[nodiscard]] std::string TypeRef() const;
  void SetTypeRef(std::string Value) { FTypeRef = std::move(Value); }
  [[nodiscard]] TOrvidTypeConverter* UrlConverter() const noexcept { return FUrlConverter; }
  void SetUrlConverter(TOrvidTypeConverter* Value) noexcept { FUrlConverter = Value; }
  [[nodiscard]] TOrvidType* ParamType() const noexcept { return FParamType; }
  void SetParamType(TOrvidType* Value) noexcept { FParamType = Value; }
  [[nodiscard]] TBindingMode BindingMode() const noexcept { return FBindingMode; }
  void SetBindingMode(TBindingMode Value) noexcept { FBindingMode = Value; }
  // Passed by reference: its value goes back to the caller.
  [[nodiscard]] bool Output() const noexcept { return FOutput; }
  void SetOutput(bool Value) noexcept { FOutput = Value; }
  // Its value comes from the caller.
  [[nodiscard]] bool Input() const noexcept { return FInput; }
  void SetInput(bool Value) noexcept { FInput = Value; }
  [[nodiscard]] const Sys::TValue& DefaultValue() const noexcept { return FDefaultValue; }
  void SetDefaultValue(Sys::TValue Value) { FDefaultValue = std::move(Value); }
  [[nodiscard]] Sys::PTypeInfo RttiType() const noexcept { return FRttiType; }
  void SetRttiType(Sys::PTypeInfo Value) noexcept { FRttiType = Value; }
  [[nodiscard]] TOrvidAction* Action() const noexcept;

  void Prepare();

 private:
  std::string FName;
  std::string FTypeRef;                          // empty once resolved
  TOrvidTypeConverter* FUrlConverter = nullptr;  // not owned
  TOrvidType* FParamType = nullptr;              // not owned
  TBindingMode FBindingMode = TBindingMode::FromBody;
  bool FOutput = false;
  bool FInput = false;
  Sys::TValue FDefaultValue;           // empty: none
  Sys::PTypeInfo FRttiType = nullptr;  // the declared type
};

class TOrvidAction : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidAction();
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TOwnedList<TOrvidParamDef>& Parameters() const noexcept { return *FParameters; }
  [[nodiscard]] const std::string& HttpMethod() const noexcept { return FHttpMethod; }
  void SetHttpMethod(std::string Value) { FHttpMethod = std::move(Value); }
  [[nodiscard]] bool IsParamStream() const noexcept { return FIsParamStream; }
  void SetIsParamStream(bool Value) noexcept { FIsParamStream = Value; }
  [[nodiscard]] bool IsResultStream() const noexcept { return FIsResultStream; }
  void SetIsResultStream(bool Value) noexcept { FIsResultStream = Value; }
  [[nodiscard]] bool IsResultCriteria() const noexcept { return FIsResultCriteria; }
  void SetIsResultCriteria(bool Value) noexcept { FIsResultCriteria = Value; }
  [[nodiscard]] bool IsResultSingleObject() const noexcept { return FIsResultSingleObject; }
  void SetIsResultSingleObject(bool Value) noexcept { FIsResultSingleObject = Value; }
  [[nodiscard]] const std::string& OperationId() const noexcept { return FOperationId; }
  void SetOperationId(std::string Value) { FOperationId = std::move(Value); }
  // The interface method described (borrowed from reflection). Setting it recomputes the
  // stream, criteria and single-object flags and the operation id.
  [[nodiscard]] const Sys::TRttiMethod* RttiMethod() const noexcept { return FRttiMethod; }
  void SetRttiMethod(const Sys::TRttiMethod* Value);
  [[nodiscard]] TOrvidController* Controller() const noexcept;

  [[nodiscard]] std::int32_t IndexOfParameter(std::string_view Name) const;
  [[nodiscard]] TOrvidParamDef* FindParameter(std::string_view Name) const;
  [[nodiscard]] bool HasBinding(TBindingMode Mode) const;
  [[nodiscard]] bool HasOutputParams() const;
  // The method's result type; nullptr for a procedure or without a method.
  [[nodiscard]] Sys::PTypeInfo ReturnType() const;

  void Prepare();

 private:
  std::string FName;  // the URL segment of the operation
  std::unique_ptr<TOwnedList<TOrvidParamDef>> FParameters;
  std::string FHttpMethod = "POST";
  bool FIsParamStream = false;
  bool FIsResultStream = false;
  bool FIsResultCriteria = false;
  bool FIsResultSingleObject = false;
  std::string FOperationId;
  const Sys::TRttiMethod* FRttiMethod = nullptr;  // not owned
};

class TOrvidController : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidController();
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TOwnedList<TOrvidAction>& Actions() const noexcept { return *FActions; }
  // The implementation class bound to the contract; nullptr until the server binds one.
  [[nodiscard]] Sys::TClass ServiceClass() const noexcept { return FServiceClass; }
  void SetServiceClass(Sys::TClass Value) noexcept { FServiceClass = Value; }
  [[nodiscard]] Sys::PTypeInfo InterfaceType() const noexcept { return FInterfaceType; }
  void SetInterfaceType(Sys::PTypeInfo Value) noexcept { FInterfaceType = Value; }
  [[nodiscard]] std::string InterfaceTypeName() const;
  [[nodiscard]] TOrvidSchema* Schema() const noexcept;

  [[nodiscard]] TOrvidAction* FindActionFromRttiMethod(std::string_view MethodName) const;
  // Clears Actions, then adds every action of that name in order.
  void FindActions(std::string_view Name, std::vector<TOrvidAction*>& Actions) const;

  void Prepare();

 private:
  std::string FName;
  std::unique_ptr<TOwnedList<TOrvidAction>> FActions;
  Sys::TClass FServiceClass = nullptr;
  Sys::PTypeInfo FInterfaceType = nullptr;
};

// ---- Schemas and models ----

class TOrvidSchema : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  // "Collection(" levels a type name may nest; deeper names name no type.
  static constexpr std::int32_t MaxCollectionDepth = 256;

  TOrvidSchema();
  ~TOrvidSchema() override;

  [[nodiscard]] const std::string& Namespace() const noexcept { return FNamespace; }
  void SetNamespace(std::string Value) { FNamespace = std::move(Value); }
  [[nodiscard]] const std::string& Alias() const noexcept { return FAlias; }
  void SetAlias(std::string Value) { FAlias = std::move(Value); }
  [[nodiscard]] TOwnedList<TOrvidEntityType>& EntityTypes() const noexcept { return *FEntityTypes; }
  [[nodiscard]] TOwnedList<TOrvidEntityContainer>& EntityContainers() const noexcept { return *FEntityContainers; }
  [[nodiscard]] TOwnedList<TOrvidEnumType>& EnumTypes() const noexcept { return *FEnumTypes; }
  [[nodiscard]] TOwnedList<TOrvidController>& Controllers() const noexcept { return *FControllers; }

  // "Collection(Name)" (that word case-sensitive) gives the collection type of entity type
  // Name; anything else the entity type of that name.
  [[nodiscard]] TOrvidEntityType* FindEntityType(std::string_view Name) const;
  // By plain name, never qualified.
  [[nodiscard]] TOrvidEnumType* FindEnumType(std::string_view Name) const;
  [[nodiscard]] TOrvidEntityContainer* FindContainer(std::string_view Name) const;
  [[nodiscard]] TOrvidController* FindController(std::string_view Name) const;
  // The converter the model registered under the type's name; for an enumeration type
  // without one, a new enumeration converter registered on the spot. nullptr otherwise.
  [[nodiscard]] TOrvidTypeConverter* FindOrDefineConverter(TOrvidType* Type) const;
  [[nodiscard]] TOrvidBaseModel* GetModel() const noexcept;
  [[nodiscard]] TOrvidBaseModel* Model() const noexcept { return GetModel(); }
  // Leaving its model clears the caches that point at its sets and drops the model's
  // converters of its enumeration types.
  void SetParent(TOrvidModelObject* Value) noexcept override;
  // Clears every default-entity-set cache of this schema's entity types that holds Set.
  void ForgetEntitySet(const TOrvidEntitySet* Set) const noexcept;

  void Prepare();

 private:
  std::string FNamespace;
  std::string FAlias;
  std::unique_ptr<TOwnedList<TOrvidEntityType>> FEntityTypes;
  std::unique_ptr<TOwnedList<TOrvidEnumType>> FEnumTypes;
  std::unique_ptr<TOwnedList<TOrvidEntityContainer>> FEntityContainers;
  std::unique_ptr<TOwnedList<TOrvidController>> FControllers;
};

// Converts run-time values to URL literals and back for one model type.
class TOrvidTypeConverter : public Sys::TObject {
 public:
  [[nodiscard]] virtual TOrvidScalarType* GetOrvidType() const = 0;
  // Prop is the property the value belongs to, nullptr when there is none.
  [[nodiscard]] virtual bool TryValueToUrl(const Sys::TValue& Value, std::string& Url,
                                           const TOrvidSimpleProperty* Prop) const;
  [[nodiscard]] virtual bool TryUrlToValue(std::string_view Url, Sys::TValue& Value,
                                           const TOrvidSimpleProperty* Prop) const;

  // "null" for an empty value; EConvertToUrlError when the value has no literal.
  [[nodiscard]] std::string ValueToUrl(const Sys::TValue& Value, const TOrvidSimpleProperty* Prop = nullptr) const;
  // EConvertFromUrlError when the text is no literal of the type.
  [[nodiscard]] Sys::TValue UrlToValue(std::string_view Url, const TOrvidSimpleProperty* Prop = nullptr) const;
};

// Converters by type name (compared without regard to case); owns them. Starts with the
// default converters of the primitive types. Look-ups and registrations are guarded, so
// converters defined on first use from request threads are safe; a converter handed out
// lives as long as the registry unless a later registration replaces it.
class TOrvidUrlConverters : public Sys::TObject {
 public:
  TOrvidUrlConverters();
  ~TOrvidUrlConverters() override;

  [[nodiscard]] TOrvidTypeConverter* Find(std::string_view TypeName) const;
  // Adds or replaces the entry; returns the converter, borrowed.
  TOrvidTypeConverter* RegisterConverter(std::string_view TypeName, std::unique_ptr<TOrvidTypeConverter> Converter);
  // The registered converter, or the one Create makes, registered under TypeName, in one
  // guarded step.
  TOrvidTypeConverter* FindOrRegister(std::string_view TypeName,
                                      const std::function<std::unique_ptr<TOrvidTypeConverter>()>& Create);
  // Frees every converter of Type (compared by address only: Type may be going away).
  void RemoveConvertersOf(const TOrvidScalarType* Type) noexcept;

 private:
  mutable std::mutex FLock;
  std::unordered_map<std::string, std::unique_ptr<TOrvidTypeConverter>, Sys::TTextHash, Sys::TTextEqual> FItems;
};

class TOrvidBaseModel : public TOrvidModelObject {
  friend struct TOrvidModelRegistration;

 public:
  TOrvidBaseModel();
  ~TOrvidBaseModel() override;

  [[nodiscard]] const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }
  [[nodiscard]] const std::string& Version() const noexcept { return FVersion; }
  void SetVersion(std::string Value) { FVersion = std::move(Value); }
  [[nodiscard]] TOwnedList<TOrvidSchema>& Schemas() const noexcept { return *FSchemas; }
  [[nodiscard]] TOrvidUrlConverters& UrlConverters() const noexcept { return *FUrlConverters; }

  // The first container of the first schema; nullptr when there is none.
  [[nodiscard]] TOrvidEntityContainer* DefaultEntityContainer() const;
  // The first schema whose namespace or alias matches.
  [[nodiscard]] TOrvidSchema* FindSchema(std::string_view Name) const;
  // "Qualifier.Name", split at the last dot; a name without a dot is looked up in the
  // first schema with an empty namespace or alias.
  [[nodiscard]] TOrvidEntityType* FindEntityType(std::string_view QualifiedName) const;
  [[nodiscard]] TOrvidEntityType* GetEntityType(std::string_view QualifiedName) const;
  // "Container.Set", or "Set" in the default container.
  [[nodiscard]] TOrvidEntitySet* FindEntitySet(std::string_view Name) const;
  [[nodiscard]] TOrvidEntitySet* GetEntitySet(std::string_view Name) const;
  [[nodiscard]] TOrvidController* FindController(std::string_view Name) const;
  // The type at the top of Type's base-type chain.
  [[nodiscard]] TOrvidEntityType* FindRootType(TOrvidEntityType* Type) const;
  // The entity set that stands for Type in URLs: the cached one, else the first set over
  // all schemas and containers whose EntityType is Type itself (a set of a base type does
  // not stand for a derived type), which is then cached. nullptr when there is none.
  [[nodiscard]] TOrvidEntitySet* DefaultEntitySet(TOrvidEntityType* Type) const;
  void DefineDefaultEntitySet(TOrvidEntityType* Type, TOrvidEntitySet* EntitySet) const noexcept;
  // Clears every default-entity-set cache of the model that holds Set (which is leaving
  // the model); called by the tree as sets, containers and schemas leave it.
  void ForgetEntitySet(const TOrvidEntitySet* Set) const noexcept;

  // Resolves every textual reference of the model: in each schema the entity sets, the
  // entity types, then the controllers. A failure leaves the model partly resolved.
  void Prepare();

 private:
  std::string FTitle = "Server API";
  std::string FVersion = "1.0";
  std::unique_ptr<TOwnedList<TOrvidSchema>> FSchemas;
  std::unique_ptr<TOrvidUrlConverters> FUrlConverters;
};

// Key predicates and canonical URLs. A composite key value is a TValueArray (or any array
// TValue) with one element per flattened key property; entity readers are the caller's.
using TValueArray = std::vector<Sys::TValue>;
using TOrvidSimplePropertyArray = std::vector<TOrvidSimpleProperty*>;
// The value of a simple property of an entity (given as a TValue holding the object).
using TOrvidGetPropValueProc = std::function<Sys::TValue(const Sys::TValue& Entity, TOrvidSimpleProperty* Prop)>;
// The related entity of a navigation property (a TValue holding the object, or empty).
using TOrvidGetNavPropValueProc = std::function<Sys::TValue(const Sys::TValue& Entity, TOrvidNavigationProperty* Prop)>;

// The model served by a REST server; URL building lives here. Every key value is written
// by the URL converter that Prepare attached to its key property, so the model must be
// prepared before URLs are built.
class TOrvidModel : public TOrvidBaseModel {
 public:
  // The first schema; nullptr for a model without schemas.
  [[nodiscard]] TOrvidSchema* DefaultSchema() const;
  [[nodiscard]] std::string EntitySetUrl(const TOrvidEntitySet& EntitySet) const { return EntitySet.Name(); }
  // The key of Type's root type with every navigation key property replaced, recursively,
  // by the flattened key of its target: simple properties only, in key order.
  [[nodiscard]] TOrvidSimplePropertyArray GetKeyScalarProperties(TOrvidEntityType* Type) const;
  // "5", "'abc'" or "1,2": the key literals, never property names. An empty key gives "";
  // a composite key needs an array of exactly as many values as the flattened key
  // (ECannotBuildKeyPredicateWrongValueLength otherwise).
  [[nodiscard]] std::string IdToKeyPredicate(TOrvidEntityType* Type, const Sys::TValue& Id) const;
  // The same for an entity, whose key members the two readers give.
  [[nodiscard]] std::string IdToKeyPredicate(const Sys::TValue& Entity, TOrvidEntityType* Type,
                                             const TOrvidGetPropValueProc& GetPropValue,
                                             const TOrvidGetNavPropValueProc& GetNavPropValue) const;
  // "Set(predicate)" with the type's default entity set; ECannotBuildCanonicalUrl without one.
  [[nodiscard]] std::string CanonicalUrlFromId(TOrvidEntityType* Type, const Sys::TValue& Id) const;
  [[nodiscard]] std::string CanonicalUrlFromEntity(TOrvidEntityType* Type, const Sys::TValue& Entity,
                                                   const TOrvidGetPropValueProc& GetPropValue,
                                                   const TOrvidGetNavPropValueProc& GetNavPropValue) const;

 private:
  [[nodiscard]] TOrvidEntitySet& CanonicalEntitySet(TOrvidEntityType* Type) const;
  void CollectKeyValues(const Sys::TValue& Entity, TOrvidEntityType* Type, const TOrvidGetPropValueProc& GetPropValue,
                        const TOrvidGetNavPropValueProc& GetNavPropValue, TValueArray& Values) const;
};

// Registers the model classes with reflection, marked so that the JSON serializer writes
// the model document: every object's Description, the names, lists and flags, and the
// references by name under "BaseType", "Key", "Type", "Target" and "EntityType"; links,
// attached data and converters stay out, and members holding their default are left out.
// Call once at start-up (later calls do nothing); calls RegisterJsonSerializationTypes.
void RegisterOrvidModelTypes();

}  // namespace Orvid

// Owned lists are list classes to reflection (named "Orvid.Model.Classes.TOwnedList<...>").
template <class T>
struct Sys::Detail::TTypeInfoProvider<Orvid::TOwnedList<T>> {
  static PTypeInfo Get() noexcept {
    static const PTypeInfo Type = CreateListType<Orvid::TOwnedList<T>, T*, TObjectList<T>>(
        "Orvid.Model.Classes.TOwnedList", Sys::TypeInfo<T>(), typeid(T));
    return Type;
  }
};

namespace Orvid {}  // namespace Orvid
