// Run-time type information: the root class TObject, attributes, type descriptors
// (TRttiType and its kinds), fields, properties, interface methods with an invoker,
// proxies that route interface calls to one handler, the process-wide registry behind
// TRttiContext, and the fluent registration API. This header is what users include (or
// Sys.Value.h, which brings the same); the registration templates, the proxy macros and
// TValue's template members are private parts it includes at its end.
//
// Registration is explicit: each library registers its types in one function that the
// program calls once during start-up (no static initialisers). Afterwards descriptors
// are immutable and may be read from any thread. Example:
//
//   Sys::RegisterClass<TCustomer, TPerson>("Demo.Entities.TCustomer")
//       .Attr<EntityAttribute>()
//       .Field<&TCustomer::FName>("FName").Attr<ColumnAttribute>("NAME")
//       .Property<&TCustomer::GetName, &TCustomer::SetName>("Name");
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/Sys.Value.Decl.h"

namespace Sys {

class TRttiType;
class TRttiField;
class TRttiProperty;
class TRttiMethod;
class TRttiInterfaceType;
class TCustomAttribute;

namespace Detail {
struct TRttiBuild;
}

SYS_DECLARE_EXCEPTION_MSG(EInvocationError, ERttiError, "%s");
SYS_DECLARE_EXCEPTION_MSG(EPropReadOnly, ERttiError, "Property %s is read-only");
SYS_DECLARE_EXCEPTION_MSG(EPropWriteOnly, ERttiError, "Property %s is write-only");

// Root of every class that reflection knows. Objects are not copied by the system;
// ownership is stated by whoever holds them.
class TObject {
 public:
  TObject() noexcept = default;
  virtual ~TObject() = default;

  // The class of the object's dynamic type, found through the registry (classes that
  // declare SYS_CLASS answer without a look-up); nullptr for an unregistered class.
  [[nodiscard]] virtual TClass ClassType() const;
  // The simple class name; for an unregistered class the C++ name without namespaces.
  [[nodiscard]] std::string ClassName() const;
  // True when the object's class is Class or derives from it.
  [[nodiscard]] bool InheritsFrom(TClass Class) const noexcept;
};

// Base of attribute classes. Attributes are created at registration and owned by the
// descriptor they are attached to.
class TCustomAttribute : public TObject {};

// Member visibility, as the system declares members.
enum class TMemberVisibility : std::uint8_t { mvPrivate, mvProtected, mvPublic, mvPublished };

// How a method parameter is passed.
enum class TParamMode : std::uint8_t { pmValue, pmConst, pmVar, pmOut };

// Anything that carries attributes: types, fields, properties, methods and parameters.
class TRttiObject : public TObject {
 public:
  // In attachment order.
  [[nodiscard]] const std::vector<std::unique_ptr<TCustomAttribute>>& GetAttributes() const noexcept {
    return FAttributes;
  }
  // The first attribute whose class is AttrClass or inherits from it (attribute classes
  // must be registered for this form); nullptr when none.
  [[nodiscard]] TCustomAttribute* GetAttribute(TClass AttrClass) const noexcept;
  // The first attribute that is an A (C++ dynamic_cast); nullptr when none.
  template <class A>
  [[nodiscard]] A* GetAttribute() const noexcept {
    for (const auto& Attr : FAttributes)
      if (auto* Found = dynamic_cast<A*>(Attr.get())) return Found;
    return nullptr;
  }
  template <class A>
  [[nodiscard]] bool HasAttribute() const noexcept {
    return GetAttribute<A>() != nullptr;
  }

 private:
  friend struct Detail::TRttiBuild;
  std::vector<std::unique_ptr<TCustomAttribute>> FAttributes;
};

// How a descriptor moves values of its type between native memory and TValue.
struct TTypeOps {
  void (*Load)(TValue& Out, const void* Src) = nullptr;  // native -> TValue
  void (*Store)(const TValue& In, void* Dst) = nullptr;  // TValue (converted) -> native
  void (*MakeDefault)(TValue& Out) = nullptr;
  std::shared_ptr<void> (*CloneBox)(const void* Src) = nullptr;  // boxed kinds only
};

class TRttiOrdinalType;
class TRttiEnumerationType;
class TRttiFloatType;
class TRttiRecordType;
class TRttiInstanceType;
class TRttiDynamicArrayType;
class TRttiSetType;

// A type descriptor. Names: Name() is the simple name ("Integer", "TCustomer",
// "TList<Demo.Entities.TItem>"), QualifiedName() adds the unit ("System.Integer",
// "Demo.Entities.TCustomer", "Sys.Collections.TList<Demo.Entities.TItem>"); generic
// arguments are always written qualified. ToString() is the display name (= Name()).
class TRttiType : public TRttiObject {
 public:
  [[nodiscard]] TTypeKind TypeKind() const noexcept { return FKind; }
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] const std::string& QualifiedName() const noexcept { return FQualifiedName; }
  [[nodiscard]] std::string_view UnitName() const noexcept;
  [[nodiscard]] const std::string& ToString() const noexcept { return FName; }
  [[nodiscard]] size_t TypeSize() const noexcept { return FSize; }
  [[nodiscard]] const TTypeOps& Ops() const noexcept { return FOps; }

