// Mapping metadata: member facts, columns and enumeration storage.
#include "orm/core/Corvane.Mapping.Metadata.h"

#include <cstring>

#include "orm/foundation/Corvane.Mapping.Exceptions.h"
#include "orm/foundation/Corvane.Types.Proxy.h"
#include "platform/Sys.Text.h"

namespace Corvane {

// A type counts as nullable when it is a record with "Nullable" anywhere in its qualified name, so
// a match in the enclosing scope's part is enough. A null type gives false, which lets the wrapper
// loops here pass a field type on without testing it first.
bool IsNullableType(const Sys::TRttiType* Type) noexcept {
  return Type != nullptr && Type->IsRecord() && Type->QualifiedName().find("Nullable") != std::string::npos;
}

// Unlike the nullable test, this one searches Name and not QualifiedName. It matches by name
// alone, so code that needs the actual proxy record layout must also ask IsProxyRecordType, as
// WrapMemberValue does.
bool IsProxyType(const Sys::TRttiType* Type) noexcept {
  return Type != nullptr && Type->IsRecord() && Type->Name().find("Proxy") != std::string::npos;
}

// Classes are accepted as well as records, where the two wrapper tests above take records only.
bool IsDynamicPropertiesType(const Sys::TRttiType* Type) noexcept {
  return Type != nullptr && (Type->IsRecord() || Type->IsInstance()) &&
         Type->Name().find("DynamicProperties") != std::string::npos;
}

// Peels wrappers from the outside in by following the declared type of FValue: a nullable of int32
// gives int32, and a proxy around that nullable takes two rounds to the same answer. A wrapper
// without an FValue field is returned as it is. The result is null when Type is null or when an
// FValue field has no known type.
const Sys::TRttiType* RealTypeOf(const Sys::TRttiType* Type) noexcept {
  while (IsNullableType(Type) || IsProxyType(Type)) {
    const Sys::TRttiField* Value = Type->GetField("FValue");
    if (Value == nullptr) break;
    Type = Value->FieldType();
  }
  return Type;
}

// The throwing form of RealTypeOf, for callers that need a type to work with. The message names
// the declared type, the owning class and the member, with "?" for a declared type or owner that
// is null.
const Sys::TRttiType& MappedRealType(const Sys::TRttiMember& Member) {
  const Sys::TRttiType* Declared = MemberTypeOf(Member);
  const Sys::TRttiType* Real = RealTypeOf(Declared);
  if (Real != nullptr) return *Real;
  const Sys::TRttiType* Owner = Member.Parent();
  throw EUnexpectedFieldType(Sys::Format("%s of %s.%s, a type that was never registered",
                                         Declared != nullptr ? Declared->QualifiedName() : std::string("?"),
                                         Owner != nullptr ? Owner->Name() : std::string("?"), Member.Name()));
}

namespace {

// Turns a missing wrapper field into an exception that names the type. The wrapper tests go by
// name, so a record can pass them without having the expected fields.
const Sys::TRttiField& WrapperField(const Sys::TRttiType* Type, const char* Name) {
  const Sys::TRttiField* Field = Type->GetField(Name);
  if (Field == nullptr)
    throw Sys::EArgumentException(Sys::Format("Type \"%s\" has no field %s", Type->QualifiedName(), Name));
  return *Field;
}

}  // namespace

// The value-side counterpart of RealTypeOf, working from the outermost wrapper inwards. A nullable
// without a value ends the walk with an empty TValue at whatever depth it lies. For a proxy,
// FValue is read as it stands in the record. A value that is not wrapped comes back unchanged.
Sys::TValue UnwrapMemberValue(Sys::TValue Value) {
  for (;;) {
    const Sys::TRttiType* Type = Value.TypeInfo();
    const bool Nullable = IsNullableType(Type);
    if (!Nullable && !IsProxyType(Type)) return Value;
    // Record points into the data held by Value, so it is valid only until Value is replaced. The
    // assignment at the end of the round reads FValue completely before it overwrites Value, and
    // the next round fetches a new pointer.
    const void* Record = Value.GetReferenceToRawData();
    if (Nullable && !WrapperField(Type, "FHasValue").GetValue(Record).AsBoolean()) return {};
    Value = WrapperField(Type, "FValue").GetValue(Record);
  }
}

// The reverse of UnwrapMemberValue, built from the inside out by recursion on the type of FValue.
// For a nullable of int32 and the value 7, the inner call returns 7 unchanged, then FHasValue
// becomes true and FValue becomes 7. A Type that is no wrapper returns Real as given, without
// converting it.
Sys::TValue WrapMemberValue(const Sys::TRttiType* Type, const Sys::TValue& Real,
                            const std::function<void(Sys::TObject*)>& OnListAdopted) {
  const bool Nullable = IsNullableType(Type);
  if (!Nullable && !IsProxyType(Type)) return Real;
  Sys::TValue Record = Sys::TValue::Default(Type);
  // An empty value leaves the outermost record at its default, so FHasValue is not set and no
  // inner wrapper is built.
  if (Real.IsEmpty()) return Record;
  const Sys::TRttiField& ValueField = WrapperField(Type, "FValue");
  const Sys::TValue Inner = WrapMemberValue(ValueField.FieldType(), Real, OnListAdopted);
  void* Data = Record.GetMutableRawData();
  if (Nullable) WrapperField(Type, "FHasValue").SetValue(Data, Sys::TValue::From(true));
  ValueField.SetValue(Data, Inner);
  // A list of objects inside a proxy needs more than the field store: the proxy state must adopt
  // it. The IsProxyRecordType test guards the cast to TProxyState, since the name test alone says
  // nothing about the layout. OnListAdopted is optional and runs before AdoptList, so the callback
  // sees the list before the proxy has adopted it.
  if (!Nullable && IsProxyRecordType(Type) && ListElementClass(ValueField.FieldType()) != nullptr) {
    if (OnListAdopted) OnListAdopted(Inner.AsObject());
    static_cast<TProxyState*>(Data)->AdoptList(Inner.AsObject());
  }
  return Record;
}

// The declared type, wrappers included. A member that is neither a field nor a property gives
// null.
const Sys::TRttiType* MemberTypeOf(const Sys::TRttiMember& Member) noexcept {
  if (const auto* F = dynamic_cast<const Sys::TRttiField*>(&Member)) return F->FieldType();
  if (const auto* P = dynamic_cast<const Sys::TRttiProperty*>(&Member)) return P->PropertyType();
  return nullptr;
}

// Null for a list of plain values too: only elements that are class instances have an element
// class.
Sys::TClass ListElementClass(const Sys::TRttiType* Type) noexcept {
  if (Type == nullptr || !Type->IsInstance()) return nullptr;
  const Sys::TRttiType* Element = static_cast<Sys::TClass>(Type)->ListElementType();
  return Element != nullptr && Element->IsInstance() ? static_cast<Sys::TClass>(Element) : nullptr;
}

// A field wins over a property of the same name. The result is null when neither exists.
const Sys::TRttiMember* FindMember(Sys::TClass Clazz, std::string_view Name) noexcept {
  if (Clazz == nullptr) return nullptr;
  if (const Sys::TRttiField* F = Clazz->GetField(Name)) return F;
  return Clazz->GetProperty(Name);
}

namespace {

// Compares type identity, so enumerations, nullables, proxies and classes fall through to None and
// take the general route through TValue. A new kind must also be handled in DirectDbValue and
// DirectSize, and in DirectInteger if it fits a signed 64-bit integer.
TRttiOptimization::TDirectKind DirectKindOf(const Sys::TRttiType* Type) noexcept {
  using enum TRttiOptimization::TDirectKind;
  using Sys::TypeInfo;
  if (Type == nullptr) return None;
  if (Type == TypeInfo<bool>()) return Boolean;
  if (Type == TypeInfo<std::int8_t>()) return ShortInt;
  if (Type == TypeInfo<std::uint8_t>()) return Byte;
  if (Type == TypeInfo<std::int16_t>()) return SmallInt;
  if (Type == TypeInfo<std::uint16_t>()) return Word;
  if (Type == TypeInfo<std::int32_t>()) return Integer;
  if (Type == TypeInfo<std::uint32_t>()) return Cardinal;
  if (Type == TypeInfo<std::int64_t>()) return Int64;
  if (Type == TypeInfo<std::uint64_t>()) return UInt64;
  if (Type == TypeInfo<float>()) return Single;
  if (Type == TypeInfo<double>()) return Double;
  if (Type == TypeInfo<Sys::Currency>()) return Currency;
  if (Type == TypeInfo<Sys::TDateTime>()) return DateTime;
  if (Type == TypeInfo<Sys::TDate>()) return Date;
  if (Type == TypeInfo<Sys::TTime>()) return Time;
  if (Type == TypeInfo<std::string>()) return String;
  return None;
}

template <class T>
T LoadScalar(const void* Address) noexcept {
  T Value;
  std::memcpy(&Value, Address, sizeof(T));  // the field may be any integer type of that width
  return Value;
}

}  // namespace

// Kind must be the one worked out for the field at Address, because the bytes are read as that
// type without a further check. None is a caller's error: it asserts, and Null is returned if
// execution continues.
Sys::Variant TRttiOptimization::DirectDbValue(const void* Address, TDirectKind Kind) {
  switch (Kind) {
    case TDirectKind::Boolean: return Sys::Variant(*static_cast<const bool*>(Address));
    case TDirectKind::ShortInt: return Sys::Variant(LoadScalar<std::int8_t>(Address));
    case TDirectKind::Byte: return Sys::Variant(LoadScalar<std::uint8_t>(Address));
    case TDirectKind::SmallInt: return Sys::Variant(LoadScalar<std::int16_t>(Address));
    case TDirectKind::Word: return Sys::Variant(LoadScalar<std::uint16_t>(Address));
    case TDirectKind::Integer: return Sys::Variant(LoadScalar<std::int32_t>(Address));
    case TDirectKind::Cardinal: return Sys::Variant(LoadScalar<std::uint32_t>(Address));
    case TDirectKind::Int64: return Sys::Variant(LoadScalar<std::int64_t>(Address));
    case TDirectKind::UInt64: return Sys::Variant(LoadScalar<std::uint64_t>(Address));
    case TDirectKind::Single: return Sys::Variant(*static_cast<const float*>(Address));
    case TDirectKind::Double: return Sys::Variant(*static_cast<const double*>(Address));
    case TDirectKind::Currency: return Sys::Variant(*static_cast<const Sys::Currency*>(Address));
    case TDirectKind::DateTime: return Sys::Variant(*static_cast<const Sys::TDateTime*>(Address));
    // Date and time fields are widened to TDateTime, so both reach the Variant under the same type
    // as a DateTime field.
    case TDirectKind::Date: return Sys::Variant(Sys::TDateTime(static_cast<const Sys::TDate*>(Address)->Value));
    case TDirectKind::Time: return Sys::Variant(Sys::TDateTime(static_cast<const Sys::TTime*>(Address)->Value));
    case TDirectKind::String: return Sys::Variant(*static_cast<const std::string*>(Address));
    case TDirectKind::None: break;
  }
  Sys::Assert(false, "member without direct access");
  return Sys::Null();
}

// UInt64 is left out because its upper half, from 9223372036854775808 on, does not fit the signed
// result; the largest Cardinal, 4294967295, does. Boolean, floating-point, currency, date and text
// kinds also give nullopt.
std::optional<std::int64_t> TRttiOptimization::DirectInteger(const void* Address, TDirectKind Kind) noexcept {
  switch (Kind) {
    case TDirectKind::ShortInt: return LoadScalar<std::int8_t>(Address);
    case TDirectKind::Byte: return LoadScalar<std::uint8_t>(Address);
    case TDirectKind::SmallInt: return LoadScalar<std::int16_t>(Address);
    case TDirectKind::Word: return LoadScalar<std::uint16_t>(Address);
    case TDirectKind::Integer: return LoadScalar<std::int32_t>(Address);
    case TDirectKind::Cardinal: return LoadScalar<std::uint32_t>(Address);
    case TDirectKind::Int64: return LoadScalar<std::int64_t>(Address);
    default: return std::nullopt;
  }
}

// The width in bytes of the field's storage. 0 means there is no fixed-width scalar to speak of,
// which covers text as well as None.
std::size_t TRttiOptimization::DirectSize(TDirectKind Kind) noexcept {
  switch (Kind) {
    case TDirectKind::Boolean: return sizeof(bool);
    case TDirectKind::ShortInt:
    case TDirectKind::Byte: return 1;
    case TDirectKind::SmallInt:
    case TDirectKind::Word: return 2;
    case TDirectKind::Integer:
    case TDirectKind::Cardinal: return 4;
    case TDirectKind::Int64:
    case TDirectKind::UInt64: return 8;
    case TDirectKind::Single: return sizeof(float);
    case TDirectKind::Double: return sizeof(double);
    case TDirectKind::Currency: return sizeof(Sys::Currency);
    case TDirectKind::DateTime: return sizeof(Sys::TDateTime);
    case TDirectKind::Date: return sizeof(Sys::TDate);
    case TDirectKind::Time: return sizeof(Sys::TTime);
    case TDirectKind::String:
    case TDirectKind::None: return 0;
  }
  return 0;
}

// FRealType is computed from FMemberType, and FDirectKind from FKind and FMemberType, so the class
// must declare them in that order. The direct kind looks at the declared type, not the real one: a
// nullable int32 field has int32 as its real type but None as its direct kind. Properties get None
// because they have no field address to read.
TRttiOptimization::TRttiOptimization(const Sys::TRttiMember& Member)
    : FMember(&Member),
      FKind(dynamic_cast<const Sys::TRttiField*>(&Member) ? TMemberKind::Field : TMemberKind::Prop),
      FMemberType(MemberTypeOf(Member)),
      FRealType(RealTypeOf(FMemberType)),
      FDirectKind(FKind == TMemberKind::Field ? DirectKindOf(FMemberType) : TDirectKind::None) {}

// Goes by the real type, so a proxy around an entity answers the entity's class.
Sys::TClass TRttiOptimization::GetMemberClass() const noexcept {
  return FRealType != nullptr && FRealType->IsInstance() ? static_cast<Sys::TClass>(FRealType) : nullptr;
}

Sys::TClass TRttiOptimization::DeclaringClass() const noexcept {
  const Sys::TRttiType* Parent = FMember->Parent();
  return Parent != nullptr && Parent->IsInstance() ? static_cast<Sys::TClass>(Parent) : nullptr;
}

// The static casts rely on FKind, which the constructor settled with a dynamic_cast. The value
// comes back with its wrappers still on.
Sys::TValue TRttiOptimization::GetValue(const Sys::TObject* Instance) const {
  if (FKind == TMemberKind::Field) return static_cast<const Sys::TRttiField*>(FMember)->GetValue(Instance);
  return static_cast<const Sys::TRttiProperty*>(FMember)->GetValue(Instance);
}

void TRttiOptimization::SetValue(Sys::TObject* Instance, const Sys::TValue& Value) const {
  if (FKind == TMemberKind::Field) return static_cast<const Sys::TRttiField*>(FMember)->SetValue(Instance, Value);
  static_cast<const Sys::TRttiProperty*>(FMember)->SetValue(Instance, Value);
}

// Written out because FOptimization is owned and must be cloned, so that each column has its own.
// A field added to TColumn must be added here too, or copies silently lose it.
TColumn::TColumn(const TColumn& Other)
    : FName(Other.FName),
      FProperties(Other.FProperties),
      FFieldType(Other.FFieldType),
      FLength(Other.FLength),
      FPrecision(Other.FPrecision),
      FScale(Other.FScale),
      FDeclaringClass(Other.FDeclaringClass),
      FForeignClass(Other.FForeignClass),
      FReferencedColumn(Other.FReferencedColumn),
      FIsDetailTable(Other.FIsDetailTable),
      FDetailClass(Other.FDetailClass),
      FGeneratedForeignKey(Other.FGeneratedForeignKey),
      FForceSelect(Other.FForceSelect),
      FNoSelect(Other.FNoSelect),
      FIsDiscriminator(Other.FIsDiscriminator),
      FOptimization(Other.FOptimization ? Other.FOptimization->Clone() : nullptr) {}

// Takes over the four type facts only; name, properties, classes and references stay as they are.
void TColumn::CopyTypeFrom(const TColumn& Other) noexcept {
  FFieldType = Other.FFieldType;
  FLength = Other.FLength;
  FPrecision = Other.FPrecision;
  FScale = Other.FScale;
}

// Without explicit values the enumeration's own names serve as the stored texts. The position in
// FMappedValues is the ordinal, so explicit values must follow the order of the ordinals.
TEnumeration::TEnumeration(const Sys::TRttiEnumerationType* OrdinalType, TEnumMappingType MappedType,
                           std::vector<std::string> MappedValues)
    : FOrdinalType(OrdinalType), FMappedType(MappedType), FMappedValues(std::move(MappedValues)) {
  if (FMappedValues.empty() && FOrdinalType != nullptr) FMappedValues = FOrdinalType->GetNames();
}

// Integer mapping hands the ordinal on and does not consult the mapped values. Otherwise the
// ordinal is an index: with the values "A" and "B", 1 gives "B", while 2 or -1 throws.
Sys::Variant TEnumeration::OrdinalToDbValue(std::int64_t Ordinal) const {
  if (FMappedType == TEnumMappingType::Integer) return Sys::Variant(Ordinal);
  if (Ordinal < 0 || static_cast<std::size_t>(Ordinal) >= FMappedValues.size())
    throw EUnexpectedEnumValue(std::to_string(Ordinal), FOrdinalType ? FOrdinalType->Name() : std::string());
  return Sys::Variant(FMappedValues[static_cast<std::size_t>(Ordinal)]);
}

// Integer mapping accepts 0 up to the number of names less one, so without an ordinal type every
// number is refused.
std::int64_t TEnumeration::DbValueToOrdinal(const Sys::Variant& Value) const {
  const std::string TypeName = FOrdinalType ? FOrdinalType->Name() : std::string();
  if (FMappedType == TEnumMappingType::Integer) {
    const std::int64_t Ordinal = Value.AsInt64();
    const auto Count = static_cast<std::int64_t>(FOrdinalType ? FOrdinalType->GetNames().size() : 0);
    if (Ordinal < 0 || Ordinal >= Count) throw EUnexpectedEnumValue(Sys::VarToStr(Value), TypeName);
    return Ordinal;
  }
  const std::string Text = Sys::VarToStr(Value);
  // The text must match exactly, including case. If two ordinals share a text, the lower one is
  // returned.
  for (std::size_t I = 0; I < FMappedValues.size(); ++I)
    if (FMappedValues[I] == Text) return static_cast<std::int64_t>(I);
  throw EUnexpectedEnumValue(Text, TypeName);
}

}  // namespace Corvane
