// Run-time type information: the root class TObject, attributes, type descriptors
// (TRttiType and its kinds), fields, properties, interface methods with an invoker,
// proxies that route interface calls to one handler, the process-wide registry behind
// TRttiContext, and the fluent registration API. Included through Sys.Value.h.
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

#include "platform/Sys.Value.h"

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
  [[nodiscard]] bool HasAttribute() const noexcept { return GetAttribute<A>() != nullptr; }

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
  // For UInt64 MaxValue is stored as INT64_MAX; read MaxUnsigned().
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

 private:
  friend struct Detail::TRttiBuild;
  using TRttiMember::TRttiMember;
  PTypeInfo (*FType)() noexcept = nullptr;
  TValue (*FGet)(const void*) = nullptr;
  void (*FSet)(void*, const TValue&) = nullptr;
  void* (*FAddress)(const void*) noexcept = nullptr;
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
  // Returns the result (Empty for a procedure). Wrong instance or argument count:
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
  [[nodiscard]] const TRttiType* GetType() const noexcept { return Sys::TypeInfo<T>(); }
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

// ---------------------------------------------------------------------------------
// Implementation details of the templates below; not for application code.
namespace Sys::Detail {

// C++ name of a type without namespaces, for messages about unregistered types.
[[nodiscard]] std::string CppTypeName(const std::type_info& Info);
[[noreturn]] void RaiseInvalidCast(PTypeInfo From, PTypeInfo To, const std::type_info& ToCpp);
[[noreturn]] void RaiseNotRegistered(const std::type_info& Info);
// Adds a descriptor to the registry (which owns it); ClassId is the typeid of a class.
// Raises ERttiError for a qualified name that is already taken.
// Types made on first use pass UniqueName false: a clash then keeps the first name.
TRttiType* AddType(std::unique_ptr<TRttiType> Type, const std::type_info* ClassId, bool UniqueName = true);
// Registry look-up of a class by its C++ dynamic type.
[[nodiscard]] TClass FindClassById(const std::type_info& Id) noexcept;
// Interface value conversion along the ancestor chain (nullptr when impossible).
[[nodiscard]] void* CastInterface(PTypeInfo From, void* Ptr, PTypeInfo To) noexcept;
// Builds the "TArray<...>" name of a dynamic array of Element.
[[nodiscard]] std::string DynArrayName(PTypeInfo Element, const std::type_info& ElementCpp);
[[nodiscard]] std::string GenericListName(std::string_view Generic, PTypeInfo Element, const std::type_info& ElementCpp);
// A proxy created by the interface's registered factory failed: no handler, etc.
[[nodiscard]] const TRttiMethod& FindProxyMethod(PTypeInfo Intf, std::string_view Name);

template <class T>
constexpr bool IsObjectPointer = std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

// std::in_range for every integral type (char types map to their standard twins).
template <class U, class V>
constexpr bool InRange(V Value) noexcept {
  using S = std::conditional_t<std::is_signed_v<U>, std::make_signed_t<U>, std::make_unsigned_t<U>>;
  return std::in_range<S>(Value);
}

template <class T>
constexpr bool IsDateType = std::is_same_v<T, TDateTime> || std::is_same_v<T, TDate> || std::is_same_v<T, TTime>;

template <class T>
[[nodiscard]] PTypeInfo RequireType() {
  PTypeInfo Type = Sys::TypeInfo<T>();
  if (!Type) RaiseNotRegistered(typeid(T));
  return Type;
}

template <class T>
[[nodiscard]] PTypeInfo TypeInfoFn() noexcept {
  return Sys::TypeInfo<T>();
}

// Instance pointers of class members are TObject addresses.
template <class T>
[[nodiscard]] T* InstanceCast(const void* P) noexcept {
  if constexpr (std::is_base_of_v<TObject, T>)
    return static_cast<T*>(const_cast<TObject*>(static_cast<const TObject*>(P)));
  else
    return static_cast<T*>(const_cast<void*>(P));
}

template <class T>
TTypeOps OpsFor() noexcept {
  TTypeOps Ops;
  Ops.Load = [](TValue& Out, const void* Src) { Out = TValue::From(*static_cast<const T*>(Src)); };
  Ops.Store = [](const TValue& In, void* Dst) { *static_cast<T*>(Dst) = In.AsType<T>(); };
  if constexpr (std::is_default_constructible_v<T>)
    Ops.MakeDefault = [](TValue& Out) { Out = TValue::From(T{}); };
  if constexpr (std::is_copy_constructible_v<T> && !std::is_scalar_v<T>)
    Ops.CloneBox = [](const void* Src) -> std::shared_ptr<void> { return std::make_shared<T>(*static_cast<const T*>(Src)); };
  return Ops;
}

// Ops of a class type: values are object pointers.
template <class T>
TTypeOps ObjectOpsFor() noexcept {
  TTypeOps Ops;
  Ops.Load = [](TValue& Out, const void* Src) { Out = TValue::From(*static_cast<T* const*>(Src)); };
  Ops.Store = [](const TValue& In, void* Dst) { *static_cast<T**>(Dst) = In.AsType<T*>(); };
  Ops.MakeDefault = [](TValue& Out) { Out = TValue::From(static_cast<T*>(nullptr)); };
  return Ops;
}

template <class M> struct TMethodTraits;
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...)> {
  using Class = C;
  using Result = R;
  using Params = std::tuple<P...>;
  static constexpr size_t Arity = sizeof...(P);
};
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...) noexcept> : TMethodTraits<R (C::*)(P...)> {};
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...) const> : TMethodTraits<R (C::*)(P...)> {};
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...) const noexcept> : TMethodTraits<R (C::*)(P...)> {};