  [[nodiscard]] bool IsOrdinal() const noexcept;
  [[nodiscard]] bool IsInstance() const noexcept { return FKind == TTypeKind::Class; }
  [[nodiscard]] bool IsRecord() const noexcept { return FKind == TTypeKind::Record; }
  [[nodiscard]] bool IsInterface() const noexcept { return FKind == TTypeKind::Interface; }
  [[nodiscard]] bool IsDynamicArray() const noexcept { return FKind == TTypeKind::DynArray; }
  [[nodiscard]] bool IsEnumeration() const noexcept { return FKind == TTypeKind::Enumeration; }
  // Checked downcasts: EInvalidCast when the type is of another kind.
  [[nodiscard]] const TRttiInstanceType* AsInstance() const;
  [[nodiscard]] const TRttiRecordType* AsRecord() const;
  [[nodiscard]] const TRttiInterfaceType* AsInterface() const;
  [[nodiscard]] const TRttiOrdinalType* AsOrdinal() const;
  [[nodiscard]] const TRttiEnumerationType* AsEnumeration() const;
  [[nodiscard]] const TRttiFloatType* AsFloat() const;
  [[nodiscard]] const TRttiDynamicArrayType* AsDynamicArray() const;
  [[nodiscard]] const TRttiSetType* AsSet() const;

  // The parent class of a class, the ancestor of an interface; nullptr otherwise.
  [[nodiscard]] virtual const TRttiType* BaseType() const noexcept { return nullptr; }

  // Members of records and classes (methods: of interfaces). The full lists hold the
  // base types' members first, each type's in declaration order; lookups by name are
  // ASCII case-insensitive and find the most derived member first.
  [[nodiscard]] std::span<const TRttiField* const> GetFields() const;
  [[nodiscard]] std::span<const TRttiProperty* const> GetProperties() const;
  [[nodiscard]] std::span<const TRttiMethod* const> GetMethods() const;
  [[nodiscard]] const std::vector<std::unique_ptr<TRttiField>>& GetDeclaredFields() const noexcept { return FFields; }
  [[nodiscard]] const std::vector<std::unique_ptr<TRttiProperty>>& GetDeclaredProperties() const noexcept {
    return FProperties;
  }
  [[nodiscard]] const std::vector<std::unique_ptr<TRttiMethod>>& GetDeclaredMethods() const noexcept {
    return FMethods;
  }
  [[nodiscard]] const TRttiField* GetField(std::string_view Name) const noexcept;
  [[nodiscard]] const TRttiProperty* GetProperty(std::string_view Name) const noexcept;
  [[nodiscard]] const TRttiMethod* GetMethod(std::string_view Name) const noexcept;

  ~TRttiType() override;

 protected:
  TRttiType(TTypeKind Kind, std::string_view QualifiedName, size_t Size, TTypeOps Ops);

 private:
  friend struct Detail::TRttiBuild;
  void Flatten() const;

  TTypeKind FKind;
  std::string FName;
  std::string FQualifiedName;
  size_t FSize;
  TTypeOps FOps;
  std::vector<std::unique_ptr<TRttiField>> FFields;
  std::vector<std::unique_ptr<TRttiProperty>> FProperties;
  std::vector<std::unique_ptr<TRttiMethod>> FMethods;
  // Inherited-plus-own lists, built once on first use.
  mutable std::once_flag FFlatOnce;
  mutable std::vector<const TRttiField*> FAllFields;
  mutable std::vector<const TRttiProperty*> FAllProperties;
  mutable std::vector<const TRttiMethod*> FAllMethods;
};

