// Private part of Sys.Rtti.h, which includes it after the descriptors: the type traits,
// member access thunks and registry entry points behind the registration templates.
// Not for application code; include "platform/Sys.Rtti.h".
#pragma once

namespace Sys::Detail {

// C++ name of a type without namespaces, for messages about unregistered types.
[[nodiscard]] std::string CppTypeName(const std::type_info& Info);
// From is null for an empty value and then prints as "(empty)". ToCpp serves as the fallback name
// when To is null, so an unregistered target still gets a readable message.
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
// Generic is the qualified name without angle brackets. The element's qualified name goes between
// them, or its C++ name when Element is null.
[[nodiscard]] std::string GenericListName(std::string_view Generic, PTypeInfo Element,
                                          const std::type_info& ElementCpp);
// The method Name of an interface, for a proxy's calls; ERttiError when the interface
// has no such registered method (a proxy line that does not match the registration).
[[nodiscard]] const TRttiMethod& FindProxyMethod(PTypeInfo Intf, std::string_view Name);

// Const is ignored on the pointer and on the class, so "const TObject* const" counts too; smart
// pointers do not. The class must be complete here, because std::is_base_of needs its definition.
template <class T>
constexpr bool IsObjectPointer =
    std::is_pointer_v<T>&& std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

// std::in_range for every integral type (char types map to their standard twins).
template <class U, class V>
constexpr bool InRange(V Value) noexcept {
  using S = std::conditional_t<std::is_signed_v<U>, std::make_signed_t<U>, std::make_unsigned_t<U>>;
  // Only U is mapped to a standard type. V goes to std::in_range as it is, so it must already be a
  // standard integer type, not char or bool. With a signed 8-bit U, 200 gives false because the
  // maximum is 127.
  return std::in_range<S>(Value);
}

// The match is exact: a const-qualified or derived type gives false, so strip qualifiers before
// asking.
template <class T>
constexpr bool IsDateType = std::is_same_v<T, TDateTime> || std::is_same_v<T, TDate> || std::is_same_v<T, TTime>;

// For callers that cannot go on without a descriptor: the null that TypeInfo returns for an
// unregistered type becomes ETypeNotRegistered here.
template <class T>
[[nodiscard]] PTypeInfo RequireType() {
  PTypeInfo Type = Sys::TypeInfo<T>();
  if (!Type) RaiseNotRegistered(typeid(T));
  return Type;
}

// Descriptors store the address of this function instead of a PTypeInfo. The look-up then runs
// when somebody asks, so a member's type, a parent class or an interface may be registered after
// the type that refers to it.
template <class T>
[[nodiscard]] PTypeInfo TypeInfoFn() noexcept {
  return Sys::TypeInfo<T>();
}

// Instance pointers of class members are TObject addresses.
template <class T>
[[nodiscard]] T* InstanceCast(const void* P) noexcept {
  // A void* must be cast back to the type it was made from, so class instances pass through
  // TObject* first. The downcast then adjusts the address when the TObject part does not lie at
  // the start of T. Const is dropped on the way, so the caller must know that the object is
  // writable before it writes.
  if constexpr (std::is_base_of_v<TObject, T>)
    return static_cast<T*>(const_cast<TObject*>(static_cast<const TObject*>(P)));
  else
    return static_cast<T*>(const_cast<void*>(P));
}

// Builds the untyped operations for values that are stored directly as T. Src and Dst must point
// to a live T, since nothing in the lambdas can check it.
template <class T>
TTypeOps OpsFor() noexcept {
  TTypeOps Ops;
  Ops.Load = [](TValue& Out, const void* Src) { Out = TValue::From(*static_cast<const T*>(Src)); };
  // The conversion runs before the assignment, so if AsType throws, the destination keeps its old
  // value.
  Ops.Store = [](const TValue& In, void* Dst) { *static_cast<T*>(Dst) = In.AsType<T>(); };
  // T{} value-initialises, so numbers start at zero. Types without a default constructor leave
  // MakeDefault as TTypeOps set it up.
  if constexpr (std::is_default_constructible_v<T>) Ops.MakeDefault = [](TValue& Out) { Out = TValue::From(T{}); };
  // Scalars are left out, as are types that cannot be copied. The copy is held as
  // shared_ptr<void>, which still remembers how to destroy a T.
  if constexpr (std::is_copy_constructible_v<T> && !std::is_scalar_v<T>)
    Ops.CloneBox = [](const void* Src) -> std::shared_ptr<void> {
      return std::make_shared<T>(*static_cast<const T*>(Src));
    };
  return Ops;
}

// Ops of a class type: values are object pointers.
template <class T>
TTypeOps ObjectOpsFor() noexcept {
  // Src and Dst point to a variable that holds the pointer, not to the object itself. Load and
  // Store therefore hand over the pointer and leave the object untouched; no CloneBox is set for
  // the same reason.
  TTypeOps Ops;
  Ops.Load = [](TValue& Out, const void* Src) { Out = TValue::From(*static_cast<T* const*>(Src)); };
  Ops.Store = [](const TValue& In, void* Dst) { *static_cast<T**>(Dst) = In.AsType<T*>(); };
  // The cast gives the null its static type, so the value is made from a T* and not from a plain
  // nullptr_t.
  Ops.MakeDefault = [](TValue& Out) { Out = TValue::From(static_cast<T*>(nullptr)); };
  return Ops;
}

// The type a method result is described as: an owning std::unique_ptr<T> is the class T.
template <class R>
struct TReturnTypeImpl {
  using Type = R;
};
// The constraint limits the unwrapping to pointers that TIsUniqueObject accepts; another
// unique_ptr keeps itself as Type. InvokeWith uses the same trait to decide when to release the
// pointer, so the described type and the returned value agree.
template <class T>
requires TIsUniqueObject<std::unique_ptr<T>>::value struct TReturnTypeImpl<std::unique_ptr<T>> {
  using Type = T;
};
template <class R>
using TReturnTypeOf = typename TReturnTypeImpl<R>::Type;

// Declared but not defined, so a pointer to a data member or a free function fails to compile when
// its traits are used.
template <class M>
struct TMethodTraits;
// Class is the class that declares the method, which may be a base of the one it is registered
// for: &TDerived::Inherited has the type R (TBase::*)(P...). AddMethod therefore checks for a base
// class, not for equality.
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...)> {
  using Class = C;
  using Result = R;
  using Params = std::tuple<P...>;
  static constexpr size_t Arity = sizeof...(P);
};
// Since C++17 noexcept is part of the function type, so each combination with const needs its own
// specialisation. They inherit from the plain form, which holds the definitions.
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...) noexcept> : TMethodTraits<R (C::*)(P...)> {};
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...) const> : TMethodTraits<R (C::*)(P...)> {};
template <class C, class R, class... P>
struct TMethodTraits<R (C::*)(P...) const noexcept> : TMethodTraits<R (C::*)(P...)> {};