template <class P>
constexpr bool IsMutableRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class P>
constexpr TParamMode ModeOf(bool Out) noexcept {
  if (IsMutableRef<P>) return Out ? TParamMode::pmOut : TParamMode::pmVar;
  if (std::is_reference_v<P>) return TParamMode::pmConst;
  return TParamMode::pmValue;
}

// The value type a data member or getter yields.
template <class T, auto G, bool = std::is_member_object_pointer_v<decltype(G)>>
struct TGetterTypeImpl {
  using Type = std::remove_cvref_t<decltype(std::declval<T&>().*G)>;
};
template <class T, auto G>
struct TGetterTypeImpl<T, G, false> {
  using Type = std::remove_cvref_t<decltype((std::declval<T&>().*G)())>;
};
template <class T, auto G>
using TGetterType = typename TGetterTypeImpl<T, G>::Type;

template <class T, auto M>
TValue FieldGet(const void* Instance) {
  return TValue::From(InstanceCast<T>(Instance)->*M);
}

template <class T, auto M>
void FieldSet(void* Instance, const TValue& Value) {
  using F = std::remove_cvref_t<decltype(std::declval<T&>().*M)>;
  if constexpr (TIsUniqueObject<F>::value)
    throw EInvalidOpException("An owning field cannot be replaced through reflection");
  else
    InstanceCast<T>(Instance)->*M = Value.AsType<F>();
}

template <class T, auto M>
void* FieldAddressOf(const void* Instance) noexcept {
  return &(InstanceCast<T>(Instance)->*M);
}

template <class T, auto G>
TValue PropGet(const void* Instance) {
  T* Obj = InstanceCast<T>(Instance);
  if constexpr (std::is_member_object_pointer_v<decltype(G)>)
    return TValue::From(Obj->*G);
  else
    return TValue::From((Obj->*G)());
}

template <class T, auto S>
void PropSet(void* Instance, const TValue& Value) {
  T* Obj = InstanceCast<T>(Instance);
  if constexpr (std::is_member_object_pointer_v<decltype(S)>) {
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*S)>;
    Obj->*S = Value.AsType<F>();
  } else {
    using Arg = std::remove_cvref_t<std::tuple_element_t<0, typename TMethodTraits<decltype(S)>::Params>>;
    (Obj->*S)(Value.AsType<Arg>());
  }
}

template <class I, auto M, size_t... Ix>
TValue InvokeWith(I* Self, std::span<TValue> Args, std::index_sequence<Ix...>) {
  using Tr = TMethodTraits<decltype(M)>;
  using Params = typename Tr::Params;
  (void)Args;  // unused for methods without parameters
  std::tuple<std::decay_t<std::tuple_element_t<Ix, Params>>...> Locals(
      Args[Ix].template AsType<std::decay_t<std::tuple_element_t<Ix, Params>>>()...);
  TValue Result;
  if constexpr (std::is_void_v<typename Tr::Result>)
    (Self->*M)(std::get<Ix>(Locals)...);
  else
    Result = TValue::From((Self->*M)(std::get<Ix>(Locals)...));
  ((IsMutableRef<std::tuple_element_t<Ix, Params>> ? void(Args[Ix] = TValue::From(std::get<Ix>(Locals))) : void()), ...);
  return Result;
}

template <class I, auto M>
TValue MethodInvoke(void* Self, std::span<TValue> Args) {
  using Tr = TMethodTraits<decltype(M)>;
  if (Args.size() != Tr::Arity) throw EInvocationError(Format("Parameter count mismatch: %d expected, %d given", Tr::Arity, Args.size()));
  return InvokeWith<I, M>(static_cast<I*>(Self), Args, std::make_index_sequence<Tr::Arity>{});
}