// Integer, Int64, Char, Boolean and Enumeration kinds.
class TRttiOrdinalType : public TRttiType {
 public:
  [[nodiscard]] TOrdType OrdType() const noexcept { return FOrdType; }
  [[nodiscard]] bool IsSigned() const noexcept {
    return FOrdType == TOrdType::SByte || FOrdType == TOrdType::SWord || FOrdType == TOrdType::SLong ||
           FOrdType == TOrdType::SInt64;
  }
  // UInt64's MaxValue is INT64_MAX: its whole range does not fit the int64_t bounds.
  [[nodiscard]] std::int64_t MinValue() const noexcept { return FMin; }
  [[nodiscard]] std::int64_t MaxValue() const noexcept { return FMax; }

 protected:
  friend struct Detail::TRttiBuild;
  TRttiOrdinalType(TTypeKind Kind, std::string_view QualifiedName, size_t Size, TTypeOps Ops, TOrdType OrdType,
                   std::int64_t Min, std::int64_t Max)
      : TRttiType(Kind, QualifiedName, Size, Ops), FOrdType(OrdType), FMin(Min), FMax(Max) {}

 private:
  TOrdType FOrdType;
  std::int64_t FMin, FMax;
};

class TRttiEnumerationType : public TRttiOrdinalType {
 public:
  [[nodiscard]] const std::vector<std::string>& GetNames() const noexcept { return FNames; }
  // The member name of an ordinal; "" outside the members.
  [[nodiscard]] std::string_view GetName(std::int64_t Ordinal) const noexcept;
  // The ordinal of a member name (ASCII case-insensitive); -1 when it is no member.
  [[nodiscard]] std::int64_t GetValue(std::string_view Name) const noexcept;

 private:
  friend struct Detail::TRttiBuild;
  TRttiEnumerationType(std::string_view QualifiedName, size_t Size, TTypeOps Ops, std::vector<std::string> Names);
  std::vector<std::string> FNames;
};

class TRttiFloatType : public TRttiType {
 public:
  [[nodiscard]] TFloatType FloatType() const noexcept { return FFloatType; }

 private:
  friend struct Detail::TRttiBuild;
  TRttiFloatType(std::string_view QualifiedName, size_t Size, TTypeOps Ops, TFloatType FloatType)
      : TRttiType(TTypeKind::Float, QualifiedName, Size, Ops), FFloatType(FloatType) {}
  TFloatType FFloatType;
};

class TRttiRecordType : public TRttiType {
 private:
  friend struct Detail::TRttiBuild;
  using TRttiType::TRttiType;
};

// Uniform access to the items of a registered list class (TList<T>, TObjectList<T>).
struct TListOps {
  std::int64_t (*Count)(const TObject* List) = nullptr;
  TValue (*GetItem)(const TObject* List, std::int64_t Index) = nullptr;
  void (*Add)(TObject* List, const TValue& Item) = nullptr;
  void (*Clear)(TObject* List) = nullptr;
  void (*Delete)(TObject* List, std::int64_t Index) = nullptr;
  void (*Insert)(TObject* List, std::int64_t Index, const TValue& Item) = nullptr;
  void (*SetItem)(TObject* List, std::int64_t Index, const TValue& Item) = nullptr;
  // The owns-objects flag of an owning list class; nullptr for lists that never own.
  bool (*OwnsObjects)(const TObject* List) = nullptr;
  void (*SetOwnsObjects)(TObject* List, bool Value) = nullptr;
};

// A class. The descriptor is also the class reference (TClass).
class TRttiInstanceType : public TRttiType {
 public:
  [[nodiscard]] TClass Parent() const noexcept;
  [[nodiscard]] const TRttiType* BaseType() const noexcept override;
  [[nodiscard]] bool InheritsFrom(TClass Ancestor) const noexcept;
  // A new instance through the parameterless constructor (caller owns), or nullptr when
  // the class registered none (abstract classes, classes without such a constructor).
  [[nodiscard]] std::unique_ptr<TObject> CreateInstance() const;
  [[nodiscard]] bool HasFactory() const noexcept { return FCreate != nullptr; }
  // Interfaces declared with Implements<I>() on this class or an ancestor.
  [[nodiscard]] std::vector<const TRttiInterfaceType*> GetImplementedInterfaces() const;
  // The object seen as Intf (borrowed pointer to the interface part), or nullptr.
  [[nodiscard]] void* GetInterface(TObject* Obj, const TRttiInterfaceType* Intf) const;
  // Takes ownership of Obj (an instance of this class) and returns it as an interface
  // value of Intf that keeps it alive; Empty (and Obj freed) when it does not implement Intf.
  [[nodiscard]] TValue ToInterface(std::unique_ptr<TObject> Obj, const TRttiInterfaceType* Intf) const;
  // Registered list classes: their item type and item access; nullptr otherwise.
  [[nodiscard]] const TRttiType* ListElementType() const noexcept;
  [[nodiscard]] const TListOps* ListOps() const noexcept { return FListOps; }

