// Private part of Sys.Rtti.h, included at its end: the template members of TValue,
// which need the complete descriptors. Include "platform/Sys.Value.h" or
// "platform/Sys.Rtti.h".
#pragma once

namespace Sys {

// The accessors hand out references to the private slots, so helpers outside the class can fill in
// a TValue by hand; whoever writes a payload must also set Type to a descriptor that matches that
// slot. Convert and ConvertFromVariant do the reading side for both AsType and TryAsType.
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

// The descriptor and the slot are picked at compile time from the static type of Value. The order
// of the branches matters: bool also satisfies is_integral, so it has to be tested first, or it
// would be stored as an ordinary integer.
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
    // The scaled integer is kept, not a double, so the amount stays exact: 1.5 is stored as 15000.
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
    // The descriptor of the static class wins. The object's own class is asked only when the
    // static class has none and the pointer is not null; failing both, the general object
    // descriptor is used. A null pointer therefore still gets a type.
    if (!Type && Value) Type = Value->ClassType();
    R.FType = Type ? Type : Detail::GBuiltinTypes[Detail::biObject];
  } else if constexpr (Detail::TIsUniqueObject<U>::value) {
    // Only the raw pointer is taken, so the unique owner keeps the object and must outlive the
    // TValue.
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

// Returns false for an integer out of range or a target with no branch here, but the variant's own
// As methods throw on failure. Callers have to expect both.
template <class T>
bool TValue::TInternal::ConvertFromVariant(const Variant& V, T& Out) {
  if constexpr (std::is_same_v<T, bool>) {
    Out = V.AsBoolean();
  } else if constexpr (std::is_integral_v<T>) {
    // Values above 2^63-1 would overflow in AsInt64, so this one type has its own reader.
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

// Out is assigned only on the paths that return true. A mismatch of kinds gives false, while a
// boxed variant can also throw from its conversion.
template <class T>
bool TValue::TInternal::Convert(const TValue& V, T& Out) {
  using U = T;
  // An empty value converts to the default of any target: 0, false, an empty string or a null
  // pointer.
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
    // This has to come before the test for a boxed variant, because ConvertFromVariant has no
    // branch for a Variant target and would refuse it.
    Out = V.AsVariant();
    return true;
  } else {
    if (K == TTypeKind::Variant) return ConvertFromVariant(*static_cast<const Variant*>(V.FBox.get()), Out);
    if constexpr (std::is_same_v<U, bool>) {
      // Numbers are not taken as booleans: TValue::From(1) fails here, though a boxed variant
      // holding 1 was already converted above by AsBoolean.
      if (K != TTypeKind::Boolean) return false;
      Out = V.FInt != 0;
      return true;
    } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
      if (!V.IsOrdinal()) return false;
      if constexpr (std::is_enum_v<U>) {
        Out = static_cast<U>(V.FInt);
        return true;
      } else {
        // The source's signedness decides which slot is compared. Read through FInt, 2^64-1 would
        // look like -1 and wrongly fit a signed target. With the right slot, 300 into an 8-bit
        // unsigned target is refused and 200 passes.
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
      // Float targets are narrowed before construction, while date types are built from the full
      // double.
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
      // The cast checks the actual object, not the stored descriptor, so a value typed as a base
      // class still converts to the derived class the object really has.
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
      // The box holds an untyped address of the source interface, so the descriptors are needed to
      // find the target's address. The result then shares the count of FBox and keeps the object
      // alive.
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
      // Other types need the identical descriptor; there is no conversion between records or
      // arrays.
      if (V.FType != Sys::TypeInfo<U>() || !V.FBox) return false;
      Out = *static_cast<const U*>(V.FBox.get());
      return true;
    }
  }
}

// T must be default constructible. The typeid goes along with the descriptors so that the error
// can identify the target by its C++ type as well. Errors thrown by a boxed variant pass through
// unchanged.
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

// The conversion goes into a local, so Result keeps its old content on failure. Catching
// everything is needed because variant conversions throw and this method is noexcept.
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