// Builds descriptors; friend of every descriptor class.
struct TRttiBuild {
  template <class D, class... A>
  static std::unique_ptr<D> New(A&&... Args) {
    return std::unique_ptr<D>(new D(std::forward<A>(Args)...));
  }
  static void AddAttribute(TRttiObject& Target, std::unique_ptr<TCustomAttribute> Attr) {
    Target.FAttributes.push_back(std::move(Attr));
  }
  template <class T, auto M>
  static TRttiField& AddField(TRttiType& Type, std::string Name, TMemberVisibility Visibility) {
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*M)>;
    auto Field = std::unique_ptr<TRttiField>(new TRttiField(std::move(Name), Visibility, &Type));
    Field->FType = &TypeInfoFn<F>;
    Field->FGet = &FieldGet<T, M>;
    Field->FSet = &FieldSet<T, M>;
    Field->FAddress = &FieldAddressOf<T, M>;
    Type.FFields.push_back(std::move(Field));
    return *Type.FFields.back();
  }
  template <class T, auto G, auto S>
  static TRttiProperty& AddProperty(TRttiType& Type, std::string Name, TMemberVisibility Visibility) {
    using P = TGetterType<T, G>;
    auto Prop = std::unique_ptr<TRttiProperty>(new TRttiProperty(std::move(Name), Visibility, &Type));
    Prop->FType = &TypeInfoFn<P>;
    Prop->FGet = &PropGet<T, G>;
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>) Prop->FSet = &PropSet<T, S>;
    Type.FProperties.push_back(std::move(Prop));
    return *Type.FProperties.back();
  }
  template <class I, auto M>
  static TRttiMethod& AddMethod(TRttiType& Type, std::string Name, std::initializer_list<TParamSpec> Specs) {
    using Tr = TMethodTraits<decltype(M)>;
    static_assert(std::is_base_of_v<typename Tr::Class, I>, "the method must belong to the interface or an ancestor");
    if (Specs.size() != Tr::Arity)
      throw ERttiError(Format("Method %s.%s declares %d parameters, %d names given", Type.Name(), Name, Tr::Arity,
                              Specs.size()));
    auto Method = std::unique_ptr<TRttiMethod>(new TRttiMethod(std::move(Name), TMemberVisibility::mvPublic, &Type));
    if constexpr (!std::is_void_v<typename Tr::Result>)
      Method->FReturnType = &TypeInfoFn<std::remove_cvref_t<typename Tr::Result>>;
    Method->FInvoke = &MethodInvoke<I, M>;
    AddParams<typename Tr::Params>(*Method, Specs.begin(), std::make_index_sequence<Tr::Arity>{});
    Type.FMethods.push_back(std::move(Method));
    return *Type.FMethods.back();
  }
  template <class Params, size_t... Ix>
  static void AddParams(TRttiMethod& Method, const TParamSpec* Specs, std::index_sequence<Ix...>) {
    (Method.FParams.push_back(std::unique_ptr<TRttiParameter>(new TRttiParameter(
         Specs[Ix].Name, ModeOf<std::tuple_element_t<Ix, Params>>(Specs[Ix].Out),
         &TypeInfoFn<std::remove_cvref_t<std::tuple_element_t<Ix, Params>>>))),
     ...);
  }
  static TRttiParameter* FindParam(TRttiMethod& Method, std::string_view Name) noexcept;
  static void SetParent(TRttiInstanceType& Type, PTypeInfo (*Parent)() noexcept) { Type.FParent = Parent; }
  static void SetFactory(TRttiInstanceType& Type, std::unique_ptr<TObject> (*Create)()) { Type.FCreate = Create; }
  static void AddImplemented(TRttiInstanceType& Type, PTypeInfo (*Intf)() noexcept, void* (*Cast)(TObject*)) {
    Type.FInterfaces.push_back({Intf, Cast});
  }
  static void SetList(TRttiInstanceType& Type, PTypeInfo (*Element)() noexcept, const TListOps* Ops) {
    Type.FListElement = Element;
    Type.FListOps = Ops;
  }
  static void SetGuid(TRttiInterfaceType& Type, const TGUID& Guid) {
    Type.FGuid = Guid;
    Type.FHasGuid = true;
  }
  static void SetAncestor(TRttiInterfaceType& Type, PTypeInfo (*Ancestor)() noexcept, void* (*Cast)(void*)) {
    Type.FAncestor = Ancestor;
    Type.FCastToAncestor = Cast;
  }
  static void SetProxyFactory(TRttiInterfaceType& Type, std::shared_ptr<void> (*Create)(TVirtualInvokeHandler)) {
    Type.FCreateProxy = Create;
  }
  static void SetArray(TRttiDynamicArrayType& Type, PTypeInfo (*Element)() noexcept,
                       std::int64_t (*Length)(const void*), TValue (*Get)(const void*, std::int64_t)) {
    Type.FElement = Element;
    Type.FLength = Length;
    Type.FGetElement = Get;
  }
  static void SetArrayBuilder(TRttiDynamicArrayType& Type, TValue (*FromElements)(std::span<const TValue>)) {
    Type.FFromElements = FromElements;
  }
  static std::unique_ptr<TRttiInstanceType> NewClass(std::string_view Name, size_t Size, TTypeOps Ops) {
    return std::unique_ptr<TRttiInstanceType>(new TRttiInstanceType(Name, Size, Ops));
  }
  static std::unique_ptr<TRttiRecordType> NewRecord(std::string_view Name, size_t Size, TTypeOps Ops) {
    return std::unique_ptr<TRttiRecordType>(new TRttiRecordType(TTypeKind::Record, Name, Size, Ops));
  }
  static std::unique_ptr<TRttiInterfaceType> NewInterface(std::string_view Name, size_t Size, TTypeOps Ops) {
    return std::unique_ptr<TRttiInterfaceType>(new TRttiInterfaceType(Name, Size, Ops));
  }
  static std::unique_ptr<TRttiEnumerationType> NewEnumeration(std::string_view Name, size_t Size, TTypeOps Ops,
                                                              std::vector<std::string> Names) {
    return std::unique_ptr<TRttiEnumerationType>(new TRttiEnumerationType(Name, Size, Ops, std::move(Names)));
  }
  static std::unique_ptr<TRttiSetType> NewSet(std::string_view Name, size_t Size, TTypeOps Ops,
                                              PTypeInfo (*Element)() noexcept) {
    auto Type = std::unique_ptr<TRttiSetType>(new TRttiSetType(Name, Size, Ops));
    Type->FElement = Element;
    return Type;
  }
  static std::unique_ptr<TRttiDynamicArrayType> NewDynArray(std::string_view Name, size_t Size, TTypeOps Ops) {
    return std::unique_ptr<TRttiDynamicArrayType>(new TRttiDynamicArrayType(Name, Size, Ops));
  }
};