 private:
  friend struct Detail::TRttiBuild;
  struct TImplemented {
    PTypeInfo (*Interface)() noexcept;
    void* (*Cast)(TObject*);
  };
  TRttiInstanceType(std::string_view QualifiedName, size_t Size, TTypeOps Ops)
      : TRttiType(TTypeKind::Class, QualifiedName, Size, Ops) {}
  PTypeInfo (*FParent)() noexcept = nullptr;
  std::unique_ptr<TObject> (*FCreate)() = nullptr;
  std::vector<TImplemented> FInterfaces;
  PTypeInfo (*FListElement)() noexcept = nullptr;
  const TListOps* FListOps = nullptr;
};

// The handler of a proxy: gets the method, the arguments (declared parameters in order;
// var and out arguments are read back after the call) and the result slot.
using TVirtualInvokeHandler = std::function<void(const TRttiMethod& Method, std::span<TValue> Args, TValue& Result)>;

class TRttiInterfaceType : public TRttiType {
 public:
  [[nodiscard]] bool HasGuid() const noexcept { return FHasGuid; }
  [[nodiscard]] const TGUID& GUID() const noexcept { return FGuid; }
  [[nodiscard]] const TRttiInterfaceType* Ancestor() const noexcept;
  [[nodiscard]] const TRttiType* BaseType() const noexcept override { return Ancestor(); }
  // Is this interface Other or derived from it?
  [[nodiscard]] bool InheritsFrom(const TRttiInterfaceType* Other) const noexcept;
  // Converts a pointer to this interface into a pointer to the ancestor Target;
  // nullptr when Target is not an ancestor.
  [[nodiscard]] void* CastTo(void* Self, const TRttiInterfaceType* Target) const noexcept;
  // Registered classes that implement this interface, in registration order.
  [[nodiscard]] std::vector<TClass> GetImplementingClasses() const;
  [[nodiscard]] bool CanCreateProxy() const noexcept { return FCreateProxy != nullptr; }
  // A proxy routing every call to Handler, as an interface value; ENotSupportedException
  // when no proxy class was registered for the interface.
  [[nodiscard]] TValue CreateProxy(TVirtualInvokeHandler Handler) const;

 private:
  friend struct Detail::TRttiBuild;
  TRttiInterfaceType(std::string_view QualifiedName, size_t Size, TTypeOps Ops)
      : TRttiType(TTypeKind::Interface, QualifiedName, Size, Ops) {}
  TGUID FGuid;
  bool FHasGuid = false;
  PTypeInfo (*FAncestor)() noexcept = nullptr;
  void* (*FCastToAncestor)(void*) = nullptr;
  std::shared_ptr<void> (*FCreateProxy)(TVirtualInvokeHandler) = nullptr;
};

class TRttiDynamicArrayType : public TRttiType {
 public:
  [[nodiscard]] const TRttiType* ElementType() const noexcept { return FElement(); }
  [[nodiscard]] std::int64_t GetLength(const void* Array) const { return FLength(Array); }
  [[nodiscard]] TValue GetElement(const void* Array, std::int64_t Index) const;
  // An array value of this type holding Elements, each converted to the element type
  // (EInvalidCast when one does not convert); ENotSupportedException for an array type
  // that cannot be built element by element.
  [[nodiscard]] TValue FromElements(std::span<const TValue> Elements) const;

 private:
  friend struct Detail::TRttiBuild;
  TRttiDynamicArrayType(std::string_view QualifiedName, size_t Size, TTypeOps Ops)
      : TRttiType(TTypeKind::DynArray, QualifiedName, Size, Ops) {}
  PTypeInfo (*FElement)() noexcept = nullptr;
  std::int64_t (*FLength)(const void*) = nullptr;
  TValue (*FGetElement)(const void*, std::int64_t) = nullptr;
  TValue (*FFromElements)(std::span<const TValue>) = nullptr;
};

