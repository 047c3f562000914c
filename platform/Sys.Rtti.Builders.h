// Private part of Sys.Rtti.h, which includes it after the descriptors: the fluent
// registration builders (RegisterClass, RegisterRecord, RegisterInterface, ...) and the
// virtual interface behind proxies. Include "platform/Sys.Rtti.h".
#pragma once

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
class TClassBuilder : public TStructuredBuilder<TClassBuilder<T>, T, TRttiInstanceType, TMemberVisibility::mvPrivate> {
  using TBase = TStructuredBuilder<TClassBuilder<T>, T, TRttiInstanceType, TMemberVisibility::mvPrivate>;

 public:
  using TBase::TBase;
  // Declares that T implements interface I (T must derive from I).
  template <class I>
  TClassBuilder& Implements() {
    static_assert(std::is_base_of_v<I, T>, "the class must derive from the interface");
    Detail::TRttiBuild::AddImplemented(this->FType, &Detail::TypeInfoFn<I>,
                                       [](TObject* Obj) -> void* { return static_cast<I*>(static_cast<T*>(Obj)); });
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
class TRecordBuilder : public TStructuredBuilder<TRecordBuilder<T>, T, TRttiRecordType, TMemberVisibility::mvPublic> {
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
  Ops.Store = [](const TValue& In, void* Dst) {
    *static_cast<std::shared_ptr<I>*>(Dst) = In.AsType<std::shared_ptr<I>>();
  };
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
// arguments are copied back to the caller afterwards. A method returning std::unique_ptr<T>
// takes over the object the handler left in the result slot.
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
    if constexpr (Detail::TIsUniqueObject<std::remove_cvref_t<R>>::value)
      // An owning result: the handler made the object for the caller.
      return R(Result.AsType<typename Detail::TIsUniqueObject<std::remove_cvref_t<R>>::Element*>());
    else if constexpr (!std::is_void_v<R>)
      return Result.AsType<std::remove_cvref_t<R>>();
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