// True for int&, false for const int&, int&& and int. It drives both the reported parameter mode
// and the write-back in InvokeWith, so the two cannot disagree.
template <class P>
constexpr bool IsMutableRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

// Out matters only for a mutable reference, where the C++ type cannot tell var from out. For
// example int32_t& gives pmVar or pmOut, const std::string& gives pmConst and int32_t gives
// pmValue.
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
// Chosen when G is a member function. It is applied to a non-const T&, so const and non-const
// getters both work, and a getter that returns const std::string& yields std::string.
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
  // The test is made at compile time, but the error appears at run time: AddField stores a setter
  // for owning fields as well, and calling it raises instead of replacing the owned object.
  if constexpr (TIsUniqueObject<F>::value)
    throw EInvalidOpException("An owning field cannot be replaced through reflection");
  else
    InstanceCast<T>(Instance)->*M = Value.AsType<F>();
}

template <class T, auto M>
void* FieldAddressOf(const void* Instance) noexcept {
  // The address lies inside the instance and is valid only as long as the instance lives.
  return &(InstanceCast<T>(Instance)->*M);
}

template <class T, auto G>
TValue PropGet(const void* Instance) {
  T* Obj = InstanceCast<T>(Instance);
  // A property may be read straight from a data member or through a getter; the kind of G decides
  // this during compilation.
  if constexpr (std::is_member_object_pointer_v<decltype(G)>)
    return TValue::From(Obj->*G);
  else
    return TValue::From((Obj->*G)());
}