// A set of enumeration members. Set values are held in TValue like records (boxed);
// the C++ set type is whatever the registering library uses.
class TRttiSetType : public TRttiType {
 public:
  [[nodiscard]] const TRttiType* ElementType() const noexcept { return FElement ? FElement() : nullptr; }

 private:
  friend struct Detail::TRttiBuild;
  TRttiSetType(std::string_view QualifiedName, size_t Size, TTypeOps Ops)
      : TRttiType(TTypeKind::Set, QualifiedName, Size, Ops) {}
  PTypeInfo (*FElement)() noexcept = nullptr;
};

// A field, property or method of a type.
class TRttiMember : public TRttiObject {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] TMemberVisibility Visibility() const noexcept { return FVisibility; }
  // The declaring type.
  [[nodiscard]] const TRttiType* Parent() const noexcept { return FParent; }

 protected:
  TRttiMember(std::string Name, TMemberVisibility Visibility, const TRttiType* Parent)
      : FName(std::move(Name)), FVisibility(Visibility), FParent(Parent) {}

 private:
  std::string FName;
  TMemberVisibility FVisibility;
  const TRttiType* FParent;
};

// Instance arguments: an object is passed as its TObject pointer (the overloads taking
// TObject* adjust it), a record as a pointer to the record.
class TRttiField : public TRttiMember {
 public:
  [[nodiscard]] const TRttiType* FieldType() const noexcept { return FType(); }
  [[nodiscard]] TValue GetValue(const void* Instance) const { return FGet(Instance); }
  [[nodiscard]] TValue GetValue(const TObject* Instance) const { return FGet(Instance); }
  void SetValue(void* Instance, const TValue& Value) const { FSet(Instance, Value); }
  void SetValue(TObject* Instance, const TValue& Value) const { FSet(Instance, Value); }
  // Where the field lies in Instance; the object holds a value of FieldType() there. For
  // code that moves built-in scalars without a TValue; everything else goes through
  // GetValue and SetValue.
  [[nodiscard]] void* FieldAddress(TObject* Instance) const noexcept { return FAddress(Instance); }
  [[nodiscard]] const void* FieldAddress(const TObject* Instance) const noexcept { return FAddress(Instance); }
  // True for an owning std::unique_ptr field: the object it holds dies with the instance.
  [[nodiscard]] bool IsOwning() const noexcept { return FOwning; }

 private:
  friend struct Detail::TRttiBuild;
  using TRttiMember::TRttiMember;
  PTypeInfo (*FType)() noexcept = nullptr;
  TValue (*FGet)(const void*) = nullptr;
  void (*FSet)(void*, const TValue&) = nullptr;
  void* (*FAddress)(const void*) noexcept = nullptr;
  bool FOwning = false;
};

class TRttiProperty : public TRttiMember {
 public:
  [[nodiscard]] const TRttiType* PropertyType() const noexcept { return FType(); }
  [[nodiscard]] bool IsReadable() const noexcept { return FGet != nullptr; }
  [[nodiscard]] bool IsWritable() const noexcept { return FSet != nullptr; }
  // EPropWriteOnly / EPropReadOnly when the accessor is missing.
  [[nodiscard]] TValue GetValue(const void* Instance) const;
  [[nodiscard]] TValue GetValue(const TObject* Instance) const { return GetValue(static_cast<const void*>(Instance)); }
  void SetValue(void* Instance, const TValue& Value) const;
  void SetValue(TObject* Instance, const TValue& Value) const { SetValue(static_cast<void*>(Instance), Value); }

 private:
  friend struct Detail::TRttiBuild;
  using TRttiMember::TRttiMember;
  PTypeInfo (*FType)() noexcept = nullptr;
  TValue (*FGet)(const void*) = nullptr;
  void (*FSet)(void*, const TValue&) = nullptr;
};

class TRttiParameter : public TRttiObject {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] TParamMode Mode() const noexcept { return FMode; }
  [[nodiscard]] bool IsVar() const noexcept { return FMode == TParamMode::pmVar; }
  [[nodiscard]] bool IsOut() const noexcept { return FMode == TParamMode::pmOut; }
  // Passed by reference: its value goes back to the caller.
  [[nodiscard]] bool IsByRef() const noexcept { return IsVar() || IsOut(); }
  [[nodiscard]] const TRttiType* ParamType() const noexcept { return FType(); }

 private:
  friend struct Detail::TRttiBuild;
  TRttiParameter(std::string Name, TParamMode Mode, PTypeInfo (*Type)() noexcept)
      : FName(std::move(Name)), FMode(Mode), FType(Type) {}
  std::string FName;
  TParamMode FMode;
  PTypeInfo (*FType)() noexcept;
};