template <class E>
struct TDynArrayProvider {
  static PTypeInfo Create() {
    using V = std::vector<E>;
    auto Type = TRttiBuild::NewDynArray(DynArrayName(Sys::TypeInfo<E>(), typeid(E)), sizeof(V), OpsFor<V>());
    TRttiBuild::SetArray(
        *Type, &TypeInfoFn<E>, [](const void* A) { return static_cast<std::int64_t>(static_cast<const V*>(A)->size()); },
        [](const void* A, std::int64_t I) { return TValue::From((*static_cast<const V*>(A))[static_cast<size_t>(I)]); });
    if constexpr (std::is_default_constructible_v<E>)
      TRttiBuild::SetArrayBuilder(*Type, [](std::span<const TValue> Elements) {
        V Array;
        Array.reserve(Elements.size());
        for (const TValue& Element : Elements) Array.push_back(Element.AsType<E>());
        return TValue::From(Array);
      });
    return AddType(std::move(Type), nullptr, false);
  }
};

// Dynamic arrays get their descriptor on first use.
template <class E>
struct TTypeInfoProvider<std::vector<E>> {
  static PTypeInfo Get() noexcept {
    static const PTypeInfo Type = TDynArrayProvider<E>::Create();
    return Type;
  }
};

// A descendant of T that lacks its own SYS_CLASS inherits T's override: check the
// dynamic type before answering from T's slot.
template <class T>
[[nodiscard]] TClass ClassOf(const TObject* Self) {
  PTypeInfo Type = TTypeSlot<T>::Type;
  if (Type && typeid(*Self) == typeid(T)) return static_cast<TClass>(Type);
  return Self->TObject::ClassType();
}

}  // namespace Sys::Detail

namespace Sys {

// Fluent registration of the members of a class or record (Self is the builder).
// Attr<A>(...) attaches to the member registered last, or to the type itself when no
// member was registered yet.
template <class Self, class T, class D, TMemberVisibility FieldDefault>
class TStructuredBuilder {
 public:
  explicit TStructuredBuilder(D& Type) noexcept : FType(Type), FTarget(&Type) {}

  // A field by member pointer: Field<&TCustomer::FName>("FName").
  template <auto M>
  Self& Field(std::string Name, TMemberVisibility Visibility = FieldDefault) {
    FTarget = &Detail::TRttiBuild::AddField<T, M>(FType, std::move(Name), Visibility);
    return static_cast<Self&>(*this);
  }
  // A property read by a getter (member function or data member) and written by a
  // setter (member function taking the value, data member, or nullptr: read-only).
  template <auto Getter, auto Setter = nullptr>
  Self& Property(std::string Name, TMemberVisibility Visibility = TMemberVisibility::mvPublic) {
    FTarget = &Detail::TRttiBuild::AddProperty<T, Getter, Setter>(FType, std::move(Name), Visibility);
    return static_cast<Self&>(*this);
  }
  template <class A, class... Args>
  Self& Attr(Args&&... Arguments) {
    static_assert(std::is_base_of_v<TCustomAttribute, A>, "attributes derive from TCustomAttribute");
    Detail::TRttiBuild::AddAttribute(*FTarget, std::make_unique<A>(std::forward<Args>(Arguments)...));
    return static_cast<Self&>(*this);
  }
  [[nodiscard]] const D* Type() const noexcept { return &FType; }

 protected:
  D& FType;

 private:
  TRttiObject* FTarget;
};

// Classes: fields default to private.
template <class T>
class TClassBuilder
    : public TStructuredBuilder<TClassBuilder<T>, T, TRttiInstanceType, TMemberVisibility::mvPrivate> {
  using TBase = TStructuredBuilder<TClassBuilder<T>, T, TRttiInstanceType, TMemberVisibility::mvPrivate>;

 public:
  using TBase::TBase;
  // Declares that T implements interface I (T must derive from I).
  template <class I>
  TClassBuilder& Implements() {
    static_assert(std::is_base_of_v<I, T>, "the class must derive from the interface");
    Detail::TRttiBuild::AddImplemented(this->FType, &Detail::TypeInfoFn<I>, [](TObject* Obj) -> void* {
      return static_cast<I*>(static_cast<T*>(Obj));
    });
    return *this;
  }
  // Replaces the parameterless-constructor factory (or supplies one).
  TClassBuilder& Factory(std::unique_ptr<TObject> (*Create)()) {
    Detail::TRttiBuild::SetFactory(this->FType, Create);
    return *this;
  }
};

// Records: fields default to public.
template <class T>
class TRecordBuilder
    : public TStructuredBuilder<TRecordBuilder<T>, T, TRttiRecordType, TMemberVisibility::mvPublic> {
 public:
  using TStructuredBuilder<TRecordBuilder<T>, T, TRttiRecordType, TMemberVisibility::mvPublic>::TStructuredBuilder;
};

template <class I>
class TInterfaceBuilder {
 public:
  explicit TInterfaceBuilder(TRttiInterfaceType& Type) noexcept : FType(Type), FTarget(&Type) {}

