/*
 * Builds, inspects and converts values that carry a type descriptor. The kind reported by the
 * descriptor decides which slot holds the payload, so nearly every method first handles a missing
 * descriptor and then switches on the kind. FromVariant and AsVariant translate to and from
 * Variant, and ToString borrows the variant's formatting for numbers and text. Conversions to a
 * type known only at run time go through TryCast, which has the target descriptor's Store write
 * raw storage and, for inline kinds, loads that storage back with Make. Boxes are shared between
 * copies, so GetMutableRawData separates them before handing out a writable address.
 */
#include "platform/Sys.Value.h"

#include <cstdio>

namespace Sys {
namespace {

using Detail::GBuiltinTypes;

// Date, time and date-time values all hold a double and differ only in their descriptor, so the
// descriptor has to be passed in.
TValue FromDouble(PTypeInfo Type, double Value) noexcept {
  TValue R;
  TValue::TInternal::Type(R) = Type;
  TValue::TInternal::Double(R) = Value;
  return R;
}

// V must be of kind Variant: for inline kinds the raw reference is null, and for the others it
// points at a different type.
const Variant& VariantOf(const TValue& V) { return *static_cast<const Variant*>(V.GetReferenceToRawData()); }

}  // namespace

// Data must point at an object laid out as Type describes. A missing type or a null address yields
// an empty value, while a type without a Load operation throws.
TValue TValue::Make(const void* Data, PTypeInfo Type) {
  TValue R;
  if (!Type || !Data) return R;
  if (!Type->Ops().Load) throw EInvalidCast(Format("Values of type %s cannot be loaded", Type->Name()));
  Type->Ops().Load(R, Data);
  // Load goes through the C++ type; keep the descriptor asked for (TDate over double...).
  R.FType = Type;
  return R;
}

// The descriptor is set last so that the result carries exactly Type, whatever MakeDefault put
// there. A null type gives an empty value.
TValue TValue::Default(PTypeInfo Type) {
  TValue R;
  if (!Type) return R;
  if (Type->Ops().MakeDefault) Type->Ops().MakeDefault(R);
  R.FType = Type;
  return R;
}

// Each integer code maps to the C++ type of the same width and sign, so that AsVariant can rebuild
// the same code: a Byte of 200 becomes uint8_t and then a Byte again.
TValue TValue::FromVariant(const Variant& V) {
  switch (V.VarType()) {
    case varEmpty:
    // Both become the empty value, which AsVariant turns into Null, so the difference between
    // Empty and Null does not survive a round trip.
    case varNull: return TValue();
    case varShortInt: return From(static_cast<std::int8_t>(V.AsInteger()));
    case varSmallint: return From(static_cast<std::int16_t>(V.AsInteger()));
    case varInteger: return From(V.AsInteger());
    case varByte: return From(static_cast<std::uint8_t>(V.AsInteger()));
    case varWord: return From(static_cast<std::uint16_t>(V.AsInteger()));
    // This goes through AsInt64 because a value such as 4000000000 would overflow AsInteger.
    case varUInt32: return From(static_cast<std::uint32_t>(V.AsInt64()));
    case varInt64: return From(V.AsInt64());
    case varUInt64: return From(V.AsUInt64());
    case varSingle: return From(static_cast<float>(V.AsDouble()));
    case varDouble: return From(V.AsDouble());
    case varCurrency: return From(V.AsCurrency());
    case varDate: return FromDateTime(V.AsDouble());
    case varBoolean: return From(V.AsBoolean());
    case varString: return From(*V.TextPtr());
    default: return From(V);  // decimals, time stamps and arrays stay variants
  }
}

TValue TValue::FromDateTime(double Value) noexcept { return FromDouble(GBuiltinTypes[Detail::biDateTime], Value); }
TValue TValue::FromDate(double Value) noexcept { return FromDouble(GBuiltinTypes[Detail::biDate], Value); }
TValue TValue::FromTime(double Value) noexcept { return FromDouble(GBuiltinTypes[Detail::biTime], Value); }
TValue TValue::FromBytes(TBytes Value) {
  TValue R;
  R.FType = GBuiltinTypes[Detail::biBytes];
  R.FBox = std::make_shared<TBytes>(std::move(Value));
  return R;
}

// A null or non-ordinal type throws; the ordinal itself is stored as given.
TValue TValue::FromOrdinal(PTypeInfo Type, std::int64_t Ordinal) {
  if (!Type || !Type->IsOrdinal()) throw EInvalidCast(Format("FromOrdinal needs an ordinal type"));
  TValue R;
  R.FType = Type;
  R.FInt = Ordinal;
  return R;
}

TTypeKind TValue::Kind() const noexcept { return FType ? FType->TypeKind() : TTypeKind::Unknown; }

// A typed null object or interface counts as empty, but 0, False and an empty string do not.
bool TValue::IsEmpty() const noexcept {
  if (!FType) return true;
  switch (FType->TypeKind()) {
    case TTypeKind::Class: return FObject == nullptr;
    case TTypeKind::Interface: return FBox == nullptr;
    default: return false;
  }
}

bool TValue::IsOrdinal() const noexcept { return FType && FType->IsOrdinal(); }

TObject* TValue::AsObject() const {
  if (!FType) return nullptr;
  if (FType->TypeKind() != TTypeKind::Class)
    Detail::RaiseInvalidCast(FType, GBuiltinTypes[Detail::biObject], typeid(TObject));
  return FObject;
}

// The byte array is recognised by its descriptor, not by its kind, so other dynamic arrays end in
// the error below.
TBytes TValue::AsBytes() const {
  if (!FType) return {};
  if (FType == GBuiltinTypes[Detail::biBytes]) return *static_cast<const TBytes*>(FBox.get());
  if (FType->TypeKind() == TTypeKind::Variant) return VariantOf(*this).AsBytes();
  Detail::RaiseInvalidCast(FType, GBuiltinTypes[Detail::biBytes], typeid(TBytes));
}

Variant TValue::AsVariant() const {
  if (!FType) return Null();
  switch (FType->TypeKind()) {
    case TTypeKind::Integer:
    case TTypeKind::Int64:
      // Keeping the width matters to callers that look at the variant's type code; widening
      // everything to Int64 would lose it.
      switch (static_cast<const TRttiOrdinalType*>(FType)->OrdType()) {
        case TOrdType::SByte: return Variant(static_cast<std::int8_t>(FInt));
        case TOrdType::UByte: return Variant(static_cast<std::uint8_t>(FInt));
        case TOrdType::SWord: return Variant(static_cast<std::int16_t>(FInt));
        case TOrdType::UWord: return Variant(static_cast<std::uint16_t>(FInt));
        case TOrdType::SLong: return Variant(static_cast<std::int32_t>(FInt));
        case TOrdType::ULong: return Variant(static_cast<std::uint32_t>(FInt));
        case TOrdType::SInt64: return Variant(FInt);
        case TOrdType::UInt64: return Variant(FUInt);
      }
      break;
    case TTypeKind::Boolean: return Variant(FInt != 0);
    case TTypeKind::Char: return Variant(std::string(1, static_cast<char>(FInt)));
    // Only the ordinal is passed on, so the enumeration's type and names are lost in the variant.
    case TTypeKind::Enumeration: return Variant(static_cast<std::int32_t>(FInt));
    case TTypeKind::Float:
      // These three share the Float kind with plain numbers, so they must be picked out by
      // descriptor before the float width is looked at. All of them become a TDateTime, which
      // drops the distinction between date and time.
      if (FType == GBuiltinTypes[Detail::biDateTime] || FType == GBuiltinTypes[Detail::biDate] ||
          FType == GBuiltinTypes[Detail::biTime])
        return Variant(TDateTime(FDouble));
      if (static_cast<const TRttiFloatType*>(FType)->FloatType() == TFloatType::Single)
        return Variant(static_cast<float>(FDouble));
      return Variant(FDouble);
    case TTypeKind::Currency: return Variant(Currency::FromScaled(FInt));
    case TTypeKind::String: return Variant(*static_cast<const std::string*>(FBox.get()));
    case TTypeKind::Variant: return VariantOf(*this);
    case TTypeKind::DynArray:
      if (FType == GBuiltinTypes[Detail::biBytes]) return Variant(*static_cast<const TBytes*>(FBox.get()));
      break;
    case TTypeKind::Record:
      if (FType == GBuiltinTypes[Detail::biGUID]) return Variant(static_cast<const TGUID*>(FBox.get())->ToString());
      break;
    default: break;
  }
  // Kinds without a variant form arrive here: objects, class references, interfaces, sets, records
  // other than the GUID and arrays other than bytes.
  Detail::RaiseInvalidCast(FType, GBuiltinTypes[Detail::biVariant], typeid(Variant));
}

std::string TValue::ToString() const {
  if (!FType) return "(empty)";
  switch (FType->TypeKind()) {
    case TTypeKind::Integer:
    case TTypeKind::Int64:
      // Unsigned 64-bit values are printed from FUInt, since FInt would show the upper half of the
      // range as negative.
      return static_cast<const TRttiOrdinalType*>(FType)->OrdType() == TOrdType::UInt64 ? std::to_string(FUInt)
                                                                                        : std::to_string(FInt);
    case TTypeKind::Boolean: return FInt ? "True" : "False";
    case TTypeKind::Char: return std::string(1, static_cast<char>(FInt));
    case TTypeKind::Enumeration: {
      const std::string_view Name = static_cast<const TRttiEnumerationType*>(FType)->GetName(FInt);
      // An ordinal without a name is printed as its number.
      return Name.empty() ? std::to_string(FInt) : std::string(Name);
    }
    case TTypeKind::Float:
    case TTypeKind::Currency:
    case TTypeKind::String:
    // A boxed Null gives an empty string, but a boxed variant array has no text form and throws.
    case TTypeKind::Variant: return VarToStr(AsVariant());
    case TTypeKind::Class: {
      if (!FObject) return "(nil)";
      char Address[32];
      std::snprintf(Address, sizeof Address, "%p", static_cast<const void*>(FObject));
      return "(" + FObject->ClassName() + " @ " + Address + ")";
    }
    case TTypeKind::ClassRef: return FPtr ? static_cast<TClass>(FPtr)->Name() : "(nil)";
    case TTypeKind::Interface: return "(interface)";
    case TTypeKind::DynArray: return "(dynamic array)";
    case TTypeKind::Record:
      if (FType == GBuiltinTypes[Detail::biGUID]) return static_cast<const TGUID*>(FBox.get())->ToString();
      // A TValue boxed inside another prints its inner value.
      if (FType == GBuiltinTypes[Detail::biValue]) return static_cast<const TValue*>(FBox.get())->ToString();
      return "(record)";
    case TTypeKind::Set: return "(set)";
    default: return "(unknown)";
  }
}

bool TValue::IsArray() const noexcept {
  if (!FType) return false;
  if (FType->TypeKind() == TTypeKind::DynArray) return true;
  return FType->TypeKind() == TTypeKind::Variant && VariantOf(*this).IsArray();
}

std::int64_t TValue::GetArrayLength() const {
  if (Kind() == TTypeKind::DynArray) return static_cast<const TRttiDynamicArrayType*>(FType)->GetLength(FBox.get());
  // Dynamic arrays have returned already, so IsArray can be true here only for a variant that
  // holds an array.
  if (IsArray()) return VariantOf(*this).ElementCount();
  throw EInvalidCast(Format("Value of type %s is not an array", FType ? FType->Name() : std::string("(empty)")));
}

// Index counts from zero for both sorts of array, whatever lower bound a variant array has.
TValue TValue::GetArrayElement(std::int64_t Index) const {
  if (Kind() == TTypeKind::DynArray)
    return static_cast<const TRttiDynamicArrayType*>(FType)->GetElement(FBox.get(), Index);
  const std::int64_t Length = GetArrayLength();
  if (Index < 0 || Index >= Length)
    throw EArgumentOutOfRangeException(Format("Array index %d out of range (length %d)", Index, Length));
  const Variant& V = VariantOf(*this);
  // With a lower bound of 1, Index 0 reads element 1. The element is wrapped as it is, so the
  // result has kind Variant and not the kind of its content.
  return From(V.GetElement(V.LowBound() + static_cast<int>(Index)));
}

// Gives the address at which the descriptor's operations find the payload. Inline scalars and
// interfaces have no such address and return null.
const void* TValue::GetReferenceToRawData() const noexcept {
  if (!FType) return nullptr;
  switch (FType->TypeKind()) {
    case TTypeKind::String:
    case TTypeKind::Record:
    case TTypeKind::Set:
    case TTypeKind::DynArray:
    case TTypeKind::Variant: return FBox.get();
    // This is the address of the pointer slot, not of the object, and it is valid only as long as
    // this TValue exists.
    case TTypeKind::Class: return &FObject;
    default: return nullptr;
  }
}

void* TValue::GetMutableRawData() {
  if (!FBox || !GetReferenceToRawData()) return const_cast<void*>(GetReferenceToRawData());
  // Copies of a TValue share one box, so a shared box is cloned before writing; otherwise the
  // write would show up in the other copies too.
  if (FBox.use_count() > 1 && FType->Ops().CloneBox) FBox = FType->Ops().CloneBox(FBox.get());
  return FBox.get();
}

// Result is assigned only on success, because the work is done in Target or in a local buffer.
bool TValue::TryCast(PTypeInfo Type, TValue& Result) const {
  if (Type == nullptr) return false;
  if (FType == Type) {
    Result = *this;
    return true;
  }
  TValue Target = Default(Type);
  if (Type->TypeKind() == TTypeKind::Interface) {
    // Only an empty value can be cast to an interface type, and it gives a typed null.
    if (!IsEmpty()) return false;  // an interface slot cannot be written generically
    Result = std::move(Target);
    return true;
  }
  if (!Type->Ops().Store) return false;
  try {
    // Boxed kinds and objects are addressable in Target; the other kinds are plain bytes,
    // for which zeroed storage is a valid value to write over.
    if (void* Raw = Target.GetMutableRawData()) {
      // Store converts this value to the target type and writes it straight into Target's own
      // storage.
      Type->Ops().Store(*this, Raw);
      Result = std::move(Target);
      return true;
    }
    // The buffer has the strictest standard alignment because Store writes a typed object into it.
    // Types larger than 32 bytes are refused before anything is written.
    alignas(std::max_align_t) unsigned char Buffer[32] = {};
    if (Type->TypeSize() > sizeof Buffer) return false;
    Type->Ops().Store(*this, Buffer);
    // Reading the bytes back with Make puts them in the right inline slot and stamps the requested
    // descriptor on the result.
    Result = Make(Buffer, Type);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

TValue TValue::Cast(PTypeInfo Type) const {
  TValue Result;
  if (!TryCast(Type, Result))
    throw EInvalidCast(Format("Cannot convert a value of type %s to %s", FType ? FType->Name() : std::string("(empty)"),
                              Type ? Type->Name() : std::string("(none)")));
  return Result;
}

// Dest must be aligned for the value's type and large enough for it, as no size is passed in. A
// typed null object still has a descriptor and can be extracted.
void TValue::ExtractRawData(void* Dest) const {
  if (!FType || !FType->Ops().Store) throw EInvalidCast("Cannot extract the raw data of an empty value");
  FType->Ops().Store(*this, Dest);
}

}  // namespace Sys