template <class T, auto S>
void PropSet(void* Instance, const TValue& Value) {
  T* Obj = InstanceCast<T>(Instance);
  // A setter's argument is converted to its first parameter type without const and reference. A
  // setter taking const std::string& thus gets a temporary std::string that lives until the call
  // returns.
  if constexpr (std::is_member_object_pointer_v<decltype(S)>) {
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*S)>;
    Obj->*S = Value.AsType<F>();
  } else {
    using Arg = std::remove_cvref_t<std::tuple_element_t<0, typename TMethodTraits<decltype(S)>::Params>>;
    (Obj->*S)(Value.AsType<Arg>());
  }
}

// Runs one call in three steps: convert the arguments into Locals, call the method on them, then
// copy mutable reference parameters back into Args. Ix numbers the parameters from zero.
template <class I, auto M, size_t... Ix>
TValue InvokeWith(I* Self, std::span<TValue> Args, std::index_sequence<Ix...>) {
  using Tr = TMethodTraits<decltype(M)>;
  using Params = typename Tr::Params;
  (void)Args;  // unused for methods without parameters
  // The locals give reference parameters something to bind to. They are all converted before the
  // call, out parameters included, so a failed conversion means that the method has not run. For
  // (const std::string&, int32_t&) only Args[1] is written back afterwards.
  std::tuple<std::decay_t<std::tuple_element_t<Ix, Params>>...> Locals(
      Args[Ix].template AsType<std::decay_t<std::tuple_element_t<Ix, Params>>>()...);
  TValue Result;
  // A void method leaves Result as a default TValue. An owning result is released into a plain
  // object pointer, so whoever receives the value must free the object.
  if constexpr (std::is_void_v<typename Tr::Result>)
    (Self->*M)(std::get<Ix>(Locals)...);
  else if constexpr (TIsUniqueObject<std::remove_cvref_t<typename Tr::Result>>::value)
    Result = TValue::From((Self->*M)(std::get<Ix>(Locals)...).release());  // the caller of Invoke owns it
  else
    Result = TValue::From((Self->*M)(std::get<Ix>(Locals)...));
  ((IsMutableRef<std::tuple_element_t<Ix, Params>> ? void(Args[Ix] = TValue::From(std::get<Ix>(Locals))) : void()),
   ...);
  // Reached only when the method returned normally; if it throws, the write-back above is skipped
  // and Args keeps its input values.
  return Result;
}

template <class I, auto M>
TValue MethodInvoke(void* Self, std::span<TValue> Args) {
  using Tr = TMethodTraits<decltype(M)>;
  // InvokeWith indexes Args without a check, so this test must come first. Self must also be the
  // address of an I, because the cast from void* below cannot adjust it.
  if (Args.size() != Tr::Arity)
    throw EInvocationError(Format("Parameter count mismatch: %d expected, %d given", Tr::Arity, Args.size()));
  return InvokeWith<I, M>(static_cast<I*>(Self), Args, std::make_index_sequence<Tr::Arity>{});
}