  template <class Base>
  TInterfaceBuilder& Ancestor() {
    static_assert(std::is_base_of_v<Base, I>, "the ancestor must be a base of the interface");
    Detail::TRttiBuild::SetAncestor(FType, &Detail::TypeInfoFn<Base>,
                                    [](void* P) -> void* { return static_cast<Base*>(static_cast<I*>(P)); });
    return *this;
  }
  // A method by member pointer with its parameter names: Method<&IOrders::Find>("Find",
  // {"Id", Sys::Out("Name")}). Names must be unique within the interface.
  template <auto M>
  TInterfaceBuilder& Method(std::string Name, std::initializer_list<TParamSpec> Params = {}) {
    FMethod = &Detail::TRttiBuild::AddMethod<I, M>(FType, std::move(Name), Params);
    FTarget = FMethod;
    return *this;
  }
  template <class A, class... Args>
  TInterfaceBuilder& Attr(Args&&... Arguments) {
    Detail::TRttiBuild::AddAttribute(*FTarget, std::make_unique<A>(std::forward<Args>(Arguments)...));
    return *this;
  }
  // An attribute on a parameter of the method registered last.
  template <class A, class... Args>
  TInterfaceBuilder& ParamAttr(std::string_view Param, Args&&... Arguments) {
    TRttiParameter* Target = FMethod ? Detail::TRttiBuild::FindParam(*FMethod, Param) : nullptr;
    if (!Target) throw ERttiError(Format("No parameter \"%s\" to attach an attribute to", Param));
    Detail::TRttiBuild::AddAttribute(*Target, std::make_unique<A>(std::forward<Args>(Arguments)...));
    return *this;
  }
  // The proxy class written with SYS_PROXY_BEGIN for this interface.
  template <class P>
  TInterfaceBuilder& Proxy() {
    static_assert(std::is_base_of_v<I, P>, "the proxy must implement the interface");
    Detail::TRttiBuild::SetProxyFactory(FType, [](TVirtualInvokeHandler Handler) -> std::shared_ptr<void> {
      std::shared_ptr<I> Intf = std::make_shared<P>(std::move(Handler));
      return std::shared_ptr<void>(Intf, static_cast<void*>(Intf.get()));
    });
    return *this;
  }
  [[nodiscard]] PTypeInfo Type() const noexcept { return &FType; }

 private:
  TRttiInterfaceType& FType;
  TRttiObject* FTarget;
  TRttiMethod* FMethod = nullptr;
};

// Registers class T (derived from Parent, itself TObject or a class registered before
// or after) under its qualified name. Classes with a public parameterless constructor
// get a factory. Raises ERttiError when T or the name is already registered.
template <class T, class Parent = TObject>
TClassBuilder<T> RegisterClass(std::string_view QualifiedName) {
  static_assert(std::is_base_of_v<TObject, T>, "classes derive from Sys::TObject");
  static_assert(std::is_base_of_v<Parent, T> && std::is_base_of_v<TObject, Parent>, "Parent must be a base of T");
  if (Detail::TTypeSlot<T>::Type) throw ERttiError(Format("Type \"%s\" is registered twice", QualifiedName));
  auto Type = Detail::TRttiBuild::NewClass(QualifiedName, sizeof(T), Detail::ObjectOpsFor<T>());
  Detail::TRttiBuild::SetParent(*Type, &Detail::TypeInfoFn<Parent>);
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
    Detail::TRttiBuild::SetFactory(*Type, []() -> std::unique_ptr<TObject> { return std::make_unique<T>(); });
  auto* Added = static_cast<TRttiInstanceType*>(Detail::AddType(std::move(Type), &typeid(T)));
  Detail::TTypeSlot<T>::Type = Added;
  return TClassBuilder<T>(*Added);
}

template <class T>
TRecordBuilder<T> RegisterRecord(std::string_view QualifiedName) {
  static_assert(!std::is_base_of_v<TObject, T>, "classes are registered with RegisterClass");
  if (Detail::TTypeSlot<T>::Type) throw ERttiError(Format("Type \"%s\" is registered twice", QualifiedName));
  auto* Added = static_cast<TRttiRecordType*>(
      Detail::AddType(Detail::TRttiBuild::NewRecord(QualifiedName, sizeof(T), Detail::OpsFor<T>()), nullptr));
  Detail::TTypeSlot<T>::Type = Added;
  return TRecordBuilder<T>(*Added);
}

// Registers enum E whose members are the ordinals 0..Names.size()-1.
template <class E>
PTypeInfo RegisterEnumeration(std::string_view QualifiedName, std::initializer_list<std::string_view> Names) {
  static_assert(std::is_enum_v<E>);
  if (Detail::TTypeSlot<E>::Type) throw ERttiError(Format("Type \"%s\" is registered twice", QualifiedName));
  std::vector<std::string> Copy(Names.begin(), Names.end());
  auto* Added = Detail::AddType(
      Detail::TRttiBuild::NewEnumeration(QualifiedName, sizeof(E), Detail::OpsFor<E>(), std::move(Copy)), nullptr);
  Detail::TTypeSlot<E>::Type = Added;
  return Added;
}

// Registers S, a set type over the registered enumeration E.
template <class S, class E>
PTypeInfo RegisterSet(std::string_view QualifiedName) {
  static_assert(std::is_enum_v<E>);
  if (Detail::TTypeSlot<S>::Type) throw ERttiError(Format("Type \"%s\" is registered twice", QualifiedName));
  auto* Added = Detail::AddType(
      Detail::TRttiBuild::NewSet(QualifiedName, sizeof(S), Detail::OpsFor<S>(), &Detail::TypeInfoFn<E>), nullptr);
  Detail::TTypeSlot<S>::Type = Added;
  return Added;
}

// Registers interface I; Guid is its braced text form, or empty for none.
template <class I>
TInterfaceBuilder<I> RegisterInterface(std::string_view QualifiedName, std::string_view Guid = {}) {
  static_assert(std::is_abstract_v<I> && !std::is_base_of_v<TObject, I>, "interfaces are abstract classes");
  if (Detail::TTypeSlot<I>::Type) throw ERttiError(Format("Type \"%s\" is registered twice", QualifiedName));
  TTypeOps Ops;
  Ops.Load = [](TValue& Out, const void* Src) { Out = TValue::From(*static_cast<const std::shared_ptr<I>*>(Src)); };
  Ops.Store = [](const TValue& In, void* Dst) { *static_cast<std::shared_ptr<I>*>(Dst) = In.AsType<std::shared_ptr<I>>(); };
  Ops.MakeDefault = [](TValue& Out) { Out = TValue::From(std::shared_ptr<I>()); };
  auto Type = Detail::TRttiBuild::NewInterface(QualifiedName, sizeof(std::shared_ptr<I>), Ops);
  if (!Guid.empty()) Detail::TRttiBuild::SetGuid(*Type, TGUID::Parse(Guid));
  auto* Added = static_cast<TRttiInterfaceType*>(Detail::AddType(std::move(Type), nullptr));
  Detail::TTypeSlot<I>::Type = Added;
  return TInterfaceBuilder<I>(*Added);
}

template <class A>
std::vector<TClass> TRttiContext::GetClassesWithAttribute() const {
  std::vector<TClass> Result;
  for (const TRttiType* Type : GetTypes())
    if (Type->IsInstance() && Type->HasAttribute<A>()) Result.push_back(static_cast<TClass>(Type));
  return Result;
}

// Base of proxies written with SYS_PROXY_BEGIN: every call becomes one call of the
// handler with the method's descriptor, its arguments and a result slot; var and out
// arguments are copied back to the caller afterwards.
template <class I>
class TVirtualInterface : public I {
 public:
  explicit TVirtualInterface(TVirtualInvokeHandler Handler) : FHandler(std::move(Handler)) {
    if (!FHandler) throw EArgumentNilException("A proxy needs an invocation handler");
  }