// A method of an interface.
class TRttiMethod : public TRttiMember {
 public:
  [[nodiscard]] const std::vector<std::unique_ptr<TRttiParameter>>& GetParameters() const noexcept { return FParams; }
  // nullptr for a procedure.
  [[nodiscard]] const TRttiType* ReturnType() const noexcept { return FReturnType ? FReturnType() : nullptr; }
  [[nodiscard]] bool HasReturnType() const noexcept { return FReturnType != nullptr; }
  // Calls the method on Instance (an interface value of the declaring interface or of a
  // descendant, or an object value whose class implements it). Args holds one value
  // per parameter; var and out arguments are replaced by the values the method left.
  // Returns the result (Empty for a procedure). A method declared to return
  // std::unique_ptr<T> is described as returning T, and its object passes to the caller
  // of Invoke, who must free it. Wrong instance or argument count:
  // EInvocationError; an argument of the wrong type: EInvalidCast.
  TValue Invoke(const TValue& Instance, std::span<TValue> Args) const;
  // The same on a raw pointer to the declaring interface, without checks of Instance.
  TValue Invoke(void* Intf, std::span<TValue> Args) const;

 private:
  friend struct Detail::TRttiBuild;
  using TRttiMember::TRttiMember;
  std::vector<std::unique_ptr<TRttiParameter>> FParams;
  PTypeInfo (*FReturnType)() noexcept = nullptr;
  TValue (*FInvoke)(void* Self, std::span<TValue> Args) = nullptr;
};

// Reading the registry. Cheap to create; every context sees the same descriptors.
class TRttiContext {
 public:
  [[nodiscard]] const TRttiType* GetType(PTypeInfo Type) const noexcept { return Type; }
  template <class T>
  [[nodiscard]] const TRttiType* GetType() const noexcept {
    return Sys::TypeInfo<T>();
  }
  // By qualified name ("System.Integer", "Demo.Entities.TCustomer",
  // "Sys.Collections.TList<Demo.Entities.TItem>"), case-sensitive; nullptr when unknown.
  [[nodiscard]] const TRttiType* FindType(std::string_view QualifiedName) const;
  // Every registered type in registration order (built-ins first).
  [[nodiscard]] std::vector<const TRttiType*> GetTypes() const;
  [[nodiscard]] std::vector<const TRttiInterfaceType*> GetInterfaceTypes() const;
  // Classes carrying an attribute of class AttrClass (or a descendant), in registration order.
  [[nodiscard]] std::vector<TClass> GetClassesWithAttribute(TClass AttrClass) const;
  template <class A>
  [[nodiscard]] std::vector<TClass> GetClassesWithAttribute() const;
};

// The member name of an enumeration ordinal and back (-1 for an unknown name).
[[nodiscard]] std::string GetTypeName(PTypeInfo Type);
[[nodiscard]] std::string GetEnumName(PTypeInfo Type, std::int64_t Ordinal);
[[nodiscard]] std::int64_t GetEnumValue(PTypeInfo Type, std::string_view Name);

// A qualified generic instance name: GenericTypeName("Corvane.Types.Nullable.Nullable",
// {TypeInfo<std::string>()}) is "Corvane.Types.Nullable.Nullable<System.string>".
[[nodiscard]] std::string GenericTypeName(std::string_view QualifiedGeneric, std::initializer_list<PTypeInfo> Args);

// A parameter of a registered method: a plain name, or Out("Name") for an out parameter
// (var, const and value parameters are told by their C++ types: T&, const T&, T).
struct TParamSpec {
  std::string Name;
  bool Out = false;
  TParamSpec(const char* N) : Name(N) {}
  TParamSpec(std::string N, bool IsOut = false) : Name(std::move(N)), Out(IsOut) {}
};
[[nodiscard]] inline TParamSpec Out(std::string Name) { return TParamSpec(std::move(Name), true); }

}  // namespace Sys

// The private parts, in the order they build on each other.
#include "platform/Sys.Rtti.Detail.h"
#include "platform/Sys.Rtti.Builders.h"
#include "platform/Sys.Rtti.Macros.h"
#include "platform/Sys.Value.Templates.h"