// Builds descriptors; friend of every descriptor class.
struct TRttiBuild {
  // Uses new directly because std::make_unique would need access to the constructors, and
  // friendship with this struct does not extend to it.
  template <class D, class... A>
  static std::unique_ptr<D> New(A&&... Args) {
    return std::unique_ptr<D>(new D(std::forward<A>(Args)...));
  }
  // Order matters: GetAttribute returns the first match in this list.
  static void AddAttribute(TRttiObject& Target, std::unique_ptr<TCustomAttribute> Attr) {
    Target.FAttributes.push_back(std::move(Attr));
  }
  // The returned reference stays valid while the list grows, because the vector holds pointers.
  // Add members before GetFields, GetProperties or GetMethods is first called on the type or a
  // descendant, since Flatten builds its lists once.
  template <class T, auto M>
  static TRttiField& AddField(TRttiType& Type, std::string Name, TMemberVisibility Visibility) {
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*M)>;
    auto Field = std::unique_ptr<TRttiField>(new TRttiField(std::move(Name), Visibility, &Type));
    Field->FType = &TypeInfoFn<F>;
    Field->FGet = &FieldGet<T, M>;
    Field->FSet = &FieldSet<T, M>;
    Field->FAddress = &FieldAddressOf<T, M>;
    Field->FOwning = TIsUniqueObject<F>::value;
    Type.FFields.push_back(std::move(Field));
    return *Type.FFields.back();
  }
  template <class T, auto G, auto S>
  static TRttiProperty& AddProperty(TRttiType& Type, std::string Name, TMemberVisibility Visibility) {
    using P = TGetterType<T, G>;
    auto Prop = std::unique_ptr<TRttiProperty>(new TRttiProperty(std::move(Name), Visibility, &Type));
    Prop->FType = &TypeInfoFn<P>;
    Prop->FGet = &PropGet<T, G>;
    // Passing nullptr as S makes the property read-only: FSet stays unset and SetValue raises
    // EPropReadOnly.
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>) Prop->FSet = &PropSet<T, S>;
    Type.FProperties.push_back(std::move(Prop));
    return *Type.FProperties.back();
  }
  template <class I, auto M>
  static TRttiMethod& AddMethod(TRttiType& Type, std::string Name, std::initializer_list<TParamSpec> Specs) {
    using Tr = TMethodTraits<decltype(M)>;
    static_assert(std::is_base_of_v<typename Tr::Class, I>, "the method must belong to the interface or an ancestor");
    // Checked before the method is built, so a wrong count leaves the type unchanged. AddParams
    // reads Specs by index up to Arity and relies on this test.
    if (Specs.size() != Tr::Arity)
      throw ERttiError(
          Format("Method %s.%s declares %d parameters, %d names given", Type.Name(), Name, Tr::Arity, Specs.size()));
    auto Method = std::unique_ptr<TRttiMethod>(new TRttiMethod(std::move(Name), TMemberVisibility::mvPublic, &Type));
    // A void method leaves FReturnType unset. Otherwise const and reference are stripped first, so
    // that an owning unique_ptr is recognised and described as its class.
    if constexpr (!std::is_void_v<typename Tr::Result>)
      Method->FReturnType = &TypeInfoFn<TReturnTypeOf<std::remove_cvref_t<typename Tr::Result>>>;
    Method->FInvoke = &MethodInvoke<I, M>;
    AddParams<typename Tr::Params>(*Method, Specs.begin(), std::make_index_sequence<Tr::Arity>{});
    Type.FMethods.push_back(std::move(Method));
    return *Type.FMethods.back();
  }
  // The comma fold runs from left to right, so FParams follows the declaration order. The
  // described type has no const or reference; that part is kept in the mode.
  template <class Params, size_t... Ix>
  static void AddParams(TRttiMethod& Method, const TParamSpec* Specs, std::index_sequence<Ix...>) {
    (Method.FParams.push_back(std::unique_ptr<TRttiParameter>(
         new TRttiParameter(Specs[Ix].Name, ModeOf<std::tuple_element_t<Ix, Params>>(Specs[Ix].Out),
                            &TypeInfoFn<std::remove_cvref_t<std::tuple_element_t<Ix, Params>>>))),
     ...);
  }
  static TRttiParameter* FindParam(TRttiMethod& Method, std::string_view Name) noexcept;
  static void SetParent(TRttiInstanceType& Type, PTypeInfo (*Parent)() noexcept) { Type.FParent = Parent; }
  static void SetFactory(TRttiInstanceType& Type, std::unique_ptr<TObject> (*Create)()) { Type.FCreate = Create; }
  // Cast must turn the object's TObject address into the address of its Intf part; GetInterface
  // hands the result on as an Intf pointer.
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
  // Both belong together: CastTo converts the pointer with Cast and moves to Ancestor in the same
  // step, so they must name the same interface.
  static void SetAncestor(TRttiInterfaceType& Type, PTypeInfo (*Ancestor)() noexcept, void* (*Cast)(void*)) {
    Type.FAncestor = Ancestor;
    Type.FCastToAncestor = Cast;
  }
  // The returned pointer must address the interface part of the proxy, since CreateProxy boxes it
  // as an interface value without further adjustment.
  static void SetProxyFactory(TRttiInterfaceType& Type, std::shared_ptr<void> (*Create)(TVirtualInvokeHandler)) {
    Type.FCreateProxy = Create;
  }
  // Length and Get receive the address of the array object, not of its first element. Get does not
  // check the index; TRttiDynamicArrayType::GetElement does so before calling it.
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
  // A name's position in Names is its ordinal, so the list must start at 0 and have no gaps.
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
    // The name is fixed here, on first use. If E is registered later, the array keeps the C++ name
    // of its element.
    auto Type = TRttiBuild::NewDynArray(DynArrayName(Sys::TypeInfo<E>(), typeid(E)), sizeof(V), OpsFor<V>());
    TRttiBuild::SetArray(
        *Type, &TypeInfoFn<E>,
        [](const void* A) { return static_cast<std::int64_t>(static_cast<const V*>(A)->size()); },
        [](const void* A, std::int64_t I) {
          return TValue::From((*static_cast<const V*>(A))[static_cast<size_t>(I)]);
        });
    // Without a default constructor for E no builder is set, and FromElements raises
    // ENotSupportedException.
    if constexpr (std::is_default_constructible_v<E>)
      TRttiBuild::SetArrayBuilder(*Type, [](std::span<const TValue> Elements) {
        V Array;
        Array.reserve(Elements.size());
        for (const TValue& Element : Elements) Array.push_back(Element.AsType<E>());
        return TValue::From(Array);
      });
    // Two unregistered element types from different namespaces can share a short name and so
    // collide; that must not fail here. No ClassId is passed, because arrays are not found by
    // dynamic class.
    return AddType(std::move(Type), nullptr, false);
  }
};

// Dynamic arrays get their descriptor on first use.
template <class E>
struct TTypeInfoProvider<std::vector<E>> {
  // The static makes creation happen once, even with several threads. For nested vectors the inner
  // descriptor is complete before AddType takes the lock for the outer one. An exception during
  // creation would end the program, as Get is noexcept.
  static PTypeInfo Get() noexcept {
    static const PTypeInfo Type = TDynArrayProvider<E>::Create();
    return Type;
  }
};

// A descendant of T that lacks its own SYS_CLASS inherits T's override: check the
// dynamic type before answering from T's slot.
template <class T>
[[nodiscard]] TClass ClassOf(const TObject* Self) {
  // The slot is null until T is registered, and then the registry is asked instead.
  PTypeInfo Type = TTypeSlot<T>::Type;
  if (Type && typeid(*Self) == typeid(T)) return static_cast<TClass>(Type);
  // The qualified name switches off virtual dispatch. A plain ClassType() call would come back to
  // the override and recurse without end.
  return Self->TObject::ClassType();
}

}  // namespace Sys::Detail