 protected:
  static const TRttiMethod& FindMethod(std::string_view Name) {
    return Detail::FindProxyMethod(Detail::RequireType<I>(), Name);
  }
  template <class R, class... A>
  R Dispatch(const TRttiMethod& Method, A&&... Arguments) {
    std::array<TValue, sizeof...(A)> Args{TValue::From(Arguments)...};
    TValue Result;
    FHandler(Method, std::span<TValue>(Args.data(), Args.size()), Result);
    WriteBack<0>(Method, Args, Arguments...);
    if constexpr (!std::is_void_v<R>) return Result.AsType<std::remove_cvref_t<R>>();
  }

 private:
  template <size_t N, class Arr>
  static void WriteBack(const TRttiMethod&, Arr&) {}
  template <size_t N, class Arr, class First, class... Rest>
  static void WriteBack(const TRttiMethod& Method, Arr& Args, First& Arg, Rest&... More) {
    if constexpr (!std::is_const_v<std::remove_reference_t<First>>) {
      if (N < Method.GetParameters().size() && Method.GetParameters()[N]->IsByRef())
        Arg = Args[N].template AsType<std::remove_cvref_t<First>>();
    }
    WriteBack<N + 1>(Method, Args, More...);
  }

  TVirtualInvokeHandler FHandler;
};

}  // namespace Sys

// Inside a TObject descendant: answers ClassType() without a registry look-up.
#define SYS_CLASS(Name) \
 public:                \
  [[nodiscard]] ::Sys::TClass ClassType() const override { return ::Sys::Detail::ClassOf<Name>(this); }

// A proxy class for an interface, one line per method (every method of the interface
// and its ancestors must be listed; parameter types with commas need an alias):
//   SYS_PROXY_BEGIN(TOrderServiceProxy, IOrderService)
//     SYS_PROXY_METHOD(int32_t, PlaceOrder, (const std::string&, int32_t&))
//     SYS_PROXY_METHOD(void, Ping, ())
//   SYS_PROXY_END()
// and register it with RegisterInterface<IOrderService>(...).Proxy<TOrderServiceProxy>().
#define SYS_PROXY_BEGIN(ProxyName, Intf)                          \
  class ProxyName final : public ::Sys::TVirtualInterface<Intf> { \
   public:                                                        \
    using ::Sys::TVirtualInterface<Intf>::TVirtualInterface;

#define SYS_PROXY_METHOD(Ret, Name, Params)                                      \
  Ret Name(SYS_PP_PARAMS Params) override {                                      \
    static const ::Sys::TRttiMethod& Method_ = this->FindMethod(#Name);          \
    return this->template Dispatch<Ret>(Method_ SYS_PP_ARGS Params);             \
  }

#define SYS_PROXY_END() \
  };

#define SYS_PP_CAT(A, B) SYS_PP_CAT_(A, B)
#define SYS_PP_CAT_(A, B) A##B
#define SYS_PP_NARG(...) SYS_PP_NARG_(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define SYS_PP_NARG_(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N
#define SYS_PP_PARAMS(...) SYS_PP_CAT(SYS_PP_PARAMS_, SYS_PP_NARG(__VA_ARGS__))(__VA_ARGS__)
#define SYS_PP_PARAMS_0()
#define SYS_PP_PARAMS_1(T1) T1 A1
#define SYS_PP_PARAMS_2(T1, T2) T1 A1, T2 A2
#define SYS_PP_PARAMS_3(T1, T2, T3) T1 A1, T2 A2, T3 A3
#define SYS_PP_PARAMS_4(T1, T2, T3, T4) T1 A1, T2 A2, T3 A3, T4 A4
#define SYS_PP_PARAMS_5(T1, T2, T3, T4, T5) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5
#define SYS_PP_PARAMS_6(T1, T2, T3, T4, T5, T6) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5, T6 A6
#define SYS_PP_PARAMS_7(T1, T2, T3, T4, T5, T6, T7) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5, T6 A6, T7 A7
#define SYS_PP_PARAMS_8(T1, T2, T3, T4, T5, T6, T7, T8) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5, T6 A6, T7 A7, T8 A8
#define SYS_PP_ARGS(...) SYS_PP_CAT(SYS_PP_ARGS_, SYS_PP_NARG(__VA_ARGS__))
#define SYS_PP_ARGS_0
#define SYS_PP_ARGS_1 , A1
#define SYS_PP_ARGS_2 , A1, A2
#define SYS_PP_ARGS_3 , A1, A2, A3
#define SYS_PP_ARGS_4 , A1, A2, A3, A4
#define SYS_PP_ARGS_5 , A1, A2, A3, A4, A5
#define SYS_PP_ARGS_6 , A1, A2, A3, A4, A5, A6
#define SYS_PP_ARGS_7 , A1, A2, A3, A4, A5, A6, A7
#define SYS_PP_ARGS_8 , A1, A2, A3, A4, A5, A6, A7, A8

// ---------------------------------------------------------------------------------
// TValue templates (they need the complete descriptors above).
namespace Sys {

struct TValue::TInternal {
  static std::int64_t& Int(TValue& V) noexcept { return V.FInt; }
  static double& Double(TValue& V) noexcept { return V.FDouble; }
  static PTypeInfo& Type(TValue& V) noexcept { return V.FType; }
  static std::shared_ptr<void>& Box(TValue& V) noexcept { return V.FBox; }
  static TObject*& Object(TValue& V) noexcept { return V.FObject; }
  static const void*& Ptr(TValue& V) noexcept { return V.FPtr; }
  template <class T>
  static bool Convert(const TValue& V, T& Out);
  template <class T>
  static bool ConvertFromVariant(const Variant& V, T& Out);
};

template <class T>
TValue TValue::From(const T& Value) {
  using U = std::remove_cv_t<T>;
  TValue R;
  if constexpr (std::is_same_v<U, bool>) {
    R.FType = Detail::GBuiltinTypes[Detail::biBoolean];
    R.FInt = Value ? 1 : 0;
  } else if constexpr (std::is_integral_v<U>) {
    R.FType = Sys::TypeInfo<U>();
    if constexpr (std::is_signed_v<U>)
      R.FInt = Value;
    else
      R.FUInt = Value;
  } else if constexpr (std::is_floating_point_v<U>) {
    R.FType = Sys::TypeInfo<U>();
    R.FDouble = static_cast<double>(Value);
  } else if constexpr (std::is_same_v<U, Currency>) {
    R.FType = Detail::GBuiltinTypes[Detail::biCurrency];
    R.FInt = Value.Scaled;
  } else if constexpr (Detail::IsDateType<U>) {
    R.FType = Sys::TypeInfo<U>();
    R.FDouble = Value.Value;
  } else if constexpr (std::is_enum_v<U>) {
    R.FType = Detail::RequireType<U>();
    R.FInt = static_cast<std::int64_t>(Value);
  } else if constexpr (std::is_same_v<U, TClass>) {
    R.FType = Detail::GBuiltinTypes[Detail::biClass];
    R.FPtr = Value;
  } else if constexpr (Detail::IsObjectPointer<U>) {
    using C = std::remove_cv_t<std::remove_pointer_t<U>>;
    R.FObject = const_cast<TObject*>(static_cast<const TObject*>(Value));
    PTypeInfo Type = Sys::TypeInfo<C>();
    if (!Type && Value) Type = Value->ClassType();
    R.FType = Type ? Type : Detail::GBuiltinTypes[Detail::biObject];
  } else if constexpr (Detail::TIsUniqueObject<U>::value) {
    return From(Value.get());
  } else if constexpr (Detail::TIsSharedPtr<U>::value) {
    using I = typename Detail::TIsSharedPtr<U>::Element;
    static_assert(!std::is_base_of_v<TObject, I>, "shared objects are held as interfaces or by pointer");
    R.FType = Detail::RequireType<I>();
    if (Value) R.FBox = std::shared_ptr<void>(Value, const_cast<void*>(static_cast<const void*>(Value.get())));
  } else {
    static_assert(!std::is_base_of_v<TObject, U>, "objects are held by pointer: TValue::From(&Obj)");
    R.FType = Detail::RequireType<U>();
    R.FBox = std::make_shared<U>(Value);
  }
  return R;
}

template <class T>
bool TValue::TInternal::ConvertFromVariant(const Variant& V, T& Out) {
  if constexpr (std::is_same_v<T, bool>) {
    Out = V.AsBoolean();
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      Out = V.AsUInt64();
    } else {
      const std::int64_t I = V.AsInt64();
      if (!Detail::InRange<T>(I)) return false;
      Out = static_cast<T>(I);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    Out = static_cast<T>(V.AsDouble());
  } else if constexpr (std::is_same_v<T, Currency>) {
    Out = V.AsCurrency();
  } else if constexpr (Detail::IsDateType<T>) {
    Out = T(V.AsDateTime().Value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    Out = V.AsString();
  } else if constexpr (std::is_same_v<T, TBcd>) {
    Out = V.AsBcd();
  } else if constexpr (std::is_same_v<T, TBytes>) {
    Out = V.AsBytes();
  } else {
    return false;
  }
  return true;
}

template <class T>
bool TValue::TInternal::Convert(const TValue& V, T& Out) {
  using U = T;
  if (!V.FType) {
    Out = U{};
    return true;
  }
  // Exact scalar types: no descriptor reads.
  if constexpr (std::is_floating_point_v<U> || Detail::IsDateType<U>) {
    if (V.FType == Sys::TypeInfo<U>()) {
      Out = U(V.FDouble);
      return true;
    }
  } else if constexpr (std::is_integral_v<U>) {
    if (V.FType == Sys::TypeInfo<U>()) {
      if constexpr (std::is_same_v<U, bool>)
        Out = V.FInt != 0;
      else if constexpr (std::is_signed_v<U>)
        Out = static_cast<U>(V.FInt);
      else
        Out = static_cast<U>(V.FUInt);
      return true;
    }
  }
  const TTypeKind K = V.FType->TypeKind();
  if constexpr (std::is_same_v<U, Variant>) {
    Out = V.AsVariant();
    return true;
  } else {
    if (K == TTypeKind::Variant) return ConvertFromVariant(*static_cast<const Variant*>(V.FBox.get()), Out);
    if constexpr (std::is_same_v<U, bool>) {
      if (K != TTypeKind::Boolean) return false;
      Out = V.FInt != 0;
      return true;
    } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
      if (!V.IsOrdinal()) return false;
      if constexpr (std::is_enum_v<U>) {
        Out = static_cast<U>(V.FInt);
        return true;
      } else {
        const bool SourceUnsigned64 = static_cast<const TRttiOrdinalType*>(V.FType)->OrdType() == TOrdType::UInt64;
        if (SourceUnsigned64) {
          if (!Detail::InRange<U>(V.FUInt)) return false;
          Out = static_cast<U>(V.FUInt);
        } else {
          if (!Detail::InRange<U>(V.FInt)) return false;
          Out = static_cast<U>(V.FInt);
        }
        return true;
      }
    } else if constexpr (std::is_floating_point_v<U> || Detail::IsDateType<U>) {
      double D;
      if (K == TTypeKind::Float)
        D = V.FDouble;
      else if (K == TTypeKind::Currency)
        D = Currency::FromScaled(V.FInt).ToDouble();
      else if (K == TTypeKind::Integer || K == TTypeKind::Int64)
        D = static_cast<const TRttiOrdinalType*>(V.FType)->OrdType() == TOrdType::UInt64 ? static_cast<double>(V.FUInt)
                                                                                          : static_cast<double>(V.FInt);
      else
        return false;
      Out = U(static_cast<std::conditional_t<std::is_floating_point_v<U>, U, double>>(D));
      return true;
    } else if constexpr (std::is_same_v<U, Currency>) {
      if (K == TTypeKind::Currency)
        Out = Currency::FromScaled(V.FInt);
      else if (K == TTypeKind::Float)
        Out = Currency::FromDouble(V.FDouble);
      else if (K == TTypeKind::Integer || K == TTypeKind::Int64)
        Out = Currency::FromInt64(V.FInt);
      else
        return false;
      return true;
    } else if constexpr (std::is_same_v<U, TClass>) {
      if (K != TTypeKind::ClassRef) return false;
      Out = static_cast<TClass>(V.FPtr);
      return true;
    } else if constexpr (Detail::IsObjectPointer<U>) {
      if (K != TTypeKind::Class) return false;
      if (!V.FObject) {
        Out = nullptr;
        return true;
      }
      auto* P = dynamic_cast<U>(V.FObject);
      if (!P) return false;
      Out = P;
      return true;
    } else if constexpr (Detail::TIsSharedPtr<U>::value) {
      using I = typename Detail::TIsSharedPtr<U>::Element;
      if (K != TTypeKind::Interface) return false;
      if (!V.FBox) {
        Out = nullptr;
        return true;
      }
      void* P = Detail::CastInterface(V.FType, V.FBox.get(), Sys::TypeInfo<I>());
      if (!P) return false;
      Out = std::shared_ptr<I>(V.FBox, static_cast<I*>(P));
      return true;
    } else if constexpr (std::is_same_v<U, std::string>) {
      if (K == TTypeKind::String)
        Out = *static_cast<const std::string*>(V.FBox.get());
      else if (K == TTypeKind::Char)
        Out = std::string(1, static_cast<char>(V.FInt));
      else
        return false;
      return true;
    } else {
      if (V.FType != Sys::TypeInfo<U>() || !V.FBox) return false;
      Out = *static_cast<const U*>(V.FBox.get());
      return true;
    }
  }
}

template <class T>
T TValue::AsType() const {
  T Out{};
  if (!TInternal::Convert(*this, Out)) Detail::RaiseInvalidCast(FType, Sys::TypeInfo<T>(), typeid(T));
  return Out;
}

inline std::int32_t TValue::AsInteger() const { return AsType<std::int32_t>(); }
inline std::int64_t TValue::AsInt64() const { return AsType<std::int64_t>(); }
inline bool TValue::AsBoolean() const { return AsType<bool>(); }
inline double TValue::AsExtended() const { return AsType<double>(); }
inline Currency TValue::AsCurrency() const { return AsType<Currency>(); }
inline std::string TValue::AsString() const { return AsType<std::string>(); }
inline TClass TValue::AsClass() const { return AsType<TClass>(); }

template <class T>
bool TValue::TryAsType(T& Result) const noexcept {
  try {
    T Out{};
    if (!TInternal::Convert(*this, Out)) return false;
    Result = std::move(Out);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Sys
